// Unpacking tar archives built here with libarchive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Hands the entries and this test's gzip choice to tar_writer::write, so each case builds its
// archive in one call and both parameter values run the same entries.
void write_archive(const std::string& path, const std::vector<Entry>& entries, bool gzip) {
    tar_writer::write(path, entries, gzip);
}

// Reads the whole file in binary mode, so content checks compare exact bytes, trailing newlines
// included.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path under `dir`, relative, sorted.
std::vector<std::string> tree(const fs::path& dir) {
    // Names are made relative to dir and sorted, so results compare independently of iteration
    // order, and an empty vector means an empty directory. The iterator does not descend through
    // directory symlinks by default, so a link counts as one entry.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Parameter true runs a case against a gzip-compressed archive and false against a plain tar, so
// every test below runs twice.
class Uncompress : public ::testing::TestWithParam<bool> {
protected:
    // dest_ and outside_ are siblings in one temporary directory, so an entry named ../outside/...
    // relative to dest_ would land in outside_, where the escape checks look.
    void SetUp() override {
        dest_ = tmp_.file("dest");
        outside_ = tmp_.file("outside");
        fs::create_directories(dest_);
        fs::create_directories(outside_);
        archive_ = tmp_.file(GetParam() ? "metadata.tar.gz" : "metadata.tar");
    }
    bool gzip() const { return GetParam(); }

    zqhost::testing::TempDir tmp_;
    std::string dest_, outside_, archive_;
};

// A leading slash and a leading ./ both end up under dest_, the symlink keeps its absolute target
// text, and the hard link shares the inode of glusterd.info.
TEST_P(Uncompress, PlacesEntriesUnderDestinationWithTheirModes) {
    write_archive(archive_,
                  {{Entry::dir, "var/lib/glusterd", "", 0755},
                   {Entry::file, "var/lib/glusterd/glusterd.info", "UUID=1234\noperating-version=100000\n", 0600},
                   {Entry::file, "/etc/absolute.conf", "absolute\n", 0640},
                   {Entry::file, "./var/lib/glusterd/empty", "", 0644},
                   {Entry::symlink, "var/lib/glusterd/link", "/var/lib/glusterd/glusterd.info"},
                   {Entry::hardlink, "var/lib/glusterd/hard", "var/lib/glusterd/glusterd.info"}},
                  gzip());
    // ASSERT stops here because every later check reads files that only a successful unpack
    // creates.
    ASSERT_EQ(zqpx_utils::uncompress(archive_, dest_), 0);

    fs::path info = fs::path(dest_) / "var/lib/glusterd/glusterd.info";
    EXPECT_EQ(read_file(info), "UUID=1234\noperating-version=100000\n");
    EXPECT_EQ(fs::status(info).permissions(), fs::perms(0600));
    EXPECT_EQ(read_file(fs::path(dest_) / "etc/absolute.conf"), "absolute\n");
    EXPECT_EQ(fs::status(fs::path(dest_) / "etc/absolute.conf").permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_regular_file(fs::path(dest_) / "var/lib/glusterd/empty"));
    // read_symlink returns the stored target unresolved, so the absolute path is compared exactly
    // as written in the archive.
    EXPECT_EQ(fs::read_symlink(fs::path(dest_) / "var/lib/glusterd/link"), "/var/lib/glusterd/glusterd.info");
    // equivalent compares device and inode, so a separate copy of the file would fail where a hard
    // link passes.
    EXPECT_TRUE(fs::equivalent(fs::path(dest_) / "var/lib/glusterd/hard", info));
    EXPECT_TRUE(tree(outside_).empty());
}

// The ./ entry names dest_ itself; dest_ is set to 0755 first so that applying the entry's 0700
// would show, while the file child must still be unpacked.
TEST_P(Uncompress, EntryForDestinationItselfLeavesItsModeAlone) {
    fs::permissions(dest_, fs::perms(0755));
    write_archive(archive_, {{Entry::dir, "./", "", 0700}, {Entry::file, "./a", "a", 0644}}, gzip());
    ASSERT_EQ(zqpx_utils::uncompress(archive_, dest_), 0);
    EXPECT_EQ(fs::status(dest_).permissions(), fs::perms(0755));
    EXPECT_EQ(read_file(fs::path(dest_) / "a"), "a");
}

// Each case must fail with dest_ left empty, the harmless first file included, and outside_
// holding only its pre-written target.
TEST_P(Uncompress, HostileArchivesAreRefusedWithNothingWritten) {
    // Each archive begins with a harmless file: refusing the archive must
    // happen before anything is written, so that file must not appear.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"dot-dot entry", {{Entry::file, "first", "1"}, {Entry::file, "../outside/escaped", "x"}}},
        {"dot-dot inside a name", {{Entry::file, "first", "1"}, {Entry::file, "a/../../outside/escaped", "x"}}},
        {"absolute dot-dot", {{Entry::file, "first", "1"}, {Entry::file, "/../outside/escaped", "x"}}},
        {"through a symlink of the archive",
         {{Entry::file, "first", "1"}, {Entry::symlink, "link", outside_}, {Entry::file, "link/escaped", "x"}}},
        {"through a relative symlink of the archive",
         {{Entry::file, "first", "1"}, {Entry::symlink, "up", "../outside"}, {Entry::file, "up/escaped", "x"}}},
        {"hard link to a dot-dot name", {{Entry::file, "first", "1"}, {Entry::hardlink, "h", "../outside/target"}}},
    };
    // The target exists before the loop so the hard-link case has a real file to point at, and its
    // text "keep" shows it was neither replaced nor changed.
    std::ofstream(fs::path(outside_) / "target") << "keep";
    for (const auto& c : cases) {
        write_archive(archive_, c.entries, gzip());
        EXPECT_NE(zqpx_utils::uncompress(archive_, dest_), 0) << c.what;
        EXPECT_TRUE(tree(dest_).empty()) << c.what;
        EXPECT_EQ(tree(outside_), std::vector<std::string>{"target"}) << c.what;
        EXPECT_EQ(read_file(fs::path(outside_) / "target"), "keep") << c.what;
        // dest_ is recreated empty after each case so one archive's leftovers cannot hide or cause
        // another case's failure.
        fs::remove_all(dest_);
        fs::create_directories(dest_);
    }
}

