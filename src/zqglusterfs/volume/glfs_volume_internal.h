// Helpers shared by the glfs_volume source files.
#pragma once

#include <list>
#include <string>

#include "glfs_command.h"
#include "glfs_volume.h"

namespace glfs_volume_internal {

// The source file every glfs_volume exception names.
inline const char* const kSourceFile = "glfs_volume";

// The brick list of glfs_volume::create_sorted_brick_list as command
// pieces, with its log lines and its exception; `log`, `volume` and
// `dispersion` are the volume's.
glfs_command sorted_bricks(glfs_debug& log, const std::string& volume, unsigned int dispersion,
                           const std::list<glfs_brick>& bricks);

}  // namespace glfs_volume_internal
