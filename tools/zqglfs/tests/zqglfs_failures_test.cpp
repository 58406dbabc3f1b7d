// A failure never reads as success: the read commands with glusterd down
// and with a command stopped at its deadline fail with the reason and the
// log, never with a count of 0; malformed arguments are usage errors before
// anything runs; a dry run whose reads fail fails, and a dry run leaves no
// success line in the library's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/gluster10.h"
#include "watch.h"
#include "zqglfs.h"
#include "zqglfs_run.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqglfs::json;
using zqglfs_testing::join;
using zqglfs_testing::lines_of;
using zqglfs_testing::Outcome;
using zqglfs_testing::SchemaCheck;
using zqglfs_testing::zqglfs_run;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

const char* const kGlusterdDown = "Connection failed. Please check if gluster daemon is operational.";

// No firewall modules: the firewall part reads "none" without commands.
void no_firewall(HostFakes& fakes) {
    fakes.tables.module_list = fakes.dir.file("modules");
    std::ofstream(fakes.tables.module_list) << "";
}

// glusterd stopped on this node: every gluster command as captured.
void glusterd_down(HostFakes& fakes) {
    fakes.runner.on_exact("gluster peer status", gluster10::capture("glusterd_down_peer_status"));
    fakes.runner.on_exact("gluster volume list", gluster10::capture("glusterd_down_volume_list"));
    fakes.runner.on_exact("gluster volume info vrep", gluster10::capture("glusterd_down_volume_info_vrep"));
    fakes.runner.on_exact("gluster volume heal vrep statistics heal-count 2>&1",
                          gluster10::capture_merged("glusterd_down_heal_count_vrep"));
    fakes.runner.on_exact("gluster volume heal vrep info", gluster10::capture("glusterd_down_volume_heal_vrep_info"));
    fakes.runner.on_exact("gluster volume status vrep", gluster10::capture("glusterd_down_volume_status_vrep"));
}

// Every gluster command stopped at its deadline (glusterd frozen).
void deadline_reached(HostFakes& fakes) {
    fakes.runner.on_prefix("gluster ", ScriptedResponse{0, "", "", zqhost::ExitKind::timed_out});
}

struct Scenario {
    const char* name;
    void (*script)(HostFakes&);
    const char* kind;
    const char* reason;  // in the message
};

const Scenario kScenarios[] = {
    {"glusterd down", glusterd_down, "unreachable", kGlusterdDown},
    {"deadline reached", deadline_reached, "timeout", "deadline"},
};

const std::vector<std::vector<std::string>> kQueries = {
    {"status"},
    {"heal", "info", "vrep"},
    {"heal", "info", "vrep", "--count"},
    {"heal", "info", "vrep", "--brick", "node1:/ws/disk1/vrep"},
    {"peer", "list"},
    {"volume", "list"},
    {"volume", "info", "vrep"},
};

TEST(ZqglfsFailure, QueriesFailWithTheKindTheReasonAndTheLogAndNeverACountOfZero) {
    SchemaCheck schema;
    for (const Scenario& scenario : kScenarios) {
        for (const auto& query : kQueries) {
            const std::string what = std::string(scenario.name) + ":" + join(query);
            HostFakes fakes;
            no_firewall(fakes);
            scenario.script(fakes);
            std::vector<std::string> args = {"--json"};
            args.insert(args.end(), query.begin(), query.end());
            const Outcome outcome = zqglfs_run(args);
            EXPECT_EQ(outcome.status, zqglfs::kFailed) << what;
            const json document = schema.take(outcome, what);
            const json& error = document["error"];
            ASSERT_TRUE(error.is_object()) << what << ": " << outcome.out;
            EXPECT_EQ(error["kind"], scenario.kind) << what;
            const std::string message = error["message"].get<std::string>();
            EXPECT_NE(message.find(scenario.reason), std::string::npos) << what << ": " << message;
            EXPECT_TRUE(error["command"].is_string()) << what;
            EXPECT_TRUE(std::regex_match(error["log"].get<std::string>(), std::regex("/.*/ZQGlusterFS\\.log")))
                << what << ": " << error["log"];
            // The same reason, with the log, as one line on standard error.
            EXPECT_EQ(outcome.err, "zqglfs: " + message + " (log: " + error["log"].get<std::string>() + ")\n") << what;
            // What could not be read is null: no count, no empty list.
            for (const char* key : {"count", "count_source", "entries", "peers", "volumes"}) {
                if (document.contains(key)) {
                    EXPECT_TRUE(document[key].is_null()) << what << ": " << key;
                }
            }
            EXPECT_TRUE(fakes.runner.unexpected_commands().empty()) << what;

            // Text: the value shown as unknown, never as 0 or none.
            HostFakes again;
            no_firewall(again);
            scenario.script(again);
            const Outcome text = zqglfs_run(query);
            EXPECT_EQ(text.status, zqglfs::kFailed) << what;
            EXPECT_EQ(text.err, outcome.err) << what;
            for (const std::string& line : lines_of(text.out)) {
                EXPECT_FALSE(std::regex_match(line, std::regex("(count|peers|volumes|entries): *(0|-|\\(none\\))")))
                    << what << ": " << line;
            }
            if (query.back() == "--count") {
                EXPECT_TRUE(std::regex_search(text.out, std::regex("(^|\\n)count: +unknown\\n"))) << what << text.out;
            }
        }
    }
}

