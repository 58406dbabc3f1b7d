// glfs_volume brick membership and runtime: add_brick, add_bricks,
// is_brick_present, subvolumes, replace/reset, brick daemons, device details.
#include <gtest/gtest.h>

#include <fstream>

#include "glfs_volume.h"
#include "support/gluster10.h"
#include "support/volume_bricks.h"
#include "support/zq_expect.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// Scripts each of `commands` to succeed without output.
void succeed_on(HostFakes& fakes, const Strings& commands) {
    for (const auto& command : commands) fakes.runner.on_exact(command, ScriptedResponse{});
}

using volume_bricks::brick_names;

// A brick server line of `ps -ww -C glusterfsd -o uid=,pid=,args=` as
// GlusterFS 10 starts them (tests/data/gluster10/ps_glusterfsd.stdout),
// owned by `uid`.
std::string ps_line(const std::string& dir, const std::string& port, const std::string& uid = "0") {
    // Only the brick directory, the port and the uid vary. The pid is always 4242, and the port
    // appears both after --brick-port and in listen-port. Each line ends in a newline, so several
    // calls concatenate into one listing.
    return "    " + uid +
           "    4242 /usr/sbin/glusterfsd -s node1 --volfile-id "
           "vol1.node1.ws-b1 -p /var/run/gluster/vols/vol1/node1-ws-b1.pid -S /var/run/gluster/abc.socket "
           "--brick-name " +
           dir +
           " -l /var/log/glusterfs/bricks/ws-b1.log --xlator-option *-posix.glusterd-uuid=1234 "
           "--process-name brick --brick-port " +
           port + " --xlator-option vol1-server.listen-port=" + port + "\n";
}

// detect_brick_daemons runs exactly this command, as the level-1 trace checked in
// ReadsPortsFirstProcessWins shows. Every on_exact rule in this file uses this text.
const char* const kPs = "ps -ww -C glusterfsd -o uid=,pid=,args=";

// ---- add_brick -----------------------------------------------------------------

class AddBrick : public ::testing::Test {
protected:
    // node1 is the local host and node2 a remote one. The mount table puts the fixture's bricks
    // directory on /dev/loop7 with xfs, so any brick under it resolves to that device. The ps
    // answer lists b1 on port 49152 but is only read once a test calls detect_brick_daemons.
    void SetUp() override {
        fakes.resolver.set_local("node1", "10.0.0.1");
        fakes.resolver.add_host("node2", "10.0.0.2");
        // node1's brick directory sits on an XFS loop device.
        fakes.tables.mount_info = fakes.dir.file("mounts");
        // The mount line has the usual six fields: device, mount point, file system type, options,
        // and two zero columns. The file system and mount options checked in the tests are read
        // from here.
        std::ofstream(fakes.tables.mount_info)
            << "/dev/loop7 " << fakes.dir.path() << "/bricks xfs rw,noatime,inode64 0 0\n";
        fakes.runner.on_exact(kPs, ScriptedResponse{0, ps_line(fakes.dir.path() + "/bricks/b1", "49152"), ""});
        volume.set_vol_name("vol1");
    }

    HostFakes fakes;
    glfs_volume volume;
};

// When the second argument is true, add_brick logs the live-update refusal at level -1 but still
// records the brick and returns 0. Nothing is detected, so the caller's brick keeps an empty
// device.
TEST_F(AddBrick, LiveUpdateIsLoggedButStillRecorded) {
    glfs_brick brick("node1", fakes.dir.path() + "/bricks/b1");
    EXPECT_EQ(volume.add_brick(brick, true, true), 0);
    EXPECT_TRUE(fakes.log.contains(-1, "Live update currently not supported. Please use add_bricks method instead."));
    EXPECT_EQ(brick_names(volume), Strings{brick.get_brick_path()});
    EXPECT_EQ(volume.get_num_bricks(), 1u);
    // live skips detection altogether
    EXPECT_EQ(brick.get_blk_dev(), "");
}

