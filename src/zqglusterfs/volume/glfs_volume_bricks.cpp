// glfs_volume: brick membership (add, list, presence, subvolumes), the
// add/replace/reset brick commands, and what this node knows about its own
// bricks (brick server ports, block devices).
#include <new>
#include <vector>

#include "glfs_brick_daemons.h"
#include "glfs_command.h"
#include "glfs_volume.h"
#include "glfs_volume_internal.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_volume_internal::kSourceFile;

// Appends the brick to the local list only; no gluster command runs, and a true live flag just
// logs an error before appending anyway. With detect set and a loopback host,
// extract_brick_details fills in the port, online state and block-device details first. Its result
// is not checked, so the brick is appended even if that lookup fails. Ports come from the cache
// built by detect_brick_daemons: call that first, or every local brick gets port 0 and is marked
// offline.
int glfs_volume::add_brick(glfs_brick& brick, bool live, bool detect) {
    static const char* const tag = "glfs_volume::add_brick";
    m_log.logMessage(tag, 0, "Brick [%s] is currently part of Volume [%s]", brick.get_brick_path().c_str(),
                     m_volName.c_str());
    if (live) {
        m_log.logMessage(tag, -1, "Live update currently not supported. Please use add_bricks method instead.");
    } else if (detect && zqpx_utils::is_loop_back_hname(brick.get_host_name())) {
        extract_brick_details(brick);
    }
    m_bricks.push_back(brick);
    // m_numBricks is kept equal to the size of m_bricks; any other path that appends to m_bricks
    // must bump it too.
    ++m_numBricks;
    return 0;
}

// Builds one add-brick command. count is used only for replicate volumes (" replica <count>"). The
// bricks are ordered by sorted_bricks, interleaving them by host. With dispersion 0, hosts
// a{a1,a2} and b{b1,b2} give a1 b1 a2 b2. With dispersion 4 the same list passes (2 per host x 2
// hosts = 4), while 3 hosts with 2 each would throw. Only gluster's view changes; m_bricks is left
// as it was.
int glfs_volume::add_bricks(unsigned int count, std::list<std::string>& bricks) {
    static const char* const tag = "glfs_volume::add_bricks";
    glfs_command command(glfs_kind::gluster_change, "gluster volume add-brick");
    command.arg(m_volName).text(" ");
    switch (m_volType) {
        case GLFS_VOL_DISTRIBUTE:
        case GLFS_VOL_DISPERSE:
            command.text(" ");
            break;
        case GLFS_VOL_REPLICATE:
            command.text(" replica").arg(zqpx_utils::uint_to_string(count));
            break;
        default:
            break;
    }
    std::list<glfs_brick> new_bricks;
    for (const auto& text : bricks) new_bricks.emplace_back(text);
    command.append(glfs_volume_internal::sorted_bricks(m_log, m_volName, m_dispersionFactor, new_bricks));
    m_log.logMessage(tag, 0, "New bricks will be added to volume [%s] using command [%s]", m_volName.c_str(),
                     command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Volume [%s] failed to add bricks error [%s]", m_volName.c_str(), err);
    });
    // Reached only when the command succeeded, because run_or_throw throws on failure, so the
    // replication factor never changes for a failed add.
    if (m_volType == GLFS_VOL_REPLICATE) m_replicationFactor = count;
    m_log.logMessage(tag, 0, "Sucessfully added bricks to volume [%s] replication factor set to [%u]",
                     m_volName.c_str(), m_replicationFactor);
    return 0;
}

int glfs_volume::get_brick_list(std::list<glfs_brick>& out) {
    out.clear();
    out = m_bricks;
    return 0;
}

int glfs_volume::is_brick_present(std::string brick) {
    static const char* const tag = "glfs_volume::is_brick_present";
    const char* name = m_volName.c_str();
    const std::string text = zqpx_utils::trim(brick);
    std::string host;
    std::string path;
    if (glfs_brick::parse_brick_path(text, host, path) != 0) {
        m_log.logMessage(tag, 0, "Failed to parse Brick [%s] in volume [%s]", text.c_str(), name);
        return 0;
    }
    std::string address;
    if (zqpx_utils::resolve_hname(host, address) != 0) {
        m_log.logMessage(tag, 0, "For Brick [%s] in volume [%s] failed to map the hostname to IP address", text.c_str(),
                         name);
        return 0;
    }
    for (const auto& member : m_bricks) {
        // The exact text comparison comes first, so a name lookup happens only for members that
        // differ textually; a member whose host fails to resolve simply does not match.
        bool same = zqpx_utils::trim(member.get_brick_path()) == text;
        if (!same) {
            std::string member_address;
            same = zqpx_utils::resolve_hname(member.get_host_name(), member_address) == 0 &&
                   member.get_mnt_path() == path && member_address == address;
        }
        if (same) {
            m_log.logMessage(tag, 0, "Brick [%s] is currently part of volume [%s]", text.c_str(), name);
            return 1;
        }
    }
    m_log.logMessage(tag, 0, "Brick [%s] is currently not part of volume [%s]", text.c_str(), name);
    return 0;
}

