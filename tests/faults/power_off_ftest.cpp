// A node powered off while a client on it holds the volume's lock (run on
// node 1 of the local pool): the lock heal-thread sizing takes, on a
// replica 3 volume over nodes 1..3, held by a client on node 3 that
// connected through node 3's glusterd.
//
// A power cut is silent: the node's peers see its connections stop, with no
// FIN or RST. Ending the node's processes alone would close their sockets
// and tell every brick at once, because the pool's nodes share one network
// namespace and kernel. So before node 3's processes end, every packet of
// node 3 is dropped by rules this test adds (in a chain of its own) and
// always removes: all traffic from or to node 3's address (its glusterd and
// brick, and every connection to them), and each TCP connection node 3's
// processes own towards the other nodes. Those leave from 127.0.0.1, the
// source address the kernel gives a loopback connection, so they are
// matched by their address and port pairs, read from the kernel's table at
// the moment of the cut.
//
// While the lock is held, sizing on node 1 gives up at once with -1. After
// the cut the sizing still returns -1 (the lock is held by a client that is
// gone), and the lock is free again only once the bricks of nodes 1 and 2
// have given up on the lost client's connections, which this test measures
// and prints. Then the rules go, node 3 boots, the pool is whole again, the
// sizing succeeds, and the files written before read back byte-exact.
//
// PowerOffHelper.DISABLED_HoldTheLock is not a test of its own: the test
// runs this binary with it on node 3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_lock.h"
#include "glfs_teardown.h"
#include "glfs_volume.h"
#include "support/fault_pool.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "zqhost/backend.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using fault_pool::CapturedLog;
using fault_pool::RegistryValues;
using fault_pool::seconds_of;
using fault_pool::Undo;
using heal_pool::PoolVolume;
using pool_shell::sh;
using pool_shell::wait_for;

const char* const kLockFile = ".zqlt/global_lock_file";
// Written by the helper once it holds the lock.
const char* const kHeldMark = ".zqlt/held";
const char* const kChain = "ZQPOWERCUT3";
const char* const kNode3 = "127.1.1.3";
// How long the helper holds the lock at most, when the test never ends it.
constexpr int kHoldSeconds = 240;
// The bound of the lock's release: GlusterFS's own timeouts for a silent
// peer (TCP keepalive, a client's 42 s ping timeout) with a wide margin.
constexpr int kReleaseBound = 200;
constexpr int kListingDeadline = 60;

std::string bytes_of(int i) {
    return heal_pool::patterned_bytes(30000 + static_cast<std::size_t>(i) * 1231, i);
}

// The library's log lines with the time each was written, to tell where a
// call spent its time.
class TimedLog : public zqhost::LogSink {
public:
    TimedLog() {
        zqhost::HostBackends backends;
        backends.log = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }
    void write(const zqhost::LogRecord& record) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(std::chrono::steady_clock::now(), std::string(record.message));
    }
    // Seconds from `start` to the first line with this message; -1 when none.
    double at(const std::string& message, std::chrono::steady_clock::time_point start) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_)
            if (line.second == message) return std::chrono::duration<double>(line.first - start).count();
        return -1;
    }
    // The same for the first line that holds `part`.
    double at_holding(const std::string& part, std::chrono::steady_clock::time_point start) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_)
            if (line.second.find(part) != std::string::npos)
                return std::chrono::duration<double>(line.first - start).count();
        return -1;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> lines_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// True when this client takes the lock now; it is released again at once.
bool lock_free(glfs_fs& fs) {
    std::unique_ptr<glfs_file> file(fs.allocf());
    if (!file) return false;
    glfs_lock lock(kLockFile, file.get());
    return lock.is_lock_acquired();
}

// "0100007F:C01F" of /proc/net/tcp as "127.0.0.1" and 49183.
bool parse_endpoint(const std::string& text, std::string& address, unsigned& port) {
    const std::size_t colon = text.find(':');
    if (colon != 8) return false;
    const unsigned long raw = std::stoul(text.substr(0, 8), nullptr, 16);
    address = std::to_string(raw & 0xff) + "." + std::to_string((raw >> 8) & 0xff) + "." +
              std::to_string((raw >> 16) & 0xff) + "." + std::to_string((raw >> 24) & 0xff);
    port = static_cast<unsigned>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
}

