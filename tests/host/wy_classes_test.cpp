// The small platform classes: files, addresses and critical sections.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zqhost/critical_section.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/wy.h"

namespace {

// The file holds 10000 bytes cycling from a to z, so the bytes expected at any offset come
// straight from contents.substr.
TEST(CWyFileTest, ReadSeekAndSizeOfARealFile) {
    zqhost::testing::TempDir dir;
    std::string contents;
    for (int i = 0; i < 10000; ++i) contents += static_cast<char>('a' + i % 26);
    std::ofstream(dir.file("data"), std::ios::binary) << contents;

    CWyFile file;
    ASSERT_FALSE(file.Open(dir.file("data").c_str(), 0, 256).IsError());
    long long size = -1;
    ASSERT_FALSE(file.Size(&size).IsError());
    EXPECT_EQ(size, 10000);

    std::vector<char> buffer(4096);
    size_t got = 0;
    ASSERT_FALSE(file.Read(buffer.data(), buffer.size(), &got).IsError());
    // The file is longer than the buffer, so the first read fills all 4096 bytes.
    ASSERT_EQ(got, 4096u);
    EXPECT_EQ(std::string(buffer.data(), got), contents.substr(0, 4096));

    struct Case {
        long long offset;
        int whence;
        long long position;
    } seeks[] = {{9990, 0, 9990}, {-5, 1, 9989}, {-26, 2, 9974}, {0, 0, 0}};
    for (const auto& s : seeks) {
        long long position = -1;
        ASSERT_FALSE(file.Seek(s.offset, s.whence, &position).IsError()) << s.offset << "/" << s.whence;
        EXPECT_EQ(position, s.position);
        ASSERT_FALSE(file.Read(buffer.data(), 4, &got).IsError());
        EXPECT_EQ(std::string(buffer.data(), got), contents.substr(s.position, 4));
    }

    long long position = -1;
    ASSERT_FALSE(file.Seek(9998, 0, &position).IsError());
    ASSERT_FALSE(file.Read(buffer.data(), buffer.size(), &got).IsError());
    // From 9998 only 2 bytes remain before the end at 10000.
    EXPECT_EQ(got, 2u);  // a read past the end stops at the end
    // A whence of 7 and a resulting position below zero are both refused.
    EXPECT_TRUE(file.Seek(0, 7, &position).IsError());
    EXPECT_TRUE(file.Seek(-1, 0, &position).IsError());
}

TEST(CWyFileTest, MissingFileAndUnopenedFileReportErrors) {
    zqhost::testing::TempDir dir;
    CWyFile file;
    CWyError error = file.Open(dir.file("missing").c_str(), 0, 256);
    EXPECT_TRUE(error.IsError());
    // The error text must name the path that failed.
    EXPECT_NE(error.AsString().find("missing"), std::string::npos) << error.AsString();
    char byte;
    // got starts at 7 so the check shows that a failed read sets it to 0.
    size_t got = 7;
    long long value = 0;
    EXPECT_TRUE(file.Read(&byte, 1, &got).IsError());
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(file.Size(&value).IsError());
    EXPECT_TRUE(file.Seek(0, 0, &value).IsError());
    // A default-constructed error is no error.
    EXPECT_FALSE(CWyError().IsError());
}

// Errors are described from several threads at once, each with its own
// errno: every text must be its own error's, whole.
TEST(CWyFileTest, ErrorTextsFromSeveralThreadsAtOnce) {
    zqhost::testing::TempDir dir;
    std::ofstream(dir.file("plain")) << "x";
    // A symlink naming itself makes any open of it fail with ELOOP.
    ASSERT_EQ(::symlink(dir.file("loop").c_str(), dir.file("loop").c_str()), 0);
    struct Failure {
        std::string path;
        int code;
    };
    const std::vector<Failure> failures = {
        {dir.file("missing"), ENOENT},
        {dir.file("plain") + "/below", ENOTDIR},
        {dir.file("loop"), ELOOP},
        {dir.file(std::string(300, 'n')), ENAMETOOLONG},
    };
    std::vector<std::string> expected;
    for (const Failure& f : failures) {
        char buffer[256];
        // strerror_r is used in its GNU form, which returns the text, so the result adds straight
        // onto the string.
        expected.push_back("open " + f.path + ": " + ::strerror_r(f.code, buffer, sizeof buffer));
    }
    constexpr int kRounds = 2000;
    // Each thread counts only into its own slot, so wrong needs no lock.
    std::vector<int> wrong(failures.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                CWyFile file;
                CWyError error = file.Open(failures[t].path.c_str(), 0, 0);
                // Code and text must both match; a text built in storage shared between threads
                // would show up here as another path's message or a mixed one.
                if (error.Code() != failures[t].code || error.AsString() != expected[t]) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(failures.size(), 0));
}

TEST(CWyIPAddrTest, LocalhostIsLoopbackInIPv4) {
    CWyIPAddr address;
    ASSERT_FALSE(CWyIPAddr::GetByName("localhost", address, 2).IsError());
    CWyString text;
    ASSERT_FALSE(address.GetAddressString(text).IsError());
    EXPECT_STREQ(text.c_str(), "127.0.0.1");

    // A numeric address is given back exactly as written.
    ASSERT_FALSE(CWyIPAddr::GetByName("203.0.113.9", address, 2).IsError());
    ASSERT_FALSE(address.GetAddressString(text).IsError());
    EXPECT_STREQ(text.c_str(), "203.0.113.9");
}

TEST(CWyIPAddrTest, UnknownNameAndUnsetAddressAreErrors) {
    CWyIPAddr address;
    CWyString text("before");
    // With no address set, the call fails and leaves the string as it was.
    EXPECT_TRUE(address.GetAddressString(text).IsError());
    EXPECT_STREQ(text.c_str(), "before");
    // An unknown name would need a DNS query; tests send no traffic off the
    // machine, so only names that fail locally are tried.
    CWyError error = CWyIPAddr::GetByName("", address, 2);
    EXPECT_TRUE(error.IsError());
    EXPECT_FALSE(error.AsString().empty());
    // A name that resolves with 2 fails with 99, so that argument is checked, not ignored.
    EXPECT_TRUE(CWyIPAddr::GetByName("localhost", address, 99).IsError());
}

TEST(CriticalSection, ExcludesAnotherThread) {
    ZqCriticalSection section;
    long counter = 0;  // deliberately unsynchronised except by the section
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    // Each pass counts itself in and out of the section; fetch_add returning anything but 0 means
    // the other thread was inside at the same time.
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            ZqCriticalSectionLock lock(&section);
            if (inside.fetch_add(1) != 0) overlap = true;
            ++counter;
            inside.fetch_sub(1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_FALSE(overlap.load());
    // Two threads run 100000 increments each; a lost update from overlap would leave counter below
    // 200000.
    EXPECT_EQ(counter, 200000);
}

TEST(CriticalSection, TryEnterFailsWhileAnotherThreadHoldsIt) {
    ZqCriticalSection section;
    ASSERT_TRUE(section.enter(true));
    bool entered = true;
    // The try runs on another thread because the section is recursive, so its holder would
    // succeed.
    std::thread([&] { entered = section.enter(false); }).join();
    EXPECT_FALSE(entered);
    // The holder may enter again (the section is recursive).
    EXPECT_TRUE(section.enter(false));
    // Two enters need two leaves before another thread can get in.
    section.leave();
    section.leave();
    std::thread([&] {
        entered = section.enter(false);
        if (entered) section.leave();
    }).join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSection, LockOnNullSectionDoesNothing) {
    // A lock on a null section is built and destroyed without touching any section.
    ZqCriticalSectionLock lock(nullptr);
    ZqCriticalSection section;
    {
        // The lock holds the section only for this scope; the try after the scope succeeds, which
        // shows the destructor left the section.
        ZqCriticalSectionLock held(&section);
        bool entered = true;
        std::thread([&] { entered = section.enter(false); }).join();
        EXPECT_FALSE(entered);
    }
    bool entered = false;
    std::thread([&] {
        entered = section.enter(false);
        if (entered) section.leave();
    }).join();
    EXPECT_TRUE(entered);
}

}  // namespace
