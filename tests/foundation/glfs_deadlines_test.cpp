// Every command runs with a deadline from one table, overridable in the
// registry; a command stopped there fails as any failed command and is
// logged with its deadline. Run with the real process runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "glfs_command.h"
#include "glfs_deadlines.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;
using zqhost::testing::HostFakes;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fakes' registry and log, the real runner.
struct RealCommands {
    HostFakes fakes;
    zqhost::ScopedHostBackend real{zqhost::HostBackends{zqhost::default_backends().runner}};

    Strings stopped_lines() const {
        Strings out;
        for (const auto& line : fakes.log.lines_with_tag("glfs_command::run"))
            if (line.level == -1) out.push_back(line.message);
        return out;
    }
};

TEST(GlfsDeadlines, EachKindOfCommandHasItsDeadline) {
    HostFakes fakes;
    struct Case {
        const char* line;
        bool pipe;
        int seconds;
    } cases[] = {
        {"gluster volume info vrep", false, 150},
        {"gluster volume heal vrep info", true, 600},
        {"gluster volume heal vrep", false, 150},
        {"gluster volume list", true, 150},
        {"service glusterd stop", false, 180},
        {"/usr/local/bin/arch -n node2 -c hname_to_ip node2", false, 300},
        {"/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize", false, 300},
        {"getfattr -n trusted.gfid /ws/disk1/b", false, 120},
        {"firewall-cmd --get-active-zones", true, 120},
    };
    for (const auto& c : cases) EXPECT_EQ(glfs_command(c.line).deadline_seconds(c.pipe), c.seconds) << c.line;
    EXPECT_EQ(glfs_command("gluster volume info").deadline(7).deadline_seconds(), 7);
    EXPECT_EQ(glfs_command("gluster volume info").deadline(0).deadline_seconds(), 0);

    // The registry overrides a kind's default; anything but a positive
    // number of seconds leaves it.
    fakes.registry->set("Spoolward", "nGlusterCommandTimeout", "20");
    fakes.registry->set("Spoolward", "nGlusterHealListingTimeout", "0");
    fakes.registry->set("Spoolward", "nGlusterServiceTimeout", "soon");
    EXPECT_EQ(glfs_command("gluster volume info").deadline_seconds(), 20);
    EXPECT_EQ(glfs_command("gluster volume heal v info").deadline_seconds(true), 600);
    EXPECT_EQ(glfs_command("service glusterd start").deadline_seconds(), 180);
}

TEST(GlfsDeadlines, CommandsAreStoppedAtTheirDeadline) {
    RealCommands real;
    // From the table (through the registry), and set on the command.
    real.fakes.registry->set("Spoolward", "nGlusterLocalCommandTimeout", "1");
    for (glfs_command command : {glfs_command("sleep 30"), glfs_command("sleep 31").deadline(1)}) {
        Strings failures;
        std::string out;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(command.run(out, [&](const char* err) { failures.push_back(err); }), 124) << command.str();
        EXPECT_LT(seconds_since(start), 20) << command.str() << ": the command ran to its end";
        EXPECT_EQ(failures.size(), 1u) << command.str();
    }
    EXPECT_EQ(real.stopped_lines(), (Strings{"Command [sleep 30] stopped at its deadline of [1] s",
                                             "Command [sleep 31] stopped at its deadline of [1] s"}));

    // A command that exits 124 by itself before its deadline is not called stopped.
    EXPECT_EQ(glfs_command("exit 124").deadline(30).run([](const char*) {}), 124);
    EXPECT_EQ(real.stopped_lines().size(), 2u);

    // run_or_throw throws the usual failure.
    EXPECT_THROW(glfs_command("sleep 32").deadline(1).run_or_throw("t", "f", [](const char*) {}), ZqException);
    EXPECT_EQ(real.stopped_lines().size(), 3u);
}

TEST(GlfsDeadlines, PipesAreStoppedAtTheirDeadline) {
    RealCommands real;
    for (const char* line : {"echo first; sleep 30", "echo first; exec >/dev/null; sleep 30"}) {
        Strings lines;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(glfs_command(line).deadline(1).for_each_line([&](std::string_view l) { lines.emplace_back(l); }), 124)
            << line;
        EXPECT_LT(seconds_since(start), 20) << line;
        EXPECT_EQ(lines, Strings{"first"}) << line;
    }
    EXPECT_EQ(real.stopped_lines(), (Strings{"Command [echo first; sleep 30] stopped at its deadline of [1] s",
                                             "Command [echo first; exec >/dev/null; sleep 30] stopped at its "
                                             "deadline of [1] s"}));
    Strings lines;
    EXPECT_EQ(glfs_command("printf 'a\\nb\\n'").for_each_line([&](std::string_view l) { lines.emplace_back(l); }), 0);
    EXPECT_EQ(lines, (Strings{"a", "b"}));
    EXPECT_EQ(glfs_command("x").refuse("no").for_each_line([](std::string_view) {}), -1);
}

// Memory follows what is returned: a line without an end is not gathered
// without limit.
TEST(GlfsDeadlines, ALineOverTheLimitEndsTheRead) {
    RealCommands real;
    std::size_t longest = 0;
    std::size_t count = 0;
    const int status = glfs_command("echo short; head -c 3000000 /dev/zero | tr '\\0' a; echo; echo after")
                           .for_each_line([&](std::string_view l) {
                               longest = std::max(longest, l.size());
                               ++count;
                           });
    EXPECT_EQ(status, glfs_output::kLineTooLong);
    EXPECT_EQ(count, 1u);
    EXPECT_LE(longest, glfs_output::kMaxLineBytes);

    // A line just within the limit is read whole.
    std::size_t whole = 0;
    EXPECT_EQ(glfs_command("head -c 1048576 /dev/zero | tr '\\0' b; echo").for_each_line([&](std::string_view l) {
        whole = l.size();
    }),
              0);
    EXPECT_EQ(whole, glfs_output::kMaxLineBytes);
}

}  // namespace