// The link is made on disk before unpacking, so the archive itself holds no symlink, yet its entry
// must not be written through the link into outside_. dest_ is not checked empty because the link
// stays.
TEST_P(Uncompress, SymlinkAlreadyOnDiskIsNotFollowed) {
    fs::create_directory_symlink(outside_, fs::path(dest_) / "disklink");
    write_archive(archive_, {{Entry::file, "disklink/escaped", "x"}}, gzip());
    EXPECT_NE(zqpx_utils::uncompress(archive_, dest_), 0);
    EXPECT_TRUE(tree(outside_).empty());
}

// archive_ is a valid archive, so the second and third calls fail on the destination alone: a
// missing directory and an empty path.
TEST_P(Uncompress, MissingArchiveOrDestinationFails) {
    write_archive(archive_, {{Entry::file, "a", "a"}}, gzip());
    EXPECT_NE(zqpx_utils::uncompress(tmp_.file("no-such.tar"), dest_), 0);
    EXPECT_NE(zqpx_utils::uncompress(archive_, tmp_.file("no-such-dir")), 0);
    EXPECT_NE(zqpx_utils::uncompress(archive_, ""), 0);
    // A file that is not an archive fails too, and none of the four failures leaves anything in
    // dest_.
    std::ofstream(tmp_.file("garbage.tar")) << "this is not an archive";
    EXPECT_NE(zqpx_utils::uncompress(tmp_.file("garbage.tar"), dest_), 0);
    EXPECT_TRUE(tree(dest_).empty());
}

// Bool yields false then true, and the name generator turns them into the plain and gzip suffixes
// of the test names.
INSTANTIATE_TEST_SUITE_P(PlainAndGzip, Uncompress, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "gzip" : "plain"; });

}  // namespace
