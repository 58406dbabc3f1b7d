// glfs_volume heal information and heal threads: listings captured from
// GlusterFS 10.3 and 11.1 played back through the pipe reader, the thread count and
// option tables, the registry switch, and the sizing under the lock against
// the fake libgfapi (the order of every release included).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "gfapi/gfapi_test_support.h"
#include "glfs_fs.h"
#include "glfs_teardown.h"
#include "glfs_volume.h"
#include "support/gluster10.h"
#include "support/zq_expect.h"
#include "zqhost/backend.h"
#include "zqhost/registry.h"
#include "zqhost/testing/fakes.h"

namespace {

using gfapi_test::fake_calls;
using gfapi_test::Line;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;
using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

// Log tag under which the listing's own lines are filtered; every log comparison of the listing
// reads only lines carrying this tag, so lines from construction or other methods do not count.
const char* const kListingTag = "glfs_volume::get_heal_info";

// The command text the scripted runner is given and that `commands()` is compared with, so it has
// to be the library's listing command as run, word for word.
std::string listing_command(const std::string& volume) {
    return "gluster volume heal " + volume + " info";
}

// The library hands back an unordered set; turning it into an ordered one makes `EXPECT_EQ`
// compare and print entries in one fixed order.
Set sorted(const std::unordered_set<std::string>& s) {
    return Set(s.begin(), s.end());
}

// The trimmed lines of a text, as a set (written out here, not through the
// library's reader).
Set trimmed_lines(const std::string& text) {
    // A set, so a path listed by two bricks appears once and every blank line of the text
    // collapses into a single "" element.
    Set lines;
    std::string::size_type start = 0;
    // Each pass takes the segment up to the next newline; a trailing newline ends the loop without
    // an extra "", so "a\n\nb\n" gives {"a", "", "b"}.
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Blanks, tabs and carriage returns are trimmed from both ends, matching how the listing's
        // lines are compared line by line.
        const auto first = line.find_first_not_of(" \t\r");
        const auto last = line.find_last_not_of(" \t\r");
        // An all-blank line has no first non-blank character, so `last` would be npos too; it is
        // kept as "" instead of taking a substring from npos.
        lines.insert(first == std::string::npos ? "" : line.substr(first, last - first + 1));
        start = end + 1;
    }
    return lines;
}

// Builds an expected entry set from string literals, so a row can write its entries inline.
Set paths(std::initializer_list<const char*> names) {
    return Set(names.begin(), names.end());
}

// ---- what the captured listings read as ------------------------------------

struct ListingCase {
    // Name of the captured output, in the capture set, that is replayed for the listing command;
    // its exit status decides whether the text is a listing.
    const char* capture;
    // Must be the volume named in the capture, since the command text built from it has to match
    // the scripted command.
    const char* volume;
    bool is_listing;               // the command exited 0
    unsigned int count;            // every brick's "Number of entries" added up
    const char* brick;             // one brick's section ...
    Set brick_entries;             // ... and its entries
    unsigned int bricks_down = 0;  // "Number of entries: -"
    const char* reason = "";       // why the count is unknown, when it is
};
// Lets gtest print a readable parameter on failure; the brick tells apart the two rows that share
// one capture.
std::ostream& operator<<(std::ostream& os, const ListingCase& c) {
    return os << c.capture << " " << c.brick;
}

// What a captured listing reads as, through every reader of the listing.
void expect_listing(const gluster10::capture_set& captures, const ListingCase& c) {
    // Fresh fakes per row, so no scripted answer or log line is carried over from another row.
    HostFakes fakes;
    const ScriptedResponse captured = captures.capture(c.capture);
    // One scripted answer serves all four reads below: each read runs the listing command again
    // rather than reusing an earlier result.
    fakes.runner.on_exact(listing_command(c.volume), captured);
    glfs_volume volume(c.volume, "", GLFS_VOL_REPLICATE);

    // Without a brick, a listing reads as all of its trimmed lines, headers and status lines
    // included; a failed command reads as an empty set.
    const Set lines = sorted(volume.get_heal_info());
    if (c.is_listing)
        EXPECT_EQ(lines, trimmed_lines(captured.out));
    else
        EXPECT_TRUE(lines.empty()) << "gluster's error text taken for a listing";
    // The count adds up every brick's "Number of entries" line, so two bricks listing the same ten
    // paths give 20, not 10.
    EXPECT_EQ(volume.get_heal_info_count(), c.count);
    // The same count with its outcome: a failed listing is "unknown", with
    // gluster's words, never a healthy 0.
    const glfs_heal_count read = volume.read_heal_info_count();
    EXPECT_EQ(read.known, c.is_listing);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(read.bricks_without_count, c.bricks_down);
    EXPECT_EQ(read.reason, c.reason);
    std::unordered_set<std::string> entries;
    // The brick form adds only the entries under that brick's section to the caller's set.
    volume.get_heal_info(c.brick, entries);
    EXPECT_EQ(sorted(entries), c.brick_entries);
    // Four identical commands, one for each read above: `get_heal_info`, the count, the count with
    // its outcome and the brick form.
    EXPECT_EQ(fakes.runner.commands(), Strings(4, listing_command(c.volume)));
}

// Cases over the GlusterFS 10 capture set; the same cases read the 11 captures through the class
// below.
class CapturedListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CapturedListing, ReadsAsHealInformationOrAsNone) {
    expect_listing(gluster10::kGluster10, GetParam());
}

// The ten entries the one listing brick shows in the vrep brick-down capture: the root, five
// files, one directory and three sub-entries.
const Set kVrepPending =
    paths({"/", "/file1", "/file2", "/file3", "/file4", "/file5", "/dir1", "/dir1/sub1", "/dir1/sub2", "/dir1/sub3"});

// The rows both releases print alike (their texts, exit statuses and
// counts), and each release's rows of the entries whose paths the bricks
// forgot: only those gfids are each run's own.
std::vector<ListingCase> listing_rows(std::initializer_list<ListingCase> gfid_rows) {
    // Rows that read the same on both releases: healthy and healed volumes, a brick down, and
    // three whole failures whose text comes on standard output.
    std::vector<ListingCase> rows{
        ListingCase{"heal_info_vrep_healthy", "vrep", true, 0, "node1:/ws/disk1/vrep", {}},
        ListingCase{"heal_info_vdisp_healed", "vdisp", true, 0, "node3:/ws/disk1/vdisp", {}},
        // Two bricks list 10 each: 20 pending, where a count over the set of
        // lines gives 10. The brick that is down ("-") adds nothing.
        ListingCase{"heal_info_vrep_brick_down", "vrep", true, 20, "node2:/ws/disk1/vrep", kVrepPending, 1},
        ListingCase{"heal_info_vrep_brick_down", "vrep", true, 20, "node3:/ws/disk1/vrep", {}, 1},
        ListingCase{"heal_info_vrep_brick_down_empty", "vrep", true, 0, "node1:/ws/disk1/vrep", {}, 1},
        // Failed as a whole: exit 1 (glusterd down), 254 (no such volume),
        // 251 (not started), the message on standard output each time.
        ListingCase{"glusterd_down_volume_heal_vrep_info",
                    "vrep",
                    false,
                    0,
                    "node1:/ws/disk1/vrep",
                    {},
                    0,
                    "Connection failed. Please check if gluster daemon is operational."},
        ListingCase{"volume_heal_nosuchvol_info",
                    "nosuchvol",
                    false,
                    0,
                    "node1:/ws/disk1/nosuchvol",
                    {},
                    0,
                    "Volume nosuchvol does not exist Volume heal failed."},
        ListingCase{"volume_heal_vdist_info_not_started",
                    "vdist",
                    false,
                    0,
                    "node1:/ws/disk1/vdist",
                    {},
                    0,
                    "vdist: Not able to fetch volfile from glusterd Volume heal failed."}};
    // Each release's own rows go after the shared ones; only their gfid entries differ from one
    // capture set to the other.
    rows.insert(rows.end(), gfid_rows);
    return rows;
}

