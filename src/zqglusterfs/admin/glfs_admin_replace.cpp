// glfs_admin: a replaced node takes over its predecessor's place in a
// volume. Run on the new node, in named steps over one plan, each of which
// logs its own failure and says whether the next may run:
//   check        - the brick names, the volume name and the daemon
//                  directory (no mount point below it);
//   stage        - the archive checked and unpacked beside the live daemon
//                  directory, with this node's identity; the volume's id;
//   check bricks - each brick directory against that id;
//   agree        - the volume's other nodes reject no peer;
//   stop         - the daemon;
//   swap         - what the live directory holds and the staged one lacks
//                  moved into it, then the two exchanged in one rename;
//   mark         - the bricks given the volume's id;
//   start        - the daemon, then its bricks and self-heal daemon waited
//                  for;
//   heal.
// Nothing changes on the node before the stop. Once the daemon is stopped,
// one guard puts the node back in service on every way out: the old
// directory exchanged back when the new one never started (never under a
// running daemon), and the daemon started again. The old directory is
// removed only once the daemon serves the bricks from the new one; on any
// other way out it stays, and its place is logged.
#include <errno.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_brick_status.h"
#include "glfs_admin_glusterd_service.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_peer_agreement.h"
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

// What the steps work from: the request, and what the checks and the
// staging learn on the way.
struct replacement {
    std::string volume;
    std::string archive;
    bool set_volume_id = false;
    std::vector<std::string> names;  // the bricks as given, "host:/dir"
    std::vector<std::string> dirs;   // their directories on this node
    dev_t root_device = 0;
    std::string info;      // the volume's info file as the new directory holds it
    std::string id_hex;    // the volume's id as setfattr takes it
    std::string id_bytes;  // and as a brick directory carries it
};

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

// The raw bytes of a brick directory's volume-id attribute, the one way
// the replacement reads it: without following a symlink, and whole, so
// that an overlong value is never taken for "none". Empty when it has none
// (or an empty one) or it cannot be read.
std::string volume_id_on(const std::string& dir) {
    std::string value(XATTR_SIZE_MAX, '\0');
    const ssize_t size = ::lgetxattr(dir.c_str(), kVolumeIdAttribute, value.data(), value.size());
    value.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return value;
}

// The staging directory (the old daemon directory once swapped out, or the
// live entries moved into it) stays where it is, and its place is logged.
void keep_previous(glfs_debug& log, glfs_admin_restore::staging_dir& staged) {
    staged.keep();
    log.logMessage(kTag, 0, "The previous [%s] is kept in [%s]", kDaemonDir, staged.path().c_str());
}

