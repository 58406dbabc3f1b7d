/* A fake libgfapi for unit tests: the exported names and call forms the
 * library binds, over a small in-memory file system. See fake_libgfapi.h.
 * Built with -DFAKE_GFAPI_OMIT_ZEROFILL it leaves glfs_zerofill out; built
 * with -DFAKE_GFAPI_VERSIONED and fake_libgfapi_versioned.map it exports
 * versioned names whose defaults are not the GFAPI_6.0 forms (see the end). */
#define _GNU_SOURCE
#include "fake_libgfapi.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* The exported functions keep libgfapi's signatures, some parameters unused. */
#define FAKE_UNUSED __attribute__((unused))

/* The default visibility attribute keeps each marked function in the dynamic symbol table even
   when the rest of the build hides symbols. */
#define FAKE_API __attribute__((visibility("default")))

/* These fixed limits bound the whole fake: 512 inodes, 512 names, paths cut at 511 characters by
   normalise, and 32 forced-failure slots. */
#define MAX_INODES 512
#define MAX_DENTRIES 512
#define MAX_PATH_LEN 512
#define MAX_FAILS 32

/* A client holds only its volume name and its links in the list of live clients. glfs_new
   allocates it, and glfs_fini unlinks and frees it. */
struct glfs {
    char volname[256];
    struct glfs* prev_live; /* clients not yet finished */
    struct glfs* next_live;
};
typedef struct glfs glfs_t;

/* A descriptor holds an inode index and its own offset, which starts at 0 from calloc and is
   shared by read, write and lseek. */
struct glfs_fd {
    glfs_t* fs;
    int inode;
    off_t pos;
    struct glfs_fd* prev_live; /* descriptors not yet closed */
    struct glfs_fd* next_live;
};
typedef struct glfs_fd glfs_fd_t;

struct glfs_stat;
/* This callback type exists only so glfs_write_async has libgfapi's parameter list. */
typedef void (*glfs_io_cbk)(glfs_fd_t*, ssize_t, struct glfs_stat*, struct glfs_stat*, void*);

/* nlink counts both names and open descriptors. When it falls to 0, drop_link frees the data and
   the slot. */
struct inode {
    int used;
    mode_t mode;
    char* data;
    size_t size;
    int nlink;
};

/* A name maps one normalised absolute path to an inode index. Directories keep no child lists;
   containment is read from path prefixes. */
struct dentry {
    int used;
    char path[MAX_PATH_LEN];
    int inode;
};

/* A forced failure pairs a function name with an errno. A slot whose err is 0 is ignored by
   failing(). */
struct failure {
    char name[64];
    int err;
};

/* This single mutex guards all of the state below, and every exported function holds it while it
   touches that state. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct inode g_inodes[MAX_INODES];
static struct dentry g_dentries[MAX_DENTRIES];
static struct failure g_fails[MAX_FAILS];
/* g_fail_new makes glfs_new fail while set. g_fail_init_times counts forced init failures, and a
   negative value fails every init because it is decremented only when positive. */
static int g_fail_new;
static int g_fail_init_times;
static int g_fail_init_err;
/* The call log is a growable, NUL-terminated text with one line per recorded call. */
static char* g_calls;
static size_t g_calls_len;
static size_t g_calls_cap;
/* These defaults are what fake_gfapi_reset restores. The mutable copies below start with the same
   contents. */
static const char kDefaultVolfile[] = "volume fake-client\n    type protocol/client\nend-volume\n";
static const unsigned char kDefaultVolumeid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
static char g_volfile[65536] = "volume fake-client\n    type protocol/client\nend-volume\n";
/* The buffer holds up to 64 bytes, of which g_volumeid_len are in use. */
static unsigned char g_volumeid[64] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
static int g_volumeid_len = 16;
static int g_open_fds;
static int g_live_clients;
/* Zero means the root directory has not been created yet. */
static int g_initialised;
static pthread_cond_t g_fini_cv = PTHREAD_COND_INITIALIZER;
static int g_block_fini;    /* glfs_fini waits while set */
static int g_blocked_finis; /* glfs_fini calls waiting now */
/* This static client is never returned by glfs_new, so a forced glfs_from_glfd failure hands back
   a handle that differs from the descriptor's own client. */
static glfs_t g_stranger;   /* what a "failing" glfs_from_glfd returns */

/* Clients and descriptors the code under test never released (some tests
   leave them on purpose, e.g. with the close entry removed) stay on these
   lists, as a real library keeps them, instead of becoming leaks. */
static glfs_t* g_live_clients_list;
static glfs_fd_t* g_live_fds_list;

/* Pushes the item at the head of a doubly linked list. */
#define LIVE_LINK(head, item)                 \
    do {                                      \
        (item)->prev_live = NULL;             \
        (item)->next_live = (head);           \
        if (head) (head)->prev_live = (item); \
        (head) = (item);                      \
    } while (0)
