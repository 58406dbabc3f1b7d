// The file-system steps of putting a daemon directory back from an archive
// without ever leaving it half restored: the archive opened once and
// checked, the new directory built beside the live one with the node's
// identity, the live one's extra entries moved into it, and the two
// exchanged in one rename (and exchanged back, the entries moved back, if a
// later step fails). Nothing here crosses a mount point.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace glfs_admin_restore {

// Opens `path` for reading without following a symlink. The file must be a
// regular file owned by root and writable by nobody else, so that nobody but
// root can change what is checked and then unpacked. The descriptor, or -1
// with `why` set.
int open_archive(const std::string& path, std::string& why);

// Reads a small regular file (at most 64 KiB) without following a symlink
// in its last component and without waiting: a symlink, FIFO, device or
// directory at `path` is refused, not read. 1 when read, 0 when there is no
// such file, -1 with `why` set otherwise.
int read_small_file(const std::string& path, std::string& bytes, std::string& why);

// Writes `bytes` as dir/name through a new file renamed into place (synced
// first), so a full disk leaves the old file whole. False with `why` set.
bool replace_file(const std::string& dir, const std::string& name, const std::string& bytes, mode_t mode,
                  std::string& why);

// 1 when a mount point lies below `dir` (a file system of its own, or a
// bind mount of the same one), with `where` naming the first one found; 0
// when none does; -1 with `why` set when the tree cannot be read. A mount
// point does not move with a rename, and removing the tree would empty it.
int find_mount_point(const std::string& dir, std::string& where, std::string& why);

// Moves into `staged` what `live` holds and `staged` lacks, recursively
// where both hold a directory: directories, regular files and symlinks, each
// by a rename, so that its inode, extended attributes and hard links stay as
// they are; sockets, FIFOs and devices are not daemon state and stay. An
// entry both hold stays as `staged` has it, except that a directory both
// hold gains the live one's trusted.* and user.* attributes it lacks (a
// brick kept there, as the shared-storage brick is, keeps its volume id);
// these stay when the moves are undone. Each move is appended to `moved`
// (its path below both) as it happens. False with `why` set, a mount point
// met in `live` among the reasons.
bool move_missing(const std::string& live, const std::string& staged, std::vector<std::string>& moved,
                  std::string& why);

// Undoes move_missing, last move first, taking each entry it puts back off
// `moved`. False with `why` set when one cannot go back (the entries still
// in `moved` are then in `staged`).
bool move_back(const std::string& live, const std::string& staged, std::vector<std::string>& moved, std::string& why);

// Removes `dir` and everything below it without crossing a mount point: a
// mount point met on the way is left in place with the directories that
// hold it, and the call returns false with `why` naming it.
bool remove_tree(const std::string& dir, std::string& why);

// Swaps two directories of one file system in one step. False with `why`.
bool exchange(const std::string& a, const std::string& b, std::string& why);

// A new, empty directory beside `dir` (same parent, so that it can be
// exchanged with it), named dir + ".zqrestore." + six random characters,
// with the mode of `dir`; removed with everything in it (remove_tree) when
// the object goes, unless it was kept: after an exchange it may hold the
// only copy of the directory it was exchanged with.
class staging_dir {
public:
    staging_dir() = default;
    ~staging_dir();
    staging_dir(const staging_dir&) = delete;
    staging_dir& operator=(const staging_dir&) = delete;

    // False with `why` set when it cannot be made.
    bool make_beside(const std::string& dir, std::string& why);
    const std::string& path() const { return path_; }
    // Leaves the directory in place when the object goes.
    void keep() { kept_ = true; }
    // Removes it now. False with `why` set when something stays (and then
    // the rest stays too).
    bool remove(std::string& why);

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace glfs_admin_restore
