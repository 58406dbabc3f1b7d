// Shared set-up of the gfapi unit tests: the host fakes, a temporary
// directory standing in for the library directories (holding a
// "libgfapi.so"), sLibGfApi pointing at the fake libgfapi, and helpers to
// read the fake's call record and the captured log.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfapi/fake_libgfapi/fake_libgfapi.h"
#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_teardown.h"
#include "support/zq_expect.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace gfapi_test {

// Every line of the fake's call record.
inline std::vector<std::string> fake_calls() {
    std::string text(fake_gfapi_calls(nullptr, 0) + 1, '\0');
    fake_gfapi_calls(text.data(), text.size());
    std::vector<std::string> lines;
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The calls whose name is one of `names`, in order.
inline std::vector<std::string> fake_calls_of(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const std::string& line : fake_calls()) {
        std::string name = line.substr(0, line.find(' '));
        for (const char* n : names)
            if (name == n) out.push_back(line);
    }
    return out;
}

// Swaps one entry of lgf_fops for null (or another value) for a scope.
template <typename Fn>
class EntryOverride {
public:
    explicit EntryOverride(Fn& entry, Fn replacement = nullptr) : entry_(entry), saved_(entry) { entry_ = replacement; }
    ~EntryOverride() { entry_ = saved_; }
    EntryOverride(const EntryOverride&) = delete;
    EntryOverride& operator=(const EntryOverride&) = delete;

private:
    Fn& entry_;
    Fn saved_;
};

// Runs `body` with the table entry of the method `name` removed.
template <typename F>
void with_entry_removed(const std::string& name, F body) {
#define ZQ_ENTRY(n, field, type)                     \
    if (name == n) {                                 \
        EntryOverride<type> removed(lgf_fops.field); \
        body();                                      \
        return;                                      \
    }
    ZQ_ENTRY("lstat", glfs_lstat, lgf_lstat_t)
    ZQ_ENTRY("stat", glfs_stat, lgf_stat_t)
    ZQ_ENTRY("access", glfs_access, lgf_access_t)
    ZQ_ENTRY("mknod", glfs_mknod, lgf_mknod_t)
    ZQ_ENTRY("mkdir", glfs_mkdir, lgf_mkdir_t)
    ZQ_ENTRY("unlink", glfs_unlink, lgf_unlink_t)
    ZQ_ENTRY("rmdir", glfs_rmdir, lgf_rmdir_t)
    ZQ_ENTRY("rename", glfs_rename, lgf_rename_t)
    ZQ_ENTRY("link", glfs_link, lgf_link_t)
    ZQ_ENTRY("chmod", glfs_chmod, lgf_chmod_t)
    ZQ_ENTRY("read", glfs_read, lgf_read_t)
    ZQ_ENTRY("write", glfs_write, lgf_write_t)
    ZQ_ENTRY("lseek", glfs_lseek, lgf_lseek_t)
    ZQ_ENTRY("ftruncate", glfs_ftruncate, lgf_ftruncate_t)
    ZQ_ENTRY("fstat", glfs_fstat, lgf_fstat_t)
    ZQ_ENTRY("zerofill", glfs_zerofill, lgf_zerofill_t)
    ZQ_ENTRY("fsync", glfs_fsync, lgf_fsync_t)
#undef ZQ_ENTRY
    FAIL() << "no entry for " << name;
}

struct Line {
    int level;
    std::string message;
    bool operator==(const Line& other) const { return level == other.level && message == other.message; }
};

inline std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{" << l.level << ", " << l.message << "}";
}

class GfapiTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_dir_ = host_.dir.path() + "/lib";
        ASSERT_EQ(::mkdir(lib_dir_.c_str(), 0755), 0);
        int fd = ::open((lib_dir_ + "/libgfapi.so").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        host_.tables.library_directories = {lib_dir_};
        sLibGfApi = FAKE_GFAPI_PATH;
        fake_gfapi_reset();
    }
    // Connections handed to background teardown log through this test's
    // host fakes: they must be gone before the fakes are.
    void TearDown() override { EXPECT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(10))); }

    void set_debug_level(int level) { set_number("nGlusterFSDebugLevel", std::to_string(level)); }
    void set_number(const std::string& name, const std::string& value) {
        ASSERT_TRUE(host_.registry->set("Spoolward", name, value));
    }

    std::unique_ptr<glfs_fs> connect(const std::string& volume = "vol1") {
        return std::make_unique<glfs_fs>(volume, "node1", "tcp", 24007);
    }

    // A ready connection with the log and the call record cleared.
    std::unique_ptr<glfs_fs> ready_connection(const std::string& volume = "vol1") {
        auto fs = connect(volume);
        EXPECT_TRUE(fs->is_valid());
        host_.log.clear();
        fake_gfapi_reset();
        return fs;
    }

    // A connection whose glfs_new failed: not ready, no client.
    std::unique_ptr<glfs_fs> unready_connection() {
        fake_gfapi_fail_new(1);
        auto fs = connect();
        fake_gfapi_fail_new(0);
        EXPECT_FALSE(fs->is_valid());
        host_.log.clear();
        fake_gfapi_reset();
        return fs;
    }

    // Captured lines of one tag, without the one-time table dump.
    std::vector<Line> lines(const std::string& tag) const {
        std::vector<Line> out;
        for (const auto& l : host_.log.lines_with_tag(tag)) {
            if (l.message.rfind("Library [", 0) == 0 || l.message.find(" @ [") != std::string::npos) continue;
            out.push_back(Line{l.level, l.message});
        }
        return out;
    }

    const std::string& lib_dir() const { return lib_dir_; }

    zqhost::testing::HostFakes host_;

private:
    std::string lib_dir_;
};

}  // namespace gfapi_test
