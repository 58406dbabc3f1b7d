// glfs_command: the command lines it builds, what running one gives back,
// logs and throws, and the lines and fields its output is split into.
#include "glfs_command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "glfs_debug.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

using zqhost::testing::CapturedLine;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// ---- building ------------------------------------------------------------------

struct BuildCase {
    // build is a factory, so each case constructs its command while that case's fresh fakes are in
    // place.
    const char* name;
    std::function<glfs_command()> build;
    std::string expected;
};

// Building rules shown by the cases. text() appends verbatim, blanks included. arg() adds a blank
// and the piece, single-quoted unless it is plain: an empty piece becomes '' and an embedded quote
// becomes '\''. joined() quotes in the same way but adds no blank. unquoted() inserts the piece
// raw inside quoting that the fixed text already opened. append() brings another command's pieces
// with their quoting.
TEST(GlfsCommand, BuildsAndRunsTheLinePieceByPiece) {
    const std::vector<BuildCase> cases = {
        {"fixed text only", [] { return glfs_command(glfs_kind::local_query, "ps -eaf | grep glusterfsd"); },
         "ps -eaf | grep glusterfsd"},
        {"empty", [] { return glfs_command(glfs_kind::local_change, ""); }, ""},
        {"plain pieces stay as they are",
         [] {
             return glfs_command(glfs_kind::gluster_change, "gluster volume set")
                 .arg("vol1")
                 .arg("cluster.quorum-type")
                 .arg("auto");
         },
         "gluster volume set vol1 cluster.quorum-type auto"},
        {"pieces that are not plain are single-quoted",
         [] {
             return glfs_command(glfs_kind::gluster_change, "gluster volume start")
                 .arg("v; touch x")
                 .arg("it's")
                 .arg("");
         },
         "gluster volume start 'v; touch x' 'it'\\''s' ''"},
        {"fixed text keeps every blank",
         [] {
             return glfs_command(glfs_kind::local_change, "iptables -I ")
                 .text("INPUT ")
                 .text(" 1 ")
                 .text(" -p")
                 .arg("tcp")
                 .text(" -j ");
         },
         "iptables -I INPUT  1  -p tcp -j "},
        {"joined piece has no blank before it",
         [] { return glfs_command(glfs_kind::local_change, "firewall-cmd --zone=").joined("public").text(" --x"); },
         "firewall-cmd --zone=public --x"},
        {"joined piece is quoted too",
         [] { return glfs_command(glfs_kind::local_change, "firewall-cmd --zone=").joined("my zone"); },
         "firewall-cmd --zone='my zone'"},
        {"unquoted piece stands as it is inside the fixed quoting",
         [] { return glfs_command(glfs_kind::local_change, "cmd 'address=\"").unquoted("10.0.0.1").text("\"'"); },
         "cmd 'address=\"10.0.0.1\"'"},
        {"appended command brings its quoted pieces",
         [] {
             glfs_command bricks;
             bricks.arg("n1:/b 1").arg("n2:/b2");
             return glfs_command(glfs_kind::gluster_change, "gluster volume create")
                 .arg("vol1")
                 .append(bricks)
                 .text(" force ");
         },
         "gluster volume create vol1 'n1:/b 1' n2:/b2 force "},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        const glfs_command command = c.build();
        EXPECT_EQ(command.str(), c.expected);
        EXPECT_STREQ(command.c_str(), c.expected.c_str());
        // The run is scripted under exactly the expected line, so a successful run proves that
        // run() executes str() and nothing else.
        fakes.runner.on_exact(c.expected, ScriptedResponse{0, "", ""});
        EXPECT_EQ(command.run([](const char*) {}), 0);
        EXPECT_EQ(fakes.runner.commands(), Strings{c.expected});
    }
}

// ---- running -------------------------------------------------------------------

const char* const kTag = "glfs_command_test::start";
const char* const kSourceFile = "glfs_test_source";
// The line scripted for every run form in the run test. It matches what
// glfs_command(gluster_change, "gluster volume start").arg("vol1") builds.
const char* const kLine = "gluster volume start vol1";

