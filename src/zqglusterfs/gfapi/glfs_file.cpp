// The file handle: one libgfapi file descriptor on a volume connection.
#include "glfs_file.h"

#include <errno.h>
#include <stdint.h>

#include <string>

#include "glfs_gfapi_internal.h"
#include "glfs_settings.h"
#include "zqhost/zq_exception.h"

using glfs_gfapi::ErrnoKeeper;
using glfs_gfapi::holds_nul;
using glfs_gfapi::kSourceFile;
using glfs_gfapi::shown;

namespace {

// Read once per glfs_file at construction, so a changed registry value reaches only files made
// afterwards; the default lies in range, so the result is always 1..86400.
unsigned int read_close_timeout() {
    return static_cast<unsigned int>(glfs_settings::seconds(glfs_settings::kClose));
}

}  // namespace

// Starts with no connection and not ready; only a non-null fs whose get() succeeds sets m_fs and
// m_ready, so after a failed construction later operations throw through not_ready or
// require_open.
glfs_file::glfs_file(glfs_fs* fs)
    : m_path(),
      m_fs(nullptr),
      m_fd(nullptr),
      m_log(),
      m_ready(false),
      m_closeTimeout(read_close_timeout()),
      m_debugLevel(m_log.getLogLevel()) {
    static const char* const tag = "glfs_file::glfs_file";
    if (!fs) {
        m_log.logMessage(tag, -1, "Invalid glfs_fs [%#llx] provided", 0ULL);
        return;
    }
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "Constructing new glfs_file instance for glfs_fs [%#llx]",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(fs)));
    // get() throws before counting a reference, so a failed get leaves none to return and m_fs
    // stays null.
    fs->get();  // throws for a connection that is not ready
    m_fs = fs;
    m_ready = true;
}

// m_fs is non-null only when the constructor's get() succeeded, so the put() below pairs with
// exactly one get().
glfs_file::~glfs_file() {
    static const char* const tag = "glfs_file::~glfs_file";
    try {
        // close() throws when a path is kept without an open descriptor, as after a failed open;
        // that is caught and logged here.
        close();
    } catch (const ZqException&) {
        m_log.logMessage(tag, -1, "Failed to close file [%s]", m_path.c_str());
    }
    if (m_fs) {
        try {
            m_fs->put();
        } catch (const ZqException&) {
            // The connection was ready when get() succeeded and stays so;
            // a destructor must not throw in any case.
        }
        m_fs = nullptr;
    }
}

// Always throws after logging, so callers can treat it as not returning.
void glfs_file::not_ready(const char* tag) {
    m_log.logMessage(tag, -1, "File [%s] glfs_file is not ready", m_path.c_str());
    throw ZqException(tag, "glfs_file is not ready: " + m_path, kSourceFile, __LINE__, -1);
}

void glfs_file::libgfapi_fops_no_method(const char* method, const char* tag) {
    m_log.logMessage(tag, -1, "File [%s] libgfapi method [%s] not found", m_path.c_str(), method);
    throw ZqException(tag, "glfs_file symbol not found: " + m_path + " " + method, kSourceFile, __LINE__, -1);
}

// Every descriptor operation needs both a ready connection and an open descriptor; either one
// missing throws.
void glfs_file::require_open(const char* tag) {
    if (!m_ready || !m_fd) not_ready(tag);
}

