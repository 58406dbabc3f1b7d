// Unpacking one directory of a tar archive (a node's saved daemon state)
// from a descriptor into a staging directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tar_writer.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zqpx_utils.h"

namespace {

namespace fs = std::filesystem;
using tar_writer::Entry;

const char* const kPrefix = "var/lib/glusterd";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class UnpackSubtree : public ::testing::Test {
protected:
    void SetUp() override {
        dest_ = tmp_.file("staged");
        outside_ = tmp_.file("outside");
        fs::create_directories(dest_);
        fs::create_directories(outside_);
        std::ofstream(fs::path(outside_) / "target") << "keep";
        archive_ = tmp_.file("glusterd.tar");
    }

    // Unpacks archive_ through a descriptor opened here; the reason lands in why_.
    int unpack() {
        const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const int rc = zqpx_utils::unpack_subtree(fd, kPrefix, dest_, why_);
        ::close(fd);
        return rc;
    }

    zqhost::testing::TempDir tmp_;
    std::string dest_, outside_, archive_, why_;
};

TEST_F(UnpackSubtree, PlacesTheDirectorysEntriesInTheDestination) {
    tar_writer::write(archive_,
                      {{Entry::dir, "var/", "", 0700},
                       {Entry::dir, "var/lib/glusterd/", "", 0700},
                       {Entry::file, "var/lib/glusterd/glusterd.info", "UUID=1\n", 0600},
                       {Entry::file, "./var/lib/glusterd/vols/v/info", "volume-id=x\n", 0640},
                       {Entry::symlink, "var/lib/glusterd/rel", "vols/v/info"},
                       {Entry::symlink, "var/lib/glusterd/vols/up", "../glusterd.info"},
                       {Entry::symlink, "var/lib/glusterd/abs", "/var/lib/glusterd/vols"},
                       {Entry::hardlink, "var/lib/glusterd/hard", "var/lib/glusterd/glusterd.info"},
                       {Entry::file, "var/lib/glusterd/hooks/S29setuid", "#!/bin/sh\n", 06755}},
                      true);
    fs::permissions(dest_, fs::perms(0755));
    ASSERT_EQ(unpack(), 0) << why_;

    const fs::path d(dest_);
    EXPECT_EQ(tree(d), (std::vector<std::string>{"abs", "glusterd.info", "hard", "hooks", "hooks/S29setuid", "rel",
                                                 "vols", "vols/up", "vols/v", "vols/v/info"}));
    EXPECT_EQ(read_file(d / "glusterd.info"), "UUID=1\n");
    EXPECT_EQ(fs::status(d / "glusterd.info").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(d / "vols/v/info").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::read_symlink(d / "rel"), "vols/v/info");
    EXPECT_EQ(fs::read_symlink(d / "abs"), "/var/lib/glusterd/vols");
    EXPECT_TRUE(fs::equivalent(d / "hard", d / "glusterd.info"));
    // Setuid and setgid are dropped, the rest of the mode stays.
    EXPECT_EQ(fs::status(d / "hooks/S29setuid").permissions(), fs::perms(0755));
    // The entries for the directory and its parents leave the destination alone.
    EXPECT_EQ(fs::status(d).permissions(), fs::perms(0755));
    EXPECT_EQ(tree(outside_), std::vector<std::string>{"target"});
}

TEST_F(UnpackSubtree, HostileArchivesAreRefusedWholeWithNothingWritten) {
    // Each begins with a harmless entry: the refusal must come before it is
    // written.
    const Entry first{Entry::file, "var/lib/glusterd/first", "1"};
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* reason;
    } cases[] = {
        {"entry outside the directory", {first, {Entry::file, "etc/cron.d/x", "* * * * * root sh\n"}}, "outside"},
        {"absolute name", {first, {Entry::file, "/var/lib/glusterd/x", "x"}}, "absolute"},
        {"dot-dot", {first, {Entry::file, "var/lib/glusterd/../../../etc/x", "x"}}, "\"..\""},
        {"symlink leaving", {first, {Entry::symlink, "var/lib/glusterd/glusterd.info", "/tmp/x"}}, "symlink"},
        {"relative symlink leaving", {first, {Entry::symlink, "var/lib/glusterd/vols", "../../../etc"}}, "symlink"},
        {"symlink to the directory's parent", {first, {Entry::symlink, "var/lib/glusterd/p", ".."}}, "symlink"},
        {"entry below an archived symlink",
         {first, {Entry::symlink, "var/lib/glusterd/d", "vols"}, {Entry::file, "var/lib/glusterd/d/x", "x"}},
         "below an archived symlink"},
        {"character device", {first, {Entry::chardev, "var/lib/glusterd/null", ""}}, "neither"},
        {"FIFO", {first, {Entry::fifo, "var/lib/glusterd/fifo", ""}}, "neither"},
        {"hard link to /etc/shadow", {first, {Entry::hardlink, "var/lib/glusterd/h", "/etc/shadow"}}, "hard link"},
        {"hard link outside", {first, {Entry::hardlink, "var/lib/glusterd/h", "etc/shadow"}}, "hard link"},
        {"the directory as a file", {{Entry::file, "var/lib/glusterd", "x"}, first}, "not a directory"},
        {"a parent as a symlink", {{Entry::symlink, "var/lib", "/etc"}, first}, "not a directory"},
        {"nothing below the directory", {{Entry::dir, "var/", ""}, {Entry::file, "other", "x"}}, "outside"},
        {"only the directory itself", {{Entry::dir, "var/lib/glusterd", ""}}, "nothing below"},
    };
    for (const auto& c : cases) {
        tar_writer::write(archive_, c.entries);
        EXPECT_EQ(unpack(), -1) << c.what;
        EXPECT_NE(why_.find(c.reason), std::string::npos) << c.what << ": " << why_;
        EXPECT_TRUE(tree(dest_).empty()) << c.what;
        EXPECT_EQ(tree(outside_), std::vector<std::string>{"target"}) << c.what;
        fs::remove_all(dest_);
        fs::create_directories(dest_);
    }
}

