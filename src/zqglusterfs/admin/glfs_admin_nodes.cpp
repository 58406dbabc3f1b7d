// glfs_admin: new nodes of the storage pool. Each node's pool name is made
// resolvable on every node, the nodes probe each other, the peer files are
// saved again, and (a separate call) each node's firewall is opened to the
// others. Every remote step goes through the node tool, which acts on the
// node named in its command line.
#include <list>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_command_file_lock.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_node_tool.h"
#include "glfs_admin_peer_agreement.h"
#include "glfs_command.h"
#include "glfs_fw.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

const char* const kFirewallCommandFile = "/tmp/zqltfirewall";

// Whether two names name the same node: equal as given, as pool names or
// as management names.
bool same_node(const std::string& a, const std::string& b) {
    return a == b || zqpx_utils::dp_to_sp(a) == zqpx_utils::dp_to_sp(b) ||
           zqpx_utils::sp_to_dp(a) == zqpx_utils::sp_to_dp(b);
}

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

    // A node that rejects a peer would fail the change half-way, after
    // every node was prepared: refused before anything changes.
    std::vector<std::string> pool_names;
    for (const std::string& node : list) pool_names.push_back(zqpx_utils::dp_to_sp(node));
    const auto rejections = glfs_admin_peer_agreement::ask(log, tag, pool_names);
    if (!rejections.empty()) {
        const std::string why = glfs_admin_peer_agreement::describe(rejections);
        log.logMessage(tag, 0, "The pool's nodes disagree on its peers: %s; nothing was changed", why.c_str());
        throw ZqException(tag, "The pool's nodes disagree on its peers: " + why + "; nothing was changed", kSourceFile,
                          __LINE__, -1);
    }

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
    // Each node says which address its pool name has. Every answer is
    // asked for and checked before any node is told one, so that a bad
    // answer leaves every node as it was.
    std::vector<std::string> addresses;
    for (const std::string& node : nodes) {
        const std::string pool = zqpx_utils::dp_to_sp(node);
        const std::string mgmt = zqpx_utils::sp_to_dp(node);
        std::string address;
        const int result = glfs_admin_node_tool::name2ip(mgmt, pool, address, [&](const char* err) {
            log.logMessage(tag, -1, "Failed to perform name2ip conversion for [%s] on [%s] error [%s]", pool.c_str(),
                           mgmt.c_str(), err);
        });
        if (result != 0) return result;
        log.logMessage(tag, 0, "hostname [%s] resolves to [%s] on remote node [%s]", pool.c_str(), address.c_str(),
                       mgmt.c_str());
        addresses.push_back(address);
    }

    auto address = addresses.begin();
    for (const std::string& node : nodes) {
        const std::string pool = zqpx_utils::dp_to_sp(node);
        for (const std::string& other : without(nodes, node)) {
            const std::string other_mgmt = zqpx_utils::sp_to_dp(other);
            const int result = glfs_admin_node_tool::line(" manage tessellan resolve")
                                   .arg(other_mgmt)
                                   .arg(pool)
                                   .arg(*address)
                                   .run([&](const char* err) {
                                       log.logMessage(tag, -1, "Failed to update <%s,%s> entry on [%s] error [%s]",
                                                      pool.c_str(), address->c_str(), other_mgmt.c_str(), err);
                                   });
            if (result != 0) return result;
            log.logMessage(tag, 0, "Successfully updated <%s,%s> entry on [%s]", pool.c_str(), address->c_str(),
                           other_mgmt.c_str());
        }
        ++address;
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
    // The pool is this node's: this node and its listed peers are members.
    // `gluster peer status` never lists the node it runs on, and lists a
    // peer by whichever name it was probed with, so names are compared in
    // both forms.
    std::string self;
    std::string self_address;
    if (zqpx_utils::get_ws_hname(self, self_address) != 0) self.clear();
    std::list<std::string> members = peers;
    if (!self.empty()) members.push_back(self);
    const auto listed_in = [](const std::list<std::string>& names, const std::string& node) {
        for (const std::string& name : names)
            if (same_node(name, node)) return true;
        return false;
    };
    // The members, and every node a successful probe has brought in since.
    std::list<std::string> joined = members;

    // Once this node is in a pool, only its members probe: a node outside
    // it cannot probe a member, which belongs to another pool.
    const bool in_pool = !peers.empty();
    for (const std::string& prober : nodes) {
        const std::string mgmt = zqpx_utils::sp_to_dp(prober);
        for (const std::string& peer_node : without(nodes, prober)) {
            const std::string peer = zqpx_utils::dp_to_sp(peer_node);
            if (in_pool && !listed_in(members, prober)) {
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
            // Either node in this node's pool brings the other in (a node
            // outside can probe this node only while it has no peers).
            if (listed_in(joined, prober) && !listed_in(joined, peer_node)) joined.push_back(peer_node);
            if (listed_in(joined, peer_node) && !listed_in(joined, prober)) joined.push_back(prober);
        }
    }

    // Skipped probers, or probes only among nodes outside this node's pool,
    // leave nodes out of it: the volume would fail later, at its create.
    int left_out = 0;
    for (const std::string& node : nodes) {
        if (listed_in(joined, node)) continue;
        log.logMessage(tag, -1, "Node [%s] is not in the pool of this node [%s]: no member probed it", node.c_str(),
                       self.c_str());
        left_out = -1;
    }
    return left_out;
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
    if (glfs_admin_node_tool::query(" gethostname").arg(address).run(out, [&](const char* err) {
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

    // Both names of every other node, resolved on each node itself. Every
    // address is asked for and checked before any node is sent a request:
    // a name that does not give one address on a node fails the call, since
    // a zone without that node would shut it out.
    std::vector<std::pair<std::string, std::string>> requests;  // node, addresses
    for (const std::string& node : nodes) {
        const std::list<std::string> others = without(nodes, node);
        if (others.empty()) continue;
        std::string addresses;
        for (const std::string& other : others) {
            for (const std::string& name : {other, zqpx_utils::dp_to_sp(other)}) {
                const std::string address = hname_to_ip(node, name);
                if (address.empty()) {
                    log.logMessage(tag, -1,
                                   "Cannot open the firewall zone of node [%s] to [%s]: it does not resolve there",
                                   node.c_str(), name.c_str());
                    return -1;
                }
                if (!addresses.empty()) addresses += ',';
                addresses += address;
            }
        }
        requests.emplace_back(node, addresses);
    }

    for (const auto& [node, addresses] : requests) {
        const glfs_command_file_lock lock(kFirewallCommandFile, log, tag);
        if (!lock.held()) return -1;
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
                     .run([&, target = node](const char*) {
                         log.logMessage(tag, -1, "Failed to add firewall nodes to zone of node [%s]", target.c_str());
                     });
        if (result != 0) return result;
    }
    return 0;
}
