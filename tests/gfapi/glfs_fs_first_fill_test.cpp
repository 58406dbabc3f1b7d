// The one-time fill of the process-wide table, in a process of its own (the
// table is filled once per process): a failed load leaves the table empty
// for the next connection, two threads building the first connections at
// once fill and log it exactly once, and later connections never log it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "gfapi/gfapi_test_support.h"

namespace {

using gfapi_test::GfapiTest;

size_t table_lines(const zqhost::testing::CapturingLogSink& log) {
    size_t n = 0;
    for (const auto& l : log.lines_with_tag("glfs_fs::glfs_fs"))
        if (l.message.rfind("Library [", 0) == 0 || l.message.find(" @ [") != std::string::npos) ++n;
    return n;
}

TEST_F(GfapiTest, TableIsFilledAndLoggedOncePerProcess) {
    ASSERT_EQ(lgf_fops.glfs_init, nullptr) << "this test needs a fresh process";

    // A library that cannot be loaded: not ready, table still empty.
    sLibGfApi = "/nonexistent/libgfapi.so";
    {
        auto fs = connect();
        EXPECT_FALSE(fs->is_valid());
        EXPECT_TRUE(host_.log.contains(-1, "Failed to populate libgfapi fops."));
        EXPECT_EQ(table_lines(host_.log), 0u);
        EXPECT_EQ(lgf_fops.glfs_init, nullptr);
        EXPECT_EQ(fake_gfapi_count("glfs_new"), 0);
    }

    // A library the loader finds in a file that group or others may write:
    // refused with its path, not ready, table still empty.
    const std::string writable = host_.dir.path() + "/libgfapi-writable.so";
    std::filesystem::copy_file(FAKE_GFAPI_PATH, writable);
    ASSERT_EQ(::chmod(writable.c_str(), 0775), 0);
    sLibGfApi = writable;
    host_.log.clear();
    {
        auto fs = connect();
        EXPECT_FALSE(fs->is_valid());
        EXPECT_TRUE(host_.log.contains(-1, "Refusing library [" + writable + "] owner [" + std::to_string(::geteuid()) +
                                               "] mode [0775]: it must belong to root or to this user and be "
                                               "writable by its owner only"));
        EXPECT_TRUE(host_.log.contains(-1, "Failed to populate libgfapi fops."));
        EXPECT_EQ(table_lines(host_.log), 0u);
        EXPECT_EQ(lgf_fops.glfs_init, nullptr);
        EXPECT_EQ(lgf_fops.lib_handle, nullptr);
    }

    // Two first connections at once.
    sLibGfApi = FAKE_GFAPI_PATH;
    host_.log.clear();
    std::unique_ptr<glfs_fs> a, b;
    std::latch start(2);
    std::thread ta([&] {
        start.arrive_and_wait();
        a = connect("vola");
    });
    std::thread tb([&] {
        start.arrive_and_wait();
        b = connect("volb");
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(a->is_valid());
    EXPECT_TRUE(b->is_valid());
    EXPECT_EQ(table_lines(host_.log), 30u);  // the library line and 29 entries, once
    EXPECT_TRUE(host_.log.contains(
        0, std::string("Library [") + FAKE_GFAPI_PATH + "] handle [" + [] {
            char buf[32];
            snprintf(buf, sizeof buf, "%#lx", reinterpret_cast<unsigned long>(lgf_fops.lib_handle));
            return std::string(buf);
        }() + "]"));

    host_.log.clear();
    auto c = connect("volc");
    EXPECT_TRUE(c->is_valid());
    EXPECT_EQ(table_lines(host_.log), 0u);
}

}  // namespace
