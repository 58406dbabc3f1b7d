// Data access through libgfapi: the process-wide function table, the volume
// connection glfs_fs and the connection manager glfs_fs_mgr.
//
// libgfapi is neither linked nor needed at build time. The first connection
// of the process makes sure an unversioned "libgfapi.so" exists, loads it
// with the dynamic loader and fills `lgf_fops`; every call into libgfapi goes
// through that table, which stays filled (and the library loaded) until the
// process ends.
//
// Thread-safety: the table is written once, under a lock, by the first
// connection that fills it, and only read afterwards. A glfs_fs may be used
// from several threads: its path operations are serialised by its critical
// section, get()/put() use an atomic count, and the glfs_file objects it hands
// out may run alongside. Its destructor must not run while another thread
// still uses it for anything but holding a glfs_file.
//
// Texts that reach libgfapi as C strings (paths, the volume, host and
// transport) are refused when they hold a NUL byte: a path operation logs
// and returns -1 with errno EINVAL, a connection stays not ready.
//
// Ownership: a glfs_fs owns its libgfapi client; it does not own the
// glfs_file objects it hands out but must outlive them (its destructor waits
// for them). A glfs_fs_mgr owns its glfs_fs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <initializer_list>
#include <list>
#include <string>

#include "glfs_debug.h"
#include "glfs_export.h"
#include "glfs_sync.h"
#include "zqhost/critical_section.h"

// Opaque libgfapi handles.
struct glfs;
typedef struct glfs glfs_t;
struct glfs_fd;
typedef struct glfs_fd glfs_fd_t;
struct glfs_stat;

// The entries are typed as the default versions that dlsym returns from
// GlusterFS 10's libgfapi. glfs_ftruncate and glfs_fsync are the GFAPI_6.0
// forms with pre- and post-operation stat pointers; the library passes null
// for both.
typedef void (*lgf_io_cbk_t)(glfs_fd_t* fd, ssize_t ret, struct glfs_stat* prestat, struct glfs_stat* poststat,
                             void* data);

typedef glfs_t* (*lgf_from_glfd_t)(glfs_fd_t* fd);
typedef int (*lgf_init_t)(glfs_t* fs);
typedef int (*lgf_set_logging_t)(glfs_t* fs, const char* logfile, int loglevel);
typedef ssize_t (*lgf_get_volfile_t)(glfs_t* fs, void* buf, size_t len);
typedef glfs_t* (*lgf_new_t)(const char* volname);
typedef int (*lgf_get_volumeid_t)(glfs_t* fs, char* volid, size_t size);
typedef int (*lgf_set_volfile_server_t)(glfs_t* fs, const char* transport, const char* host, int port);
typedef int (*lgf_close_t)(glfs_fd_t* fd);
typedef ssize_t (*lgf_read_t)(glfs_fd_t* fd, void* buf, size_t count, int flags);
typedef ssize_t (*lgf_write_t)(glfs_fd_t* fd, const void* buf, size_t count, int flags);
typedef int (*lgf_write_async_t)(glfs_fd_t* fd, const void* buf, size_t count, int flags, lgf_io_cbk_t fn, void* data);
typedef int (*lgf_fstat_t)(glfs_fd_t* fd, struct stat* buf);
typedef int (*lgf_zerofill_t)(glfs_fd_t* fd, off_t offset, off_t len);
typedef int (*lgf_ftruncate_t)(glfs_fd_t* fd, off_t length, struct glfs_stat* prestat, struct glfs_stat* poststat);
typedef off_t (*lgf_lseek_t)(glfs_fd_t* fd, off_t offset, int whence);
typedef int (*lgf_fsync_t)(glfs_fd_t* fd, struct glfs_stat* prestat, struct glfs_stat* poststat);
typedef int (*lgf_posix_lock_t)(glfs_fd_t* fd, int cmd, struct flock* flock);
typedef glfs_fd_t* (*lgf_open_t)(glfs_t* fs, const char* path, int flags);
typedef int (*lgf_link_t)(glfs_t* fs, const char* oldpath, const char* newpath);
typedef int (*lgf_lstat_t)(glfs_t* fs, const char* path, struct stat* buf);
typedef glfs_fd_t* (*lgf_creat_t)(glfs_t* fs, const char* path, int flags, mode_t mode);
typedef int (*lgf_mknod_t)(glfs_t* fs, const char* path, mode_t mode, dev_t dev);
typedef int (*lgf_fini_t)(glfs_t* fs);
typedef int (*lgf_rmdir_t)(glfs_t* fs, const char* path);
typedef int (*lgf_stat_t)(glfs_t* fs, const char* path, struct stat* buf);
typedef int (*lgf_mkdir_t)(glfs_t* fs, const char* path, mode_t mode);
typedef int (*lgf_rename_t)(glfs_t* fs, const char* oldpath, const char* newpath);
typedef int (*lgf_access_t)(glfs_t* fs, const char* path, int mode);
typedef int (*lgf_chmod_t)(glfs_t* fs, const char* path, mode_t mode);
typedef int (*lgf_unlink_t)(glfs_t* fs, const char* path);

