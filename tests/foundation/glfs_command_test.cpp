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
    const char* name;
    std::function<glfs_command()> build;
    std::string expected;
};

TEST(GlfsCommand, BuildsAndRunsTheLinePieceByPiece) {
    const std::vector<BuildCase> cases = {
        {"fixed text only", [] { return glfs_command("ps -eaf | grep glusterfsd"); }, "ps -eaf | grep glusterfsd"},
        {"empty", [] { return glfs_command(); }, ""},
        {"plain pieces stay as they are",
         [] { return glfs_command("gluster volume set").arg("vol1").arg("cluster.quorum-type").arg("auto"); },
         "gluster volume set vol1 cluster.quorum-type auto"},
        {"pieces that are not plain are single-quoted",
         [] { return glfs_command("gluster volume start").arg("v; touch x").arg("it's").arg(""); },
         "gluster volume start 'v; touch x' 'it'\\''s' ''"},
        {"fixed text keeps every blank",
         [] { return glfs_command("iptables -I ").text("INPUT ").text(" 1 ").text(" -p").arg("tcp").text(" -j "); },
         "iptables -I INPUT  1  -p tcp -j "},
        {"joined piece has no blank before it",
         [] { return glfs_command("firewall-cmd --zone=").joined("public").text(" --x"); },
         "firewall-cmd --zone=public --x"},
        {"joined piece is quoted too", [] { return glfs_command("firewall-cmd --zone=").joined("my zone"); },
         "firewall-cmd --zone='my zone'"},
        {"unquoted piece stands as it is inside the fixed quoting",
         [] { return glfs_command("cmd 'address=\"").unquoted("10.0.0.1").text("\"'"); }, "cmd 'address=\"10.0.0.1\"'"},
        {"appended command brings its quoted pieces",
         [] {
             glfs_command bricks;
             bricks.arg("n1:/b 1").arg("n2:/b2");
             return glfs_command("gluster volume create").arg("vol1").append(bricks).text(" force ");
         },
         "gluster volume create vol1 'n1:/b 1' n2:/b2 force "},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        const glfs_command command = c.build();
        EXPECT_EQ(command.str(), c.expected);
        EXPECT_STREQ(command.c_str(), c.expected.c_str());
        fakes.runner.on_exact(c.expected, ScriptedResponse{0, "", ""});
        EXPECT_EQ(command.run([](const char*) {}), 0);
        EXPECT_EQ(fakes.runner.commands(), Strings{c.expected});
    }
}

// ---- running -------------------------------------------------------------------

const char* const kTag = "glfs_command_test::start";
const char* const kSourceFile = "glfs_test_source";
const char* const kLine = "gluster volume start vol1";

std::string describe(const CapturedLine& line) {
    return std::to_string(line.level) + " " + line.tag + " " + line.message;
}

Strings lines_of(const HostFakes& fakes) {
    Strings lines;
    for (const CapturedLine& line : fakes.log.lines()) lines.push_back(describe(line));
    return lines;
}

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
    line = __LINE__ + 1;
    return command.run_or_throw(kTag, kSourceFile, log_failure);
}

struct RunCase {
    const char* name;
    ScriptedResponse response;
    int status;       // what run() returns
    Strings failure;  // the log lines of the failure message, "level tag text"
};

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
        const glfs_command command = glfs_command("gluster volume start").arg("vol1");
        const glfs_command::failure_log log_failure = [&](const char* err) {
            log.logMessage(kTag, -1, "Failed [%s] [%s]", "vol1", err);
        };
        const bool fails = c.status != 0;

        // run_or_throw: the output, or the standard error thrown from the
        // caller's line after the caller's message.
        std::string out = "untouched";
        int line = 0;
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
const std::string kOptionTail = "]: gluster would take it for an option of its own";

struct RefusalCase {
    const char* name;
    std::function<glfs_command()> build;
    std::string line;     // what str() shows
    std::string refusal;  // empty: the line runs
};