/* Unlinks the item, moving the head when the item was first. The item's own pointers are left as
   they are. */
#define LIVE_UNLINK(head, item)                                                  \
    do {                                                                         \
        if ((item)->prev_live)                                                   \
            (item)->prev_live->next_live = (item)->next_live;                    \
        else                                                                     \
            (head) = (item)->next_live;                                          \
        if ((item)->next_live) (item)->next_live->prev_live = (item)->prev_live; \
    } while (0)

/* ---- helpers (called with the mutex held) ------------------------------ */

static void record(const char* fmt, ...) {
    /* A line is cut at 1023 characters. The log grows by doubling from 4096 until the line, its
       newline and the closing NUL fit. If reallocation fails, the line is dropped and the log is
       left as it was. */
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    /* vsnprintf returns the untruncated length, so n is clamped to what actually sits in line. */
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    if (g_calls_len + (size_t)n + 2 > g_calls_cap) {
        size_t cap = g_calls_cap ? g_calls_cap * 2 : 4096;
        while (cap < g_calls_len + (size_t)n + 2) cap *= 2;
        char* grown = realloc(g_calls, cap);
        if (!grown) return;
        g_calls = grown;
        g_calls_cap = cap;
    }
    memcpy(g_calls + g_calls_len, line, (size_t)n);
    g_calls_len += (size_t)n;
    g_calls[g_calls_len++] = '\n';
    g_calls[g_calls_len] = '\0';
}

/* Returns the errno of the first active slot with this exact name, or 0. */
static int failing(const char* name) {
    for (int i = 0; i < MAX_FAILS; ++i)
        if (g_fails[i].err && strcmp(g_fails[i].name, name) == 0) return g_fails[i].err;
    return 0;
}

/* A new inode starts with nlink 0; add_dentry and new_fd add the links. The function returns -1
   when every slot is used. */
static int alloc_inode(mode_t mode) {
    for (int i = 0; i < MAX_INODES; ++i) {
        if (!g_inodes[i].used) {
            memset(&g_inodes[i], 0, sizeof g_inodes[i]);
            g_inodes[i].used = 1;
            g_inodes[i].mode = mode;
            g_inodes[i].nlink = 0;
            return i;
        }
    }
    return -1;
}

/* Because descriptors hold links too, an unlinked file that is still open keeps its data until its
   last close. */
static void drop_link(int ino) {
    if (--g_inodes[ino].nlink <= 0) {
        free(g_inodes[ino].data);
        memset(&g_inodes[ino], 0, sizeof g_inodes[ino]);
    }
}

/* Collapses repeated slashes and drops a trailing one; relative paths are
 * taken from the root, as libgfapi does with its default working directory. */
static void normalise(const char* in, char* out) {
    /* Example: "a//b/" becomes "/a/b", "" becomes "/", and "/x" stays "/x". The leading slash is
       skipped because out already starts with one. "." and ".." are kept literally. */
    size_t n = 0;
    out[n++] = '/';
    for (const char* p = in; *p && n < MAX_PATH_LEN - 1; ++p) {
        if (*p == '/' && out[n - 1] == '/') continue;
        out[n++] = *p;
    }
    if (n > 1 && out[n - 1] == '/') --n;
    out[n] = '\0';
}

/* Returns the index of the name whose normalised path matches, or -1. */
static int find(const char* path) {
    char norm[MAX_PATH_LEN];
    normalise(path, norm);
    for (int i = 0; i < MAX_DENTRIES; ++i)
        if (g_dentries[i].used && strcmp(g_dentries[i].path, norm) == 0) return i;
    return -1;
}

/* 0 when the parent of `path` is an existing directory, else an errno. */
static int parent_ok(const char* path) {
    char norm[MAX_PATH_LEN];
    normalise(path, norm);
    char* slash = strrchr(norm, '/');
    if (slash == norm) return 0; /* parent is the root */
    *slash = '\0';
    int d = find(norm);
    if (d < 0) return ENOENT;
    if (!S_ISDIR(g_inodes[g_dentries[d].inode].mode)) return ENOTDIR;
    return 0;
}

/* Adding a name counts one more link on the inode. The function returns -1 when the name table is
   full. */
static int add_dentry(const char* path, int ino) {
    for (int i = 0; i < MAX_DENTRIES; ++i) {
        if (!g_dentries[i].used) {
            g_dentries[i].used = 1;
            normalise(path, g_dentries[i].path);
            g_dentries[i].inode = ino;
            g_inodes[ino].nlink++;
            return i;
        }
    }
    return -1;
}

/* The root directory and its "/" name are created once. fake_gfapi_reset clears the flag and calls
   this again. */
static void ensure_initialised(void) {
    if (g_initialised) return;
    g_initialised = 1;
    int root = alloc_inode(S_IFDIR | 0755);
    add_dentry("/", root);
}

