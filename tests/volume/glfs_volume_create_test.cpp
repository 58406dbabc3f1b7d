// glfs_volume creation and lifecycle: exact command lines, logs, failures,
// and the node-balanced brick order.
#include <gtest/gtest.h>

#include <functional>

#include "glfs_volume.h"
#include "support/zq_expect.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// Wraps each path in a glfs_brick and appends it in list order. The create tests below rely on
// that order, because distribute and replicate commands keep it while disperse commands reorder
// the bricks by node.
void add_bricks(glfs_volume& volume, const Strings& names) {
    for (const auto& name : names) {
        glfs_brick brick(name);
        volume.add_brick(brick, false, false);
    }
}

// Builds a volume of the given type from brick strings. The name defaults to "vol1", which every
// expected command and log line in this file assumes unless a test passes another name.
glfs_volume make_volume(glfs_volume_type type, const Strings& bricks, const std::string& name = "vol1") {
    glfs_volume volume(name, "", type);
    add_bricks(volume, bricks);
    return volume;
}

// Scripts each of `commands` to succeed without output.
void succeed_on(HostFakes& fakes, const Strings& commands) {
    // Matching is exact, so a command that differs by even one trailing blank, such as the "force
    // " ending of the disperse create, would not match its scripted response.
    for (const auto& command : commands) fakes.runner.on_exact(command, ScriptedResponse{});
}

// One row per volume operation: its log tag, a call that runs it on a prepared volume, the one
// command it must run, and the tag's log lines for the success run and the failure run.
struct CommandCase {
    const char* tag;
    // Returns the operation's result. Any factor setters the operation needs are called inside the
    // lambda, so each row prepares its own volume.
    std::function<int(glfs_volume&)> call;
    const char* command;
    Strings success_log;  // tag's lines on success
    Strings failure_log;  // tag's lines on failure (stderr "boom")
};

// Parameterised over CommandCase so that every operation is checked by the same two-run body.
class VolumeCommand : public ::testing::TestWithParam<CommandCase> {};

// Each operation runs exactly its command; success logs and returns 0, a
// failure logs the standard error and throws it.
TEST_P(VolumeCommand, RunsCommandAndReportsOutcome) {
    const CommandCase& c = GetParam();
    {
        // Each run gets its own fakes, so the command list and the log of the success run do not
        // carry into the failure run.
        HostFakes fakes;
        // Both runs set the same debug level, so the lines logged under the tag are compared under
        // the same setting.
        fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
        succeed_on(fakes, {c.command});
        glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"node1:/ws/b1", "node2:/ws/b2"});
        // Zero is the success result that every operation here returns.
        EXPECT_EQ(c.call(volume), 0);
        // Comparing the whole list proves the operation runs its command exactly once and nothing
        // else.
        EXPECT_EQ(fakes.runner.commands(), Strings{c.command});
        EXPECT_EQ(fakes.log.messages_with_tag(c.tag), c.success_log);
    }
    {
        HostFakes fakes;
        fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
        // Exit status 1 with stderr "boom" makes the one command fail.
        fakes.runner.on_exact(c.command, ScriptedResponse{1, "", "boom"});
        glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"node1:/ws/b1", "node2:/ws/b2"});
        // The support macro checks the thrown exception against the tag as origin, "boom" as its
        // text, the class name and -1.
        EXPECT_ZQ_THROW_FROM(c.call(volume), c.tag, "boom", "glfs_volume", -1);
        // On failure the log keeps the "will be ... using command" line and adds the error line in
        // place of the success line.
        EXPECT_EQ(fakes.log.messages_with_tag(c.tag), c.failure_log);
    }
}

