// Path operations of the volume connection. Each runs entirely inside the
// connection's critical section; only the first trace line is written
// before it is entered.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <list>
#include <string>

#include "glfs_fs.h"
#include "glfs_gfapi_internal.h"
#include "zqhost/backend.h"
#include "zqhost/mount.h"
#include "zqhost/zq_exception.h"

using glfs_gfapi::ErrnoKeeper;
using glfs_gfapi::holds_nul;
using glfs_gfapi::shown;

namespace {

// Mount-table file-system type that marks a GlusterFS FUSE mount; statfs only considers entries
// whose type equals this text exactly.
const char* const kGlusterFuseType = "fuse.glusterfs";

}  // namespace

// Checks the given paths in order and stops at the first one holding a NUL byte: that path is
// logged with each NUL shown as "\0", errno becomes EINVAL and true is returned, so the caller
// returns -1 without reaching libgfapi. errno is set after the log line, so logging cannot
// overwrite it; with no NUL anywhere the result is false and errno is untouched.
bool glfs_fs::refuse_nul(const char* tag, std::initializer_list<const std::string*> paths) {
    for (const std::string* path : paths) {
        if (!holds_nul(*path)) continue;
        m_log.logMessage(tag, -1, "Path [%s] refused: a NUL byte would cut it short", shown(*path).c_str());
        errno = EINVAL;
        return true;
    }
    return false;
}

// Shared body of the single-call path operations. Under the critical section it checks readiness
// and that the table entry is bound, refuses NUL paths, then hands the entry to `call`. A negative
// result is logged and returned as is, with errno kept; any non-negative result becomes 0.
template <typename Fn, typename Call, typename... Subjects>
int glfs_fs::path_call(const char* tag, std::initializer_list<const std::string*> paths, const Fn& entry,
                       const char* method, Call call, const char* failure, Subjects... subjects) {
    ZqCriticalSectionLock guard(&m_cs);
    if (!m_ready || !m_glfs) not_ready(tag);
    if (!entry) libgfapi_fops_no_method(method, tag);
    if (refuse_nul(tag, paths)) return -1;
    // `call` receives the entry itself, so each lambda names the exact function-pointer type of
    // its table slot and captures the caller's strings by reference, which live until path_call
    // returns.
    int ret = call(entry);
    if (ret < 0) {
        ErrnoKeeper err;
        // The placeholders of `failure` must take the subjects first, then the return value, then
        // errno, in that order.
        m_log.logMessage(tag, -1, failure, subjects..., ret, err.value());
        return ret;
    }
    return 0;
}

// Like every single-call wrapper below, only the debug trace comes before path_call takes the
// lock.
int glfs_fs::lstat(std::string path, struct stat* st) {
    static const char* const tag = "glfs_fs::lstat";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "lstat volume [%s] path [%s]", m_volume.c_str(), path.c_str());
    return path_call(
        tag, {&path}, lgf_fops.glfs_lstat, "lstat", [&](lgf_lstat_t fn) { return fn(m_glfs, path.c_str(), st); },
        "File [%s] lstat failed i_ret [%d] errno [%d]", path.c_str());
}

int glfs_fs::stat(std::string path, struct stat* st) {
    static const char* const tag = "glfs_fs::stat";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "stat volume [%s] path [%s]", m_volume.c_str(), path.c_str());
    return path_call(
        tag, {&path}, lgf_fops.glfs_stat, "stat", [&](lgf_stat_t fn) { return fn(m_glfs, path.c_str(), st); },
        "File [%s] stat failed i_ret [%d] errno [%d]", path.c_str());
}

int glfs_fs::access(std::string path, int mode) {
    static const char* const tag = "glfs_fs::access";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "access volume [%s] path [%s]", m_volume.c_str(), path.c_str());
    return path_call(
        tag, {&path}, lgf_fops.glfs_access, "access", [&](lgf_access_t fn) { return fn(m_glfs, path.c_str(), mode); },
        "File [%s] access check failed i_ret [%d] errno [%d]", path.c_str());
}

