// zqglfs: shows the pool as the library sees it and runs the library's
// operations, in text for people or JSON for scripts.
//
// Exit status: 0 success, 1 the operation failed, 2 usage.
#include "zqglfs.h"

int main(int argc, char** argv) {
    return zqglfs::run_cli(argc, argv);
}