void start_glusterd_again(glfs_debug& log) {
    glfs_admin_glusterd::start(log,
                               {kTag, -1, nullptr, "Started the glusterd service again after the failed replacement"});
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
            const glfs_admin_glusterd::state state = glfs_admin_glusterd::query(log_, kTag);
            if (state == glfs_admin_glusterd::state::running) {
                log_.logMessage(kTag, 0, "The glusterd service runs on the new [%s] although its start failed",
                                kDaemonDir);
                keep_previous(log_, staged_);
                return;
            }
            may_exchange = state == glfs_admin_glusterd::state::stopped;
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
        if (!previous_back || !moved_.empty()) keep_previous(log_, staged_);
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

void archive_refused(glfs_debug& log, const replacement& plan, const std::string& why) {
    log.logMessage(kTag, 0, "Failed to uncompress the metadata at [%s]", plan.archive.c_str());
    log.logMessage(kTag, 0, "Archive refused: %s", why.c_str());
}

// ---- the steps

// The request as a plan. A brick name without a colon throws here, before
// anything runs.
replacement plan_of(const std::string& volume, const std::list<std::string>& bricks, bool set_volume_id,
                    const std::string& archive) {
    replacement plan;
    plan.volume = volume;
    plan.archive = archive;
    plan.set_volume_id = set_volume_id;
    for (const std::string& name : bricks) {
        glfs_brick brick(name);
        plan.names.push_back(name);
        plan.dirs.push_back(brick.get_mnt_path());
    }
    return plan;
}

bool check(glfs_debug& log, replacement& plan) {
    if (!plain_volume_name(plan.volume)) {
        log.logMessage(kTag, 0, "Volume name [%s] is not a plain name", plan.volume.c_str());
        return false;
    }
    struct stat root {};
    if (::stat("/", &root) != 0 || !replaceable_by_rename(kDaemonDir)) {
        log.logMessage(kTag, 0, "[%s] is not a directory that can be replaced in one rename", kDaemonDir);
        return false;
    }
    plan.root_device = root.st_dev;
    std::string why;
    std::string mount_point;
    const int mounted = glfs_admin_restore::find_mount_point(kDaemonDir, mount_point, why);
    if (mounted > 0)
        log.logMessage(kTag, 0, "[%s] holds the mount point [%s], which a rename would not move", kDaemonDir,
                       mount_point.c_str());
    else if (mounted < 0)
        log.logMessage(kTag, 0, "Cannot look through [%s]: %s", kDaemonDir, why.c_str());
    return mounted == 0;
}

// Unpacks the archive into `staged`, keeps this node's identity there and
// reads the volume's id from the info file the new directory will hold.
bool stage(glfs_debug& log, replacement& plan, glfs_admin_restore::staging_dir& staged) {
    std::string why;
    const int archive_fd = glfs_admin_restore::open_archive(plan.archive, why);
    if (archive_fd < 0) {
        archive_refused(log, plan, why);
        return false;
    }
    const bool unpacked = staged.make_beside(kDaemonDir, why) &&
                          zqpx_utils::unpack_subtree(archive_fd, kDaemonDirInArchive, staged.path(), why) == 0;
    ::close(archive_fd);
    if (!unpacked) {
        archive_refused(log, plan, why);
        return false;
    }
    log.logMessage(kTag, 0, "Metadata at [%s] staged in [%s]", plan.archive.c_str(), staged.path().c_str());

    // The archive may have brought its node's identity; this node keeps its
    // own. A node that has none yet takes the archive's.
    const std::string identity_file = std::string(kDaemonDir) + "/" + kIdentityFile;
    std::string identity_bytes;
    const int has_identity = glfs_admin_restore::read_small_file(identity_file, identity_bytes, why);
    if (has_identity < 0 || (has_identity > 0 && !glfs_admin_restore::replace_file(staged.path(), kIdentityFile,
                                                                                   identity_bytes, 0600, why))) {
        log.logMessage(kTag, 0, "Failed to keep this node's identity [%s]: %s", identity_file.c_str(), why.c_str());
        return false;
    }
    if (has_identity > 0) log.logMessage(kTag, 0, "Kept this node's identity [%s]", identity_file.c_str());

    if (!read_volume_info(staged.path(), plan.volume, plan.info, why)) {
        log.logMessage(kTag, 0, "Failed to get volune-id from volume name [%s]", plan.volume.c_str());
        log.logMessage(kTag, 0, "Volume info refused: %s", why.c_str());
        return false;
    }
    const std::string identity = glfs_admin_volume_id::info_value(plan.info, "volume-id");
    log.logMessage(kTag, 0, "Volume [%s] has volume-id [%s]", plan.volume.c_str(), identity.c_str());
    if (!glfs_admin_volume_id::to_xattr_hex(identity, plan.id_hex)) {
        log.logMessage(kTag, -1, "Volume-id [%s] of volume [%s] is not a UUID", identity.c_str(), plan.volume.c_str());
        return false;
    }
    plan.id_bytes = glfs_admin_volume_id::xattr_hex_to_bytes(plan.id_hex);
    return true;
}

// Each brick directory of this node: a real directory on a file system of
// its own (a disk that did not mount leaves the directory on the root file
// system, which a heal would fill), not marked for another volume.
bool check_bricks(glfs_debug& log, const replacement& plan) {
    for (const std::string& dir : plan.dirs) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            log.logMessage(kTag, 0, "Brick directory [%s] is not a directory", dir.c_str());
            return false;
        }
        if (st.st_dev == plan.root_device) {
            log.logMessage(kTag, 0, "Brick directory [%s] lies on the root file system: its disk is not mounted",
                           dir.c_str());
            return false;
        }
        const std::string present = volume_id_on(dir);
        if (!present.empty() && present != plan.id_bytes) {
            log.logMessage(kTag, 0, "Brick directory [%s] already carries the volume-id of another volume",
                           dir.c_str());
            return false;
        }
    }
    return true;
}