// Two bricks on two nodes in a distribute volume. Each row's expected command lists them in the
// order given, node1 then node2.
INSTANTIATE_TEST_SUITE_P(
    Operations, VolumeCommand,
    ::testing::Values(
        CommandCase{"glfs_volume::create_distributed_volume",
                    [](glfs_volume& v) { return v.create_distributed_volume(); },
                    "gluster volume create vol1 node1:/ws/b1 node2:/ws/b2",
                    {"Volume [vol1] distribution volume will be created using command [gluster volume create vol1 "
                     "node1:/ws/b1 node2:/ws/b2]",
                     "Succesfully created distribution volume [vol1]"},
                    {"Volume [vol1] distribution volume will be created using command [gluster volume create vol1 "
                     "node1:/ws/b1 node2:/ws/b2]",
                     "Volume [vol1] distribution volume creation failed with error [boom]"}},
        CommandCase{"glfs_volume::create_replication_volume",
                    [](glfs_volume& v) {
                        // Replication factor 2 appears as "rep 2" between the volume name and the
                        // bricks.
                        v.set_replication_factor(2);
                        return v.create_replication_volume();
                    },
                    "gluster volume create vol1 rep 2 node1:/ws/b1 node2:/ws/b2",
                    {"Volume [vol1] replication volume will be created using command [gluster volume create vol1 rep 2 "
                     "node1:/ws/b1 node2:/ws/b2]",
                     "Succesfully created replication volume [vol1]"},
                    {"Volume [vol1] replication volume will be created using command [gluster volume create vol1 rep 2 "
                     "node1:/ws/b1 node2:/ws/b2]",
                     "Volume [vol1] replication volume creation failed with error [boom]"}},
        CommandCase{"glfs_volume::create_disperse_volume",
                    [](glfs_volume& v) {
                        // Dispersion 2 and redundancy 1 give "disperse 2 redundancy 1" before the
                        // bricks. The command ends in "force " with a trailing blank, which the
                        // exact match requires.
                        v.set_dispersion_factor(2);
                        v.set_redundancy_factor(1);
                        return v.create_disperse_volume();
                    },
                    "gluster volume create vol1 disperse 2 redundancy 1 node1:/ws/b1 node2:/ws/b2 force ",
                    {"Volume [vol1] disperse volume will be created using command [gluster volume create vol1 "
                     "disperse 2 redundancy 1 node1:/ws/b1 node2:/ws/b2 force ]",
                     "Succesfully created disperse volume [vol1]"},
                    {"Volume [vol1] disperse volume will be created using command [gluster volume create vol1 "
                     "disperse 2 redundancy 1 node1:/ws/b1 node2:/ws/b2 force ]",
                     "Volume [vol1] disperse volume creation failed with error [boom]"}},
        CommandCase{"glfs_volume::start_volume",
                    [](glfs_volume& v) { return v.start_volume(); },
                    "gluster volume start vol1",
                    {"Volume [vol1] will be started using command [gluster volume start vol1]",
                     "Succesfully started volume [vol1]"},
                    {"Volume [vol1] will be started using command [gluster volume start vol1]",
                     "Failed to start volume [vol1] error [boom]"}},
        CommandCase{"glfs_volume::stop_volume",
                    [](glfs_volume& v) { return v.stop_volume(); },
                    "gluster volume stop vol1 --mode=script",
                    {"Volume [vol1] will be stopped using command [gluster volume stop vol1 --mode=script]",
                     "Succesfully stopped volume [vol1]"},
                    {"Volume [vol1] will be stopped using command [gluster volume stop vol1 --mode=script]",
                     "Failed to stop volume [vol1] error [boom]"}},
        CommandCase{"glfs_volume::sync_volume",
                    [](glfs_volume& v) { return v.sync_volume("node2"); },
                    "gluster volume sync node2 vol1 --mode=script",
                    {"Volume [vol1] will be synced using command [gluster volume sync node2 vol1 --mode=script]",
                     "Succesfully synced volume [vol1]"},
                    {"Volume [vol1] will be synced using command [gluster volume sync node2 vol1 --mode=script]",
                     "Failed to sync volume [vol1] error [boom]"}},
        CommandCase{"glfs_volume::set_volume_tunable_param",
                    [](glfs_volume& v) { return v.set_volume_tunable_param("auth.allow", "node1,node2"); },
                    "gluster volume set vol1 auth.allow node1,node2",
                    {"Volume [vol1] parameter [auth.allow] will be set using command [gluster volume set vol1 "
                     "auth.allow node1,node2]"},
                    {"Volume [vol1] parameter [auth.allow] will be set using command [gluster volume set vol1 "
                     "auth.allow node1,node2]",
                     "Volume [vol1] failed to set parameter [auth.allow] command [gluster volume set vol1 auth.allow "
                     "node1,node2] failed error [boom]"}}));

