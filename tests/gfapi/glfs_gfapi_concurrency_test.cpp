// Several threads on one connection: path operations (serialised by the
// connection) and file operations on each thread's own glfs_file (not
// serialised), with the reference count settling back to zero; and a
// connection deleted while another thread releases its last file. Run under
// ThreadSanitizer in CI.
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

}  // namespace
