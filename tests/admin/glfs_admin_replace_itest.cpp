// Node replacement on the local three-node pool, as a replaced node really
// arrives (driven from node 1): a disperse volume over nodes 1..3 holds data
// written through libgfapi; node 2's GlusterFS metadata is archived; node 2
// is powered off, its /var/lib/glusterd emptied except glusterd.info and its
// brick file system made anew (a new disk); it boots, the brick directory
// is made, and replace_node_in_volume runs on node 2 itself (this binary,
// started there through the pool daemon, runs the disabled test below).
//
// Before it, on node 2, what must be refused is refused before the daemon
// stops: a garbage archive, entries outside the directory, symlinks that
// lead out only when followed one after another, a file system mounted in
// the daemon directory, bricks that are not what they claim.
//
// Then: node 2 kept its identity, its brick carries the volume's 16-byte
// id, a brick kept in its daemon directory that the archive lacks (as the
// shared-storage brick is) is still there with its id and hard links,
// every brick is online, no heal is pending within a bounded time, and the
// data reads back byte-exact with node 3's brick down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "glfs_admin.h"
#include "glfs_file.h"
#include "glfs_fs.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "timed_sink.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using Clock = std::chrono::steady_clock;
using pool_shell::file_text;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

std::string self_path() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Where node 1 leaves the replacement's arguments for node 2 (the build
// directory, which every node sees at the same path).
std::string arguments_file() {
    return self_path() + ".replace-args";
}

// Brick text -> (online, pid) from `gluster volume status`.
std::map<std::string, std::pair<bool, std::string>> brick_status(const std::string& volume) {
    std::map<std::string, std::pair<bool, std::string>> state;
    const std::string out = sh("gluster volume status " + volume + " detail").out;
    const std::regex block("Brick\\s*: Brick (\\S+)[\\s\\S]*?Online\\s*: (Y|N)\\s*\\nPid\\s*: (\\S+)");
    for (std::sregex_iterator it(out.begin(), out.end(), block), end; it != end; ++it)
        state[(*it)[1].str()] = {(*it)[2].str() == "Y", (*it)[3].str()};
    return state;
}

// ---- run on node 2 ----------------------------------------------------------------------

const char* const kTag = "glfs_admin::replace_node_in_volume";

std::string tree_of(const std::string& dir) {
    return sh("cd " + dir + " && find . -printf '%p %y %m %s\\n' | sort && find . -type f -exec md5sum {} + | sort")
        .out;
}