// Each piece holding a blank or a shell metacharacter is expected in single quotes, so a shell
// reads it as one literal word and runs no inner command.
TEST(VolumeCommandQuoting, HostilePiecesAreSingleQuoted) {
    HostFakes fakes;
    // A single quote inside a value is written as '\'' (close the quote, add an escaped quote,
    // reopen), as the last command shows for "it's `id`". Plain words such as auth.allow stay
    // bare.
    const Strings expected = {
        "gluster volume create 'v; touch CANARY' 'node1:/ws/my brick'",
        "gluster volume sync '$(reboot)' 'v; touch CANARY' --mode=script",
        "gluster volume set 'v; touch CANARY' auth.allow '*'",
        "gluster volume set 'v; touch CANARY' user.x 'it'\\''s `id`'",
    };
    // Only the quoted forms are scripted, so an unquoted form would not be matched by the runner.
    succeed_on(fakes, expected);
    // The volume name holds a semicolon and the brick path holds a blank, so both the name and the
    // brick are quoted.
    glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"node1:/ws/my brick"}, "v; touch CANARY");
    volume.create_distributed_volume();
    volume.sync_volume("$(reboot)");
    volume.set_volume_tunable_param("auth.allow", "*");
    volume.set_volume_tunable_param("user.x", "it's `id`");
    // The four calls run in order and nothing else runs.
    EXPECT_EQ(fakes.runner.commands(), expected);
}

// ---- create_volume -----------------------------------------------------------

TEST(SetVolumeTunableParam, SecretLookingValueNeverReachesTheLog) {
    HostFakes fakes;
    const std::string command = "gluster volume set vol1 auth.ssl-key s3cr3tvalue";
    // The two responses for the same command are used in turn: the first call succeeds and the
    // second fails with stderr "bad key".
    fakes.runner.on_exact(command, std::vector<ScriptedResponse>{{0, "", ""}, {1, "", "bad key"}});
    glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"node1:/ws/b1"});
    // The succeeding call is included so that the success path's log lines are also checked for
    // the value below.
    volume.set_volume_tunable_param("auth.ssl-key", "s3cr3tvalue");
    EXPECT_ZQ_THROW(volume.set_volume_tunable_param("auth.ssl-key", "s3cr3tvalue"), "bad key");
    EXPECT_EQ(fakes.runner.commands(), (Strings{command, command}));
    // The failure line shows the value as <hidden>, while the key and the error text stay
    // readable.
    EXPECT_TRUE(fakes.log.contains(0,
                                   "Volume [vol1] failed to set parameter [auth.ssl-key] command [gluster volume "
                                   "set vol1 auth.ssl-key <hidden>] failed error [bad key]"));
    // Every logged line from both calls is scanned for the value's text.
    for (const auto& line : fakes.log.lines())
        EXPECT_EQ(line.message.find("s3cr3t"), std::string::npos) << line.message;
}

