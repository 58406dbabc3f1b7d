// The scripted runner: how each kind of answer reaches run(), open_pipe()
// and the host front ends, and strict mode's report of unscripted commands.
#include <errno.h>
#include <signal.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

using zqhost::ExitKind;
using zqhost::RunResult;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;
using zqhost::testing::ScriptedRunner;

// gets() is called until it returns null, and every chunk is appended; with only 8 bytes of buffer
// a scripted line may arrive over several calls, and appending joins it back up.
std::string read_all(zqhost::PipeStream& pipe) {
    std::string text;
    char buffer[8];
    while (pipe.gets(buffer, sizeof buffer)) text += buffer;
    return text;
}

// One row of the table below: a scripted response and what run(), status() and the pipe must
// report for it.
struct KindCase {
    const char* name;
    ScriptedResponse response;
    ExitKind kind;
    // The exit code for exited, the signal number for signalled and the errno for a failed start,
    // as the rows show.
    int code;
    int status;       // RunResult::status(), ZqProcess::system, pipe close
    const char* out;  // what run() hands back
    const char* err;
};

TEST(ScriptedRunner, AnswersEveryKindThroughRunAndPipes) {
    // The status column follows one rule: an exit gives its code, a signal gives 128 plus its
    // number (SIGKILL, 9, gives 137), and a failed start gives -1.
    const KindCase cases[] = {
        {"success", {0, "done\n", ""}, ExitKind::exited, 0, 0, "done\n", ""},
        {"non-zero exit", {3, "half\n", "bad\n"}, ExitKind::exited, 3, 3, "half\n", "bad\n"},
        {"signal", ScriptedResponse::killed_by(SIGKILL, "partial\n"), ExitKind::signalled, SIGKILL, 128 + SIGKILL,
         "partial\n", ""},
        // A command that never started has no output, whatever was scripted.
        {"failed start",
         {EMFILE, "ignored", "ignored", ExitKind::failed_to_start},
         ExitKind::failed_to_start,
         EMFILE,
         -1,
         "",
         ""},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runner per case keeps commands() down to this case's two calls.
        ScriptedRunner runner;
        runner.on_exact("cmd", c.response);

        // Both strings start non-empty so the checks show that run() replaces them, even with
        // nothing for a failed start.
        std::string out = "stale", err = "stale";
        RunResult r = runner.run("cmd", out, err);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.status(), c.status);
        // ok() must hold exactly when status() is 0, so a signal or a failed start is never ok.
        EXPECT_EQ(r.ok(), c.status == 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);

        // The same rule answers a second time with its single response, so the pipe must see the
        // outcome run() saw.
        std::unique_ptr<zqhost::PipeStream> pipe = runner.open_pipe("cmd");
        if (c.kind == ExitKind::failed_to_start) {
            // A command that never started yields no pipe at all rather than an empty one.
            EXPECT_EQ(pipe, nullptr);
        } else {
            ASSERT_NE(pipe, nullptr);
            EXPECT_EQ(read_all(*pipe), c.out);  // standard output only
            EXPECT_EQ(pipe->close(), c.status);
            EXPECT_EQ(pipe->close(), -1);  // as the real pipe: once
        }
        EXPECT_EQ(runner.commands(), (std::vector<std::string>{"cmd", "cmd"}));
        EXPECT_TRUE(runner.unexpected_commands().empty());
    }
}