// After the daemon scan, adding with detection fills the port, the online flag and the device
// details only for the node1 brick, because node1 resolves as local. The node2 brick on the same
// path keeps its defaults. The recorded copy at the front also has the device, so details are
// filled before the brick is stored.
TEST_F(AddBrick, DetectFillsDetailsOnlyForLocalBricks) {
    ASSERT_EQ(volume.detect_brick_daemons(), 0);
    glfs_brick local("node1", fakes.dir.path() + "/bricks/b1");
    glfs_brick remote("node2", fakes.dir.path() + "/bricks/b1");
    volume.add_brick(local, false, true);
    volume.add_brick(remote, false, true);

    EXPECT_EQ(local.get_port_num(), 49152u);
    EXPECT_TRUE(local.get_is_online());
    EXPECT_EQ(local.get_blk_dev(), "/dev/loop7");
    EXPECT_EQ(local.get_file_system(), "xfs");
    EXPECT_EQ(local.get_mount_options(), "rw,noatime,inode64");
    EXPECT_EQ(remote.get_port_num(), 0u);
    EXPECT_EQ(remote.get_blk_dev(), "");

    std::list<glfs_brick> bricks;
    volume.get_brick_list(bricks);
    ASSERT_EQ(bricks.size(), 2u);
    EXPECT_EQ(bricks.front().get_blk_dev(), "/dev/loop7");
    EXPECT_EQ(volume.get_num_bricks(), 2u);
    EXPECT_TRUE(
        fakes.log.contains(0, "Brick [node2:" + fakes.dir.path() + "/bricks/b1] is currently part of Volume [vol1]"));
}

// The port and online flag come from the daemon map and are set before the device lookup. Pointing
// the mount table at a missing file after the scan therefore still sets them, while the lookup
// fails with a nonzero return and a level -1 log.
TEST_F(AddBrick, ExtractDetailsReportsDeviceLookupFailure) {
    volume.detect_brick_daemons();
    glfs_brick brick("node1", fakes.dir.path() + "/bricks/b1");
    fakes.tables.mount_info = fakes.dir.file("missing");
    EXPECT_NE(volume.extract_brick_details(brick), 0);
    EXPECT_EQ(brick.get_port_num(), 49152u);
    EXPECT_TRUE(brick.get_is_online());
    EXPECT_EQ(brick.get_blk_dev(), "");
    EXPECT_TRUE(
        fakes.log.contains(-1, "Failed to extract block device for directory [" + fakes.dir.path() + "/bricks/b1]"));
}