// gluster reads the key and value again after the shell: the "group" key
// applies the file groups/<value>, and a line end in a value comes back as
// more lines of `gluster volume info`. Such settings throw before anything
// runs; ordinary ones run as they stand.
TEST(SetVolumeTunableParam, TextGlusterWouldReadAgainIsRefusedBeforeAnythingRuns) {
    // reason is used twice: as the expected exception text and as part of the logged error line.
    struct Case {
        const char* name;
        std::string key;
        std::string value;
        std::string reason;  // empty: the command runs
    };
    // The refused rows cover group values that are paths or empty, the key GROUP in capitals
    // handled like group, control characters in a key or a value, and keys with characters other
    // than letters, digits, dot, dash and underscore. The last two rows must run.
    const std::vector<Case> cases = {
        {"group file by path", "group", "../../../../tmp/x", "group [../../../../tmp/x] is not a plain group name"},
        {"group file by absolute path", "group", "/etc/x", "group [/etc/x] is not a plain group name"},
        {"group dot-dot", "group", "..", "group [..] is not a plain group name"},
        {"empty group", "group", "", "group [] is not a plain group name"},
        {"group in capitals", "GROUP", "../x", "group [../x] is not a plain group name"},
        {"line end in a value", "user.x", "x\nBrick9: localhost:/etc",
         "value of option [user.x] holds a control character"},
        {"carriage return in a value", "user.x", "x\r", "value of option [user.x] holds a control character"},
        {"line end in a key", "user.x\nBrick9", "x", "option key holds a control character"},
        {"key with a slash", "user/x", "x",
         "option key [user/x] is not an option name (letters, digits, \".\", \"-\", \"_\")"},
        {"key with a blank", "user x", "x",
         "option key [user x] is not an option name (letters, digits, \".\", \"-\", \"_\")"},
        {"empty key", "", "x", "option key [] is not an option name (letters, digits, \".\", \"-\", \"_\")"},
        {"a real group", "group", "metadata-cache", ""},
        {"a user option with blanks", "user.my_tag-1", "two words", ""},
    };
    for (const auto& c : cases) {
        HostFakes fakes;
        // Any set command succeeds, so a row that is not refused runs whatever command it builds.
        fakes.runner.on_prefix("gluster volume set ", ScriptedResponse{});
        glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"node1:/ws/b1"});
        // An empty reason means the setting is accepted: it returns 0 and runs exactly one
        // command.
        if (c.reason.empty()) {
            EXPECT_EQ(volume.set_volume_tunable_param(c.key, c.value), 0) << c.name;
            EXPECT_EQ(fakes.runner.commands().size(), 1u) << c.name;
            continue;
        }
        // The refusal is thrown under the set_volume_tunable_param tag, with the row's reason as
        // its text.
        EXPECT_ZQ_THROW_TAG(volume.set_volume_tunable_param(c.key, c.value), "glfs_volume::set_volume_tunable_param",
                            c.reason);
        // Nothing reaches the runner, so refused text never reaches gluster.
        EXPECT_TRUE(fakes.runner.commands().empty()) << c.name;
        // The logged line shows <refused> and <refused option> in place of the key and the option,
        // followed by the reason.
        EXPECT_TRUE(fakes.log.contains(0,
                                       "Volume [vol1] failed to set parameter [<refused>] command [gluster volume set "
                                       "vol1 <refused option>] failed error [" +
                                           c.reason + "]"))
            << c.name;
    }
}

// A replicate volume with one brick and no factors set fails validation, so create_volume throws
// before running any command.
TEST(CreateVolume, InvalidParametersRunNothing) {
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_REPLICATE, {"node1:/b"});
    EXPECT_ZQ_THROW_TAG(volume.create_volume(), "glfs_volume::create_volume",
                        "Gluster volume parameter validation failed");
    EXPECT_TRUE(fakes.runner.commands().empty());
    // The log holds only the request line and the validation failure.
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::create_volume"),
              (Strings{"Received request to create a new GlusterFS volume [vol1]",
                       "Volume [vol1] parameter validation failed"}));
}

