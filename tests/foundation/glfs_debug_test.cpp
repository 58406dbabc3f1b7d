// glfs_debug: the level from the registry, the filter, the nine logging
// forms, copies and assignment, and the line in the real log file.
#include "glfs_debug.h"

#include <gtest/gtest.h>
#include <printf.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqhost::testing::CapturedLine;
using zqhost::testing::HostFakes;

// Writes the level as a string under the Spoolward key, or removes it so glfs_debug finds no
// value; the ASSERT inside this void helper only ends the helper, not the calling test.
void set_level(HostFakes& fakes, const std::optional<std::string>& value) {
    if (value)
        ASSERT_TRUE(fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", *value));
    else
        fakes.registry->remove("Spoolward", "nGlusterFSDebugLevel");
}

// Keeps the levels in write order, so a case can compare the exact sequence of what passed the
// filter.
std::vector<int> levels_written(const HostFakes& fakes, const char* tag) {
    std::vector<int> levels;
    for (const CapturedLine& l : fakes.log.lines_with_tag(tag)) levels.push_back(l.level);
    return levels;
}

// Each case gets fresh fakes and a fresh glfs_debug, so the level is read from that case's
// registry alone. It logs at -1 through 2 and expects exactly the levels at or below the one read:
// stored "1" reads as 1, so -1, 0 and 1 are written and 2 is dropped. An absent or unparsable
// value reads as 0.
TEST(GlfsDebugTest, RegistryLevelDecidesWhatIsWritten) {
    struct Case {
        std::optional<std::string> stored;
        int level;
        std::vector<int> written;
    };
    const Case cases[] = {
        {std::nullopt, 0, {-1, 0}}, {"0", 0, {-1, 0}},
        {"1", 1, {-1, 0, 1}},       {"2", 2, {-1, 0, 1, 2}},
        {"4294967295", -1, {-1}},  // low 32 bits read as -1
        {"-1", -1, {-1}},           {"not a number", 0, {-1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stored " + c.stored.value_or("<absent>"));
        HostFakes fakes;
        set_level(fakes, c.stored);
        glfs_debug d;
        EXPECT_EQ(d.getLogLevel(), c.level);
        for (int level = -1; level <= 2; ++level)
            d.logMessage("glfs_debug_test::levels", level, "message at [%d]", level);
        EXPECT_EQ(levels_written(fakes, "glfs_debug_test::levels"), c.written);
        // Checks every captured line, not just this tag, so each written message must carry the
        // level it was logged at.
        for (const CapturedLine& l : fakes.log.lines())
            EXPECT_EQ(l.message, "message at [" + std::to_string(l.level) + "]");
    }
}

// At level -5 even a logMessage at -1 is filtered, yet all three logError forms still write, each
// at -1 whatever numbers they are given.
TEST(GlfsDebugTest, LogErrorIsWrittenBelowEveryLevel) {
    HostFakes fakes;
    set_level(fakes, "-5");
    glfs_debug d;
    EXPECT_EQ(d.getLogLevel(), -5);
    d.logMessage("glfs_debug_test::error", -1, "filtered");
    d.logError("glfs_debug_test::error", "Command [%s] exited with an error.", "gluster volume start v");
    d.logError("glfs_debug_test::error", 5ul, "with value");
    d.logError("glfs_debug_test::error", 3, 5ul, "with number and value");
    auto lines = fakes.log.lines_with_tag("glfs_debug_test::error");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "Command [gluster volume start v] exited with an error.");
    EXPECT_EQ(lines[1].message, "with value");
    EXPECT_EQ(lines[2].message, "with number and value");
    for (const auto& l : lines) EXPECT_EQ(l.level, -1);
}

// Level 2 lets every form through. The untagged forms are written with an empty tag. In the
// three-number forms the second number is the level: form 3 passes 9, 2 and is written at 2.
TEST(GlfsDebugTest, EveryFormReachesTheSinkWithItsTagAndLevel) {
    HostFakes fakes;
    set_level(fakes, "2");
    glfs_debug d;
    const char* tag = "glfs_volume::create_volume";
    d.logMessage(tag, 0, "form [%d]", 1);
    d.logMessage(tag, 1, 77ul, "form [%d]", 2);
    d.logMessage(tag, 9, 2, 77ul, "form [%d]", 3);
    d.logMessage(0, "form [%d]", 4);
    d.logMessage(1, 77ul, "form [%d]", 5);
    d.logMessage(9, 2, 77ul, "form [%d]", 6);
    d.logError(tag, "form [%d]", 7);
    d.logError(tag, 77ul, "form [%d]", 8);
    d.logError(tag, 9, 77ul, "form [%d]", 9);

    struct Expected {
        int level;
        std::string tag;
    };
    // One entry per call above, in call order; the three logError forms are always written at -1.
    const std::vector<Expected> expected = {{0, tag}, {1, tag},  {2, tag},  {0, ""},  {1, ""},
                                            {2, ""},  {-1, tag}, {-1, tag}, {-1, tag}};
    auto lines = fakes.log.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("form " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].message, "form [" + std::to_string(i + 1) + "]");
        EXPECT_EQ(lines[i].level, expected[i].level);
        EXPECT_EQ(lines[i].tag, expected[i].tag);
    }
}