// Records a subvolume locally with no gluster call; names are not checked for duplicates, so the
// same name can appear twice in m_subvols.
int glfs_volume::add_subvol(std::string name, std::list<std::string>& bricks) {
    glfs_subvol subvol;
    subvol.set_subvol_name(std::move(name));
    subvol.add_bricks(bricks);
    m_subvols.push_back(subvol);
    return 0;
}

int glfs_volume::get_volume_map(std::list<glfs_subvol>& out) {
    out = m_subvols;
    return 0;
}

// Runs replace-brick with commit force in one step; on failure run_or_throw throws after the
// callback logs. m_bricks is not updated here.
int glfs_volume::replace_brick(std::string old_brick, std::string new_brick) {
    static const char* const tag = "glfs_volume::replace_brick";
    const glfs_command command = glfs_command(glfs_kind::gluster_change, "gluster volume replace-brick")
                                     .arg(m_volName)
                                     .arg(old_brick)
                                     .arg(new_brick)
                                     .text(" commit force");
    m_log.logMessage(tag, 0, "Old brick will be replaced by new brick in volume [%s] using command [%s]",
                     m_volName.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Volume [%s] failed to repalce brick error [%s]", m_volName.c_str(), err);
    });
    m_log.logMessage(tag, 0, "Successfully replaced brick [%s] with new brick [%s] in volume [%s]", old_brick.c_str(),
                     new_brick.c_str(), m_volName.c_str());
    return 0;
}

// A two-step reset that reuses the same brick as both source and target. A failed start throws
// straight out, since nothing has been committed yet; only a failed commit triggers the recovery
// below.
int glfs_volume::reset_brick(const std::string& brick) {
    static const char* const tag = "glfs_volume::reset_brick";
    glfs_command(glfs_kind::gluster_change, "gluster volume reset-brick")
        .arg(m_volName)
        .arg(brick)
        .text(" start")
        .run_or_throw(tag, kSourceFile, [&](const char* err) {
            m_log.logMessage(tag, 0, "Volume [%s] failed to reset brick start error [%s]", m_volName.c_str(), err);
        });
    try {
        glfs_command(glfs_kind::gluster_change, "gluster volume reset-brick")
            .arg(m_volName)
            .arg(brick)
            .arg(brick)
            .text(" commit force")
            .run_or_throw(tag, kSourceFile, [&](const char* err) {
                m_log.logMessage(tag, 0, "Volume [%s] failed to reset brick commit error [%s]", m_volName.c_str(), err);
            });
    } catch (const ZqException&) {
        // "start" has killed the brick's process; without the commit nothing
        // brings it back, so the volume is started again (force starts only
        // the bricks that are down) before the failure is reported.
        glfs_command restart(glfs_kind::gluster_change, "gluster volume start");
        restart.arg(m_volName).text(" force");
        // The restart's outcome is only logged: success at level 0, failure through the callback
        // at level -1. Neither outcome changes what the caller sees.
        if (restart.run([&](const char* err) {
                m_log.logMessage(tag, -1,
                                 "Failed to bring brick [%s] of volume [%s] back using command [%s] error [%s]",
                                 brick.c_str(), m_volName.c_str(), restart.c_str(), err);
            }) == 0)
            m_log.logMessage(tag, 0, "Brick [%s] of volume [%s] brought back after the failed reset", brick.c_str(),
                             m_volName.c_str());
        // Rethrows the original commit exception, so callers learn the reset failed even when the
        // volume restart brought the brick back.
        throw;
    }
    m_log.logMessage(tag, 0, "Sucessfully reset brick [%s] in  volume [%s]", brick.c_str(), m_volName.c_str());
    return 0;
}