// One row per volume type: the factors to set, the bricks in the order added, and the commands
// create_volume must run, with create first and start last.
struct CreateCase {
    glfs_volume_type type;
    unsigned int dispersion, redundancy, replication;
    Strings bricks;
    Strings commands;
};

class CreateVolume : public ::testing::TestWithParam<CreateCase> {};

// Each row is run twice. create_volume must run all the commands, and create_volume_stopped must
// run the same commands without the final start.
TEST_P(CreateVolume, CreatesByTypeThenStarts) {
    const CreateCase& c = GetParam();
    HostFakes fakes;
    succeed_on(fakes, c.commands);
    glfs_volume volume = make_volume(c.type, c.bricks);
    // All three factors are set on every row, with zero for the ones the type does not use.
    volume.set_dispersion_factor(c.dispersion);
    volume.set_redundancy_factor(c.redundancy);
    volume.set_replication_factor(c.replication);
    EXPECT_EQ(volume.create_volume(), 0);
    EXPECT_EQ(fakes.runner.commands(), c.commands);
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::create_volume"),
              (Strings{"Received request to create a new GlusterFS volume [vol1]", "Succesfully created volume [vol1]",
                       "Succesfully started volume [vol1]"}));

    // The same volume created without the start.
    HostFakes stopped;
    succeed_on(stopped, c.commands);
    glfs_volume again = make_volume(c.type, c.bricks);
    again.set_dispersion_factor(c.dispersion);
    again.set_redundancy_factor(c.redundancy);
    again.set_replication_factor(c.replication);
    EXPECT_EQ(again.create_volume_stopped(), 0);
    // Dropping the last expected command leaves only the create, so the stopped variant must run
    // no start.
    EXPECT_EQ(stopped.runner.commands(), Strings(c.commands.begin(), c.commands.end() - 1));
}

// Distribute and replicate keep the bricks as added, so beta stays before alpha. Both disperse
// rows are reordered one brick per node per pass, in node-name order: n2,n2,n1,n1,n3,n3 becomes
// n1:/b1 n2:/b1 n3:/b1, then n1:/b2 n2:/b2 n3:/b2.
INSTANTIATE_TEST_SUITE_P(
    Types, CreateVolume,
    ::testing::Values(
        CreateCase{GLFS_VOL_DISTRIBUTE,
                   0,
                   0,
                   0,
                   {"beta:/b", "alpha:/b"},
                   {"gluster volume create vol1 beta:/b alpha:/b", "gluster volume start vol1"}},
        CreateCase{GLFS_VOL_REPLICATE,
                   0,
                   0,
                   2,
                   {"alpha:/b", "beta:/b"},
                   {"gluster volume create vol1 rep 2 alpha:/b beta:/b", "gluster volume start vol1"}},
        CreateCase{GLFS_VOL_DISPERSE,
                   3,
                   1,
                   0,
                   {"n2:/b1", "n2:/b2", "n1:/b1", "n1:/b2", "n3:/b1", "n3:/b2"},
                   {"gluster volume create vol1 disperse 3 redundancy 1 n1:/b1 n2:/b1 n3:/b1 n1:/b2 n2:/b2 n3:/b2 "
                    "force ",
                    "gluster volume start vol1"}},
        // Distributed-disperse is created with the disperse command: gluster
        // makes two sets of three from six bricks.
        CreateCase{GLFS_VOL_DISTRIBUTED_DISPERSE,
                   3,
                   1,
                   0,
                   {"n1:/b1", "n1:/b2", "n2:/b1", "n2:/b2", "n3:/b1", "n3:/b2"},
                   {"gluster volume create vol1 disperse 3 redundancy 1 n1:/b1 n2:/b1 n3:/b1 n1:/b2 n2:/b2 n3:/b2 "
                    "force ",
                    "gluster volume start vol1"}}));