// Plays the shared rows plus the 10.3 gfid rows against the GlusterFS 10 captures.
INSTANTIATE_TEST_SUITE_P(
    Gluster10, CapturedListing,
    ::testing::ValuesIn(listing_rows(
        {ListingCase{"heal_info_vdisp_brick_down_gfid", "vdisp", true, 20, "node1:/ws/disk1/vdisp",
                     paths({"/", "gfid:5009c521-72f2-4f42-b9a5-7066f771ca64",
                            "gfid:a45546d5-bdc0-46ac-92f1-86274e7fd0b8", "gfid:18fef61e-a073-4520-aad5-53d471c31335",
                            "gfid:cbfc90bf-db69-42a8-a9f1-1d3cb70568cc", "gfid:70ce97b2-2f7e-4e9f-9af8-a4cbf5548b72",
                            "gfid:5131ab13-8b96-4190-a62e-602116f68c15", "gfid:0d8f92bc-0869-41b8-b943-078103e01ebb",
                            "gfid:3c9bff61-ebc7-4dd6-b161-6493b2093580", "gfid:6b0765d3-c4e6-4d3e-801e-7e3d3299455b"}),
                     1},
         ListingCase{"heal_info_vdisp_brick_down_mixed", "vdisp", true, 20, "node2:/ws/disk1/vdisp",
                     paths({"/", "/file1", "/file2", "/file3", "/file4", "/file5", "/dir1",
                            "gfid:0d8f92bc-0869-41b8-b943-078103e01ebb", "gfid:3c9bff61-ebc7-4dd6-b161-6493b2093580",
                            "gfid:6b0765d3-c4e6-4d3e-801e-7e3d3299455b"}),
                     1}})));

// Same check over the GlusterFS 11 capture set, so both releases' listings read alike through
// every reader.
class CapturedListing11 : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CapturedListing11, ReadsAsHealInformationOrAsNone) {
    expect_listing(gluster10::kGluster11, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Gluster11, CapturedListing11,
    ::testing::ValuesIn(listing_rows(
        {ListingCase{"heal_info_vdisp_brick_down_gfid", "vdisp", true, 20, "node1:/ws/disk1/vdisp",
                     paths({"/", "gfid:f577e47c-96e1-47c4-ae28-e610a414554b",
                            "gfid:d8ae5294-7572-4270-bdd2-e137375e6aae", "gfid:f86f1077-afb5-40f6-bc38-528e5a54e618",
                            "gfid:64edcd01-5295-4da8-870f-d969c7f32da9", "gfid:4f10e4b1-a6c1-4a7b-afc5-56a229057d20",
                            "gfid:f5ab37a2-d970-40e4-afc0-a90333a08033", "gfid:b6d7f367-0ec5-4929-8ffa-c3d86b413c4f",
                            "gfid:378a5924-e41a-4efd-b323-5811604d3eaa", "gfid:0832344e-bc1f-4461-8964-5822d2e36fea"}),
                     1},
         ListingCase{"heal_info_vdisp_brick_down_mixed", "vdisp", true, 20, "node2:/ws/disk1/vdisp",
                     paths({"/", "/file1", "/file2", "/file3", "/file4", "/file5", "/dir1",
                            "gfid:b6d7f367-0ec5-4929-8ffa-c3d86b413c4f", "gfid:378a5924-e41a-4efd-b323-5811604d3eaa",
                            "gfid:0832344e-bc1f-4461-8964-5822d2e36fea"}),
                     1}})));

// Further answers of GlusterFS 10.3 seen on the pool (not among the
// captures): a distribute volume has no heal information at all (exit
// 234); with two of three bricks down the command still lists the third
// (exit 0).
TEST(HealListing, OtherAnswersSeenOnThePool) {
    // Answers written out by hand: the exit status, standard output and standard error of the
    // listing command.
    const struct {
        const char* name;
        ScriptedResponse answer;
        bool is_listing;
    } cases[] = {
        {"distribute volume",
         {234,
          "This command is supported for only volumes of replicate/disperse type. Volume vdist is not of type "
          "replicate/disperse\nVolume heal failed.\n",
          ""},
         false},
        {"two bricks down",
         {0,
          "Brick node1:/ws/disk1/vrep\nStatus: Connected\nNumber of entries: 0\n\n"
          "Brick node2:/ws/disk1/vrep\nStatus: Transport endpoint is not connected\nNumber of entries: -\n\n"
          "Brick node3:/ws/disk1/vrep\nStatus: Transport endpoint is not connected\nNumber of entries: -\n\n",
          ""},
         true},
    };
    // Each case gets new fakes and a new volume object, so the distribute answer cannot answer the
    // second case.
    for (const auto& c : cases) {
        HostFakes fakes;
        fakes.runner.on_exact("gluster volume heal v info", c.answer);
        glfs_volume volume("v", "", GLFS_VOL_REPLICATE);
        // Exit 234 is a failure, so nothing is taken from gluster's message; exit 0 is a listing,
        // so even the bricks that are not connected come back as lines.
        EXPECT_EQ(sorted(volume.get_heal_info()), c.is_listing ? trimmed_lines(c.answer.out) : Set{}) << c.name;
        // Both give 0: the failed command counts nothing, and "0" plus two "-" lines add up to 0,
        // since a "-" adds nothing.
        EXPECT_EQ(volume.get_heal_info_count(), 0u) << c.name;
    }
}

TEST(HealListing, RunsTheCommandWaitsAndLogs) {
    HostFakes fakes;
    // Debug level 2, so the level-2 success line below is expected among the logged lines.
    fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
    fakes.runner.on_exact("gluster volume heal vrep info", gluster10::capture("heal_info_vrep_healthy"));
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    // Drops whatever construction logged, so the two lines counted below come from this one
    // listing.
    fakes.log.clear();
    volume.get_heal_info();
    // Exactly one wait of 100 through the sleeper fake for one listing; the command that cannot
    // start, further down, records none.
    EXPECT_EQ(fakes.sleeper.sleeps(), std::vector<unsigned int>{100});
    const auto lines = fakes.log.lines_with_tag(kListingTag);
    ASSERT_EQ(lines.size(), 2u);
    // The "Running" line is logged at level 0, the success line at level 2.
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].message, "Running gluster volume heal vrep info command.");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].message, "Volume [vrep] successfully executed command[gluster volume heal vrep info].");
}

TEST(HealListing, ListingStoppedAtItsDeadlineIsAnUnknownCount) {
    HostFakes fakes;
    // Exit 0 and a brick with an entry, yet the run ended at its deadline: the output counts for
    // nothing.
    fakes.runner.on_exact("gluster volume heal vrep info",
                          ScriptedResponse{0, "Brick node1:/ws/disk1/vrep\n/file1\n", "", zqhost::ExitKind::timed_out});
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    const glfs_heal_count read = volume.read_heal_info_count();
    // The reason names the default deadline of 600 s and the registry value that sets it.
    EXPECT_FALSE(read.known);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.reason,
              "the listing did not end within its deadline of 600 s (registry nGlusterHealListingTimeout)");
}

TEST(HealListing, FailedCommandIsLoggedWithWhatGlusterSaid) {
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume heal vrep info", gluster10::capture("glusterd_down_volume_heal_vrep_info"));
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    fakes.log.clear();
    // A failed command gives an empty listing; the log keeps gluster's message on one line inside
    // the last message.
    EXPECT_TRUE(volume.get_heal_info().empty());
    EXPECT_EQ(fakes.log.messages_with_tag(kListingTag),
              (Strings{"Running gluster volume heal vrep info command.",
                       "Command [gluster volume heal vrep info] exited with an error.",
                       "Output of command [gluster volume heal vrep info] is not heal information [Connection failed. "
                       "Please check if gluster daemon is operational.]"}));
    // The "exited with an error" line is logged at level -1.
    EXPECT_EQ(fakes.log.lines_with_tag(kListingTag)[1].level, -1);
}

TEST(HealListing, VolumeNameIsQuotedForTheShell) {
    HostFakes fakes;
    // The name with a semicolon and blanks is wrapped in single quotes, so the shell passes it as
    // one word; the empty answer is exit 0 with no output.
    fakes.runner.on_exact("gluster volume heal 'v;rm -rf x' info", ScriptedResponse{});
    glfs_volume volume("v;rm -rf x", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.get_heal_info_count(), 0u);
    // Only the quoted command ran, so the name was never split at the semicolon.
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume heal 'v;rm -rf x' info"});
}

// Every form throws the same way when the command cannot be started.
TEST(HealListing, CommandThatCannotStartThrows) {
    // The three public forms that run the listing; each must throw, not return an empty result.
    const std::vector<std::function<void(glfs_volume&)>> forms = {
        [](glfs_volume& v) { v.get_heal_info(); },
        [](glfs_volume& v) {
            std::unordered_set<std::string> entries;
            v.get_heal_info("node1:/b", entries);
        },
        [](glfs_volume& v) { v.get_heal_info_count(); },
    };
    for (const auto& form : forms) {
        HostFakes fakes;
        // The command is scripted to fail to start with ENOENT, a different outcome from a command
        // that runs and exits non-zero.
        fakes.runner.on_exact("gluster volume heal vrep info", ScriptedResponse::failed_start(ENOENT));
        glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
        fakes.log.clear();
        // The exception carries the listing tag, the message, the class name and -1.
        EXPECT_ZQ_THROW_FROM(form(volume), kListingTag, "Failed to execute command gluster volume heal vrep info",
                             "glfs_volume", -1);
        EXPECT_TRUE(fakes.log.contains(0, "Failed to execute command [gluster volume heal vrep info]."));
        // No wait is recorded: the 100 wait follows only a command that ran.
        EXPECT_TRUE(fakes.sleeper.sleeps().empty());
    }
}

