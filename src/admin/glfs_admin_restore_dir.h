// The file-system steps of putting a daemon directory back from an archive
// without ever leaving it half restored: the archive opened once and
// checked, the new directory built beside the live one, the live one's
// extra files and the node's identity added to it, and the two exchanged in
// one rename (and exchanged back if a later step fails).
#pragma once

#include <sys/types.h>

#include <string>

namespace glfs_admin_restore {

// Opens `path` for reading without following a symlink. The file must be a
// regular file owned by root and writable by nobody else, so that nobody but
// root can change what is checked and then unpacked. The descriptor, or -1
// with `why` set.
int open_archive(const std::string& path, std::string& why);

// Reads a small file (at most 64 KiB) without following a symlink. 1 when
// read, 0 when there is no such file, -1 with `why` set otherwise.
int read_small_file(const std::string& path, std::string& bytes, std::string& why);

// Writes `bytes` as dir/name through a new file renamed into place (synced
// first), so a full disk leaves the old file whole. False with `why` set.
bool replace_file(const std::string& dir, const std::string& name, const std::string& bytes, mode_t mode,
                  std::string& why);

// Copies into `staged` what `live` holds and `staged` lacks, recursively:
// directories, regular files (with their modes) and symlinks; sockets,
// FIFOs and devices are not daemon state and are left out. An entry both
// hold stays as `staged` has it. False with `why` set.
bool add_missing(const std::string& live, const std::string& staged, std::string& why);

// Swaps two directories of one file system in one step. False with `why`.
bool exchange(const std::string& a, const std::string& b, std::string& why);

// A new, empty directory beside `dir` (same parent, so that it can be
// exchanged with it), named dir + ".zqrestore." + six random characters,
// with the mode of `dir`; removed with everything in it when the object
// goes (after an exchange, that is the directory it was exchanged with).
class staging_dir {
public:
    staging_dir() = default;
    ~staging_dir();
    staging_dir(const staging_dir&) = delete;
    staging_dir& operator=(const staging_dir&) = delete;

    // False with `why` set when it cannot be made.
    bool make_beside(const std::string& dir, std::string& why);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace glfs_admin_restore