// Fills m_brickPorts once per object, and only from a successful listing. The detected flag is set
// only at the end, so a failed listing leaves it false and a later call retries. Daemons started
// after detection are not seen.
int glfs_volume::detect_brick_daemons() {
    static const char* const tag = "glfs_volume::detect_brick_daemons";
    if (m_brickDaemonsDetected) return 0;
    const glfs_command command(glfs_kind::local_query, glfs_volume_internal::kBrickDaemonListing);
    m_log.logMessage(tag, 1, "Brick daemons will be detected using command [%s]", command.c_str());
    std::string out;
    std::string err;
    const int result = command.run(out, [&](const char* text) { err = text; });
    // ps selects nothing on a node without brick servers and says so only
    // by exiting 1 with no output at all.
    const bool none_running = result == 1 && out.empty() && err.empty();
    // Any other non-zero exit, or exit 1 with some output or error text, is a real failure: the
    // code is returned and the cache is left untouched.
    if (result != 0 && !none_running) {
        m_log.logMessage(tag, -1, "Failed to enumerate the brick daemons on the server");
        return result;
    }

    for (const std::string& line : glfs_output::split_lines(out)) {
        if (line.empty()) continue;
        m_log.logMessage(tag, 1, "Entry [%s]", line.c_str());
        std::string dir;
        unsigned int port = 0;
        // Lines that read_brick_daemon cannot turn into a directory and port are skipped, so one
        // malformed entry does not abort detection.
        if (!glfs_volume_internal::read_brick_daemon(line, dir, port)) continue;
        m_log.logMessage(tag, 1, "<brick [%s] port [%d]>", dir.c_str(), static_cast<int>(port));
        // The first process listed for a directory wins.
        m_brickPorts.emplace(dir, port);
    }
    m_brickDaemonsDetected = true;
    return 0;
}

// Exact string lookup in the cache; 0 means no daemon was listed for that directory, or detection
// has not run. It never triggers detect_brick_daemons itself.
unsigned int glfs_volume::get_brick_port(std::string dir) {
    const auto it = m_brickPorts.find(dir);
    return it == m_brickPorts.end() ? 0 : it->second;
}

int glfs_volume::extract_brick_details(glfs_brick& brick) {
    static const char* const tag = "glfs_volume::extract_brick_details";
    const std::string brick_name = brick.get_brick_path();
    const std::string directory = brick.get_mnt_path();
    // The port and online state are set before the block-device lookup, so they stay on the brick
    // even when that lookup fails.
    const unsigned int port = get_brick_port(directory);
    brick.set_port_num(port);
    m_log.logMessage(tag, 1, "Brick [%s] port [%u]", brick_name.c_str(), port);
    brick.set_is_online(port != 0);

    std::string block_device;
    std::string file_system;
    std::list<std::string> mount_options;
    const int result = zqpx_utils::get_dir_bdev(directory, block_device, file_system, mount_options);
    // On failure the brick's file system, block device and mount options keep whatever values they
    // already had.
    if (result != 0) {
        m_log.logMessage(tag, -1, "Failed to extract block device for directory [%s]", directory.c_str());
        return result;
    }
    brick.set_file_system(file_system);
    brick.set_blk_dev(block_device);
    brick.set_mount_options(zqpx_utils::create_file_sys_args(mount_options));
    return 0;
}

// Creates the block-device manager lazily on first use and is a no-op afterwards; parse_blkdev,
// to_blkdev and get_blkdev all call it first, so any of them can be the first call. Allocation
// failure is turned into a ZqException.
void glfs_volume::alloc_blkdevmgr() {
    static const char* const tag = "glfs_volume::alloc_blkdevmgr";
    if (m_blkdevMgr.manager) return;
    try {
        m_blkdevMgr.manager = std::make_unique<zqpx_blkdevmgr>();
    } catch (const std::bad_alloc&) {
        m_log.logMessage(tag, 0, "Failed to allocate zqpx_blkdevmgr");
        throw ZqException(tag, "Failed to allocate zqpx_blkdevmgr", kSourceFile, __LINE__, -1);
    }
}

int glfs_volume::parse_blkdev() {
    static const char* const tag = "glfs_volume::parse_blkdev";
    alloc_blkdevmgr();
    // Any non-zero result from the enumeration is thrown rather than returned, so the 0 below is
    // returned only on success.
    if (m_blkdevMgr.manager->enumerate_blkdevs(false) != 0) {
        m_log.logMessage(tag, 0, "Failed to enumerate block devices on the server");
        throw ZqException(tag, "Failed to enumerate block devices on the server", kSourceFile, __LINE__, -1);
    }
    return 0;
}

std::string glfs_volume::to_blkdev(std::string path) {
    alloc_blkdevmgr();
    return m_blkdevMgr.manager->to_blkdev(path);
}

int glfs_volume::get_blkdev(std::string name, zqpx_blkdev& record) {
    alloc_blkdevmgr();
    return m_blkdevMgr.manager->get_blkdev(name, record);
}