// Rules dropping each established TCP connection that a process of node 3
// owns and that does not involve node 3's address (the chain's address
// rules drop those), both ways.
std::vector<std::string> rules_for_node3_connections() {
    // Socket inodes of every process of node 3, as node 3 sees them.
    const auto found = pool_node::sh(3,
                                     "for f in /proc/[0-9]*/fd/*; do readlink \"$f\"; done 2>/dev/null | sed -n "
                                     "'s/^socket:\\[\\([0-9]*\\)\\]$/\\1/p'");
    std::set<std::string> inodes;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) inodes.insert(line);

    // The nodes share one network namespace: this node reads the same table.
    std::vector<std::string> rules;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "01" || !inodes.count(inode)) continue;  // 01: established
        std::string local_address, remote_address;
        unsigned local_port = 0, remote_port = 0;
        if (!parse_endpoint(local, local_address, local_port) || !parse_endpoint(remote, remote_address, remote_port))
            continue;
        if (local_address == kNode3 || remote_address == kNode3) continue;
        const std::string out = "-s " + local_address + " --sport " + std::to_string(local_port) + " -d " +
                                remote_address + " --dport " + std::to_string(remote_port);
        const std::string in = "-s " + remote_address + " --sport " + std::to_string(remote_port) + " -d " +
                               local_address + " --dport " + std::to_string(local_port);
        rules.push_back("-p tcp " + out + " -j DROP");
        rules.push_back("-p tcp " + in + " -j DROP");
    }
    return rules;
}

// Every packet of node 3 dropped from now on. The number of connection
// rules through `connections`.
void cut_node3_off(std::size_t& connections) {
    std::vector<std::string> rules = {std::string("-s ") + kNode3 + " -j DROP",
                                      std::string("-d ") + kNode3 + " -j DROP"};
    const std::vector<std::string> owned = rules_for_node3_connections();
    connections = owned.size() / 2;
    rules.insert(rules.end(), owned.begin(), owned.end());
    ASSERT_EQ(sh(std::string("iptables -w 5 -N ") + kChain).rc, 0);
    for (const std::string& rule : rules)
        ASSERT_EQ(sh(std::string("iptables -w 5 -A ") + kChain + " " + rule).rc, 0) << rule;
    // One rule sends the traffic into the chain: the cut takes effect at once.
    ASSERT_EQ(sh(std::string("iptables -w 5 -I INPUT -j ") + kChain).rc, 0);
}

void reconnect_node3() {
    while (sh(std::string("iptables -w 5 -D INPUT -j ") + kChain).rc == 0) {
    }
    sh(std::string("iptables -w 5 -F ") + kChain);
    sh(std::string("iptables -w 5 -X ") + kChain);
}

bool node_off(int k) {
    return pool_node::run(k, {"/bin/true"}).rc == 255;
}

// Every process of node 3 ended, its init last (which powers the node off).
// True once node 3 is off.
bool power_node3_off() {
    if (!node_off(3)) pool_node::sh(3, "kill -9 -1; kill -TERM 1");
    return wait_for([] { return node_off(3); }, 60);
}

// Node 3's glusterd answers its own command line.
bool node3_answers() {
    return pool_node::run(3, {"gluster", "--mode=script", "--timeout=10", "pool", "list"}).rc == 0;
}

// What node 3 shows when its glusterd does not answer.
std::string node3_state() {
    const auto shown = pool_node::sh(3,
                                     "gluster --mode=script --timeout=10 pool list; ls -l /run/glusterd.socket; "
                                     "ps -eo pid,stat,args; tail -n 40 /var/log/glusterfs/glusterd.log");
    return shown.out + shown.err + sh("iptables -S; ss -tanp | grep -c 127.1.1.3").out;
}

// Node 3 booted when it is off (after a shutdown under way has ended), then
// its glusterd and brick back in the pool.
void restore_node3(const PoolVolume& volume) {
    if (!node3_answers()) {
        EXPECT_TRUE(power_node3_off());
        pool_node::boot(3);
    }
    EXPECT_TRUE(wait_for(node3_answers, 90)) << node3_state();
    wait_for([] { return pool_shell::connected_peers() == 2; }, 90);
    wait_for([&] { return volume.online_bricks() == 3; }, 90);
}

// Run on node 3 by the test below (ZQ_LOCK_VOLUME in the environment):
// connects through node 3's glusterd, takes the lock, marks it held and
// keeps it until the node goes off (or kHoldSeconds pass).
TEST(PowerOffHelper, DISABLED_HoldTheLock) {
    const char* volume = std::getenv("ZQ_LOCK_VOLUME");
    ASSERT_NE(volume, nullptr);
    heal_pool::PrivateLibgfapi libgfapi;
    glfs_fs fs(volume, "/var/run/glusterd.socket", "unix", 0);
    ASSERT_TRUE(fs.is_valid());
    struct stat st {};
    if (fs.stat(".zqlt", &st) != 0) {
        ASSERT_EQ(fs.mkdir(".zqlt", 0755), 0);
    }
    std::unique_ptr<glfs_file> file(fs.allocf());
    glfs_lock lock(kLockFile, file.get());
    ASSERT_TRUE(lock.is_lock_acquired());
    ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, std::string("/") + kHeldMark, "held"));
    std::cout << "holding the lock" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(kHoldSeconds));
}