// ---- listings the pool does not print on demand -----------------------------

struct BrickCase {
    const char* name;
    std::string listing;
    const char* brick;
    Set entries;
};
std::ostream& operator<<(std::ostream& os, const BrickCase& c) {
    return os << c.name;
}

class BrickSections : public ::testing::TestWithParam<BrickCase> {};

TEST_P(BrickSections, TakesTheFirstWordOfEachEntryOfTheBrick) {
    const BrickCase& c = GetParam();
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume heal v info", ScriptedResponse{0, c.listing, ""});
    glfs_volume volume("v", "", GLFS_VOL_DISPERSE);
    // Seeded with "kept" to show that the brick form adds to the caller's set and never clears it.
    std::unordered_set<std::string> entries{"kept"};
    volume.get_heal_info(c.brick, entries);
    Set expected = c.entries;
    expected.insert("kept");  // entries are added, never replaced
    EXPECT_EQ(sorted(entries), expected) << c.name;
}

// Two brick sections with trailing blanks on entries and one entry in angle brackets; "Status" and
// "Number of entries" lines are not entries.
const std::string kTwoBricks =
    "Brick a:/b\n/one \n<gfid:1111> \nStatus: Connected\nNumber of entries: 2\n\n"
    "Brick b:/b\n/three \nStatus: Connected\nNumber of entries: 1\n\n";

// Examples: "a:/" is a prefix of "a:/b" yet gets nothing; "/with blank" gives "/with";
// "<<gfid:<x>>>" loses the runs of brackets at both ends and keeps the inner "<", giving
// "gfid:<x".
INSTANTIATE_TEST_SUITE_P(
    Sections, BrickSections,
    ::testing::Values(BrickCase{"first brick", kTwoBricks, "a:/b", paths({"/one", "gfid:1111"})},
                      BrickCase{"second brick", kTwoBricks, "b:/b", paths({"/three"})},
                      BrickCase{"unknown brick", kTwoBricks, "c:/b", {}},
                      BrickCase{"name is matched whole", kTwoBricks, "a:/", {}},
                      BrickCase{"first word only", "Brick a:/b\n/with blank \nStatus: Connected\n", "a:/b",
                                paths({"/with"})},
                      // A line longer than any read buffer is one entry, not
                      // an entry and a stray tail.
                      BrickCase{"long entry", "Brick a:/b\n/" + std::string(5000, 'x') + " \nStatus: Connected\n",
                                "a:/b", Set{"/" + std::string(5000, 'x')}},
                      BrickCase{"brackets on both ends only", "Brick a:/b\n<<gfid:<x>>> \nStatus: Connected\n", "a:/b",
                                paths({"gfid:<x"})}),
    [](const ::testing::TestParamInfo<BrickCase>& info) { return "case" + std::to_string(info.index); });

// The status comes after the last line: what a failed command printed is
// dropped by every form even when it reads as a listing, the caller's own
// entries stay as they were, and the log shows the trimmed lines that were
// not empty, joined by blanks.
TEST(HealListing, ListingOfAFailedCommandIsDroppedWhole) {
    const struct {
        const char* name;
        ScriptedResponse answer;
    } cases[] = {
        {"exit 1", {1, kTwoBricks, ""}},
        {"killed", ScriptedResponse::killed_by(9, kTwoBricks)},
    };
    // Every non-blank trimmed line of kTwoBricks joined by single blanks; the blank lines between
    // sections do not show.
    const std::string said =
        "Brick a:/b /one <gfid:1111> Status: Connected Number of entries: 2 Brick b:/b /three Status: Connected "
        "Number of entries: 1";
    // Exit 1 and a kill by signal 9 both end the same way, although the output is a well-formed
    // listing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        fakes.runner.on_exact("gluster volume heal v info", c.answer);
        glfs_volume volume("v", "", GLFS_VOL_DISPERSE);
        EXPECT_TRUE(volume.get_heal_info().empty());
        // A failed command counts 0 here; this form does not tell a failure from no backlog.
        EXPECT_EQ(volume.get_heal_info_count(), 0u);
        fakes.log.clear();
        std::unordered_set<std::string> entries{"kept"};
        volume.get_heal_info("a:/b", entries);
        // Still only "kept": nothing of the failed output reached the caller's set.
        EXPECT_EQ(sorted(entries), Set{"kept"});
        EXPECT_EQ(fakes.log.messages_with_tag(kListingTag),
                  (Strings{"Running gluster volume heal v info command.",
                           "Command [gluster volume heal v info] exited with an error.",
                           "Output of command [gluster volume heal v info] is not heal information [" + said + "]"}));
    }
}

// A failed listing of any size costs a log line of at most 64 KiB: the
// start of the output and the number of bytes left out.
TEST(HealListing, FailedListingKeepsOnlyTheStartForTheLog) {
    std::string listing;
    // 20000 lines of "/dir/file-N", far more than the 64 KiB the log keeps.
    for (int i = 0; i < 20000; ++i) listing += "/dir/file-" + std::to_string(i) + "\n";  // about 290 KB
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume heal v info", ScriptedResponse{1, listing, ""});
    glfs_volume volume("v", "", GLFS_VOL_REPLICATE);
    fakes.log.clear();
    EXPECT_EQ(volume.get_heal_info_count(), 0u);
    const Strings messages = fakes.log.messages_with_tag(kListingTag);
    ASSERT_EQ(messages.size(), 3u);
    const std::string& text = messages[2];
    const std::string head = "Output of command [gluster volume heal v info] is not heal information [/dir/file-0 ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // 64 KiB of output plus about 200 bytes for the fixed text around it.
    EXPECT_LE(text.size(), 64u * 1024 + 200);
    // Joined by blanks, the lines take the listing's size: what is kept and
    // what is left out add up to it.
    const std::size_t joined = listing.size() - 1;
    // Bytes of the joined output shown in the message: where " ... [" starts, less the fixed
    // prefix, which is `head` without its first entry "/dir/file-0 ".
    const std::size_t kept = text.find(" ... [") - (head.size() - std::string("/dir/file-0 ").size());
    // The left-out count is exactly the joined size minus what is shown, so nothing is lost or
    // counted twice.
    EXPECT_EQ(text.substr(text.find(" ... [")), " ... [" + std::to_string(joined - kept) + " more bytes]]");
}

struct CountCase {
    const char* name;
    std::string listing;
    unsigned int count;
};
std::ostream& operator<<(std::ostream& os, const CountCase& c) {
    return os << c.name;
}

class HealCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(HealCount, AddsUpEveryBrick) {
    const CountCase& c = GetParam();
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume heal v info", ScriptedResponse{0, c.listing, ""});
    glfs_volume volume("v", "", GLFS_VOL_DISPERSE);
    EXPECT_EQ(volume.get_heal_info_count(), c.count) << c.name;
}

// One section per brick, named n1, n2 and so on, each with the count text as given, so a row can
// pass "-" or "7x".
std::string bricks_reporting(std::initializer_list<const char*> counts) {
    std::string text;
    int i = 0;
    for (const char* n : counts)
        text += "Brick n" + std::to_string(++i) + ":/b\nStatus: Connected\nNumber of entries: " + n + "\n\n";
    return text;
}

// Examples: "7x" is no number and adds nothing (total 2); 4294967295 + 1 stops at UINT_MAX instead
// of wrapping to 0; a 23-digit count also gives UINT_MAX; empty output with exit 0 counts 0.
INSTANTIATE_TEST_SUITE_P(
    Counts, HealCount,
    ::testing::Values(CountCase{"5, 5 and 3", bricks_reporting({"5", "5", "3"}), 13},
                      CountCase{"three zeros", bricks_reporting({"0", "0", "0"}), 0},
                      CountCase{"down brick", bricks_reporting({"7", "-", "7"}), 14},
                      CountCase{"not a number", bricks_reporting({"7x", "2"}), 2},
                      CountCase{"saturates", bricks_reporting({"4294967295", "1"}), UINT_MAX},
                      CountCase{"beyond 64 bits", bricks_reporting({"99999999999999999999999"}), UINT_MAX},
                      CountCase{"empty output", "", 0}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return "case" + std::to_string(info.index); });

// ---- the bricks' own counts (statistics heal-count) -------------------------

const char* const kStatisticsTag = "glfs_volume::read_heal_statistics_count";