// Only when started by the test below, on node 2, before the replacement:
// what must be refused is refused before the daemon stops, and leaves the
// node as it was.
TEST(ReplacedNode, DISABLED_RefusalsOnNodeTwo) {
    std::istringstream args(file_text(arguments_file()));
    std::string volume, brick, archive;
    ASSERT_TRUE(std::getline(args, volume) && std::getline(args, brick) && std::getline(args, archive));

    ASSERT_EQ(sh("printf 'not an archive at all\\n' >/tmp/zq-garbage.tar").rc, 0);
    ASSERT_EQ(sh("rm -rf /tmp/zq-hostile && mkdir -p /tmp/zq-hostile/etc/cron.d && "
                 "tar -C /tmp/zq-hostile -xf " +
                 archive +
                 " && "
                 "echo '* * * * * root sh /tmp/x' >/tmp/zq-hostile/etc/cron.d/zq-evil && "
                 "tar -C /tmp/zq-hostile -cf /tmp/zq-outside.tar var etc")
                  .rc,
              0);
    // On the node's own root file system, where a disk that did not mount
    // would leave the directory.
    ASSERT_EQ(sh("mkdir -p /zq-root-brick").rc, 0);
    ASSERT_EQ(sh("mkdir -p /ws/disk1/zq-other && setfattr -n trusted.glusterfs.volume-id -v "
                 "0x0102030405060708090a0b0c0d0e0f10 /ws/disk1/zq-other")
                  .rc,
              0);
    // The node's own metadata with `hooks` led to /tmp by a chain of
    // symlinks, each harmless on its own text; b is written before a.
    const std::string chained = "var/lib/glusterd/d1/d2/d3";
    ASSERT_EQ(sh("rm -rf /tmp/zq-chained && mkdir /tmp/zq-chained && tar -C /tmp/zq-chained -xf " + archive +
                 " && rm -rf /tmp/zq-chained/var/lib/glusterd/hooks"
                 " && tar -C /tmp/zq-chained -cf /tmp/zq-chained.tar var && cd /tmp/zq-chained && mkdir -p " +
                 chained + " && ln -s ../.. " + chained + "/b && ln -s b/../../../../tmp " + chained +
                 "/a && ln -s d1/d2/d3/a var/lib/glusterd/hooks && tar -rf /tmp/zq-chained.tar --no-recursion "
                 "var/lib/glusterd/d1 var/lib/glusterd/d1/d2 " +
                 chained + " " + chained + "/b " + chained + "/a var/lib/glusterd/hooks")
                  .rc,
              0);
    struct Case {
        const char* what;
        std::string brick;
        std::string archive;
        std::string message;  // the last line logged
    } cases[] = {
        {"garbage archive", brick, "/tmp/zq-garbage.tar", "Archive refused: not a readable tar archive"},
        {"entry outside the daemon directory", brick, "/tmp/zq-outside.tar",
         "Archive refused: entry outside the directory [etc/]"},
        {"chained symlinks leading to /tmp", brick, "/tmp/zq-chained.tar",
         "Archive refused: symlink leaving the directory [var/lib/glusterd/d1/d2/d3/a]"},
        {"brick on the root file system", "node2:/zq-root-brick", archive,
         "Brick directory [/zq-root-brick] lies on the root file system: its disk is not mounted"},
        {"brick of another volume", "node2:/ws/disk1/zq-other", archive,
         "Brick directory [/ws/disk1/zq-other] already carries the volume-id of another volume"},
    };
    const std::string identity = file_text("/var/lib/glusterd/glusterd.info");
    const std::string daemon = sh("pgrep -x glusterd").out;
    const std::string before = tree_of("/var/lib/glusterd");
    ASSERT_FALSE(daemon.empty());
    for (const auto& c : cases) {
        TimedSink sink;
        glfs_admin admin;
        EXPECT_EQ(admin.replace_node_in_volume(volume, "", "", {c.brick}, true, c.archive), 1) << c.what;
        const auto lines = sink.lines(kTag);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back().message, c.message) << c.what;
        EXPECT_EQ(sh("pgrep -x glusterd").out, daemon) << c.what << ": the daemon was stopped";
        EXPECT_EQ(file_text("/var/lib/glusterd/glusterd.info"), identity) << c.what;
        EXPECT_EQ(tree_of("/var/lib/glusterd"), before) << c.what;
        EXPECT_EQ(sh("ls -d /var/lib/glusterd.* /etc/cron.d/zq-evil 2>/dev/null").out, "") << c.what;
    }

    // A file system mounted inside the daemon directory: a rename would
    // leave it behind, so the call refuses before the stop.
    ASSERT_EQ(sh("mkdir -p /var/lib/glusterd/zq-mounted && mount -t tmpfs zq-mounted /var/lib/glusterd/zq-mounted").rc,
              0);
    {
        TimedSink sink;
        glfs_admin admin;
        EXPECT_EQ(admin.replace_node_in_volume(volume, "", "", {brick}, true, archive), 1);
        const auto lines = sink.lines(kTag);
        EXPECT_EQ(lines.empty() ? std::string("<nothing logged>") : lines.back().message,
                  "[/var/lib/glusterd] holds the mount point [/var/lib/glusterd/zq-mounted], which a rename would "
                  "not move");
        EXPECT_EQ(sh("pgrep -x glusterd").out, daemon) << "the daemon was stopped";
    }
    EXPECT_EQ(sh("umount /var/lib/glusterd/zq-mounted && rmdir /var/lib/glusterd/zq-mounted").rc, 0);
    EXPECT_EQ(tree_of("/var/lib/glusterd"), before);
    sh("rm -rf /tmp/zq-hostile /tmp/zq-garbage.tar /tmp/zq-outside.tar /tmp/zq-chained /tmp/zq-chained.tar "
       "/zq-root-brick /ws/disk1/zq-other");
}