// gluster prints "does not exist" on standard error, which a pipe does not
// carry: the read is asked once more for its words. A change that failed
// is never run a second time.
TEST(ZqglfsFailure, AReadThatPrintedNothingIsAskedOnceMoreForItsWords) {
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume info nosuchvol", gluster10::capture("volume_info_nosuchvol"));
    const Outcome read = zqglfs_run({"--json", "volume", "info", "nosuchvol"});
    EXPECT_EQ(read.status, zqglfs::kFailed);
    const json error = json::parse(read.out)["error"];
    EXPECT_EQ(error["kind"], "refused");
    EXPECT_EQ(error["message"], "volume info: gluster volume info nosuchvol: Volume nosuchvol does not exist")
        << read.out;
    const std::vector<std::string> asked = fakes.runner.commands();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "gluster volume info nosuchvol"), 2) << join(asked);

    zqhost::testing::ScriptedRunner runner;
    runner.on_exact("gluster volume start vrep", ScriptedResponse{1, "", "volume start: vrep: failed"});
    zqglfs::CommandWatch watch(runner);
    auto pipe = watch.open_pipe("gluster volume start vrep");
    ASSERT_TRUE(pipe);
    EXPECT_NE(pipe->close(), 0);
    EXPECT_EQ(runner.commands(), std::vector<std::string>{"gluster volume start vrep"});
    ASSERT_TRUE(watch.last_failed());
    EXPECT_EQ(watch.last_failed()->said, "");
}

TEST(ZqglfsFailure, MalformedArgumentsAreUsageErrorsBeforeAnythingRuns) {
    SchemaCheck schema;
    const std::vector<std::vector<std::string>> cases = {
        {"volume", "create", "v", "--bricks", "node1/ws/disk1/v"},
        {"volume", "create", "v", "--bricks", "node1:ws/disk1/v"},
        {"volume", "create", "v", "--bricks", ":/ws/disk1/v"},
        {"volume", "create", "v", "--bricks", "node1:/"},
        {"volume", "create", "v", "--bricks", "node1:/ws/disk1/v", "node 2:/ws/disk1/v"},
        {"volume", "extend", "v", "--bricks", "node1:/ws/disk1/v", "node2"},
        {"heal", "info", "v", "--brick", "node1"},
        {"node", "replace", "--volume", "v", "--brick", "node1", "--archive", "/tmp/a.tar"},
        {"heal", "check", "v", "dir/file"},
        {"heal", "check", "v", ""},
        {"volume", "set", "v", "performance.cache size", "1"},
        {"volume", "set", "v", "auth.allow;x", "1"},
        {"volume", "set", "v", "", "1"},
    };
    for (const auto& args : cases) {
        HostFakes fakes;
        const Outcome outcome = zqglfs_run(args);
        EXPECT_EQ(outcome.status, zqglfs::kUsage) << join(args);
        EXPECT_EQ(outcome.out, "") << join(args);
        EXPECT_TRUE(std::regex_match(outcome.err, std::regex("zqglfs: [^\n]+ \\(see --help\\)\n")))
            << join(args) << ": " << outcome.err;
        EXPECT_TRUE(fakes.runner.commands().empty()) << join(args);

        std::vector<std::string> with_json = {"--json"};
        with_json.insert(with_json.end(), args.begin(), args.end());
        const Outcome as_json = zqglfs_run(with_json);
        EXPECT_EQ(as_json.status, zqglfs::kUsage) << join(with_json);
        const json document = schema.take(as_json, join(with_json));
        EXPECT_EQ(document["error"]["kind"], "usage") << join(with_json);
        EXPECT_EQ(as_json.err, outcome.err) << join(with_json);
        EXPECT_TRUE(fakes.runner.commands().empty()) << join(with_json);
    }
}

// The same commands with well-formed arguments get past the parse: the
// table above is refused for its malformed piece only.
TEST(ZqglfsFailure, WellFormedArgumentsPassTheSameChecks) {
    SchemaCheck schema;
    HostFakes fakes;
    const Outcome set = zqglfs_run({"--dry-run", "volume", "set", "v", "performance.cache-size", "1"});
    EXPECT_EQ(set.status, zqglfs::kOk) << set.err;
    EXPECT_EQ(set.out, "gluster volume set v performance.cache-size 1\n");
    fakes.runner.on_exact("gluster volume heal vrep info", gluster10::capture("heal_info_vrep_healthy"));
    const Outcome brick = zqglfs_run({"--json", "heal", "info", "vrep", "--brick", "node1:/ws/disk1/vrep"});
    EXPECT_EQ(brick.status, zqglfs::kOk) << brick.err;
    EXPECT_EQ(schema.take(brick, "heal info --brick")["entries"], json::array());
}

