// The library's view of a pool on its upgrade day, checked on node 1 at each
// stage by tests/upgrade/upgrade_day_test.py, which runs one step of this
// program at a time (--gtest_also_run_disabled_tests --gtest_filter=...)
// and changes the nodes' GlusterFS release between steps. The steps keep
// what they learn in $ZQ_UPGRADE_STATE (a directory the driver shares into
// the nodes), so a step after the upgrade compares with one before it.
//
//   Prepare  a disperse 3/1 and a replica 3 volume over nodes 1..3, made
//            with create_volume, each holding files written through
//            libgfapi (sizes around the block and fragment boundaries);
//   Reads    scan, list, info, map (kept as <phase>-<volume>.map), both
//            heal counts, heal-thread sizing, every file read back
//            byte-exact; with ZQ_UPGRADE_PHASE=after the maps must equal
//            the ones kept before, and a file written now reads back;
//   Mixed    node 3 on another release and rejected by a peer: what
//            get_peers reports on node 1, and a volume creation over the
//            three nodes, which must fail whole (no volume left) with the
//            reason in the log.
//
// Every read prints one line "[upgrade] <phase> <read> <ms> ms".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_fs.h"
#include "glfs_teardown.h"
#include "glfs_volume.h"
#include "support/heal_pool.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using pool_shell::file_text;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

const char* const kDisperse = "zqupd";
const char* const kReplica = "zqupr";
const std::vector<std::size_t> kSizes = {0, 1, 511, 4095, 4096, 131072 + 7, 1048576 + 13};

std::string state_dir() {
    const char* dir = std::getenv("ZQ_UPGRADE_STATE");
    return dir && *dir ? dir : "/tmp/zqupgrade";
}

std::string phase() {
    const char* value = std::getenv("ZQ_UPGRADE_PHASE");
    return value && *value ? value : "before";
}

std::list<std::string> bricks_of(const std::string& volume) {
    std::list<std::string> bricks;
    for (int node = 1; node <= 3; ++node) bricks.push_back("node" + std::to_string(node) + ":/ws/disk1/" + volume);
    return bricks;
}

std::string file_name(std::size_t index) {
    return "/upgrade/f" + std::to_string(index);
}

int seed_of(const std::string& volume, std::size_t index) {
    return static_cast<int>(volume.size() * 7 + volume.back() + index * 3);
}

// Runs `read`, prints its time, and returns what it returned.
template <typename Fn>
auto timed(const std::string& what, Fn read) {
    const auto start = std::chrono::steady_clock::now();
    auto result = read();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[upgrade] %s %s %.0f ms\n", phase().c_str(), what.c_str(), ms);
    std::fflush(stdout);
    return result;
}

// The volume map as text: one line per subvolume, its bricks in order.
std::string map_text(glfs_admin& admin, const std::string& volume) {
    glfs_volume record;
    if (admin.extract_volume_map(volume, record) != 0) return "<no map>";
    std::list<glfs_subvol> subvolumes;
    record.get_volume_map(subvolumes);
    std::string text;
    for (const glfs_subvol& subvolume : subvolumes) {
        text += subvolume.get_subvol_name() + ":";
        for (const std::string& brick : subvolume.get_bricks()) text += " " + brick;
        text += "\n";
    }
    return text;
}

bool logged(const zqhost::testing::CapturingLogSink& sink, const std::string& part) {
    for (const auto& line : sink.lines())
        if (line.message.find(part) != std::string::npos) return true;
    return false;
}

class UpgradeDay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { libgfapi_ = new heal_pool::PrivateLibgfapi; }
    static void TearDownTestSuite() {
        EXPECT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(70)));
        delete libgfapi_;
        libgfapi_ = nullptr;
    }
    static heal_pool::PrivateLibgfapi* libgfapi_;
};
heal_pool::PrivateLibgfapi* UpgradeDay::libgfapi_ = nullptr;

