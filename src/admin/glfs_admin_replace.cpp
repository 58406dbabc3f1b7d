// glfs_admin: a replaced node takes over its predecessor's place in a
// volume. Run on the new node, in named steps:
//   check  - the bricks, the daemon directory (no mount point below it) and
//            the archive, before anything changes;
//   stage  - the lost node's daemon directory unpacked beside the live one,
//            with this node's identity;
//   stop   - the daemon;
//   swap   - what the live directory holds and the staged one lacks moved
//            into it, then the two exchanged in one rename;
//   mark   - the bricks given the volume's id;
//   start  - the daemon, then its bricks and self-heal daemon waited for;
//   heal.
// Once the daemon is stopped, one guard puts the node back in service on
// every way out: the old directory exchanged back when the new one never
// started (never under a running daemon), and the daemon started again. The
// old directory is removed only once the daemon serves the bricks from the
// new one; on any other way out it stays, and its place is logged.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_brick_status.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_restore_dir.h"
#include "glfs_admin_volume_id.h"
#include "glfs_command.h"
#include "zqhost/sleep.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

const char* const kTag = "glfs_admin::replace_node_in_volume";
const char* const kDaemonDir = "/var/lib/glusterd";
const char* const kDaemonDirInArchive = "var/lib/glusterd";
const char* const kIdentityFile = "glusterd.info";
const char* const kVolumeIdAttribute = "trusted.glusterfs.volume-id";
const char* const kHiddenDir = ".glusterfs";

// Bricks are looked for once a second, for at most two minutes; each look
// may take the CLI's usual time while the daemon comes up.
const unsigned int kReadyPollMs = 1000;
const unsigned int kReadyPolls = 120;
const auto kReadyLimit = std::chrono::seconds(120);
const int kStatusDeadlineS = 30;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A volume name becomes a path component of the staged directory.
bool plain_volume_name(const std::string& volume) {
    if (volume.empty() || volume == "." || volume == "..") return false;
    for (const char c : volume)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

// A directory, and not a mount point: a mount point cannot be exchanged by
// rename.
bool replaceable_by_rename(const char* dir) {
    struct statx sx {};
    if (::statx(AT_FDCWD, dir, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0 || !S_ISDIR(sx.stx_mode)) return false;
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
    // A kernel that cannot tell: at least a file system of its own shows.
    struct stat self {};
    struct stat parent {};
    return ::stat(dir, &self) == 0 && ::stat((std::string(dir) + "/..").c_str(), &parent) == 0 &&
           self.st_dev == parent.st_dev;
}

// Checks one brick directory of this node before anything changes: a real
// directory on a file system of its own (a disk that did not mount leaves
// the directory on the root file system, which a heal would fill), not
// marked for another volume. `id_bytes` empty: no id to compare.
bool brick_dir_usable(glfs_debug& log, const std::string& dir, dev_t root_device, const std::string& id_bytes) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log.logMessage(kTag, 0, "Brick directory [%s] is not a directory", dir.c_str());
        return false;
    }
    if (st.st_dev == root_device) {
        log.logMessage(kTag, 0, "Brick directory [%s] lies on the root file system: its disk is not mounted",
                       dir.c_str());
        return false;
    }
    char present[64];
    const ssize_t size = ::lgetxattr(dir.c_str(), kVolumeIdAttribute, present, sizeof present);
    if (size > 0 && std::string(present, static_cast<size_t>(size)) != id_bytes) {
        log.logMessage(kTag, 0, "Brick directory [%s] already carries the volume-id of another volume", dir.c_str());
        return false;
    }
    return true;
}

enum class daemon_state { running, stopped, unknown };

// What the init script says: 0 running, 3 stopped. Anything else (the
// script's own failure, its deadline, a pid file left by a dead daemon)
// cannot tell, and the directories are then not exchanged.
daemon_state glusterd_state(glfs_debug& log) {
    glfs_command status(glfs_kind::service_query, "service glusterd status");
    const int result = status.run([](const char*) {});
    if (result == 0) return daemon_state::running;
    if (result == 3) return daemon_state::stopped;
    log.logMessage(kTag, 0, "Cannot tell whether glusterd runs: command [%s] returned [%d]", status.c_str(), result);
    return daemon_state::unknown;
}

