// glfs_admin: new nodes of the storage pool. Each node's pool name is made
// resolvable on every node, the nodes probe each other, the peer files are
// saved again, and (a separate call) each node's firewall is opened to the
// others. Every remote step goes through the node tool, which acts on the
// node named in its command line.
#include <list>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_node_tool.h"
#include "glfs_command.h"
#include "glfs_fw.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

const char* const kFirewallCommandFile = "/tmp/zqltfirewall";

std::list<std::string> without(const std::list<std::string>& nodes, const std::string& node) {
    std::list<std::string> others;
    for (const std::string& other : nodes)
        if (other != node) others.push_back(other);
    return others;
}

}  // namespace

int glfs_admin::process_new_nodes(std::string nodes) {
    static const char* const tag = "glfs_admin::process_new_nodes";
    std::list<std::string> list;
    zqpx_utils::tokenize(nodes.data(), ",", list);

    if (make_sp_network_resolvable(list) != 0) {
        log.logMessage(tag, 0, "Failed to make storagepool network hostnames resolvable");
        throw ZqException(tag, "Failed to make storagepool network hostnames resolvable", kSourceFile, __LINE__, -1);
    }
    if (make_peers(list) != 0) {
        log.logMessage(tag, 0, "Failed to probe remote peers");
        throw ZqException(tag,
                          "Failed to probe remote peers. check connectivity between new nodes and existing nodes in "
                          "the cluster",
                          kSourceFile, __LINE__, -1);
    }
    glfs_admin_internal::mark_peer_files_stale(log, tag);
    backup_glusterd_peer_files_in_cluster(list);
    backup_glusterd_peer_files_local();
    fix_gluster_volsize();
    return 0;
}

int glfs_admin::make_sp_network_resolvable(std::list<std::string> nodes) {
    static const char* const tag = "glfs_admin::make_sp_network_resolvable";
    for (const std::string& node : nodes) {
        const std::string pool = zqpx_utils::dp_to_sp(node);
        const std::string mgmt = zqpx_utils::sp_to_dp(node);
        // The node itself says which address its pool name has; every other
        // node is then told the same.
        std::string address;
        int result = glfs_admin_node_tool::name2ip(mgmt, pool, address, [&](const char* err) {
            log.logMessage(tag, -1, "Failed to perform name2ip conversion for [%s] on [%s] error [%s]", pool.c_str(),
                           mgmt.c_str(), err);
        });
        if (result != 0) return result;
        log.logMessage(tag, 0, "hostname [%s] resolves to [%s] on remote node [%s]", pool.c_str(), address.c_str(),
                       mgmt.c_str());

        for (const std::string& other : without(nodes, node)) {
            const std::string other_mgmt = zqpx_utils::sp_to_dp(other);
            result = glfs_admin_node_tool::line(" manage tessellan resolve")
                         .arg(other_mgmt)
                         .arg(pool)
                         .arg(address)
                         .run([&](const char* err) {
                             log.logMessage(tag, -1, "Failed to update <%s,%s> entry on [%s] error [%s]", pool.c_str(),
                                            address.c_str(), other_mgmt.c_str(), err);
                         });
            if (result != 0) return result;
            log.logMessage(tag, 0, "Successfully updated <%s,%s> entry on [%s]", pool.c_str(), address.c_str(),
                           other_mgmt.c_str());
        }
    }
    return 0;
}

int glfs_admin::make_peers(std::list<std::string> nodes) {
    static const char* const tag = "glfs_admin::make_peers";
    std::list<std::string> peers;
    if (get_peers(peers) != 0) {
        log.logMessage(tag, -1, "Failed to extract peers for this node");
        return -1;
    }
    // Once this node is in a pool, only its members probe: a node outside
    // it cannot probe a member, which belongs to another pool.
    const bool in_pool = !peers.empty();
    for (const std::string& prober : nodes) {
        const std::string mgmt = zqpx_utils::sp_to_dp(prober);
        for (const std::string& peer_node : without(nodes, prober)) {
            const std::string peer = zqpx_utils::dp_to_sp(peer_node);
            if (in_pool && !zqpx_utils::is_present(peers, prober) && !zqpx_utils::is_present(peers, mgmt)) {
                log.logMessage(tag, -1, "Skipping peer probe from non cluster node [%s:%s]", mgmt.c_str(),
                               prober.c_str());
                continue;
            }
            const glfs_command command = glfs_admin_node_tool::line("  probe").arg(mgmt).arg(peer);
            const int result = command.run([&](const char* err) {
                log.logMessage(tag, -1, "Failed to probe [%s] on remote node [%s]", peer.c_str(), mgmt.c_str());
                if (command.refused()) log.logMessage(tag, -1, "%s", err);
            });
            if (result != 0) return result;
            log.logMessage(tag, -1, "Successfully probed peer [%s] on remote node [%s]", peer.c_str(), mgmt.c_str());
        }
    }
    return 0;
}