void write_files(const std::string& volume) {
    glfs_fs fs(volume, "node1", "tcp", 24007);
    ASSERT_TRUE(fs.is_valid()) << volume;
    ASSERT_EQ(fs.mkdir_r("/upgrade", 0755), 0) << volume;
    for (std::size_t i = 0; i < kSizes.size(); ++i)
        ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, file_name(i),
                                                      heal_pool::patterned_bytes(kSizes[i], seed_of(volume, i))))
            << volume << " " << file_name(i);
}

// Every file written by Prepare, read back through libgfapi.
void read_back(const std::string& volume) {
    glfs_fs fs(volume, "node1", "tcp", 24007);
    ASSERT_TRUE(fs.is_valid()) << volume;
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        const std::string bytes = heal_pool::read_through_libgfapi(fs, file_name(i));
        EXPECT_TRUE(bytes == heal_pool::patterned_bytes(kSizes[i], seed_of(volume, i)))
            << volume << " " << file_name(i) << ": " << bytes.size() << " bytes, expected " << kSizes[i];
    }
}

TEST_F(UpgradeDay, DISABLED_Prepare) {
    glfs_admin admin;
    for (const char* volume : {kDisperse, kReplica}) {
        auto bricks = bricks_of(volume);
        const int created = volume == std::string(kDisperse)
                                ? admin.create_volume(volume, GLFS_VOL_DISPERSE, 3, 1, 0, bricks)
                                : admin.create_volume(volume, GLFS_VOL_REPLICATE, 0, 0, 3, bricks);
        ASSERT_EQ(created, 0) << volume;
        ASSERT_TRUE(wait_for([&] { return sh("gluster volume status " + std::string(volume)).rc == 0; }, 60));
        ASSERT_NO_FATAL_FAILURE(write_files(volume));
    }
}

TEST_F(UpgradeDay, DISABLED_Reads) {
    glfs_admin admin;
    ASSERT_EQ(timed("scan_volumes", [&] { return admin.scan_volumes(false); }), 0);
    std::list<std::string> names;
    ASSERT_EQ(timed("list_volumes", [&] { return admin.list_volumes(names); }), 0);
    for (const char* volume : {kDisperse, kReplica})
        EXPECT_NE(std::find(names.begin(), names.end(), volume), names.end()) << volume;

    for (const std::string volume : {kDisperse, kReplica}) {
        const bool dispersed = volume == kDisperse;
        glfs_volume info;
        ASSERT_EQ(
            timed("extract_volume_info " + volume, [&] { return admin.extract_volume_info(volume, info, false); }), 0);
        EXPECT_EQ(info.get_vol_type(), dispersed ? GLFS_VOL_DISPERSE : GLFS_VOL_REPLICATE) << volume;
        EXPECT_EQ(info.get_vol_status(), GLFS_VOL_STARTED) << volume;
        EXPECT_EQ(info.get_num_bricks(), 3u) << volume;

        const std::string map = timed("extract_volume_map " + volume, [&] { return map_text(admin, volume); });
        EXPECT_NE(map.find("node3:/ws/disk1/" + volume), std::string::npos) << map;
        std::ofstream(state_dir() + "/" + phase() + "-" + volume + ".map") << map;
        if (phase() == "after") {
            EXPECT_EQ(map, file_text(state_dir() + "/before-" + volume + ".map")) << volume;
        }

        glfs_volume volume_record(volume, "", dispersed ? GLFS_VOL_DISPERSE : GLFS_VOL_REPLICATE);
        // Pending entries of the files just written drain within seconds.
        EXPECT_TRUE(wait_for([&] { return volume_record.get_heal_info_count() == 0; }, 120)) << volume;
        EXPECT_EQ(timed("get_heal_info_count " + volume, [&] { return volume_record.get_heal_info_count(); }), 0u);
        const glfs_heal_count fast =
            timed("read_heal_statistics_count " + volume, [&] { return volume_record.read_heal_statistics_count(); });
        if (dispersed) {
            // Both releases count only replicated volumes this way.
            EXPECT_FALSE(fast.known) << volume;
            EXPECT_NE(fast.reason.find("is not of type replicate"), std::string::npos) << fast.reason;
        } else {
            EXPECT_TRUE(fast.known) << fast.reason;
            EXPECT_EQ(fast.count, 0u);
            EXPECT_EQ(fast.bricks_without_count, 0u);
        }

        // Sizing sets the option from the count: first something else, so a
        // sizing that did nothing shows.
        const std::string option = dispersed ? "disperse.shd-max-threads" : "cluster.shd-max-threads";
        ASSERT_EQ(sh("gluster volume set " + volume + " " + option + " 4").rc, 0) << volume;
        EXPECT_EQ(timed("set_heal_thread_count " + volume, [&] { return volume_record.set_heal_thread_count(); }), 0);
        EXPECT_EQ(heal_pool::volume_option(volume, option), "1") << volume;

        timed("read_back " + volume, [&] {
            read_back(volume);
            return 0;
        });
        if (phase() == "after") {
            glfs_fs fs(volume, "node1", "tcp", 24007);
            ASSERT_TRUE(fs.is_valid()) << volume;
            const std::string bytes = heal_pool::patterned_bytes(300000, 77);
            ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, "/upgrade/after", bytes)) << volume;
            EXPECT_TRUE(heal_pool::read_through_libgfapi(fs, "/upgrade/after") == bytes) << volume;
        }
    }
}