/* st_ino is the slot index plus 1, so no entry reports inode 0. */
static void fill_stat(int ino, struct stat* st) {
    memset(st, 0, sizeof *st);
    st->st_ino = (ino_t)(ino + 1);
    st->st_mode = g_inodes[ino].mode;
    st->st_size = (off_t)g_inodes[ino].size;
    st->st_nlink = (nlink_t)g_inodes[ino].nlink;
}

/* This only ever enlarges the file. The new bytes are zeroed, so a write past the end leaves a
   zero-filled gap. */
static int grow(int ino, size_t size) {
    if (size <= g_inodes[ino].size) return 0;
    char* data = realloc(g_inodes[ino].data, size);
    if (!data) return ENOMEM;
    memset(data + g_inodes[ino].size, 0, size - g_inodes[ino].size);
    g_inodes[ino].data = data;
    g_inodes[ino].size = size;
    return 0;
}

/* For "/a", "/a/x" counts but "/ab" does not, because the next character must be a slash. For the
   root, any name other than "/" counts. */
static int has_children(const char* dir) {
    size_t len = strlen(dir);
    for (int i = 0; i < MAX_DENTRIES; ++i) {
        if (!g_dentries[i].used) continue;
        const char* p = g_dentries[i].path;
        if (strncmp(p, dir, len) == 0 && p[len] == '/' && (len > 1 || p[1])) return 1;
        if (len == 1 && p[0] == '/' && p[1]) return 1;
    }
    return 0;
}

#define LOCK() pthread_mutex_lock(&g_mutex)
#define UNLOCK() pthread_mutex_unlock(&g_mutex)
/* FAIL_WITH releases the mutex before setting errno and returning, so error paths after LOCK()
   leave nothing held. */
#define FAIL_WITH(e, value) \
    do {                    \
        UNLOCK();           \
        errno = (e);        \
        return (value);     \
    } while (0)

/* ---- control interface ------------------------------------------------- */

FAKE_API void fake_gfapi_reset(void) {
    /* This clears the file system, the failure settings and the call log. The log's buffer is kept
       but emptied. It then restores the default volfile and volume id, recreates the root, and
       releases any blocked glfs_fini. The descriptor and client counters and the live lists are
       not touched. */
    LOCK();
    for (int i = 0; i < MAX_INODES; ++i) free(g_inodes[i].data);
    memset(g_inodes, 0, sizeof g_inodes);
    memset(g_dentries, 0, sizeof g_dentries);
    memset(g_fails, 0, sizeof g_fails);
    g_fail_new = 0;
    g_fail_init_times = 0;
    g_fail_init_err = 0;
    g_calls_len = 0;
    if (g_calls) g_calls[0] = '\0';
    snprintf(g_volfile, sizeof g_volfile, "%s", kDefaultVolfile);
    memcpy(g_volumeid, kDefaultVolumeid, sizeof kDefaultVolumeid);
    g_volumeid_len = (int)sizeof kDefaultVolumeid;
    g_initialised = 0;
    ensure_initialised();
    g_block_fini = 0;
    pthread_cond_broadcast(&g_fini_cv);
    UNLOCK();
}

/* pthread_cond_wait releases the mutex while it waits. A blocked glfs_fini therefore does not stop
   other calls, and turning blocking off wakes every waiter. */
FAKE_API void fake_gfapi_block_fini(int on) {
    LOCK();
    g_block_fini = on;
    if (!on) pthread_cond_broadcast(&g_fini_cv);
    UNLOCK();
}

/* A test can poll this to learn that a glfs_fini has reached its wait. */
FAKE_API int fake_gfapi_blocked_finis(void) {
    LOCK();
    int n = g_blocked_finis;
    UNLOCK();
    return n;
}

FAKE_API void fake_gfapi_fail_new(int on) {
    LOCK();
    g_fail_new = on;
    UNLOCK();
}

/* A positive times fails that many following inits, a negative value fails all of them, and 0
   stops the failures. Each failure reports err. */
FAKE_API void fake_gfapi_fail_init(int times, int err) {
    LOCK();
    g_fail_init_times = times;
    g_fail_init_err = err;
    UNLOCK();
}

/* A slot already naming the function is reused; otherwise the first empty slot is taken. When all
   32 slots hold other names, the request is dropped. Passing err 0 keeps the name but disables the
   failure. */
FAKE_API void fake_gfapi_fail(const char* function, int err) {
    LOCK();
    int slot = -1;
    for (int i = 0; i < MAX_FAILS; ++i) {
        if (g_fails[i].name[0] && strcmp(g_fails[i].name, function) == 0) {
            slot = i;
            break;
        }
        if (slot < 0 && !g_fails[i].name[0]) slot = i;
    }
    if (slot >= 0) {
        snprintf(g_fails[slot].name, sizeof g_fails[slot].name, "%s", function);
        g_fails[slot].err = err;
    }
    UNLOCK();
}