// Renders a captured log line as "level tag message", the form used in the expected failure lists.
std::string describe(const CapturedLine& line) {
    return std::to_string(line.level) + " " + line.tag + " " + line.message;
}

Strings lines_of(const HostFakes& fakes) {
    Strings lines;
    for (const CapturedLine& line : fakes.log.lines()) lines.push_back(describe(line));
    return lines;
}

// Returns a copy of the ZqException thrown by call, or nullopt when nothing is thrown. Other
// exception types pass through to the test.
std::optional<ZqException> thrown_by(const std::function<void()>& call) {
    try {
        call();
    } catch (const ZqException& e) {
        return e;
    }
    return std::nullopt;
}

// run_or_throw called from a known line, which `line` receives.
std::string run_or_throw_at(const glfs_command& command, const glfs_command::failure_log& log_failure, int& line) {
    // __LINE__ + 1 is the line of the run_or_throw call below. The tests compare it with the line
    // the exception carries.
    line = __LINE__ + 1;
    return command.run_or_throw(kTag, kSourceFile, log_failure);
}

// One scripted answer, with the status every run form must report and the failure lines it must
// log.
struct RunCase {
    const char* name;
    ScriptedResponse response;
    int status;       // what run() returns
    Strings failure;  // the log lines of the failure message, "level tag text"
};