// Node 3 runs another release and nodes 2 and 3 reject each other; node 1
// may still see every peer in the pool.
TEST_F(UpgradeDay, DISABLED_Mixed) {
    glfs_admin admin;
    std::list<std::string> peers;
    ASSERT_EQ(timed("get_peers", [&] { return admin.get_peers(peers); }), 0);
    std::printf("[upgrade] mixed: get_peers on node 1:");
    for (const std::string& peer : peers) std::printf(" %s", peer.c_str());
    std::printf("\n");

    zqhost::testing::CapturingLogSink sink;
    {
        zqhost::HostBackends b;
        b.log = &sink;
        zqhost::ScopedHostBackend scope(b);
        glfs_admin admin;

        // A creation over the three nodes fails whole: no node prepared, no
        // volume, no brick directory marked for it.
        const std::string name = "zqupn";
        pool_volume::Guard guard(name);
        auto bricks = bricks_of(name);
        std::string refusal;
        try {
            admin.create_volume(name, GLFS_VOL_DISPERSE, 3, 1, 0, bricks);
        } catch (const ZqException& e) {
            refusal = e.getMessage();
        }
        std::printf("[upgrade] mixed: create_volume: %s\n", refusal.empty() ? "<succeeded>" : refusal.c_str());
        EXPECT_NE(refusal.find("The pool's nodes disagree on its peers: "), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("rejects"), std::string::npos) << refusal;
        EXPECT_FALSE(pool_volume::listed(name));
        EXPECT_FALSE(logged(sink, "Successfully updated <")) << "a node was prepared";
        for (int node = 1; node <= 3; ++node)
            EXPECT_NE(pool_node::sh(node, "test -e /ws/disk1/" + name).rc, 0) << "node" << node;

        // A replacement of node 1 by itself, from its own daemon directory:
        // refused before the daemon stops.
        ASSERT_EQ(sh("tar -C / -cf /tmp/zqup-glusterd.tar var/lib/glusterd").rc, 0);
        const int replaced = admin.replace_node_in_volume(
            kDisperse, "", "", {std::string("node1:/ws/disk1/") + kDisperse}, false, "/tmp/zqup-glusterd.tar");
        EXPECT_EQ(replaced, 1);
        EXPECT_TRUE(logged(sink, "The pool's nodes disagree on its peers: "));
        EXPECT_FALSE(logged(sink, "Successfully stopped the glusterd service"));
        for (const auto& line : sink.lines_with_tag("glfs_admin::replace_node_in_volume"))
            if (line.message.find("disagree") != std::string::npos)
                std::printf("[upgrade] mixed: replace_node_in_volume: %s\n", line.message.c_str());
    }
    EXPECT_EQ(sh("service glusterd status").rc, 0);
}

}  // namespace