// Without a daemon scan the port map is empty, so the brick reads as port 0 and offline. The mount
// details are still filled. The empty command list shows that extract_brick_details never runs ps
// itself.
TEST_F(AddBrick, WithoutDaemonScanBrickReadsOffline) {
    glfs_brick brick("node1", fakes.dir.path() + "/bricks/b1");
    EXPECT_EQ(volume.extract_brick_details(brick), 0);
    EXPECT_EQ(brick.get_port_num(), 0u);
    EXPECT_FALSE(brick.get_is_online());
    EXPECT_EQ(brick.get_file_system(), "xfs");
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// ---- detect_brick_daemons ------------------------------------------------------

TEST(DetectBrickDaemons, ReadsPortsFirstProcessWins) {
    HostFakes fakes;
    // Level 1 turns on the per-entry traces that the checks below read.
    fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "1");
    // The listing contains a blank line, /ws/b1 a second time on 49999, a relative directory, and
    // a line with no brick arguments. It also has a --brick-name with no port, and a port whose
    // --brick-name has no value. Of these, only the first absolute directory with a port is kept.
    const std::string out = ps_line("/ws/b1", "49152") + "\n" + ps_line("/ws/b2", "49153") +
                            ps_line("/ws/b1", "49999") +  // later process for the same directory
                            ps_line("relative/b3", "49154") + "    0      99 /usr/sbin/glusterfsd --version\n" +
                            "    0     100 /usr/sbin/glusterfsd --brick-name /ws/b5\n" +
                            "    0     101 /usr/sbin/glusterfsd --brick-port 49155 --brick-name\n";
    fakes.runner.on_exact(kPs, ScriptedResponse{0, out, ""});
    glfs_volume volume;
    EXPECT_EQ(volume.detect_brick_daemons(), 0);
    // get_brick_port returns 0 for any directory the scan did not keep, whether it was rejected,
    // had no port or never appeared.
    EXPECT_EQ(volume.get_brick_port("/ws/b1"), 49152u);
    EXPECT_EQ(volume.get_brick_port("/ws/b2"), 49153u);
    EXPECT_EQ(volume.get_brick_port("relative/b3"), 0u);
    EXPECT_EQ(volume.get_brick_port("/ws/b5"), 0u);
    EXPECT_EQ(volume.get_brick_port("/ws/none"), 0u);
    EXPECT_TRUE(fakes.log.contains(
        1, "Brick daemons will be detected using command [ps -ww -C glusterfsd -o uid=,pid=,args=]"));
    EXPECT_TRUE(fakes.log.contains(1, "<brick [/ws/b1] port [49152]>"));
    EXPECT_TRUE(fakes.log.contains(1, "<brick [/ws/b1] port [49999]>"));  // seen, not kept
    // Lines that describe no brick are logged at level 1 as "Entry [...]" without their trailing
    // newline.
    EXPECT_TRUE(fakes.log.contains(1, "Entry [    0      99 /usr/sbin/glusterfsd --version]"));

    // Once detected, later calls run nothing; copies carry the map.
    EXPECT_EQ(volume.detect_brick_daemons(), 0);
    // Two calls ran ps only once, so a successful scan is remembered.
    EXPECT_EQ(fakes.runner.commands(), Strings{kPs});
    // The copy is made after detection, so it takes both the port map and the detected state. Its
    // own detect call runs no second ps, and the count stays at 1.
    glfs_volume copy(volume);
    EXPECT_EQ(copy.detect_brick_daemons(), 0);
    EXPECT_EQ(copy.get_brick_port("/ws/b2"), 49153u);
    EXPECT_EQ(fakes.runner.commands().size(), 1u);
}

TEST(DetectBrickDaemons, ReadsTheRealListing) {
    HostFakes fakes;
    // This is a listing captured from brick servers started by GlusterFS 10, not a built one.
    fakes.runner.on_exact(kPs, gluster10::capture("ps_glusterfsd"));
    glfs_volume volume;
    EXPECT_EQ(volume.detect_brick_daemons(), 0);
    // The ports glusterd handed out in that run, as `volume status` showed.
    EXPECT_EQ(volume.get_brick_port("/ws/disk1/vrep"), 54554u);
    EXPECT_EQ(volume.get_brick_port("/ws/disk1/vdisp"), 50531u);
    // The ports of these four bricks are not pinned here. They are only required to fall in
    // 49152..60999, so any port parsed from the real listing must land there.
    for (const char* dir :
         {"/ws/disk1/vdistrep-1", "/ws/disk1/vdistrep-2", "/ws/disk1/vdistdisp-1", "/ws/disk1/vdistdisp-2"}) {
        const unsigned int port = volume.get_brick_port(dir);
        EXPECT_GE(port, 49152u) << dir;
        EXPECT_LE(port, 60999u) << dir;
    }
}