// All three forms share one failure path. On a non-zero status the caller's log_failure receives
// the standard error text, never the output. run_or_throw throws that text with code -1, run
// returns the status, and run(out, …) fills out whatever the status. On success nothing is logged.
// Each form runs the command once, so three commands are recorded.
TEST(GlfsCommand, RunFormsReturnLogAndThrowAlike) {
    const std::vector<RunCase> cases = {
        {"success with output", {0, "started\n", "a warning"}, 0, {}},
        {"failure",
         {1, "", "volume start: vol1: failed"},
         1,
         {"-1 glfs_command_test::start Failed [vol1] [volume start: vol1: failed]"}},
        {"failure with output and another status",
         {3, "partial\n", "bad\n"},
         3,
         {"-1 glfs_command_test::start Failed [vol1] [bad\n]"}},
        {"failure without error text", {2, "", ""}, 2, {"-1 glfs_command_test::start Failed [vol1] []"}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        fakes.runner.on_exact(kLine, c.response);
        glfs_debug log;
        const glfs_command command = glfs_command(glfs_kind::gluster_change, "gluster volume start").arg("vol1");
        // glfs_command hands over only the error text; the caller's callback supplies the rest of
        // the message and its level.
        const glfs_command::failure_log log_failure = [&](const char* err) {
            log.logMessage(kTag, -1, "Failed [%s] [%s]", "vol1", err);
        };
        const bool fails = c.status != 0;

        // run_or_throw: the output, or the standard error thrown from the
        // caller's line after the caller's message.
        std::string out = "untouched";
        int line = 0;
        // out still reads "untouched" after a throw, which shows the assignment never happens when
        // run_or_throw fails.
        const auto e = thrown_by([&] { out = run_or_throw_at(command, log_failure, line); });
        ASSERT_EQ(e.has_value(), fails);
        if (e) {
            EXPECT_EQ(e->getMessage(), c.response.err);
            EXPECT_EQ(e->getTag(), kTag);
            EXPECT_EQ(e->getSourceFile(), kSourceFile);
            EXPECT_EQ(e->getLine(), line);
            EXPECT_EQ(e->getCode(), -1);
            EXPECT_EQ(out, "untouched");
        } else {
            EXPECT_EQ(out, c.response.out);
        }
        EXPECT_EQ(lines_of(fakes), c.failure);

        // run: the status, and the same failure message.
        fakes.log.clear();
        EXPECT_EQ(command.run(log_failure), c.status);
        EXPECT_EQ(lines_of(fakes), c.failure);

        // run with output: the output whatever the status.
        fakes.log.clear();
        out.clear();
        EXPECT_EQ(command.run(out, log_failure), c.status);
        EXPECT_EQ(out, c.response.out);
        EXPECT_EQ(lines_of(fakes), c.failure);

        EXPECT_EQ(fakes.runner.commands(), Strings(3, kLine));
    }
}

// ---- refused pieces ------------------------------------------------------------

const std::string kOption = "Refusing command piece [";
// The refusal message for gluster lines is kOption, the piece, then this tail.
const std::string kOptionTail = "]: gluster would take it for an option of its own";

// A command factory, the line str() must show, and the refusal reason, which is empty when the
// command is allowed to run.
struct RefusalCase {
    const char* name;
    std::function<glfs_command()> build;
    std::string line;     // what str() shows
    std::string refusal;  // empty: the line runs
};

// The NUL piece is built with an explicit length of 3, because a string literal would stop at its
// first NUL byte.
std::vector<RefusalCase> refusal_cases() {
    const std::string nul("a\0b", 3);
    return {
        // gluster reads "--" anywhere as its own option, however it is quoted.
        {"gluster option as a value",
         [] {
             return glfs_command(glfs_kind::gluster_change, "gluster volume set")
                 .arg("vol1")
                 .arg("nfs.disable")
                 .arg("--version");
         },
         "gluster volume set vol1 nfs.disable --version", kOption + "--version" + kOptionTail},
        {"gluster option as a volume name",
         [] { return glfs_command(glfs_kind::gluster_change, "gluster volume start").arg("--log-file=/tmp/p"); },
         "gluster volume start --log-file=/tmp/p", kOption + "--log-file=/tmp/p" + kOptionTail},
        {"gluster option quoted",
         [] { return glfs_command(glfs_kind::gluster_change, "gluster volume start").arg("--glusterd-sock=/tmp/e x"); },
         "gluster volume start '--glusterd-sock=/tmp/e x'", kOption + "--glusterd-sock=/tmp/e x" + kOptionTail},
        {"gluster option joined",
         [] { return glfs_command(glfs_kind::gluster_query, "gluster volume info ").joined("--remote-host=10.9.9.9"); },
         "gluster volume info --remote-host=10.9.9.9", kOption + "--remote-host=10.9.9.9" + kOptionTail},
        {"gluster option unquoted",
         [] { return glfs_command(glfs_kind::gluster_query, "gluster volume info ").unquoted("--xml"); },
         "gluster volume info --xml", kOption + "--xml" + kOptionTail},
        {"gluster alone", [] { return glfs_command(glfs_kind::gluster_change, "gluster").arg("--version"); },
         "gluster --version", kOption + "--version" + kOptionTail},
        {"the first refusal stays",
         [] { return glfs_command(glfs_kind::gluster_change, "gluster volume set").arg("--a").arg("--b"); },
         "gluster volume set --a --b", kOption + "--a" + kOptionTail},
        // A list built on its own meets gluster's rule when it joins the line.
        {"appended option",
         [] {
             // The list is built without a kind and refuses nothing alone. The "--" piece is
             // refused only once the list is appended to a gluster command.
             glfs_command bricks;
             bricks.arg("n1:/b").arg("--glusterd-sock=/tmp/e:/x");
             return glfs_command(glfs_kind::gluster_change, "gluster volume create").arg("vol1").append(bricks);
         },
         "gluster volume create vol1 n1:/b --glusterd-sock=/tmp/e:/x",
         kOption + "--glusterd-sock=/tmp/e:/x" + kOptionTail},
        // A node-tool line: every piece beginning with "-" refuses it, the
        // reason naming the tool; a list appended to it meets the same rule.
        {"tool option prefix",
         [] { return glfs_command(glfs_kind::node_tool_change, "tool copy").arg("node2").arg("-x"); },
         "tool copy node2 -x", "Refusing command piece [-x]: the node tool would take it for an option of its own"},
        {"tool option prefix, long form",
         [] { return glfs_command(glfs_kind::node_tool_change, "tool copy").arg("--help"); }, "tool copy --help",
         "Refusing command piece [--help]: the node tool would take it for an option of its own"},
        {"tool option prefix, appended",
         [] {
             // In the node-tool case every piece starting with "-", even "-" alone, is refused.
             // "a" passes, so the first refusal, and the one reported, names "-".
             glfs_command tail;
             tail.arg("a").arg("-").arg("--b");
             return glfs_command(glfs_kind::node_tool_change, "tool copy").append(tail);
         },
         "tool copy a - --b", "Refusing command piece [-]: the node tool would take it for an option of its own"},
        {"tool option prefix, dash inside",
         [] { return glfs_command(glfs_kind::node_tool_change, "tool copy").arg("node-2").arg(""); },
         "tool copy node-2 ''", ""},
        // A single-dash piece of a list still meets gluster's rule for the
        // "--" pieces after it.
        {"appended option after a single-dash piece",
         [] {
             // "-n" passes under gluster's rule, and "--xml" after it in the same appended list is
             // still caught.
             glfs_command tail;
             tail.arg("-n").arg("--xml");
             return glfs_command(glfs_kind::gluster_query, "gluster volume info").append(tail);
         },
         "gluster volume info -n --xml", kOption + "--xml" + kOptionTail},
        // NUL bytes are refused in every command; the line shows them.
        {"NUL in a gluster piece",
         [=] { return glfs_command(glfs_kind::gluster_change, "gluster volume start").arg(nul); },
         "gluster volume start 'a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL in another tool's piece",
         [=] { return glfs_command(glfs_kind::local_change, "iptables -I INPUT -s").arg(nul); },
         "iptables -I INPUT -s 'a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL joined", [=] { return glfs_command(glfs_kind::local_change, "firewall-cmd --zone=").joined(nul); },
         "firewall-cmd --zone='a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL unquoted", [=] { return glfs_command(glfs_kind::local_change, "cmd 'x=\"").unquoted(nul).text("\"'"); },
         "cmd 'x=\"a\\0b\"'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL in an appended list",
         [=] {
             glfs_command tail;
             tail.arg(nul);
             return glfs_command(glfs_kind::local_query, "ls").append(tail);
         },
         "ls 'a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"caller's own reason",
         [] {
             // refuse() sets the caller's own reason. The second call does not replace it,
             // matching the first-refusal rule for pieces.
             return glfs_command(glfs_kind::local_change, "iptables -I INPUT -s")
                 .arg("0/0")
                 .refuse("not a host")
                 .refuse("later");
         },
         "iptables -I INPUT -s 0/0", "not a host"},
        // What runs as before: other tools take "--" pieces as their caller
        // placed them, gluster takes single-dash and empty pieces as names
        // (it fails on them itself), and the rule is the kind's, not the
        // text's: a local tool whose name starts like gluster's has none.
        {"other tool's option",
         [] { return glfs_command(glfs_kind::local_change, "firewall-cmd --zone=").joined("--x").arg("--y"); },
         "firewall-cmd --zone=--x --y", ""},
        {"single dash in gluster",
         [] { return glfs_command(glfs_kind::gluster_change, "gluster volume start").arg("-n"); },
         "gluster volume start -n", ""},
        {"empty piece in gluster",
         [] { return glfs_command(glfs_kind::gluster_change, "gluster volume start").arg(""); },
         "gluster volume start ''", ""},
        {"dashes inside a gluster piece",
         [] { return glfs_command(glfs_kind::gluster_change, "gluster volume set").arg("v").arg("a--b"); },
         "gluster volume set v a--b", ""},
        {"not gluster", [] { return glfs_command(glfs_kind::local_query, "glusterfind list").arg("--version"); },
         "glusterfind list --version", ""},
        {"list with an option, not appended to gluster",
         [] {
             glfs_command tail;
             tail.arg("--x");
             return glfs_command(glfs_kind::local_query, "ls").append(tail);
         },
         "ls --x", ""},
    };
}

// For a refused command, str() still shows the line, with a NUL shown as \0. run_or_throw throws
// the refusal text with code -1. run returns kRefused and run(out, …) leaves out alone. read_lines
// logs the refusal, then throws "Failed to execute command <line>". Nothing runs and nothing
// sleeps.
TEST(GlfsCommand, RefusedLinesNeverRunAndFailAsTheOperation) {
    for (const RefusalCase& c : refusal_cases()) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        const glfs_command command = c.build();
        EXPECT_EQ(command.str(), c.line);
        EXPECT_EQ(command.refusal(), c.refusal);
        EXPECT_EQ(command.refused(), !c.refusal.empty());
        if (c.refusal.empty()) {
            fakes.runner.on_exact(c.line, ScriptedResponse{0, "ran\n", ""});
            EXPECT_EQ(command.run([](const char*) {}), 0);
            EXPECT_EQ(fakes.runner.commands(), Strings{c.line});
            continue;
        }
        glfs_debug log;
        const glfs_command::failure_log log_failure = [&](const char* err) {
            log.logMessage(kTag, 0, "Failed [%s]", err);
        };
        // The callback receives the refusal text itself, so the single expected log line is "0 tag
        // Failed [reason]".
        const std::string logged = "0 glfs_command_test::start Failed [" + c.refusal + "]";

        int line = 0;
        const auto e = thrown_by([&] { run_or_throw_at(command, log_failure, line); });
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->getTag(), kTag);
        EXPECT_EQ(e->getMessage(), c.refusal);
        EXPECT_EQ(e->getSourceFile(), kSourceFile);
        EXPECT_EQ(e->getLine(), line);
        EXPECT_EQ(e->getCode(), -1);
        EXPECT_EQ(lines_of(fakes), Strings{logged});

        fakes.log.clear();
        EXPECT_EQ(command.run(log_failure), glfs_command::kRefused);
        EXPECT_EQ(lines_of(fakes), Strings{logged});
        std::string out = "untouched";
        EXPECT_EQ(command.run(out, [](const char*) {}), glfs_command::kRefused);
        EXPECT_EQ(out, "untouched");

        // read_lines: the same message, then the readers' failure; nothing
        // is read or waited for.
        fakes.log.clear();
        // read_lines is called with a reader that ignores lines; none should arrive, since nothing
        // starts.
        const auto read =
            thrown_by([&] { command.read_lines(kTag, kSourceFile, log_failure, [](std::string_view) {}); });
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->getMessage(), "Failed to execute command " + c.line);
        EXPECT_EQ(lines_of(fakes), Strings{logged});
        EXPECT_TRUE(fakes.sleeper.sleeps().empty());

        // The strict runner would also have failed the test for a command
        // nobody scripted; nothing was asked of it.
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