void start_glusterd_again(glfs_debug& log) {
    glfs_command start(glfs_kind::service_change, "service glusterd start");
    if (start.run([&](const char* err) {
            log.logMessage(kTag, -1, "Failed to start glusterd service using command  [%s] error [%s]", start.c_str(),
                           err);
        }) == 0)
        log.logMessage(kTag, 0, "Started the glusterd service again after the failed replacement");
}

// A stop that failed or ran out of time may still have stopped the daemon.
void after_failed_stop(glfs_debug& log) {
    if (glusterd_state(log) == daemon_state::running) {
        log.logMessage(kTag, 0, "The glusterd service still runs after the failed stop");
        return;
    }
    start_glusterd_again(log);
}

// Between the stop and a successful start: on the way out, the entries
// moved into the staged directory go back, the old daemon directory goes
// back if the new one was swapped in, and the daemon is started again.
// Whatever cannot be put back stays where it is, and the staging directory
// with it.
class back_in_service {
public:
    back_in_service(glfs_debug& log, glfs_admin_restore::staging_dir& staged) : log_(log), staged_(staged) {}
    ~back_in_service() {
        if (done_) return;
        bool may_exchange = true;
        if (start_failed_) {
            // A start past its deadline may have left a daemon running: the
            // directories are not exchanged under it.
            const daemon_state state = glusterd_state(log_);
            if (state == daemon_state::running) {
                log_.logMessage(kTag, 0, "The glusterd service runs on the new [%s] although its start failed",
                                kDaemonDir);
                keep_previous();
                return;
            }
            may_exchange = state == daemon_state::stopped;
        }
        bool previous_back = !swapped_;
        std::string why;
        if (swapped_ && may_exchange) {
            previous_back = glfs_admin_restore::exchange(staged_.path(), kDaemonDir, why);
            if (previous_back)
                log_.logMessage(kTag, 0, "Put the previous [%s] back", kDaemonDir);
            else
                log_.logMessage(kTag, -1, "Failed to put the previous [%s] back: %s", kDaemonDir, why.c_str());
        }
        if (previous_back && !moved_.empty() && !glfs_admin_restore::move_back(kDaemonDir, staged_.path(), moved_, why))
            log_.logMessage(kTag, -1, "Failed to move the files of the previous [%s] back: %s", kDaemonDir,
                            why.c_str());
        if (!previous_back || !moved_.empty()) keep_previous();
        start_glusterd_again(log_);
    }
    back_in_service(const back_in_service&) = delete;
    back_in_service& operator=(const back_in_service&) = delete;

    // Filled by glfs_admin_restore::move_missing as it moves.
    std::vector<std::string>& moved() { return moved_; }
    // The staged directory now holds the old one.
    void swapped() { swapped_ = true; }
    // The start command failed or ran out of time.
    void start_failed() { start_failed_ = true; }
    // The daemon runs on the new directory.
    void started() { done_ = true; }

private:
    void keep_previous() {
        staged_.keep();
        log_.logMessage(kTag, 0, "The previous [%s] is kept in [%s]", kDaemonDir, staged_.path().c_str());
    }

    glfs_debug& log_;
    glfs_admin_restore::staging_dir& staged_;  // outlives the guard
    std::vector<std::string> moved_;
    bool swapped_ = false;
    bool start_failed_ = false;
    bool done_ = false;
};

// The volume's info file as the new directory will hold it: the staged one,
// or the live one that the swap moves in when the archive has none. Read
// without following a symlink or waiting on a FIFO, and only when small:
// empty when neither has one. False with `why` set when it cannot be read.
bool read_volume_info(const std::string& staged, const std::string& volume, std::string& info, std::string& why) {
    const std::string below = "/vols/" + volume + "/info";
    int found = glfs_admin_restore::read_small_file(staged + below, info, why);
    if (found == 0) found = glfs_admin_restore::read_small_file(kDaemonDir + below, info, why);
    if (found == 0) info.clear();
    return found >= 0;
}

}  // namespace

