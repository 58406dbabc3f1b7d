// glusterd killed on another node (node 3) part way through a volume
// operation on node 1 (run on node 1 of the local pool).
//
// Creation, right after `gluster volume create` succeeded, before the
// options and the start: GlusterFS 10 sets options and starts a volume
// with a peer's glusterd gone, so the creation succeeds: the volume runs
// on the bricks of the nodes that are up, and "auth.allow" already names
// the volume's hosts (it is never open to every client). Once node 3's
// glusterd is back its brick joins, creating another volume over the same
// nodes succeeds, and a volume that was running before reads back
// byte-exact.
//
// Extension, in two windows of one volume: before `gluster volume
// add-brick`, gluster refuses bricks on the node whose glusterd is gone,
// so the extension throws and the volume keeps its bricks (but new
// directories can stay marked as its bricks, and are made afresh before
// they are added); after it, the bricks are in and "auth.allow" is still
// set with node 3 away, so the extension succeeds. Either way, once node 3's glusterd is back the next
// extension succeeds (or finds nothing new), node 3's new brick comes
// online, and the files written before read back byte-exact.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_volume.h"
#include "support/fault_pool.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/backend.h"
#include "zqhost/zq_exception.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using fault_pool::Undo;
using heal_pool::unique_name;
using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::wait_for;

// The real runner, killing node 3's glusterd once, before or after the
// first command that begins with `prefix` (after: only once it succeeded).
class KillNode3Glusterd : public zqhost::ProcessRunner {
public:
    enum Moment { kBefore, kAfter };
    KillNode3Glusterd(std::string prefix, Moment moment) : prefix_(std::move(prefix)), moment_(moment) {}
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        before(command);
        return after(command, real_->run(command, out, err));
    }
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override {
        before(command);
        return after(command, real_->run_timed(command, out, err, timeout));
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        return real_->open_pipe(command);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe_timed(const std::string& command,
                                                        std::chrono::milliseconds timeout) override {
        return real_->open_pipe_timed(command, timeout);
    }
    std::atomic<bool> killed{false};

private:
    bool matches(const std::string& command) const { return !killed && command.rfind(prefix_, 0) == 0; }
    void before(const std::string& command) {
        if (moment_ == kBefore && matches(command)) kill();
    }
    zqhost::RunResult after(const std::string& command, zqhost::RunResult result) {
        if (moment_ == kAfter && matches(command) && result.status() == 0) kill();
        return result;
    }
    void kill() {
        pool_node::sh(3, "pkill -KILL -x glusterd");
        // Node 1's glusterd notices the lost peer at once (the socket closes).
        wait_for([] { return pool_shell::connected_peers() == 1; }, 30);
        killed = true;
    }
    std::string prefix_;
    Moment moment_;
    zqhost::ProcessRunner* real_ = zqhost::default_backends().runner;
};

std::list<std::string> bricks_of(const std::string& name) {
    std::list<std::string> bricks;
    for (int k = 1; k <= 3; ++k) bricks.push_back("node" + std::to_string(k) + ":/ws/disk1/" + name);
    return bricks;
}

// Stops and deletes the volume and removes the directories of its bricks
// and of `others` on every node.
void remove_volume(const std::string& name, const std::vector<std::string>& others = {}) {
    pool_volume::remove(name, others);
}

bool brick_online(const std::string& volume, const std::string& brick) {
    return sh("gluster volume status " + volume + " " + brick + " --xml").out.find("<status>1</status>") !=
           std::string::npos;
}

// Node 3's glusterd started again, and connected to node 1.
void start_node3_glusterd() {
    ASSERT_EQ(pool_node::sh(3, "service glusterd start").rc, 0);
    ASSERT_TRUE(wait_for([] { return pool_shell::connected_peers() == 2; }, 120)) << sh("gluster peer status").out;
}

glfs_volume read_volume(const std::string& name) {
    glfs_admin admin;
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info(name, volume, false), 0);
    return volume;
}

std::size_t brick_count(const std::string& volume) {
    const std::string info = sh("gluster volume info " + volume).out;
    std::size_t n = 0;
    for (std::size_t p = info.find("\nBrick"); p != std::string::npos; p = info.find("\nBrick", p + 1))
        if (info.compare(p + 6, 1, "s") != 0) ++n;  // "Bricks:" heads the list
    return n;
}

// A file of random bytes written through a FUSE mount of `volume`, and a
// copy of it on this node to compare with later.
bool write_reference_file(const std::string& volume, const std::string& dir) {
    return sh("mkdir -p " + dir + " && mount -t glusterfs node1:/" + volume + " " + dir +
              " && head -c 300000 /dev/urandom > " + dir + "/f && cp " + dir + "/f " + dir + ".copy && umount " + dir)
               .rc == 0;
}

bool reference_file_intact(const std::string& volume, const std::string& dir) {
    const bool mounted = sh("mount -t glusterfs node1:/" + volume + " " + dir).rc == 0;
    const bool same = mounted && sh("cmp " + dir + "/f " + dir + ".copy").rc == 0;
    if (mounted) sh("umount " + dir);
    return same;
}

