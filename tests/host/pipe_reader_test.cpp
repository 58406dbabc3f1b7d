// The pipe stream (real processes), ZqPipeReader, zqpx_utils::popen, and the
// scripted test backends that other tests rely on.
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zqhost/backend.h"
#include "zqhost/sleep.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

// Calls gets with a buffer of size bytes until it returns null and copies each result up to its
// NUL, so every piece is at most size-1 characters and a line longer than that comes back as
// several pieces.
std::vector<std::string> read_pieces(ZqPipeReader& reader, int size) {
    std::vector<std::string> pieces;
    std::vector<char> buffer(static_cast<size_t>(size));
    while (char* got = reader.gets(buffer.data(), size)) pieces.emplace_back(got);
    return pieces;
}

TEST(PipeReader, ReadsLinesWithFgetsSemantics) {
    // A line longer than the buffer arrives in pieces of size-1 bytes; the
    // last line has no line end; standard error is not mixed in.
    std::string long_line(250, 'x');
    ZqPipeReader reader("echo oops >&2; printf 'short\\n\\n" + long_line + "\\nlast'");
    ASSERT_TRUE(reader.is_open());
    // Traced with the 100-byte buffer, the 250 x's split as 99 + 99 + 52, and only the last piece
    // carries the newline; "oops" went to standard error and must not appear.
    std::vector<std::string> expected = {
        "short\n", "\n", std::string(99, 'x'), std::string(99, 'x'), std::string(52, 'x') + "\n", "last"};
    EXPECT_EQ(read_pieces(reader, 100), expected);
    char buffer[16];
    // Once the stream is exhausted, gets keeps returning null rather than failing in another way.
    EXPECT_EQ(reader.gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(reader.close(), 0);
    // A second close has no process left to wait for and reports -1; gets after close still yields
    // null.
    EXPECT_EQ(reader.close(), -1);
    EXPECT_EQ(reader.gets(buffer, sizeof buffer), nullptr);
}

// The reader opens even for a missing program, because the failure only shows in the status that
// close returns; a shell killed by a signal also counts as failure.
TEST(PipeReader, CloseReportsTheCommandsStatus) {
    struct Case {
        const char* command;
        bool success;
    } cases[] = {{"echo a; exit 0", true},
                 {"echo a; exit 4", false},
                 {"kill -KILL $$", false},
                 {"/zq-no-such-dir/zq_no_such_program", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ZqPipeReader reader(c.command);
        ASSERT_TRUE(reader.is_open());
        // The output is drained first so that close reports the status of a command that has run
        // to its end.
        read_pieces(reader, 64);
        int status = reader.close();
        if (c.success)
            EXPECT_EQ(status, 0);
        else
            EXPECT_NE(status, 0);
    }
}

TEST(PipeReader, ClosingEarlyDoesNotWaitForAnEndlessWriter) {
    // `yes` never stops by itself; close must end it (as pclose does) rather
    // than wait for ever, and report that it did not succeed.
    ZqPipeReader reader("yes");
    char buffer[8];
    // The 8-byte buffer still stops at the first newline, as fgets does.
    ASSERT_NE(reader.gets(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "y\n");
    EXPECT_NE(reader.close(), 0);
    // The destructor of an unclosed reader ends it too.
    { ZqPipeReader unclosed("yes"); }
}

TEST(Popen, SplitsRealOutputIntoLines) {
    std::list<std::string> lines = {"kept"};
    // popen appends to the list without clearing it, keeps blank lines, and turns trailing text
    // without a newline into a line of its own.
    EXPECT_EQ(zqpx_utils::popen("printf 'a b\\n\\nc'", lines, 100), 0);
    EXPECT_EQ(lines, (std::list<std::string>{"kept", "a b", "", "c"}));
    lines.clear();
    // A failing exit status is still returned alongside whatever lines were read before the exit.
    EXPECT_NE(zqpx_utils::popen("echo partial; exit 2", lines, 100), 0);
    EXPECT_EQ(lines, std::list<std::string>{"partial"});
}

// Lines split only at '\n': empty output gives no lines, a trailing newline adds no empty line,
// and '\r' is kept.
TEST(Popen, SplitsScriptedOutputIntoLines) {
    struct Case {
        std::string out;
        std::list<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one", {"one"}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\n\ntwo", {"one", "", "two"}},
        {"cr\r\n", {"cr\r"}},
    };
    zqhost::testing::HostFakes fakes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // The same command is scripted again in each case, and the expectations rely on popen
        // seeing this case's output.
        fakes.runner.on_exact("gluster peer status", zqhost::testing::ScriptedResponse{0, c.out, ""});
        std::list<std::string> lines;
        EXPECT_EQ(zqpx_utils::popen("gluster peer status", lines, 100), 0);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(ScriptedBackends, AnswerAndRecordEveryCommand) {
    zqhost::testing::HostFakes fakes;
    fakes.runner.set_strict(false);  // "anything else" below gets the silent answer
    fakes.runner.on_exact("gluster volume list", {0, "gv0\ngv1\n", ""});
    // Prefix matching lets "gluster peer probe node2" below take this answer.
    fakes.runner.on_prefix("gluster peer probe ", {1, "", "peer probe: failed"});
    // The two responses are given out in order: the first call gets status 1, the second succeeds.
    fakes.runner.on_exact("gluster volume start gv0",
                          std::vector<zqhost::testing::ScriptedResponse>{{1, "", "busy"}, {0, "started", ""}});

    ZqPipeReader reader("gluster volume list");
    ASSERT_TRUE(reader.is_open());
    // ZqPipeReader is answered by the runner too, so the scripted output arrives line by line like
    // real output.
    EXPECT_EQ(read_pieces(reader, 100), (std::vector<std::string>{"gv0\n", "gv1\n"}));
    EXPECT_EQ(reader.close(), 0);

    std::string out, err;
    EXPECT_EQ(ZqProcess::system("gluster peer probe node2", out, err, 0, false), 1);
    EXPECT_EQ(err, "peer probe: failed");
    EXPECT_NE(ZqProcess::system("gluster volume start gv0", out, err, 0, false), 0);
    EXPECT_EQ(ZqProcess::system("gluster volume start gv0", out, err, 0, false), 0);
    EXPECT_EQ(out, "started");
    // In non-strict mode an unmatched command gets status 0 and empty output.
    EXPECT_EQ(ZqProcess::system("anything else", out, err, 0, false), 0);
    EXPECT_EQ(out, "");

    // These calls go to the fake sleeper, which records each duration in call order.
    WYSLEEP_InTeRnAl(1000, __FILE__, __LINE__);
    WYSLEEP_InTeRnAl(15000, __FILE__, __LINE__);

    // Every command is recorded in call order, whichever entry point ran it, including repeats and
    // the unmatched one.
    EXPECT_EQ(fakes.runner.commands(),
              (std::vector<std::string>{"gluster volume list", "gluster peer probe node2", "gluster volume start gv0",
                                        "gluster volume start gv0", "anything else"}));
    EXPECT_EQ(fakes.sleeper.sleeps(), (std::vector<unsigned int>{1000, 15000}));
}

}  // namespace