/* Text longer than 65535 characters is cut. */
FAKE_API void fake_gfapi_set_volfile(const char* text) {
    LOCK();
    snprintf(g_volfile, sizeof g_volfile, "%s", text);
    UNLOCK();
}

/* length is clamped to the 64-byte buffer. */
FAKE_API void fake_gfapi_set_volumeid(const unsigned char* id, int length) {
    LOCK();
    if (length > (int)sizeof g_volumeid) length = (int)sizeof g_volumeid;
    memcpy(g_volumeid, id, (size_t)length);
    g_volumeid_len = length;
    UNLOCK();
}

/* At most size - 1 bytes are copied, followed by a NUL. The full log length is returned, so a
   result of size or more means the copy was cut, and size 0 just asks for the length. */
FAKE_API size_t fake_gfapi_calls(char* buffer, size_t size) {
    LOCK();
    size_t len = g_calls_len;
    if (size) {
        size_t n = len < size - 1 ? len : size - 1;
        if (n) memcpy(buffer, g_calls, n);
        buffer[n] = '\0';
    }
    UNLOCK();
    return len;
}

/* This counts lines whose first word is exactly function. "glfs_fsync" matches "glfs_fsync pre
   post" but not "glfs_fsync_next". */
FAKE_API int fake_gfapi_count(const char* function) {
    LOCK();
    int count = 0;
    size_t flen = strlen(function);
    const char* p = g_calls;
    while (p && *p) {
        const char* end = strchr(p, '\n');
        size_t llen = end ? (size_t)(end - p) : strlen(p);
        if (llen >= flen && strncmp(p, function, flen) == 0 && (llen == flen || p[flen] == ' ')) ++count;
        p = end ? end + 1 : NULL;
    }
    UNLOCK();
    return count;
}

FAKE_API int fake_gfapi_open_fds(void) {
    LOCK();
    int n = g_open_fds;
    UNLOCK();
    return n;
}

FAKE_API int fake_gfapi_live_clients(void) {
    LOCK();
    int n = g_live_clients;
    UNLOCK();
    return n;
}

/* ---- client ------------------------------------------------------------ */

FAKE_API glfs_t* glfs_new(const char* volname) {
    /* The call is recorded even when it is forced to fail. A failure leaves the live list and
       counter unchanged. */
    LOCK();
    ensure_initialised();
    record("glfs_new %s", volname);
    if (g_fail_new) FAIL_WITH(ENOMEM, NULL);
    glfs_t* fs = calloc(1, sizeof *fs);
    if (!fs) FAIL_WITH(ENOMEM, NULL);
    snprintf(fs->volname, sizeof fs->volname, "%s", volname);
    LIVE_LINK(g_live_clients_list, fs);
    g_live_clients++;
    UNLOCK();
    return fs;
}

/* The transport, host and port are only recorded, never stored. */
FAKE_API int glfs_set_volfile_server(glfs_t* fs FAKE_UNUSED, const char* transport, const char* host, int port) {
    LOCK();
    record("glfs_set_volfile_server %s %s %d", transport, host, port);
    int e = failing("glfs_set_volfile_server");
    if (e) FAIL_WITH(e, -1);
    UNLOCK();
    return 0;
}

FAKE_API int glfs_set_logging(glfs_t* fs FAKE_UNUSED, const char* logfile, int loglevel) {
    LOCK();
    record("glfs_set_logging [%s] %d", logfile ? logfile : "(null)", loglevel);
    int e = failing("glfs_set_logging");
    if (e) FAIL_WITH(e, -1);
    UNLOCK();
    return 0;
}

FAKE_API int glfs_init(glfs_t* fs) {
    LOCK();
    record("glfs_init %s", fs->volname);
    /* The failure is reported with g_fail_init_err as errno. */
    if (g_fail_init_times != 0) {
        if (g_fail_init_times > 0) g_fail_init_times--;
        FAIL_WITH(g_fail_init_err, -1);
    }
    UNLOCK();
    return 0;
}

/* The call is recorded before any blocking, so a test can see it while it waits. A forced failure
   still unlinks and frees the client before returning -1, so the handle is gone either way. */
FAKE_API int glfs_fini(glfs_t* fs) {
    LOCK();
    record("glfs_fini %s", fs->volname);
    if (g_block_fini) {
        g_blocked_finis++;
        while (g_block_fini) pthread_cond_wait(&g_fini_cv, &g_mutex);
        g_blocked_finis--;
    }
    int e = failing("glfs_fini");
    g_live_clients--;
    LIVE_UNLINK(g_live_clients_list, fs);
    UNLOCK();
    /* The handle is freed outside the lock because it is already off the live list. */
    free(fs);
    if (e) {
        errno = e;
        return -1;
    }
    return 0;
}

/* When the buffer is too small, nothing is copied and the negated needed size is returned. For
   example, a 60-byte volfile with len 32 returns -60. The copied text is not NUL-terminated. */