// mode and device arrive as unsigned integers and are narrowed to mode_t and dev_t only inside the
// call.
int glfs_fs::mknod(std::string path, unsigned int mode, unsigned long device) {
    static const char* const tag = "glfs_fs::mknod";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "mknod volume [%s] path [%s] mode [%u] devno [%#lx]", m_volume.c_str(), path.c_str(),
                         mode, device);
    return path_call(
        tag, {&path}, lgf_fops.glfs_mknod, "mknod",
        [&](lgf_mknod_t fn) { return fn(m_glfs, path.c_str(), static_cast<mode_t>(mode), static_cast<dev_t>(device)); },
        "File [%s] mknod failed i_ret [%d] errno [%d]", path.c_str());
}

int glfs_fs::mkdir(std::string path, unsigned int mode) {
    static const char* const tag = "glfs_fs::mkdir";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "mkdir volume [%s] path [%s] mode [%u]", m_volume.c_str(), path.c_str(), mode);
    return path_call(
        tag, {&path}, lgf_fops.glfs_mkdir, "mkdir",
        [&](lgf_mkdir_t fn) { return fn(m_glfs, path.c_str(), static_cast<mode_t>(mode)); },
        "Path [%s] mkdir failed i_ret [%d] errno [%d]", path.c_str());
}

int glfs_fs::unlink(std::string path) {
    static const char* const tag = "glfs_fs::unlink";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "unlink volume [%s] path [%s]", m_volume.c_str(), path.c_str());
    return path_call(
        tag, {&path}, lgf_fops.glfs_unlink, "unlink", [&](lgf_unlink_t fn) { return fn(m_glfs, path.c_str()); },
        "File [%s] unlink failed i_ret [%d] errno [%d]", path.c_str());
}

int glfs_fs::rmdir(std::string path) {
    static const char* const tag = "glfs_fs::rmdir";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "rmdir volume [%s] path [%s]", m_volume.c_str(), path.c_str());
    return path_call(
        tag, {&path}, lgf_fops.glfs_rmdir, "rmdir", [&](lgf_rmdir_t fn) { return fn(m_glfs, path.c_str()); },
        "File [%s] rmdir failed i_ret [%d] errno [%d]", path.c_str());
}

// Both paths are checked for NUL bytes; if both hold one, the old path is the one logged.
int glfs_fs::rename(std::string old_path, std::string new_path) {
    static const char* const tag = "glfs_fs::rename";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "rename volume [%s] old_path [%s] new_path [%s]", m_volume.c_str(), old_path.c_str(),
                         new_path.c_str());
    return path_call(
        tag, {&old_path, &new_path}, lgf_fops.glfs_rename, "rename",
        [&](lgf_rename_t fn) { return fn(m_glfs, old_path.c_str(), new_path.c_str()); },
        "Old file name [%s] new file name [%s] rename failed i_ret [%d] errno [%d]", old_path.c_str(),
        new_path.c_str());
}

int glfs_fs::link(std::string old_path, std::string new_path) {
    static const char* const tag = "glfs_fs::link";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "link volume [%s] old_path [%s] new_path [%s]", m_volume.c_str(), old_path.c_str(),
                         new_path.c_str());
    return path_call(
        tag, {&old_path, &new_path}, lgf_fops.glfs_link, "link",
        [&](lgf_link_t fn) { return fn(m_glfs, old_path.c_str(), new_path.c_str()); },
        "Old file name [%s] new file name [%s] link failed i_ret [%d] errno [%d]", old_path.c_str(), new_path.c_str());
}