// A list of pieces has no kind: it is meant to be appended, and running it
// refuses, whatever its text, in every form.
TEST(GlfsCommand, ListOfPiecesCannotRun) {
    // A default-constructed command has no kind. refused() stays false because the refusal arises
    // only when it is run. All three run forms pass the same "built without a kind" text to the
    // callback, hence three equal entries, and nothing runs.
    HostFakes fakes;
    glfs_command pieces;
    pieces.text("gluster volume info").arg("vol1");
    EXPECT_EQ(pieces.kind(), nullptr);
    EXPECT_FALSE(pieces.refused());  // appending it refuses nothing
    const std::string why = "Refusing command [gluster volume info vol1]: it was built without a kind";
    Strings errors;
    const glfs_command::failure_log log_failure = [&](const char* err) { errors.push_back(err); };
    EXPECT_EQ(pieces.run(log_failure), glfs_command::kRefused);
    EXPECT_THROW(pieces.run_or_throw(kTag, kSourceFile, log_failure), ZqException);
    EXPECT_THROW(pieces.read_lines(kTag, kSourceFile, log_failure, [](std::string_view) {}), ZqException);
    EXPECT_EQ(errors, Strings(3, why));
    EXPECT_TRUE(fakes.runner.commands().empty());

    // Appended, it takes the kind of the command it joins.
    const glfs_command command = glfs_command(glfs_kind::gluster_query, "").append(pieces);
    EXPECT_EQ(command.kind(), &glfs_kind::gluster_query);
    EXPECT_TRUE(command.reads_only());
}

