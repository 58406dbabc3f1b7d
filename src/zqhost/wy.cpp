/*
 * Wraps POSIX file reading and name resolution behind host-style error, string, file and address
 * types. Every operation returns a CWyError whose code 0 means success, with text built from errno
 * through strerror_r. CWyFile owns one read-only descriptor: Open replaces it, Close or the
 * destructor releases it, and Read, Seek and Size need it open. CWyIPAddr fills its family and raw
 * bytes from getaddrinfo and formats them back with inet_ntop.
 */
#include "zqhost/wy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// strerror may hand every thread one shared buffer; strerror_r (the GNU
// form) gives the text in ours or a constant one.
std::string error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns a pointer to either buffer or a constant string; it is copied
    // into std::string before buffer goes out of scope.
    return ::strerror_r(code, buffer, sizeof buffer);
}

CWyError from_errno(int code, const std::string& what) {
    return CWyError(code, what + ": " + error_text(code));
}

}  // namespace

// ---- CWyError -----------------------------------------------------------------

CWyError::CWyError() : code_(0) {}
CWyError::CWyError(int code, std::string text) : code_(code), text_(std::move(text)) {}
bool CWyError::IsError() const {
    return code_ != 0;
}
int CWyError::Code() const {
    return code_;
}

std::string CWyError::AsString() const {
    if (!text_.empty()) return text_;
    // Without text, code 0 gives "success" and, for example, code 5 gives "error 5".
    return code_ == 0 ? std::string("success") : "error " + std::to_string(code_);
}

// ---- CWyString ----------------------------------------------------------------

CWyString::CWyString() = default;
CWyString::CWyString(std::string text) : text_(std::move(text)) {}
const char* CWyString::c_str() const {
    return text_.c_str();
}
void CWyString::assign(const std::string& text) {
    text_ = text;
}

// ---- CWyFile ------------------------------------------------------------------

CWyFile::CWyFile() : fd_(-1) {}
CWyFile::~CWyFile() {
    Close();
}

// The host's flags and mode select read-only access, the only kind callers use.
CWyError CWyFile::Open(const char* path, int /*flags*/, int /*mode*/) {
    // Closing first means a failed Open leaves the object closed rather than still holding the
    // earlier file.
    Close();
    if (!path) return CWyError(EINVAL, "open: no path");
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return from_errno(errno, std::string("open ") + path);
    fd_ = fd;
    return CWyError();
}

CWyError CWyFile::Read(void* buffer, size_t length, size_t* read) {
    // Zeroed first so that a caller sees 0 bytes even on the EBADF return.
    if (read) *read = 0;
    if (fd_ < 0) return CWyError(EBADF, "read: file not open");
    size_t done = 0;
    // A short read is retried until the request is met or the file ends.
    while (done < length) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes already read are reported alongside the error.
            if (read) *read = done;
            return from_errno(errno, "read");
        }
        // End of file ends the loop with success: asking for 100 bytes with 10 left gives *read =
        // 10 and no error.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (read) *read = done;
    return CWyError();
}

CWyError CWyFile::Seek(long long offset, int whence, long long* position) {
    if (fd_ < 0) return CWyError(EBADF, "seek: file not open");
    int how;
    // The host's origins 0, 1 and 2 are mapped explicitly to SEEK_SET, SEEK_CUR and SEEK_END.
    switch (whence) {
        case 0:
            how = SEEK_SET;
            break;
        case 1:
            how = SEEK_CUR;
            break;
        case 2:
            how = SEEK_END;
            break;
        default:
            return CWyError(EINVAL, "seek: bad origin " + std::to_string(whence));
    }
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
    if (at < 0) return from_errno(errno, "seek");
    if (position) *position = at;
    return CWyError();
}

CWyError CWyFile::Size(long long* size) {
    if (fd_ < 0) return CWyError(EBADF, "size: file not open");
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return from_errno(errno, "size");
    if (size) *size = st.st_size;
    return CWyError();
}

void CWyFile::Close() {
    if (fd_ >= 0) {
        // Retrying close on EINTR could close a descriptor reused by another
        // thread; Linux has released it either way.
        ::close(fd_);
        // Reset so that a second Close, or the destructor after Close, does nothing.
        fd_ = -1;
    }
}

// ---- CWyIPAddr ----------------------------------------------------------------

CWyIPAddr::CWyIPAddr() : family_(AF_UNSPEC), bytes_{} {}

CWyError CWyIPAddr::GetByName(const char* name, CWyIPAddr& address, int family) {
    if (!name || !*name) return CWyError(EINVAL, "resolve: no host name");
    // The host's family values are the Linux ones: 2 IPv4, 10 IPv6, 0 any.
    if (family != AF_INET && family != AF_INET6 && family != AF_UNSPEC)
        return CWyError(EAFNOSUPPORT, "resolve: unsupported address family " + std::to_string(family));
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
        // Only EAI_SYSTEM carries a meaningful errno; every other getaddrinfo failure becomes
        // EHOSTUNREACH, with gai_strerror's text.
        int code = (rc == EAI_SYSTEM && errno != 0) ? errno : EHOSTUNREACH;
        return CWyError(code, std::string("resolve ") + name + ": " + gai_strerror(rc));
    }
    // Starts as an error so that a result list with no IPv4 or IPv6 entry returns EHOSTUNREACH.
    CWyError error(EHOSTUNREACH, std::string("resolve ") + name + ": no address");
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            address.family_ = AF_INET;
            // Zeroed first so that bytes left from an earlier IPv6 address do not linger past the
            // four IPv4 bytes.
            std::memset(address.bytes_, 0, sizeof address.bytes_);
            std::memcpy(address.bytes_, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
        } else if (ai->ai_family == AF_INET6) {
            address.family_ = AF_INET6;
            std::memcpy(address.bytes_, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        // The first IPv4 or IPv6 entry, in getaddrinfo's order, is the one kept.
        error = CWyError();
        break;
    }
    // Freed on every path that reaches here, success or not.
    freeaddrinfo(result);
    return error;
}

CWyError CWyIPAddr::GetAddressString(CWyString& text) const {
    if (family_ != AF_INET && family_ != AF_INET6) return CWyError(EINVAL, "address not set");
    // Sized for the longest IPv6 text, which also fits any IPv4 address.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family_, bytes_, buffer, sizeof buffer)) return from_errno(errno, "address text");
    text.assign(buffer);
    return CWyError();
}