// A failing create stops create_volume, so the start is never run.
TEST(CreateVolume, CreateFailureIsLoggedAndRethrownWithoutStarting) {
    HostFakes fakes;
    fakes.runner.on_prefix("gluster volume create", ScriptedResponse{1, "", "volume create: vol1: failed: exists"});
    glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"alpha:/b"});
    // The exception keeps the tag of the inner create_distributed_volume call and gluster's stderr
    // as its text, while create_volume adds its own failure line to the log.
    EXPECT_ZQ_THROW_TAG(volume.create_volume(), "glfs_volume::create_distributed_volume",
                        "volume create: vol1: failed: exists");
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume create vol1 alpha:/b"});
    EXPECT_TRUE(fakes.log.contains(0, "Failed to create volume [vol1]"));
}

TEST(CreateVolume, StartFailureLeavesVolumeCreated) {
    HostFakes fakes;
    succeed_on(fakes, {"gluster volume create vol1 alpha:/b"});
    // The create succeeds and the start fails, so the volume already exists when the exception
    // comes out.
    fakes.runner.on_prefix("gluster volume start", ScriptedResponse{1, "", "no brick online"});
    glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTE, {"alpha:/b"});
    EXPECT_THROW(volume.create_volume(), ZqException);
    EXPECT_EQ(fakes.runner.commands(), (Strings{"gluster volume create vol1 alpha:/b", "gluster volume start vol1"}));
    // The create's success line is logged before the start failure line, so the log tells which
    // step failed.
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::create_volume"),
              (Strings{"Received request to create a new GlusterFS volume [vol1]", "Succesfully created volume [vol1]",
                       "Failed to start volume [vol1]"}));
}

TEST(CreateVolume, TooFewNodesForDisperseSetFailsBeforeAnyCommand) {
    HostFakes fakes;
    // Six bricks pass validation, but two on one host with one elsewhere
    // cannot be balanced into a set of 6.
    glfs_volume volume = make_volume(GLFS_VOL_DISPERSE, {"n1:/a", "n1:/b", "n1:/c", "n1:/d", "n1:/e", "n2:/a"});
    // Five bricks on n1 and one on n2 give two nodes with a minimum of one brick each. Only two
    // bricks can be balanced, fewer than the six the factor needs.
    volume.set_dispersion_factor(6);
    volume.set_redundancy_factor(2);
    // Validation passes but the brick sort throws, and create_volume logs its failure line as the
    // exception passes through.
    EXPECT_ZQ_THROW(volume.create_volume(),
                    "Combination of number of nodes and Bricks per node does not satisfy dispersion factor");
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(fakes.log.contains(0, "Failed to create volume [vol1]"));
}

// ---- create_sorted_brick_list ------------------------------------------------

struct SortCase {
    // Zero stands for a volume with no dispersion factor, where the sort keeps every brick.
    unsigned int dispersion;
    Strings bricks;
    // Each brick in the expected string is preceded by a blank. With no bricks and no factor the
    // string is empty.
    const char* expected;  // nullptr: throws
    // The node count and the minimum per node are logged in both the passing rows and the throwing
    // rows.
    const char* counts;    // "num of nodes [..] minimum ... [..]" tail
};

class SortedBrickList : public ::testing::TestWithParam<SortCase> {};

// Checks the returned string, the log lines, and that the input list is left as it was.
TEST_P(SortedBrickList, InterleavesByNode) {
    const SortCase& c = GetParam();
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_dispersion_factor(c.dispersion);
    std::list<glfs_brick> bricks;
    for (const auto& b : c.bricks) bricks.emplace_back(b);
    // This copy, taken before the call, lets the test prove the sort neither reorders nor removes
    // bricks in the caller's list.
    const std::list<glfs_brick> before = bricks;
    // A null expected value marks a row that throws. Two nodes of one brick each give two bricks,
    // fewer than dispersion 3; an empty list has no nodes.
    if (c.expected) {
        EXPECT_EQ(volume.create_sorted_brick_list(bricks), c.expected);
        EXPECT_TRUE(fakes.log.contains(0, std::string("Volume [vol1] Created sorted brick list [") + c.expected + "]"));
    } else {
        EXPECT_ZQ_THROW_TAG(volume.create_sorted_brick_list(bricks), "glfs_volume::create_sorted_brick_list",
                            "Combination of number of nodes and Bricks per node does not satisfy dispersion factor");
    }
    // The counts line is logged even when the call throws, so it is checked in every row.
    EXPECT_TRUE(fakes.log.contains(0, std::string("Volume [vol1] ") + c.counts));
    ASSERT_EQ(bricks.size(), before.size());
    auto it = before.begin();
    for (const auto& b : bricks) EXPECT_EQ(b.get_brick_path(), (it++)->get_brick_path());
}

