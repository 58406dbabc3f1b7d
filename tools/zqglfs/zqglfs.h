// zqglfs: the operator's command-line tool over the library's public API.
// Each command group registers its sub-commands on the parser (one file per
// group); main() parses, installs the host-seam pieces the run needs
// (progress display, dry-run recorder, the watch on failed commands) and
// runs the chosen action.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zqglfs {

using json = nlohmann::ordered_json;

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The version of the JSON documents ("schema"; zqglfs.schema.json).
constexpr int kSchemaVersion = 1;

// What the chosen command needs from main().
enum class Kind {
    query,        // reads only: --dry-run changes nothing
    change,       // changes the pool or the node: --dry-run records instead
    long_change,  // a change that takes long enough to show progress
    // A long change that does its main work beyond the runner and the
    // registry (files, a volume, its mount): a dry run could not keep it
    // from happening, so it has none.
    long_change_no_dry_run,
};

// Why a command failed, as a script sees it (error.kind in the JSON).
enum class ErrorKind {
    usage,        // the command line is wrong; nothing was asked of the pool
    unreachable,  // glusterd, or the node a command was for, could not be reached
    refused,      // gluster or the library refused the request as given
    failed,       // anything else: a command could not start or failed, the library failed
    timeout,      // a command did not finish within its deadline
};
const char* kind_name(ErrorKind kind);

struct Failure {
    ErrorKind kind = ErrorKind::failed;
    std::string message;
    std::string command;  // the command line whose failure says why; empty when none did
};

class CommandWatch;

// One command's body fills `out` (printed as JSON or aligned text) and
// returns kOk or kFailed; on kFailed `failure` says why.
struct Result {
    json out = json::object();
    std::optional<Failure> failure;
    // Values `out` leaves null because reading them failed or this node
    // cannot know them: text shows them as "unknown" (other nulls as "-").
    std::vector<json::json_pointer> unknown;

    // Set before the body runs.
    std::string command_name;             // "volume info"
    const CommandWatch* watch = nullptr;  // the commands that failed so far
};
using Action = std::function<int(Result&)>;

struct Context {
    bool json_output = false;
    bool dry_run = false;
    bool progress = false;
    Kind kind = Kind::query;
    Action action;
    std::string command_name;
    // Why the chosen command has no --dry-run (long_change_no_dry_run).
    std::string no_dry_run;

    // Makes `command` run `action` when chosen.
    void on(CLI::App* command, Kind command_kind, Action body);
    // The same for a long change without a dry run: --dry-run with it is a
    // usage error that gives `why`, and its help says so.
    void on_without_dry_run(CLI::App* command, const std::string& why, Action body);
};

void add_status_commands(CLI::App& app, Context& ctx);
void add_volume_commands(CLI::App& app, Context& ctx);
void add_heal_commands(CLI::App& app, Context& ctx);
void add_peer_commands(CLI::App& app, Context& ctx);
void add_node_commands(CLI::App& app, Context& ctx);
void add_firewall_commands(CLI::App& app, Context& ctx);

// The whole command line: global options, every command, the help footer.
// run_cli, the manual page and the completion are made from it.
void build_cli(CLI::App& app, Context& ctx);

// Parses `argv` and runs the command it names; the exit status.
int run_cli(int argc, char** argv);

// A mark for the `since` arguments below: how many commands have failed so
// far in this run.
size_t mark(const Result& result);

// Fails the command. The reason is the last command that failed since
// `since` (CommandWatch::mark()), in its own words, when one did; else
// `otherwise`, of kind `kind`. Returns kFailed.
int fail(Result& result, const std::string& otherwise, ErrorKind kind = ErrorKind::failed, size_t since = 0);
// Fails the command with the library's own `reason` for it; the kind and
// the command come from the last command that failed since `since`.
int fail_because(Result& result, const std::string& reason, size_t since);

// Ends a change with the library's status (0 success): "library_status",
// and on failure the failure: the last command that failed since `since`,
// else `otherwise`, of kind `kind` (refused for a library that refuses
// input without running anything).
int change_status(Result& result, int library_status, const std::string& otherwise, ErrorKind kind = ErrorKind::failed,
                  size_t since = 0);

}  // namespace zqglfs
