// The checks of glfs_heal_api over a mount path the caller gives: the class
// reads "/ws/glus" + file name, tests a directory of their own, and the
// readability probe takes the file it reads as an interface so each of its
// steps can be made to fail. Reads through the mount run on a thread of
// their own with a time bound (glfs_heal_bounded.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <random>
#include <string>

#include "glfs_debug.h"
#include "glfs_heal_beneath.h"
#include "glfs_volume.h"
#include "zqhost/wy.h"

namespace glfs_heal_checks {

inline constexpr const char* kMount = "/ws/glus";
inline constexpr std::size_t kBlock = 4096;

// What the probe reads through; the library's is the host's CWyFile.
class probe_file {
public:
    virtual ~probe_file() = default;
    virtual CWyError open(const std::string& path) = 0;
    virtual CWyError read(char* buffer, std::size_t length, std::size_t* got) = 0;
    // From the start of the file.
    virtual CWyError seek(long long offset, long long* position) = 0;
    virtual CWyError size(long long* size) = 0;
};

// The host's file below `mount`: it opens only a path the caller joined as
// mount + "/" + name, reaching the name's directory from the mount's root
// with no symbolic link followed and no ".." (glfs_heal_beneath.h), and
// then only a regular file, without following a final symlink and without
// blocking. The second form fixes how the directory is reached.
std::unique_ptr<probe_file> host_file(const std::string& mount);
std::unique_ptr<probe_file> host_file(const std::string& mount, beneath_walk walk);

// Where the probe reads after the first block of a file of `size` bytes
// (size > 0): a random offset below the size, and the start of the last
// block (0 for a file shorter than a block).
struct probe_offsets {
    long long random;
    long long last;
};
probe_offsets offsets_for(long long size, std::mt19937_64& random);

// True for a path inside the volume: it begins with "/" and has no ".."
// component, so the mount prefix + name cannot leave the mount.
bool inside_volume(const std::string& file_name);

// The readability probe of `file_name` (for the log) read at `mount_path`.
// A name that is not inside_volume() is refused (1, EINVAL); the library's
// file opens regular files only, without following a final symlink and
// without blocking.
// 0 readable, 1 not; `error` receives the host error code of the step that
// failed (0 when none did).
int readable(glfs_debug& log, probe_file& file, const std::string& mount_path, const std::string& file_name,
             int& error);

// As readable(), with the probe on a thread of its own that owns `file`,
// waited for at most `bound`. Past the bound the probe is left to end on
// its own, logged at level -1, and the result is 1 with ETIMEDOUT; while
// kHeldReadLimit earlier reads are still held it is not started (1, EBUSY,
// logged), nor when no thread can be started (1, EAGAIN, logged).
int readable_within(glfs_debug& log, std::unique_ptr<probe_file> file, const std::string& mount_path,
                    const std::string& file_name, int& error, std::chrono::milliseconds bound);

// One file as glfs_heal_api holds it, read at `mount_path` (`mount` +
// file name).
struct subject {
    glfs_debug& log;
    glfs_volume& volume;
    const std::string& file_name;
    std::string& heal_info_name;
    std::string mount_path;
    std::string mount = kMount;
};

int in_heal_info(subject& s);
// The reads through the mount of these (the probe, the gfid) each take at
// most read_bound() (glfs_heal_bounded.h).
int readable(subject& s);
int heal(subject& s);
int stale(subject& s);

}  // namespace glfs_heal_checks