// Any user can start a process named glusterfsd whose arguments claim a
// brick; only root's count, and a port must be one.
TEST(DetectBrickDaemons, OnlyRootsProcessesWithRealPortsCount) {
    // Each case has a name for the trace, the ps output, and the port expected for /ws/disk1/b,
    // where 0 means the directory was not kept.
    struct Case {
        const char* name;
        std::string out;
        unsigned int port;  // of /ws/disk1/b
    };
    // Working through the cases: a uid-1000 line is skipped and the later root line wins. A uid of
    // "01" is not root, so 51000 is kept. An overflowing port is skipped and the next line's 50000
    // kept. Ports 65536, 0, -1 and "54554x" are rejected, while 1 and 65535 are kept. A
    // non-numeric pid or a line with no arguments adds nothing.
    const std::vector<Case> cases = {
        {"another user's process listed first", ps_line("/ws/disk1/b", "1", "1000") + ps_line("/ws/disk1/b", "54554"),
         54554},
        {"only another user's process", ps_line("/ws/disk1/b", "54554", "1000"), 0},
        {"uid that only begins with 0", ps_line("/ws/disk1/b", "1", "01") + ps_line("/ws/disk1/b", "51000"), 51000},
        {"port past the integer range", ps_line("/ws/disk1/b", "99999999999") + ps_line("/ws/disk1/b", "50000"), 50000},
        {"port past 65535", ps_line("/ws/disk1/b", "65536"), 0},
        {"port 0", ps_line("/ws/disk1/b", "0"), 0},
        {"negative port", ps_line("/ws/disk1/b", "-1"), 0},
        {"port with trailing text", ps_line("/ws/disk1/b", "54554x"), 0},
        {"highest port", ps_line("/ws/disk1/b", "65535"), 65535},
        {"lowest port", ps_line("/ws/disk1/b", "1"), 1},
        {"pid that is not a number", "    0   x /usr/sbin/glusterfsd --brick-name /ws/disk1/b --brick-port 5\n", 0},
        {"uid and pid only", "    0  42\n", 0},
    };
    // Each case gets new fakes and a new volume. The scan runs only once per volume, so reusing
    // one volume would keep the first case's map.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        fakes.runner.on_exact(kPs, ScriptedResponse{0, c.out, ""});
        glfs_volume volume;
        EXPECT_EQ(volume.detect_brick_daemons(), 0);
        EXPECT_EQ(volume.get_brick_port("/ws/disk1/b"), c.port);
    }
}

TEST(DetectBrickDaemons, NoBrickServerIsAnEmptyListingNotAFailure) {
    HostFakes fakes;
    // ps exits 1 when it selects no process, and prints nothing.
    fakes.runner.on_exact(kPs, ScriptedResponse{1, "", ""});
    glfs_volume volume;
    // An exit code of 1 with empty output counts as success with no bricks. No failure is logged,
    // and the empty result counts as detected, so the second call runs nothing.
    EXPECT_EQ(volume.detect_brick_daemons(), 0);
    EXPECT_EQ(volume.get_brick_port("/ws/disk1/b"), 0u);
    EXPECT_FALSE(fakes.log.contains(-1, "Failed to enumerate the brick daemons on the server"));
    EXPECT_EQ(volume.detect_brick_daemons(), 0);
    EXPECT_EQ(fakes.runner.commands().size(), 1u);
}

TEST(DetectBrickDaemons, FailedScanReturnsResultAndRetriesLater) {
    HostFakes fakes;
    // The two answers are consumed in order. The first exits 1 with text on stderr, which is what
    // separates it from the empty-listing case above. The second is a normal listing.
    fakes.runner.on_exact(kPs, std::vector<ScriptedResponse>{{1, "", "error: unknown user-defined format specifier"},
                                                             {0, ps_line("/ws/b1", "49152"), ""}});
    glfs_volume volume;
    // The failed scan returns the command's exit code 1, logs at level -1 and leaves the map
    // empty. It does not count as detected, so the next call runs ps again and finds the port,
    // giving two commands in all.
    EXPECT_EQ(volume.detect_brick_daemons(), 1);
    EXPECT_TRUE(fakes.log.contains(-1, "Failed to enumerate the brick daemons on the server"));
    EXPECT_EQ(volume.get_brick_port("/ws/b1"), 0u);
    EXPECT_EQ(volume.detect_brick_daemons(), 0);
    EXPECT_EQ(volume.get_brick_port("/ws/b1"), 49152u);
    EXPECT_EQ(fakes.runner.commands().size(), 2u);
}