// ---- reading lines -------------------------------------------------------------

const char* const kListing = "gluster volume heal vol1 info";

// The heal listing line read through read_lines. " info" is fixed text, so it is not quoted.
glfs_command listing() {
    return glfs_command(glfs_kind::heal_listing, "gluster volume heal").arg("vol1").text(" info");
}

// The lines as they come, the settle before reading, the status and the
// deadline it ran with, whatever the status.
TEST(GlfsCommand, ReadLinesHandsOverEachLineAndReportsTheOutcome) {
    // read_lines hands over every line and never calls the failure callback for a non-zero status;
    // it only reports. A kill by signal 9 reports 128 + 9 = 137, and a stop at the deadline
    // reports 124. The deadline comes from nGlusterHealListingTimeout. kept() trims each line,
    // drops empty ones and joins the rest with single blanks, so "  /f1 " becomes "/f1".
    const struct {
        const char* name;
        ScriptedResponse answer;
        int status;
    } cases[] = {
        {"exit 0", {0, "Brick n1:/b\n  /f1 \n\nStatus: Connected", ""}, 0},
        {"exit 1", {1, "Brick n1:/b\n  /f1 \n\nStatus: Connected", "ignored"}, 1},
        {"killed", ScriptedResponse::killed_by(9, "Brick n1:/b\n  /f1 \n\nStatus: Connected"), 128 + 9},
        {"stopped at the deadline",
         {0, "Brick n1:/b\n  /f1 \n\nStatus: Connected", "", zqhost::ExitKind::timed_out},
         124},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        fakes.registry->set("Spoolward", "nGlusterHealListingTimeout", "77");
        fakes.runner.on_exact(kListing, c.answer);
        Strings lines;
        bool failed = false;
        const glfs_lines_outcome outcome = listing().read_lines(
            kTag, kSourceFile, [&](const char*) { failed = true; },
            [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_FALSE(failed);
        EXPECT_EQ(lines, (Strings{"Brick n1:/b", "  /f1 ", "", "Status: Connected"}));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.ok(), c.status == 0);
        EXPECT_EQ(outcome.deadline_seconds, 77);
        // The start, for a failure message: trimmed, empty lines left out.
        EXPECT_EQ(outcome.kept(), "Brick n1:/b /f1 Status: Connected");
        // Exactly one wait of kSettleMs before reading, whatever the status.
        EXPECT_EQ(fakes.sleeper.sleeps(), std::vector<unsigned int>{glfs_command::kSettleMs});
        EXPECT_EQ(fakes.runner.commands(), Strings{kListing});
    }
}

// A command that cannot start: the caller's message, then the readers'
// failure thrown from the caller's line; nothing is waited for.
TEST(GlfsCommand, ReadLinesOfACommandThatCannotStartThrows) {
    // When the command cannot start, the callback is called once with an empty text, and the
    // exception carries this test's line. The line reader must never be called and nothing is
    // waited for.
    HostFakes fakes;
    fakes.runner.on_exact(kListing, ScriptedResponse::failed_start(ENOENT));
    Strings errors;
    int line = 0;
    const auto e = thrown_by([&] {
        line = __LINE__ + 1;
        listing().read_lines(
            kTag, kSourceFile, [&](const char* err) { errors.push_back(err); },
            [](std::string_view) { ADD_FAILURE() << "a line of a command that never started"; });
    });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->getTag(), kTag);
    EXPECT_EQ(e->getMessage(), std::string("Failed to execute command ") + kListing);
    EXPECT_EQ(e->getSourceFile(), kSourceFile);
    EXPECT_EQ(e->getLine(), line);
    EXPECT_EQ(e->getCode(), -1);
    EXPECT_EQ(errors, Strings{""});
    EXPECT_TRUE(fakes.sleeper.sleeps().empty());
}

