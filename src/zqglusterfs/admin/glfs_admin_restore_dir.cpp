// File-system steps of a daemon-directory restore (see the header).
#include "glfs_admin_restore_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace glfs_admin_restore {

namespace {

// Upper bound for read_small_file: a file of exactly 65536 bytes is read, one of 65537 bytes is
// refused.
constexpr off_t kSmallFileLimit = 64 * 1024;

// Builds messages such as "cannot open [/x]: No such file or directory". Callers pass errno read
// right after the failing call, before anything else can change it.
std::string failed(const std::string& what, const std::string& path, int error) {
    return what + " [" + path + "]: " + ::strerror(error);
}

// Loops because write may take fewer bytes than asked. EINTR retries the same chunk; any other
// failure, or a zero-byte write, returns false without retrying.
bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int open_archive(const std::string& path, std::string& why) {
    // O_NONBLOCK keeps open from hanging on a FIFO, and O_NOFOLLOW refuses a symlink. The checks
    // below use fstat on this descriptor, so the file checked is the one the caller later reads,
    // whatever the path names afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = failed("cannot open", path, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = failed("cannot read the state of", path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "[" + path + "] is not a regular file";
    } else if (st.st_uid != 0) {
        why = "[" + path + "] is not owned by root";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "[" + path + "] is writable by others than its owner";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

int read_small_file(const std::string& path, std::string& bytes, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is an ordinary result (0), not an error. Any other open failure, such as
        // ELOOP for a symlink refused by O_NOFOLLOW, returns -1.
        if (errno == ENOENT) return 0;
        why = failed("cannot open", path, errno);
        return -1;
    }
    struct stat st {};
    int result = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSmallFileLimit) {
        why = "[" + path + "] is not a small regular file";
    } else {
        // The buffer is sized from fstat. If the file shrinks meanwhile, read returns 0 early,
        // done stays short and the call fails; growth past that size is not read. An empty file
        // skips the loop and returns 1 with empty `bytes`.
        bytes.assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done == bytes.size()) {
            result = 1;
        } else {
            why = failed("cannot read", path, errno);
        }
    }
    ::close(fd);
    return result;
}

bool replace_file(const std::string& dir, const std::string& name, const std::string& bytes, mode_t mode,
                  std::string& why) {
    const std::string target = dir + "/" + name;
    // The temporary sits in the same directory so the rename stays on one file system. For
    // example, dir "/d" and name "info" give "/d/.info.zqnew".
    const std::string temporary = dir + "/." + name + ".zqnew";
    ::unlink(temporary.c_str());
    // The unlink just above clears a leftover from an earlier failed run so this O_EXCL create can
    // succeed. O_EXCL with O_NOFOLLOW refuses to write through a symlink at that name. The mode is
    // subject to the umask.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        why = failed("cannot create", temporary, errno);
        return false;
    }
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Captured before close, so close cannot replace the write or fsync error. When only close
    // failed, close's own errno is reported instead.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = failed("cannot write", temporary, written ? errno : write_error);
        ::unlink(temporary.c_str());
        return false;
    }
    // rename replaces the target in one step, so a reader sees either the old file or the new one
    // whole.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        why = failed("cannot rename into place", target, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

namespace {

// Owns a descriptor and closes it on scope exit, which covers the early returns in the recursive
// walks. It cannot be copied, so each descriptor is closed once; a negative value holds nothing.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The names in the directory open on `fd` (the descriptor stays open).
bool names_in(int fd, std::vector<std::string>& names) {
    // closedir closes the descriptor handed to fdopendir, so a duplicate is given instead. The
    // caller's `fd` stays open for the *at calls that follow.
    const int copy = ::dup(fd);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!listing) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    // All names are collected before anything is removed or renamed, so changes to the directory
    // cannot disturb the readdir walk.
    names.clear();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return true;
}