int glfs_admin::replace_node_in_volume(std::string volume, std::string /*unused_second*/, std::string /*unused_third*/,
                                       std::list<std::string> bricks, bool set_volume_id, std::string archive) {
    // ---- check: nothing on the node changes until the stop.
    std::vector<std::string> names;
    std::vector<std::string> dirs;
    for (const std::string& name : bricks) {
        glfs_brick brick(name);  // a name without a colon throws here, before anything
        names.push_back(name);
        dirs.push_back(brick.get_mnt_path());
    }
    if (!plain_volume_name(volume)) {
        log.logMessage(kTag, 0, "Volume name [%s] is not a plain name", volume.c_str());
        return 1;
    }
    struct stat root {};
    if (::stat("/", &root) != 0 || !replaceable_by_rename(kDaemonDir)) {
        log.logMessage(kTag, 0, "[%s] is not a directory that can be replaced in one rename", kDaemonDir);
        return 1;
    }
    std::string why;
    std::string mount_point;
    const int mounted = glfs_admin_restore::find_mount_point(kDaemonDir, mount_point, why);
    if (mounted != 0) {
        if (mounted > 0)
            log.logMessage(kTag, 0, "[%s] holds the mount point [%s], which a rename would not move", kDaemonDir,
                           mount_point.c_str());
        else
            log.logMessage(kTag, 0, "Cannot look through [%s]: %s", kDaemonDir, why.c_str());
        return 1;
    }
    const int archive_fd = glfs_admin_restore::open_archive(archive, why);
    if (archive_fd < 0) {
        log.logMessage(kTag, 0, "Failed to uncompress the metadata at [%s]", archive.c_str());
        log.logMessage(kTag, 0, "Archive refused: %s", why.c_str());
        return 1;
    }

    // ---- stage
    glfs_admin_restore::staging_dir staged;
    const bool unpacked = staged.make_beside(kDaemonDir, why) &&
                          zqpx_utils::unpack_subtree(archive_fd, kDaemonDirInArchive, staged.path(), why) == 0;
    ::close(archive_fd);
    if (!unpacked) {
        log.logMessage(kTag, 0, "Failed to uncompress the metadata at [%s]", archive.c_str());
        log.logMessage(kTag, 0, "Archive refused: %s", why.c_str());
        return 1;
    }
    log.logMessage(kTag, 0, "Metadata at [%s] staged in [%s]", archive.c_str(), staged.path().c_str());

    // The archive may have brought its node's identity; this node keeps its
    // own. A node that has none yet takes the archive's.
    const std::string identity_file = std::string(kDaemonDir) + "/" + kIdentityFile;
    std::string identity_bytes;
    const int has_identity = glfs_admin_restore::read_small_file(identity_file, identity_bytes, why);
    if (has_identity < 0 || (has_identity > 0 && !glfs_admin_restore::replace_file(staged.path(), kIdentityFile,
                                                                                   identity_bytes, 0600, why))) {
        log.logMessage(kTag, 0, "Failed to keep this node's identity [%s]: %s", identity_file.c_str(), why.c_str());
        return 1;
    }
    if (has_identity > 0) log.logMessage(kTag, 0, "Kept this node's identity [%s]", identity_file.c_str());

    std::string info;
    if (!read_volume_info(staged.path(), volume, info, why)) {
        log.logMessage(kTag, 0, "Failed to get volune-id from volume name [%s]", volume.c_str());
        log.logMessage(kTag, 0, "Volume info refused: %s", why.c_str());
        return 1;
    }
    const std::string identity = glfs_admin_volume_id::info_value(info, "volume-id");
    log.logMessage(kTag, 0, "Volume [%s] has volume-id [%s]", volume.c_str(), identity.c_str());
    std::string id_hex;
    if (!glfs_admin_volume_id::to_xattr_hex(identity, id_hex)) {
        log.logMessage(kTag, -1, "Volume-id [%s] of volume [%s] is not a UUID", identity.c_str(), volume.c_str());
        return 1;
    }
    const std::string id_bytes = glfs_admin_volume_id::xattr_hex_to_bytes(id_hex);
    for (const std::string& dir : dirs)
        if (!brick_dir_usable(log, dir, root.st_dev, id_bytes)) return 1;

    // ---- stop
    glfs_command stop(glfs_kind::service_change, "service glusterd stop");
    if (stop.run([&](const char* err) {
            log.logMessage(kTag, 0, "Failed to stop glusterd service using command  [%s] error [%s]", stop.c_str(),
                           err);
        }) != 0) {
        after_failed_stop(log);
        return 1;
    }
    log.logMessage(kTag, 0, "Successfully stopped the glusterd service");
    back_in_service guard(log, staged);

    // ---- swap: the live directory's other entries are moved, not copied,
    // so a brick kept there (GlusterFS's shared storage) keeps its inodes,
    // its volume id and its hard links.
    if (!glfs_admin_restore::move_missing(kDaemonDir, staged.path(), guard.moved(), why)) {
        log.logMessage(kTag, 0, "Failed to keep the files of [%s]: %s", kDaemonDir, why.c_str());
        return 1;
    }
    if (!glfs_admin_restore::exchange(staged.path(), kDaemonDir, why)) {
        log.logMessage(kTag, 0, "Failed to put the metadata in place: %s", why.c_str());
        return 1;
    }
    guard.swapped();
    log.logMessage(kTag, 0, "Metadata of [%s] in place", archive.c_str());

    // ---- mark: a brick directory carries the id's 16 bytes, not its text.
    if (set_volume_id) {
        for (const std::string& directory : dirs) {
            try {
                add_single_extended_attribute(kVolumeIdAttribute, id_hex, directory);
            } catch (const ZqException&) {
                log.logMessage(kTag, 0, "Failed set extened attribute trusted.glusterfs.volume-id on path [%s]",
                               directory.c_str());
                return 1;
            }
            // GlusterFS makes a brick's ".glusterfs" when the volume is
            // created, and a brick process will not start without it (so
            // that it never serves an unmounted directory): a new disk lacks
            // it.
            const std::string hidden = directory + "/" + kHiddenDir;
            if (::mkdir(hidden.c_str(), 0600) != 0 && errno != EEXIST) {
                log.logMessage(kTag, 0, "Failed to create [%s] error [%s]", hidden.c_str(), ::strerror(errno));
                return 1;
            }
        }
    }

    // ---- start
    glfs_command start(glfs_kind::service_change, "service glusterd start");
    if (start.run([&](const char* err) {
            log.logMessage(kTag, 0, "Failed to start glusterd service using command  [%s] error [%s]", start.c_str(),
                           err);
        }) != 0) {
        guard.start_failed();
        return 1;
    }
    guard.started();
    log.logMessage(kTag, 0, "Successfully started  the glusterd service");
    fix_gluster_volsize();

    // The heal needs this node's bricks served and, where the volume has
    // one, its self-heal daemon running: success means they are.
    const bool wait_for_self_heal = glfs_admin_volume_id::has_self_heal_daemon(info);
    const Clock::time_point started = Clock::now();
    glfs_command status(glfs_kind::gluster_query, "gluster volume status");
    status.arg(volume).deadline(kStatusDeadlineS);
    for (unsigned int poll = 1;; ++poll) {
        std::string out;
        // While the daemon comes up the command fails; that is what is waited out.
        const bool answered = status.run(out, [](const char*) {}) == 0;
        const bool bricks_online = answered && glfs_admin_brick_status::all_online(out, names);
        if (bricks_online && (!wait_for_self_heal || glfs_admin_brick_status::self_heal_online_here(out))) break;
        if (poll >= kReadyPolls || Clock::now() - started >= kReadyLimit) {
            if (!bricks_online)
                log.logMessage(kTag, 0, "Bricks [%s] of volume [%s] not online after [%.1f] s (command [%s])",
                               joined(names).c_str(), volume.c_str(), seconds_since(started), status.c_str());
            else
                log.logMessage(kTag, 0,
                               "Self-heal daemon of volume [%s] not online on this node after [%.1f] s (command "
                               "[%s])",
                               volume.c_str(), seconds_since(started), status.c_str());
            staged.keep();
            log.logMessage(kTag, 0, "The previous [%s] is kept in [%s]", kDaemonDir, staged.path().c_str());
            return 1;
        }
        WYSLEEP_InTeRnAl(kReadyPollMs, kSourceFile, __LINE__);
    }
    log.logMessage(kTag, 0, "Bricks [%s] of volume [%s] online after [%.1f] s", joined(names).c_str(), volume.c_str(),
                   seconds_since(started));
    if (!staged.remove(why))
        log.logMessage(kTag, 0, "Failed to remove the previous [%s] from [%s]: %s", kDaemonDir, staged.path().c_str(),
                       why.c_str());

    // ---- heal
    glfs_command heal(glfs_kind::gluster_change, "gluster volume heal");
    heal.arg(volume);
    if (heal.run([&](const char* err) {
            log.logMessage(kTag, 0, "Failed to start healing using command  [%s] error [%s]", heal.c_str(), err);
        }) != 0)
        return 1;
    return 0;
}
