// zqreg's entry point; the tool itself is cli.cpp.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return zqreg::run(args, std::cout, std::cerr);
}
