// Faults of this node's glusterd (run on node 1 of the local pool).
//
// Frozen (SIGSTOP): the gluster CLI itself gives up on a plain command only
// after 120 s and never on a heal listing, so each call must end by its
// deadline (shortened here to a few seconds through the registry) with the
// operation's failure and a log line naming the deadline.
// Stopped: each operation fails at once with its failure. A heal check
// finds no heal information (-1) and, as a file that reads through the
// mount counts as readable, its heal answers 0 ("readable") within its
// three one-second waits.
// Either way, once the fault is cleared the same calls succeed, and files
// written before the fault read back byte-exact.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <list>
#include <string>

#include "glfs_admin.h"
#include "glfs_heal_api.h"
#include "glfs_volume.h"
#include "support/fault_pool.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/zq_exception.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using fault_pool::CapturedLog;
using fault_pool::glusterd_pid;
using fault_pool::glusterd_running;
using fault_pool::RegistryValues;
using fault_pool::seconds_of;
using fault_pool::Undo;
using heal_pool::PoolVolume;
using heal_pool::volume_option;
using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::wait_for;

constexpr int kShortDeadline = 6;
// What a call may take beyond its deadline: killing the command and the
// library's own work around it.
constexpr double kSlack = 10.0;

// A FUSE mount of the volume in a directory of this test, for data written
// before a fault and read after it.
class Mount {
public:
    explicit Mount(const std::string& volume) : dir_("/tmp/zqfault-" + volume) {
        sh("mkdir -p " + dir_);
        const auto r = sh("mount -t glusterfs node1:/" + volume + " " + dir_);
        EXPECT_EQ(r.rc, 0) << r.out << r.err;
    }
    ~Mount() {
        sh("umount " + dir_ + " || umount -l " + dir_);
        sh("rmdir " + dir_);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Files of known, distinct bytes written through a mount, and checked again
// through a later one.
std::string pattern(int i) {
    std::string bytes;
    for (int k = 0; k < 70000 + i * 1013; ++k) bytes += static_cast<char>((k * 31 + i * 7) & 0xff);
    return bytes;
}

void write_files(const std::string& volume, int count) {
    Mount mount(volume);
    for (int i = 0; i < count; ++i) {
        FILE* f = std::fopen(mount.path("f" + std::to_string(i)).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string bytes = pattern(i);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
}

void expect_files_intact(const std::string& volume, int count) {
    Mount mount(volume);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(pool_shell::file_text(mount.path("f" + std::to_string(i))), pattern(i)) << "f" << i;
}

// The peers connected again and the volume's bricks online after glusterd
// came back.
void wait_for_pool(const PoolVolume& volume) {
    EXPECT_TRUE(wait_for([] { return pool_shell::connected_peers() == 2; }, 120)) << sh("gluster peer status").out;
    EXPECT_TRUE(wait_for([&] { return volume.online_bricks() == 3; }, 120))
        << sh("gluster volume status " + volume.name()).out;
}

glfs_volume record_of(const PoolVolume& volume) {
    glfs_volume record(volume.name(), "", GLFS_VOL_REPLICATE);
    return record;
}

TEST(FrozenGlusterd, EachCallEndsByItsDeadlineAndWorksAgainAfterwards) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    PoolVolume volume("fz", "replica 3");
    ASSERT_NO_FATAL_FAILURE(write_files(volume.name(), 3));
    RegistryValues deadlines;
    deadlines.set("nGlusterCommandTimeout", std::to_string(kShortDeadline));
    deadlines.set("nGlusterHealListingTimeout", std::to_string(kShortDeadline));

    const std::string pid = glusterd_pid();
    ASSERT_FALSE(pid.empty());
    Undo thaw([&] { sh("kill -CONT " + pid); });
    {
        CapturedLog log;
        ASSERT_EQ(sh("kill -STOP " + pid).rc, 0);

        glfs_volume record = record_of(volume);
        unsigned int count = 99;
        const double heal_s = seconds_of([&] { count = record.get_heal_info_count(); });
        EXPECT_EQ(count, 0u);  // the count of a listing that failed
        EXPECT_LT(heal_s, kShortDeadline + kSlack);

        glfs_heal_api check(volume.name(), "/f0");
        int listed = 99;
        const double check_s = seconds_of([&] { listed = check.is_file_in_heal_info(); });
        EXPECT_EQ(listed, -1);  // no heal information
        EXPECT_LT(check_s, kShortDeadline + kSlack);

        glfs_admin admin;
        std::list<std::string> names;
        const double list_s = seconds_of([&] { EXPECT_THROW(admin.list_volumes(names), ZqException); });
        EXPECT_LT(list_s, kShortDeadline + kSlack);

        int set = 0;
        const double set_s = seconds_of([&] { set = admin.set_volume_property(volume.name(), "user.zqfault", "1"); });
        EXPECT_NE(set, 0);
        EXPECT_LT(set_s, kShortDeadline + kSlack);

        EXPECT_TRUE(log.has("stopped at its deadline of [" + std::to_string(kShortDeadline) + "] s")) << log.all();
        std::cout << "frozen glusterd: heal count " << heal_s << " s, heal check " << check_s << " s, volume list "
                  << list_s << " s, option set " << set_s << " s (deadline " << kShortDeadline << " s)\n";
    }

    ASSERT_EQ(sh("kill -CONT " + pid).rc, 0);
    wait_for_pool(volume);
    {
        CapturedLog log;
        glfs_admin admin;
        std::list<std::string> names;
        EXPECT_EQ(admin.list_volumes(names), 0);
        EXPECT_NE(std::find(names.begin(), names.end(), volume.name()), names.end());
        EXPECT_EQ(admin.set_volume_property(volume.name(), "user.zqfault", "2"), 0);
        EXPECT_EQ(volume_option(volume.name(), "user.zqfault"), "2");
        glfs_volume record = record_of(volume);
        EXPECT_FALSE(record.get_heal_info().empty());
        EXPECT_EQ(glfs_heal_api(volume.name(), "/f0").is_file_in_heal_info(), 0);
        EXPECT_FALSE(log.has("deadline")) << log.all();
    }
    expect_files_intact(volume.name(), 3);
}

TEST(StoppedGlusterd, EachCallFailsAndWorksAgainAfterTheStart) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    PoolVolume volume("fs", "replica 3");
    ASSERT_NO_FATAL_FAILURE(write_files(volume.name(), 3));
    // The heal checks read through this node's mount, made while glusterd
    // runs (a mount fetches its volume file from it).
    ASSERT_NO_FATAL_FAILURE(volume.mount_at_ws_glus());
    const std::string created = volume.name() + "n";
    Undo started([&] {
        if (!glusterd_running()) sh("service glusterd start");
        pool_volume::remove(created);
    });
    std::list<std::string> bricks;
    for (int k = 1; k <= 3; ++k) bricks.push_back("node" + std::to_string(k) + ":/ws/disk1/" + created);

    ASSERT_EQ(sh("service glusterd stop").rc, 0);
    ASSERT_FALSE(glusterd_running());
    {
        glfs_admin admin;
        EXPECT_THROW(admin.scan_volumes(false), ZqException);
        EXPECT_NE(admin.set_volume_property(volume.name(), "user.zqfault", "1"), 0);
        std::list<std::string> create_bricks = bricks;
        EXPECT_THROW(admin.create_volume(created, GLFS_VOL_REPLICATE, 0, 0, 3, create_bricks), ZqException);
        EXPECT_THROW(admin.peer_probe("node2"), ZqException);
        glfs_volume record = record_of(volume);
        EXPECT_EQ(record.get_heal_info_count(), 0u);
        EXPECT_EQ(record.set_heal_thread_count(), -1);

        glfs_heal_api check(volume.name(), "/f0");
        int listed = 99, healed = 99, stale = 99;
        const double check_s = seconds_of([&] {
            listed = check.is_file_in_heal_info();
            healed = check.heal_file();
            stale = check.is_file_stale();
        });
        EXPECT_EQ(listed, -1);  // no heal information
        // The mount still reads the file from the bricks of nodes 2 and 3.
        EXPECT_EQ(check.is_file_readable_from_mount(), 0);
        EXPECT_EQ(healed, 0);
        EXPECT_EQ(stale, 0);
        EXPECT_LT(check_s, 30.0);  // two heals of three one-second waits each
        std::cout << "stopped glusterd: heal checks " << check_s << " s\n";
    }
    // Nothing of the failed creation is left in the pool.
    EXPECT_NE(pool_node::sh(2, "gluster volume info " + created).rc, 0);

    ASSERT_EQ(sh("service glusterd start").rc, 0);
    wait_for_pool(volume);
    {
        glfs_admin admin;
        EXPECT_EQ(admin.scan_volumes(false), 0);
        EXPECT_EQ(admin.set_volume_property(volume.name(), "user.zqfault", "1"), 0);
        EXPECT_EQ(volume_option(volume.name(), "user.zqfault"), "1");
        EXPECT_EQ(admin.peer_probe("node2"), 0);
        glfs_admin creator;
        std::list<std::string> create_bricks = bricks;
        EXPECT_EQ(creator.create_volume(created, GLFS_VOL_REPLICATE, 0, 0, 3, create_bricks), 0);
        EXPECT_EQ(sh("gluster volume info " + created + " | grep -c '^Status: Started'").out, "1\n");
        glfs_heal_api check(volume.name(), "/f0");
        EXPECT_EQ(check.is_file_in_heal_info(), 0);
        EXPECT_EQ(check.is_file_stale(), 0);
    }
    expect_files_intact(volume.name(), 3);
}

}  // namespace
