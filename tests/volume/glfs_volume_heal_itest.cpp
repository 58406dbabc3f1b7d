// Heal information and heal-thread sizing on the local three-node pool (run
// on node 1): a brick killed while files are written through libgfapi, the
// count against the listing, the bricks' own counts against the listing,
// the option really set, the registry switch,
// a lock held by another client, two nodes sizing at the same moment, a
// sizing that returns before its connection is finished, and one refused
// for a listing that failed.
//
// HealSizingHelper.DISABLED_SizeOnce is not a test of its own: the
// two-node test runs this binary with it on nodes 2 and 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_lock.h"
#include "glfs_teardown.h"
#include "glfs_volume.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_node.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/backend.h"
#include "zqhost/registry.h"
#include "zqhost/testing/fakes.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using heal_pool::listing_sum;
using heal_pool::now_ms;
using heal_pool::PoolVolume;
using heal_pool::sh;
using heal_pool::volume_option;
using pool_shell::wait_for;
using Strings = std::vector<std::string>;

// The real runner, recording each command line and, on request, holding
// "gluster volume set" back for a while (a slow option change).
class RecordingRunner : public zqhost::ProcessRunner {
public:
    explicit RecordingRunner(unsigned int hold_set_ms = 0)
        : real_(zqhost::default_backends().runner), hold_set_ms_(hold_set_ms) {}
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        const bool set = command.rfind("gluster volume set", 0) == 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(command);
            if (set) set_start_ms = now_ms();
        }
        if (set && hold_set_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(hold_set_ms_));
        zqhost::RunResult r = real_->run(command, out, err);
        if (set) set_end_ms = now_ms();
        return r;
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(command);
        }
        return real_->open_pipe(command);
    }
    Strings commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    bool ran(const std::string& prefix) const {
        for (const auto& c : commands())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    long long set_start_ms = 0;
    long long set_end_ms = 0;

private:
    zqhost::ProcessRunner* real_;
    unsigned int hold_set_ms_;
    mutable std::mutex mutex_;
    Strings commands_;
};

// Keeps the library's log lines with the wall-clock time they were written.
class TimedLog : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord& record) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({now_ms(), std::string(record.message)});
    }
    // Time of the first line with exactly this message; 0 when none.
    long long at(const std::string& message) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_)
            if (l.second == message) return l.first;
        return 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<long long, std::string>> lines_;
};

const char* const kLockFile = ".zqlt/global_lock_file";

const char* expected_threads(unsigned int count) {
    return count <= 9 ? "1" : count <= 99 ? "2" : "4";
}

class HealOnPool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        libgfapi_ = new heal_pool::PrivateLibgfapi;
        heal_pool::require_full_pool();
    }
    static void TearDownTestSuite() {
        delete libgfapi_;
        libgfapi_ = nullptr;
    }
    // The sizings' connections are finished before the next test.
    void TearDown() override { EXPECT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(70))); }
    static heal_pool::PrivateLibgfapi* libgfapi_;
};
heal_pool::PrivateLibgfapi* HealOnPool::libgfapi_ = nullptr;

// Pending entries while node 1's brick is down equal the listing's own
// sum, and go back to 0 after the brick returns.
TEST_F(HealOnPool, CountIsTheSumOfEveryBrickAndReachesZeroAfterTheRestart) {
    PoolVolume pool_volume("cnt", "disperse 3 redundancy 1");
    const std::string& name = pool_volume.name();
    glfs_volume volume(name, "", GLFS_VOL_DISPERSE);
    EXPECT_EQ(volume.get_heal_info_count(), 0u);

    pool_volume.kill_node1_brick();
    {
        glfs_fs fs(name, "node1", "tcp", 24007);
        ASSERT_TRUE(fs.is_valid());
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, "/f" + std::to_string(i), std::string(5000, 'a' + i)));
    }
    // Two bricks list the same entries: every brick's line counts.
    const long listed = listing_sum(name);
    const unsigned int count = volume.get_heal_info_count();
    EXPECT_EQ(static_cast<long>(count), listed);
    EXPECT_GE(count, 24u) << "12 files pending on each of two bricks";

    pool_volume.restart_bricks();
    EXPECT_TRUE(wait_for([&] { return volume.get_heal_info_count() == 0; }, 240))
        << "still pending: " << listing_sum(name);
    EXPECT_EQ(listing_sum(name), 0);
}

