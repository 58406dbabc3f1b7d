// Checks of arguments made while the command line is parsed: a malformed
// argument is a usage error (exit 2), found before anything is asked of the
// pool.
#pragma once

#include <CLI/CLI.hpp>

namespace zqglfs {

// HOST:/PATH: a host name without blanks, slashes or colons, a colon, then
// an absolute path below "/".
CLI::Validator brick_name();
// An absolute path inside the volume: begins with "/".
CLI::Validator path_in_volume();
// A GlusterFS option name: letters, digits, ".", "-" and "_" only (what the
// library accepts; anything else it would refuse after the parse).
CLI::Validator option_name();

}  // namespace zqglfs
