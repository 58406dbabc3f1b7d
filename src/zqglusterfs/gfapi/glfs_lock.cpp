// The cluster-wide lock: a whole-file write lock on a lock file on the volume.
#include "glfs_lock.h"

#include <fcntl.h>

#include "glfs_file.h"
#include "zqhost/zq_exception.h"

namespace {

// The whole file, however long it grows: start 0, length 0.
struct flock whole_file(short type) {
    struct flock record {};
    record.l_type = type;
    record.l_whence = SEEK_SET;
    record.l_start = 0;
    record.l_len = 0;
    return record;
}

}  // namespace

glfs_lock::glfs_lock(std::string path, glfs_file* file)
    : m_path(std::move(path)), m_file(file), m_acquired(false), m_log() {
    static const char* const tag = "glfs_lock::glfs_lock";
    // Created when missing, so the first node to size the heal threads
    // makes the file every later one locks.
    const int ret = m_file ? m_file->open(m_path, O_RDWR | O_CREAT, 0644) : -1;
    m_log.logMessage(tag, 0, "open ret is %d", ret);
    if (ret != 0) return;
    // F_SETLK, never F_SETLKW: a node that finds the lock taken gives up
    // instead of queueing behind the holder.
    struct flock lock = whole_file(F_WRLCK);
    if (m_file->posix_lock(F_SETLK, &lock) != 0) {
        m_log.logMessage(tag, 0, "Unable to lock global lock file");
        return;
    }
    m_log.logMessage(tag, 0, "Acquired lock on global lock file");
    m_acquired = true;
}

glfs_lock::~glfs_lock() {
    static const char* const tag = "glfs_lock::~glfs_lock";
    struct flock unlock = whole_file(F_UNLCK);
    int ret = -1;
    if (m_file) {
        try {
            ret = m_file->posix_lock(F_SETLK, &unlock);
        } catch (const ZqException&) {
            // Only a file object that was never ready throws here, and the
            // constructor would have thrown first; a destructor must not.
        }
    }
    if (ret != 0) m_log.logMessage(tag, 1, "Unable to unlock global lock file");
    m_acquired = false;
}

bool glfs_lock::is_lock_acquired() {
    return m_acquired;
}
