// zqglfs: the operator's command-line tool over the library's public API.
// Each command group registers its sub-commands on the parser (one file per
// group); main() parses, installs the host-seam pieces the run needs
// (progress display, dry-run recorder) and runs the chosen action.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zqglfs {

using json = nlohmann::ordered_json;

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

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

// One command's body: fills `out` (printed as JSON or aligned text) and
// returns kOk or kFailed; on kFailed `error` holds the one-line reason.
struct Result {
    json out = json::object();
    std::string error;
};
using Action = std::function<int(Result&)>;

struct Context {
    bool json_output = false;
    bool dry_run = false;
    bool progress = false;
    Kind kind = Kind::query;
    Action action;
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

// Parses `argv` and runs the command it names; the exit status.
int run_cli(int argc, char** argv);

// Fails the command with `message` (returns kFailed).
int fail(Result& result, std::string message);

}  // namespace zqglfs