int glfs_fs::chmod(std::string path, unsigned int mode) {
    static const char* const tag = "glfs_fs::chmod";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "chmod volume [%s] path [%s] mode [%u] ", m_volume.c_str(), path.c_str(), mode);
    return path_call(
        tag, {&path}, lgf_fops.glfs_chmod, "chmod",
        [&](lgf_chmod_t fn) { return fn(m_glfs, path.c_str(), static_cast<mode_t>(mode)); },
        "File [%s] chmod failed i_ret [%d] errno [%d]", path.c_str());
}

// Creates the file and closes the new handle at once, so only the file's existence and mode
// remain; the flags matter just for this one creation. On failure it returns -1 with libgfapi's
// errno kept, though the log prints that errno as unsigned.
int glfs_fs::create(std::string path, int flags, unsigned int mode) {
    static const char* const tag = "glfs_fs::create";
    ZqCriticalSectionLock guard(&m_cs);
    if (!m_ready) not_ready(tag);
    if (!lgf_fops.glfs_creat) libgfapi_fops_no_method("creat", tag);
    if (refuse_nul(tag, {&path})) return -1;
    glfs_fd_t* fd = lgf_fops.glfs_creat(m_glfs, path.c_str(), flags, static_cast<mode_t>(mode));
    if (!fd) {
        ErrnoKeeper err;
        m_log.logMessage(tag, -1, "Failed to create file [%s] errno [%u]", path.c_str(),
                         static_cast<unsigned int>(err.value()));
        return -1;
    }
    // The handle is closed only when the table has glfs_close, and its result is not looked at:
    // the file exists either way.
    if (lgf_fops.glfs_close) lgf_fops.glfs_close(fd);
    return 0;
}

// Creates each missing directory along `path`, one level at a time, under a single hold of the
// critical section. Components are joined under a leading "/": for "a/b" the walk visits "/a" and
// then "/a/b". Existing directories are passed over, a non-directory stops the walk with -1, and a
// failed mkdir returns its negative result with errno kept.
int glfs_fs::mkdir_r(std::string path, unsigned int mode) {
    static const char* const tag = "glfs_fs::mkdir_r";
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "mkdir_r volume [%s] path [%s] mode [%u]", m_volume.c_str(), path.c_str(), mode);
    ZqCriticalSectionLock guard(&m_cs);
    if (!m_ready || !m_glfs) not_ready(tag);
    if (!lgf_fops.glfs_mkdir) libgfapi_fops_no_method("mkdir", tag);
    if (!lgf_fops.glfs_stat) libgfapi_fops_no_method("stat", tag);
    if (refuse_nul(tag, {&path})) return -1;

    try {
        std::string remaining = path;
        std::string prefix;
        while (!remaining.empty()) {
            std::string component;
            // Splits off the text before the next slash; with no slash left the rest is the last
            // component. "a/b/" ends after "b", because erasing past its slash leaves `remaining`
            // empty.
            size_t slash = remaining.find('/');
            if (slash == std::string::npos) {
                component = remaining;
                remaining.clear();
            } else {
                component = remaining.substr(0, slash);
                remaining.erase(0, slash + 1);
            }
            // prefix grows by one component per pass, so each parent is checked or made before its
            // child is tried.
            prefix += "/" + component;
            if (m_debugLevel > 0)
                m_log.logMessage(tag, 1, "Will process the subpath [%s] on gluster volume.", prefix.c_str());

            struct stat st;
            // Any stat failure, not only a missing entry, leads to a mkdir attempt, whose own
            // errno then decides the outcome.
            if (lgf_fops.glfs_stat(m_glfs, prefix.c_str(), &st) == 0) {
                // File-type bits compared with the directory type, the same test as S_ISDIR.
                if ((st.st_mode & 0xF000) == 0x4000) {
                    if (m_debugLevel > 0)
                        m_log.logMessage(tag, 1, "Found directory [%s] on gluster volume.", prefix.c_str());
                    continue;
                }
                m_log.logMessage(tag, -1, "Path [%s] on gluster volume is not a directory.", prefix.c_str());
                return -1;
            }
            if (m_debugLevel > 0)
                m_log.logMessage(tag, 1, "Will create directory [%s] on gluster volume.", prefix.c_str());
            // mode applies only to directories created here; levels that already existed keep
            // their own.
            int ret = lgf_fops.glfs_mkdir(m_glfs, prefix.c_str(), static_cast<mode_t>(mode));
            if (ret < 0) {
                ErrnoKeeper err;
                m_log.logMessage(tag, -1, "Path [%s] mkdir failed i_ret [%d] errno [%d]", prefix.c_str(), ret,
                                 err.value());
                return ret;
            }
        }
    } catch (const ZqException& e) {
        // A ZqException raised during the walk is logged with its formatted text and reported as a
        // plain -1.
        m_log.logMessage(tag, -1, "mkdir_r failed error [%s]", e.formatError().c_str());
        return -1;
    }
    return 0;
}