// True when `name` in the directory open on `parent` is the root of a mount:
// another file system, or a bind mount of the same one.
bool is_mount_point(int parent, const std::string& name, dev_t tree_device) {
    struct statx sx {};
    // A failed statx counts as "not a mount point". The mount-root flag is trusted only when the
    // mask says the kernel reports it. Otherwise the device comparison alone decides, which
    // catches another file system but not a bind mount of the same one.
    if (::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return false;
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
    return makedev(sx.stx_dev_major, sx.stx_dev_minor) != tree_device;
}

int open_dir_at(int parent, const std::string& name) {
    // If a symlink or non-directory is swapped in after the caller's fstatat check, this open
    // fails rather than following it.
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Depth-first walk that stops at the first mount point (1) or read error (-1). `device` stays the
// top directory's device at every depth. Symlinks to directories are not entered, since fstatat
// without following reports them as links.
int mount_point_below(int fd, const std::string& path, dev_t device, std::string& where, std::string& why) {
    std::vector<std::string> names;
    if (!names_in(fd, names)) {
        why = failed("cannot read", path, errno);
        return -1;
    }
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string below = path + "/" + name;
        if (is_mount_point(fd, name, device)) {
            where = below;
            return 1;
        }
        const Fd sub(open_dir_at(fd, name));
        if (sub.get() < 0) {
            why = failed("cannot open", below, errno);
            return -1;
        }
        const int found = mount_point_below(sub.get(), below, device, where, why);
        if (found != 0) return found;
    }
    return 0;
}

// Empties the directory open on `fd`; false with `why` (the first trouble)
// when something stays.
bool empty_dir(int fd, const std::string& path, dev_t device, std::string& why) {
    std::vector<std::string> names;
    if (!names_in(fd, names)) {
        why = failed("cannot read", path, errno);
        return false;
    }
    // Removal goes on past trouble so that as much as possible is removed; only the first message
    // is kept in `why`.
    bool emptied = true;
    const auto trouble = [&](const std::string& text) {
        if (emptied) why = text;
        emptied = false;
    };
    for (const std::string& name : names) {
        const std::string below = path + "/" + name;
        struct stat st {};
        // An entry that vanished since the listing is skipped, not counted as trouble.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(fd, name.c_str(), 0) != 0) trouble(failed("cannot remove", below, errno));
            continue;
        }
        if (is_mount_point(fd, name, device)) {
            trouble("[" + below + "] is a mount point: left in place");
            continue;
        }
        const Fd sub(open_dir_at(fd, name));
        if (sub.get() < 0) {
            trouble(failed("cannot open", below, errno));
            continue;
        }
        std::string inner;
        // A separate string keeps the inner first message from overwriting this level's. A
        // directory whose emptying failed is not rmdir'd, so every directory enclosing a kept
        // mount point stays.
        if (!empty_dir(sub.get(), below, device, inner)) {
            trouble(inner);
            continue;
        }
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) trouble(failed("cannot remove", below, errno));
    }
    return emptied;
}

bool kind_of(const std::string& path, mode_t& kind) {
    struct stat st {};
    // lstat, so a symlink reports S_IFLNK. Returns false when the path is absent or cannot be
    // stat'd.
    if (::lstat(path.c_str(), &st) != 0) return false;
    kind = st.st_mode & S_IFMT;
    return true;
}

// GlusterFS keeps a brick's identity in its directory's attributes
// (trusted.glusterfs.volume-id, trusted.gfid) and an archive made by tar
// carries none: where both trees hold a directory, the staged one gains
// each trusted.* and user.* attribute the live one has and it lacks.
bool keep_attributes(const std::string& from, const std::string& to, std::string& why) {
    // Fixed 64 KiB buffers: a longer name list or value makes the call fail with ERANGE, and this
    // function then returns false.
    std::vector<char> names(64 * 1024);
    const ssize_t listed = ::llistxattr(from.c_str(), names.data(), names.size());
    if (listed < 0) {
        if (errno == ENOTSUP) return true;
        why = failed("cannot list the attributes of", from, errno);
        return false;
    }
    std::vector<char> value(64 * 1024);
    // The list holds NUL-terminated names back to back; each step skips a name plus its
    // terminator.
    for (const char* name = names.data(); name < names.data() + listed; name += ::strlen(name) + 1) {
        if (::strncmp(name, "trusted.", 8) != 0 && ::strncmp(name, "user.", 5) != 0) continue;
        // Copies only an attribute `to` lacks (ENODATA). One it already has, or whose lookup fails
        // any other way, is skipped. XATTR_CREATE then refuses to overwrite one that appears
        // meanwhile.
        if (::lgetxattr(to.c_str(), name, nullptr, 0) >= 0 || errno != ENODATA) continue;
        const ssize_t size = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (size < 0 || ::lsetxattr(to.c_str(), name, value.data(), static_cast<size_t>(size), XATTR_CREATE) != 0) {
            why = failed(std::string("cannot keep the attribute ") + name + " of [" + from + "] on", to, errno);
            return false;
        }
    }
    return true;
}

