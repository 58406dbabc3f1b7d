// glfs_file: one file on a volume connection (glfs_fs), opened through
// libgfapi. Made by glfs_fs::allocf() (or directly with a connection), it
// holds a reference on its connection from construction to destruction and
// has at most one file open at a time. Every call goes through the
// process-wide libgfapi table.
//
// Failures: an object built without a connection, or a descriptor operation
// without an open file, logs and throws ZqException "glfs_file is not ready:
// <path>"; a table entry the library lacks throws "glfs_file symbol not
// found: <path> <method>" (open and posix_lock log and return -1 instead,
// close skips the call). Failed libgfapi calls are logged at level -1 and
// returned with errno as libgfapi left it.
//
// Thread-safety: an object takes no lock and is used by one thread at a
// time; objects on one connection may run on different threads.
// Ownership: the connection is not owned and must outlive the object (its
// destructor waits for that); the caller of allocf() deletes the object.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "glfs_debug.h"
#include "glfs_export.h"
#include "glfs_fs.h"

class glfs_file;

// A read request prepared by glfs_file::init_read_cmd. Nothing in the
// library consumes it; the fields init_read_cmd leaves alone are the
// caller's.
struct glfs_io_cmd {
    int cmd;             // command kind: 1 read
    glfs_file* file;     // the file to read
    char* buffer;        // caller's buffer
    unsigned int count;  // bytes wanted
    long long offset;    // set to 0
    long long done;      // bytes transferred so far; set to 0
    void* context;       // caller's
    int status;          // set to 0
};

class GLFS_API glfs_file {
public:
    // Takes a reference on `fs` (which throws "Volume is not ready: ..." for
    // a connection that is not ready). A null `fs` gives an object on which
    // every operation reports not ready.
    explicit glfs_file(glfs_fs* fs);
    // Closes the file (logging, never throwing, a failure) and drops the
    // reference.
    ~glfs_file();
    glfs_file(const glfs_file&) = delete;
    glfs_file& operator=(const glfs_file&) = delete;

    // Opens `path` (with O_CREAT in `flags` creates it with `mode`). 0, or -1
    // when libgfapi failed or lacks creat/open.
    int open(std::string path, unsigned int flags, unsigned int mode);
    // 0; nothing to do when no file was opened. Throws not ready after a
    // failed open.
    int close();
    // True when libgfapi says the open file belongs to this connection.
    bool is_valid_vol_handle();
    void init_read_cmd(glfs_io_cmd* cmd);

    // Bytes read or written (0 at end of file), or the negative result.
    int read(char* buffer, unsigned int count);
    int write(char* buffer, unsigned int count);
    // The new offset, or the negative result.
    long seek(long offset, int whence);
    // 0 on success, else the negative result.
    int ftruncate(long length);
    int fstat(struct stat* st);
    int zerofill(long offset, long length);
    int fsync();
    // POSIX record lock (F_GETLK, F_SETLK, F_SETLKW) on the open file. The
    // libgfapi result; -1 when nothing is open or the entry is missing.
    int posix_lock(int command, struct flock* lock);

    [[noreturn]] void libgfapi_fops_no_method(const char* method, const char* tag);

private:
    [[noreturn]] void not_ready(const char* tag);
    // Throws not ready unless the object is ready and a file is open.
    void require_open(const char* tag);

    std::string m_path;  // empty when nothing is open
    glfs_fs* m_fs;       // not owned; holds one reference on it
    glfs_fd_t* m_fd;     // owned while open
    glfs_debug m_log;
    bool m_ready;
    unsigned int m_closeTimeout;  // Spoolward/nGLFSCLOSETIMEOUT, default 600; kept for callers
    int m_debugLevel;
};