// The other nodes of the volume (its info file's "brick-N=host:..." lines)
// agree on the pool's peers: a node that rejects a peer would leave the
// replaced node in a pool that does not work, found only after the stop.
// This node's own names are not asked, and a rejection of this node is
// expected while it is being replaced.
bool agree(glfs_debug& log, const replacement& plan) {
    std::set<std::string> own;
    for (const std::string& name : plan.names) own.insert(glfs_brick(name).get_host_name());
    std::set<std::string> others;
    for (const std::string& line : glfs_output::split_lines(plan.info)) {
        const std::string::size_type equals = line.find('=');
        const std::string::size_type colon = line.find(':');
        if (line.rfind("brick-", 0) != 0 || equals == std::string::npos || colon == std::string::npos || colon < equals)
            continue;
        const std::string host = line.substr(equals + 1, colon - equals - 1);
        if (!host.empty() && own.count(host) == 0) others.insert(host);
    }
    std::vector<glfs_admin_peer_agreement::rejection> rejections;
    for (auto& r : glfs_admin_peer_agreement::ask(log, kTag, {others.begin(), others.end()}))
        if (own.count(r.peer) == 0) rejections.push_back(std::move(r));
    if (rejections.empty()) return true;
    log.logMessage(kTag, 0, "The pool's nodes disagree on its peers: %s; nothing was changed",
                   glfs_admin_peer_agreement::describe(rejections).c_str());
    return false;
}

// A stop that failed or ran out of time may still have stopped the daemon:
// it is started again unless it runs.
bool stop(glfs_debug& log) {
    if (glfs_admin_glusterd::stop(log, {kTag, 0, nullptr, "Successfully stopped the glusterd service"}) == 0)
        return true;
    if (glfs_admin_glusterd::query(log, kTag) == glfs_admin_glusterd::state::running)
        log.logMessage(kTag, 0, "The glusterd service still runs after the failed stop");
    else
        start_glusterd_again(log);
    return false;
}

// The live directory's other entries are moved, not copied, so a brick
// kept there (GlusterFS's shared storage) keeps its inodes, its volume id
// and its hard links.
bool swap(glfs_debug& log, const replacement& plan, glfs_admin_restore::staging_dir& staged, back_in_service& guard) {
    std::string why;
    if (!glfs_admin_restore::move_missing(kDaemonDir, staged.path(), guard.moved(), why)) {
        log.logMessage(kTag, 0, "Failed to keep the files of [%s]: %s", kDaemonDir, why.c_str());
        return false;
    }
    if (!glfs_admin_restore::exchange(staged.path(), kDaemonDir, why)) {
        log.logMessage(kTag, 0, "Failed to put the metadata in place: %s", why.c_str());
        return false;
    }
    guard.swapped();
    log.logMessage(kTag, 0, "Metadata of [%s] in place", plan.archive.c_str());
    return true;
}

// A brick directory carries the id's 16 bytes, not its text; one that
// carries a value already keeps it.
bool mark(glfs_debug& log, const replacement& plan) {
    if (!plan.set_volume_id) return true;
    for (const std::string& dir : plan.dirs) {
        const std::string present = volume_id_on(dir);
        try {
            glfs_admin_internal::add_extended_attribute(
                log, kVolumeIdAttribute, plan.id_hex, dir,
                present.empty() ? "" : glfs_admin_volume_id::bytes_to_xattr_hex(present));
        } catch (const ZqException&) {
            log.logMessage(kTag, 0, "Failed set extened attribute trusted.glusterfs.volume-id on path [%s]",
                           dir.c_str());
            return false;
        }
        // GlusterFS makes a brick's ".glusterfs" when the volume is created,
        // and a brick process will not start without it (so that it never
        // serves an unmounted directory): a new disk lacks it.
        const std::string hidden = dir + "/" + kHiddenDir;
        if (::mkdir(hidden.c_str(), 0600) != 0 && errno != EEXIST) {
            log.logMessage(kTag, 0, "Failed to create [%s] error [%s]", hidden.c_str(), ::strerror(errno));
            return false;
        }
    }
    return true;
}