TEST(RemoteGlusterdKilled, CreationSucceedsClosedAndTheBrickJoinsLater) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    heal_pool::PoolVolume running("rk", "replica 3");
    ASSERT_TRUE(write_reference_file(running.name(), "/tmp/zqfault-rk"));
    const std::string half = unique_name("half");
    const std::string again = unique_name("again");
    Undo cleanup([&] {
        pool_node::sh(3, "service glusterd start");
        wait_for([] { return pool_shell::connected_peers() == 2; }, 120);
        remove_volume(half);
        remove_volume(again);
        sh("rm -f /tmp/zqfault-rk.copy; rmdir /tmp/zqfault-rk");
    });
    {
        KillNode3Glusterd runner("gluster volume create ", KillNode3Glusterd::kAfter);
        zqhost::HostBackends backends;
        backends.runner = &runner;
        zqhost::ScopedHostBackend scope(backends);
        glfs_admin admin;
        std::list<std::string> bricks = bricks_of(half);
        EXPECT_EQ(admin.create_volume(half, GLFS_VOL_REPLICATE, 0, 0, 3, bricks), 0);
        EXPECT_TRUE(runner.killed);
    }
    const std::string info = sh("gluster volume info " + half).out;
    EXPECT_NE(info.find("Status: Started"), std::string::npos) << info;
    EXPECT_EQ(heal_pool::volume_option(half, "auth.allow"), "node1,node2,node3") << info;

    ASSERT_NO_FATAL_FAILURE(start_node3_glusterd());
    {
        glfs_admin admin;
        std::list<std::string> bricks = bricks_of(half);
        EXPECT_THROW(admin.create_volume(half, GLFS_VOL_REPLICATE, 0, 0, 3, bricks), ZqException);  // name taken
        EXPECT_TRUE(wait_for([&] { return brick_online(half, "node3:/ws/disk1/" + half); }, 120))
            << sh("gluster volume status " + half).out;
        std::list<std::string> other = bricks_of(again);
        EXPECT_EQ(admin.create_volume(again, GLFS_VOL_REPLICATE, 0, 0, 3, other), 0);
        EXPECT_NE(sh("gluster volume info " + again).out.find("Status: Started"), std::string::npos);
    }
    EXPECT_TRUE(wait_for([&] { return running.online_bricks() == 3; }, 120));
    EXPECT_TRUE(reference_file_intact(running.name(), "/tmp/zqfault-rk"));
}

// Each window extends the replica 3 volume by one more set of three bricks
// with `extend_volume` on node 1, killing node 3's glusterd at that moment;
// the same extension is run again once node 3's glusterd is back.
TEST(RemoteGlusterdKilled, ExtensionFailsBeforeTheBricksAreAddedAndSucceedsAfter) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    heal_pool::PoolVolume volume("rx", "replica 3");
    const std::string name = volume.name();
    ASSERT_TRUE(write_reference_file(name, "/tmp/zqfault-rx"));
    struct Window {
        const char* what;
        KillNode3Glusterd::Moment moment;
        std::string set;  // the new bricks' directory on each node
        bool extends;     // the extension under the fault succeeds
    };
    const Window windows[] = {
        {"before add-brick", KillNode3Glusterd::kBefore, name + "b", false},
        {"after add-brick", KillNode3Glusterd::kAfter, name + "c", true},
    };
    Undo cleanup([&] {
        pool_node::sh(3, "service glusterd start");
        wait_for([] { return pool_shell::connected_peers() == 2; }, 120);
        remove_volume(name, {windows[0].set, windows[1].set});
        sh("rm -f /tmp/zqfault-rx.copy; rmdir /tmp/zqfault-rx");
    });
    std::size_t bricks = 3;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.what);
        int result = -99;
        bool threw = false;
        double took = 0;
        {
            KillNode3Glusterd runner("gluster volume add-brick", window.moment);
            zqhost::HostBackends backends;
            backends.runner = &runner;
            zqhost::ScopedHostBackend scope(backends);
            glfs_volume record = read_volume(name);
            glfs_admin admin;
            std::list<std::string> set = bricks_of(window.set);
            took = fault_pool::seconds_of([&] {
                try {
                    result = admin.extend_volume(3, record, set);
                } catch (const ZqException&) {
                    threw = true;
                }
            });
            EXPECT_TRUE(runner.killed);
        }
        if (window.extends) {
            EXPECT_FALSE(threw);
            EXPECT_EQ(result, 0);
            bricks += 3;
            EXPECT_EQ(heal_pool::volume_option(name, "auth.allow"), "node1,node2,node3");
        } else {
            EXPECT_TRUE(threw) << "returned " << result;
        }
        EXPECT_EQ(brick_count(name), bricks) << sh("gluster volume info " + name).out;
        std::cout << "glusterd of node 3 killed " << window.what << ": extension "
                  << (threw ? std::string("threw") : "returned " + std::to_string(result)) << " after " << took
                  << " s\n";

        ASSERT_NO_FATAL_FAILURE(start_node3_glusterd());
        // The refused add-brick left new directories marked as bricks of
        // the volume, which gluster refuses to add again; they hold nothing
        // yet and are made afresh.
        if (threw) {
            for (int k = 1; k <= 3; ++k) ASSERT_EQ(pool_node::sh(k, "rm -rf /ws/disk1/" + window.set).rc, 0);
        }
        // The next extension adds what the failed one could not, or finds
        // every brick present.
        glfs_volume record = read_volume(name);
        glfs_admin admin;
        std::list<std::string> set = bricks_of(window.set);
        {
            fault_pool::CapturedLog log;
            int again = -99;
            std::string why;
            try {
                again = admin.extend_volume(3, record, set);
            } catch (const ZqException& e) {
                why = e.formatError();
            }
            EXPECT_EQ(again, 0) << why << "\n" << log.all();
        }
        if (!window.extends) bricks += 3;
        EXPECT_EQ(brick_count(name), bricks);
        EXPECT_TRUE(wait_for([&] { return brick_online(name, "node3:/ws/disk1/" + window.set); }, 120))
            << sh("gluster volume status " + name).out;
    }
    EXPECT_TRUE(reference_file_intact(name, "/tmp/zqfault-rx"));
}

}  // namespace
