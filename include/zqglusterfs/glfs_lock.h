// glfs_lock: an exclusive POSIX record lock on a lock file stored on a
// GlusterFS volume, taken through libgfapi. Because the lock lives on the
// volume it excludes every other client of the volume that tries the same
// lock, on any node. The constructor tries once, without waiting; the
// destructor releases it. Do the guarded work only when is_lock_acquired()
// is true; to try again, make a new object.
//
// Failures: a lock file that cannot be opened or a lock held elsewhere is
// logged and leaves the object not acquired; nothing is thrown for either.
// A file object that is not ready makes the constructor throw its
// ZqException ("glfs_file is not ready: <path>").
//
// Thread-safety: one object is used by one thread; it takes no local lock.
// Ownership: the file object is not owned. The caller keeps it alive, and
// uses it for nothing else, until the lock is destroyed, then deletes it
// (which closes the lock file).
#pragma once

#include <string>

#include "glfs_debug.h"
#include "glfs_export.h"

class glfs_file;

class GLFS_API glfs_lock {
public:
    // Opens `path` through `file` (O_RDWR | O_CREAT, mode 0644) and tries a
    // write lock over the whole file with F_SETLK.
    glfs_lock(std::string path, glfs_file* file);
    // Unlocks (whether or not the lock was taken); never throws.
    ~glfs_lock();
    glfs_lock(const glfs_lock&) = delete;
    glfs_lock& operator=(const glfs_lock&) = delete;

    // True while this object holds the lock.
    bool is_lock_acquired();

private:
    std::string m_path;
    glfs_file* m_file;  // not owned
    bool m_acquired;
    glfs_debug m_log;
};