// Three nodes holding three, two and four bricks. The minimum per node is two, set by beta.
const Strings kAlphaBetaGamma = {"alpha:/a1", "alpha:/a2", "alpha:/a3", "beta:/b1", "beta:/b2",
                                 "gamma:/g1", "gamma:/g2", "gamma:/g3", "gamma:/g4"};

// With dispersion 6, three nodes times a minimum of two give six bricks, taken one per node per
// pass in node-name order: alpha:/a1 beta:/b1 gamma:/g1, then alpha:/a2 beta:/b2 gamma:/g2. The
// extra alpha and gamma bricks are left out. With dispersion 0 those extras follow the two
// interleaved passes, in node order.
INSTANTIATE_TEST_SUITE_P(
    Table, SortedBrickList,
    ::testing::Values(
        SortCase{6, kAlphaBetaGamma, " alpha:/a1 beta:/b1 gamma:/g1 alpha:/a2 beta:/b2 gamma:/g2",
                 "num of nodes [3] minimum number of bricks on each node [2]"},
        SortCase{3,
                 {"gamma:/g1", "alpha:/a1", "beta:/b1"},
                 " alpha:/a1 beta:/b1 gamma:/g1",
                 "num of nodes [3] minimum number of bricks on each node [1]"},
        SortCase{3, {"n1:/a", "n2:/a"}, nullptr, "num of nodes [2] minimum number of bricks on each node [1]"},
        SortCase{3, {}, nullptr, "num of nodes [0] minimum number of bricks on each node [16777215]"},
        // No dispersion factor (distribute, replicate): every brick is kept.
        SortCase{0, kAlphaBetaGamma,
                 " alpha:/a1 beta:/b1 gamma:/g1 alpha:/a2 beta:/b2 gamma:/g2 alpha:/a3 gamma:/g3 gamma:/g4",
                 "num of nodes [3] minimum number of bricks on each node [2]"},
        SortCase{0, {}, "", "num of nodes [0] minimum number of bricks on each node [16777215]"}));

// One uneven row: the factor, the bricks, the expected log line and the expected exception text.
struct UnevenCase {
    unsigned int dispersion;
    Strings bricks;
    const char* log;
    const char* message;
};

