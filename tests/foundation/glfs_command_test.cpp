// glfs_command: the command lines it builds, what running one gives back,
// logs and throws, and the lines and fields its output is split into.
#include "glfs_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "glfs_debug.h"
#include "zqhost/backend.h"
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
    };
}

TEST(GlfsOutput, SplitLines) {
    for (const LinesCase& c : lines_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glfs_output::split_lines(c.text), c.lines);
    }
}

TEST(GlfsOutput, PipeReadsTheSameLinesAndGivesTheCloseStatus) {
    for (const int status : {0, 4}) {
        for (const LinesCase& c : lines_cases()) {
            SCOPED_TRACE(std::string(c.name) + " status " + std::to_string(status));
            HostFakes fakes;
            fakes.runner.on_exact("firewall-cmd --get-active-zones", ScriptedResponse{status, c.text, ""});
            ZqPipeReader pipe("firewall-cmd --get-active-zones");
            ASSERT_TRUE(pipe.is_open());
            Strings lines{"kept"};
            EXPECT_EQ(glfs_output::read_lines(pipe, lines), status);
            Strings expected{"kept"};  // appended to what the caller holds
            expected.insert(expected.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(pipe.close(), -1);  // already closed
        }
    }
}

// A runner that can start nothing.
class UnstartableRunner : public zqhost::ProcessRunner {
public:
    zqhost::RunResult run(const std::string&, std::string&, std::string&) override { return {}; }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string&) override { return nullptr; }
};

TEST(GlfsOutput, PipeThatNeverOpenedGivesNoLines) {
    HostFakes fakes;
    UnstartableRunner runner;
    zqhost::HostBackends backends;
    backends.runner = &runner;
    zqhost::ScopedHostBackend scope(backends);
    ZqPipeReader pipe("firewall-cmd --get-active-zones");
    ASSERT_FALSE(pipe.is_open());
    Strings lines;
    EXPECT_EQ(glfs_output::read_lines(pipe, lines), -1);
    EXPECT_TRUE(lines.empty());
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