// "2>&1" joins standard error to standard output, so gluster's refusals printed on standard error
// are read along with the counts.
std::string statistics_command(const std::string& volume) {
    return "gluster volume heal " + volume + " statistics heal-count 2>&1";
}

// Reason reported for a disperse volume: gluster's message kept on one line.
const char* const kNotReplicate =
    "Gathering count of entries to be healed on volume vdisp has been unsuccessful: This command is supported for "
    "only volume of replicated type. Volume vdisp is not of type replicate";

// Expected outcome of the bricks' own counts for one capture; `bricks_down` counts bricks that
// printed no count.
struct StatisticsCase {
    const char* capture;
    const char* volume;
    bool known;
    unsigned int count;
    unsigned int bricks_down;
    const char* reason;
};
std::ostream& operator<<(std::ostream& os, const StatisticsCase& c) {
    return os << c.capture;
}

// Each case over the captures of both releases: they print the same.
class CapturedStatistics : public ::testing::TestWithParam<std::tuple<gluster10::capture_set, StatisticsCase>> {};

// Each case runs once per capture set, so the counts of both releases are checked against the same
// expectations.
TEST_P(CapturedStatistics, ReadsTheBricksCountsOrWhyNot) {
    const gluster10::capture_set& set = std::get<0>(GetParam());
    const StatisticsCase& c = std::get<1>(GetParam());
    HostFakes fakes;
    // The capture is replayed as one merged output, the way the command with "2>&1" prints it.
    fakes.runner.on_exact(statistics_command(c.volume), gluster10::capture_merged(c.capture, set));
    glfs_volume volume(c.volume, "", GLFS_VOL_REPLICATE);
    const glfs_heal_count read = volume.read_heal_statistics_count();
    EXPECT_EQ(read.known, c.known);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(read.bricks_without_count, c.bricks_down);
    EXPECT_EQ(read.reason, c.reason);
    // One command only: a refused count does not fall back to the listing inside this method.
    EXPECT_EQ(fakes.runner.commands(), Strings{statistics_command(c.volume)});
}

// Every case crossed with every capture set.
INSTANTIATE_TEST_SUITE_P(
    BothReleases, CapturedStatistics,
    ::testing::Combine(
        ::testing::ValuesIn(gluster10::kCaptureSets),
        ::testing::Values(
            StatisticsCase{"heal_count_vrep_healthy", "vrep", true, 0, 0, ""},
            StatisticsCase{"heal_count_vrep_healed", "vrep", true, 0, 0, ""},
            // The brick that is down prints no count at all ("No gathered input
            // for this brick"); the two others list 10 each.
            StatisticsCase{"heal_count_vrep_brick_down_empty", "vrep", true, 0, 1, ""},
            StatisticsCase{"heal_count_vrep_brick_down", "vrep", true, 20, 1, ""},
            // GlusterFS 10 and 11 count replicate volumes only: exit 1, on standard
            // error, whatever the disperse volume's state.
            StatisticsCase{"heal_count_vdisp_healthy", "vdisp", false, 0, 0, kNotReplicate},
            StatisticsCase{"heal_count_vdisp_brick_down", "vdisp", false, 0, 0, kNotReplicate},
            StatisticsCase{"heal_count_vdisp_healed", "vdisp", false, 0, 0, kNotReplicate},
            StatisticsCase{"heal_count_nosuchvol", "nosuchvol", false, 0, 0,
                           "Gathering count of entries to be healed on volume nosuchvol has been unsuccessful: Volume "
                           "nosuchvol does not exist"},
            StatisticsCase{
                "heal_count_vdist_not_started", "vdist", false, 0, 0,
                "Gathering count of entries to be healed on volume vdist has been unsuccessful: Volume vdist "
                "is not started."},
            // This one on standard output.
            StatisticsCase{"glusterd_down_heal_count_vrep", "vrep", false, 0, 0,
                           "Connection failed. Please check if gluster daemon is operational."})),
    [](const ::testing::TestParamInfo<CapturedStatistics::ParamType>& info) {
        // The set's directory name and the capture name make each test name unique and readable.
        return std::string(std::get<0>(info.param).dir) + "_" + std::get<1>(info.param).capture;
    });

// The same pool state read both ways: the bricks' counts and the listing
// agree on a settled backlog, brick down included.
TEST(HealStatistics, AgreesWithTheListingOnTheCapturedStates) {
    const struct {
        const char* statistics;
        const char* listing;
    } states[] = {
        {"heal_count_vrep_healthy", "heal_info_vrep_healthy"},
        {"heal_count_vrep_brick_down_empty", "heal_info_vrep_brick_down_empty"},
        {"heal_count_vrep_brick_down", "heal_info_vrep_brick_down"},
        {"heal_count_vrep_healed", "heal_info_vrep_healed"},
    };
    // For each state the bricks' counts and the listing are read from captures of the same pool
    // state.
    for (const auto& state : states) {
        SCOPED_TRACE(state.statistics);
        HostFakes fakes;
        fakes.runner.on_exact(statistics_command("vrep"), gluster10::capture_merged(state.statistics));
        fakes.runner.on_exact(listing_command("vrep"), gluster10::capture(state.listing));
        glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
        const glfs_heal_count fast = volume.read_heal_statistics_count();
        const glfs_heal_count listed = volume.read_heal_info_count();
        // Both reads must succeed before their counts are compared.
        ASSERT_TRUE(fast.known && listed.known);
        EXPECT_EQ(fast.count, listed.count);
        // The brick that is down is one brick without a count in both readings.
        EXPECT_EQ(fast.bricks_without_count, listed.bricks_without_count);
    }
}

struct StatisticsOutputCase {
    const char* name;
    ScriptedResponse answer;
    bool known;
    unsigned int count;
    unsigned int bricks_down;
    std::string reason;
};
std::ostream& operator<<(std::ostream& os, const StatisticsOutputCase& c) {
    return os << c.name;
}

class StatisticsOutput : public ::testing::TestWithParam<StatisticsOutputCase> {};

TEST_P(StatisticsOutput, CountsEachBrickOnce) {
    const StatisticsOutputCase& c = GetParam();
    HostFakes fakes;
    fakes.runner.on_exact(statistics_command("v"), c.answer);
    glfs_volume volume("v", "", GLFS_VOL_REPLICATE);
    const glfs_heal_count read = volume.read_heal_statistics_count();
    EXPECT_EQ(read.known, c.known);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(read.bricks_without_count, c.bricks_down);
    EXPECT_EQ(read.reason, c.reason);
}

// Sections under a success header; a null count stands for a brick that is not connected, with no
// "Number of entries" line.
std::string brick_sections(std::initializer_list<const char*> counts) {
    std::string text = "Gathering count of entries to be healed on volume v has been successful \n\n";
    int i = 0;
    for (const char* n : counts) {
        text += "Brick n" + std::to_string(++i) + ":/b\n";
        text += n ? std::string("Number of entries: ") + n + "\n\n"
                  : std::string("Status: Brick is not connected\nNo gathered input for this brick\n\n");
    }
    return text;
}

// Examples: "-" and "7x" are both bricks without a count, so only 2 is added with two bricks down;
// before any Brick line the 9 is ignored and only a section's first count, 1, is kept; exit 0 with
// no brick is unknown.
INSTANTIATE_TEST_SUITE_P(
    Outputs, StatisticsOutput,
    ::testing::Values(
        // Equal counts each count (a set of lines would count 5 once).
        StatisticsOutputCase{"5, 5 and 3", {0, brick_sections({"5", "5", "3"}), ""}, true, 13, 0, ""},
        StatisticsOutputCase{"two down", {0, brick_sections({nullptr, "4", nullptr}), ""}, true, 4, 2, ""},
        StatisticsOutputCase{"not a number", {0, brick_sections({"-", "7x", "2"}), ""}, true, 2, 2, ""},
        StatisticsOutputCase{"saturates", {0, brick_sections({"4294967295", "1"}), ""}, true, UINT_MAX, 0, ""},
        StatisticsOutputCase{
            "beyond 64 bits", {0, brick_sections({"99999999999999999999999"}), ""}, true, UINT_MAX, 0, ""},
        // A section's first count only; a count before any brick is none.
        StatisticsOutputCase{"second count in a section",
                             {0, "Number of entries: 9\nBrick a:/b\nNumber of entries: 1\nNumber of entries: 5\n", ""},
                             true,
                             1,
                             0,
                             ""},
        // Exit 0 without any brick counts nothing: no count of 0.
        StatisticsOutputCase{"no brick",
                             {0, "Gathering count of entries ... successful\n", ""},
                             false,
                             0,
                             0,
                             "no brick count in the output [Gathering count of entries ... successful]"},
        StatisticsOutputCase{"empty", {0, "", ""}, false, 0, 0, "no brick count in the output []"},
        // Counts printed by a command that then failed are dropped.
        StatisticsOutputCase{"exit 1 after counts",
                             {1, brick_sections({"3"}), ""},
                             false,
                             0,
                             0,
                             "Gathering count of entries to be healed on volume v has been successful Brick n1:/b "
                             "Number of entries: 3"},
        StatisticsOutputCase{"deadline",
                             {0, brick_sections({"3"}), "", zqhost::ExitKind::timed_out},
                             false,
                             0,
                             0,
                             "statistics heal-count did not end within its deadline of 600 s (registry "
                             "nGlusterHealListingTimeout)"},
        StatisticsOutputCase{"cannot start", ScriptedResponse::failed_start(ENOENT), false, 0, 0,
                             "Failed to execute command gluster volume heal v statistics heal-count 2>&1"}),
    [](const ::testing::TestParamInfo<StatisticsOutputCase>& info) { return "case" + std::to_string(info.index); });

