// Reading this node's brick server processes from a `ps` listing.
#pragma once

#include <string>

namespace glfs_volume_internal {

// The listing: every glusterfsd process with its owner's uid, its pid and
// its whole argument list (-ww: a COLUMNS setting must not cut the
// arguments short).
inline const char* const kBrickDaemonListing = "ps -ww -C glusterfsd -o uid=,pid=,args=";

// Reads one line of that listing. True, with the brick directory (an
// absolute path, the argument after "--brick-name") and the port (the
// argument after "--brick-port", 1..65535), for a brick server that root
// runs; false for any other line. Any user may start a process whose
// arguments look like a brick's, so only root's count.
bool read_brick_daemon(const std::string& line, std::string& dir, unsigned int& port);

}  // namespace glfs_volume_internal