// Only when started by the test below, on node 2.
TEST(ReplacedNode, DISABLED_RunOnNodeTwo) {
    std::istringstream args(file_text(arguments_file()));
    std::string volume, brick, archive;
    ASSERT_TRUE(std::getline(args, volume) && std::getline(args, brick) && std::getline(args, archive));
    TimedSink sink;
    glfs_admin admin;
    const auto start = Clock::now();
    const int rc = admin.replace_node_in_volume(volume, "", "", {brick}, true, archive);
    const auto end = Clock::now();
    EXPECT_EQ(rc, 0);
    // Success means this node's brick is served, at the moment of return.
    EXPECT_TRUE(brick_status(volume)[brick].first) << sh("gluster volume status " + volume).out;
    for (const TimedSink::Line& line : sink.lines(kTag))
        std::printf("  +%7.0f ms  %s\n", std::chrono::duration<double, std::milli>(line.at - start).count(),
                    line.message.c_str());
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    const Clock::time_point checked = sink.first(kTag, "Volume [");
    const Clock::time_point stopped = sink.first(kTag, "Successfully stopped");
    const Clock::time_point swapped = sink.first(kTag, "Metadata of [");
    const Clock::time_point started = sink.first(kTag, "Successfully started");
    const Clock::time_point online = sink.first(kTag, "Bricks [");
    if (online != Clock::time_point())
        std::printf(
            "replace_node_in_volume: %.2f s in all: check and stage %.2f s, stop %.2f s, swap %.2f s, mark and "
            "start %.2f s, bricks online %.2f s, volume-size fix and heal %.2f s\n",
            seconds(start, end), seconds(start, checked), seconds(checked, stopped), seconds(stopped, swapped),
            seconds(swapped, started), seconds(started, online), seconds(online, end));
}

// ---- driven from node 1 -----------------------------------------------------------------

std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    unsigned int x = 2463534242u;
    for (auto& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

bool write_file(const std::string& volume, const std::string& path, const std::string& data) {
    glfs_fs fs(volume, "node1", "tcp", 24007);
    return heal_pool::write_through_libgfapi(fs, path, data);
}

std::string read_file(const std::string& volume, const std::string& path, std::size_t size) {
    glfs_fs fs(volume, "node1", "tcp", 24007);
    std::unique_ptr<glfs_file> f(fs.allocf());
    if (f->open(path, O_RDONLY, 0) != 0) return "<cannot open>";
    std::string data(size + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const int n = f->read(data.data() + got, data.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    f->close();
    data.resize(got);
    return data;
}

// Sum of the entries pending heal on all bricks; -1 when a brick cannot tell.
long pending_heal(const std::string& volume) {
    const std::string out = sh("gluster volume heal " + volume + " info").out;
    const std::regex entries("Number of entries: (\\S+)");
    long total = 0;
    int bricks = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), entries), end; it != end; ++it, ++bricks) {
        const std::string n = (*it)[1].str();
        if (!zqpx_utils::is_number(n)) return -1;
        total += std::stol(n);
    }
    return bricks == 3 ? total : -1;
}

bool node_off(int k) {
    return pool_node::run(k, {"/bin/true"}).rc == 255;
}

