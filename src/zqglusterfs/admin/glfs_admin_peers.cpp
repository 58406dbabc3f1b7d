// glfs_admin: membership of the trusted storage pool. Every change of the
// peer set marks the saved copy of the peer files stale and has the files
// saved again on the peers and on this node; a detach marks the copy stale
// before it changes anything.
#include <set>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_command.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

glfs_admin::glfs_admin(std::list<std::string>& hosts) {
    static const char* const tag = "glfs_admin::glfs_admin";
    log.logMessage(tag, 2, "Created new glusterfs admin");
    volumes.clear();
    xlators.clear();
    log.logMessage(tag, 2, "Will probe the supplied peers for this glusterfs instance");
    for (const std::string& host : hosts) {
        try {
            if (probed_peers.count(host) != 0) {
                log.logMessage(tag, 2, "Skipping probing an existing peer [%s]", host.c_str());
                continue;
            }
            std::string address;
            if (zqpx_utils::resolve_hname(host, address) != 0) {
                log.logMessage(tag, 2, "Skipping probing of non resolvable [%s]", host.c_str());
                continue;
            }
            if (peer_probe(host) == 0)
                probed_peers.insert(host);
            else
                log.logMessage(tag, -1, "Failed to probe peer [%s]", host.c_str());
        } catch (const ZqException&) {
            // One host that cannot join must not keep the others out.
            log.logMessage(tag, -1, "Failed to probe peer [%s]", host.c_str());
        }
    }
}

int glfs_admin::peer_probe(std::string host) {
    static const char* const tag = "glfs_admin::peer_probe";
    log.logMessage(tag, 0, "Will probe the peer gluster host [%s]", host.c_str());
    const glfs_command command = glfs_command(glfs_kind::gluster_change, "gluster peer probe").arg(host);
    log.logMessage(tag, 0, "Gluster peer [%s] will be probed using command [%s]", host.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        log.logMessage(tag, 0, "Failed to probe peer [%s] error [%s]", host.c_str(), err);
    });

    glfs_admin_internal::mark_peer_files_stale(log, tag);
    std::list<std::string> peers;
    if (get_peers(peers) != 0) log.logMessage(tag, -1, "Failed to extract peers for this node");
    backup_glusterd_peer_files_in_cluster(peers);
    backup_glusterd_peer_files_local();
    log.logMessage(tag, 0, "Succesfully probed peer [%s]", host.c_str());
    return 0;
}

namespace {

// One detach, as detach_peer runs it, without the peer-file bookkeeping:
// 0, or 1 when gluster refused (logged).
int run_detach(glfs_debug& log, const std::string& host) {
    static const char* const tag = "glfs_admin::detach_peer";
    // Without an answer to its confirmation question gluster detaches
    // nothing and still exits 0.
    const glfs_command command =
        glfs_command(glfs_kind::gluster_change, "gluster peer detach").arg(host).text(" --mode=script");
    if (command.run([&](const char* err) {
            log.logMessage(tag, 0, "Failed to detach peer [%s] error [%s]", host.c_str(), err);
        }) != 0)
        return 1;
    log.logMessage(tag, 0, "Successfully detached peer [%s]", host.c_str());
    return 0;
}

}  // namespace

// A detach changes the peers directory, so the saved copy is marked stale
// before anything changes: a copy still marked good ("0") after a detach
// would be trusted by a restore and bring the detached peer back. When the
// mark cannot be written nothing is detached.
int glfs_admin::detach_peer(std::string host) {
    static const char* const tag = "glfs_admin::detach_peer";
    if (glfs_admin_internal::mark_peer_files_stale(log, tag) != 0) return 1;
    if (run_detach(log, host) != 0) return 1;
    std::list<std::string> peers;
    if (get_peers(peers) != 0) log.logMessage(tag, -1, "Failed to extract peers for this node");
    backup_glusterd_peer_files_in_cluster(peers);
    backup_glusterd_peer_files_local();
    return 0;
}

int glfs_admin::detach_peers() {
    static const char* const tag = "glfs_admin::detach_peers";
    std::list<std::string> peers;
    if (get_peers(peers) != 0) {
        log.logMessage(tag, -1, "Failed to extract peers for this node");
        return -1;
    }
    if (glfs_admin_internal::mark_peer_files_stale(log, tag) != 0) return 1;
    int result = 0;
    bool detached = false;
    for (const std::string& peer : peers) {
        result = run_detach(log, peer);
        if (result != 0) break;
        detached = true;
    }
    // Once one peer has gone, the copy is made again even when a later
    // detach failed: the stale mark alone would leave no usable copy.
    if (detached || peers.empty()) {
        backup_glusterd_peer_files_in_cluster(peers);
        backup_glusterd_peer_files_local();
    }
    if (result != 0) return result;
    log.logMessage(tag, 0, "Successfully detached all the peers");
    return 0;
}

int glfs_admin::get_peers(std::list<std::string>& peers) {
    static const char* const tag = "glfs_admin::get_peers";
    // The status is that of `gluster peer status` itself: with glusterd
    // down it exits 1 and prints its message where the peers would be.
    const glfs_command command(glfs_kind::gluster_query, "gluster peer status");
    std::string out;
    const int result = command.run(out, [](const char*) {});
    if (result != 0) {
        log.logMessage(tag, -1, "Failed to determine peers for the current node");
        return result;
    }
    // Each line holding "Hostname" gives its second blank-separated field
    // (an empty name when it has none).
    for (const std::string& line : glfs_output::split_lines(out)) {
        if (line.find("Hostname") == std::string::npos) continue;
        const std::vector<std::string> fields = glfs_output::split_fields(line, " \t");
        peers.push_back(fields.size() > 1 ? fields[1] : std::string());
    }
    log.logMessage(tag, 0, "Successfully extracted peers");
    return 0;
}

std::string glfs_admin::create_host_list(std::list<std::string>& bricks) {
    std::set<std::string> hosts;
    for (const std::string& brick : bricks) hosts.insert(glfs_brick(brick).get_host_name());
    std::string list;
    for (const std::string& host : hosts) {
        if (!list.empty()) list += ',';
        list += host;
    }
    return list;
}
