#include "glfs_admin_command_file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "zqhost/backend.h"
#include "zqhost/sleep.h"

class glfs_command_file_lock::path_mutex {
public:
    std::timed_mutex mutex;

    // The one mutex of `path` in this process; made on first use, never
    // freed (a lock may be taken while the process ends).
    static path_mutex& of(const std::string& path) {
        static std::mutex guard;
        static auto* mutexes = new std::map<std::string, std::unique_ptr<path_mutex>>();
        const std::lock_guard<std::mutex> hold(guard);
        std::unique_ptr<path_mutex>& entry = (*mutexes)[path];
        if (!entry) entry = std::make_unique<path_mutex>();
        return *entry;
    }
};

namespace {

const char* const kSourceFile = "glfs_admin";

std::string file_name_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What an entry is, for a log line.
const char* kind_of_entry(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symlink";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "an unknown entry";
}

// Whether `path` holds nothing or a regular file of this process's user.
// Anything else there was put by someone else (the command files live in
// /tmp) and would fail the write, or carry their text: refused at once,
// with the reason logged.
bool command_path_usable(const std::string& path, glfs_debug& log, const char* tag) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        log.logMessage(tag, -1, "Cannot check command file [%s] error [%d]; the request is refused", path.c_str(),
                       errno);
        return false;
    }
    const uid_t user = ::geteuid();
    if (S_ISREG(st.st_mode) && st.st_uid == user) return true;
    log.logMessage(tag, -1,
                   "Command file [%s] is %s owned by uid [%u], not a regular file owned by uid [%u]; the "
                   "request is refused",
                   path.c_str(), kind_of_entry(st.st_mode), static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(user));
    return false;
}

void refuse_lock_dir(const std::string& dir, const struct stat& st, glfs_debug& log, const char* tag) {
    log.logMessage(tag, -1,
                   "Lock directory [%s] is %s owned by uid [%u] with mode [%04o], not a directory of uid [%u] that "
                   "only its owner may write to; the request is refused",
                   dir.c_str(), kind_of_entry(st.st_mode), static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(::geteuid()));
}

// The lock directory, opened (and made 0700 when missing), or -1 with the
// reason logged. Its checks are made on the open descriptor, so the
// directory cannot be exchanged between check and use.
int open_lock_dir(const std::string& dir, glfs_debug& log, const char* tag) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(dir.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            log.logMessage(tag, -1, "Failed to make lock directory [%s] error [%d]", dir.c_str(), errno);
            return -1;
        }
        fd = ::open(dir.c_str(), flags);
    }
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW and O_DIRECTORY fail a symlink and a non-directory.
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0)
            refuse_lock_dir(dir, st, log, tag);
        else
            log.logMessage(tag, -1, "Failed to open lock directory [%s] error [%d]", dir.c_str(), error);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        log.logMessage(tag, -1, "Failed to open lock directory [%s] error [%d]", dir.c_str(), errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refuse_lock_dir(dir, st, log, tag);
        ::close(fd);
        return -1;
    }
    return fd;
}

// 0 when the lock was had within `wait_s` seconds, otherwise the errno that
// ended the tries.
int lock_file(int fd, unsigned int wait_s) {
    const unsigned int tries = wait_s * 1000 / glfs_command_file_lock::kPollMs;
    for (unsigned int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (attempt >= tries) return ETIMEDOUT;
        WYSLEEP_InTeRnAl(glfs_command_file_lock::kPollMs, kSourceFile, __LINE__);
    }
}

}  // namespace

unsigned int glfs_command_file_lock::wait_seconds() {
    unsigned int seconds = 0;
    for (const glfs_command_kind* kind : kCommandsHeld)
        seconds += static_cast<unsigned int>(glfs_deadline_seconds(*kind));
    return seconds;
}

std::string glfs_command_file_lock::lock_path(const std::string& path) {
    return zqhost::tables().lock_dir() + "/" + lock_name(path);
}

std::string glfs_command_file_lock::lock_name(const std::string& path) {
    return file_name_of(path) + ".lock";
}

glfs_command_file_lock::glfs_command_file_lock(const std::string& path, glfs_debug& log, const char* tag) {
    // Checked before any wait: a request that cannot write its file must
    // not hold up the others, nor wait for them.
    if (!command_path_usable(path, log, tag)) return;
    if (zqhost::file_recorder() != nullptr) {
        held_ = true;
        return;
    }

    const unsigned int wait = wait_seconds();
    path_mutex& mutex = path_mutex::of(path);
    if (!mutex.mutex.try_lock_for(std::chrono::seconds(wait))) {
        log.logMessage(tag, -1, "Another request of this process holds command file [%s] for more than [%u] s",
                       path.c_str(), wait);
        return;
    }
    mutex_ = &mutex;

    const std::string directory = zqhost::tables().lock_dir();
    const std::string file = directory + "/" + lock_name(path);
    const int dir = open_lock_dir(directory, log, tag);
    int fd = -1;
    int error = 0;
    if (dir >= 0) {
        fd = ::openat(dir, lock_name(path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : lock_file(fd, wait);
        ::close(dir);
        if (error == ETIMEDOUT)
            log.logMessage(tag, -1, "Another process holds lock file [%s] for more than [%u] s", file.c_str(), wait);
        else if (error != 0)
            log.logMessage(tag, -1, "Failed to lock file [%s] error [%d]", file.c_str(), error);
    }
    if (dir < 0 || error != 0) {
        if (fd >= 0) ::close(fd);
        mutex_->mutex.unlock();
        mutex_ = nullptr;
        return;
    }
    fd_ = fd;
    held_ = true;
}

glfs_command_file_lock::~glfs_command_file_lock() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
    if (mutex_ != nullptr) mutex_->mutex.unlock();
}