TEST(HealStatistics, RunsOneReadingCommandAndLogs) {
    HostFakes fakes;
    fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
    // A deadline of 33 replaces the default of 600; the deadline reason below shows the value
    // read.
    fakes.registry->set("Spoolward", "nGlusterHealListingTimeout", "33");
    zqhost::testing::ScriptedRunner& runner = fakes.runner;
    // The brick-down capture: 20 pending over three bricks, one of them without a count.
    runner.on_exact(statistics_command("vrep"), gluster10::capture_merged("heal_count_vrep_brick_down"));
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    fakes.log.clear();
    EXPECT_TRUE(volume.read_heal_statistics_count().known);
    EXPECT_EQ(runner.commands(), Strings{statistics_command("vrep")});
    EXPECT_EQ(fakes.log.messages_with_tag(kStatisticsTag),
              (Strings{"Running gluster volume heal vrep statistics heal-count 2>&1 command.",
                       "Volume [vrep] pending heal count [20] from [3] bricks, [1] without a count"}));
    // A heal read: its deadline is the listing's one.
    runner.on_exact(statistics_command("vrep"), ScriptedResponse{0, "", "", zqhost::ExitKind::timed_out});
    EXPECT_EQ(volume.read_heal_statistics_count().reason,
              "statistics heal-count did not end within its deadline of 33 s (registry nGlusterHealListingTimeout)");
}

TEST(HealStatistics, FailureIsLoggedAndNothingThrows) {
    HostFakes fakes;
    fakes.runner.on_exact(statistics_command("vdisp"), gluster10::capture_merged("heal_count_vdisp_healthy"));
    glfs_volume volume("vdisp", "", GLFS_VOL_DISPERSE);
    fakes.log.clear();
    // A refusal returns an unknown count rather than throwing, unlike the listing that cannot
    // start.
    EXPECT_FALSE(volume.read_heal_statistics_count().known);
    const auto lines = fakes.log.lines_with_tag(kStatisticsTag);
    ASSERT_EQ(lines.size(), 2u);
    // The failure line is logged at level -1, with gluster's refusal in brackets.
    EXPECT_EQ(lines[1].level, -1);
    EXPECT_EQ(lines[1].message, "Command [gluster volume heal vdisp statistics heal-count 2>&1] gave no heal count [" +
                                    std::string(kNotReplicate) + "]");
}

// The volume name is quoted; one gluster would read as its own option
// runs nothing and reads as a failed count.
TEST(HealStatistics, VolumeNameIsQuotedOrRefused) {
    {
        HostFakes fakes;
        fakes.runner.on_exact("gluster volume heal 'v;rm -rf x' statistics heal-count 2>&1",
                              gluster10::capture_merged("heal_count_vrep_healthy"));
        glfs_volume volume("v;rm -rf x", "", GLFS_VOL_REPLICATE);
        // The quoted name matches the scripted command, so the count is read.
        EXPECT_TRUE(volume.read_heal_statistics_count().known);
    }
    {
        HostFakes fakes;
        // A name starting with "--" would be read by gluster as an option of its own.
        glfs_volume volume("--version", "", GLFS_VOL_REPLICATE);
        const glfs_heal_count read = volume.read_heal_statistics_count();
        EXPECT_FALSE(read.known);
        EXPECT_EQ(read.reason, "Failed to execute command gluster volume heal --version statistics heal-count 2>&1");
        // No command ran; the reason reads like that of a command that could not be started.
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

// ---- set_heal_threads ------------------------------------------------------

struct ThreadCase {
    int heal_count;
    const char* threads;
};
std::ostream& operator<<(std::ostream& os, const ThreadCase& c) {
    return os << c.heal_count;
}

class HealThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(HealThreads, OptionByTypeAndCountByBacklog) {
    const ThreadCase& c = GetParam();
    const struct {
        glfs_volume_type type;
        const char* option;
    } types[] = {{GLFS_VOL_REPLICATE, " cluster.shd-max-threads "},
                 {GLFS_VOL_DISPERSE, " disperse.shd-max-threads "},
                 {GLFS_VOL_DISTRIBUTED_DISPERSE, " disperse.shd-max-threads "},
                 {GLFS_VOL_DISTRIBUTE, "  "},
                 {glfs_volume_type{}, "  "}};
    for (const auto& t : types) {
        HostFakes fakes;
        // The option string carries its own blanks, so the distribute command reads "gluster
        // volume set v1  1".
        const std::string command = std::string("gluster volume set v1") + t.option + c.threads;
        fakes.runner.on_exact(command, ScriptedResponse{});
        glfs_volume volume("v1", "", t.type);
        fakes.log.clear();
        // Zero for every type, since the scripted answer is exit 0; the distribute command is
        // still run.
        EXPECT_EQ(volume.set_heal_threads(c.heal_count), 0);
        EXPECT_EQ(fakes.runner.commands(), Strings{command});
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::set_heal_threads"),
                  (Strings{"Running " + command + " command.", "Heal count is : " + std::to_string(c.heal_count) +
                                                                   ". Succesfully set shd threads, command: [" +
                                                                   command + "]"}));
    }
}

// Thread boundaries: counts up to 9 give 1, 10 to 99 give 2, 100 and up give 4; -5 gives 1 and
// INT_MAX gives 4.
INSTANTIATE_TEST_SUITE_P(Backlogs, HealThreads,
                         ::testing::Values(ThreadCase{0, "1"}, ThreadCase{9, "1"}, ThreadCase{10, "2"},
                                           ThreadCase{99, "2"}, ThreadCase{100, "4"}, ThreadCase{1000, "4"},
                                           ThreadCase{-5, "1"}, ThreadCase{INT_MAX, "4"}));

TEST(HealThreads, FailureIsLoggedAndReturned) {
    // A non-zero exit and a kill by signal 9 both fail, each with its own status.
    for (const ScriptedResponse& response :
         {ScriptedResponse{1, "", "volume set: failed: boom"}, ScriptedResponse::killed_by(9, "", "boom")}) {
        HostFakes fakes;
        fakes.runner.on_exact("gluster volume set v1 disperse.shd-max-threads 2", response);
        glfs_volume volume("v1", "", GLFS_VOL_DISPERSE);
        fakes.log.clear();
        // Exit 1 is returned as 1; death by signal 9 as 128 + 9 = 137.
        EXPECT_EQ(volume.set_heal_threads(42), response.kind == zqhost::ExitKind::exited ? 1 : 128 + 9);
        // The logged error is the command's standard error; 42 pending selects 2 threads.
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::set_heal_threads"),
                  (Strings{"Running gluster volume set v1 disperse.shd-max-threads 2 command.",
                           "Heal count is : 42. Failed to set shd threads, command : [gluster volume set v1 "
                           "disperse.shd-max-threads 2] error [" +
                               response.err + "]"}));
    }
}

// ---- set_heal_thread_count against the fake libgfapi ------------------------

const char* const kSizingTag = "glfs_volume::set_heal_thread_count";
// 20 pending lies between 10 and 99, so the option is set to 2.
const std::string kSetCommand = "gluster volume set vrep cluster.shd-max-threads 2";  // 20 pending

// Passes every command to the scripted runner, and keeps the fake
// libgfapi's call record as it stood when the option command ran.
class SnapshotRunner : public zqhost::ProcessRunner {
public:
    explicit SnapshotRunner(zqhost::testing::ScriptedRunner& inner) : inner_(inner) {}
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        // The record is copied before the command runs, so it shows what the fake had done when
        // the option was set: the lock taken and not yet released.
        if (command.rfind("gluster volume set", 0) == 0) calls_at_set = fake_calls();
        return inner_.run(command, out, err);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        // Pipes go through untouched and take no copy, since only the option command matters for
        // the snapshot.
        return inner_.open_pipe(command);
    }
    Strings calls_at_set;

