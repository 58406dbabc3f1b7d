// Directory comparison and the loaded-module list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>

#include "zqhost/testing/fakes.h"
#include "zqhost/zqpx_utils.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // relative name -> contents

// Creates dir even when files is empty, so the both-empty case compares two existing empty
// directories; names containing a slash get their parent directories made first.
void write_tree(const std::string& dir, const Files& files) {
    fs::create_directories(dir);
    for (const auto& [name, contents] : files) {
        fs::path p = fs::path(dir) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
    }
}

// Keys are relative file names and values their contents; the map keeps them in name order.
const Files kPeers = {
    {"5a1c0e6e-0001", "uuid=5a1c0e6e-0001\nstate=3\nhostname1=node2\n"},
    {"5a1c0e6e-0002", "uuid=5a1c0e6e-0002\nstate=3\nhostname1=node3\n"},
};

// Results: 0 when both directories hold the same files, -1 when live holds every file of copy
// unchanged plus more, and any other non-zero otherwise. A changed file outweighs added ones, as
// more_but_changed shows.
TEST(CompareFilesInDirs, ResultByHowTheDirectoriesDiffer) {
    Files more = kPeers;
    more["5a1c0e6e-0003"] = "uuid=5a1c0e6e-0003\n";
    // Holds only the first peer in name order, 5a1c0e6e-0001.
    Files fewer = {*kPeers.begin()};
    Files changed = kPeers;
    changed["5a1c0e6e-0002"] = "uuid=5a1c0e6e-0002\nstate=4\nhostname1=node3\n";
    Files renamed = {{"5a1c0e6e-0001", kPeers.at("5a1c0e6e-0001")}, {"other", kPeers.at("5a1c0e6e-0002")}};
    Files more_but_changed = more;
    more_but_changed["5a1c0e6e-0001"] = "different";
    // Same prefix plus one byte, so a difference in length alone must count as a change.
    Files longer = kPeers;
    longer["5a1c0e6e-0001"] += "x";

    struct Case {
        const char* what;
        Files copy, live;
        int expected;  // 0, -1, or 1 for "any other non-zero"
    } cases[] = {
        {"same files", kPeers, kPeers, 0},
        {"both empty", {}, {}, 0},
        {"live holds more", kPeers, more, -1},
        {"live holds some, copy empty", {}, kPeers, -1},
        {"live holds fewer", kPeers, fewer, 1},
        {"content changed", kPeers, changed, 1},
        {"content grew", kPeers, longer, 1},
        {"a file renamed", kPeers, renamed, 1},
        {"more files but one changed", kPeers, more_but_changed, 1},
    };
    for (const auto& c : cases) {
        // A fresh temporary directory per case keeps the files of one case out of the next.
        zqhost::testing::TempDir dir;
        write_tree(dir.file("copy"), c.copy);
        write_tree(dir.file("live"), c.live);
        int result = zqpx_utils::compare_files_in_dirs(dir.file("copy"), dir.file("live"));
        // Value 1 stands for any result other than 0 and -1, so it is checked as two inequalities.
        if (c.expected == 1) {
            EXPECT_NE(result, 0) << c.what;
            EXPECT_NE(result, -1) << c.what;
        } else {
            EXPECT_EQ(result, c.expected) << c.what;
        }
    }
}

// A missing copy, a missing live and a regular file in place of a directory each count as a plain
// difference, never as equal or as live holding more.
TEST(CompareFilesInDirs, MissingOrUnreadableDirectoryIsADifference) {
    zqhost::testing::TempDir dir;
    write_tree(dir.file("live"), kPeers);
    write_tree(dir.file("copy"), kPeers);
    std::ofstream(dir.file("plain")) << "not a directory";
    for (const auto& [copy, live] :
         {std::pair{dir.file("missing"), dir.file("live")}, std::pair{dir.file("copy"), dir.file("missing")},
          std::pair{dir.file("plain"), dir.file("live")}}) {
        int result = zqpx_utils::compare_files_in_dirs(copy, live);
        EXPECT_NE(result, 0) << copy << " " << live;
        EXPECT_NE(result, -1) << copy << " " << live;
    }
}

// Files are matched by path relative to each root: a/x against b/x differs and gives exactly 1.
// write_tree then adds a/x to live without removing b/x, so live holds copy's file plus one more
// and the result becomes -1.
TEST(CompareFilesInDirs, ComparesFilesInSubdirectoriesByRelativeName) {
    zqhost::testing::TempDir dir;
    write_tree(dir.file("copy"), {{"a/x", "1"}});
    write_tree(dir.file("live"), {{"b/x", "1"}});
    EXPECT_EQ(zqpx_utils::compare_files_in_dirs(dir.file("copy"), dir.file("live")), 1);
    write_tree(dir.file("live"), {{"a/x", "1"}});
    EXPECT_EQ(zqpx_utils::compare_files_in_dirs(dir.file("copy"), dir.file("live")), -1);
}

// Setting tables.module_list on the fakes points get_lkm_list at a file the test writes itself.
class ModuleList : public ::testing::Test {
protected:
    zqhost::testing::HostFakes fakes_;
};

TEST_F(ModuleList, NamesAreTheFirstFieldOfEachLine) {
    fakes_.tables.module_list = fakes_.dir.file("modules");
    // The name is the first whitespace-separated field, so the "iptable_filter," in the second
    // line's dependency column is not taken, and the blank line adds nothing.
    std::ofstream(fakes_.tables.module_list) << "iptable_filter 16384 1 - Live 0x0000000000000000\n"
                                                "ip_tables 32768 1 iptable_filter, Live 0x0000000000000000\n"
                                                "\n"
                                                "xfs 1994752 2 - Live 0x0000000000000000\n";
    std::list<std::string> modules;
    ASSERT_EQ(zqpx_utils::get_lkm_list(modules), 0);
    EXPECT_EQ(modules, (std::list<std::string>{"iptable_filter", "ip_tables", "xfs"}));
}

// A missing list is not an error: the call succeeds with no names.
TEST_F(ModuleList, MissingListGivesEmptyListAndSuccess) {
    fakes_.tables.module_list = fakes_.dir.file("no-such-file");
    std::list<std::string> modules;
    EXPECT_EQ(zqpx_utils::get_lkm_list(modules), 0);
    EXPECT_TRUE(modules.empty());
}

TEST_F(ModuleList, UnreadableListIsAFailure) {
    // A directory stands in for a list that exists but cannot be read.
    fakes_.tables.module_list = fakes_.dir.path();
    std::list<std::string> modules;
    // Reading a directory as the list fails with non-zero and adds no names.
    EXPECT_NE(zqpx_utils::get_lkm_list(modules), 0);
    EXPECT_TRUE(modules.empty());
}

}  // namespace