// ---- add_bricks ----------------------------------------------------------------

struct AddBricksCase {
    // The volume type decides the shape of the add-brick command.
    glfs_volume_type type;
    unsigned int dispersion;
    // This is the count passed to add_bricks. Only the replicate row passes a nonzero count, 3.
    unsigned int count;
    Strings bricks;
    // The command must match exactly, including the runs of spaces between the volume name and the
    // bricks.
    const char* command;
    // The replication factor expected after the call. The test sets it to 2 beforehand.
    unsigned int replication_after;
};

class AddBricks : public ::testing::TestWithParam<AddBricksCase> {};

// Each row starts from volume vol1 with the given type and dispersion and a replication factor of
// 2. add_bricks must run only the row's command, set the factor, leave the volume's brick list
// empty, and log exactly the two lines shown.
TEST_P(AddBricks, BuildsCommandByType) {
    const AddBricksCase& c = GetParam();
    HostFakes fakes;
    succeed_on(fakes, {c.command});
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(c.type);
    volume.set_dispersion_factor(c.dispersion);
    volume.set_replication_factor(2);
    std::list<std::string> bricks(c.bricks.begin(), c.bricks.end());
    EXPECT_EQ(volume.add_bricks(c.count, bricks), 0);
    // The command runner must have seen exactly this one command and nothing else.
    EXPECT_EQ(fakes.runner.commands(), Strings{c.command});
    EXPECT_EQ(volume.get_replication_factor(), c.replication_after);
    EXPECT_TRUE(brick_names(volume).empty());  // the record is not changed
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::add_bricks"),
              (Strings{std::string("New bricks will be added to volume [vol1] using command [") + c.command + "]",
                       "Sucessfully added bricks to volume [vol1] replication factor set to [" +
                           std::to_string(c.replication_after) + "]"}));
}

// Only the replicate row gains "replica 3" and a factor of 3. The other rows keep 2. In every
// expected command the bricks are grouped by directory and then by host. For example, n1:/b,
// n1:/c, n2:/b is passed as n1:/b n2:/b n1:/c, and n3, n2, n1 becomes n1, n2, n3.
INSTANTIATE_TEST_SUITE_P(Types, AddBricks,
                         ::testing::Values(AddBricksCase{GLFS_VOL_REPLICATE,
                                                         0,
                                                         3,
                                                         {"n2:/b", "n1:/b"},
                                                         "gluster volume add-brick vol1  replica 3 n1:/b n2:/b",
                                                         3},
                                           AddBricksCase{GLFS_VOL_DISTRIBUTE,
                                                         0,
                                                         0,
                                                         {"n1:/b", "n1:/c", "n2:/b"},
                                                         "gluster volume add-brick vol1   n1:/b n2:/b n1:/c",
                                                         2},
                                           AddBricksCase{GLFS_VOL_DISPERSE,
                                                         3,
                                                         0,
                                                         {"n1:/b", "n2:/b", "n3:/b"},
                                                         "gluster volume add-brick vol1   n1:/b n2:/b n3:/b",
                                                         2},
                                           AddBricksCase{GLFS_VOL_DISTRIBUTED_DISPERSE,
                                                         3,
                                                         0,
                                                         {"n3:/b", "n2:/b", "n1:/b"},
                                                         "gluster volume add-brick vol1  n1:/b n2:/b n3:/b",
                                                         2}));