// `rel` starts empty and grows by "/name", so live+rel and staged+rel name the same place in both
// trees; for example, rel "/a/b" gives live "/a/b" under `live`. Each entry in `moved` is such a
// rel path.
bool move_missing_below(const std::string& live, const std::string& staged, const std::string& rel, dev_t device,
                        std::vector<std::string>& moved, std::string& why) {
    const std::string from_dir = live + rel;
    const Fd fd(::open(from_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (fd.get() < 0 || !names_in(fd.get(), names)) {
        why = failed("cannot read", from_dir, errno);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = rel + "/" + name;
        mode_t kind = 0;
        mode_t there = 0;
        if (!kind_of(live + path, kind)) continue;
        // Nothing moves out of, or with, another file system.
        if (kind == S_IFDIR && is_mount_point(fd.get(), name, device)) {
            why = "[" + live + path + "] is a mount point";
            return false;
        }
        if (kind_of(staged + path, there)) {
            // Both trees hold the entry: only directory pairs are merged, by copying attributes
            // and then recursing. For any other pair, the staged entry wins and the live one stays
            // where it is.
            if (kind == S_IFDIR && there == S_IFDIR &&
                (!keep_attributes(live + path, staged + path, why) ||
                 !move_missing_below(live, staged, path, device, moved, why)))
                return false;
            continue;
        }
        if (kind != S_IFDIR && kind != S_IFREG && kind != S_IFLNK) continue;
        // RENAME_NOREPLACE fails with EEXIST if something appeared at the staged path since the
        // check above, instead of overwriting it.
        if (::renameat2(AT_FDCWD, (live + path).c_str(), AT_FDCWD, (staged + path).c_str(), RENAME_NOREPLACE) != 0) {
            why = failed("cannot move [" + live + path + "] to", staged + path, errno);
            return false;
        }
        // A path is recorded only after its move succeeds, so `moved` lists exactly what move_back
        // must undo, even when a later step fails.
        moved.push_back(path);
    }
    return true;
}

}  // namespace

int find_mount_point(const std::string& dir, std::string& where, std::string& why) {
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        why = failed("cannot open", dir, errno);
        return -1;
    }
    // The opened directory's own device is the reference for the whole walk.
    return mount_point_below(fd.get(), dir, st.st_dev, where, why);
}

bool move_missing(const std::string& live, const std::string& staged, std::vector<std::string>& moved,
                  std::string& why) {
    struct stat st {};
    if (::lstat(live.c_str(), &st) != 0) {
        why = failed("cannot read", live, errno);
        return false;
    }
    return move_missing_below(live, staged, "", st.st_dev, moved, why);
}

bool move_back(const std::string& live, const std::string& staged, std::vector<std::string>& moved, std::string& why) {
    bool all = true;
    // The walk starts at the end. erase returns the position after the removed entry, and the next
    // --path steps back from there, so erasing does not skip anything. A failed entry stays in
    // `moved`, only the first failure is reported, and the loop goes on with the rest.
    for (auto path = moved.end(); path != moved.begin();) {
        --path;
        if (::renameat2(AT_FDCWD, (staged + *path).c_str(), AT_FDCWD, (live + *path).c_str(), RENAME_NOREPLACE) == 0) {
            path = moved.erase(path);
        } else if (all) {
            why = failed("cannot move [" + staged + *path + "] back to", live + *path, errno);
            all = false;
        }
    }
    return all;
}

bool remove_tree(const std::string& dir, std::string& why) {
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        why = failed("cannot open", dir, errno);
        return false;
    }
    // Keeps everything up to and including the last '/': "/a/b" gives "/a/", and "b" gives an
    // empty string, which becomes ".". The check that follows compares `dir` with its parent's
    // device, so `dir` itself being a mount root is refused before anything is removed.
    const std::string parent = dir.substr(0, dir.find_last_of('/') + 1);
    struct stat above {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &above) != 0 || is_mount_point(AT_FDCWD, dir, above.st_dev)) {
        why = "[" + dir + "] is a mount point: left in place";
        return false;
    }
    // Inside the tree, the walk compares against `dir`'s own device.
    if (!empty_dir(fd.get(), dir, st.st_dev, why)) return false;
    if (::rmdir(dir.c_str()) != 0) {
        why = failed("cannot remove", dir, errno);
        return false;
    }
    return true;
}

bool exchange(const std::string& a, const std::string& b, std::string& why) {
    // RENAME_EXCHANGE swaps both names in one step; both paths must exist on one file system.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    why = failed("cannot exchange [" + a + "] with", b, errno);
    return false;
}

staging_dir::~staging_dir() {
    // Does nothing if make_beside never set `path_`, or if the directory was kept. Removal errors
    // here are dropped.
    if (path_.empty() || kept_) return;
    std::string ignored;
    remove_tree(path_, ignored);
}

bool staging_dir::remove(std::string& why) {
    // Set first, so the destructor does not try again after a failed removal.
    kept_ = true;  // whatever stays now is left for whoever looks
    return remove_tree(path_, why);
}

bool staging_dir::make_beside(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "[" + dir + "] is not a directory";
        return false;
    }
    std::string name = dir + ".zqrestore.XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700, in the same
    // parent as `dir`.
    if (::mkdtemp(name.data()) == nullptr) {
        why = failed("cannot make a directory beside", dir, errno);
        return false;
    }
    // Set before chmod, so a failed chmod still leaves the new directory for the destructor to
    // remove.
    path_ = name;
    // Copies the permission bits, including setuid, setgid and sticky, from `dir`.
    if (::chmod(path_.c_str(), st.st_mode & 07777) != 0) {
        why = failed("cannot set the mode of", path_, errno);
        return false;
    }
    return true;
}

}  // namespace glfs_admin_restore