TEST(ReplaceNodeOnPool, ReplacedNodeTakesItsPlaceAndTheVolumeHeals) {
    ASSERT_NO_FATAL_FAILURE(pool_shell::require_full_pool());
    const std::string volume = "zqr" + std::to_string(getpid()) + "t" + std::to_string(time(nullptr) % 100000);
    const std::string dir = "/ws/disk1/" + volume;
    const pool_volume::Guard cleanup(volume);
    std::string bricks;
    for (int k = 1; k <= 3; ++k) bricks += " node" + std::to_string(k) + ":" + dir;
    ASSERT_EQ(sh("gluster volume create " + volume + " disperse 3 redundancy 1" + bricks).rc, 0);
    ASSERT_EQ(sh("gluster volume start " + volume).rc, 0);
    std::smatch m;
    const std::string info = sh("gluster volume info " + volume).out;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Volume ID: ([0-9a-f-]{36})")));
    const std::string id_hex = "0x" + std::regex_replace(m[1].str(), std::regex("-"), "");

    heal_pool::PrivateLibgfapi gfapi;
    const std::string data = pattern(3 * 1024 * 1024 + 123);
    ASSERT_TRUE(write_file(volume, "/replace-data.bin", data));

    // Node 2's metadata, archived on node 2 into the shared build directory.
    const std::string identity_before = file_text(pool_node::file(2, "/var/lib/glusterd/glusterd.info"));
    ASSERT_FALSE(identity_before.empty());
    const std::string archive = self_path() + ".node2-glusterd.tar";
    ASSERT_EQ(pool_node::sh(2, "tar -C / -cf " + archive + " var/lib/glusterd").rc, 0);

    // Power off: every process of node 2 killed, then its init told to end.
    pool_node::sh(2, "kill -9 -1; kill -TERM 1");
    ASSERT_TRUE(wait_for([] { return node_off(2); }, 90)) << "node 2 did not go off";
    // A new disk and no metadata but the identity.
    const std::string glusterd_dir = pool_node::file(2, "/var/lib/glusterd");
    ASSERT_EQ(sh("find " + glusterd_dir + " -mindepth 1 -maxdepth 1 ! -name glusterd.info -exec rm -rf {} +").rc, 0);
    const std::string node_dir = glusterd_dir.substr(0, glusterd_dir.rfind("/fs/"));
    Shell mkfs;
    ASSERT_TRUE(wait_for(
        [&] {
            mkfs = sh("mkfs.xfs -q -f -L node2 " + node_dir + "/disk.img");
            return mkfs.rc == 0;
        },
        30))
        << mkfs.err;
    ASSERT_TRUE(pool_node::boot(2));
    ASSERT_TRUE(wait_for(
        [] {
            return pool_node::run(2, {"gluster", "--mode=script", "pool", "list"}).rc == 0;
        },
        120))
        << "node 2 did not come back";
    EXPECT_EQ(pool_node::run(2, {"ls", "-A", "/ws/disk1"}).out, "") << "the brick file system is not new";
    ASSERT_EQ(pool_node::sh(2, "mkdir -p " + dir).rc, 0);

    // What must be refused, on node 2.
    {
        std::ofstream(arguments_file()) << volume << "\nnode2:" << dir << "\n" << archive << "\n";
        const pool_node::Result run = pool_node::run(2, {self_path(), "--gtest_also_run_disabled_tests",
                                                         "--gtest_filter=ReplacedNode.DISABLED_RefusalsOnNodeTwo"});
        std::printf("%s", run.out.c_str());
        EXPECT_EQ(run.rc, 0) << run.out << run.err;
    }

    // What the archive lacks stays on the node as it was: a brick kept in
    // the daemon directory (as the shared-storage brick is) with its volume
    // id and a hard link, moved into the new directory, not copied.
    const std::string kept = "/var/lib/glusterd/ss_brick";
    const char* const kKeptId = "0x00112233445566778899aabbccddeeff";
    const std::string kept_file = "stat -c '%i %h' " + kept + "/data";
    struct RemovedAtTheEnd {
        std::string path;
        ~RemovedAtTheEnd() { pool_node::sh(2, "rm -rf " + path); }
    } const remove_kept{kept};
    ASSERT_EQ(
        pool_node::sh(2, "mkdir -p " + kept + "/.glusterfs/ab && echo keep >" + kept + "/data && ln " + kept +
                             "/data " + kept + "/.glusterfs/ab/data && setfattr -n trusted.glusterfs.volume-id -v " +
                             kKeptId + " " + kept)
            .rc,
        0);
    const std::string kept_before = pool_node::sh(2, kept_file).out;
    ASSERT_NE(kept_before.find(" 2\n"), std::string::npos) << kept_before;

    // The procedure, on node 2.
    {
        std::ofstream(arguments_file()) << volume << "\nnode2:" << dir << "\n" << archive << "\n";
        const pool_node::Result run = pool_node::run(
            2, {self_path(), "--gtest_also_run_disabled_tests", "--gtest_filter=ReplacedNode.DISABLED_RunOnNodeTwo"});
        std::printf("%s", run.out.c_str());
        EXPECT_EQ(run.rc, 0) << run.out << run.err;
    }

    EXPECT_EQ(file_text(pool_node::file(2, "/var/lib/glusterd/glusterd.info")), identity_before);
    EXPECT_NE(pool_node::sh(2, "pgrep -x glusterd").out, "") << "glusterd is not running on node 2";
    EXPECT_EQ(pool_node::sh(2, kept_file).out, kept_before) << "the kept brick was copied or lost its hard link";
    EXPECT_EQ(pool_node::sh(2, "cat " + kept + "/data").out, "keep\n");
    const pool_node::Result kept_id =
        pool_node::run(2, {"getfattr", "-e", "hex", "-n", "trusted.glusterfs.volume-id", kept});
    EXPECT_NE(kept_id.out.find(std::string("trusted.glusterfs.volume-id=") + kKeptId + "\n"), std::string::npos)
        << kept_id.out << kept_id.err;
    EXPECT_EQ(pool_node::sh(2, "ls -d /var/lib/glusterd.* 2>/dev/null").out, "") << "a staging directory was left";
    const pool_node::Result attribute =
        pool_node::run(2, {"getfattr", "-e", "hex", "-n", "trusted.glusterfs.volume-id", dir});
    EXPECT_NE(attribute.out.find("trusted.glusterfs.volume-id=" + id_hex + "\n"), std::string::npos)
        << attribute.out << attribute.err;
    ASSERT_TRUE(wait_for(
        [&] {
            const auto state = brick_status(volume);
            return state.size() == 3 &&
                   std::all_of(state.begin(), state.end(), [](const auto& b) { return b.second.first; });
        },
        120))
        << sh("gluster volume status " + volume).out << "node 2:\n"
        << pool_node::sh(2, "tail -n 25 /var/log/glusterfs/bricks/*.log; tail -n 25 /var/log/glusterfs/glusterd.log")
               .out;
    const auto heal_start = Clock::now();
    EXPECT_TRUE(wait_for([&] { return pending_heal(volume) == 0; }, 300))
        << sh("gluster volume heal " + volume + " info").out;
    std::printf("pending heal reached 0 after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - heal_start).count());

    // Node 3's brick down: the data must come from nodes 1 and 2.
    const std::string pid = brick_status(volume)["node3:" + dir].second;
    ASSERT_TRUE(zqpx_utils::is_number(pid)) << pid;
    ASSERT_EQ(pool_node::run(3, {"kill", "-9", pid}).rc, 0);
    ASSERT_TRUE(wait_for([&] { return !brick_status(volume)["node3:" + dir].first; }, 60));
    std::string back;
    try {
        back = read_file(volume, "/replace-data.bin", data.size());
    } catch (const ZqException& e) {
        ADD_FAILURE() << "no connection to the volume: " << e.getMessage();
    }
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data) << "the data read back differs";

    ::unlink(archive.c_str());
    ::unlink(arguments_file().c_str());
}

}  // namespace
