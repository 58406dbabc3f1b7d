// glfs_volume on the local three-node pool (run on node 1): real glusterd,
// bricks on each node's XFS under /ws/disk1. Every volume made here has a
// name unique to this run and is stopped and deleted at the end of its test.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "glfs_volume.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "support/zq_expect.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using Strings = std::vector<std::string>;

using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

std::string unique_prefix() {
    static const std::string prefix =
        "zqv" + std::to_string(getpid()) + "t" + std::to_string(static_cast<long>(time(nullptr)) % 1000000);
    return prefix;
}

std::string brick(int node, const std::string& volume, const std::string& suffix) {
    return "node" + std::to_string(node) + ":/ws/disk1/" + volume + "-" + suffix;
}

// `gluster volume info` of one volume: its fields and its bricks in order.
struct Info {
    std::map<std::string, std::string> fields;
    Strings bricks;
};

Info volume_info(const std::string& volume) {
    Info info;
    const Shell r = sh("gluster volume info " + volume);
    EXPECT_EQ(r.rc, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    const std::regex brick_line(R"(^Brick[0-9]+$)");
    while (std::getline(lines, line)) {
        std::string name, value;
        if (zqpx_utils::get_name_value_pair(line, name, value) != 0) continue;
        if (std::regex_match(name, brick_line))
            info.bricks.push_back(value);
        else
            info.fields.emplace(name, value);
    }
    return info;
}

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

// Waits until every brick of `volume` on node 1 reports a port.
void wait_bricks_online(const std::string& volume, const Strings& node1_bricks) {
    const bool online = wait_for(
        [&] {
            const auto ports = status_ports(volume);
            bool all = true;
            for (const auto& b : node1_bricks) {
                const auto it = ports.find(b);
                all = all && it != ports.end() && it->second != 0;
            }
            return all;
        },
        30);
    if (!online) ADD_FAILURE() << "bricks of " << volume << " did not come online";
}

std::string volume_option(const std::string& volume, const std::string& option) {
    const Shell r = sh("gluster volume get " + volume + " " + option);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if (key == option) return value;
    }
    return "<absent>";
}