// Counts how often printf formats the custom conversion %W, to prove that a
// filtered call formats nothing.
std::atomic<int> g_conversions{0};

// The printf handler for %W counts each call and writes one "W". It returns 1 character, or -1
// when the write fails.
int print_w(FILE* stream, const struct printf_info*, const void* const*) {
    ++g_conversions;
    return std::fputs("W", stream) < 0 ? -1 : 1;
}

// Tells printf that %W takes one int argument. It fills the type only when printf has room for
// one, and returns the count of 1.
int arginfo_w(const struct printf_info*, size_t n, int* argtypes, int* size) {
    if (n > 0) {
        argtypes[0] = PA_INT;
        size[0] = sizeof(int);
    }
    return 1;
}

// The specifier stays registered in the process's printf for the rest of the run. The fresh fakes
// hold no level, so the level is 0. The six calls at levels 1 or 2 must be dropped before
// formatting, which leaves the counter at 0. The last call, at level 0, formats %W exactly once.
TEST(GlfsDebugTest, FilteredMessagesAreNeverFormatted) {
    ASSERT_EQ(register_printf_specifier('W', print_w, arginfo_w), 0);
    HostFakes fakes;
    glfs_debug d;                        // level 0
    const char* format = "custom [%W]";  // not a literal: the compiler does not know %W
    g_conversions = 0;
    d.logMessage("glfs_debug_test::filter", 1, format, 1);
    d.logMessage("glfs_debug_test::filter", 2, 5ul, format, 1);
    d.logMessage("glfs_debug_test::filter", 0, 2, 5ul, format, 1);  // number 0, level 2
    d.logMessage(1, format, 1);
    d.logMessage(2, 5ul, format, 1);
    d.logMessage(0, 1, 5ul, format, 1);
    EXPECT_EQ(g_conversions.load(), 0);
    EXPECT_TRUE(fakes.log.lines().empty());

    d.logMessage("glfs_debug_test::filter", 0, format, 1);
    EXPECT_EQ(g_conversions.load(), 1);
    EXPECT_TRUE(fakes.log.contains(0, "custom [W]"));
}

TEST(GlfsDebugTest, CopyAndAssignmentReadTheRegistryAfresh) {
    struct Owner {  // a library object owning its front end by value
        glfs_debug log;
    };
    HostFakes fakes;
    Owner source;
    EXPECT_EQ(source.log.getLogLevel(), 0);

    set_level(fakes, "2");
    Owner copy(source);
    EXPECT_EQ(copy.log.getLogLevel(), 2);    // read afresh, not taken from the source
    EXPECT_EQ(source.log.getLogLevel(), 0);  // a registry change reaches only new or assigned objects

    set_level(fakes, "1");
    source = copy;
    EXPECT_EQ(source.log.getLogLevel(), 1);  // assignment re-ran init(), not copied 2
    EXPECT_EQ(copy.log.getLogLevel(), 2);

    set_level(fakes, std::nullopt);
    Owner& same = copy;
    copy = same;  // self-assignment re-reads as well
    EXPECT_EQ(copy.log.getLogLevel(), 0);

    // The copy now reads 0 and the source 1, so both messages pass their own filter.
    copy.log.logMessage("glfs_debug_test::copy", 0, "from the copy");
    source.log.logMessage("glfs_debug_test::copy", 1, "from the source");
    auto lines = fakes.log.lines_with_tag("glfs_debug_test::copy");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "from the copy");
    EXPECT_EQ(lines[1].message, "from the source");
}

// A file sink under the fakes' directory becomes the log backend while `scope` lives, so
// glfs_debug writes a real ZQGlusterFS.log there.
TEST(GlfsDebugTest, WritesToTheLibraryLogFileUnderTheLogDirectory) {
    EXPECT_EQ(glfs_debug::sLogFileName, "ZQGlusterFS");
    HostFakes fakes;
    auto sink = zqhost::make_file_log_sink(fakes.dir.path());
    zqhost::HostBackends backends;
    backends.log = sink.get();
    zqhost::ScopedHostBackend scope(backends);

    glfs_debug d;
    d.logMessage("glfs_volume::create_volume", 0, "Creating new gluster dispersion volume [%s]", "vol1");
    std::ifstream in(fakes.dir.file("ZQGlusterFS.log"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const std::string tail = "[0] [glfs_volume::create_volume] Creating new gluster dispersion volume [vol1]";
    // Guards the substr below: on a shorter line the start position would wrap around and substr
    // would throw. Only the tail is compared, because the text before the level is not fixed.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // Exactly one line must have been written.
    EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