FAKE_API ssize_t glfs_get_volfile(glfs_t* fs FAKE_UNUSED, void* buf, size_t len) {
    LOCK();
    record("glfs_get_volfile %zu", len);
    int e = failing("glfs_get_volfile");
    if (e) FAIL_WITH(e, -1);
    size_t n = strlen(g_volfile);
    if (n > len) {
        UNLOCK();
        return -(ssize_t)n;
    }
    memcpy(buf, g_volfile, n);
    UNLOCK();
    return (ssize_t)n;
}

/* Fails with ERANGE when size is below the stored length; otherwise returns the number of bytes
   copied. */
FAKE_API int glfs_get_volumeid(glfs_t* fs FAKE_UNUSED, char* volid, size_t size) {
    LOCK();
    record("glfs_get_volumeid %zu", size);
    int e = failing("glfs_get_volumeid");
    if (e) FAIL_WITH(e, -1);
    int n = g_volumeid_len;
    if ((size_t)n > size) FAIL_WITH(ERANGE, -1);
    memcpy(volid, g_volumeid, (size_t)n);
    UNLOCK();
    return n;
}

/* ---- paths ------------------------------------------------------------- */

FAKE_API int glfs_stat(glfs_t* fs FAKE_UNUSED, const char* path, struct stat* st) {
    LOCK();
    record("glfs_stat %s", path);
    int e = failing("glfs_stat");
    if (e) FAIL_WITH(e, -1);
    int d = find(path);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    fill_stat(g_dentries[d].inode, st);
    UNLOCK();
    return 0;
}

FAKE_API int glfs_lstat(glfs_t* fs FAKE_UNUSED, const char* path, struct stat* st) {
    LOCK();
    record("glfs_lstat %s", path);
    int e = failing("glfs_lstat");
    if (e) FAIL_WITH(e, -1);
    int d = find(path);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    fill_stat(g_dentries[d].inode, st);
    UNLOCK();
    return 0;
}

/* Only existence is checked; mode is recorded and nothing more. */
FAKE_API int glfs_access(glfs_t* fs FAKE_UNUSED, const char* path, int mode) {
    LOCK();
    record("glfs_access %s %d", path, mode);
    int e = failing("glfs_access");
    if (e) FAIL_WITH(e, -1);
    if (find(path) < 0) FAIL_WITH(ENOENT, -1);
    UNLOCK();
    return 0;
}

/* The checks run in this order: forced failure, EEXIST, parent errors, then ENOSPC. When the name
   table is full, drop_link takes the fresh inode's nlink from 0 to -1 and frees it. */
static int make_node(const char* name, const char* path, mode_t mode) {
    int e = failing(name);
    if (e) return e;
    if (find(path) >= 0) return EEXIST;
    e = parent_ok(path);
    if (e) return e;
    int ino = alloc_inode(mode);
    if (ino < 0) return ENOSPC;
    if (add_dentry(path, ino) < 0) {
        drop_link(ino);
        return ENOSPC;
    }
    return 0;
}

/* The mode is stored as given, type bits included. dev is only recorded. */
FAKE_API int glfs_mknod(glfs_t* fs FAKE_UNUSED, const char* path, mode_t mode, dev_t dev) {
    LOCK();
    record("glfs_mknod %s %o %#lx", path, (unsigned)mode, (unsigned long)dev);
    int e = make_node("glfs_mknod", path, mode);
    if (e) FAIL_WITH(e, -1);
    UNLOCK();
    return 0;
}

FAKE_API int glfs_mkdir(glfs_t* fs FAKE_UNUSED, const char* path, mode_t mode) {
    LOCK();
    record("glfs_mkdir %s %o", path, (unsigned)mode);
    /* The type is forced to directory, and only the permission bits of mode are kept. */
    int e = make_node("glfs_mkdir", path, S_IFDIR | (mode & 07777));
    if (e) FAIL_WITH(e, -1);
    UNLOCK();
    return 0;
}

/* Unlink drops one link. The data survives while another name or an open descriptor still links
   the inode. */
FAKE_API int glfs_unlink(glfs_t* fs FAKE_UNUSED, const char* path) {
    LOCK();
    record("glfs_unlink %s", path);
    int e = failing("glfs_unlink");
    if (e) FAIL_WITH(e, -1);
    int d = find(path);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    if (S_ISDIR(g_inodes[g_dentries[d].inode].mode)) FAIL_WITH(EISDIR, -1);
    g_dentries[d].used = 0;
    drop_link(g_dentries[d].inode);
    UNLOCK();
    return 0;
}

