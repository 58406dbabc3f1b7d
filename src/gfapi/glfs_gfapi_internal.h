// Helpers shared by the gfapi sources, and the hooks tests use to stand a
// temporary tree in for the system library directories.
#pragma once

#include <errno.h>

#include <string>
#include <vector>

#include "glfs_export.h"

namespace glfs_gfapi {

inline constexpr const char* kSourceFs = "glfs_fs";
inline constexpr const char* kSourceFile = "glfs_file";
inline constexpr const char* kSourceMgr = "glfs_fs_mgr";

// Keeps errno as libgfapi left it across the logging of a failure, so the
// caller sees libgfapi's error and not the log writer's.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    int value() const { return saved_; }

private:
    int saved_;
};

// The directories link_libgfapi searches, in order.
std::vector<std::string> libgfapi_dirs();

// Tests only: search `dirs` instead of the system library directories; an
// empty list restores the defaults.
GLFS_API void set_libgfapi_dirs_for_testing(std::vector<std::string> dirs);

// Tests only: read `path` instead of /etc/mtab in glfs_fs::statfs; an empty
// path restores the default.
GLFS_API void set_mount_table_for_testing(std::string path);

}  // namespace glfs_gfapi