// The runner fails every command, so add_bricks throws with the stderr text as its message and its
// own tag. The failure is logged at level 0. The factor stays at 2, the value the constructor gave
// this replicate volume.
TEST(AddBricksFailure, ThrowsErrorTextAndKeepsFactor) {
    HostFakes fakes;
    fakes.runner.set_default(ScriptedResponse{1, "", "volume add-brick: failed: Incorrect number of bricks"});
    glfs_volume volume("vol1", "", GLFS_VOL_REPLICATE);
    std::list<std::string> bricks{"n1:/b", "n2:/b", "n3:/b"};
    EXPECT_ZQ_THROW_TAG(volume.add_bricks(3, bricks), "glfs_volume::add_bricks",
                        "volume add-brick: failed: Incorrect number of bricks");
    EXPECT_EQ(volume.get_replication_factor(), 2u);
    EXPECT_TRUE(fakes.log.contains(
        0, "Volume [vol1] failed to add bricks error [volume add-brick: failed: Incorrect number of bricks]"));
}

// "n2/b" has no colon, so the throw comes while the bricks are parsed. No command reaches the
// runner, even though "n1:/b" before it parses fine.
TEST(AddBricksFailure, BrickWithoutColonThrowsBeforeAnyCommand) {
    HostFakes fakes;
    glfs_volume volume("vol1", "", GLFS_VOL_DISTRIBUTE);
    std::list<std::string> bricks{"n1:/b", "n2/b"};
    EXPECT_THROW(volume.add_bricks(0, bricks), ZqException);
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// ---- is_brick_present ----------------------------------------------------------

class IsBrickPresent : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.resolver.add_host("node1", "10.0.0.1");
        fakes.resolver.add_host("node1-alias", "10.0.0.1");
        fakes.resolver.add_host("10.0.0.1", "10.0.0.1");
        fakes.resolver.add_host("node2", "10.0.0.2");
        volume.set_vol_name("vol1");
        for (const char* name : {"ghost:/ws/b1", "node1:/ws/b1", "node2:/ws/b2"}) {
            glfs_brick brick{std::string(name)};
            volume.add_brick(brick, false, false);
        }
    }
    HostFakes fakes;
    glfs_volume volume;
};

TEST_F(IsBrickPresent, RecognisesSameDirectoryOnSameNode) {
    // Each case has the queried text, the expected answer, and the exact text the log should name.
    struct Case {
        const char* text;
        int present;
        const char* logged;  // the trimmed text
    };
    // Presence depends on the resolved address plus the path. The alias and the IP of node1 match
    // node1:/ws/b1, while the same host with another path, or the same path on another host, does
    // not. Surrounding spaces are trimmed before both the comparison and the log.
    const Case cases[] = {
        {"node1:/ws/b1", 1, "node1:/ws/b1"},
        {"  node2:/ws/b2 ", 1, "node2:/ws/b2"},
        {"node1-alias:/ws/b1", 1, "node1-alias:/ws/b1"},
        {"10.0.0.1:/ws/b1", 1, "10.0.0.1:/ws/b1"},
        {"node1:/ws/b2", 0, "node1:/ws/b2"},
        {"node2:/ws/b1", 0, "node2:/ws/b1"},
        {"node1-alias:/ws/b9", 0, "node1-alias:/ws/b9"},
    };
    for (const auto& c : cases) {
        // The log is cleared before each case, so every case must produce exactly one
        // is_brick_present message.
        fakes.log.clear();
        EXPECT_EQ(volume.is_brick_present(c.text), c.present) << c.text;
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::is_brick_present"),
                  Strings{std::string("Brick [") + c.logged + "] is currently " + (c.present ? "" : "not ") +
                          "part of volume [vol1]"})
            << c.text;
    }
}

// Text without a colon is reported as absent, with a parse failure logged at level 0. ghost:/ws/b1
// is recorded word for word, yet it still counts as absent because its host does not resolve.
TEST_F(IsBrickPresent, UnparsableOrUnresolvableTextIsAbsent) {
    EXPECT_EQ(volume.is_brick_present("node1/ws/b1"), 0);
    EXPECT_TRUE(fakes.log.contains(0, "Failed to parse Brick [node1/ws/b1] in volume [vol1]"));
    // An unresolvable name is refused even when the text itself is listed.
    EXPECT_EQ(volume.is_brick_present("ghost:/ws/b1"), 0);
    EXPECT_TRUE(
        fakes.log.contains(0, "For Brick [ghost:/ws/b1] in volume [vol1] failed to map the hostname to IP address"));
}

