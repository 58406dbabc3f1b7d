// zqreg's command line, apart from main() so that the unit test runs the
// very same code on a registry file of its own.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zqreg {

constexpr int kOk = 0;
constexpr int kFailed = 1;  // absent, or the registry could not be read or written
constexpr int kUsage = 2;   // usage error, or a name or value that set refuses

// Runs zqreg with `args` (argv without the program name), writing what it
// prints to `out` and its messages to `err`. Returns the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zqreg