private:
    zqhost::testing::ScriptedRunner& inner_;
};

class HealSizing : public gfapi_test::GfapiTest {
protected:
    void SetUp() override {
        // The base set-up runs first; the backend then routes commands through `snapshot_`, which
        // passes them on to `host_.runner`.
        GfapiTest::SetUp();
        zqhost::HostBackends b;
        b.runner = &snapshot_;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
        // The bricks' counts and the listing of one state: 20 pending.
        host_.runner.on_exact(statistics_command("vrep"), gluster10::capture_merged("heal_count_vrep_brick_down"));
        host_.runner.on_exact("gluster volume heal vrep info", gluster10::capture("heal_info_vrep_brick_down"));
    }
    void TearDown() override {
        // Lets any glfs_fini a test left blocked return, so the base teardown, which ends with no
        // connection left in teardown, is not held up.
        fake_gfapi_block_fini(0);
        GfapiTest::TearDown();  // the connections handed to teardown are gone
        // The routed backend goes last, after the connections are gone.
        scope_.reset();
    }

    // The sizing hands its connection to a teardown thread; its glfs_fini
    // shows in the record once that has ended.
    static void teardowns_done() { ASSERT_TRUE(glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(10))); }

    // The fake's calls from the connection on, without the init retries'
    // own lines and the client set-up.
    Strings volume_calls() const {
        Strings out;
        for (const std::string& call : fake_calls())
            if (call.rfind("glfs_set_logging", 0) != 0) out.push_back(call);
        return out;
    }

    // Built from the base's `host_.runner`, which already exists when this member is initialised.
    SnapshotRunner snapshot_{host_.runner};
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// The three calls that open a connection through glusterd's unix socket.
const Strings kConnect = {"glfs_new vrep", "glfs_set_volfile_server unix /var/run/glusterd.socket 0", "glfs_init vrep"};

Strings concat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(HealSizing, SetsTheThreadsWhileHoldingTheLock) {
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    // The bricks gave a count, so the listing never ran: statistics, then the option.
    EXPECT_EQ(host_.runner.commands(), (Strings{statistics_command("vrep"), kSetCommand}));
    // A missing directory is made with 644, then the lock file is created and the lock taken, all
    // before the option command.
    const Strings locked = concat({kConnect,
                                   {"glfs_stat .zqlt", "glfs_mkdir .zqlt 644",
                                    "glfs_creat .zqlt/global_lock_file 66 644", "glfs_posix_lock 6 1 0 0 0"}});
    EXPECT_EQ(snapshot_.calls_at_set, locked);
    teardowns_done();
    // Released in order: the lock, the lock file, the connection.
    EXPECT_EQ(volume_calls(), concat({locked, {"glfs_posix_lock 6 2 0 0 0", "glfs_close", "glfs_fini vrep"}}));
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
    EXPECT_EQ(fake_gfapi_open_fds(), 0);
    // A successful sizing logs nothing under its own tag.
    EXPECT_TRUE(host_.log.messages_with_tag(kSizingTag).empty());
    EXPECT_TRUE(host_.log.contains(0, "Acquired lock on global lock file"));
}

TEST_F(HealSizing, ExistingLockDirectoryIsUsed) {
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    // A separate connection makes the directory first, with 755; a mkdir by the sizing would show
    // as 644.
    ASSERT_EQ(connect("vrep")->mkdir(".zqlt", 0755), 0);
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    // The only mkdir is the test's own, so the sizing found the directory through its stat and
    // made none.
    EXPECT_EQ(gfapi_test::fake_calls_of({"glfs_mkdir"}), Strings{"glfs_mkdir .zqlt 755"});  // none of ours
}

// Two nodes sizing at once on a fresh volume: both miss the directory, the
// other node's mkdir wins, ours fails with EEXIST. The directory is there,
// so this node goes on to the lock.
lgf_stat_t g_real_stat = nullptr;
int g_stat_calls = 0;
// The first stat reports ENOENT as if the directory were missing; every later call goes to the
// real fake.
int stat_missing_once(glfs_t* fs, const char* path, struct stat* st) {
    if (g_stat_calls++ == 0) {
        errno = ENOENT;
        return -1;
    }
    return g_real_stat(fs, path, st);
}

TEST_F(HealSizing, LockDirectoryMadeMeanwhileByAnotherNodeIsUsed) {
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    ASSERT_EQ(connect("vrep")->mkdir(".zqlt", 0755), 0);  // the other node's
    g_real_stat = lgf_fops.glfs_stat;
    // Reset because the counter is global and other tests could have moved it.
    g_stat_calls = 0;
    // Replaces the stat entry the library calls, for the length of this object.
    gfapi_test::EntryOverride<lgf_stat_t> racing(lgf_fops.glfs_stat, stat_missing_once);
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    // A second stat follows the failed mkdir: finding the directory there, the sizing goes on to
    // the lock.
    EXPECT_EQ(g_stat_calls, 2);
    // The test's 755 mkdir, then the sizing's 644 mkdir, which fails as the directory already
    // exists.
    EXPECT_EQ(gfapi_test::fake_calls_of({"glfs_mkdir"}), (Strings{"glfs_mkdir .zqlt 755", "glfs_mkdir .zqlt 644"}));
    EXPECT_EQ(host_.runner.commands(), (Strings{statistics_command("vrep"), kSetCommand}));
}

struct FailureCase {
    const char* name;
    // Injects one failure into the fake before the volume is made.
    std::function<void()> arrange;   // before the call
    bool option_runs;                // the option command is reached
    ScriptedResponse option_result;  // its answer
    // Only the end of the call record is compared, since what comes before depends on how far the
    // sizing got.
    Strings tail;                    // the fake's last calls: releases in order
    Strings sizing_log;              // lines under the sizing tag
    Line marker;                     // a line that shows where it stopped
};
std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

class HealSizingFailure : public HealSizing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HealSizingFailure, ReturnsMinusOneAndReleasesInOrder) {
    const FailureCase& c = GetParam();
    // Debug level 1, so the marker logged at level 1 is among the lines.
    set_debug_level(1);
    // The option's answer is scripted for every case, though only two cases reach it.
    host_.runner.on_exact(kSetCommand, c.option_result);
    c.arrange();
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), -1) << c.name;
    teardowns_done();
    const Strings expected_commands =
        c.option_runs ? Strings{statistics_command("vrep"), kSetCommand} : Strings{statistics_command("vrep")};
    EXPECT_EQ(host_.runner.commands(), expected_commands) << c.name;
    const Strings calls = volume_calls();
    ASSERT_GE(calls.size(), c.tail.size()) << c.name;
    // The record's last calls must equal the tail exactly, so any extra or reordered release
    // fails.
    EXPECT_EQ(Strings(calls.end() - static_cast<long>(c.tail.size()), calls.end()), c.tail) << c.name;
    EXPECT_EQ(host_.log.messages_with_tag(kSizingTag), c.sizing_log) << c.name;
    EXPECT_TRUE(host_.log.contains(c.marker.level, c.marker.message)) << c.name << ": " << c.marker;
    // Whatever the failure, no client is left alive and no descriptor open.
    EXPECT_EQ(fake_gfapi_live_clients(), 0) << c.name;
    EXPECT_EQ(fake_gfapi_open_fds(), 0) << c.name;
}