// ---- subvolumes ----------------------------------------------------------------

TEST(VolumeMap, AddSubvolKeepsOrderAndGetReplaces) {
    HostFakes fakes;
    glfs_volume volume;
    std::list<std::string> first{"n1:/b", "n2:/b", "n3:/b"};
    std::list<std::string> second{"n1:/c", "n2:/c", "n3:/c"};
    EXPECT_EQ(volume.add_subvol("vol1-disperse-0", first), 0);
    EXPECT_EQ(volume.add_subvol("vol1-disperse-1", second), 0);
    // The map starts with one default subvolume but ends with exactly two. get_volume_map replaces
    // the caller's list instead of appending to it.
    std::list<glfs_subvol> map{glfs_subvol()};
    EXPECT_EQ(volume.get_volume_map(map), 0);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.front().get_subvol_name(), "vol1-disperse-0");
    EXPECT_EQ(map.front().get_bricks(), first);
    EXPECT_EQ(map.back().get_subvol_name(), "vol1-disperse-1");
    EXPECT_EQ(map.back().get_bricks(), second);
}

// ---- replace_brick / reset_brick -----------------------------------------------

TEST(ReplaceBrick, RunsCommitForceAndLeavesRecord) {
    // replace_brick only runs "commit force". The recorded brick list still holds n1:/old
    // afterwards.
    HostFakes fakes;
    succeed_on(fakes, {"gluster volume replace-brick vol1 n1:/old n1:/new commit force"});
    glfs_volume volume("vol1", "", GLFS_VOL_DISPERSE);
    glfs_brick brick(std::string("n1:/old"));
    volume.add_brick(brick, false, false);
    EXPECT_EQ(volume.replace_brick("n1:/old", "n1:/new"), 0);
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume replace-brick vol1 n1:/old n1:/new commit force"});
    EXPECT_TRUE(fakes.log.contains(0,
                                   "Old brick will be replaced by new brick in volume [vol1] using command "
                                   "[gluster volume replace-brick vol1 n1:/old n1:/new commit force]"));
    EXPECT_EQ(brick_names(volume), Strings{"n1:/old"});

    // A failure throws with the stderr text as message and its tag. "n1:/x" is not in the record,
    // yet the command is still sent, because the record is not consulted.
    fakes.runner.set_default(ScriptedResponse{1, "", "brick is not part of volume"});
    EXPECT_ZQ_THROW_TAG(volume.replace_brick("n1:/x", "n1:/y"), "glfs_volume::replace_brick",
                        "brick is not part of volume");
    EXPECT_TRUE(fakes.log.contains(0, "Volume [vol1] failed to repalce brick error [brick is not part of volume]"));
}

// The brick is reset in two commands, start and then commit force, with the same brick as both old
// and new. Neither command changes the volume's brick list.
TEST(ResetBrick, StartThenCommitForce) {
    HostFakes fakes;
    const Strings expected = {"gluster volume reset-brick vol1 n1:/b start",
                              "gluster volume reset-brick vol1 n1:/b n1:/b commit force"};
    succeed_on(fakes, expected);
    glfs_volume volume("vol1", "", GLFS_VOL_DISPERSE);
    EXPECT_EQ(volume.reset_brick("n1:/b"), 0);
    EXPECT_EQ(fakes.runner.commands(), expected);
    EXPECT_TRUE(fakes.log.contains(0, "Sucessfully reset brick [n1:/b] in  volume [vol1]"));
    EXPECT_TRUE(brick_names(volume).empty());
}

