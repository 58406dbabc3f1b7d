// Opening a directory below the mount without following any symbolic link
// (see the header).
#include "glfs_heal_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace glfs_heal_checks {

namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::vector<std::string> components(const std::string& dir) {
    std::vector<std::string> out;
    std::string_view rest(dir);
    while (!rest.empty()) {
        const std::size_t end = rest.find('/');
        const std::string_view part = rest.substr(0, end);
        if (!part.empty() && part != ".") out.emplace_back(part);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

int fail(int fd, int code) {
    if (fd >= 0) ::close(fd);
    errno = code;
    return -1;
}

int open_with_openat2(int root_fd, const std::string& dir) {
    open_how how{};
    how.flags = kDirFlags;
    // RESOLVE_BENEATH alone would still follow a link that stays inside;
    // the probe follows none, as the walk by component does.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path = dir.empty() ? std::string(".") : dir;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

int open_by_component(int root_fd, const std::vector<std::string>& parts) {
    int current = ::openat(root_fd, ".", kDirFlags);
    if (current < 0) return -1;
    for (const std::string& part : parts) {
        int next;
        do {
            next = ::openat(current, part.c_str(), kDirFlags | O_NOFOLLOW);
        } while (next < 0 && errno == EINTR);
        if (next < 0) {
            const int code = errno;
            // O_PATH | O_DIRECTORY | O_NOFOLLOW refuses a symbolic link as
            // "not a directory"; name it for what it is.
            struct stat st;
            if (code == ENOTDIR && ::fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return fail(current, ELOOP);
            return fail(current, code);
        }
        ::close(current);
        current = next;
    }
    return current;
}

}  // namespace

int open_dir_beneath(int root_fd, const std::string& dir, beneath_walk walk) {
    const std::vector<std::string> parts = components(dir);
    // Both ways refuse every "..", also one that would stay below the root:
    // no name the probe is given needs one.
    for (const std::string& part : parts)
        if (part == "..") return fail(-1, EXDEV);
    return walk == beneath_walk::openat2 ? open_with_openat2(root_fd, dir) : open_by_component(root_fd, parts);
}

bool split_below(const std::string& root, const std::string& path, below_root& out) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return false;
    const std::string rest = path.substr(root.size() + 1);
    const std::size_t slash = rest.rfind('/');
    out.dir = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    out.name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    return true;
}

owned_fd::~owned_fd() {
    if (fd_ >= 0) ::close(fd_);
}

int owned_fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int open_dir_beneath(int root_fd, const std::string& dir) {
    const int fd = open_dir_beneath(root_fd, dir, beneath_walk::openat2);
    if (fd >= 0) return fd;
    // No openat2 here (before 5.6, or filtered out): the walk is as strict.
    if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
        return open_dir_beneath(root_fd, dir, beneath_walk::by_component);
    return -1;
}

}  // namespace glfs_heal_checks
