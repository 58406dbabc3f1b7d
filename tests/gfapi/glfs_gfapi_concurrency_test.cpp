// Several threads on one connection: path operations (serialised by the
// connection) and file operations on each thread's own glfs_file (not
// serialised), with the reference count settling back to zero; and a
// connection deleted while another thread releases its last file; managers
// torn down at the same moment, or while another one is in use. Run under
// ThreadSanitizer in CI.
#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>

#include "gfapi/gfapi_test_support.h"

namespace {

using gfapi_test::GfapiTest;

TEST_F(GfapiTest, PathAndFileOperationsFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    set_debug_level(1);  // the per-call traces run too
    auto fs = ready_connection();
    std::vector<int> failures(kThreads, 0);
    std::latch start(kThreads);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const std::string dir = "/t" + std::to_string(t);
            std::unique_ptr<glfs_file> file(fs->allocf());
            for (int r = 0; r < kRounds; ++r) {
                const std::string sub = dir + "/r" + std::to_string(r);
                struct stat st;
                if (fs->mkdir_r(sub.substr(1), 0755) != 0) failures[t]++;
                if (fs->create(sub + "/c", O_CREAT | O_RDWR, 0644) != 0) failures[t]++;
                if (fs->stat(sub + "/c", &st) != 0) failures[t]++;

                std::string data = "thread " + std::to_string(t) + " round " + std::to_string(r);
                if (file->open(sub + "/f", O_CREAT | O_RDWR, 0644) != 0) failures[t]++;
                if (file->write(data.data(), data.size()) != static_cast<int>(data.size())) failures[t]++;
                if (file->seek(0, SEEK_SET) != 0) failures[t]++;
                char buf[64] = {};
                if (file->read(buf, sizeof buf) != static_cast<int>(data.size()) || data != buf) failures[t]++;
                file->close();

                if (fs->rename(sub + "/f", sub + "/g") != 0) failures[t]++;
                if (fs->unlink(sub + "/g") != 0) failures[t]++;
                if (fs->unlink(sub + "/c") != 0) failures[t]++;
                if (fs->rmdir(sub) != 0) failures[t]++;
                // A short-lived second file object on the shared connection.
                std::unique_ptr<glfs_file> extra(fs->allocf());
                if (!extra) failures[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(fake_gfapi_open_fds(), 0);
    // Every glfs_file took and dropped one reference.
    EXPECT_EQ(host_.log.lines_with_tag("glfs_fs::get").size(), static_cast<size_t>(kThreads * (kRounds + 1)));
    EXPECT_EQ(host_.log.lines_with_tag("glfs_fs::put").size(), static_cast<size_t>(kThreads * (kRounds + 1)));
    fs.reset();
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
}

// The destructor waits for the count to reach zero and then frees the
// connection; put() on the releasing thread must not touch the object after
// its decrement. The test sleeper does not sleep, so the destructor checks
// the count as fast as it can. A touch after the decrement shows as a
// use after free (ASan) or a race with the free (TSan).
TEST_F(GfapiTest, ConnectionDeletedWhileAnotherThreadReleasesItsLastFile) {
    constexpr int kRounds = 200;
    set_debug_level(1);  // put() traces the count
    size_t released = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto fs = ready_connection();
        glfs_file* file = fs->allocf();
        ASSERT_NE(file, nullptr);
        std::latch start(2);
        std::thread releaser([&] {
            start.arrive_and_wait();
            delete file;
        });
        start.arrive_and_wait();
        fs.reset();
        releaser.join();
        for (const auto& l : host_.log.lines_with_tag("glfs_fs::put"))
            if (l.level == 1 && l.message == "Reference count set to [0]") ++released;
    }
    EXPECT_EQ(released, static_cast<size_t>(kRounds));
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
}

// Writes `text` to `path` through a file object of `mgr`'s connection and
// reads it back; true when both went through and the bytes match.
bool write_and_read_back(glfs_fs_mgr& mgr, const std::string& path, const std::string& text) {
    std::unique_ptr<glfs_file> file(mgr.alloc_glfs_fs()->allocf());
    if (!file || file->open(path, O_CREAT | O_RDWR | O_TRUNC, 0644) != 0) return false;
    std::string copy = text;
    const auto size = static_cast<unsigned int>(text.size());
    bool ok = file->write(copy.data(), size) == static_cast<int>(size) && file->seek(0, SEEK_SET) == 0;
    std::string back(text.size() + 1, '\0');
    ok = ok && file->read(back.data(), size + 1) == static_cast<int>(size) && back.compare(0, text.size(), text) == 0;
    return file->close() == 0 && ok;
}

// Two managers torn down by two threads at the same moment: each finishes
// its own client once. With glfs_fini hanging, both teardowns are in flight
// together and each is abandoned after the bound.
TEST_F(GfapiTest, TwoManagersTornDownAtTheSameMoment) {
    for (const bool hanging : {false, true}) {
        SCOPED_TRACE(hanging ? "glfs_fini hangs" : "glfs_fini returns");
        fake_gfapi_reset();
        host_.log.clear();
        set_number("nGLFSFINITIMEOUT", "1");
        auto a = std::make_unique<glfs_fs_mgr>("vol1", "node1", "tcp", 24007);
        auto b = std::make_unique<glfs_fs_mgr>("vol2", "node1", "tcp", 24007);
        ASSERT_TRUE(write_and_read_back(*a, "/a", "written through a"));
        ASSERT_TRUE(write_and_read_back(*b, "/b", "written through b"));
        fake_gfapi_block_fini(hanging ? 1 : 0);

        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            a.reset();
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            b.reset();
        });
        ta.join();
        tb.join();

        EXPECT_EQ(fake_gfapi_count("glfs_fini"), 2);
        size_t abandoned = 0, finished = 0;
        for (const auto& l : host_.log.lines_with_tag("glfs_fs::~glfs_fs")) {
            if (l.message.find("did not return within") != std::string::npos) ++abandoned;
            if (l.message.rfind("glfs_fini suceeded for [vol", 0) == 0) ++finished;
        }
        EXPECT_EQ(abandoned, hanging ? 2u : 0u);
        EXPECT_EQ(finished, hanging ? 0u : 2u);
        EXPECT_EQ(fake_gfapi_blocked_finis(), hanging ? 2 : 0);
        fake_gfapi_block_fini(0);
        for (int i = 0; i < 5000 && fake_gfapi_live_clients() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(fake_gfapi_live_clients(), 0);
    }
}

// One manager torn down while another is in use on this thread: the living
// one keeps working throughout and afterwards.
TEST_F(GfapiTest, ManagerTornDownWhileAnotherLives) {
    auto living = std::make_unique<glfs_fs_mgr>("vol1", "node1", "tcp", 24007);
    auto dying = std::make_unique<glfs_fs_mgr>("vol2", "node1", "tcp", 24007);
    ASSERT_TRUE(write_and_read_back(*dying, "/d", "before the end"));

    std::atomic<bool> torn_down{false};
    std::latch start(2);
    std::thread td([&] {
        start.arrive_and_wait();
        dying.reset();
        torn_down = true;
    });
    start.arrive_and_wait();
    int rounds = 0, failures = 0;
    while (!torn_down.load() || rounds < 20) {
        if (!write_and_read_back(*living, "/l" + std::to_string(rounds % 4), "round " + std::to_string(rounds)))
            ++failures;
        ++rounds;
    }
    td.join();
    EXPECT_EQ(failures, 0) << "of " << rounds;
    EXPECT_TRUE(living->alloc_glfs_fs()->is_valid());
    EXPECT_TRUE(write_and_read_back(*living, "/after", "after the other one's end"));
    EXPECT_EQ(fake_gfapi_live_clients(), 1);
    living.reset();
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 2);
}

}  // namespace