// A failed start leaves the brick alone; a failed commit has the volume
// started again (the start killed the brick) and still reports the commit's
// error, whether or not the restart worked.
TEST(ResetBrick, FailureOfEitherStepThrowsItsError) {
    const std::string start = "gluster volume reset-brick vol1 n1:/b start";
    const std::string commit = "gluster volume reset-brick vol1 n1:/b n1:/b commit force";
    const std::string restart = "gluster volume start vol1 force";
    // Both answers are real GlusterFS 10 captures: a forced start that succeeded, and one made
    // while glusterd was down.
    const ScriptedResponse restarted = gluster10::capture("volume_start_vrep_force");
    const ScriptedResponse down = gluster10::capture("glusterd_down_volume_set_vrep");
    struct Case {
        std::string failing;
        ScriptedResponse restart_answer;
        Strings commands;
        Strings logs;
    };
    // In the first case the start fails, so only the start runs. In the other two the commit fails
    // and a forced volume start follows. Its answer decides the second log line, and for the
    // glusterd-down capture the log quotes that capture's stderr.
    const Case cases[] = {
        {start, restarted, {start}, {"Volume [vol1] failed to reset brick start error [bad]"}},
        {commit,
         restarted,
         {start, commit, restart},
         {"Volume [vol1] failed to reset brick commit error [bad]",
          "Brick [n1:/b] of volume [vol1] brought back after the failed reset"}},
        {commit,
         down,
         {start, commit, restart},
         {"Volume [vol1] failed to reset brick commit error [bad]",
          "Failed to bring brick [n1:/b] of volume [vol1] back using command [" + restart + "] error [" + down.err +
              "]"}},
    };
    for (const auto& c : cases) {
        HostFakes fakes;
        succeed_on(fakes, {start, commit});
        fakes.runner.on_exact(restart, c.restart_answer);
        fakes.runner.on_exact(c.failing, ScriptedResponse{1, "", "bad"});  // newest rule wins
        glfs_volume volume("vol1", "", GLFS_VOL_DISPERSE);
        // The message is "bad" in every case. Whether the restart worked changes only the log, not
        // the thrown error.
        EXPECT_ZQ_THROW(volume.reset_brick("n1:/b"), "bad");
        EXPECT_EQ(fakes.runner.commands(), c.commands);
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::reset_brick"), c.logs);
    }
}

TEST(BrickCommandQuoting, HostilePiecesAreSingleQuoted) {
    HostFakes fakes;
    const Strings expected = {
        "gluster volume replace-brick 'v'\\''1' 'n1:/a b' 'n1:/$(x)' commit force",
        "gluster volume reset-brick 'v'\\''1' 'n1:/a;b' start",
        "gluster volume reset-brick 'v'\\''1' 'n1:/a;b' 'n1:/a;b' commit force",
        "gluster volume add-brick 'v'\\''1'   'n1:/new dir'",
    };
    succeed_on(fakes, expected);
    // A volume name containing a single quote is written as 'v'\''1', closing the quote, escaping
    // the quote character and reopening. Brick texts holding a space, $(...) or ; are quoted the
    // same way. Plain names elsewhere in this file appear unquoted.
    glfs_volume volume("v'1", "", GLFS_VOL_DISTRIBUTE);
    volume.replace_brick("n1:/a b", "n1:/$(x)");
    volume.reset_brick("n1:/a;b");
    std::list<std::string> bricks{"n1:/new dir"};
    volume.add_bricks(0, bricks);
    EXPECT_EQ(fakes.runner.commands(), expected);
}

// ---- block devices -------------------------------------------------------------

TEST(BlockDevices, ManagerIsCreatedOnFirstUse) {
    HostFakes fakes;
    glfs_volume volume;
    zqpx_blkdev record;
    // An unknown device is the manager's failure, passed back as is.
    EXPECT_NE(volume.get_blkdev("no-such-device-zq", record), 0);
    // An unknown path gives an empty device name, not an exception.
    EXPECT_EQ(volume.to_blkdev("/no/such/device/path"), "");
    // By now the two calls above have already used the manager, and allocating it again must not
    // throw.
    EXPECT_NO_THROW(volume.alloc_blkdevmgr());
}

}  // namespace