// m_path is set before any check, so after a refused or failed open close() finds a path with no
// descriptor and throws not ready.
int glfs_file::open(std::string path, unsigned int flags, unsigned int mode) {
    static const char* const tag = "glfs_file::open";
    m_path = std::move(path);
    // Missing creat or open entries return -1 without throwing, unlike the descriptor operations,
    // which throw through libgfapi_fops_no_method.
    if (!lgf_fops.glfs_creat || !lgf_fops.glfs_open) {
        m_log.logMessage(tag, -1, "Failed to find creat or open methods for file [%s]", m_path.c_str());
        return -1;
    }
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "Will open file [%s] flags [%u] mode [%u]", m_path.c_str(), flags, mode);
    if (!m_ready) not_ready(tag);

    // A file still open from an earlier open() is closed first: dropping
    // its handle would leak it, and a failed re-open would otherwise leave
    // later calls working on the old file under the new path.
    if (m_fd) {
        if (lgf_fops.glfs_close) lgf_fops.glfs_close(m_fd);
        m_fd = nullptr;
    }
    // c_str() would pass only the part before an embedded NUL, so such a path is refused with
    // errno EINVAL.
    if (holds_nul(m_path)) {
        m_log.logMessage(tag, -1, "File [%s] refused: a NUL byte would cut it short", shown(m_path).c_str());
        errno = EINVAL;
        return -1;
    }

    glfs_t* volume = m_fs->get_glfs();
    // With O_CREAT in flags glfs_creat is used and mode applies; otherwise glfs_open is used and
    // mode is ignored.
    glfs_fd_t* fd = (flags & O_CREAT) ? lgf_fops.glfs_creat(volume, m_path.c_str(), static_cast<int>(flags),
                                                            static_cast<mode_t>(mode))
                                      : lgf_fops.glfs_open(volume, m_path.c_str(), static_cast<int>(flags));
    if (fd) {
        m_fd = fd;
        if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Successfully opened file [%s]", m_path.c_str());
        return 0;
    }
    ErrnoKeeper err;
    m_log.logMessage(tag, -1, "Failed to open file [%s] errno [%u]", m_path.c_str(),
                     static_cast<unsigned int>(err.value()));
    return -1;
}

// An empty path means nothing is open, so this returns 0 at once; a second close is harmless
// because the first one clears m_path.
int glfs_file::close() {
    static const char* const tag = "glfs_close::close";
    if (m_path.empty()) return 0;
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Close file [%s]", m_path.c_str());
    // A path with no descriptor, or an unready connection, throws here rather than returning an
    // error.
    if (!m_ready || !m_fd) not_ready(tag);
    if (lgf_fops.glfs_close) lgf_fops.glfs_close(m_fd);
    m_fd = nullptr;
    m_path.clear();
    return 0;
}

// Compares the volume handle libgfapi records for the descriptor with this connection's own; a
// mismatch is logged and reported as false.
bool glfs_file::is_valid_vol_handle() {
    static const char* const tag = "glfs_file::is_valid_vol_handle";
    require_open(tag);
    if (!lgf_fops.glfs_from_glfd) libgfapi_fops_no_method("from_glfd", tag);
    glfs_t* from_gluster = lgf_fops.glfs_from_glfd(m_fd);
    glfs_t* ours = m_fs->get_glfs();
    if (from_gluster == ours) return true;
    m_log.logMessage(tag, -1, "Mismatch detected in handle. As per gluster [%#llx] as per glfs_fs [%#llx]",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(from_gluster)),
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ours)));
    return false;
}

// Binds the command to this file with offset, done and status starting at zero.
void glfs_file::init_read_cmd(glfs_io_cmd* cmd) {
    cmd->cmd = 1;
    cmd->file = this;
    cmd->offset = 0;
    cmd->done = 0;
    cmd->status = 0;
}

int glfs_file::read(char* buffer, unsigned int count) {
    static const char* const tag = "glfs_file::read";
    require_open(tag);
    if (!lgf_fops.glfs_read) libgfapi_fops_no_method("read", tag);
    // Reads at the descriptor's current offset, which seek() moves; the result may be fewer bytes
    // than count and is negative on failure.
    int ret = static_cast<int>(lgf_fops.glfs_read(m_fd, buffer, count, 0));
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "Failed to read data from file [%s] ret [%d] error [%d]", m_path.c_str(), ret,
                         err.value());
        return ret;
    }
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Read File [%s] ret [%d]", m_path.c_str(), ret);
    return ret;
}

int glfs_file::write(char* buffer, unsigned int count) {
    static const char* const tag = "glfs_file::write";
    require_open(tag);
    if (!lgf_fops.glfs_write) libgfapi_fops_no_method("write", tag);
    // Writes at the current offset; a short write comes back as a plain count with no error line,
    // so a caller needing every byte must call again.
    int ret = static_cast<int>(lgf_fops.glfs_write(m_fd, buffer, count, 0));
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "Failed to write data to file [%s] ret [%d] error [%d]", m_path.c_str(), ret,
                         err.value());
        return ret;
    }
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Write File [%s] ret [%d]", m_path.c_str(), ret);
    return ret;
}

