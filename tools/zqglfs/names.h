// The texts the tool prints for the library's enumerations and results.
#pragma once

#include <list>
#include <string>

#include "glfs_volume.h"
#include "zqglfs.h"

namespace zqglfs {

// "Distribute", "Replicate", "Disperse", "Distributed-Disperse" as gluster
// prints them; "" for a type not set.
std::string type_text(glfs_volume_type type);
// "Started", "Stopped"; "" when not set.
std::string status_text(glfs_volume_status status);
// The parser's own names for the type option of `volume create`.
glfs_volume_type type_from_option(const std::string& text);

json string_list(const std::list<std::string>& items);

// The peer-file copy check as JSON: state ("healthy", "differs",
// "no-copy") and the library's code (0, 1, -1).
json peer_files_state(int healthy);

}  // namespace zqglfs
