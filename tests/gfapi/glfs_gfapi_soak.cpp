// Many libgfapi connections in one process on the local pool (run on node 1):
// one at a time and two at once, each writing a file and reading it back,
// each torn down by its manager. A teardown that does not finish within the
// bound is abandoned with a log line, and that fails this test; so does a
// file of an earlier connection that a later one cannot read back, and
// threads or descriptors left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_teardown.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

constexpr int kOneAtATime = 20;
constexpr int kPairs = 6;

int entries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
int threads() {
    return entries("/proc/self/task");
}
int descriptors() {
    return entries("/proc/self/fd");
}

std::string text_for(const std::string& name) {
    std::string text;
    for (int i = 0; i < 64; ++i) text += name + " line " + std::to_string(i) + "\n";
    return text;
}

// Reads `path` whole through `fs`; empty when it cannot.
// One connection's life: connect, check the previous connection's file,
// write its own and read it back, and go (its manager finishes the client).
// Empty on success, else what went wrong.
std::string one_connection(const std::string& volume, const std::string& name, const std::string& previous) {
    glfs_fs_mgr mgr(volume, "node1", "tcp", 24007);
    glfs_fs* fs = mgr.alloc_glfs_fs();
    if (!fs || !fs->is_valid()) return name + ": not ready";
    if (!previous.empty() && heal_pool::read_through_libgfapi(*fs, "/" + previous) != text_for(previous))
        return name + ": " + previous + " does not read back";
    const std::string text = text_for(name);
    if (!heal_pool::write_through_libgfapi(*fs, "/" + name, text)) return name + ": write failed";
    if (heal_pool::read_through_libgfapi(*fs, "/" + name) != text) return name + ": does not read back";
    return "";
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        zqhost::HostBackends b;
        b.log = &log_;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
    }
    // Every teardown line that says a client was abandoned.
    std::vector<std::string> abandoned() const {
        std::vector<std::string> out;
        for (const auto& l : log_.lines_with_tag("glfs_fs::~glfs_fs"))
            if (l.message.find("did not return within") != std::string::npos) out.push_back(l.message);
        return out;
    }

    heal_pool::PrivateLibgfapi libgfapi_;
    zqhost::testing::CapturingLogSink log_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

TEST_F(Soak, ConnectionsOneAtATimeAndTwoAtOnce) {
    heal_pool::require_full_pool();
    heal_pool::PoolVolume volume("soak", "disperse 3 redundancy 1");

    // The first connection starts libgfapi's process-wide threads; the
    // counts are taken after it.
    ASSERT_EQ(one_connection(volume.name(), "c0", ""), "");
    const int threads_before = threads();
    const int fds_before = descriptors();

    std::string previous = "c0";
    for (int i = 1; i <= kOneAtATime; ++i) {
        const std::string name = "c" + std::to_string(i);
        EXPECT_EQ(one_connection(volume.name(), name, previous), "");
        previous = name;
    }
    for (int i = 0; i < kPairs; ++i) {
        const std::string a = "p" + std::to_string(i) + "a", b = "p" + std::to_string(i) + "b";
        std::string failure_a, failure_b;
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            failure_a = one_connection(volume.name(), a, previous);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            failure_b = one_connection(volume.name(), b, previous);
        });
        ta.join();
        tb.join();
        EXPECT_EQ(failure_a, "");
        EXPECT_EQ(failure_b, "");
        previous = b;
    }
    // The last pair's files, read by one more connection.
    ASSERT_EQ(one_connection(volume.name(), "last", previous), "");

    EXPECT_EQ(abandoned(), std::vector<std::string>{});
    // A teardown thread ends just after its glfs_fini has returned: the
    // counts get a few seconds to settle.
    pool_shell::wait_for([&] { return threads() == threads_before && descriptors() == fds_before; }, 10);
    EXPECT_EQ(threads(), threads_before);
    EXPECT_EQ(descriptors(), fds_before);
}

}  // namespace
