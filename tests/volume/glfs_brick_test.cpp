// glfs_brick and glfs_subvol: parsing, construction, log and display dumps.
#include <gtest/gtest.h>

#include "glfs_volume.h"
#include "support/zq_expect.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::HostFakes;

// Each row gives the text to parse, the expected return value, and the host and path expected
// afterwards. Both outputs start as "<old>", so a row can show which outputs parse_brick_path left
// unchanged. For example, the row for "node1:ws" shows that the host is written before the missing
// slash makes the call fail.
struct ParseCase {
    const char* text;
    int result;
    const char* host;  // expected host afterwards ("<old>" when untouched)
    const char* path;
};

class ParseBrickPath : public ::testing::TestWithParam<ParseCase> {};

// The test checks the return value and both outputs for every row, including failing rows. A
// failing call may still have changed host, so only checking the return value would hide that.
TEST_P(ParseBrickPath, SplitsAtFirstColonAndFirstSlash) {
    const ParseCase& c = GetParam();
    std::string host = "<old>";
    std::string path = "<old>";
    EXPECT_EQ(glfs_brick::parse_brick_path(c.text, host, path), c.result);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
}

// The rows show several cases. Spaces around the host and the path are trimmed. An IPv4 address
// works as a host. A missing colon or an empty text returns -2 and leaves both outputs untouched.
// In "a/b:/x" the colon still ends the host, but the path begins at the slash inside "a/b".
INSTANTIATE_TEST_SUITE_P(Table, ParseBrickPath,
                         ::testing::Values(ParseCase{"node1:/ws/b1", 0, "node1", "/ws/b1"},
                                           ParseCase{" node1 : /ws/b1 ", 0, "node1", "/ws/b1"},
                                           ParseCase{"10.0.0.7:/ws/disk1/brick", 0, "10.0.0.7", "/ws/disk1/brick"},
                                           // The path starts at the first slash of the whole text.
                                           ParseCase{"a/b:/x", 0, "a/b", "/b:/x"},
                                           ParseCase{"node1/ws/b1", -2, "<old>", "<old>"},
                                           ParseCase{"", -2, "<old>", "<old>"},
                                           // No slash: the host is already set when it fails.
                                           ParseCase{"node1:ws", -2, "node1", "<old>"}));

// A brick built from a single "host:/path" text splits it into host and mount path and keeps the
// joined name. It starts with state 1, port 0 and offline.
TEST(GlfsBrick, BuiltFromTextKeepsNameAndStartsOffline) {
    HostFakes fakes;
    glfs_brick brick(std::string("node1:/ws/b1"));
    EXPECT_EQ(brick.get_brick_path(), "node1:/ws/b1");
    EXPECT_EQ(brick.get_host_name(), "node1");
    EXPECT_EQ(brick.get_mnt_path(), "/ws/b1");
    EXPECT_EQ(brick.get_state(), 1u);
    EXPECT_EQ(brick.get_port_num(), 0u);
    EXPECT_FALSE(brick.get_is_online());
}

// The constructor first logs the text in brackets at level 0, then throws. The exception's message
// has no brackets, its source is "glfs_brick" and its code is -1, so the log line and the
// exception are checked separately.
TEST(GlfsBrick, TextWithoutColonThrowsAfterLogging) {
    HostFakes fakes;
    EXPECT_ZQ_THROW_FROM(glfs_brick brick(std::string("node1/ws/b1")), "glfs_brick::glfs_brick",
                         "Failed to parse brick path node1/ws/b1", "glfs_brick", -1);
    EXPECT_TRUE(fakes.log.contains(0, "Failed to parse brick path [node1/ws/b1]"));
}

// init sets the state to 0 and clears the port, the online flag, the file system, the block device
// and the mount options. The host and path set by the constructor survive, so the joined brick
// path is unchanged.
TEST(GlfsBrick, InitResetsRunTimeFieldsOnly) {
    HostFakes fakes;
    glfs_brick brick("node2", "/ws/b2");
    brick.set_port_num(49152);
    brick.set_is_online(true);
    brick.set_file_system("xfs");
    brick.set_blk_dev("/dev/loop1");
    brick.set_mount_options("rw,noatime");
    EXPECT_EQ(brick.init(), 0);
    EXPECT_EQ(brick.get_state(), 0u);
    EXPECT_EQ(brick.get_port_num(), 0u);
    EXPECT_FALSE(brick.get_is_online());
    EXPECT_EQ(brick.get_file_system(), "");
    EXPECT_EQ(brick.get_blk_dev(), "");
    EXPECT_EQ(brick.get_mount_options(), "");
    EXPECT_EQ(brick.get_brick_path(), "node2:/ws/b2");
}

// The debug level comes from the registry value nGlusterFSDebugLevel under Spoolward. The inner
// braces destroy the brick before the checks, so the "Cleaning" trace from its destructor is
// already logged.
TEST(GlfsBrick, TracesCreationAndCleanupAtLevelTwo) {
    HostFakes fakes;
    fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
    { glfs_brick brick("node1", "/ws/b1"); }
    const auto created = fakes.log.lines_with_tag("glfs_brick::glfs_brick");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].level, 2);
    EXPECT_EQ(created[0].message, "Creating new gluster brick [node1:/ws/b1]");
    EXPECT_TRUE(fakes.log.contains(2, "Cleaning gluster brick [node1:/ws/b1]"));
}

