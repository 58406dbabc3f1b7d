// Checks a directory tree on disk: every symlink in it must lead to
// something below the tree's root (see symlink_beneath.h for what that
// excludes). The kernel resolves each one with openat2 and RESOLVE_BENEATH;
// where openat2 is missing or refused (kernels before 5.6, seccomp filters
// of older container runtimes), the same walk is done component by
// component with readlinkat.
#pragma once

#include <string>

namespace zqpx_tree {

// Empty when every symlink below `dir` (found without following any)
// leads below it; otherwise why not, naming the symlink by its path
// relative to `dir`.
std::string find_symlink_leaving(const std::string& dir);

}  // namespace zqpx_tree
