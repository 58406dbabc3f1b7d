// File-system steps of a daemon-directory restore (see the header).
#include "glfs_admin_restore_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace glfs_admin_restore {

namespace fs = std::filesystem;

namespace {

// Upper bound for read_small_file, in bytes: 64 * 1024 = 65536, and a file of exactly 65536 bytes
// still passes, since only a larger size is refused.
constexpr off_t kSmallFileLimit = 64 * 1024;

// Builds the `why` text, for example failed("cannot open", "/x", ENOENT) gives "cannot open [/x]:
// No such file or directory".
std::string failed(const std::string& what, const std::string& path, int error) {
    return what + " [" + path + "]: " + ::strerror(error);
}

// Loops because a write may take fewer bytes than asked. An interrupted write is retried, and a
// write of zero bytes counts as failure so the loop cannot spin forever.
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
    // O_NONBLOCK keeps a FIFO at this path from hanging the open. The checks below use fstat on
    // the open descriptor, so they describe the very file that will be read, not whatever the path
    // names later.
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
    // A missing file is the one open failure that is not an error: it returns 0 and leaves `bytes`
    // and `why` untouched.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        why = failed("cannot open", path, errno);
        return -1;
    }
    struct stat st {};
    int result = -1;
    // The size comes from fstat, and the buffer is sized to it before reading. If the file ends
    // early, a read returns 0, the loop stops short and the result stays -1.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSmallFileLimit) {
        why = "[" + path + "] is not a small regular file";
    } else {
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
    // The temporary file sits in the target's own directory, so the rename below stays on one file
    // system and replaces the target in one step.
    const std::string temporary = dir + "/." + name + ".zqnew";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        why = failed("cannot create", temporary, errno);
        return false;
    }
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it, so `why` reports the write or fsync
    // error.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = failed("cannot write", temporary, written ? errno : write_error);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        why = failed("cannot rename into place", target, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool add_missing(const std::string& live, const std::string& staged, std::string& why) {
    std::error_code ec;
    fs::directory_iterator it(live, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path from = it->path();
        const fs::path to = fs::path(staged) / from.filename();
        // A symlink is judged as itself, not by its target. Kinds other than symlink, directory
        // and regular file match no branch below, leave `ec` clear and are skipped.
        const fs::file_status kind = it->symlink_status(ec);
        if (ec) break;
        std::error_code absent;
        const fs::file_status there = fs::symlink_status(to, absent);
        if (fs::exists(there)) {
            if (fs::is_directory(kind) && fs::is_directory(there) && !add_missing(from, to, why)) return false;
            continue;
        }
        if (fs::is_symlink(kind)) {
            fs::copy_symlink(from, to, ec);
        } else if (fs::is_directory(kind)) {
            // create_directory copies the attributes of `from`, and the new directory is then
            // filled recursively.
            if (fs::create_directory(to, from, ec) && !add_missing(from, to, why)) return false;
        } else if (fs::is_regular_file(kind)) {
            fs::copy_file(from, to, ec);
        }
        if (ec) {
            why = "cannot copy [" + from.string() + "]: " + ec.message();
            return false;
        }
    }
    if (ec) {
        why = "cannot read [" + live + "]: " + ec.message();
        return false;
    }
    return true;
}

bool exchange(const std::string& a, const std::string& b, std::string& why) {
    // RENAME_EXCHANGE swaps the two names atomically, so both must already exist. Across file
    // systems it fails and sets errno.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    why = failed("cannot exchange [" + a + "] with", b, errno);
    return false;
}

staging_dir::~staging_dir() {
    // An empty path means make_beside never created a directory. Removal errors are ignored,
    // because a destructor has no way to report them.
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool staging_dir::make_beside(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "[" + dir + "] is not a directory";
        return false;
    }
    std::string name = dir + ".zqrestore.XXXXXX";
    // mkdtemp rewrites the six X characters in place and creates the directory with mode 0700.
    if (::mkdtemp(name.data()) == nullptr) {
        why = failed("cannot make a directory beside", dir, errno);
        return false;
    }
    // path_ is set before the chmod, so a chmod failure still leaves the directory to the
    // destructor to remove.
    path_ = name;
    // Copies the live directory's permission bits, including setuid, setgid and sticky, so the
    // exchanged-in directory has the same mode.
    if (::chmod(path_.c_str(), st.st_mode & 07777) != 0) {
        why = failed("cannot set the mode of", path_, errno);
        return false;
    }
    return true;
}

}  // namespace glfs_admin_restore