// On a settled backlog the bricks' own counts (statistics heal-count) and
// the listing agree, brick down included, and the sizing goes by the
// bricks' counts without running the listing; both reach 0 after the
// restart. A disperse volume's bricks give no count on GlusterFS 10: the
// read fails with gluster's reason and the sizing counts the listing.
TEST_F(HealOnPool, BricksCountsAgreeWithTheListingOnASettledBacklog) {
    PoolVolume pool_volume("fast", "replica 3");
    const std::string& name = pool_volume.name();
    glfs_volume volume(name, "", GLFS_VOL_REPLICATE);
    pool_volume.kill_node1_brick();
    {
        glfs_fs fs(name, "node1", "tcp", 24007);
        ASSERT_TRUE(fs.is_valid());
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, "/h" + std::to_string(i), "x"));
    }
    // Settled: the same counts twice in a row, a second apart.
    glfs_heal_count fast;
    glfs_heal_count listed;
    ASSERT_TRUE(wait_for(
        [&] {
            const glfs_heal_count before = volume.read_heal_statistics_count();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            fast = volume.read_heal_statistics_count();
            listed = volume.read_heal_info_count();
            return fast.known && listed.known && before.count == fast.count && fast.count == listed.count;
        },
        120))
        << "statistics " << fast.count << " (" << fast.reason << "), listing " << listed.count << " (" << listed.reason
        << ")";
    EXPECT_GE(fast.count, 300u) << "150 files pending on each of two bricks";
    EXPECT_EQ(fast.bricks_without_count, 1u);
    EXPECT_EQ(listed.bricks_without_count, 1u);
    // As fast at any backlog: one gluster round trip.
    const long long started = now_ms();
    EXPECT_TRUE(volume.read_heal_statistics_count().known);
    EXPECT_LT(now_ms() - started, 2000);

    {
        RecordingRunner runner;
        zqhost::HostBackends b;
        b.runner = &runner;
        zqhost::ScopedHostBackend scope(b);
        EXPECT_EQ(volume.set_heal_thread_count(), 0);
        EXPECT_TRUE(runner.ran("gluster volume heal " + name + " statistics heal-count"));
        EXPECT_FALSE(runner.ran("gluster volume heal " + name + " info"));
    }
    EXPECT_EQ(volume_option(name, "cluster.shd-max-threads"), expected_threads(fast.count));

    pool_volume.restart_bricks();
    EXPECT_TRUE(wait_for(
        [&] {
            const glfs_heal_count now = volume.read_heal_statistics_count();
            return now.known && now.count == 0 && volume.get_heal_info_count() == 0;
        },
        240))
        << "still pending: " << volume.read_heal_statistics_count().count << " / " << listing_sum(name);

    PoolVolume disperse("fastd", "disperse 3 redundancy 1");
    glfs_volume dispersed(disperse.name(), "", GLFS_VOL_DISPERSE);
    const glfs_heal_count refused = dispersed.read_heal_statistics_count();
    EXPECT_FALSE(refused.known);
    EXPECT_NE(refused.reason.find("is not of type replicate"), std::string::npos) << refused.reason;
    {
        RecordingRunner runner;
        zqhost::HostBackends b;
        b.runner = &runner;
        zqhost::ScopedHostBackend scope(b);
        EXPECT_EQ(dispersed.set_heal_thread_count(), 0);
        EXPECT_TRUE(runner.ran("gluster volume heal " + disperse.name() + " info"));
    }
    EXPECT_EQ(volume_option(disperse.name(), "disperse.shd-max-threads"), "1");
}

// The option the count asks for, read back with `gluster volume get`, for
// a healthy volume and one with a backlog of more than 100 entries.
TEST_F(HealOnPool, SizingSetsTheOptionTheCountAsksFor) {
    PoolVolume pool_volume("size", "replica 3");
    const std::string& name = pool_volume.name();
    const std::string option = "cluster.shd-max-threads";
    glfs_volume volume(name, "", GLFS_VOL_REPLICATE);

    ASSERT_EQ(sh("gluster volume set " + name + " " + option + " 3").rc, 0);
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    EXPECT_EQ(volume_option(name, option), "1");

    pool_volume.kill_node1_brick();
    {
        glfs_fs fs(name, "node1", "tcp", 24007);
        ASSERT_TRUE(fs.is_valid());
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, "/g" + std::to_string(i), "x"));
    }
    const unsigned int count = volume.get_heal_info_count();
    ASSERT_GE(count, 100u);
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    EXPECT_EQ(volume_option(name, option), expected_threads(count));
    EXPECT_EQ(volume_option(name, option), "4");

    // Switched off: nothing runs, the option stays.
    ASSERT_EQ(sh("gluster volume set " + name + " " + option + " 3").rc, 0);
    {
        zqhost::testing::TempDir dir;
        auto registry = zqhost::make_sqlite_registry(dir.file("registry.db"));
        ASSERT_TRUE(registry->set(zqhost::kNamedValueSection, "nDisableStrataplexHealThread", "1"));
        RecordingRunner runner;
        zqhost::HostBackends b;
        b.registry = registry.get();
        b.runner = &runner;
        zqhost::ScopedHostBackend scope(b);
        EXPECT_EQ(volume.set_heal_thread_count(), 0);
        EXPECT_TRUE(runner.commands().empty());
    }
    EXPECT_EQ(volume_option(name, option), "3");
    pool_volume.restart_bricks();
}

