// Helpers shared by the gfapi sources.
#pragma once

#include <errno.h>

#include <string>

#include "glfs_text.h"

struct libgfapi_fops;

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

// A library the loader found but that may not run here, and why.
struct LibraryRefusal {
    bool refused = false;
    std::string path;  // where the loader found it; empty when it cannot tell
    unsigned int owner = 0;
    unsigned int mode = 0;
};

// extract_libgfapi_fops, telling the caller which file was refused: -1 with
// errno EACCES and `refusal` filled when the loaded file is not owned by
// root or the running user, or is writable by group or others (the library
// is closed again and the record left unchanged).
int extract_trusted_libgfapi_fops(libgfapi_fops* fops, LibraryRefusal& refusal);

// libgfapi takes C strings: a NUL byte inside a path or name would silently
// cut it ("a\0/x" becomes "a"), so such texts are refused.
inline bool holds_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// `text` with each NUL byte written as "\0", for the log.
using glfs_text::shown;

}  // namespace glfs_gfapi