/* Removing the root fails with EBUSY. A directory with any name below it fails with ENOTEMPTY. */
FAKE_API int glfs_rmdir(glfs_t* fs FAKE_UNUSED, const char* path) {
    LOCK();
    record("glfs_rmdir %s", path);
    int e = failing("glfs_rmdir");
    if (e) FAIL_WITH(e, -1);
    int d = find(path);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    if (!S_ISDIR(g_inodes[g_dentries[d].inode].mode)) FAIL_WITH(ENOTDIR, -1);
    if (strcmp(g_dentries[d].path, "/") == 0) FAIL_WITH(EBUSY, -1);
    if (has_children(g_dentries[d].path)) FAIL_WITH(ENOTEMPTY, -1);
    g_dentries[d].used = 0;
    drop_link(g_dentries[d].inode);
    UNLOCK();
    return 0;
}

/* An existing file target loses its name and one link, while a directory target fails with EISDIR.
   Every name equal to oldpath or below it is then rewritten, so a directory moves with its
   subtree: renaming "/a" to "/b" turns "/a/x/y" into "/b/x/y". */
FAKE_API int glfs_rename(glfs_t* fs FAKE_UNUSED, const char* oldpath, const char* newpath) {
    LOCK();
    record("glfs_rename %s %s", oldpath, newpath);
    int e = failing("glfs_rename");
    if (e) FAIL_WITH(e, -1);
    int d = find(oldpath);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    e = parent_ok(newpath);
    if (e) FAIL_WITH(e, -1);
    int target = find(newpath);
    /* When the target is the source's own name, nothing is dropped. */
    if (target >= 0 && target != d) {
        if (S_ISDIR(g_inodes[g_dentries[target].inode].mode)) FAIL_WITH(EISDIR, -1);
        g_dentries[target].used = 0;
        drop_link(g_dentries[target].inode);
    }
    char old_norm[MAX_PATH_LEN], new_norm[MAX_PATH_LEN];
    normalise(oldpath, old_norm);
    normalise(newpath, new_norm);
    size_t olen = strlen(old_norm);
    for (int i = 0; i < MAX_DENTRIES; ++i) {
        if (!g_dentries[i].used) continue;
        char* p = g_dentries[i].path;
        if (strcmp(p, old_norm) == 0) {
            snprintf(p, MAX_PATH_LEN, "%s", new_norm);
        } else if (strncmp(p, old_norm, olen) == 0 && p[olen] == '/') {
            char moved[MAX_PATH_LEN];
            snprintf(moved, sizeof moved, "%s%s", new_norm, p + olen);
            snprintf(p, MAX_PATH_LEN, "%s", moved);
        }
    }
    UNLOCK();
    return 0;
}

/* The new name shares the inode and adds a link to it. Hard links to directories fail with EPERM. */
FAKE_API int glfs_link(glfs_t* fs FAKE_UNUSED, const char* oldpath, const char* newpath) {
    LOCK();
    record("glfs_link %s %s", oldpath, newpath);
    int e = failing("glfs_link");
    if (e) FAIL_WITH(e, -1);
    int d = find(oldpath);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    if (S_ISDIR(g_inodes[g_dentries[d].inode].mode)) FAIL_WITH(EPERM, -1);
    if (find(newpath) >= 0) FAIL_WITH(EEXIST, -1);
    e = parent_ok(newpath);
    if (e) FAIL_WITH(e, -1);
    if (add_dentry(newpath, g_dentries[d].inode) < 0) FAIL_WITH(ENOSPC, -1);
    UNLOCK();
    return 0;
}

/* The file type bits are kept and the permission bits replaced. */
FAKE_API int glfs_chmod(glfs_t* fs FAKE_UNUSED, const char* path, mode_t mode) {
    LOCK();
    record("glfs_chmod %s %o", path, (unsigned)mode);
    int e = failing("glfs_chmod");
    if (e) FAIL_WITH(e, -1);
    int d = find(path);
    if (d < 0) FAIL_WITH(ENOENT, -1);
    struct inode* in = &g_inodes[g_dentries[d].inode];
    in->mode = (in->mode & S_IFMT) | (mode & 07777);
    UNLOCK();
    return 0;
}

/* ---- descriptors ------------------------------------------------------- */

static glfs_fd_t* new_fd(glfs_t* fs, int ino, int flags) {
    /* O_TRUNC resets only the size and keeps the buffer. grow rezeroes from the size upward, so
       old contents never reappear. */
    glfs_fd_t* fd = calloc(1, sizeof *fd);
    if (!fd) return NULL;
    fd->fs = fs;
    fd->inode = ino;
    g_inodes[ino].nlink++; /* an open descriptor keeps the inode alive */
    if (flags & O_TRUNC) {
        g_inodes[ino].size = 0;
    }
    g_open_fds++;
    LIVE_LINK(g_live_fds_list, fd);
    return fd;
}

/* An existing file is opened as it is, unless O_EXCL is given (EEXIST) or the path is a directory
   (EISDIR). Otherwise a regular file is created first. */