bool start(glfs_debug& log, back_in_service& guard) {
    if (glfs_admin_glusterd::start(log, {kTag, 0, nullptr, "Successfully started  the glusterd service"}) != 0) {
        guard.start_failed();
        return false;
    }
    guard.started();
    return true;
}

// The heal needs this node's bricks served and, where the volume has one,
// its self-heal daemon running: success means they are. Otherwise the
// previous directory is kept.
bool wait_until_served(glfs_debug& log, const replacement& plan, glfs_admin_restore::staging_dir& staged) {
    const bool wait_for_self_heal = glfs_admin_volume_id::has_self_heal_daemon(plan.info);
    const Clock::time_point started = Clock::now();
    glfs_command status(glfs_kind::gluster_query, "gluster volume status");
    status.arg(plan.volume).deadline(kStatusDeadlineS);
    for (unsigned int poll = 1;; ++poll) {
        std::string out;
        // While the daemon comes up the command fails; that is what is waited out.
        const bool answered = status.run(out, [](const char*) {}) == 0;
        const bool bricks_online = answered && glfs_admin_brick_status::all_online(out, plan.names);
        if (bricks_online && (!wait_for_self_heal || glfs_admin_brick_status::self_heal_online_here(out))) break;
        if (poll >= kReadyPolls || Clock::now() - started >= kReadyLimit) {
            if (!bricks_online)
                log.logMessage(kTag, 0, "Bricks [%s] of volume [%s] not online after [%.1f] s (command [%s])",
                               joined(plan.names).c_str(), plan.volume.c_str(), seconds_since(started), status.c_str());
            else
                log.logMessage(kTag, 0,
                               "Self-heal daemon of volume [%s] not online on this node after [%.1f] s (command "
                               "[%s])",
                               plan.volume.c_str(), seconds_since(started), status.c_str());
            keep_previous(log, staged);
            return false;
        }
        WYSLEEP_InTeRnAl(kReadyPollMs, kSourceFile, __LINE__);
    }
    log.logMessage(kTag, 0, "Bricks [%s] of volume [%s] online after [%.1f] s", joined(plan.names).c_str(),
                   plan.volume.c_str(), seconds_since(started));
    return true;
}

// The daemon serves the bricks from the new directory: the old one goes.
void remove_previous(glfs_debug& log, glfs_admin_restore::staging_dir& staged) {
    std::string why;
    if (!staged.remove(why))
        log.logMessage(kTag, 0, "Failed to remove the previous [%s] from [%s]: %s", kDaemonDir, staged.path().c_str(),
                       why.c_str());
}

bool heal(glfs_debug& log, const replacement& plan) {
    glfs_command command(glfs_kind::gluster_change, "gluster volume heal");
    command.arg(plan.volume);
    return command.run([&](const char* err) {
        log.logMessage(kTag, 0, "Failed to start healing using command  [%s] error [%s]", command.c_str(), err);
    }) == 0;
}

}  // namespace

int glfs_admin::replace_node_in_volume(std::string volume, std::string /*unused_second*/, std::string /*unused_third*/,
                                       std::list<std::string> bricks, bool set_volume_id, std::string archive) {
    replacement plan = plan_of(volume, bricks, set_volume_id, archive);
    glfs_admin_restore::staging_dir staged;
    if (!check(log, plan) || !stage(log, plan, staged) || !check_bricks(log, plan) || !agree(log, plan) || !stop(log))
        return 1;
    back_in_service guard(log, staged);
    if (!swap(log, plan, staged, guard) || !mark(log, plan) || !start(log, guard)) return 1;
    fix_gluster_volsize();
    if (!wait_until_served(log, plan, staged)) return 1;
    remove_previous(log, staged);
    return heal(log, plan) ? 0 : 1;
}