// Examples: a failed mkdir ends with a second stat and glfs_fini, and no lock file; a failed lock
// still unlocks and closes; exit 1 returns status 1, a kill by 15 status 128 + 15 = 143.
INSTANTIATE_TEST_SUITE_P(
    Paths, HealSizingFailure,
    ::testing::Values(
        FailureCase{"lock directory cannot be made",
                    [] { fake_gfapi_fail("glfs_mkdir", EACCES); },
                    false,
                    {},
                    {"glfs_stat .zqlt", "glfs_mkdir .zqlt 644", "glfs_stat .zqlt", "glfs_fini vrep"},
                    {"Could not create .zqlt directory"},
                    {-1, "Path [.zqlt] mkdir failed i_ret [-1] errno [13]"}},
        FailureCase{"lock file cannot be opened",
                    [] { fake_gfapi_fail("glfs_creat", EACCES); },
                    false,
                    {},
                    {"glfs_creat .zqlt/global_lock_file 66 644", "glfs_fini vrep"},
                    {},
                    {1, "Unable to unlock global lock file"}},
        FailureCase{"lock held elsewhere",
                    [] { fake_gfapi_fail("glfs_posix_lock", EAGAIN); },
                    false,
                    {},
                    {"glfs_posix_lock 6 1 0 0 0", "glfs_posix_lock 6 2 0 0 0", "glfs_close", "glfs_fini vrep"},
                    {},
                    {0, "Unable to lock global lock file"}},
        // Positive, not only negative, results of the option command fail.
        FailureCase{"option command exits 1",
                    [] {},
                    true,
                    {1, "", "volume set: failed"},
                    {"glfs_posix_lock 6 1 0 0 0", "glfs_posix_lock 6 2 0 0 0", "glfs_close", "glfs_fini vrep"},
                    {"Setting the heal thread count failed for volume [vrep] status [1]"},
                    {0, "Heal count is : 20. Failed to set shd threads, command : [" + kSetCommand +
                            "] error [volume set: failed]"}},
        FailureCase{"option command killed",
                    [] {},
                    true,
                    ScriptedResponse::killed_by(15),
                    {"glfs_posix_lock 6 2 0 0 0", "glfs_close", "glfs_fini vrep"},
                    {"Setting the heal thread count failed for volume [vrep] status [143]"},
                    {0, "Heal count is : 20. Failed to set shd threads, command : [" + kSetCommand + "] error []"}},
        // allocf on a connection that never initialised throws: caught,
        // logged, and the client still finished.
        FailureCase{"connection not ready",
                    [] { fake_gfapi_fail_init(-1, ENOTCONN); },
                    false,
                    {},
                    {"glfs_init vrep", "glfs_fini vrep"},
                    {"Failed to set heal thread count for volume [vrep]"},
                    {-1, "Volume [vrep] is not ready"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(HealSizing, ListingThatCannotStartStopsBeforeAnyConnection) {
    // The bricks' count fails because glusterd is down, which sends the sizing to the listing.
    host_.runner.on_exact(statistics_command("vrep"), gluster10::capture_merged("glusterd_down_heal_count_vrep"));
    host_.runner.on_exact("gluster volume heal vrep info", ScriptedResponse::failed_start(ENOENT));
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    // The listing that cannot start throws inside the library, yet the sizing returns -1 instead
    // of passing the exception on.
    EXPECT_EQ(volume.set_heal_thread_count(), -1);
    // No libgfapi call at all: without a count there is no connection and no lock.
    EXPECT_TRUE(fake_calls().empty());
    EXPECT_EQ(host_.log.messages_with_tag(kSizingTag),
              (Strings{"Heal count of volume [vrep] not read from statistics heal-count [Connection failed. Please "
                       "check if gluster daemon is operational.]; using the heal listing",
                       "Failed to set heal thread count for volume [vrep]"}));
}

// Counts that failed say nothing of the backlog: no count of 0, no
// option, no connection; the sizing reports the failure with both reasons.
TEST_F(HealSizing, FailedCountsSetNothing) {
    const struct {
        const char* statistics;
        const char* listing;
        const char* listing_said;
    } states[] = {
        {"glusterd_down_heal_count_vrep", "glusterd_down_volume_heal_vrep_info",
         "Connection failed. Please check if gluster daemon is operational."},
        {"heal_count_vdist_not_started", "volume_heal_vdist_info_not_started",
         "vdist: Not able to fetch volfile from glusterd Volume heal failed."},
        {"heal_count_nosuchvol", "volume_heal_nosuchvol_info", "Volume nosuchvol does not exist Volume heal failed."},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.statistics);
        const ScriptedResponse statistics = gluster10::capture_merged(state.statistics);
        host_.runner.on_exact(statistics_command("vrep"), statistics);
        host_.runner.on_exact("gluster volume heal vrep info", gluster10::capture(state.listing));
        // The fixture's runner lives across the loop, so earlier commands are cleared for each
        // state.
        host_.runner.clear_commands();
        host_.log.clear();
        glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
        EXPECT_EQ(volume.set_heal_thread_count(), -1);
        // Both reads ran and failed; no option command followed.
        EXPECT_EQ(host_.runner.commands(), (Strings{statistics_command("vrep"), "gluster volume heal vrep info"}));
        EXPECT_TRUE(fake_calls().empty());
        // Trailing newlines removed and the rest turned into blanks, as the log shows it: "a\nb\n"
        // becomes "a b".
        std::string statistics_said = statistics.out.substr(0, statistics.out.find_last_not_of('\n') + 1);
        std::replace(statistics_said.begin(), statistics_said.end(), '\n', ' ');
        EXPECT_EQ(host_.log.messages_with_tag(kSizingTag),
                  (Strings{"Heal count of volume [vrep] not read from statistics heal-count [" + statistics_said +
                               "]; using the heal listing",
                           "Heal information of volume [vrep] could not be read; heal threads not set [" +
                               std::string(state.listing_said) + "]"}));
    }
}

// An answer, read when the test runs (captures are files).
using Answer = std::function<ScriptedResponse()>;
// The capture is read when the test runs, not when the cases are instantiated.
Answer merged(const char* capture) {
    return [capture] { return gluster10::capture_merged(capture); };
}
Answer captured(const char* capture) {
    return [capture] { return gluster10::capture(capture); };
}
// Exit 0 but stopped at the deadline, which reads as an unknown count.
Answer stopped_at_deadline() {
    return [] { return ScriptedResponse{0, "", "", zqhost::ExitKind::timed_out}; };
}

// Which count the sizing goes by: the bricks' own whenever they give one
// (the listing is not run), the listing's only when they do not.
struct CountSourceCase {
    const char* name;
    Answer statistics;
    Answer listing;
    int result;
    // The value at the end of the set command shows which count the sizing used.
    Strings commands;  // in order; the option's value shows the count used
    Strings sizing_log;
};
std::ostream& operator<<(std::ostream& os, const CountSourceCase& c) {
    return os << c.name;
}

class HealSizingCount : public HealSizing, public ::testing::WithParamInterface<CountSourceCase> {};

TEST_P(HealSizingCount, GoesByTheBricksCountsElseTheListing) {
    const CountSourceCase& c = GetParam();
    // Every possible set command is scripted, so whichever count is chosen, the command succeeds
    // and its value is recorded.
    for (const char* threads : {"1", "2", "4"})
        host_.runner.on_exact(std::string("gluster volume set vrep cluster.shd-max-threads ") + threads,
                              ScriptedResponse{});
    host_.runner.on_exact(statistics_command("vrep"), c.statistics());
    host_.runner.on_exact("gluster volume heal vrep info", c.listing());
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), c.result);
    teardowns_done();
    EXPECT_EQ(host_.runner.commands(), c.commands);
    EXPECT_EQ(host_.log.messages_with_tag(kSizingTag), c.sizing_log);
    // A connection (and the lock) only when something is set.
    EXPECT_EQ(fake_gfapi_count("glfs_init"), c.result == 0 ? 1 : 0);
}

const std::string kStatistics = "gluster volume heal vrep statistics heal-count 2>&1";
const std::string kListing = "gluster volume heal vrep info";
const std::string kSetTo = "gluster volume set vrep cluster.shd-max-threads ";

// Examples: the bricks' 20 gives 2 even though the listing says 0; the bricks' 0 gives 1 even
// though the listing says 20; a refusal falls back to the listing's 20, giving 2.
INSTANTIATE_TEST_SUITE_P(
    Sources, HealSizingCount,
    ::testing::Values(
        // 20 from the bricks, where the listing would say 0.
        CountSourceCase{"bricks' count",
                        merged("heal_count_vrep_brick_down"),
                        captured("heal_info_vrep_healthy"),
                        0,
                        {kStatistics, kSetTo + "2"},
                        {}},
        // 0 from the bricks is a count too.
        CountSourceCase{"bricks' count of 0",
                        merged("heal_count_vrep_healthy"),
                        captured("heal_info_vrep_brick_down"),
                        0,
                        {kStatistics, kSetTo + "1"},
                        {}},
        // A disperse volume on GlusterFS 10: the listing's 20.
        CountSourceCase{"refused: the listing's count",
                        merged("heal_count_vdisp_brick_down"),
                        captured("heal_info_vdisp_brick_down_gfid"),
                        0,
                        {kStatistics, kListing, kSetTo + "2"},
                        {"Heal count of volume [vrep] not read from statistics heal-count [" +
                         std::string(kNotReplicate) + "]; using the heal listing"}},
        // Stopped at the deadline (a silent brick): the listing would wait
        // on the same bricks as long again, so it is not run.
        CountSourceCase{"deadline: nothing sized, no listing",
                        stopped_at_deadline(),
                        captured("heal_info_vrep_healthy"),
                        -1,
                        {kStatistics},
                        {"Heal information of volume [vrep] could not be read; heal threads not set [statistics "
                         "heal-count did not end within its deadline of 600 s (registry nGlusterHealListingTimeout)]"}},
        CountSourceCase{"refused, then the listing stopped at its deadline",
                        merged("heal_count_vdisp_brick_down"),
                        stopped_at_deadline(),
                        -1,
                        {kStatistics, kListing},
                        {"Heal count of volume [vrep] not read from statistics heal-count [" +
                             std::string(kNotReplicate) + "]; using the heal listing",
                         "Heal information of volume [vrep] could not be read; heal threads not set [the listing did "
                         "not end within its deadline of 600 s (registry nGlusterHealListingTimeout)]"}}),
    [](const ::testing::TestParamInfo<CountSourceCase>& info) { return "case" + std::to_string(info.index); });

// The caller does not wait for libgfapi's teardown: the call returns with
// the lock released and the lock file closed while glfs_fini still runs.
TEST_F(HealSizing, ReturnsWhileTheConnectionIsStillBeingFinished) {
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    // glfs_fini now does not return until unblocked, keeping the teardown running.
    fake_gfapi_block_fini(1);
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    // One teardown is still running after the call has returned.
    EXPECT_EQ(glfs_gfapi::background_deletions(), 1);
    EXPECT_EQ(fake_gfapi_open_fds(), 0);
    const Strings released = gfapi_test::fake_calls_of({"glfs_posix_lock", "glfs_close"});
    // Lock, unlock and close all happened before the return; only glfs_fini is left.
    EXPECT_EQ(released, (Strings{"glfs_posix_lock 6 1 0 0 0", "glfs_posix_lock 6 2 0 0 0", "glfs_close"}));

    fake_gfapi_block_fini(0);
    teardowns_done();
    // The blocked glfs_fini completes once released, exactly once.
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 1);
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
    EXPECT_TRUE(host_.log.contains(0, "glfs_fini suceeded for [vrep]"));
}