// However long the output, the kept start stays within its bound and
// counts what it left out, so the two add up to the output so joined.
TEST(GlfsCommand, ReadLinesKeepsOnlyTheStartOfTheOutput) {
    // The kept start never exceeds kKeptBytes, and left_out counts the bytes past it, so the two
    // add up to the joined length. With 10 lines, "/dir/file-0" to "/dir/file-9" are 11 bytes
    // each, which joins to 10 * 11 + 9 = 119 bytes with nothing left out. When bytes are cut,
    // kept() appends " ... [N more bytes]".
    const struct {
        const char* name;
        std::size_t lines;
        bool cut;
    } cases[] = {
        {"short", 10, false},
        {"just past the bound", 5000, true},
        {"far past the bound", 50000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        std::string joined;
        for (std::size_t i = 0; i < c.lines; ++i) {
            const std::string entry = "/dir/file-" + std::to_string(i);
            output += "  " + entry + "\n";
            // The entries are joined the way kept() joins them: trimmed, with a single blank
            // between each.
            joined += (joined.empty() ? "" : " ") + entry;
        }
        HostFakes fakes;
        // Status 1 shows that the bound applies to a failed listing too.
        fakes.runner.on_exact(kListing, ScriptedResponse{1, output, ""});
        std::size_t handed = 0;
        const glfs_lines_outcome outcome = listing().read_lines(
            kTag, kSourceFile, [](const char*) {}, [&](std::string_view) { ++handed; });
        EXPECT_EQ(handed, c.lines);
        EXPECT_LE(outcome.start.size(), glfs_lines_outcome::kKeptBytes);
        EXPECT_EQ(outcome.left_out != 0, c.cut);
        EXPECT_EQ(outcome.start.size() + outcome.left_out, joined.size());
        EXPECT_EQ(joined.substr(0, outcome.start.size()), outcome.start);
        EXPECT_EQ(outcome.kept(),
                  c.cut ? outcome.start + " ... [" + std::to_string(outcome.left_out) + " more bytes]" : joined);
    }
}

// ---- lines and fields ----------------------------------------------------------

struct LinesCase {
    const char* name;
    std::string text;
    Strings lines;
};

// long_line is 70 KiB, more than a 64 KiB buffer. long_other is 10001 bytes, spread over several 4
// KiB pipe reads with no line end of its own.
std::vector<LinesCase> lines_cases() {
    const std::string long_line(70 * 1024, 'x');  // past any 64 KiB buffer
    const std::string long_other = std::string(5000, 'a') + "b" + std::string(5000, 'c');
    // split_lines rules: a final line end adds no empty line, "\n" alone is one empty line, and
    // empty lines in between are kept. Blanks and the CR before a line end stay in the line.
    return {
        {"no output", "", {}},
        {"one line", "one\n", {"one"}},
        {"last line without a line end", "one\ntwo", {"one", "two"}},
        {"only a line end", "\n", {""}},
        {"empty lines are kept", "one\n\n\ntwo\n", {"one", "", "", "two"}},
        {"leading empty line", "\none", {"", "one"}},
        {"blanks and CR stay in the line", "  zone \r\n", {"  zone \r"}},
        {"line longer than 64 KiB", "head\n" + long_line + "\ntail\n", {"head", long_line, "tail"}},
        {"long last line without a line end", long_other, {long_other}},
        {"long lines back to back", long_other + "\n" + long_line, {long_other, long_line}},
        // Around the 4 KiB pieces a pipe is read in: the line end alone in
        // the next piece, and a line that just fits with its line end.
        {"line end in a piece of its own", std::string(4095, 'y') + "\nnext\n", {std::string(4095, 'y'), "next"}},
        {"line that just fits", std::string(4094, 'z') + "\nnext\n", {std::string(4094, 'z'), "next"}},
    };
}

// The same table is reused for both pipe readers below, so text splitting and pipe reading must
// agree line for line.
TEST(GlfsOutput, SplitLines) {
    for (const LinesCase& c : lines_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glfs_output::split_lines(c.text), c.lines);
    }
}

