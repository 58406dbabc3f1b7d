// Helpers shared by the glfs_volume source files.
#pragma once

namespace glfs_volume_internal {

// The source file every glfs_volume exception names.
inline const char* const kSourceFile = "glfs_volume";

}  // namespace glfs_volume_internal