TEST(PoweredOffNode, LockOfItsClientIsFreeAfterGlusterFsGivesUpOnIt) {
    ASSERT_NO_FATAL_FAILURE(pool_shell::require_full_pool());
    heal_pool::PrivateLibgfapi libgfapi;
    PoolVolume volume("po", "replica 3");
    const std::string name = volume.name();
    glfs_volume sizing(name, "", GLFS_VOL_REPLICATE);
    constexpr int kFiles = 3;
    {
        glfs_fs fs(name, "node1", "tcp", 24007);
        ASSERT_TRUE(fs.is_valid());
        for (int i = 0; i < kFiles; ++i)
            ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, "/f" + std::to_string(i), bytes_of(i)));
    }
    // Node 3 and its connections back however the test ends; the volume
    // goes after this.
    Undo restore([&] {
        reconnect_node3();
        restore_node3(volume);
    });

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    pool_node::Result helper;
    std::thread holder([&] {
        helper = pool_node::run(3, {"env", "ZQ_LOCK_VOLUME=" + name, self, "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=PowerOffHelper.DISABLED_HoldTheLock"});
    });
    bool joined = false;
    Undo join([&] {
        if (joined) return;
        // The helper ends with node 3 at the latest.
        power_node3_off();
        holder.join();
    });

    // This node's own client, connected while node 3 is up: it watches the
    // lock through the cut.
    glfs_fs watcher(name, "node1", "tcp", 24007);
    ASSERT_TRUE(watcher.is_valid());
    struct stat st {};
    ASSERT_TRUE(wait_for([&] { return watcher.stat(kHeldMark, &st) == 0; }, 60)) << helper.out << helper.err;

    // Held by a live client: the sizing gives up at once.
    {
        CapturedLog log;
        int rc = 0;
        const double took = seconds_of([&] { rc = sizing.set_heal_thread_count(); });
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(log.has("Unable to lock global lock file")) << log.all();
        EXPECT_LT(took, 15.0);
        std::cout << "lock held by node 3: sizing returned " << rc << " after " << took << " s\n";
    }
    EXPECT_FALSE(lock_free(watcher));

    // The power cut: silence first, then every process of node 3 ends.
    std::size_t connections = 0;
    ASSERT_NO_FATAL_FAILURE(cut_node3_off(connections));
    const auto cut = std::chrono::steady_clock::now();
    const auto since_cut = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    };
    ASSERT_TRUE(power_node3_off());
    holder.join();
    joined = true;
    EXPECT_NE(helper.out.find("holding the lock"), std::string::npos) << helper.out << helper.err;
    std::cout << "node 3 off " << since_cut() << " s after the cut (" << connections
              << " connections of its processes to other nodes dropped)\n";

    // The lost client's lock is still held: the sizing on node 1 gives up,
    // at the lock or, when the pending count meets node 3's silent brick
    // until its deadline (a shorter one than the default keeps that from
    // holding the test), before it: it sizes nothing from a count it could
    // not read.
    {
        RegistryValues deadlines;
        deadlines.set("nGlusterHealListingTimeout", std::to_string(kListingDeadline));
        TimedLog log;
        const auto start = std::chrono::steady_clock::now();
        const int rc = sizing.set_heal_thread_count();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(rc, -1);
        const double opened = log.at("open ret is 0", start);  // the lock is tried right after
        const double refused = log.at("Unable to lock global lock file", start);
        const double unread = log.at_holding("could not be read; heal threads not set", start);
        if (unread < 0) {
            EXPECT_GE(refused, 0.0) << "the sizing failed before it tried the lock";
            EXPECT_LT(refused - opened, 5.0) << "the sizing waited for the lock";
        } else {
            EXPECT_LT(opened, 0.0) << "a count that could not be read went on to the lock";
        }
        EXPECT_LT(took, kListingDeadline + 30.0);
        std::cout << "right after the cut: sizing returned " << rc << " after " << took << " s (lock file open at "
                  << opened << " s, lock refused at " << refused << " s)\n";
    }

    // Until the bricks give up on the lost client's connections. A try may
    // itself wait for this client's own timeout on node 3's silent brick.
    bool freed = false;
    int tries = 0;
    double longest_try = 0;
    while (!freed && since_cut() < kReleaseBound) {
        longest_try = std::max(longest_try, seconds_of([&] { freed = lock_free(watcher); }));
        ++tries;
        if (!freed) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double released = since_cut();
    EXPECT_TRUE(freed) << "still held " << released << " s after the cut";
    std::cout << "lock of the powered-off node's client free " << released << " s after the cut (" << tries
              << " tries from node 1, the longest " << longest_try << " s)\n";

    // The power back: the pool whole again, the sizing goes through and the
    // files written before read back.
    reconnect_node3();
    const double back = seconds_of([&] { restore_node3(volume); });
    std::cout << "node 3 booted and back in the pool after " << back << " s\n";
    EXPECT_EQ(pool_shell::connected_peers(), 2u);
    ASSERT_EQ(volume.online_bricks(), 3) << sh("gluster volume status " + name).out;
    EXPECT_EQ(sizing.set_heal_thread_count(), 0);
    {
        glfs_fs fs(name, "node1", "tcp", 24007);
        ASSERT_TRUE(fs.is_valid());
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(heal_pool::read_through_libgfapi(fs, "/f" + std::to_string(i)), bytes_of(i)) << "f" << i;
    }
    EXPECT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(70)));
}

}  // namespace