// Both ways of reading a pipe: all lines at once, and one line at a time,
// each handed over while the pipe is still open.
struct PipeReader {
    const char* name;
    std::function<int(ZqPipeReader&, Strings&)> read;
};

// for_each_line checks, for each line it hands over, that the pipe is still open, which shows
// lines are delivered while reading rather than after close.
std::vector<PipeReader> pipe_readers() {
    return {
        {"read_lines", [](ZqPipeReader& pipe, Strings& lines) { return glfs_output::read_lines(pipe, lines); }},
        {"for_each_line",
         [](ZqPipeReader& pipe, Strings& lines) {
             return glfs_output::for_each_line(pipe, [&](std::string_view line) {
                 EXPECT_TRUE(pipe.is_open()) << "line handed over after the pipe closed";
                 lines.emplace_back(line);
             });
         }},
    };
}

// Both readers append to what the vector already holds, so "kept" stays first. They return the
// close status, 0 or 4 here, and close the pipe themselves, which is why a later close() returns
// -1.
TEST(GlfsOutput, PipeReadsTheSameLinesAndGivesTheCloseStatus) {
    for (const PipeReader& reader : pipe_readers()) {
        for (const int status : {0, 4}) {
            for (const LinesCase& c : lines_cases()) {
                SCOPED_TRACE(std::string(reader.name) + ": " + c.name + " status " + std::to_string(status));
                HostFakes fakes;
                fakes.runner.on_exact("firewall-cmd --get-active-zones", ScriptedResponse{status, c.text, ""});
                // ZqPipeReader opens the command through the fake runner, which serves the
                // scripted text and status.
                ZqPipeReader pipe("firewall-cmd --get-active-zones");
                ASSERT_TRUE(pipe.is_open());
                Strings lines{"kept"};
                EXPECT_EQ(reader.read(pipe, lines), status);
                Strings expected{"kept"};  // appended to what the caller holds
                expected.insert(expected.end(), c.lines.begin(), c.lines.end());
                EXPECT_EQ(lines, expected);
                EXPECT_EQ(pipe.close(), -1);  // already closed
            }
        }
    }
}

