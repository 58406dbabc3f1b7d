// Opening a directory below the mount without following any symbolic link.
//
// Anyone with the mount can create names in it. O_NOFOLLOW guards only the
// last component of a path: with "dir -> /etc", "<mount>/dir/hostname" is
// /etc/hostname. The probe therefore reaches the file's directory from the
// mount's root with no symbolic link followed and no way above the root,
// and opens the file relative to it.
#pragma once

#include <string>

namespace glfs_heal_checks {

enum class beneath_walk {
    openat2,       // one openat2 call with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
    by_component,  // one openat with O_NOFOLLOW per component (kernels before 5.6)
};

// The directory `dir` (relative to `root_fd`, components separated by '/';
// empty for the root itself) opened O_PATH | O_DIRECTORY | O_CLOEXEC.
// The descriptor, or -1 with errno: ELOOP when a component is a symbolic
// link, EXDEV when a ".." component would climb above the root, ENOTDIR,
// ENOENT and the like as openat gives them.
int open_dir_beneath(int root_fd, const std::string& dir, beneath_walk walk);

// As above with openat2, falling back to the walk by component where the
// kernel lacks openat2.
int open_dir_beneath(int root_fd, const std::string& dir);

// A path the caller joined as root + "/" + name, split below the root: the
// directory part ("" for the root itself) and the last name ("" when the
// path ends in '/'). False when `path` does not begin with root + "/".
struct below_root {
    std::string dir;
    std::string name;
};
bool split_below(const std::string& root, const std::string& path, below_root& out);

// Closes the descriptor it holds, if any.
class owned_fd {
public:
    explicit owned_fd(int fd) : fd_(fd) {}
    ~owned_fd();
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over; this one then holds none.
    int release();

private:
    int fd_;
};

}  // namespace glfs_heal_checks
