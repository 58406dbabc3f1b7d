// Every command runs with a deadline from one table, overridable in the
// registry; a command stopped there fails as any failed command and is
// logged with its deadline. Run with the real process runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "glfs_command.h"
#include "glfs_deadlines.h"
#include "glfs_settings.h"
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

// Each kind of command takes its deadline from its row of the table, and so
// from its setting in seconds: the default, or the registry's value when it
// is usable (glfs_settings_test has the rule). Kinds that share a setting
// share its value.
TEST(GlfsDeadlines, EachKindOfCommandHasItsSettingsDeadline) {
    HostFakes fakes;
    const struct {
        const glfs_command_kind* kind;
        int by_default;
        int overridden;  // with the values set below
    } cases[] = {
        {&glfs_kind::gluster_query, 150, 11},    {&glfs_kind::gluster_change, 150, 11},
        {&glfs_kind::heal_listing, 600, 12},     {&glfs_kind::service_query, 180, 13},
        {&glfs_kind::service_change, 180, 13},   {&glfs_kind::node_tool_query, 300, 14},
        {&glfs_kind::node_tool_change, 300, 14}, {&glfs_kind::node_script, 300, 14},
        {&glfs_kind::local_query, 120, 15},      {&glfs_kind::local_change, 120, 15},
    };
    ASSERT_EQ(std::size(cases), std::size(kGlfsCommandKinds)) << "a kind without a case";
    for (const auto& c : cases) EXPECT_EQ(glfs_command(*c.kind, "x").deadline_seconds(), c.by_default) << c.kind->name;
    fakes.registry->set("Spoolward", "nGlusterCommandTimeout", "11");
    fakes.registry->set("Spoolward", "nGlusterHealListingTimeout", "12");
    fakes.registry->set("Spoolward", "nGlusterServiceTimeout", "13");
    fakes.registry->set("Spoolward", "nGlusterNodeToolTimeout", "14");
    fakes.registry->set("Spoolward", "nGlusterLocalCommandTimeout", "15");
    for (const auto& c : cases) {
        EXPECT_EQ(glfs_command(*c.kind, "x").deadline_seconds(), c.overridden) << c.kind->name;
        EXPECT_EQ(glfs_deadline_seconds(*c.kind), c.overridden) << c.kind->name;
    }
    // A deadline set on the command wins; 0 is none.
    EXPECT_EQ(glfs_command(glfs_kind::gluster_query, "gluster volume info").deadline(7).deadline_seconds(), 7);
    EXPECT_EQ(glfs_command(glfs_kind::gluster_query, "gluster volume info").deadline(0).deadline_seconds(), 0);
}

// The table: every kind once, each deadline one of the settings in seconds
// (the rows of the README's bounds table), and the option rules of the
// programs that have one.
TEST(GlfsDeadlines, TableRowsAreWellFormed) {
    std::set<std::string> names;
    for (const glfs_command_kind* kind : kGlfsCommandKinds) {
        SCOPED_TRACE(kind->name);
        EXPECT_TRUE(names.insert(kind->name).second) << "named twice";
        EXPECT_NE(std::find(std::begin(glfs_settings::kSecondsSettings), std::end(glfs_settings::kSecondsSettings),
                            kind->deadline),
                  std::end(glfs_settings::kSecondsSettings));
        EXPECT_EQ(*kind->option_prefix == '\0', *kind->program == '\0');
    }
    // What reads only and what changes, for the kinds a dry run would tell apart.
    EXPECT_TRUE(glfs_kind::heal_listing.reads_only);
    EXPECT_TRUE(glfs_kind::gluster_query.reads_only);
    EXPECT_FALSE(glfs_kind::gluster_change.reads_only);
    EXPECT_FALSE(glfs_kind::service_change.reads_only);
    EXPECT_FALSE(glfs_kind::node_script.reads_only);
}

TEST(GlfsDeadlines, CommandsAreStoppedAtTheirDeadline) {
    RealCommands real;
    // From the table (through the registry), and set on the command.
    real.fakes.registry->set("Spoolward", "nGlusterLocalCommandTimeout", "1");
    for (glfs_command command : {glfs_command(glfs_kind::local_query, "sleep 30"),
                                 glfs_command(glfs_kind::local_query, "sleep 31").deadline(1)}) {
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
    EXPECT_EQ(glfs_command(glfs_kind::local_query, "exit 124").deadline(30).run([](const char*) {}), 124);
    EXPECT_EQ(real.stopped_lines().size(), 2u);

    // run_or_throw throws the usual failure.
    EXPECT_THROW(
        glfs_command(glfs_kind::local_query, "sleep 32").deadline(1).run_or_throw("t", "f", [](const char*) {}),
        ZqException);
    EXPECT_EQ(real.stopped_lines().size(), 3u);
}

// Lines read from a command (glfs_command::read_lines), with the real runner.
int read_each(const glfs_command& command, const std::function<void(std::string_view)>& on_line) {
    return command
        .read_lines(
            "t", "f", [](const char*) {}, on_line)
        .status;
}

TEST(GlfsDeadlines, PipesAreStoppedAtTheirDeadline) {
    RealCommands real;
    for (const char* line : {"echo first; sleep 30", "echo first; exec >/dev/null; sleep 30"}) {
        Strings lines;
        const Clock::time_point start = Clock::now();
        const glfs_command command = glfs_command(glfs_kind::local_query, line).deadline(1);
        EXPECT_EQ(read_each(command, [&](std::string_view l) { lines.emplace_back(l); }), 124) << line;
        EXPECT_LT(seconds_since(start), 20) << line;
        EXPECT_EQ(lines, Strings{"first"}) << line;
    }
    EXPECT_EQ(real.stopped_lines(), (Strings{"Command [echo first; sleep 30] stopped at its deadline of [1] s",
                                             "Command [echo first; exec >/dev/null; sleep 30] stopped at its "
                                             "deadline of [1] s"}));
    Strings lines;
    EXPECT_EQ(read_each(glfs_command(glfs_kind::local_query, "printf 'a\\nb\\n'"),
                        [&](std::string_view l) { lines.emplace_back(l); }),
              0);
    EXPECT_EQ(lines, (Strings{"a", "b"}));
    EXPECT_THROW(read_each(glfs_command(glfs_kind::local_query, "x").refuse("no"), [](std::string_view) {}),
                 ZqException);
}

// Memory follows what is returned: a line without an end is not gathered
// without limit.
TEST(GlfsDeadlines, ALineOverTheLimitEndsTheRead) {
    RealCommands real;
    std::size_t longest = 0;
    std::size_t count = 0;
    const int status = read_each(
        glfs_command(glfs_kind::local_query, "echo short; head -c 3000000 /dev/zero | tr '\\0' a; echo; echo after"),
        [&](std::string_view l) {
            longest = std::max(longest, l.size());
            ++count;
        });
    EXPECT_EQ(status, glfs_output::kLineTooLong);
    EXPECT_EQ(count, 1u);
    EXPECT_LE(longest, glfs_output::kMaxLineBytes);

    // A line just within the limit is read whole.
    std::size_t whole = 0;
    EXPECT_EQ(read_each(glfs_command(glfs_kind::local_query, "head -c 1048576 /dev/zero | tr '\\0' b; echo"),
                        [&](std::string_view l) { whole = l.size(); }),
              0);
    EXPECT_EQ(whole, glfs_output::kMaxLineBytes);
}

}  // namespace