// Answers from the kernel, not libgfapi: it looks for a GlusterFS FUSE mount of this connection's
// volume and runs statfs on that mount point, so `path` only appears in the log. The first
// matching mount wins.
int glfs_fs::statfs(std::string path, struct statfs* st) {
    static const char* const tag = "glfs_fs::statfs";
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "statfs volume [%s] path [%s]", m_volume.c_str(), path.c_str());
    ZqCriticalSectionLock guard(&m_cs);
    if (!m_ready || !m_glfs) not_ready(tag);

    // The mount table is read afresh on each call, so mounts made or removed after connecting are
    // seen.
    std::list<ZqMntInfo> mounts;
    ZqMntParser parser(zqhost::tables().mount_table_path());
    parser.ParseMountPointInfo(mounts);
    for (const ZqMntInfo& entry : mounts) {
        std::string type = entry.GetFileSystemType();
        if (type != kGlusterFuseType) continue;
        std::string device = entry.GetBackingDevice();
        std::string mount_point = entry.GetMountPoint();
        std::list<std::string> options;
        entry.GetMountOptions(options);
        // The joined mount options serve only the debug line below.
        std::string arguments = create_file_sys_args(options);
        size_t slash = device.find('/');
        // The volume is the text after the first slash of the backing device: "server:/vol1" gives
        // "vol1", and a device with no slash is compared whole. "server:/vol1/sub" gives
        // "vol1/sub" and does not match "vol1".
        std::string mounted_volume = slash == std::string::npos ? device : device.substr(slash + 1);
        if (m_debugLevel > 0)
            m_log.logMessage(tag, 1, "Gluster volume [%s] currently mounted at [%s] file system [%s] arguments [%s]",
                             mounted_volume.c_str(), mount_point.c_str(), type.c_str(), arguments.c_str());
        if (mounted_volume == m_volume) {
            if (m_debugLevel > 0)
                m_log.logMessage(tag, 1, "Gluster volume [%s] found matching glfs_fs gluster volume [%s]",
                                 mounted_volume.c_str(), m_volume.c_str());
            // The global statfs is named with "::" because, inside this member, an unqualified
            // name would find the method itself.
            int ret = ::statfs(mount_point.c_str(), st);
            if (ret != 0) {
                // ErrnoKeeper holds statfs's errno across the log line, so the caller sees it
                // along with the returned value.
                ErrnoKeeper err;
                m_log.logMessage(tag, -1, "Mount path [%s] statfs failed", mount_point.c_str());
                return ret;
            }
            return 0;
        }
        if (m_debugLevel > 0)
            m_log.logMessage(tag, 1, "Gluster volume [%s] differs from glfs_fs gluster volume [%s]",
                             mounted_volume.c_str(), m_volume.c_str());
    }
    // Reached when no listed GlusterFS FUSE mount carries this volume, including when the mount
    // table lists nothing.
    m_log.logMessage(tag, -1, "File [%s] failed to detect gluster mount path", path.c_str());
    return -1;
}
