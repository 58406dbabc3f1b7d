// The libgfapi binding: finding and linking the library, loading it and
// filling the process-wide function table.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "glfs_fs.h"
#include "glfs_gfapi_internal.h"
#include "zqhost/backend.h"

libgfapi_fops lgf_fops;
std::string sLibGfApi = "libgfapi.so";

namespace {

bool glfs_fs_init_done = false;
// Guards the link and the table fill: two threads constructing the first
// connections at once must neither race for the link nor fill or log the
// table twice.
std::mutex g_fill_mutex;

const char* const kLibraryNames[] = {"libgfapi.so", "libgfapi.so.0", "libgfapi.so.0.0.0"};
const char* const kUnversionedName = "libgfapi.so";
const char* const kVersionedNames[] = {"libgfapi.so.0", "libgfapi.so.0.0.0"};

// The version whose forms the table's types are. GlusterFS exports
// glfs_ftruncate, glfs_fsync and glfs_write_async in more than one version;
// a later default with other arguments must never be bound in its place.
const char* const kTableVersion = "GFAPI_6.0";
// Every libgfapi that versions its names has glfs_new in this version.
const char* const kFirstVersion = "GFAPI_3.4.0";

void* versioned_symbol(void* handle, const char* name, const char* version) {
    dlerror();
    void* symbol = dlvsym(handle, name, version);
    return dlerror() == nullptr ? symbol : nullptr;
}

template <typename Fn>
void take(Fn& entry, void* handle, const char* name) {
    entry = reinterpret_cast<Fn>(extract_symbol(handle, name));
}

// The GFAPI_6.0 form of `name`. A library that does not version its names
// the GlusterFS way (GFAPI_3.4.0 and on) has one form of each, taken as it
// is; a versioned one without the GFAPI_6.0 form leaves the entry null
// (errno ENOSYS), as its forms take other arguments.
template <typename Fn>
void take_versioned(Fn& entry, void* handle, const char* name, bool versioned_library) {
    void* symbol = versioned_symbol(handle, name, kTableVersion);
    if (!symbol && !versioned_library) symbol = extract_symbol(handle, name);
    if (!symbol) errno = ENOSYS;
    entry = reinterpret_cast<Fn>(symbol);
}

// Whether the file the loader really opened for `handle` may run in this
// process: owned by root or by the running user, and writable by its owner
// only. The link map names the path the loader found; stat follows any
// symbolic link on it to the file itself.
bool trusted_library(void* handle, glfs_gfapi::LibraryRefusal& about) {
    about = glfs_gfapi::LibraryRefusal();
    about.refused = true;
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return false;
    about.path = map->l_name;
    struct stat st;
    if (::stat(map->l_name, &st) != 0) return false;
    about.owner = st.st_uid;
    about.mode = st.st_mode & 07777;
    bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    about.refused = !owner_ok || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !about.refused;
}

// Whether a dangling link at `link_name` is one this library made: it holds
// the absolute path of a versioned name in its own directory.
bool made_by_library(const std::string& dir, const std::string& link_name) {
    char target[4096];
    ssize_t n = ::readlink(link_name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
    std::string held(target, static_cast<size_t>(n));
    for (const char* name : kVersionedNames)
        if (held == dir + "/" + name) return true;
    return false;
}

// Points `link_name` at `path`. A link another process made meanwhile is
// fine when it resolves; a dangling one this library made (its versioned
// file went away) is replaced in one rename, so no reader sees it missing.
bool make_link(const std::string& dir, const std::string& path, const std::string& link_name) {
    if (::symlink(path.c_str(), link_name.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    if (::stat(link_name.c_str(), &st) == 0) return true;
    if (!made_by_library(dir, link_name)) return false;
    std::string temporary = dir + "/." + kUnversionedName + "." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(path.c_str(), temporary.c_str()) != 0) return false;
    if (::rename(temporary.c_str(), link_name.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

template <typename Fn>
unsigned long address_of(Fn fn) {
    return reinterpret_cast<unsigned long>(fn);
}

}  // namespace

int init_libgfapi_fops(libgfapi_fops* fops) {
    if (!fops) {
        errno = EFAULT;
        return -1;
    }
    void* handle = fops->lib_handle;
    *fops = libgfapi_fops();
    fops->lib_handle = handle;
    return 0;
}

void* extract_symbol(void* handle, std::string name) {
    dlerror();
    void* symbol = dlsym(handle, name.c_str());
    if (dlerror() != nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return symbol;
}

int extract_libgfapi_fops(libgfapi_fops* fops) {
    glfs_gfapi::LibraryRefusal refusal;
    return glfs_gfapi::extract_trusted_libgfapi_fops(fops, refusal);
}

int glfs_gfapi::extract_trusted_libgfapi_fops(libgfapi_fops* fops, LibraryRefusal& refusal) {
    refusal = LibraryRefusal();
    if (!fops) {
        errno = EFAULT;
        return -1;
    }
    void* handle = dlopen(fops->lib_name.c_str(), RTLD_LAZY);
    if (!handle) {
        errno = ELIBSCN;
        return -1;
    }
    if (!trusted_library(handle, refusal)) {
        dlclose(handle);
        errno = EACCES;
        return -1;
    }
    fops->lib_handle = handle;
    const bool versioned = versioned_symbol(handle, "glfs_new", kFirstVersion) != nullptr;
    take(fops->glfs_from_glfd, handle, "glfs_from_glfd");
    take(fops->glfs_init, handle, "glfs_init");
    take(fops->glfs_set_logging, handle, "glfs_set_logging");
    take(fops->glfs_get_volfile, handle, "glfs_get_volfile");
    take(fops->glfs_new, handle, "glfs_new");
    take(fops->glfs_get_volumeid, handle, "glfs_get_volumeid");
    take(fops->glfs_set_volfile_server, handle, "glfs_set_volfile_server");
    take(fops->glfs_close, handle, "glfs_close");
    take(fops->glfs_read, handle, "glfs_read");
    take(fops->glfs_write, handle, "glfs_write");
    take_versioned(fops->glfs_write_async, handle, "glfs_write_async", versioned);
    take(fops->glfs_fstat, handle, "glfs_fstat");
    take(fops->glfs_zerofill, handle, "glfs_zerofill");
    take_versioned(fops->glfs_ftruncate, handle, "glfs_ftruncate", versioned);
    take(fops->glfs_lseek, handle, "glfs_lseek");
    take_versioned(fops->glfs_fsync, handle, "glfs_fsync", versioned);
    take(fops->glfs_posix_lock, handle, "glfs_posix_lock");
    take(fops->glfs_open, handle, "glfs_open");
    take(fops->glfs_link, handle, "glfs_link");
    take(fops->glfs_lstat, handle, "glfs_lstat");
    take(fops->glfs_creat, handle, "glfs_creat");
    take(fops->glfs_mknod, handle, "glfs_mknod");
    take(fops->glfs_fini, handle, "glfs_fini");
    take(fops->glfs_rmdir, handle, "glfs_rmdir");
    take(fops->glfs_stat, handle, "glfs_stat");
    take(fops->glfs_mkdir, handle, "glfs_mkdir");
    take(fops->glfs_rename, handle, "glfs_rename");
    take(fops->glfs_access, handle, "glfs_access");
    take(fops->glfs_chmod, handle, "glfs_chmod");
    take(fops->glfs_unlink, handle, "glfs_unlink");
    return 0;
}

void log_libgfapi_fops(libgfapi_fops* fops, glfs_debug* log, const char* tag) {
    if (!fops || !log) return;
    log->logMessage(tag, 0, "Library [%s] handle [%#lx]", fops->lib_name.c_str(), address_of(fops->lib_handle));
    log->logMessage(tag, 0, "init  @ [%#lx]", address_of(fops->glfs_init));
    log->logMessage(tag, 0, "set_logging @ [%#lx]", address_of(fops->glfs_set_logging));
    log->logMessage(tag, 0, "get_volfile @ [%#lx]", address_of(fops->glfs_get_volfile));
    log->logMessage(tag, 0, "get_new @ [%#lx]", address_of(fops->glfs_new));
    log->logMessage(tag, 0, "get_volumeid @ [%#lx]", address_of(fops->glfs_get_volumeid));
    log->logMessage(tag, 0, "set_volfile_server @ [%#lx]", address_of(fops->glfs_set_volfile_server));
    log->logMessage(tag, 0, "close @ [%#lx]", address_of(fops->glfs_close));
    log->logMessage(tag, 0, "read @ [%#lx]", address_of(fops->glfs_read));
    log->logMessage(tag, 0, "write @ [%#lx]", address_of(fops->glfs_write));
    log->logMessage(tag, 0, "write_async @ [%#lx]", address_of(fops->glfs_write_async));
    log->logMessage(tag, 0, "fstat @ [%#lx]", address_of(fops->glfs_fstat));
    log->logMessage(tag, 0, "zerofill @ [%#lx]", address_of(fops->glfs_zerofill));
    log->logMessage(tag, 0, "ftruncate @ [%#lx]", address_of(fops->glfs_ftruncate));
    log->logMessage(tag, 0, "lseek @ [%#lx]", address_of(fops->glfs_lseek));
    log->logMessage(tag, 0, "fsync @ [%#lx]", address_of(fops->glfs_fsync));
    log->logMessage(tag, 0, "open @ [%#lx]", address_of(fops->glfs_open));
    log->logMessage(tag, 0, "link @ [%#lx]", address_of(fops->glfs_link));
    log->logMessage(tag, 0, "lstat @ [%#lx]", address_of(fops->glfs_lstat));
    log->logMessage(tag, 0, "creat @ [%#lx]", address_of(fops->glfs_creat));
    log->logMessage(tag, 0, "mknod @ [%#lx]", address_of(fops->glfs_mknod));
    log->logMessage(tag, 0, "fini @ [%#lx]", address_of(fops->glfs_fini));
    log->logMessage(tag, 0, "rmdir @ [%#lx]", address_of(fops->glfs_rmdir));
    log->logMessage(tag, 0, "stat @ [%#lx]", address_of(fops->glfs_stat));
    log->logMessage(tag, 0, "mkdir @ [%#lx]", address_of(fops->glfs_mkdir));
    log->logMessage(tag, 0, "rename @ [%#lx]", address_of(fops->glfs_rename));
    log->logMessage(tag, 0, "access @ [%#lx]", address_of(fops->glfs_access));
    log->logMessage(tag, 0, "chmod @ [%#lx]", address_of(fops->glfs_chmod));
    log->logMessage(tag, 0, "unlink @ [%#lx]", address_of(fops->glfs_unlink));
    log->logMessage(tag, 0, "posix_lock @ [%#lx]", address_of(fops->glfs_posix_lock));
}

int glfs_fs::link_libgfapi() {
    static const char* const tag = "glfs_fs::link_libgfapi";
    std::lock_guard<std::mutex> lock(g_fill_mutex);
    const std::vector<std::string> dirs = zqhost::tables().library_dirs();
    // The file name is the outer loop: an unversioned library anywhere wins
    // over a versioned one.
    for (const char* name : kLibraryNames) {
        for (const std::string& dir : dirs) {
            std::string path = dir + "/" + name;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0) continue;
            if (std::string(name) == kUnversionedName) return 0;
            // The link sits next to the versioned file and holds its absolute
            // path. It is cut inside the file name, so a ".so" in a directory
            // name can never place it elsewhere.
            std::string link_name = dir + "/" + kUnversionedName;
            m_log.logMessage(tag, 1, "Found %s. Linking to %s", path.c_str(), link_name.c_str());
            if (make_link(dir, path, link_name)) return 0;
        }
    }
    m_log.logMessage(tag, -1, "libgfapi not found.");
    return -1;
}

bool glfs_fs::fill_libgfapi_fops() {
    std::lock_guard<std::mutex> lock(g_fill_mutex);
    if (glfs_fs_init_done) return true;
    lgf_fops.lib_name = sLibGfApi;
    glfs_gfapi::LibraryRefusal refusal;
    if (glfs_gfapi::extract_trusted_libgfapi_fops(&lgf_fops, refusal) != 0) {
        if (refusal.refused)
            m_log.logMessage("glfs_fs::glfs_fs", -1,
                             "Refusing library [%s] owner [%u] mode [%04o]: it must belong to root or to this user "
                             "and be writable by its owner only",
                             refusal.path.c_str(), refusal.owner, refusal.mode);
        return false;
    }
    glfs_fs_init_done = true;
    log_libgfapi_fops(&lgf_fops, &m_log, "glfs_fs::glfs_fs");
    return true;
}
