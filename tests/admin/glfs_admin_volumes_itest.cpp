// Volume administration on the local three-node pool (run on node 1): a
// volume extended with one present and one new brick, a brick of a
// replicate volume replaced and another reset, and the small-file options
// read back. Nodes 2 and 3 are made peers first when they are not. Every
// volume made here has a name unique to this run and is deleted at the end.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>

#include "glfs_admin.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/zq_process.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

std::string prefix() {
    static const std::string p =
        "zqv" + std::to_string(getpid()) + "t" + std::to_string(static_cast<long>(time(nullptr)) % 100000);
    return p;
}

std::string option_value(const std::string& volume, const std::string& key) {
    const std::string out = sh("gluster volume get " + volume + " " + key).out;
    std::smatch m;
    const std::string escaped = std::regex_replace(key, std::regex("\\."), "\\.");
    if (std::regex_search(out, m, std::regex("\n" + escaped + " +(\\S*)"))) return m[1].str();
    return "<none in: " + out + ">";
}

std::vector<std::string> brick_lines(const std::string& volume) {
    std::vector<std::string> bricks;
    const std::string out = sh("gluster volume info " + volume).out;
    const std::regex brick("\nBrick[0-9]+: (\\S+)");
    for (std::sregex_iterator it(out.begin(), out.end(), brick), end; it != end; ++it) bricks.push_back((*it)[1].str());
    return bricks;
}

// Online state of every brick in `gluster volume status`, by brick text.
std::map<std::string, bool> online(const std::string& volume) {
    std::map<std::string, bool> state;
    const std::string out = sh("gluster volume status " + volume + " detail").out;
    const std::regex block("Brick\\s*: Brick (\\S+)[\\s\\S]*?Online\\s*: (Y|N)");
    for (std::sregex_iterator it(out.begin(), out.end(), block), end; it != end; ++it)
        state[(*it)[1].str()] = (*it)[2].str() == "Y";
    return state;
}

glfs_volume read_volume(const std::string& name) {
    glfs_admin admin;
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info(name, volume, false), 0);
    return volume;
}

TEST(VolumesOnPool, ExtendWithOnePresentAndOneNewBrick) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    const std::string name = prefix() + "d";
    const pool_volume::Guard cleanup(name);
    const std::string present = "node1:/ws/disk1/" + name + "-a";
    const std::string added = "node2:/ws/disk1/" + name + "-b";
    ASSERT_EQ(sh("gluster volume create " + name + " " + present).rc, 0);
    ASSERT_EQ(sh("gluster volume start " + name).rc, 0);
    glfs_volume volume = read_volume(name);
    glfs_admin admin;

    std::list<std::string> bricks = {present, added};
    EXPECT_EQ(admin.extend_volume(0, volume, bricks), 0);

    EXPECT_EQ(brick_lines(name), (std::vector<std::string>{present, added}));
    EXPECT_EQ(option_value(name, "auth.allow"), "node1,node2");
    EXPECT_TRUE(wait_for([&] { return online(name)[added]; }, 60)) << sh("gluster volume status " + name).out;

    // Everything present: nothing changes.
    glfs_volume extended = read_volume(name);
    EXPECT_EQ(admin.extend_volume(0, extended, bricks), 0);
    EXPECT_EQ(brick_lines(name).size(), 2u);
}

// The common layout: one brick path on every node. Each node of the pool
// has a loopback address of its own (127.1.1.K); a brick of node 2 at the
// path node 1's brick has is another brick, not a present one.
TEST(VolumesOnPool, ExtendOverTheSamePathOnAnotherNode) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    const std::string name = prefix() + "p";
    const pool_volume::Guard cleanup(name);
    const std::string path = "/ws/disk1/" + name;
    ASSERT_EQ(sh("gluster volume create " + name + " node1:" + path).rc, 0);
    ASSERT_EQ(sh("gluster volume start " + name).rc, 0);
    glfs_volume volume = read_volume(name);
    EXPECT_NE(volume.is_brick_present("node1:" + path), 0);
    EXPECT_EQ(volume.is_brick_present("node2:" + path), 0);
    glfs_admin admin;

    std::list<std::string> bricks = {"node2:" + path};
    EXPECT_EQ(admin.extend_volume(0, volume, bricks), 0);

    EXPECT_EQ(brick_lines(name), (std::vector<std::string>{"node1:" + path, "node2:" + path}));
}

TEST(VolumesOnPool, ReplaceAndResetBricksOfAReplicateVolume) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    const std::string name = prefix() + "r";
    const pool_volume::Guard cleanup(name);
    std::string bricks;
    for (int k = 1; k <= 3; ++k) bricks += " node" + std::to_string(k) + ":/ws/disk1/" + name;
    ASSERT_EQ(sh("gluster volume create " + name + " replica 3" + bricks).rc, 0);
    ASSERT_EQ(sh("gluster volume start " + name).rc, 0);
    glfs_volume volume = read_volume(name);
    glfs_admin admin;

    // Both bricks already there: nothing is tried.
    EXPECT_EQ(admin.replace_brick_in_volume(volume, "node1:/ws/disk1/" + name, "node2:/ws/disk1/" + name), -1);

    const std::string old_brick = "node3:/ws/disk1/" + name;
    const std::string new_brick = "node3:/ws/disk1/" + name + "-new";
    EXPECT_EQ(admin.replace_brick_in_volume(volume, old_brick, new_brick), 0);
    EXPECT_EQ(brick_lines(name),
              (std::vector<std::string>{"node1:/ws/disk1/" + name, "node2:/ws/disk1/" + name, new_brick}));
    EXPECT_TRUE(wait_for([&] { return online(name)[new_brick]; }, 60)) << sh("gluster volume status " + name).out;

    // Reset: the brick is taken down and brought back as it was.
    const std::string reset = "node2:/ws/disk1/" + name;
    EXPECT_EQ(admin.reset_brick_in_volume(volume, reset), 0);
    EXPECT_TRUE(wait_for([&] { return online(name)[reset]; }, 60)) << sh("gluster volume status " + name).out;
    EXPECT_EQ(brick_lines(name).size(), 3u);

    // A reset of a brick the volume does not have fails as -1.
    EXPECT_EQ(admin.reset_brick_in_volume(volume, "node2:/ws/disk1/" + name + "-none"), -1);
}

TEST(VolumesOnPool, SmallFileOptionsAreAllSet) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    const std::string name = prefix() + "s";
    const pool_volume::Guard cleanup(name);
    ASSERT_EQ(sh("gluster volume create " + name + " node1:/ws/disk1/" + name).rc, 0);
    glfs_admin admin;

    EXPECT_EQ(admin.optimize_small_file_access(name), 0);

    const std::vector<std::pair<std::string, std::string>> expected = {{"features.cache-invalidation", "on"},
                                                                       {"features.cache-invalidation-timeout", "600"},
                                                                       {"performance.stat-prefetch", "on"},
                                                                       {"performance.cache-invalidation", "on"},
                                                                       {"performance.md-cache-timeout", "600"},
                                                                       {"performance.cache-size", "8GB"},
                                                                       {"client.event-threads", "5"},
                                                                       {"server.event-threads", "5"},
                                                                       {"diagnostics.brick-log-level", "ERROR"},
                                                                       {"diagnostics.client-log-level", "ERROR"},
                                                                       {"performance.parallel-readdir", "on"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(option_value(name, key), value) << key;

    // An option gluster refuses stops the set there.
    EXPECT_NE(admin.set_volume_property(name, "performance.cache-size", "lots"), 0);
    EXPECT_EQ(option_value(name, "performance.cache-size"), "8GB");
}

}  // namespace
