// Helpers shared by the gfapi sources.
#pragma once

#include <errno.h>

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

}  // namespace glfs_gfapi