std::string glfs_admin::hname_to_ip(std::string node, std::string name) {
    static const char* const tag = "glfs_admin::hname_to_ip";
    std::string address;
    glfs_admin_node_tool::name2ip(node, name, address, [&](const char* err) {
        log.logMessage(tag, -1, "Failed to perform name2ip conversion for [%s] on [%s] error [%s]", name.c_str(),
                       node.c_str(), err);
    });
    return address;
}

std::string glfs_admin::ip_to_hname(std::string address) {
    static const char* const tag = "glfs_admin::ip_to_hname";
    std::string out;
    if (glfs_admin_node_tool::line(" gethostname").arg(address).run(out, [&](const char* err) {
            // The tool looks the address up here, on this node.
            log.logMessage(tag, -1, "Failed to perform ip2nme conversion for [%s] on [%s] error [%s]", address.c_str(),
                           "this node", err);
        }) != 0)
        return std::string();
    return zqpx_utils::trim(out);
}

int glfs_admin::firewall_add_nodes(std::list<std::string> nodes) {
    static const char* const tag = "glfs_admin::firewall_add_nodes";
    if (nodes.empty()) {
        log.logMessage(tag, 0, "Peer list is empty");
        return 0;
    }
    {
        glfs_fw_mgr firewall;
        if (!firewall.is_fw_enabled()) {
            log.logMessage(tag, 0, "Firewall service is not active, skipping firewall configuration");
            return 0;
        }
    }

    for (const std::string& node : nodes) {
        const std::list<std::string> others = without(nodes, node);
        if (others.empty()) continue;

        // Both names of every other node, resolved on `node` itself. A name
        // that does not resolve there is left out: the script must never be
        // handed an empty address.
        std::string addresses;
        for (const std::string& other : others) {
            for (const std::string& name : {other, zqpx_utils::dp_to_sp(other)}) {
                const std::string address = hname_to_ip(node, name);
                if (address.empty()) {
                    log.logMessage(tag, -1,
                                   "Leaving [%s] out of the firewall zone of node [%s]: it does not resolve there",
                                   name.c_str(), node.c_str());
                    continue;
                }
                if (!addresses.empty()) addresses += ',';
                addresses += address;
            }
        }
        if (addresses.empty()) {
            log.logMessage(tag, -1, "No address of the other nodes resolves on node [%s]", node.c_str());
            return -1;
        }

        // A file that was not written must not be copied: the node would get
        // the previous node's request.
        if (prepare_zqavahi_command_file(kFirewallCommandFile, "add_node internal " + addresses) != 0) {
            log.logMessage(tag, -1, "Failed to write firewall command file [%s] for node [%s]", kFirewallCommandFile,
                           node.c_str());
            return -1;
        }
        int result = copy_file_to_remote_host(kFirewallCommandFile, node);
        if (result != 0) {
            log.logMessage(tag, -1, "Failed to copy firewall command file to [%s]", node.c_str());
            return result;
        }
        // `node` already passed the node tool's checks in the lookups above.
        result = glfs_admin_node_tool::line(" manage tessellan execute")
                     .arg(node)
                     .text(" zqfirewalld.py tessellan_execute")
                     .run([&](const char*) {
                         log.logMessage(tag, -1, "Failed to add firewall nodes to zone of node [%s]", node.c_str());
                     });
        if (result != 0) return result;
    }
    return 0;
}
