// Pool membership and option text on the local three-node pool (run on
// node 1):
// - a volume extended with a brick on a node outside the pool: the node is
//   brought in and "auth.allow" keeps the hosts of the present bricks;
// - a volume created over this node and a node outside the pool while node
//   1 already has a peer: this node probes the new one;
// - a detach of every peer that fails part way: the peer-file copy is made
//   again, so the health test does not report the old copy (which still
//   names the detached peer) as the one to restore;
// - a "group" given a path and a value with a line end: refused, nothing
//   run, the volume as it was.
//
// Each test starts from the pool's base with the peers it needs; each volume
// has a name unique to this run and is removed when its test ends.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "glfs_admin.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "support/zq_expect.h"
#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace {

using Strings = std::vector<std::string>;

using pool_shell::sh;
using pool_shell::wait_for;

std::string name(const char* what) {
    static const std::string run =
        "zqm" + std::to_string(getpid()) + "t" + std::to_string(static_cast<long>(time(nullptr)) % 100000);
    return run + what;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

std::size_t connected_on(int k) {
    return count_of(pool_node::run(k, {"gluster", "peer", "status"}).out, "(Connected)");
}

Strings peers_of_this_node() {
    std::list<std::string> peers;
    glfs_admin admin;
    admin.get_peers(peers);
    return Strings(peers.begin(), peers.end());
}

std::string option_value(const std::string& volume, const std::string& key) {
    const std::string out = sh("gluster volume get " + volume + " " + key).out;
    std::smatch m;
    const std::string escaped = std::regex_replace(key, std::regex("\\."), "\\.");
    if (std::regex_search(out, m, std::regex("\n" + escaped + " +(\\S*)"))) return m[1].str();
    return "<none in: " + out + ">";
}

Strings listing(const std::string& dir) {
    Strings names;
    std::istringstream in(sh("ls -1 " + dir).out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

std::string status_value() {
    std::string value = "<absent>";
    zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, value);
    return value;
}

// The real runner, with every command line recorded; a command equal to
// `failing` is not run but fails as gluster would.
class RecordingRunner : public zqhost::ProcessRunner {
public:
    explicit RecordingRunner(std::string failing = "") : inner_(zqhost::runner()), failing_(std::move(failing)) {
        zqhost::HostBackends backends;
        backends.runner = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        record(command);
        if (command == failing_) {
            out.clear();
            err = "injected failure\n";
            zqhost::RunResult result;
            result.kind = zqhost::ExitKind::exited;
            result.code = 1;
            return result;
        }
        return inner_.run(command, out, err);
    }
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override {
        if (command == failing_) return run(command, out, err);
        record(command);
        return inner_.run_timed(command, out, err, timeout);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        record(command);
        return inner_.open_pipe(command);
    }
    Strings commands() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return commands_;
    }

private:
    void record(const std::string& command) {
        const std::lock_guard<std::mutex> hold(mutex_);
        commands_.push_back(command);
    }

    zqhost::ProcessRunner& inner_;
    std::string failing_;
    mutable std::mutex mutex_;
    Strings commands_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// ---- a brick on a node outside the pool -------------------------------------------------

TEST(MembershipOnPool, ExtendWithABrickOnANewNodeKeepsThePresentHostsAllowed) {
    ASSERT_NO_FATAL_FAILURE(pool_base::reach({2}));
    const std::string volume = name("x");
    const pool_volume::Guard cleanup(volume);
    // Paths of their own: on the pool every node's address is this host's,
    // so a brick is told apart by its path.
    const std::string b1 = "node1:/ws/disk1/" + volume + "-1", b2 = "node2:/ws/disk1/" + volume + "-2",
                      b3 = "node3:/ws/disk1/" + volume + "-3";
    ASSERT_EQ(sh("gluster volume create " + volume + " " + b1 + " " + b2).rc, 0);
    ASSERT_EQ(sh("gluster volume set " + volume + " auth.allow node1,node2").rc, 0);
    ASSERT_EQ(sh("gluster volume start " + volume).rc, 0);
    glfs_admin admin;
    glfs_volume record;
    ASSERT_EQ(admin.extract_volume_info(volume, record, false), 0);

    std::list<std::string> bricks = {b3};
    EXPECT_EQ(admin.extend_volume(0, record, bricks), 0);

    EXPECT_TRUE(wait_for([] { return connected_on(1) == 2; }, 60)) << sh("gluster peer status").out;
    const std::string info = sh("gluster volume info " + volume).out;
    EXPECT_NE(info.find("Brick3: " + b3 + "\n"), std::string::npos) << info;
    EXPECT_EQ(option_value(volume, "auth.allow"), "node1,node2,node3");
}

// ---- a volume over this node and a new node ---------------------------------------------

TEST(MembershipOnPool, CreateOverThisNodeAndANewNodeWhileInAPool) {
    // node1 and node2 are a pool; node3 is outside it. `gluster peer status`
    // on node1 lists node2 only, never node1 itself.
    ASSERT_NO_FATAL_FAILURE(pool_base::reach({2}));
    const std::string volume = name("c");
    const pool_volume::Guard cleanup(volume);
    std::list<std::string> bricks = {"node1:/ws/disk1/" + volume, "node3:/ws/disk1/" + volume};
    glfs_admin admin;

    EXPECT_EQ(admin.create_volume(volume, GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks), 0);

    EXPECT_TRUE(wait_for([] { return connected_on(1) == 2; }, 60)) << sh("gluster peer status").out;
    const std::string info = sh("gluster volume info " + volume).out;
    EXPECT_NE(info.find("Status: Started"), std::string::npos) << info;
    EXPECT_EQ(option_value(volume, "auth.allow"), "node1,node3");
}

// ---- a detach that fails part way ---------------------------------------------------------

TEST(MembershipOnPool, PartialDetachLeavesNoStaleCopyMarkedGood) {
    ASSERT_NO_FATAL_FAILURE(pool_base::reach({2, 3}));
    const Strings peers = peers_of_this_node();
    ASSERT_EQ(peers.size(), 2u);
    glfs_admin admin;
    ASSERT_EQ(admin.backup_glusterd_peer_files_local(), 0);
    ASSERT_EQ(status_value(), "0");
    ASSERT_EQ(admin.glusterd_peer_files_healthy(), 0);

    // The first detach is real; the second fails (gluster here refuses no
    // detach the test can provoke: every node's address is this host's, so
    // no peer counts as holding a brick).
    {
        RecordingRunner runner("gluster peer detach " + peers[1] + " --mode=script");
        EXPECT_EQ(admin.detach_peers(), 1);
    }

    EXPECT_TRUE(wait_for([&] { return peers_of_this_node() == Strings{peers[1]}; }, 30));
    // The copy was made again after the detach: it matches the live
    // directory, so nothing would restore the detached peer from it.
    EXPECT_EQ(status_value(), "0");
    EXPECT_EQ(admin.glusterd_peer_files_healthy(), 0);
    EXPECT_EQ(listing("/ws/ddb/glusterd/peers"), listing("/var/lib/glusterd/peers"));
    EXPECT_EQ(listing("/var/lib/glusterd/peers").size(), 1u);

    ASSERT_NO_FATAL_FAILURE(pool_base::reach({2, 3}));
}

// ---- text gluster would read again ----------------------------------------------------------

TEST(MembershipOnPool, GroupWithAPathAndAValueWithALineEndAreRefused) {
    ASSERT_NO_FATAL_FAILURE(pool_base::reach({2, 3}));
    const std::string volume = name("t");
    const pool_volume::Guard cleanup(volume);
    ASSERT_EQ(sh("gluster volume create " + volume + " node1:/ws/disk1/" + volume + " node2:/ws/disk1/" + volume).rc,
              0);
    ASSERT_EQ(sh("gluster volume set " + volume + " auth.allow node1,node2").rc, 0);
    // The file a group with a path would apply: it opens the volume to
    // another address.
    std::ofstream("/tmp/zq-group-x") << "auth.allow=10.9.9.9\n";
    const std::string before = sh("gluster volume info " + volume).out;

    RecordingRunner runner;
    glfs_admin admin;
    EXPECT_EQ(admin.set_volume_property(volume, "group", "../../../../../../tmp/zq-group-x"), -1);
    EXPECT_EQ(admin.set_volume_property(volume, "user.x", "x\nBrick9: localhost:/etc"), -1);
    glfs_volume record;
    record.set_vol_name(volume);
    EXPECT_ZQ_THROW_TAG(record.set_volume_tunable_param("group", "/tmp/zq-group-x"),
                        "glfs_volume::set_volume_tunable_param", "group [/tmp/zq-group-x] is not a plain group name");
    EXPECT_EQ(runner.commands(), Strings{});

    EXPECT_EQ(option_value(volume, "auth.allow"), "node1,node2");
    EXPECT_EQ(sh("gluster volume info " + volume).out, before);
    // Read back, the volume has its two bricks and no other.
    glfs_volume read;
    ASSERT_EQ(admin.extract_volume_info(volume, read, false), 0);
    EXPECT_EQ(read.get_num_bricks(), 2u);

    ::unlink("/tmp/zq-group-x");
}

}  // namespace
