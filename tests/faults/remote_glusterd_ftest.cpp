// glusterd killed on another node (node 3) part way through a volume
// creation on node 1 (run on node 1 of the local pool): right after
// `gluster volume create` succeeded, before the options and the start.
//
// GlusterFS 10 sets options and starts a volume with a peer's glusterd
// gone, so the creation succeeds: the volume runs on the bricks of the
// nodes that are up, and "auth.allow" already names the volume's hosts (it
// is never open to every client). Once node 3's glusterd is back its brick
// joins, creating another volume over the same nodes succeeds, and a volume
// that was running before reads back byte-exact.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>

#include "admin/pool_node.h"
#include "glfs_admin.h"
#include "support/fault_pool.h"
#include "support/heal_pool.h"
#include "support/pool_shell.h"
#include "zqhost/backend.h"
#include "zqhost/zq_exception.h"

namespace {

using fault_pool::Undo;
using heal_pool::unique_name;
using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::wait_for;

// The real runner, killing node 3's glusterd once a `gluster volume create`
// has succeeded.
class KillAfterCreate : public zqhost::ProcessRunner {
public:
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        return after(command, real_->run(command, out, err));
    }
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override {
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
    zqhost::RunResult after(const std::string& command, zqhost::RunResult result) {
        if (!killed && command.rfind("gluster volume create ", 0) == 0 && result.status() == 0) {
            pool_node::sh(3, "pkill -KILL -x glusterd");
            // Node 1's glusterd notices the lost peer at once (the socket closes).
            wait_for([] { return pool_shell::connected_peers() == 1; }, 30);
            killed = true;
        }
        return result;
    }
    zqhost::ProcessRunner* real_ = zqhost::default_backends().runner;
};

std::list<std::string> bricks_of(const std::string& name) {
    std::list<std::string> bricks;
    for (int k = 1; k <= 3; ++k) bricks.push_back("node" + std::to_string(k) + ":/ws/disk1/" + name);
    return bricks;
}

void remove_volume(const std::string& name) {
    sh("gluster --mode=script volume stop " + name + " force");
    sh("gluster --mode=script volume delete " + name);
    for (int k = 1; k <= 3; ++k) pool_node::sh(k, "rm -rf /ws/disk1/" + name);
}

TEST(RemoteGlusterdKilled, CreationSucceedsClosedAndTheBrickJoinsLater) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    heal_pool::PoolVolume running("rk", "replica 3");
    ASSERT_TRUE(sh("mkdir -p /tmp/zqfault-rk && mount -t glusterfs node1:/" + running.name() +
                   " /tmp/zqfault-rk && head -c 300000 /dev/urandom > /tmp/zqfault-rk/f && "
                   "cp /tmp/zqfault-rk/f /tmp/zqfault-rk.copy && umount /tmp/zqfault-rk")
                    .rc == 0);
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
        KillAfterCreate runner;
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

    ASSERT_EQ(pool_node::sh(3, "service glusterd start").rc, 0);
    ASSERT_TRUE(wait_for([] { return pool_shell::connected_peers() == 2; }, 120)) << sh("gluster peer status").out;
    {
        glfs_admin admin;
        std::list<std::string> bricks = bricks_of(half);
        EXPECT_THROW(admin.create_volume(half, GLFS_VOL_REPLICATE, 0, 0, 3, bricks), ZqException);  // name taken
        EXPECT_TRUE(wait_for(
            [&] {
                return sh("gluster volume status " + half + " node3:/ws/disk1/" + half + " --xml")
                           .out.find("<status>1</status>") != std::string::npos;
            },
            120))
            << sh("gluster volume status " + half).out;
        std::list<std::string> other = bricks_of(again);
        EXPECT_EQ(admin.create_volume(again, GLFS_VOL_REPLICATE, 0, 0, 3, other), 0);
        EXPECT_NE(sh("gluster volume info " + again).out.find("Status: Started"), std::string::npos);
    }
    EXPECT_TRUE(wait_for([&] { return running.online_bricks() == 3; }, 120));
    ASSERT_EQ(sh("mount -t glusterfs node1:/" + running.name() + " /tmp/zqfault-rk").rc, 0);
    EXPECT_EQ(sh("cmp /tmp/zqfault-rk/f /tmp/zqfault-rk.copy").rc, 0);
    sh("umount /tmp/zqfault-rk");
}

}  // namespace
