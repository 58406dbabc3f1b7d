// An owned file descriptor, closed when its owner goes (libzqhost's own
// sources share it; the library proper has none of its own to share).
#pragma once

#include <unistd.h>

namespace zqhost {

// Not retried on EINTR: Linux releases the descriptor even then, and a
// second close could hit a descriptor another thread has just opened.
inline void close_fd(int fd) {
    ::close(fd);
}

// An owned descriptor.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) close_fd(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace zqhost