// Stops and deletes the volume when the test ends, however it ends, and
// removes its brick directories on every node.
class ScratchVolume {
public:
    explicit ScratchVolume(std::string suffix) : name_(unique_prefix() + "-" + suffix) {}
    ~ScratchVolume() { pool_volume::remove(name_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

void add(glfs_volume& volume, const Strings& names) {
    for (const auto& n : names) {
        glfs_brick b(n);
        volume.add_brick(b, false, false);
    }
}

TEST(VolumeOnPool, DistributeLifecycleOptionsAndAddBricks) {
    ScratchVolume scratch("dist");
    const std::string& name = scratch.name();
    glfs_volume volume(name, "", GLFS_VOL_DISTRIBUTE);
    add(volume, {brick(1, name, "b1"), brick(1, name, "b2")});
    ASSERT_EQ(volume.create_volume(), 0);

    Info info = volume_info(name);
    EXPECT_EQ(info.fields["Type"], "Distribute");
    EXPECT_EQ(info.fields["Status"], "Started");
    EXPECT_EQ(info.bricks, (Strings{brick(1, name, "b1"), brick(1, name, "b2")}));

    EXPECT_EQ(volume.set_volume_tunable_param("performance.readdir-ahead", "off"), 0);
    EXPECT_EQ(volume_option(name, "performance.readdir-ahead"), "off");
    EXPECT_EQ(volume.set_volume_tunable_param("auth.allow", "node1,node2"), 0);
    EXPECT_EQ(volume_option(name, "auth.allow"), "node1,node2");
    // A value the shell would otherwise expand reaches gluster as written.
    EXPECT_EQ(volume.set_volume_tunable_param("auth.allow", "*"), 0);
    EXPECT_EQ(volume_option(name, "auth.allow"), "*");

    std::list<std::string> more{brick(1, name, "b3")};
    EXPECT_EQ(volume.add_bricks(0, more), 0);
    EXPECT_EQ(volume_info(name).bricks.size(), 3u);

    EXPECT_EQ(volume.stop_volume(), 0);
    EXPECT_EQ(volume_info(name).fields["Status"], "Stopped");
    EXPECT_EQ(volume.start_volume(), 0);
    EXPECT_EQ(volume_info(name).fields["Status"], "Started");

    // The same name again: gluster's own error text comes back.
    glfs_volume again(name, "", GLFS_VOL_DISTRIBUTE);
    add(again, {brick(1, name, "b9")});
    try {
        again.create_volume();
        ADD_FAILURE() << "no exception";
    } catch (const ZqException& e) {
        EXPECT_NE(e.getMessage().find("already exists"), std::string::npos) << e.getMessage();
    }
    EXPECT_EQ(volume_info(name).bricks.size(), 3u);
}

TEST(VolumeOnPool, DisperseOnOneNodeWithBrickDetails) {
    ScratchVolume scratch("disp1");
    const std::string& name = scratch.name();
    glfs_volume volume(name, "", GLFS_VOL_DISPERSE);  // 3 bricks, redundancy 1
    const Strings bricks = {brick(1, name, "b1"), brick(1, name, "b2"), brick(1, name, "b3")};
    add(volume, bricks);
    ASSERT_EQ(volume.create_volume(), 0);
    Info info = volume_info(name);
    EXPECT_EQ(info.fields["Type"], "Disperse");
    EXPECT_EQ(info.fields["Number of Bricks"], "1 x (2 + 1) = 3");
    wait_bricks_online(name, bricks);

    // Ports seen in the brick processes equal those gluster reports.
    const auto ports = status_ports(name);
    ASSERT_EQ(volume.detect_brick_daemons(), 0);
    const Shell mount = sh("findmnt -n -o SOURCE,FSTYPE,OPTIONS -T /ws/disk1");
    std::istringstream fields(mount.out);
    std::string source, fstype, options;
    fields >> source >> fstype >> options;
    for (const auto& text : bricks) {
        glfs_brick b(text);
        ASSERT_TRUE(ports.count(text)) << text;
        EXPECT_EQ(volume.extract_brick_details(b), 0);
        EXPECT_EQ(b.get_port_num(), ports.at(text)) << text;
        EXPECT_TRUE(b.get_is_online());
        EXPECT_EQ(b.get_blk_dev(), source);
        EXPECT_EQ(b.get_file_system(), "xfs");
        EXPECT_EQ(b.get_mount_options(), options);
    }
    EXPECT_EQ(source.rfind("/dev/loop", 0), 0u) << source;

    // add_brick with detection fills the details of a brick of this node.
    glfs_volume record;
    record.set_vol_name(name);
    record.detect_brick_daemons();
    glfs_brick b1(bricks[0]);
    record.add_brick(b1, false, true);
    EXPECT_EQ(b1.get_port_num(), ports.at(bricks[0]));
    EXPECT_EQ(b1.get_file_system(), "xfs");
}

TEST(VolumeOnPool, ReplicateOverThreeNodesReplaceAndResetBrick) {
    require_full_pool();
    ScratchVolume scratch("rep");
    const std::string& name = scratch.name();
    glfs_volume volume(name, "", GLFS_VOL_REPLICATE);
    volume.set_replication_factor(3);
    const Strings bricks = {brick(1, name, "r1"), brick(2, name, "r2"), brick(3, name, "r3")};
    add(volume, bricks);
    ASSERT_EQ(volume.create_volume(), 0);
    Info info = volume_info(name);
    EXPECT_EQ(info.fields["Type"], "Replicate");
    EXPECT_EQ(info.fields["Number of Bricks"], "1 x 3 = 3");
    EXPECT_EQ(info.bricks, bricks);
    wait_bricks_online(name, {bricks[0]});

    const std::string fresh = brick(3, name, "r3new");
    EXPECT_EQ(volume.replace_brick(bricks[2], fresh), 0);
    EXPECT_EQ(volume_info(name).bricks, (Strings{bricks[0], bricks[1], fresh}));

    EXPECT_EQ(volume.reset_brick(bricks[1]), 0);
    EXPECT_EQ(volume_info(name).bricks, (Strings{bricks[0], bricks[1], fresh}));

    // The record itself is left as it was.
    std::list<glfs_brick> held;
    volume.get_brick_list(held);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held.back().get_brick_path(), bricks[2]);

    // Replacing a brick that is not in the volume fails with gluster's text.
    try {
        volume.replace_brick(brick(2, name, "nope"), brick(2, name, "nope2"));
        ADD_FAILURE() << "no exception";
    } catch (const ZqException& e) {
        EXPECT_FALSE(e.getMessage().empty());
    }
}

TEST(VolumeOnPool, DistributedDisperseOverThreeNodesTakesOneBrickPerNodePerSet) {
    require_full_pool();
    ScratchVolume scratch("dd");
    const std::string& name = scratch.name();
    glfs_volume volume(name, "", GLFS_VOL_DISTRIBUTED_DISPERSE);
    volume.set_dispersion_factor(3);
    volume.set_redundancy_factor(1);
    // Grouped by node on input; gluster must get them interleaved.
    add(volume, {brick(3, name, "a"), brick(3, name, "b"), brick(1, name, "a"), brick(1, name, "b"),
                 brick(2, name, "a"), brick(2, name, "b")});
    ASSERT_EQ(volume.create_volume(), 0);
    Info info = volume_info(name);
    EXPECT_EQ(info.fields["Type"], "Distributed-Disperse");
    EXPECT_EQ(info.fields["Status"], "Started");
    EXPECT_EQ(info.bricks, (Strings{brick(1, name, "a"), brick(2, name, "a"), brick(3, name, "a"), brick(1, name, "b"),
                                    brick(2, name, "b"), brick(3, name, "b")}));

    std::list<std::string> more{brick(3, name, "c"), brick(1, name, "c"), brick(2, name, "c")};
    EXPECT_EQ(volume.add_bricks(0, more), 0);
    info = volume_info(name);
    ASSERT_EQ(info.bricks.size(), 9u);
    EXPECT_EQ(Strings(info.bricks.begin() + 6, info.bricks.end()),
              (Strings{brick(1, name, "c"), brick(2, name, "c"), brick(3, name, "c")}));

    // The descriptor gluster prints decodes into the same factors.
    glfs_volume decoded;
    decoded.set_vol_type(glfs_volume::string_to_glfs_volume_type(info.fields["Type"]));
    decoded.set_brick_count_desc(info.fields["Number of Bricks"]);
    EXPECT_EQ(decoded.extract_volume_factors(), 0);
    EXPECT_EQ(decoded.get_distribution_factor(), 3u);
    EXPECT_EQ(decoded.get_dispersion_factor(), 3u);
    EXPECT_EQ(decoded.get_redundancy_factor(), 1u);
}

TEST(VolumeOnPool, FailingCommandsThrowGlusterText) {
    ScratchVolume scratch("fail");
    const std::string& name = scratch.name();
    const std::string stranger = "nosuchhost.invalid:/ws/disk1/" + name + "-x";
    // What gluster itself prints for the same request. It marks the first
    // brick directory of a failed create, so the library gets another one.
    const Shell direct = sh("gluster volume create " + name + " " + brick(1, name, "b0") + " " + stranger);
    ASSERT_NE(direct.rc, 0);
    glfs_volume volume(name, "", GLFS_VOL_DISTRIBUTE);
    add(volume, {brick(1, name, "b1"), stranger});
    EXPECT_ZQ_THROW(volume.create_volume(), direct.err);
    EXPECT_NE(direct.err.find("nosuchhost.invalid"), std::string::npos) << direct.err;
    EXPECT_NE(sh("gluster volume info " + name).rc, 0);

    // Stopping a volume that does not exist fails instead of passing quietly.
    glfs_volume missing(name + "-none", "", GLFS_VOL_DISTRIBUTE);
    EXPECT_THROW(missing.stop_volume(), ZqException);
}

TEST(VolumeOnPool, SyncReportsGlusterOutcome) {
    require_full_pool();
    ScratchVolume scratch("sync");
    const std::string& name = scratch.name();
    glfs_volume volume(name, "", GLFS_VOL_DISTRIBUTE);
    add(volume, {brick(1, name, "b1")});
    ASSERT_EQ(volume.create_volume(), 0);
    // Every pool node lives on a loopback address, which glusterd takes for
    // itself, so it refuses a sync from a peer here; the refusal must come
    // back as an exception with its text, not as success.
    const Shell direct = sh("gluster --mode=script volume sync node2 " + name);
    try {
        const int rc = volume.sync_volume("node2");
        EXPECT_EQ(direct.rc, 0) << "sync succeeded through the library but not directly";
        EXPECT_EQ(rc, 0);
    } catch (const ZqException& e) {
        EXPECT_NE(direct.rc, 0);
        EXPECT_EQ(e.getMessage(), direct.err);
    }
}

}  // namespace