TEST_F(UnpackSubtree, DamagedArchivesAreRefusedWithNothingWritten) {
    std::string data(200 * 1024, 'd');
    tar_writer::write(archive_,
                      {{Entry::file, "var/lib/glusterd/first", "1"}, {Entry::file, "var/lib/glusterd/big", data}});
    const auto whole = fs::file_size(archive_);
    fs::resize_file(archive_, whole / 2);
    EXPECT_EQ(unpack(), -1);
    EXPECT_NE(why_.find("truncated"), std::string::npos) << why_;
    EXPECT_TRUE(tree(dest_).empty());

    std::ofstream(archive_, std::ios::trunc) << "this is not an archive";
    EXPECT_EQ(unpack(), -1);
    EXPECT_TRUE(tree(dest_).empty());

    std::ofstream(archive_, std::ios::trunc);
    EXPECT_EQ(unpack(), -1);
    EXPECT_TRUE(tree(dest_).empty());
}

// What is unpacked is what the descriptor holds: a file put in the
// archive's place after it was opened changes nothing.
TEST_F(UnpackSubtree, ReadsTheOpenedFileNotTheName) {
    tar_writer::write(archive_, {{Entry::file, "var/lib/glusterd/glusterd.info", "checked\n"}});
    const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string swapped = tmp_.file("swapped.tar");
    tar_writer::write(swapped, {{Entry::file, "etc/cron.d/x", "evil\n"}});
    fs::rename(swapped, archive_);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, dest_, why_), 0) << why_;
    ::close(fd);
    EXPECT_EQ(read_file(fs::path(dest_) / "glusterd.info"), "checked\n");
    EXPECT_EQ(tree(dest_), std::vector<std::string>{"glusterd.info"});
}

TEST_F(UnpackSubtree, BadArgumentsFail) {
    tar_writer::write(archive_, {{Entry::file, "var/lib/glusterd/a", "a"}});
    const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zqpx_utils::unpack_subtree(-1, kPrefix, dest_, why_), -1);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, "", dest_, why_), -1);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, tmp_.file("no-such-dir"), why_), -1);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, "relative", why_), -1);
    ::close(fd);
    EXPECT_TRUE(tree(dest_).empty());
}

}  // namespace