FAKE_API glfs_fd_t* glfs_creat(glfs_t* fs, const char* path, int flags, mode_t mode) {
    LOCK();
    record("glfs_creat %s %d %o", path, flags, (unsigned)mode);
    int e = failing("glfs_creat");
    if (e) FAIL_WITH(e, NULL);
    int d = find(path);
    if (d >= 0) {
        if (flags & O_EXCL) FAIL_WITH(EEXIST, NULL);
        if (S_ISDIR(g_inodes[g_dentries[d].inode].mode)) FAIL_WITH(EISDIR, NULL);
    } else {
        e = make_node("glfs_creat", path, S_IFREG | (mode & 07777));
        if (e) FAIL_WITH(e, NULL);
        d = find(path);
    }
    glfs_fd_t* fd = new_fd(fs, g_dentries[d].inode, flags);
    if (!fd) FAIL_WITH(ENOMEM, NULL);
    UNLOCK();
    return fd;
}

/* There is no create here. Of the flags, only O_TRUNC changes anything. */
FAKE_API glfs_fd_t* glfs_open(glfs_t* fs, const char* path, int flags) {
    LOCK();
    record("glfs_open %s %d", path, flags);
    int e = failing("glfs_open");
    if (e) FAIL_WITH(e, NULL);
    int d = find(path);
    if (d < 0) FAIL_WITH(ENOENT, NULL);
    glfs_fd_t* fd = new_fd(fs, g_dentries[d].inode, flags);
    if (!fd) FAIL_WITH(ENOMEM, NULL);
    UNLOCK();
    return fd;
}

/* Close cannot be forced to fail. Dropping the descriptor's link may free the data of a file that
   has already been unlinked. */
FAKE_API int glfs_close(glfs_fd_t* fd) {
    LOCK();
    record("glfs_close");
    drop_link(fd->inode);
    g_open_fds--;
    LIVE_UNLINK(g_live_fds_list, fd);
    UNLOCK();
    free(fd);
    return 0;
}

/* A forced failure returns the stranger handle, not NULL. */
FAKE_API glfs_t* glfs_from_glfd(glfs_fd_t* fd) {
    LOCK();
    record("glfs_from_glfd");
    glfs_t* fs = failing("glfs_from_glfd") ? &g_stranger : fd->fs;
    UNLOCK();
    return fs;
}

/* Reads from the descriptor's offset and returns 0 at or past the end of the file. */
FAKE_API ssize_t glfs_read(glfs_fd_t* fd, void* buf, size_t count, int flags) {
    LOCK();
    record("glfs_read %zu %d", count, flags);
    int e = failing("glfs_read");
    if (e) FAIL_WITH(e, -1);
    struct inode* in = &g_inodes[fd->inode];
    size_t avail = (size_t)fd->pos < in->size ? in->size - (size_t)fd->pos : 0;
    size_t n = count < avail ? count : avail;
    if (n) memcpy(buf, in->data + fd->pos, n);
    fd->pos += (off_t)n;
    UNLOCK();
    return (ssize_t)n;
}

/* Writing past the end zero-fills the gap. For example, a write of 3 bytes at offset 10 into a
   4-byte file leaves it 13 bytes long, with bytes 4 to 9 zero. */
FAKE_API ssize_t glfs_write(glfs_fd_t* fd, const void* buf, size_t count, int flags) {
    LOCK();
    record("glfs_write %zu %d", count, flags);
    int e = failing("glfs_write");
    if (e) FAIL_WITH(e, -1);
    e = grow(fd->inode, (size_t)fd->pos + count);
    if (e) FAIL_WITH(e, -1);
    memcpy(g_inodes[fd->inode].data + fd->pos, buf, count);
    fd->pos += (off_t)count;
    UNLOCK();
    return (ssize_t)count;
}

/* This always fails with ENOSYS after recording the call. */
FAKE_API int glfs_write_async(glfs_fd_t* fd FAKE_UNUSED, const void* buf FAKE_UNUSED, size_t count,
                              int flags FAKE_UNUSED, glfs_io_cbk fn FAKE_UNUSED, void* data FAKE_UNUSED) {
    LOCK();
    record("glfs_write_async %zu", count);
    FAIL_WITH(ENOSYS, -1);
}

/* SEEK_END is relative to the current size. Seeking past the end is allowed, and a negative
   resulting offset fails with EINVAL. */
FAKE_API off_t glfs_lseek(glfs_fd_t* fd, off_t offset, int whence) {
    LOCK();
    record("glfs_lseek %lld %d", (long long)offset, whence);
    int e = failing("glfs_lseek");
    if (e) FAIL_WITH(e, -1);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? fd->pos : (off_t)g_inodes[fd->inode].size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) FAIL_WITH(EINVAL, -1);
    if (base + offset < 0) FAIL_WITH(EINVAL, -1);
    fd->pos = base + offset;
    off_t pos = fd->pos;
    UNLOCK();
    return pos;
}