TEST(ScriptedRunner, HostFrontEndsSeeEachKindAsTheRealRunnerWouldGiveIt) {
    HostFakes fakes;
    // These answers are set on fakes.runner, yet ZqProcess, zqpx_utils::popen and ZqPipeReader
    // below return their statuses.
    fakes.runner.on_exact("gluster volume heal gv0", ScriptedResponse::killed_by(SIGTERM, "half\n"));
    fakes.runner.on_exact("gluster peer status", ScriptedResponse::failed_start(ENOMEM));

    std::string out, err;
    // The killed command still hands back its partial output; only the status tells of the signal:
    // 128 plus SIGTERM (15) gives 143.
    EXPECT_EQ(ZqProcess::system("gluster volume heal gv0", out, err), 128 + SIGTERM);
    EXPECT_EQ(out, "half\n");
    EXPECT_EQ(ZqProcess::system("gluster peer status", out, err), -1);

    std::list<std::string> lines;
    // The output comes back as lines without their newline.
    EXPECT_EQ(zqpx_utils::popen("gluster volume heal gv0", lines, 100), 128 + SIGTERM);
    EXPECT_EQ(lines, std::list<std::string>{"half"});

    ZqPipeReader killed("gluster volume heal gv0");
    // The killed command did start, so the reader opens; only close() reports the signal.
    ASSERT_TRUE(killed.is_open());
    EXPECT_EQ(killed.close(), 128 + SIGTERM);

    ZqPipeReader unstarted("gluster peer status");
    // The command that could not start leaves the reader closed; gets() yields nothing and close()
    // gives the same -1 that system() returned.
    EXPECT_FALSE(unstarted.is_open());
    char buffer[16];
    EXPECT_EQ(unstarted.gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(unstarted.close(), -1);
}

TEST(ScriptedRunner, ResponsesOfOneRuleComeInTurnAcrossKinds) {
    // A flow that retries: first the tool cannot start, then it is killed,
    // then it works, and keeps working.
    ScriptedRunner runner;
    // Responses in a vector answer one call each in order, and the last keeps answering once they
    // run out.
    runner.on_exact("gluster volume status",
                    std::vector<ScriptedResponse>{
                        ScriptedResponse::failed_start(EAGAIN), ScriptedResponse::killed_by(SIGSEGV), {0, "ok", ""}});
    std::string out, err;
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(runner.run("gluster volume status", out, err).status());
    // Four runs trace it: the EAGAIN start failure gives -1, SIGSEGV (11) gives 139, then the
    // success twice.
    EXPECT_EQ(statuses, (std::vector<int>{-1, 128 + SIGSEGV, 0, 0}));
}

TEST(ScriptedRunner, StrictModeFailsTheTestOnAnUnscriptedCommand) {
    ScriptedRunner runner;
    // Only commands beginning with this prefix are scripted; a runner is strict unless
    // set_strict(false) is called.
    runner.on_prefix("gluster volume ", {0, "ok", ""});
    std::string out = "stale", err = "stale";
    RunResult r;
    // The assignment sits inside the macro so the failure it raises is caught and checked there.
    EXPECT_NONFATAL_FAILURE(r = runner.run("gluster peer probe node2", out, err),
                            "unscripted command [gluster peer probe node2]");
    // An unscripted command is answered as a failed start with ENOENT and no output.
    EXPECT_EQ(r.kind, ExitKind::failed_to_start);
    EXPECT_EQ(r.code, ENOENT);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");

    std::unique_ptr<zqhost::PipeStream> pipe;
    EXPECT_NONFATAL_FAILURE(pipe = runner.open_pipe("iptables -L"), "unscripted command [iptables -L]");
    EXPECT_EQ(pipe, nullptr);

    // A scripted command is no failure (a failure here fails this test).
    EXPECT_TRUE(runner.run("gluster volume list", out, err).ok());

    // unexpected_commands() keeps only the unscripted calls, while commands() keeps every call in
    // order.
    EXPECT_EQ(runner.unexpected_commands(), (std::vector<std::string>{"gluster peer probe node2", "iptables -L"}));
    EXPECT_EQ(runner.commands(),
              (std::vector<std::string>{"gluster peer probe node2", "iptables -L", "gluster volume list"}));
    // clear_commands() empties the unexpected list too.
    runner.clear_commands();
    EXPECT_TRUE(runner.unexpected_commands().empty());
}

TEST(ScriptedRunner, StrictModeReportsCommandsRunOnOtherThreads) {
    ScriptedRunner runner;
    // The _ON_ALL_THREADS form is needed because the failure is raised on the worker; the plain
    // form catches only failures on the current thread.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            std::thread worker([&] {
                std::string out, err;
                runner.run("gluster volume heal gv0 info", out, err);
            });
            worker.join();
        },
        "unscripted command [gluster volume heal gv0 info]");
    EXPECT_EQ(runner.unexpected_commands(), std::vector<std::string>{"gluster volume heal gv0 info"});
}

TEST(ScriptedRunner, ADefaultOrNonStrictModeAnswersUnmatchedCommands) {
    {
        // A default is a script: no failure, the default's answer.
        ScriptedRunner runner;
        // SIGPIPE is 13, so the default's status is 141.
        runner.set_default(ScriptedResponse::killed_by(SIGPIPE));
        std::string out, err;
        EXPECT_EQ(runner.run("anything", out, err).status(), 128 + SIGPIPE);
        EXPECT_TRUE(runner.unexpected_commands().empty());
    }
    {
        // Non-strict: silent success, still listed as unexpected.
        ScriptedRunner runner;
        // Unmatched commands then succeed with empty output, yet are still listed as unexpected.
        runner.set_strict(false);
        std::string out = "stale", err = "stale";
        RunResult r = runner.run("anything", out, err);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.kind, ExitKind::exited);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        std::unique_ptr<zqhost::PipeStream> pipe = runner.open_pipe("else");
        ASSERT_NE(pipe, nullptr);
        EXPECT_EQ(read_all(*pipe), "");
        EXPECT_EQ(pipe->close(), 0);
        EXPECT_EQ(runner.unexpected_commands(), (std::vector<std::string>{"anything", "else"}));
    }
}

}  // namespace