// Whole passes over the nodes that do not make whole disperse sets: the
// list is refused with its counts before any command could use it.
TEST(SortedBrickList, ListThatIsNotWholeDisperseSetsThrowsWithTheCounts) {
    // By these rows' numbers, nodes times the minimum per node is lowered to a multiple of the
    // factor, then divided by the node count into whole passes, and the pass bricks must be a
    // multiple of the factor. For kAlphaBetaGamma with factor 4: 3 × 2 = 6, lowered to 4, gives
    // one pass of 3.
    const std::vector<UnevenCase> cases = {
        // Three nodes of two bricks, dispersion 4: six lowered to four gives
        // one pass of three bricks.
        {4,
         {"n1:/a", "n1:/b", "n2:/a", "n2:/b", "n3:/a", "n3:/b"},
         "Volume [vol1] sorted brick list of [3] bricks on [3] nodes is not a multiple of dispersion factor [4]",
         "Sorted brick list of 3 bricks on 3 nodes is not a multiple of dispersion factor 4"},
        {4, kAlphaBetaGamma,
         "Volume [vol1] sorted brick list of [3] bricks on [3] nodes is not a multiple of dispersion factor [4]",
         "Sorted brick list of 3 bricks on 3 nodes is not a multiple of dispersion factor 4"},
        // Four nodes of one brick, dispersion 3: no whole pass fits.
        {3,
         {"n1:/a", "n2:/a", "n3:/a", "n4:/a"},
         "Volume [vol1] sorted brick list of [0] bricks on [4] nodes is not a multiple of dispersion factor [3]",
         "Sorted brick list of 0 bricks on 4 nodes is not a multiple of dispersion factor 3"},
        // Two nodes of five bricks, dispersion 3: ten lowered to nine gives
        // four passes of two.
        {3,
         {"n1:/a", "n1:/b", "n1:/c", "n1:/d", "n1:/e", "n2:/a", "n2:/b", "n2:/c", "n2:/d", "n2:/e"},
         "Volume [vol1] sorted brick list of [8] bricks on [2] nodes is not a multiple of dispersion factor [3]",
         "Sorted brick list of 8 bricks on 2 nodes is not a multiple of dispersion factor 3"},
    };
    // A fresh volume and fresh fakes for each row keep the logs of different rows apart.
    for (const UnevenCase& c : cases) {
        SCOPED_TRACE(c.log);
        HostFakes fakes;
        glfs_volume volume;
        volume.set_vol_name("vol1");
        volume.set_dispersion_factor(c.dispersion);
        std::list<glfs_brick> bricks;
        for (const auto& b : c.bricks) bricks.emplace_back(b);
        // The exception text gives the counts without brackets, while the logged line puts them in
        // brackets.
        EXPECT_ZQ_THROW_FROM(volume.create_sorted_brick_list(bricks), "glfs_volume::create_sorted_brick_list",
                             c.message, "glfs_volume", -1);
        EXPECT_TRUE(fakes.log.contains(0, c.log));
        // No "Created sorted brick list" line is logged for a refused list.
        EXPECT_FALSE(fakes.log.contains(0, std::string("Volume [vol1] Created sorted brick list")));
    }
}

// The disperse create of such a volume passes validation and then runs
// nothing: the same list would make gluster fail.
TEST(CreateVolume, UnevenDisperseSetsFailBeforeAnyCommand) {
    // Two bricks on each of three nodes, with dispersion 4 and redundancy 1.
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_DISPERSE, {"n1:/a", "n1:/b", "n2:/a", "n2:/b", "n3:/a", "n3:/b"});
    volume.set_dispersion_factor(4);
    volume.set_redundancy_factor(1);
    // validate_params accepts these factors, so the refusal below comes from the sort and not from
    // validation.
    ASSERT_TRUE(volume.validate_params());
    // The exception comes out with the sort's tag, before any create command is built.
    EXPECT_ZQ_THROW_TAG(volume.create_volume(), "glfs_volume::create_sorted_brick_list",
                        "Sorted brick list of 3 bricks on 3 nodes is not a multiple of dispersion factor 4");
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(fakes.log.contains(0, "Failed to create volume [vol1]"));
}

TEST(SortedBrickListLog, DoesNotSatisfyLineNamesTheCounts) {
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_dispersion_factor(3);
    // One brick on each of two nodes gives two in total, fewer than dispersion 3.
    std::list<glfs_brick> bricks{glfs_brick(std::string("n1:/a")), glfs_brick(std::string("n2:/a"))};
    EXPECT_THROW(volume.create_sorted_brick_list(bricks), ZqException);
    // The failure line names the node count, the minimum bricks per node and the factor.
    EXPECT_TRUE(fakes.log.contains(
        0, "Volume [vol1] number of nodes [2] minimum bricks per node [1] does not satisfy dispersion factor [3]"));
}

}  // namespace
