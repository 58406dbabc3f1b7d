// Which bricks `gluster volume status <volume>` shows online, read from the
// real output of GlusterFS 10.3 and 11.1 (each case runs over both sets).
#include <gtest/gtest.h>

#include <regex>

#include "glfs_admin_brick_status.h"
#include "support/gluster10.h"

namespace {

using Strings = std::vector<std::string>;

using gluster10::capture_set;

class BrickStatus : public ::testing::TestWithParam<capture_set> {};

TEST_P(BrickStatus, OnlineColumnOfEachBrickLine) {
    const capture_set& captures = GetParam();
    const std::string all = captures.capture("volume_status_vrep").out;
    const std::string one_down = captures.capture("volume_status_vrep_brick_down").out;
    const std::string daemon_down = captures.capture("glusterd_down_volume_status_vrep").out;
    const std::string not_started = captures.capture("volume_status_vdist_not_started").out;
    struct Case {
        const char* what;
        const std::string& text;
        Strings bricks;
        bool online;
    } cases[] = {
        {"every brick up", all, {"node1:/ws/disk1/vrep", "node2:/ws/disk1/vrep", "node3:/ws/disk1/vrep"}, true},
        {"no brick asked for", all, {}, true},
        {"one brick of three down: the others", one_down, {"node1:/ws/disk1/vrep", "node2:/ws/disk1/vrep"}, true},
        {"one brick of three down: that one", one_down, {"node3:/ws/disk1/vrep"}, false},
        {"one brick of three down: all", one_down, {"node2:/ws/disk1/vrep", "node3:/ws/disk1/vrep"}, false},
        {"a brick the volume lacks", all, {"node4:/ws/disk1/vrep"}, false},
        {"a name that only begins a listed one", all, {"node2:/ws/disk1/vre"}, false},
        {"the daemon does not answer", daemon_down, {"node2:/ws/disk1/vrep"}, false},
        {"volume not started", not_started, {"node1:/ws/disk1/vdist"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(glfs_admin_brick_status::all_online(c.text, c.bricks), c.online) << c.what;
}

// A brick name too long for its column is cut there and goes on, with the
// figures, on the next line.
TEST_P(BrickStatus, LongBrickNameWithItsFiguresOnTheNextLine) {
    const capture_set& captures = GetParam();
    const std::string text = captures.capture("volume_status_vlong").out;
    const std::string brick = "node2:/ws/disk1/a-brick-directory-with-a-name-long-enough-to-wrap";
    ASSERT_EQ(text.find(brick), std::string::npos) << "the capture shows the name whole:\n" << text;
    const std::string down = captures.capture("volume_status_vlong_brick_down").out;
    const std::string other = "node1:/ws/disk1/a-brick-directory-with-a-name-long-enough-to-wrap";
    EXPECT_TRUE(glfs_admin_brick_status::all_online(text, {brick, other}));
    EXPECT_FALSE(glfs_admin_brick_status::all_online(down, {brick}));
    EXPECT_TRUE(glfs_admin_brick_status::all_online(down, {other}));
    EXPECT_FALSE(glfs_admin_brick_status::all_online(text, {"node2:/ws/disk1/a-brick-directory-wit"}));
}

// This node's self-heal daemon is the row "Self-heal Daemon on localhost".
// The captures show it up only; the row of one that is down reads as a
// brick's that is down does (N/A, N/A, N, N/A).
TEST_P(BrickStatus, SelfHealDaemonOfThisNode) {
    const capture_set& captures = GetParam();
    const std::string all = captures.capture("volume_status_vrep").out;
    // The daemon's PID differs from capture to capture.
    const std::string local_down =
        std::regex_replace(all, std::regex("(Self-heal Daemon on localhost +N/A +N/A +)Y( +)[0-9]+"), "$1N$2N/A");
    ASSERT_NE(local_down, all);
    const std::string other_down =
        std::regex_replace(all, std::regex("(Self-heal Daemon on node3 +N/A +N/A +)Y( +)[0-9]+"), "$1N$2N/A");
    ASSERT_NE(other_down, all);
    struct Case {
        const char* what;
        std::string text;
        bool online;
    } cases[] = {
        {"replicate, all up", all, true},
        {"disperse with a brick down", captures.capture("volume_status_vdisp_brick_down").out, true},
        {"six bricks", captures.capture("volume_status_vdistdisp").out, true},
        {"this node's down", local_down, false},
        {"another node's down", other_down, true},
        {"the daemon does not answer", captures.capture("glusterd_down_volume_status_vrep").out, false},
        {"volume not started", captures.capture("volume_status_vdist_not_started").out, false},
    };
    for (const auto& c : cases) EXPECT_EQ(glfs_admin_brick_status::self_heal_online_here(c.text), c.online) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Releases, BrickStatus, ::testing::ValuesIn(gluster10::kCaptureSets),
                         [](const auto& info) { return std::string(info.param.dir); });

}  // namespace