// Sizings in a loop do not pile up teardowns: with two still running, the
// next call waits for one of them to end before it returns.
TEST_F(HealSizing, ThirdSizingWaitsWhileTwoTeardownsRun) {
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    fake_gfapi_block_fini(1);
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    ASSERT_EQ(volume.set_heal_thread_count(), 0);
    ASSERT_EQ(volume.set_heal_thread_count(), 0);
    // Two teardowns blocked in glfs_fini at the same time.
    EXPECT_EQ(glfs_gfapi::background_deletions(), 2);

    // Starts at 1, a value the sizing does not return here (0 or -1), so 1 means the call has not
    // returned yet.
    std::atomic<int> third{1};
    std::thread caller([&] { third = volume.set_heal_thread_count(); });
    // Its own work is done long before this; it is the hand-over that waits.
    for (int i = 0; i < 200 && fake_gfapi_count("glfs_close") < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A further 200 ms for the call to return, if it were not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(third.load(), 1) << "returned while two teardowns were running";
    // Still two blocked: the third call's glfs_fini has not started while it waits.
    EXPECT_EQ(fake_gfapi_blocked_finis(), 2);

    fake_gfapi_block_fini(0);
    // Once released, the earlier teardowns end and the third call returns.
    caller.join();
    EXPECT_EQ(third.load(), 0);
    teardowns_done();
    // Three connections, three finis.
    EXPECT_EQ(fake_gfapi_count("glfs_fini"), 3);
    EXPECT_EQ(fake_gfapi_live_clients(), 0);
}

// A process that exits right after a sizing waits for the connection's
// teardown (bounded) instead of cutting it off: the handler registered
// before the call runs after that wait and sees no client left.
TEST_F(HealSizing, ProcessExitingRightAfterASizingFinishesTheConnection) {
    // Threadsafe style runs the child in a fresh process, needed as teardown threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    // The child registers its handler before the sizing, so it runs after the library's wait at
    // exit.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, "live clients at exit: %d\n", fake_gfapi_live_clients()); });
            fake_gfapi_block_fini(1);
            glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
            const int result = volume.set_heal_thread_count();
            // Let the teardown go on only once the process is on its way out.
            std::thread([] {
                // 50 ms after the thread starts, glfs_fini is let go, while the main thread is
                // already exiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                fake_gfapi_block_fini(0);
            }).detach();
            std::exit(result == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "live clients at exit: 0");
}

// What the exit of a death test's child did, told by a handler registered
// before the sizing (so it runs after the library's exit wait).
std::chrono::steady_clock::time_point g_exit_called;
void report_exit() {
    // A wait of at least 1000 ms counts as "waited"; with a 2 s bound a real wait passes this, a
    // skipped one does not.
    const auto waited = std::chrono::steady_clock::now() - g_exit_called;
    // Finished clients are the fini calls less those still blocked, so a fini that never returns
    // counts 0.
    std::fprintf(stderr, "exit %s; open fds %d; lock calls %d; finished clients %d\n",
                 waited >= std::chrono::milliseconds(1000) ? "waited" : "did not wait", fake_gfapi_open_fds(),
                 fake_gfapi_count("glfs_posix_lock"), fake_gfapi_count("glfs_fini") - fake_gfapi_blocked_finis());
}

// A short-lived program may end without waiting for a teardown that goes
// on (here one whose glfs_fini never returns): the lock was released and
// the lock file closed before. Without the call the exit waits for it, up
// to the teardown bound (2 s here).
TEST_F(HealSizing, ExitWaitsForTheTeardownUnlessToldNotTo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        // Whether the child calls `glfs_skip_teardown_wait_at_exit` before exiting.
        bool skip;
        const char* reported;
    } cases[] = {
        {false, "exit waited; open fds 0; lock calls 2; finished clients 0"},
        {true, "exit did not wait; open fds 0; lock calls 2; finished clients 0"},
    };
    // Both cases: lock, unlock and close done, no descriptor open and the fini still blocked; only
    // the wait at exit differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip ? "skipped" : "waited");
        // The child sets a teardown bound of 2, blocks glfs_fini for good and exits; `_Exit(3)`
        // skips every handler, so a failed sizing prints no report and the expected text is not
        // found.
        EXPECT_EXIT(
            {
                host_.registry->set("Spoolward", "nGLFSFINITIMEOUT", "2");
                host_.runner.on_exact(kSetCommand, ScriptedResponse{});
                std::atexit(report_exit);
                fake_gfapi_block_fini(1);
                glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
                if (volume.set_heal_thread_count() != 0) std::_Exit(3);
                if (c.skip) glfs_skip_teardown_wait_at_exit();
                g_exit_called = std::chrono::steady_clock::now();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), c.reported);
    }
}

struct SwitchCase {
    // Null leaves the value unset in the registry.
    const char* value;  // nullptr: absent
    bool sizes;
    Strings log;
};
std::ostream& operator<<(std::ostream& os, const SwitchCase& c) {
    return os << (c.value ? c.value : "absent");
}

class HealSizingSwitch : public HealSizing, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HealSizingSwitch, NonZeroValueStopsBeforeAnyCommand) {
    const SwitchCase& c = GetParam();
    // Only a given value is written, under the named-value section.
    if (c.value) {
        ASSERT_TRUE(host_.registry->set(zqhost::kNamedValueSection, "nDisableStrataplexHealThread", c.value));
    }
    host_.runner.on_exact(kSetCommand, ScriptedResponse{});
    glfs_volume volume("vrep", "", GLFS_VOL_REPLICATE);
    // Zero whether it sizes or not: the switch is not a failure.
    EXPECT_EQ(volume.set_heal_thread_count(), 0);
    const Strings sized = {statistics_command("vrep"), kSetCommand};
    // Switched off, not even the bricks' count is read.
    EXPECT_EQ(host_.runner.commands(), c.sizes ? sized : Strings{});
    // And no libgfapi call: no connection, no lock.
    EXPECT_EQ(fake_calls().empty(), !c.sizes);
    EXPECT_EQ(host_.log.messages_with_tag(kSizingTag), c.log);
}

// "junk" reads as 0 and sizes; " 7 days" reads as 7 from its leading number and stops; an absent
// value sizes with nothing logged under the sizing tag.
INSTANTIATE_TEST_SUITE_P(
    Values, HealSizingSwitch,
    ::testing::Values(
        SwitchCase{nullptr, true, {}},
        SwitchCase{"0", true, {"Setting heal thread; [nDisableStrataplexHealThread] value is [0]."}},
        SwitchCase{"junk", true, {"Setting heal thread; [nDisableStrataplexHealThread] value is [0]."}},
        SwitchCase{"1", false, {"Not setting heal thread; [nDisableStrataplexHealThread] value is : [1]"}},
        SwitchCase{" 7 days", false, {"Not setting heal thread; [nDisableStrataplexHealThread] value is : [7]"}}));

}  // namespace