// A pipe whose command failed to start is not open; either reader returns -1 and appends no lines.
TEST(GlfsOutput, PipeThatNeverOpenedGivesNoLines) {
    for (const PipeReader& reader : pipe_readers()) {
        SCOPED_TRACE(reader.name);
        HostFakes fakes;
        fakes.runner.on_exact("firewall-cmd --get-active-zones", ScriptedResponse::failed_start(ENOENT));
        ZqPipeReader pipe("firewall-cmd --get-active-zones");
        ASSERT_FALSE(pipe.is_open());
        Strings lines;
        EXPECT_EQ(reader.read(pipe, lines), -1);
        EXPECT_TRUE(lines.empty());
    }
}

struct FieldsCase {
    std::string line;
    const char* delimiters;
    Strings fields;
};

// split_fields drops leading and trailing delimiters and collapses runs of them, and it does not
// trim other whitespace: "a b\tc" split by " " keeps "b\tc". An empty delimiter set gives the
// whole line as one field. Reading stops at a NUL byte, so only "before" comes back.
TEST(GlfsOutput, SplitFieldsAsTheTokenizer) {
    const std::vector<FieldsCase> cases = {
        {"", " ", {}},
        {"   ", " ", {}},
        {"interfaces: eth0 eth1", " ", {"interfaces:", "eth0", "eth1"}},
        {"  lead  and trail  ", " ", {"lead", "and", "trail"}},
        {"node1:1@node2:0@", "@", {"node1:1", "node2:0"}},
        {"eth0,,eth1,", ",", {"eth0", "eth1"}},
        {"@@", "@", {}},
        {"a b\tc", " ", {"a", "b\tc"}},  // fields are not trimmed
        {"a b\tc", " \t", {"a", "b", "c"}},
        {"whole line", "", {"whole line"}},
        {std::string("before\0after", 12), " ", {"before"}},  // read up to a NUL byte
    };
    for (const FieldsCase& c : cases) {
        SCOPED_TRACE("[" + c.line + "] by [" + c.delimiters + "]");
        EXPECT_EQ(glfs_output::split_fields(c.line, c.delimiters), c.fields);
        // The tokenizer the callers used before gives the same fields.
        std::vector<char> buffer(c.line.begin(), c.line.end());
        // tokenize takes a NUL-terminated char pointer, so the copy is terminated here; an
        // embedded NUL then ends its input early, just as it does for split_fields.
        buffer.push_back('\0');
        Strings tokens;
        zqpx_utils::tokenize(buffer.data(), c.delimiters, tokens);
        EXPECT_EQ(tokens, c.fields);
    }
}

}  // namespace