// The caller does not wait for libgfapi's teardown (about 10 s here): when
// the call returns its connection is still being finished, yet the lock is
// already free for another client. The teardown then ends on its own.
TEST_F(HealOnPool, SizingReturnsBeforeItsConnectionIsFinished) {
    PoolVolume pool_volume("quick", "replica 3");
    const std::string& name = pool_volume.name();
    glfs_volume volume(name, "", GLFS_VOL_REPLICATE);
    glfs_fs other(name, "node2", "tcp", 24007);
    ASSERT_TRUE(other.is_valid());

    ASSERT_EQ(volume.set_heal_thread_count(), 0);
    EXPECT_EQ(glfs_gfapi::background_deletions(), 1);
    {
        std::unique_ptr<glfs_file> file(other.allocf());
        glfs_lock lock(".zqlt/global_lock_file", file.get());
        EXPECT_TRUE(lock.is_lock_acquired());
    }
    EXPECT_EQ(volume_option(name, "cluster.shd-max-threads"), "1");
    EXPECT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(70)));
}

// A listing that failed (here: the volume is not started) is no backlog of
// 0: the sizing fails and sets nothing.
TEST_F(HealOnPool, SizingAfterAFailedListingSetsNothing) {
    const std::string name = heal_pool::unique_name("nst");
    std::string create = "gluster volume create " + name + " replica 3";
    for (int node = 1; node <= 3; ++node) create += " node" + std::to_string(node) + ":/ws/disk1/" + name;
    const pool_volume::Guard cleanup(name);
    ASSERT_EQ(sh(create).rc, 0);
    ASSERT_EQ(sh("gluster volume set " + name + " cluster.shd-max-threads 3").rc, 0);
    glfs_volume volume(name, "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), -1);
    EXPECT_EQ(volume_option(name, "cluster.shd-max-threads"), "3");
    EXPECT_EQ(glfs_gfapi::background_deletions(), 0);
}

// Another client holds the lock: the sizing gives up at once, runs no
// option command and changes nothing; once released, it goes through.
TEST_F(HealOnPool, LockHeldByAnotherClientMakesSizingGiveUp) {
    PoolVolume pool_volume("held", "disperse 3 redundancy 1");
    const std::string& name = pool_volume.name();
    const std::string option = "disperse.shd-max-threads";
    glfs_volume volume(name, "", GLFS_VOL_DISPERSE);
    ASSERT_EQ(sh("gluster volume set " + name + " " + option + " 3").rc, 0);

    glfs_fs other(name, "node2", "tcp", 24007);
    ASSERT_TRUE(other.is_valid());
    ASSERT_EQ(other.mkdir(".zqlt", 0755), 0);
    std::unique_ptr<glfs_file> file(other.allocf());
    auto held = std::make_unique<glfs_lock>(kLockFile, file.get());
    ASSERT_TRUE(held->is_lock_acquired());
    {
        RecordingRunner runner;
        TimedLog log;
        zqhost::HostBackends b;
        b.runner = &runner;
        b.log = &log;
        zqhost::ScopedHostBackend scope(b);
        EXPECT_EQ(volume.set_heal_thread_count(), -1);
        EXPECT_NE(log.at("Unable to lock global lock file"), 0);
        EXPECT_FALSE(runner.ran("gluster volume set"));
        // GlusterFS counts the bricks' entries of replicate volumes only:
        // for this disperse one the sizing falls back to the listing.
        EXPECT_EQ(runner.commands(), (Strings{"gluster volume heal " + name + " statistics heal-count 2>&1",
                                              "gluster volume heal " + name + " info"}));
    }
    EXPECT_EQ(volume_option(name, option), "3");

    held.reset();
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    EXPECT_EQ(volume_option(name, option), "1");
    file.reset();
}

// ---- two nodes at once -------------------------------------------------------------

// What one helper run reports on its standard output.
struct HelperReport {
    int rc = 99;
    long long acquired = 0;  // "Acquired lock on global lock file"
    long long opened = 0;    // "open ret is 0": the lock is tried right after
    long long refused = 0;   // "Unable to lock global lock file"
    long long set_start = 0;
    long long set_end = 0;
};

HelperReport parse_report(const std::string& out) {
    HelperReport r;
    const std::regex line(
        R"(HEALREPORT rc=(-?[0-9]+) opened=([0-9]+) acquired=([0-9]+) refused=([0-9]+) set_start=([0-9]+) set_end=([0-9]+))");
    std::smatch m;
    if (std::regex_search(out, m, line)) {
        r.rc = std::stoi(m[1].str());
        r.opened = std::stoll(m[2].str());
        r.acquired = std::stoll(m[3].str());
        r.refused = std::stoll(m[4].str());
        r.set_start = std::stoll(m[5].str());
        r.set_end = std::stoll(m[6].str());
    }
    return r;
}

// Run on a node by the test below (ZQ_HEAL_VOLUME, ZQ_HEAL_START_MS,
// ZQ_HEAL_HOLD_MS in the environment): waits for the common start time,
// sizes with the option command held back, and reports.
TEST(HealSizingHelper, DISABLED_SizeOnce) {
    const char* volume_name = std::getenv("ZQ_HEAL_VOLUME");
    ASSERT_NE(volume_name, nullptr);
    const long long start = std::atoll(std::getenv("ZQ_HEAL_START_MS"));
    const unsigned int hold = static_cast<unsigned int>(std::atoi(std::getenv("ZQ_HEAL_HOLD_MS")));
    heal_pool::PrivateLibgfapi libgfapi;
    RecordingRunner runner(hold);
    TimedLog log;
    zqhost::HostBackends b;
    b.runner = &runner;
    b.log = &log;
    zqhost::ScopedHostBackend scope(b);
    glfs_volume volume(volume_name, "", GLFS_VOL_DISPERSE);
    while (now_ms() < start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int rc = volume.set_heal_thread_count();
    std::cout << "HEALREPORT rc=" << rc << " opened=" << log.at("open ret is 0")
              << " acquired=" << log.at("Acquired lock on global lock file")
              << " refused=" << log.at("Unable to lock global lock file") << " set_start=" << runner.set_start_ms
              << " set_end=" << runner.set_end_ms << std::endl;
    // The connection's teardown logs through this test's log.
    EXPECT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(70)));
}

