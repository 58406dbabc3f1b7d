// New nodes on the local three-node pool (run on node 1): the health test of
// the peer-file copy on a real peers directory, a volume created over nodes
// that are not peers yet (names made resolvable, every ordered pair probed,
// peer files saved on every node, the five options), and each node's
// firewall zone opened to the others by the firewall script stand-in.
//
// The tests run in order and change the pool's membership: each test that
// needs node 1 alone starts from the pool's base so; it ends with nodes 2
// and 3 as peers. The volume made here is removed at the end.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#include "glfs_admin.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "support/zq_expect.h"
#include "timed_sink.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

using pool_shell::file_text;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

std::string volume_name() {
    static const std::string name =
        "zqn" + std::to_string(getpid()) + "t" + std::to_string(static_cast<long>(time(nullptr)) % 100000);
    return name;
}

Strings listing(const std::string& dir) {
    Strings names;
    std::istringstream in(sh("ls -1 " + dir).out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Connected peers of node k, as its own glusterd reports them.
std::size_t connected_on(int k) {
    return count_of(pool_node::run(k, {"gluster", "peer", "status"}).out, "(Connected)");
}

std::string status_value() {
    std::string value = "<absent>";
    zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, value);
    return value;
}

// The part of a node's log written since `before`.
std::string since(const std::string& path, std::size_t before) {
    const std::string text = file_text(path);
    return text.size() >= before ? text.substr(before) : text;
}

// The node's registry, with every value the library stores recorded.
class RecordingRegistry : public zqhost::RegistryStore {
public:
    RecordingRegistry() : inner_(zqhost::make_sqlite_registry(zqhost::registry_path())) {
        zqhost::HostBackends b;
        b.registry = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
    }
    bool get(const std::string& section, const std::string& name, std::string& value) override {
        return inner_->get(section, name, value);
    }
    bool set(const std::string& section, const std::string& name, const std::string& value) override {
        if (name == S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY) status_writes.push_back(value);
        return inner_->set(section, name, value);
    }
    bool remove(const std::string& section, const std::string& name) override { return inner_->remove(section, name); }
    std::vector<zqhost::RegistryEntry> list(const std::string& section) override { return inner_->list(section); }

    Strings status_writes;

private:
    std::unique_ptr<zqhost::RegistryStore> inner_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- the health of the peer-file copy ------------------------------------------------

TEST(NodesOnPool, PeerFilesHealthOnARealPeersDirectory) {
    ASSERT_NO_FATAL_FAILURE(pool_base::reach({}));
    glfs_admin admin;
    ASSERT_EQ(admin.peer_probe("node2"), 0);
    ASSERT_TRUE(wait_for([] { return connected_on(1) == 1; }, 60));
    // A copy of the settled peers directory; the script stores "0".
    ASSERT_EQ(admin.backup_glusterd_peer_files_local(), 0);
    ASSERT_EQ(status_value(), "0");
    EXPECT_EQ(admin.glusterd_peer_files_healthy(), 0);

    // A peer that joined without a new copy: the live directory holds more,
    // so it counts as healthy and the copy is marked stale.
    ASSERT_EQ(sh("gluster peer probe node3").rc, 0);
    ASSERT_TRUE(wait_for([] { return connected_on(1) == 2 && listing("/var/lib/glusterd/peers").size() == 2; }, 60));
    EXPECT_EQ(admin.glusterd_peer_files_healthy(), 0);
    EXPECT_EQ(status_value(), "1");
    EXPECT_EQ(admin.glusterd_peer_files_healthy(), -1);  // stale: cannot tell

    // A copy that no longer matches a live peer file.
    ASSERT_EQ(admin.backup_glusterd_peer_files_local(), 0);
    ASSERT_EQ(status_value(), "0");
    ASSERT_EQ(admin.glusterd_peer_files_healthy(), 0);
    const Strings copies = listing("/ws/ddb/glusterd/peers");
    ASSERT_FALSE(copies.empty());
    std::ofstream("/ws/ddb/glusterd/peers/" + copies.front(), std::ios::app) << "state=99\n";
    EXPECT_EQ(admin.glusterd_peer_files_healthy(), 1);
    EXPECT_EQ(status_value(), "0");
    ASSERT_EQ(admin.backup_glusterd_peer_files_local(), 0);
    EXPECT_EQ(admin.glusterd_peer_files_healthy(), 0);
}

// ---- a volume over nodes that are not peers yet ---------------------------------------

TEST(NodesOnPool, CreateVolumeBringsNodesThatAreNotPeersIn) {
    ASSERT_NO_FATAL_FAILURE(pool_base::reach({}));
    const std::string name = volume_name();
    const std::string arch_log = "/var/log/zqpool/arch.log";
    std::size_t arch_before[4], zqavahi_before[4];
    for (int k = 1; k <= 3; ++k) {
        arch_before[k] = file_text(pool_node::file(k, arch_log)).size();
        zqavahi_before[k] = file_text(pool_node::file(k, "/var/log/zqpool/zqavahi.log")).size();
    }
    std::list<std::string> bricks;
    for (int set = 1; set <= 2; ++set)
        for (int k = 1; k <= 3; ++k)
            bricks.push_back("node" + std::to_string(k) + ":/ws/disk1/" + name + "-" + std::to_string(set));

    Clock::time_point started, returned;
    {
        RecordingRegistry registry;
        TimedSink sink;
        glfs_admin admin;
        started = Clock::now();
        ASSERT_EQ(admin.create_volume(name, GLFS_VOL_DISTRIBUTED_DISPERSE, 3, 1, 0, bricks), 0);
        returned = Clock::now();

        // The library marked the copy stale once; the copy on this node
        // that followed stored "0".
        EXPECT_EQ(registry.status_writes, Strings{"1"});
        EXPECT_EQ(status_value(), "0");

        const auto scanned = sink.first("glfs_admin::scan_volumes", "Succesfully extracted the list");
        const auto creating = sink.first("glfs_volume::create_volume", "Received request");
        const auto created = sink.first("glfs_admin::create_volume", "Succesfully created volume");
        std::printf(
            "create_volume (3 nodes, 2 x (2 + 1)): scan %.0f ms, node preparation %.0f ms, create+start %.0f "
            "ms, options %.0f ms, total %.0f ms\n",
            ms(started, scanned), ms(scanned, creating), ms(creating, created), ms(created, returned),
            ms(started, returned));
    }

    // Names made resolvable on every node, every ordered pair probed.
    const std::string calls = since(pool_node::file(1, arch_log), arch_before[1]);
    for (int a = 1; a <= 3; ++a) {
        const std::string on_node = since(pool_node::file(a, arch_log), arch_before[a]);
        for (int b = 1; b <= 3; ++b) {
            if (a == b) continue;
            const std::string sa = std::to_string(a), sb = std::to_string(b);
            EXPECT_EQ(count_of(calls, "called: probe node" + sa + "-dp node" + sb + "\n"), 1u) << a << "->" << b;
            EXPECT_EQ(count_of(on_node, "resolve: node" + sb + " -> 127.1.1." + sb), 1u) << "on node " << a;
        }
    }
    for (int k = 1; k <= 3; ++k) EXPECT_TRUE(wait_for([k] { return connected_on(k) == 2; }, 60)) << "node " << k;

    // Peer files saved on every node (the copy holds the live files).
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NE(count_of(since(pool_node::file(k, "/var/log/zqpool/zqavahi.log"), zqavahi_before[k]),
                           "backup_peer_files: copied"),
                  0u)
            << "node " << k;
        const Strings copy = listing(pool_node::file(k, "/ws/ddb/glusterd/peers"));
        const Strings live = listing(pool_node::file(k, "/var/lib/glusterd/peers"));
        EXPECT_FALSE(copy.empty()) << "node " << k;
        EXPECT_TRUE(std::includes(live.begin(), live.end(), copy.begin(), copy.end())) << "node " << k;
    }

    // The volume runs with its options.
    const Shell info = sh("gluster volume info " + name);
    EXPECT_NE(info.out.find("Status: Started"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Type: Distributed-Disperse"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Number of Bricks: 2 x (2 + 1) = 6"), std::string::npos) << info.out;
    std::vector<std::pair<std::string, std::string>> options = {{"performance.read-ahead", "off"},
                                                                {"auth.allow", "node1,node2,node3"}};
    const std::vector<std::pair<std::string, std::string>> nfs_options = {
        {"nfs.export-dirs", "off"}, {"nfs.export-volumes", "off"}, {"nfs.disable", "on"}};
    // GlusterFS 11 has no nfs.* options: creation leaves them out there, and
    // the pool has none of them to show.
    const bool gluster11 = sh("gluster --version").out.starts_with("glusterfs 11.");
    if (!gluster11) options.insert(options.begin(), nfs_options.begin(), nfs_options.end());
    for (const auto& [key, value] : options) {
        const std::string got = sh("gluster volume get " + name + " " + key).out;
        EXPECT_TRUE(std::regex_search(
            got, std::regex("\n" + std::regex_replace(key, std::regex("\\."), "\\.") + " +" + value + " *\n")))
            << got;
    }
    if (gluster11) {
        for (const auto& option : nfs_options)
            EXPECT_NE(sh("gluster volume get " + name + " " + option.first).rc, 0) << option.first;
        EXPECT_EQ(sh("grep -c '^nfs\\.' /var/lib/glusterd/vols/" + name + "/info").out, "0\n");
    }

    // The same name again: refused before anything changes.
    const std::size_t calls_before = file_text(pool_node::file(1, arch_log)).size();
    glfs_admin again;
    EXPECT_ZQ_THROW(again.create_volume(name, GLFS_VOL_DISTRIBUTED_DISPERSE, 3, 1, 0, bricks),
                    "Volume is already part of cluster: " + name);
    EXPECT_EQ(file_text(pool_node::file(1, arch_log)).size(), calls_before);
    EXPECT_EQ(sh("gluster volume info " + name).out, info.out);
}

// ---- firewall zones ----------------------------------------------------------------------

TEST(NodesOnPool, FirewallZonesGetTheOtherNodesAddresses) {
    const std::string zone = "/var/lib/zqpool/firewalld/internal.sources";
    for (int k = 1; k <= 3; ++k) pool_node::sh(k, "rm -f " + zone);
    // This node has no module list to show: a packet filter is named.
    zqhost::testing::TempDir dir;
    zqhost::testing::FixedTables tables;
    tables.module_list = dir.file("modules");
    std::ofstream(tables.module_list)
        << "iptable_filter 16384 1 - Live 0x0\nip_tables 32768 1 iptable_filter, Live 0x0\n";
    zqhost::HostBackends b;
    b.tables = &tables;
    zqhost::ScopedHostBackend scope(b);
    std::size_t log_before[4];
    for (int k = 1; k <= 3; ++k)
        log_before[k] = file_text(pool_node::file(k, "/var/log/zqpool/zqfirewalld.log")).size();

    glfs_admin admin;
    EXPECT_EQ(admin.firewall_add_nodes({"node1", "node2", "node3"}), 0);

    for (int k = 1; k <= 3; ++k) {
        Strings expected;
        for (int other = 1; other <= 3; ++other)
            if (other != k) expected.push_back("127.1.1." + std::to_string(other));
        std::istringstream in(file_text(pool_node::file(k, zone)));
        Strings got;
        for (std::string line; std::getline(in, line);) got.push_back(line);
        EXPECT_EQ(got, expected) << "node " << k;
        const std::string log = since(pool_node::file(k, "/var/log/zqpool/zqfirewalld.log"), log_before[k]);
        EXPECT_EQ(count_of(log, "skipped an empty address"), 0u) << log;
    }
}

TEST(NodesOnPool, Cleanup) {
    pool_volume::remove(volume_name());
}

}  // namespace