// The libgfapi function table. A null entry is a function the loaded
// library does not export; every caller checks before calling.
struct libgfapi_fops {
    std::string lib_name;        // file name handed to dlopen
    void* lib_handle = nullptr;  // dlopen result; never closed
    lgf_from_glfd_t glfs_from_glfd = nullptr;
    lgf_init_t glfs_init = nullptr;
    lgf_set_logging_t glfs_set_logging = nullptr;
    lgf_get_volfile_t glfs_get_volfile = nullptr;
    lgf_new_t glfs_new = nullptr;
    lgf_get_volumeid_t glfs_get_volumeid = nullptr;
    lgf_set_volfile_server_t glfs_set_volfile_server = nullptr;
    lgf_close_t glfs_close = nullptr;
    lgf_read_t glfs_read = nullptr;
    lgf_write_t glfs_write = nullptr;
    lgf_write_async_t glfs_write_async = nullptr;  // never called
    lgf_fstat_t glfs_fstat = nullptr;
    lgf_zerofill_t glfs_zerofill = nullptr;
    lgf_ftruncate_t glfs_ftruncate = nullptr;
    lgf_lseek_t glfs_lseek = nullptr;
    lgf_fsync_t glfs_fsync = nullptr;
    lgf_posix_lock_t glfs_posix_lock = nullptr;
    lgf_open_t glfs_open = nullptr;
    lgf_link_t glfs_link = nullptr;
    lgf_lstat_t glfs_lstat = nullptr;
    lgf_creat_t glfs_creat = nullptr;
    lgf_mknod_t glfs_mknod = nullptr;
    lgf_fini_t glfs_fini = nullptr;
    lgf_rmdir_t glfs_rmdir = nullptr;
    lgf_stat_t glfs_stat = nullptr;
    lgf_mkdir_t glfs_mkdir = nullptr;
    lgf_rename_t glfs_rename = nullptr;
    lgf_access_t glfs_access = nullptr;
    lgf_chmod_t glfs_chmod = nullptr;
    lgf_unlink_t glfs_unlink = nullptr;
};

// The one function table of the process.
extern GLFS_API libgfapi_fops lgf_fops;
// The file name passed to the dynamic loader: "libgfapi.so".
extern GLFS_API std::string sLibGfApi;

// Empties the file name and nulls every function entry; the handle is kept.
// 0, or -1 with errno EFAULT for a null record.
GLFS_API int init_libgfapi_fops(libgfapi_fops* fops);
// dlsym with dlerror checks: the address, or null with errno ENOSYS.
GLFS_API void* extract_symbol(void* handle, std::string name);
// dlopen(fops->lib_name, RTLD_LAZY) and fill every entry (a missing symbol
// leaves its entry null); glfs_ftruncate, glfs_fsync and glfs_write_async
// are bound in their GFAPI_6.0 version, the forms the entries are typed as
// (a library that does not version its names gives its only form).
// 0 when the library opened; -1 with errno ELIBSCN when it did not, or
// EACCES when the file the loader found is not owned by root or the
// running user or is writable by group or others (the library is closed
// again); the record is unchanged on failure.
GLFS_API int extract_libgfapi_fops(libgfapi_fops* fops);
// Writes the library, its handle and every entry's address at level 0.
GLFS_API void log_libgfapi_fops(libgfapi_fops* fops, glfs_debug* log, const char* tag);

// For a short-lived program on its way out (an operator's tool after a
// heal-thread sizing). The library finishes some connections in the
// background once their work is done (set_heal_thread_count's, after its
// lock and lock file are released) and, at exit, waits for those
// teardowns: about 11 s on GlusterFS 10, at most Spoolward/nGLFSFINITIMEOUT
// and a second. Such a connection holds no file object, so no lock and no
// open file: its teardown only frees the client's memory, threads and
// sockets, which the exit frees as well. After this call the exit does not
// wait for them; one still running is cut off with the process, and none
// goes on past its glfs_fini into what the exit destroys. Connections the
// program deletes itself are finished as always; until the exit nothing
// changes. Process-wide; cannot be undone; safe from any thread.
GLFS_API void glfs_skip_teardown_wait_at_exit();

class glfs_file;

// One libgfapi client on one volume through one volume-file server.
// Construction never throws for libgfapi failures: it leaves a connection
// that is not ready (is_valid() false), on which every operation logs and
// throws ZqException "Volume is not ready: <volume>". A table entry that an
// operation needs but the library lacks throws "glfs_file symbol not found:
// <volume> <method>". Failed libgfapi calls are logged at level -1 and
// returned (negative result, errno as libgfapi left it); they never throw.
// A transport other than "tcp", "unix" or "rdma" is refused by libgfapi
// before glfs_init; that client cannot be finished and is left to the
// process (its few threads stay), logged.
//
// Abandoned clients are bounded process-wide. A client whose glfs_fini did
// not return within the teardown bound (Spoolward/nGLFSFINITIMEOUT) counts
// as abandoned until glfs_fini does return. While 4 are outstanding, a new
// connection makes no client at all and stays not ready, with a log line
// naming the count and the limit. A connection whose failed attempt's
// client was abandoned does not attempt glfs_init again and stays not
// ready: its constructor is held for at most one teardown bound.
class GLFS_API glfs_fs {
public:
    glfs_fs(std::string volume, std::string host, std::string transport, unsigned int port);
    // Waits (without limit) until every glfs_file on this connection is
    // deleted, then finishes the client.
    ~glfs_fs();
    glfs_fs(const glfs_fs&) = delete;
    glfs_fs& operator=(const glfs_fs&) = delete;