// Returns the new offset, or the negative result after logging; seek(0, SEEK_END) on a 4096-byte
// file gives 4096.
long glfs_file::seek(long offset, int whence) {
    static const char* const tag = "glfs_file::seek";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "Seek File [%s] offset [%lu] whence [%d]", m_path.c_str(),
                         static_cast<unsigned long>(offset), whence);
    require_open(tag);
    if (!lgf_fops.glfs_lseek) libgfapi_fops_no_method("lseek", tag);
    long ret = static_cast<long>(lgf_fops.glfs_lseek(m_fd, static_cast<off_t>(offset), whence));
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "File [%s] offset [%lu] whence [%d] seek failed o_ret [%ld] errno [%d]",
                         m_path.c_str(), static_cast<unsigned long>(offset), whence, ret, err.value());
    }
    return ret;
}

int glfs_file::ftruncate(long length) {
    static const char* const tag = "glfs_file::ftruncate";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "Ftruncate File [%s] size [%lu]", m_path.c_str(), static_cast<unsigned long>(length));
    require_open(tag);
    if (!lgf_fops.glfs_ftruncate) libgfapi_fops_no_method("ftruncate", tag);
    // Any non-negative result is reported as 0, and a negative one is passed through after
    // logging.
    int ret = lgf_fops.glfs_ftruncate(m_fd, static_cast<off_t>(length), nullptr, nullptr);
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "File [%s] ftruncate to length [%lu] failed i_ret [%d] errno [%d]", m_path.c_str(),
                         static_cast<unsigned long>(length), ret, err.value());
        return ret;
    }
    return 0;
}

int glfs_file::fstat(struct stat* st) {
    static const char* const tag = "glfs_file::fstat";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Fstat File [%s]", m_path.c_str());
    require_open(tag);
    if (!lgf_fops.glfs_fstat) libgfapi_fops_no_method("fstat", tag);
    int ret = lgf_fops.glfs_fstat(m_fd, st);
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "File [%s] fstat failed i_ret [%d] errno [%d]", m_path.c_str(), ret, err.value());
        return ret;
    }
    return 0;
}

int glfs_file::zerofill(long offset, long length) {
    static const char* const tag = "glfs_file::zerofill";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Zerofill File [%s]", m_path.c_str());
    require_open(tag);
    if (!lgf_fops.glfs_zerofill) libgfapi_fops_no_method("zerofill", tag);
    // Unlike ftruncate and fstat, the raw libgfapi result is returned, success included.
    int ret = lgf_fops.glfs_zerofill(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "File [%s] glfs_zerofill failed i_ret [%d] errno [%d]", m_path.c_str(), ret,
                         err.value());
    }
    return ret;
}

int glfs_file::fsync() {
    static const char* const tag = "glfs_file::fsync";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "fsync File [%s]", m_path.c_str());
    require_open(tag);
    if (!lgf_fops.glfs_fsync) libgfapi_fops_no_method("fsync", tag);
    int ret = lgf_fops.glfs_fsync(m_fd, nullptr, nullptr);
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "File [%s] glfs_fsync failed i_ret [%d] errno [%d]", m_path.c_str(), ret,
                         err.value());
    }
    return ret;
}

// Unlike the other operations, a missing lock entry or a missing descriptor returns -1 instead of
// throwing; only an unready connection throws.
int glfs_file::posix_lock(int command, struct flock* lock) {
    static const char* const tag = "glfs_file::posix_lock";
    if (!lgf_fops.glfs_posix_lock) {
        m_log.logMessage(tag, -1, "Failed to find posix_lock method for file [%s]", m_path.c_str());
        return -1;
    }
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Will lock file [%s] ", m_path.c_str());
    if (!m_ready) not_ready(tag);
    if (!m_fd) {
        m_log.logMessage(tag, -1, "Failed to lock file [%s] : fd is NULL ", m_path.c_str());
        return -1;
    }
    // command and lock follow fcntl's locking calls, so an F_GETLK command fills lock with any
    // conflicting lock.
    int ret = lgf_fops.glfs_posix_lock(m_fd, command, lock);
    if (ret < 0) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "File [%s] glfs_posix_lock failed i_ret [%d] errno [%d]", m_path.c_str(), ret,
                         err.value());
    }
    return ret;
}