FAKE_API int glfs_fstat(glfs_fd_t* fd, struct stat* st) {
    LOCK();
    record("glfs_fstat");
    int e = failing("glfs_fstat");
    if (e) FAIL_WITH(e, -1);
    fill_stat(fd->inode, st);
    UNLOCK();
    return 0;
}

#ifndef FAKE_GFAPI_OMIT_ZEROFILL
/* Extends the file when offset + len passes its end, then zeroes the range. The descriptor's
   offset is not moved. */
FAKE_API int glfs_zerofill(glfs_fd_t* fd, off_t offset, off_t len) {
    LOCK();
    record("glfs_zerofill %lld %lld", (long long)offset, (long long)len);
    int e = failing("glfs_zerofill");
    if (e) FAIL_WITH(e, -1);
    e = grow(fd->inode, (size_t)(offset + len));
    if (e) FAIL_WITH(e, -1);
    memset(g_inodes[fd->inode].data + offset, 0, (size_t)len);
    UNLOCK();
    return 0;
}
#endif

/* GlusterFS 6.0 and later: pre- and post-operation stat pointers. */
FAKE_API int glfs_ftruncate(glfs_fd_t* fd, off_t length, struct glfs_stat* prestat, struct glfs_stat* poststat) {
    /* Growing zero-fills the new bytes. Shrinking keeps the buffer and only lowers the size. */
    LOCK();
    record("glfs_ftruncate %lld %s %s", (long long)length, prestat ? "pre" : "null", poststat ? "post" : "null");
    int e = failing("glfs_ftruncate");
    if (e) FAIL_WITH(e, -1);
    if (length < 0) FAIL_WITH(EINVAL, -1);
    e = grow(fd->inode, (size_t)length);
    if (e) FAIL_WITH(e, -1);
    g_inodes[fd->inode].size = (size_t)length;
    UNLOCK();
    return 0;
}

/* Only whether each stat pointer was given is recorded. */
FAKE_API int glfs_fsync(glfs_fd_t* fd FAKE_UNUSED, struct glfs_stat* prestat, struct glfs_stat* poststat) {
    LOCK();
    record("glfs_fsync %s %s", prestat ? "pre" : "null", poststat ? "post" : "null");
    int e = failing("glfs_fsync");
    if (e) FAIL_WITH(e, -1);
    UNLOCK();
    return 0;
}

/* A null flock is recorded with -1 fields. No lock state is kept, so every request succeeds unless
   it is forced to fail. */
FAKE_API int glfs_posix_lock(glfs_fd_t* fd FAKE_UNUSED, int cmd, struct flock* flock) {
    LOCK();
    record("glfs_posix_lock %d %d %d %lld %lld", cmd, flock ? flock->l_type : -1, flock ? flock->l_whence : -1,
           flock ? (long long)flock->l_start : -1LL, flock ? (long long)flock->l_len : -1LL);
    int e = failing("glfs_posix_lock");
    if (e) FAIL_WITH(e, -1);
    UNLOCK();
    return 0;
}

#ifdef FAKE_GFAPI_VERSIONED
/* GlusterFS exports glfs_ftruncate, glfs_fsync and glfs_write_async in more
 * than one version. Here the forms above are GFAPI_6.0 and a later default
 * of each stands beside them, taking fewer arguments and recording itself
 * under another name, so a test sees which one a lookup bound. */
__asm__(".symver glfs_ftruncate, glfs_ftruncate@GFAPI_6.0");
/* A single @ binds these as the non-default GFAPI_6.0 versions, and @@ makes the _next functions
   the defaults. An unversioned dlsym therefore finds the _next forms, while dlvsym with GFAPI_6.0
   finds the ones above. */
__asm__(".symver glfs_fsync, glfs_fsync@GFAPI_6.0");
__asm__(".symver glfs_write_async, glfs_write_async@GFAPI_6.0");
__asm__(".symver fake_ftruncate_next, glfs_ftruncate@@GFAPI_FAKE_NEXT");
__asm__(".symver fake_fsync_next, glfs_fsync@@GFAPI_FAKE_NEXT");
__asm__(".symver fake_write_async_next, glfs_write_async@@GFAPI_FAKE_NEXT");

/* This takes fewer arguments and records under its own name, so a test can tell which version was
   bound. */
FAKE_API int fake_ftruncate_next(glfs_fd_t* fd FAKE_UNUSED, off_t length) {
    LOCK();
    record("glfs_ftruncate_next %lld", (long long)length);
    UNLOCK();
    return 0;
}

FAKE_API int fake_fsync_next(glfs_fd_t* fd FAKE_UNUSED) {
    LOCK();
    record("glfs_fsync_next");
    UNLOCK();
    return 0;
}

FAKE_API int fake_write_async_next(glfs_fd_t* fd FAKE_UNUSED) {
    LOCK();
    record("glfs_write_async_next");
    UNLOCK();
    return 0;
}
#endif
