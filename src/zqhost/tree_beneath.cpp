// Symlinks of a tree on disk resolved beneath its root (see the header).
#include "tree_beneath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "owned_fd.h"
#include "symlink_beneath.h"

namespace zqpx_tree {

namespace {

using zqpx_symlinks::Components;
using zqpx_symlinks::Node;
using zqpx_symlinks::Resolution;

using Identity = std::pair<dev_t, ino_t>;

// Joins components with '/': {"a", "b"} gives "a/b", and an empty list gives "", which callers
// treat as the root itself.
std::string joined(const Components& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

using Fd = zqhost::OwnedFd;

enum class Kernel { answered, cannot_tell };

// The kernel's resolution. `cannot_tell` when openat2 is missing, refused
// or keeps being interrupted by renames.
Kernel resolve_with_openat2(int root, const std::string& path, Resolution& result, Identity& target) {
    // O_PATH opens without reading the target; RESOLVE_BENEATH makes the kernel refuse any step
    // above root, and RESOLVE_NO_MAGICLINKS refuses /proc-style links.
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Three tries at most; only EAGAIN loops, every other outcome returns on its first pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            struct stat st {};
            const bool known = ::fstat(static_cast<int>(fd), &st) == 0;
            ::close(static_cast<int>(fd));
            // Without the target's identity check_symlink cannot test for loops, so the component
            // walk decides instead.
            if (!known) return Kernel::cannot_tell;
            target = {st.st_dev, st.st_ino};
            result = Resolution::inside;
            return Kernel::answered;
        }
        switch (errno) {
            // EXDEV is how RESOLVE_BENEATH reports a step outside root.
            case EXDEV:
                result = Resolution::outside;
                return Kernel::answered;
            case ELOOP:
                result = Resolution::loop;
                return Kernel::answered;
            case ENOENT:
            case ENOTDIR:
                result = Resolution::dangling;
                return Kernel::answered;
            case EAGAIN:  // a rename somewhere in the file system while it looked
                continue;
            default:  // ENOSYS, E2BIG, EPERM from a filter, ...
                return Kernel::cannot_tell;
        }
    }
    return Kernel::cannot_tell;
}

// Describes the entry at path without following it; on any failure the default-constructed Node
// comes back.
Node node_at(int root, const Components& path) {
    Node node;
    const std::string name = joined(path);
    struct stat st {};
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return node;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t size = ::readlinkat(root, name.c_str(), target, sizeof target);
        // A target that fills the whole buffer may be cut short, so it is treated like an
        // unreadable link; readlinkat adds no NUL, hence the explicit length.
        if (size < 0 || static_cast<size_t>(size) >= sizeof target) return node;
        node.kind = Node::symlink;
        node.target.assign(target, static_cast<size_t>(size));
    } else {
        node.kind = S_ISDIR(st.st_mode) ? Node::directory : Node::other;
    }
    return node;
}

// The same resolution, one component at a time. Every directory it steps
// into was seen not to be a symlink, so the joined path it looks up
// follows none.
Resolution resolve_by_components(int root, const Components& link, Identity& target) {
    // The lookup gives resolve_symlink the same lstat-style view that node_at sees, all relative
    // to root.
    const zqpx_symlinks::Lookup lookup = [root](const Components& path) { return node_at(root, path); };
    const Node self = node_at(root, link);
    // The entry may have been replaced since the listing saw a symlink; anything else now counts
    // as dangling.
    if (self.kind != Node::symlink) return Resolution::dangling;
    Components resolved;
    const Resolution r = zqpx_symlinks::resolve_symlink(link, self.target, lookup, resolved);
    if (r != Resolution::inside) return r;
    struct stat st {};
    // The target's identity comes from the resolved path, so check_symlink can compare it with the
    // directory chain.
    if (::fstatat(root, joined(resolved).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Resolution::dangling;
    target = {st.st_dev, st.st_ino};
    return Resolution::inside;
}

// Where the symlink at `link` leads; `chain` holds the root and every
// directory down to the link's own, a symlink to any of which is refused.
Resolution check_symlink(int root, const Components& link, const std::vector<Identity>& chain) {
    Identity target{};
    Resolution result = Resolution::dangling;
    // The component walk runs only when the kernel cannot answer; a kernel answer of any kind is
    // final.
    if (resolve_with_openat2(root, joined(link), result, target) == Kernel::cannot_tell)
        result = resolve_by_components(root, link, target);
    if (result != Resolution::inside) return result;
    // A link leading to the root directory itself is reported as leaving the tree.
    if (target == chain.front()) return Resolution::outside;
    // A link to a directory it sits inside would make a walk that follows links descend forever,
    // so it counts as a loop.
    for (const Identity& dir : chain)
        if (dir == target) return Resolution::loop;
    return Resolution::inside;
}

struct Pending {
    Components path;
    std::vector<Identity> chain;
};

}  // namespace

std::string find_symlink_leaving(const std::string& dir) {
    // O_NOFOLLOW refuses a dir that is itself a symlink; every later lookup is relative to this
    // descriptor.
    const Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat root_st {};
    if (root.get() < 0 || ::fstat(root.get(), &root_st) != 0) return "cannot open [" + dir + "]: " + ::strerror(errno);
    // Depth-first with an explicit stack, starting at the root with an empty path and a chain
    // holding only the root's identity.
    std::vector<Pending> pending{{{}, {{root_st.st_dev, root_st.st_ino}}}};
    while (!pending.empty()) {
        const Pending here = std::move(pending.back());
        pending.pop_back();
        // openat cannot take the empty path of the root, so the root descriptor is duplicated;
        // fdopendir and closedir then own the new descriptor, leaving root open.
        const int fd = here.path.empty() ? ::dup(root.get())
                                         : ::openat(root.get(), joined(here.path).c_str(),
                                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!listing) {
            if (fd >= 0) ::close(fd);
            return "cannot read [" + joined(here.path) + "]: " + ::strerror(errno);
        }
        std::string refused;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // An entry that vanished or cannot be examined is skipped rather than failing the
            // walk.
            if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            Components path = here.path;
            path.push_back(name);
            if (S_ISDIR(st.st_mode)) {
                // Each subdirectory gets its own copy of the chain plus its identity, so sibling
                // branches never share entries.
                std::vector<Identity> chain = here.chain;
                chain.emplace_back(st.st_dev, st.st_ino);
                pending.push_back({std::move(path), std::move(chain)});
            } else if (S_ISLNK(st.st_mode)) {
                const Resolution r = check_symlink(root.get(), path, here.chain);
                if (r != Resolution::inside) {
                    refused = std::string(zqpx_symlinks::why_not_inside(r)) + " [" + joined(path) + "]";
                    // The first refused symlink ends the whole search; the listing is closed
                    // before returning.
                    break;
                }
            }
        }
        ::closedir(listing);
        if (!refused.empty()) return refused;
    }
    // An empty string means no symlink below dir leads outside it.
    return "";
}

}  // namespace zqpx_tree
