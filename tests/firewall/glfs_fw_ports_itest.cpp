// The ports glusterd really gives bricks (on the local three-node pool, run
// on node 1) against the rules glfs_fw_mgr makes for their hosts: GlusterFS
// 10 draws each brick's port from its base-port..max-port range, so the
// rule for a host must cover every port `gluster volume status` reports
// for that host's bricks. The rules are recorded, not applied: the pool's
// nodes share the machine's network namespace.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "glfs_fw.h"
#include "glfs_volume.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_process.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

// Brick ports of `gluster volume status`, keyed by host:/path.
std::map<std::string, unsigned int> status_ports(const std::string& volume) {
    std::map<std::string, unsigned int> ports;
    const Shell r = sh("gluster volume status " + volume + " --xml");
    const std::regex node(
        R"(<node>\s*<hostname>([^<]*)</hostname>\s*<path>([^<]*)</path>[\s\S]*?<port>([0-9]+)</port>)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), node), end; it != end; ++it)
        ports[(*it)[1].str() + ":" + (*it)[2].str()] = std::stoul((*it)[3].str());
    return ports;
}

// The first and last port of the one brick rule insert recorded for `host`.
bool brick_rule_range(const std::vector<std::string>& commands, const std::string& host, unsigned int& first,
                      unsigned int& last) {
    const std::regex insert("^iptables -w -I INPUT  1  -p tcp -s " + host + " --dport ([0-9]+):([0-9]+) -j  ACCEPT $");
    for (const std::string& command : commands) {
        std::smatch m;
        if (!std::regex_match(command, m, insert)) continue;
        first = std::stoul(m[1].str());
        last = std::stoul(m[2].str());
        return true;
    }
    return false;
}

// Stops and deletes the volume when the test ends, however it ends.
struct ScratchVolume {
    std::string name;
    ~ScratchVolume() { pool_volume::remove(name); }
};

TEST(FirewallOnPool, BrickRulesCoverThePortsGlusterdGaveTheBricks) {
    ASSERT_NO_FATAL_FAILURE(pool_shell::require_full_pool());

    const ScratchVolume scratch{"zqfw" + std::to_string(getpid()) + "t" + std::to_string(time(nullptr) % 1000000)};
    const std::string& volume = scratch.name;
    std::vector<std::string> bricks;
    for (const char* suffix : {"-1", "-2"})  // one brick per node in each replica set
        for (int node = 1; node <= 3; ++node)
            bricks.push_back("node" + std::to_string(node) + ":/ws/disk1/" + volume + suffix);
    std::string create = "gluster volume create " + volume + " replica 3";
    for (const std::string& b : bricks) create += " " + b;
    const Shell created = sh(create);
    ASSERT_EQ(created.rc, 0) << created.out << created.err;
    const Shell started = sh("gluster volume start " + volume);
    ASSERT_EQ(started.rc, 0) << started.out << started.err;

    std::map<std::string, unsigned int> ports;
    wait_for(
        [&] {
            ports = status_ports(volume);
            bool all = ports.size() == bricks.size();
            for (const auto& [name, port] : ports) all = all && port != 0;
            return all;
        },
        30);
    ASSERT_EQ(ports.size(), bricks.size()) << sh("gluster volume status " + volume).out;

    // This node's own brick daemons, as root runs them, give the same ports.
    {
        glfs_volume record;
        ASSERT_EQ(record.detect_brick_daemons(), 0);
        for (const char* suffix : {"-1", "-2"}) {
            const std::string dir = "/ws/disk1/" + volume + suffix;
            EXPECT_EQ(record.get_brick_port(dir), ports["node1:" + dir]) << dir;
        }
    }

    const std::string glusterd_vol = sh("cat /etc/glusterfs/glusterd.vol").out;
    {
        zqhost::testing::HostFakes fakes;
        fakes.tables.glusterd_vol = "/etc/glusterfs/glusterd.vol";  // this node's own
        fakes.runner.on_prefix("iptables -w ", zqhost::testing::ScriptedResponse{});
        glfs_fw_mgr mgr;
        mgr.fw_type = 1;
        for (int node = 1; node <= 3; ++node) {
            const std::string host = "node" + std::to_string(node);
            fakes.runner.clear_commands();
            ASSERT_EQ(mgr.add_host(host, 2), 0);
            unsigned int first = 0, last = 0;
            ASSERT_TRUE(brick_rule_range(fakes.runner.commands(), host, first, last)) << host;
            for (const auto& [name, port] : ports) {
                if (name.rfind(host + ":", 0) != 0) continue;
                std::printf("%s listens on %u; rule for %s opens %u..%u\n", name.c_str(), port, host.c_str(), first,
                            last);
                EXPECT_GE(port, first) << name << "\n" << glusterd_vol;
                EXPECT_LE(port, last) << name << "\n" << glusterd_vol;
            }
        }
    }
}

}  // namespace