std::vector<RefusalCase> refusal_cases() {
    const std::string nul("a\0b", 3);
    return {
        // gluster reads "--" anywhere as its own option, however it is quoted.
        {"gluster option as a value",
         [] { return glfs_command("gluster volume set").arg("vol1").arg("nfs.disable").arg("--version"); },
         "gluster volume set vol1 nfs.disable --version", kOption + "--version" + kOptionTail},
        {"gluster option as a volume name",
         [] { return glfs_command("gluster volume start").arg("--log-file=/tmp/p"); },
         "gluster volume start --log-file=/tmp/p", kOption + "--log-file=/tmp/p" + kOptionTail},
        {"gluster option quoted", [] { return glfs_command("gluster volume start").arg("--glusterd-sock=/tmp/e x"); },
         "gluster volume start '--glusterd-sock=/tmp/e x'", kOption + "--glusterd-sock=/tmp/e x" + kOptionTail},
        {"gluster option joined", [] { return glfs_command("gluster volume info ").joined("--remote-host=10.9.9.9"); },
         "gluster volume info --remote-host=10.9.9.9", kOption + "--remote-host=10.9.9.9" + kOptionTail},
        {"gluster option unquoted", [] { return glfs_command("gluster volume info ").unquoted("--xml"); },
         "gluster volume info --xml", kOption + "--xml" + kOptionTail},
        {"gluster alone", [] { return glfs_command("gluster").arg("--version"); }, "gluster --version",
         kOption + "--version" + kOptionTail},
        {"the first refusal stays", [] { return glfs_command("gluster volume set").arg("--a").arg("--b"); },
         "gluster volume set --a --b", kOption + "--a" + kOptionTail},
        // A list built on its own meets gluster's rule when it joins the line.
        {"appended option",
         [] {
             glfs_command bricks;
             bricks.arg("n1:/b").arg("--glusterd-sock=/tmp/e:/x");
             return glfs_command("gluster volume create").arg("vol1").append(bricks);
         },
         "gluster volume create vol1 n1:/b --glusterd-sock=/tmp/e:/x",
         kOption + "--glusterd-sock=/tmp/e:/x" + kOptionTail},
        // A program made with its own option prefix: every piece beginning
        // with it refuses the line, the reason naming the program; a list
        // appended to it meets the same rule.
        {"tool option prefix", [] { return glfs_command("tool copy", "-", "the tool").arg("node2").arg("-x"); },
         "tool copy node2 -x", "Refusing command piece [-x]: the tool would take it for an option of its own"},
        {"tool option prefix, long form", [] { return glfs_command("tool copy", "-", "the tool").arg("--help"); },
         "tool copy --help", "Refusing command piece [--help]: the tool would take it for an option of its own"},
        {"tool option prefix, appended",
         [] {
             glfs_command tail;
             tail.arg("a").arg("-").arg("--b");
             return glfs_command("tool copy", "-", "the tool").append(tail);
         },
         "tool copy a - --b", "Refusing command piece [-]: the tool would take it for an option of its own"},
        {"tool option prefix, dash inside",
         [] { return glfs_command("tool copy", "-", "the tool").arg("node-2").arg(""); }, "tool copy node-2 ''", ""},
        // A single-dash piece of a list still meets gluster's rule for the
        // "--" pieces after it.
        {"appended option after a single-dash piece",
         [] {
             glfs_command tail;
             tail.arg("-n").arg("--xml");
             return glfs_command("gluster volume info").append(tail);
         },
         "gluster volume info -n --xml", kOption + "--xml" + kOptionTail},
        // NUL bytes are refused in every command; the line shows them.
        {"NUL in a gluster piece", [=] { return glfs_command("gluster volume start").arg(nul); },
         "gluster volume start 'a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL in another tool's piece", [=] { return glfs_command("iptables -I INPUT -s").arg(nul); },
         "iptables -I INPUT -s 'a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL joined", [=] { return glfs_command("firewall-cmd --zone=").joined(nul); }, "firewall-cmd --zone='a\\0b'",
         "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL unquoted", [=] { return glfs_command("cmd 'x=\"").unquoted(nul).text("\"'"); }, "cmd 'x=\"a\\0b\"'",
         "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"NUL in an appended list",
         [=] {
             glfs_command tail;
             tail.arg(nul);
             return glfs_command("ls").append(tail);
         },
         "ls 'a\\0b'", "Refusing command piece [a\\0b]: it holds a NUL byte"},
        {"caller's own reason",
         [] { return glfs_command("iptables -I INPUT -s").arg("0/0").refuse("not a host").refuse("later"); },
         "iptables -I INPUT -s 0/0", "not a host"},
        // What runs as before: other tools take "--" pieces as their caller
        // placed them, gluster takes single-dash and empty pieces as names
        // (it fails on them itself), and programs merely named gluster-like
        // are not gluster.
        {"other tool's option", [] { return glfs_command("firewall-cmd --zone=").joined("--x").arg("--y"); },
         "firewall-cmd --zone=--x --y", ""},
        {"single dash in gluster", [] { return glfs_command("gluster volume start").arg("-n"); },
         "gluster volume start -n", ""},
        {"empty piece in gluster", [] { return glfs_command("gluster volume start").arg(""); },
         "gluster volume start ''", ""},
        {"dashes inside a gluster piece", [] { return glfs_command("gluster volume set").arg("v").arg("a--b"); },
         "gluster volume set v a--b", ""},
        {"not gluster", [] { return glfs_command("glusterfind list").arg("--version"); }, "glusterfind list --version",
         ""},
        {"list with an option, not appended to gluster",
         [] {
             glfs_command tail;
             tail.arg("--x");
             return glfs_command("ls").append(tail);
         },
         "ls --x", ""},
    };
}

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
        EXPECT_EQ(command.open_pipe(), nullptr);

        // The strict runner would also have failed the test for a command
        // nobody scripted; nothing was asked of it.
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