TEST(ZqglfsFailure, DryRunsWhoseReadsFailFailInsteadOfPrintingPartOfAPlan) {
    SchemaCheck schema;
    const struct {
        std::vector<std::string> args;
        void (*script)(HostFakes&);
        const char* kind;
        const char* reason;
    } cases[] = {
        // The probe itself is recorded; the peers it would save the files
        // of cannot be read.
        {{"peer", "probe", "node3"}, glusterd_down, "unreachable", kGlusterdDown},
        {{"peer", "detach", "node3"}, glusterd_down, "unreachable", kGlusterdDown},
        {{"peer", "detach", "node3"}, deadline_reached, "timeout", "deadline"},
        {{"volume", "extend", "vrep", "--bricks", "node1:/ws/disk1/vrep"}, glusterd_down, "unreachable", kGlusterdDown},
        {{"volume", "extend", "vrep", "--bricks", "node1:/ws/disk1/vrep"}, deadline_reached, "timeout", "deadline"},
        {{"volume", "create", "v", "--bricks", "node1:/ws/disk1/v"}, glusterd_down, "unreachable", kGlusterdDown},
    };
    for (const auto& c : cases) {
        for (const bool as_json : {false, true}) {
            std::vector<std::string> args = {"--dry-run"};
            if (as_json) args.insert(args.begin(), "--json");
            args.insert(args.end(), c.args.begin(), c.args.end());
            HostFakes fakes;
            fakes.resolver.set_local("node1", "10.1.1.1");
            c.script(fakes);
            // Whatever the plan would ask of the node tool answers; only the
            // reads of gluster fail.
            fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{0, "", ""});
            const Outcome outcome = zqglfs_run(args);
            EXPECT_EQ(outcome.status, zqglfs::kFailed) << join(args) << ": " << outcome.out;
            EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << join(args) << ": " << outcome.err;
            EXPECT_NE(outcome.err.find("zqglfs-dry-run.log"), std::string::npos) << join(args) << ": " << outcome.err;
            if (as_json) {
                const json document = schema.take(outcome, join(args));
                EXPECT_EQ(document["error"]["kind"], c.kind) << join(args);
                EXPECT_EQ(document["outcome"], "failed") << join(args);
            } else {
                // No plan is printed for a dry run that failed.
                EXPECT_EQ(outcome.out, "") << join(args);
            }
            // The changes were recorded, never run.
            for (const std::string& command : fakes.runner.commands()) {
                EXPECT_EQ(command.find("gluster peer probe"), std::string::npos) << command;
                EXPECT_EQ(command.find("gluster peer detach"), std::string::npos) << command;
                EXPECT_EQ(command.find("add-brick"), std::string::npos) << command;
            }
        }
    }
}

// Every log record with the file it is for.
class FileNamedLog : public zqhost::LogSink {
public:
    struct Line {
        std::string file;
        std::string message;
    };
    void write(const zqhost::LogRecord& record) noexcept override {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back({std::string(record.file_name), std::string(record.message)});
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// The library's log file is "ZQGlusterFS" (the name it publishes).
bool in_library_log(const FileNamedLog::Line& line) {
    return line.file.empty() || line.file == "ZQGlusterFS";
}

bool says_success(const std::string& message) {
    // "Successfully", the library's "Succesfully", "command [...] successful".
    return std::regex_search(message, std::regex("succes", std::regex::icase));
}

TEST(ZqglfsFailure, ADryRunLeavesNoSuccessLineInTheLibrarysLog) {
    const std::vector<std::string> set = {"volume", "set", "vdistdisp", "performance.cache-size", "256MB"};
    // The same change for real writes its success line there: the check
    // can see one.
    {
        HostFakes fakes;
        FileNamedLog log;
        zqhost::HostBackends with_log;
        with_log.log = &log;
        zqhost::ScopedHostBackend installed(with_log);
        fakes.runner.on_exact("gluster volume set vdistdisp performance.cache-size 256MB",
                              gluster10::capture("volume_set_vdistdisp_cache_size"));
        const Outcome done = zqglfs_run(set);
        ASSERT_EQ(done.status, zqglfs::kOk) << done.err;
        bool logged = false;
        for (const auto& line : log.lines()) logged = logged || (in_library_log(line) && says_success(line.message));
        EXPECT_TRUE(logged) << "no success line from the real change";
    }
    std::vector<std::string> dry = {"--dry-run"};
    dry.insert(dry.end(), set.begin(), set.end());
    HostFakes fakes;
    FileNamedLog log;
    zqhost::HostBackends with_log;
    with_log.log = &log;
    zqhost::ScopedHostBackend installed(with_log);
    const Outcome planned = zqglfs_run(dry);
    ASSERT_EQ(planned.status, zqglfs::kOk) << planned.err;
    EXPECT_TRUE(fakes.runner.commands().empty());
    size_t dry_lines = 0;
    for (const auto& line : log.lines()) {
        EXPECT_FALSE(in_library_log(line)) << line.file << ": " << line.message;
        if (line.file == "zqglfs-dry-run") {
            ++dry_lines;
            EXPECT_EQ(line.message.rfind("dry run: ", 0), 0u) << line.message;
        }
    }
    EXPECT_GT(dry_lines, 0u) << "the dry run's lines went nowhere";
}

}  // namespace