    // Reference counting for glfs_file; throw when not ready.
    void get();
    void put();
    // A new file object on this connection, owned by the caller; null when
    // memory runs out. Throws when not ready.
    glfs_file* allocf();

    // Dumps the client volume file to <dORRERYTEMPDIR or /tmp>/<volume> and
    // sets `path` to it; `path` becomes empty when the volume file cannot be
    // read and stays unchanged when the dump cannot be written. Always 0.
    int get_vol_file_path(std::string& path);
    // The volume id in hexadecimal; empty when libgfapi fails.
    std::string get_uuid();
    bool is_valid();
    glfs_t* get_glfs();
    // The options joined by ",".
    std::string create_file_sys_args(std::list<std::string> options);
    // Logs and throws the missing-method report.
    [[noreturn]] void libgfapi_fops_no_method(const char* method, const char* tag);
    // Makes sure an unversioned libgfapi.so exists, under the same lock as
    // the table fill. A link that appeared meanwhile counts when it
    // resolves; a dangling link this library made is replaced. 0, or -1
    // when none was found or linked.
    int link_libgfapi();

    // Path operations, each serialised by the connection's critical section.
    // Results are those of libgfapi (0 or negative).
    int lstat(std::string path, struct stat* st);
    int stat(std::string path, struct stat* st);
    int access(std::string path, int mode);
    int mknod(std::string path, unsigned int mode, unsigned long device);
    int mkdir(std::string path, unsigned int mode);
    // Creates every missing directory along `path` with `mode`. 0, the
    // negative mkdir result, or -1 when a component is not a directory.
    int mkdir_r(std::string path, unsigned int mode);
    int unlink(std::string path);
    int rmdir(std::string path);
    int rename(std::string old_path, std::string new_path);
    int link(std::string old_path, std::string new_path);
    // Statistics of the volume's FUSE mount on this node (from /etc/mtab);
    // `path` is only logged. -1 when the volume is not mounted here.
    int statfs(std::string path, struct statfs* st);
    int chmod(std::string path, unsigned int mode);
    // Creates the file and closes it again. 0, or -1 when creation failed.
    int create(std::string path, int flags, unsigned int mode);

private:
    [[noreturn]] void not_ready(const char* tag);
    // Logs and sets errno EINVAL when one of `paths` holds a NUL byte, which
    // would cut it short on its way to libgfapi; true then.
    bool refuse_nul(const char* tag, std::initializer_list<const std::string*> paths);
    // The shape of the single-call path operations (glfs_fs_paths.cpp):
    // inside the critical section, the not-ready or missing-method report,
    // the refusal of `paths` holding a NUL byte (-1), then call(entry); a
    // negative result is logged at level -1 as `failure`
    // with `subjects`, the result and errno, keeping libgfapi's errno, and
    // returned. The entry is read under the lock, as every caller does.
    template <typename Fn, typename Call, typename... Subjects>
    int path_call(const char* tag, std::initializer_list<const std::string*> paths, const Fn& entry, const char* method,
                  Call call, const char* failure, Subjects... subjects);
    // Fills lgf_fops once per process; false when libgfapi could not be
    // loaded.
    bool fill_libgfapi_fops();

    glfs_t* m_glfs;  // owned: from glfs_new until glfs_fini
    std::string m_volume;
    std::string m_host;
    std::string m_transport;
    unsigned int m_port;
    glfs_debug m_log;
    bool m_ready;
    glfs_atomic_u64_t m_refCount;  // live glfs_file objects on this connection
    ZqCriticalSection m_cs;        // serialises the path operations
    int m_debugLevel;
};

// Owns one connection for its lifetime. No pooling and no readiness
// checks: callers ask the connection itself (glfs_fs::is_valid()).
class GLFS_API glfs_fs_mgr {
public:
    glfs_fs_mgr(std::string volume, std::string host, std::string transport, unsigned int port);
    // Deletes the connection, which first waits for its glfs_file objects:
    // delete them before the manager.
    ~glfs_fs_mgr();
    glfs_fs_mgr(const glfs_fs_mgr&) = delete;
    glfs_fs_mgr& operator=(const glfs_fs_mgr&) = delete;

    // The owned connection, the same on every call; null when it could not
    // be allocated. The caller must not delete it.
    glfs_fs* alloc_glfs_fs();
    // Does nothing; the counterpart of alloc_glfs_fs().
    void release_glfs_fs(glfs_fs* fs);

private:
    glfs_fs* m_fs;  // owned
    bool m_allocated;
    glfs_debug m_log;
};