TEST(GlfsCommand, OpenPipeReadsTheLineOrGivesNothingWhenItCannotStart) {
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume heal vol1 info", ScriptedResponse{0, "Brick n1:/b\nStatus: Connected\n", ""});
    fakes.runner.on_exact("gluster volume heal vol2 info", ScriptedResponse::failed_start(ENOENT));
    const auto pipe = glfs_command("gluster volume heal").arg("vol1").text(" info").open_pipe();
    ASSERT_NE(pipe, nullptr);
    Strings lines;
    EXPECT_EQ(glfs_output::read_lines(*pipe, lines), 0);
    EXPECT_EQ(lines, (Strings{"Brick n1:/b", "Status: Connected"}));
    EXPECT_EQ(glfs_command("gluster volume heal").arg("vol2").text(" info").open_pipe(), nullptr);
    EXPECT_EQ(fakes.runner.commands(), (Strings{"gluster volume heal vol1 info", "gluster volume heal vol2 info"}));
}

// ---- lines and fields ----------------------------------------------------------

struct LinesCase {
    const char* name;
    std::string text;
    Strings lines;
};

std::vector<LinesCase> lines_cases() {
    const std::string long_line(70 * 1024, 'x');  // past any 64 KiB buffer
    const std::string long_other = std::string(5000, 'a') + "b" + std::string(5000, 'c');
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

TEST(GlfsOutput, PipeReadsTheSameLinesAndGivesTheCloseStatus) {
    for (const PipeReader& reader : pipe_readers()) {
        for (const int status : {0, 4}) {
            for (const LinesCase& c : lines_cases()) {
                SCOPED_TRACE(std::string(reader.name) + ": " + c.name + " status " + std::to_string(status));
                HostFakes fakes;
                fakes.runner.on_exact("firewall-cmd --get-active-zones", ScriptedResponse{status, c.text, ""});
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
        buffer.push_back('\0');
        Strings tokens;
        zqpx_utils::tokenize(buffer.data(), c.delimiters, tokens);
        EXPECT_EQ(tokens, c.fields);
    }
}

}  // namespace
