#include "glfs_admin_command_file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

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

// 0 when the lock was had, otherwise the errno that ended the tries.
int lock_file(int fd) {
    const unsigned int tries = glfs_command_file_lock::kWaitSeconds * 1000 / glfs_command_file_lock::kPollMs;
    for (unsigned int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (attempt >= tries) return ETIMEDOUT;
        WYSLEEP_InTeRnAl(glfs_command_file_lock::kPollMs, kSourceFile, __LINE__);
    }
}

}  // namespace

std::string glfs_command_file_lock::lock_path(const std::string& path) {
    return path + ".lock";
}

glfs_command_file_lock::glfs_command_file_lock(const std::string& path, glfs_debug& log, const char* tag) {
    path_mutex& mutex = path_mutex::of(path);
    if (!mutex.mutex.try_lock_for(std::chrono::seconds(kWaitSeconds))) {
        log.logMessage(tag, -1, "Another request of this process holds command file [%s] for more than [%u] s",
                       path.c_str(), kWaitSeconds);
        return;
    }
    mutex_ = &mutex;

    // The lock file sits beside the command file, in a directory anyone may
    // write to: it is never followed through a symlink.
    const std::string file = lock_path(path);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = fd < 0 ? errno : lock_file(fd);
    if (error != 0) {
        if (error == ETIMEDOUT)
            log.logMessage(tag, -1, "Another process holds lock file [%s] for more than [%u] s", file.c_str(),
                           kWaitSeconds);
        else
            log.logMessage(tag, -1, "Failed to lock file [%s] error [%d]", file.c_str(), error);
        if (fd >= 0) ::close(fd);
        mutex_->mutex.unlock();
        mutex_ = nullptr;
        return;
    }
    fd_ = fd;
}

glfs_command_file_lock::~glfs_command_file_lock() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
    if (mutex_ != nullptr) mutex_->mutex.unlock();
}