// log_info writes exactly these thirteen lines under its tag, all at level 0 and in this order.
// The state appears in hex, so state 1 shows as "0x1". Unset text fields appear as empty brackets.
TEST(GlfsBrick, LogInfoWritesThirteenLinesInOrder) {
    HostFakes fakes;
    glfs_brick brick("node1", "/ws/b1");
    brick.set_port_num(49153);
    brick.set_is_online(true);
    brick.set_file_system("xfs");
    brick.set_blk_dev("/dev/loop3");
    brick.set_mount_options("rw,inode64");
    brick.log_info();
    std::vector<std::string> messages;
    for (const auto& l : fakes.log.lines_with_tag("glfs_brick::log_info")) {
        EXPECT_EQ(l.level, 0);
        messages.push_back(l.message);
    }
    const std::vector<std::string> expected = {"Host [node1]",
                                               "Mount path [/ws/b1]",
                                               "State [0x1]",
                                               "Port [49153]",
                                               "Online [Yes]",
                                               "Process ID [0]",
                                               "File System [xfs]",
                                               "Block Device [/dev/loop3]",
                                               "Mount Options [rw,inode64]",
                                               "Capacity []",
                                               "Free Space [",
                                               "Total Inodes [0]",
                                               "Free Inodes [0]"};
    EXPECT_EQ(messages, expected);
}

// display_info writes to stdout, not to the log. The brick name is indented by three tabs and each
// field by four. An unset string leaves nothing after the tab, and an offline brick shows "No".
TEST(GlfsBrick, DisplayInfoPrintsLabelTabValue) {
    HostFakes fakes;
    glfs_brick brick("node1", "/ws/b1");
    brick.set_port_num(49152);
    ::testing::internal::CaptureStdout();
    brick.display_info();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\t\t\tBrick:\tnode1:/ws/b1\n"
              "\t\t\t\tPort:\t49152\n"
              "\t\t\t\tProcess ID:\t0\n"
              "\t\t\t\tOnline:\tNo\n"
              "\t\t\t\tFile System:\t\n"
              "\t\t\t\tBlock Device:\t\n"
              "\t\t\t\tMount Options:\t\n"
              "\t\t\t\tCapacity:\t\n"
              "\t\t\t\tFree Space:\t\n"
              "\t\t\t\tTotal Inodes:\t0\n"
              "\t\t\t\tFree Inodes:\t0\n");
}

// The copy constructor and the copy assignment are checked against the same fields. This catches a
// member that one of them copies and the other drops, including the state, which keeps its
// starting value of 1.
TEST(GlfsBrick, CopyKeepsEveryField) {
    HostFakes fakes;
    glfs_brick brick("node1", "/ws/b1");
    brick.set_port_num(49160);
    brick.set_is_online(true);
    brick.set_mount_options("rw");
    glfs_brick copy(brick);
    glfs_brick assigned;
    assigned = brick;
    for (const glfs_brick* b : {&copy, &assigned}) {
        EXPECT_EQ(b->get_brick_path(), "node1:/ws/b1");
        EXPECT_EQ(b->get_port_num(), 49160u);
        EXPECT_TRUE(b->get_is_online());
        EXPECT_EQ(b->get_mount_options(), "rw");
        EXPECT_EQ(b->get_state(), 1u);
    }
}

// Bricks keep the order they were given, n3, n1, n2, with no sorting, and add_brick appends after
// them. Naming the subvolume at construction logs it at level 0.
TEST(GlfsSubvol, KeepsBrickOrderAndAppendsLater) {
    HostFakes fakes;
    glfs_subvol subvol("vol-disperse-0", "");
    subvol.add_bricks({"n3:/b", "n1:/b", "n2:/b"});
    subvol.add_brick("n0:/b");
    EXPECT_EQ(subvol.get_bricks(), (std::list<std::string>{"n3:/b", "n1:/b", "n2:/b", "n0:/b"}));
    EXPECT_EQ(subvol.get_subvol_name(), "vol-disperse-0");
    EXPECT_TRUE(fakes.log.contains(0, "Sub volume [vol-disperse-0]"));
    subvol.set_subvol_name("vol-disperse-1");
    EXPECT_EQ(subvol.get_subvol_name(), "vol-disperse-1");
}

// Default construction of a subvolume or a brick writes no log line. A default brick's name is
// ":", the empty host and empty path joined by the colon.
TEST(GlfsSubvol, DefaultConstructionLogsNothing) {
    HostFakes fakes;
    glfs_subvol subvol;
    glfs_brick brick;
    EXPECT_TRUE(fakes.log.lines().empty());
    EXPECT_EQ(brick.get_brick_path(), ":");
    EXPECT_EQ(brick.get_state(), 1u);
}

}  // namespace
