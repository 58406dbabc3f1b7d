// glfs_heal_api on a real FUSE mount of a disperse volume at /ws/glus inside
// node 1: a healthy file, a file written while node 1's brick was down
// (listed by path, then by gfid once the bricks forget its path), and the
// same file after the brick returned and the heal ran.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "glfs_heal_api.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "zqhost/testing/fakes.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using heal_pool::sh;
using pool_shell::wait_for;

void write_via_mount(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    out.close();
    ASSERT_TRUE(out.good()) << path;
}

std::string gfid_of(const std::string& path) {
    char value[256] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), "glusterfs.gfid.string", value, sizeof value);
    return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : "";
}

bool listing_has(const std::string& volume, const std::string& line) {
    const std::string out = sh("gluster volume heal " + volume + " info").out;
    return out.find("\n" + line + " \n") != std::string::npos;
}

TEST(HealApiOnPool, HealthyStaleAndHealedFile) {
    heal_pool::require_full_pool();
    heal_pool::PoolVolume pool_volume("api", "disperse 3 redundancy 1");
    const std::string& name = pool_volume.name();
    pool_volume.mount_at_ws_glus();

    // Healthy: not listed, readable, no wait.
    write_via_mount("/ws/glus/healthy", std::string(10000, 'h'));
    {
        zqhost::testing::RecordingSleeper sleeper;
        zqhost::HostBackends b;
        b.sleeper = &sleeper;
        zqhost::ScopedHostBackend scope(b);
        glfs_heal_api api(name, "/healthy");
        EXPECT_EQ(api.is_file_in_heal_info(), 0);
        EXPECT_EQ(api.is_file_readable_from_mount(), 0);
        EXPECT_EQ(api.heal_file(), 0);
        EXPECT_EQ(api.is_file_stale(), 0);
        for (unsigned int ms : sleeper.sleeps()) EXPECT_EQ(ms, 100u) << "a heal wait for a healthy file";
    }

    // What a client can make on the volume is probed only when it is a
    // regular file: a FIFO (a blocking open would wait for a writer), a
    // symlink to a local device, and a name leaving the mount all read as
    // not readable, at once, with nothing opened.
    ASSERT_EQ(::mkfifo("/ws/glus/fifo", 0644), 0) << std::strerror(errno);
    ASSERT_EQ(::symlink("/dev/zero", "/ws/glus/to_device"), 0) << std::strerror(errno);
    for (const char* hostile : {"/fifo", "/to_device", "/../../etc/hostname"}) {
        zqhost::testing::RecordingSleeper sleeper;
        zqhost::HostBackends b;
        b.sleeper = &sleeper;
        zqhost::ScopedHostBackend scope(b);
        glfs_heal_api api(name, hostile);
        EXPECT_EQ(api.is_file_readable_from_mount(), 1) << hostile;
        EXPECT_EQ(api.heal_file(), 1) << hostile;
    }

    // Written with node 1's brick down: pending on the two other bricks.
    pool_volume.kill_node1_brick();
    write_via_mount("/ws/glus/stale", std::string(20000, 's'));
    const std::string gfid = gfid_of("/ws/glus/stale");
    ASSERT_EQ(gfid.size(), 36u) << "glusterfs.gfid.string [" << gfid << "]";
    ASSERT_TRUE(wait_for([&] { return listing_has(name, "/stale"); }, 30));
    glfs_heal_api stale(name, "/stale");
    EXPECT_EQ(stale.is_file_in_heal_info(), 1);
    EXPECT_EQ(stale.is_file_readable_from_mount(), 0);  // two of three bricks serve it
    // Readable after the three waits: counted as healed although listed.
    EXPECT_EQ(stale.heal_file(), 0);

    // With a one-entry inode table the bricks forget the path and list the
    // file by gfid only: a fresh object does not know it, is_file_stale
    // learns the gfid, and from then on the file is found.
    ASSERT_EQ(sh("gluster volume set " + name + " network.inode-lru-limit 1").rc, 0);
    ASSERT_TRUE(wait_for([&] { return listing_has(name, "<gfid:" + gfid + ">") && !listing_has(name, "/stale"); }, 60))
        << sh("gluster volume heal " + name + " info").out;
    glfs_heal_api by_gfid(name, "/stale");
    EXPECT_EQ(by_gfid.is_file_in_heal_info(), 0);
    EXPECT_EQ(by_gfid.is_file_stale(), 0);  // listed, readable after the waits
    EXPECT_EQ(by_gfid.is_file_in_heal_info(), 1);
    ASSERT_EQ(sh("gluster volume set " + name + " network.inode-lru-limit 16384").rc, 0);

    // Back and healed: no longer listed, and heal_file returns at once.
    pool_volume.restart_bricks();
    EXPECT_TRUE(wait_for([&] { return by_gfid.is_file_in_heal_info() == 0; }, 240))
        << sh("gluster volume heal " + name + " info").out;
    zqhost::testing::RecordingSleeper sleeper;
    zqhost::HostBackends b;
    b.sleeper = &sleeper;
    zqhost::ScopedHostBackend scope(b);
    EXPECT_EQ(by_gfid.heal_file(), 0);
    EXPECT_EQ(by_gfid.is_file_stale(), 0);
    for (unsigned int ms : sleeper.sleeps()) EXPECT_EQ(ms, 100u) << "a heal wait for a healed file";
}

}  // namespace