TEST_F(HealOnPool, TwoNodesSizingAtOnceOneTakesTheLockTheOtherGivesUp) {
    PoolVolume pool_volume("race", "disperse 3 redundancy 1");
    const std::string& name = pool_volume.name();
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const long long start = now_ms() + 4000;
    const unsigned int hold_ms = 8000;
    const std::vector<std::string> argv = {"env",
                                           "ZQ_HEAL_VOLUME=" + name,
                                           "ZQ_HEAL_START_MS=" + std::to_string(start),
                                           "ZQ_HEAL_HOLD_MS=" + std::to_string(hold_ms),
                                           self,
                                           "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=HealSizingHelper.DISABLED_SizeOnce"};
    pool_node::Result on_node2, on_node3;
    std::thread on2([&] { on_node2 = pool_node::run(2, argv); });
    std::thread on3([&] { on_node3 = pool_node::run(3, argv); });
    on2.join();
    on3.join();
    ASSERT_EQ(on_node2.rc, 0) << on_node2.out << on_node2.err;
    ASSERT_EQ(on_node3.rc, 0) << on_node3.out << on_node3.err;
    const HelperReport a = parse_report(on_node2.out);
    const HelperReport b = parse_report(on_node3.out);
    ASSERT_TRUE((a.rc == 0 && b.rc == -1) || (a.rc == -1 && b.rc == 0)) << on_node2.out << on_node3.out;
    const HelperReport& winner = a.rc == 0 ? a : b;
    const HelperReport& loser = a.rc == 0 ? b : a;
    EXPECT_NE(winner.acquired, 0);
    EXPECT_NE(winner.set_end, 0);
    EXPECT_EQ(loser.acquired, 0);
    EXPECT_EQ(loser.set_start, 0) << "the node without the lock ran the option command";
    ASSERT_NE(loser.refused, 0);
    // Refused while the winner held the lock, and without waiting for it.
    EXPECT_GE(loser.refused, winner.acquired);
    EXPECT_LE(loser.refused, winner.set_end);
    EXPECT_LT(loser.refused - loser.opened, 1000) << "the refused node waited for the lock";
    std::cout << "lock taken at " << winner.acquired - start << " ms, refused at " << loser.refused - start
              << " ms, option command " << winner.set_start - start << ".." << winner.set_end - start
              << " ms after the common start\n";
}

}  // namespace
