// The command line of zqglfs: parsing, the host-seam pieces around the
// chosen command, the document it prints and the exit status.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "failure.h"
#include "manual.h"
#include "output.h"
#include "seam.h"
#include "watch.h"
#include "zqglfs.h"
#include "zqhost/backend.h"
#include "zqhost/zq_exception.h"

#ifndef ZQGLFS_VERSION
#define ZQGLFS_VERSION "unknown"
#endif

namespace zqglfs {

namespace {

// "volume create" for the command `command` of the tool.
std::string command_path(const CLI::App* command) {
    std::string path;
    for (; command && command->get_parent(); command = command->get_parent()) {
        path = command->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

}  // namespace

void Context::on(CLI::App* command, Kind command_kind, Action body) {
    command->callback([this, command, command_kind, body = std::move(body)] {
        kind = command_kind;
        action = body;
        command_name = command_path(command);
    });
}

void Context::on_without_dry_run(CLI::App* command, const std::string& why, Action body) {
    command->description(command->get_description() + " (no --dry-run: " + why + ")");
    command->callback([this, command, why, body = std::move(body)] {
        kind = Kind::long_change_no_dry_run;
        no_dry_run = why;
        action = body;
        command_name = command_path(command);
    });
}

namespace {

void one_line_error(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(stderr, "zqglfs: %s\n", line.c_str());
}

// A usage error: nothing ran. With --json its document too.
int usage_error(bool json_output, const std::string& message) {
    if (json_output) {
        json document;
        document["schema"] = kSchemaVersion;
        document["command"] = nullptr;
        document["error"] = error_json(Failure{ErrorKind::usage, message, ""}, "");
        print_json(document, stdout);
        std::fflush(stdout);
    }
    one_line_error(message);
    return kUsage;
}

// --json anywhere before "--": the parse may fail before it reaches it.
bool asks_for_json(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

// A dry run plans on what the pool answers: a read that failed (glusterd
// down, a deadline) leaves the plan without what it needed, so the dry run
// fails instead of printing part of a plan.
int check_plan(const Context& ctx, Result& result, const CommandWatch& watch) {
    if (!watch.last_failed()) return kOk;
    result.failure = explain(&watch, 0, ctx.command_name + " --dry-run", "", ErrorKind::failed);
    return kFailed;
}

// What a change did: "done", what its body said ("unchanged"), "planned"
// for a dry run; "refused" or "failed" when it failed.
std::string outcome_of(const Result& result, bool dry_run) {
    if (result.failure) return result.failure->kind == ErrorKind::refused ? "refused" : "failed";
    if (result.out.contains("outcome")) return result.out["outcome"].get<std::string>();
    return dry_run ? "planned" : "done";
}

// The document: "schema", "command", the body's fields, a change's outcome
// and library status, the plan of a dry run, "error".
json document_of(const Context& ctx, const Result& result, const json* plan, const std::string& log) {
    json document;
    document["schema"] = kSchemaVersion;
    document["command"] = ctx.command_name;
    for (const auto& [key, value] : result.out.items()) {
        if (key != "outcome" && key != "library_status") document[key] = value;
    }
    if (ctx.kind != Kind::query) {
        document["outcome"] = outcome_of(result, plan != nullptr);
        document["library_status"] = result.out.value("library_status", json(nullptr));
    }
    if (plan) document["dry_run"] = *plan;
    document["error"] = result.failure ? error_json(*result.failure, log) : json(nullptr);
    return document;
}

// The document for people: without "schema", "command" and "error" (the
// error goes to standard error), a value that could not be read as
// "unknown".
json text_of(json document, const Result& result) {
    document.erase("schema");
    document.erase("command");
    document.erase("error");
    std::vector<json::json_pointer> unknown = result.unknown;
    // A command that failed leaves null what it could not read.
    if (result.failure) {
        for (const auto& [key, value] : document.items()) {
            if (value.is_null()) unknown.push_back(json::json_pointer("/" + key));
        }
    }
    for (const json::json_pointer& at : unknown) {
        if (document.contains(at) && document[at].is_null()) document[at] = "unknown";
    }
    return document;
}

void print_plan(const RecordingRunner& recorder, const OverlayRegistry& overlay, const RecordingFiles& files) {
    for (const std::string& command : recorder.commands()) std::printf("%s\n", command.c_str());
    for (const std::string& change : overlay.changes()) std::printf("# registry %s\n", change.c_str());
    for (const auto& write : files.writes()) std::printf("# file %s: %s\n", write.path.c_str(), write.text.c_str());
}

int run(Context& ctx) {
    const bool dry_run = ctx.dry_run && ctx.kind != Kind::query;
    // Every command goes through the watch, so a failure can say why.
    CommandWatch watch(zqhost::runner());
    std::optional<DryRunLog> dry_log;
    std::optional<RecordingRunner> recorder;
    std::optional<OverlayRegistry> overlay;
    std::optional<RecordingFiles> files;
    if (dry_run) {
        dry_log.emplace(zqhost::log_sink());
        recorder.emplace(watch);
        overlay.emplace(zqhost::registry());
        files.emplace();
    }
    // Progress goes through the log sink, so the library's own steps show.
    std::optional<ProgressSink> progress;
    const bool long_running = ctx.kind == Kind::long_change || ctx.kind == Kind::long_change_no_dry_run;
    if (long_running && (ctx.progress || isatty(STDERR_FILENO) == 1)) {
        progress.emplace(dry_log ? static_cast<zqhost::LogSink&>(*dry_log) : zqhost::log_sink(), stderr);
    }
    zqhost::HostBackends seam;
    seam.runner = recorder ? static_cast<zqhost::ProcessRunner*>(&*recorder) : &watch;
    if (dry_log) seam.log = &*dry_log;
    if (progress) seam.log = &*progress;
    if (overlay) seam.registry = &*overlay;
    if (files) seam.file_recorder = &*files;

    Result result;
    result.command_name = ctx.command_name;
    result.watch = &watch;
    int status = kFailed;
    {
        zqhost::ScopedHostBackend installed(seam);
        try {
            status = ctx.action(result);
        } catch (const ZqException& e) {
            status = fail(result, e.getMessage().empty() ? e.formatError() : e.getMessage());
        } catch (const std::exception& e) {
            status = fail(result, e.what());
        }
        if (status == kOk && dry_run) status = check_plan(ctx, result, watch);
    }
    if (status != kOk && !result.failure) fail(result, "failed");
    if (status == kOk) result.failure.reset();

    std::optional<json> plan;
    if (dry_run) {
        plan.emplace();
        (*plan)["commands"] = json::array();
        for (const std::string& command : recorder->commands()) (*plan)["commands"].push_back(command);
        (*plan)["registry"] = json::array();
        for (const std::string& change : overlay->changes()) (*plan)["registry"].push_back(change);
        (*plan)["files"] = json::array();
        for (const auto& write : files->writes())
            (*plan)["files"].push_back(json{{"path", write.path}, {"text", write.text}});
    }
    const std::string log = log_path(dry_run);
    const json document = document_of(ctx, result, plan ? &*plan : nullptr, log);
    if (ctx.json_output) {
        print_json(document, stdout);
    } else if (dry_run) {
        // The plan as it would be typed, then what the library made of it;
        // none when the dry run failed: part of a plan reads as all of it.
        if (status == kOk) print_plan(*recorder, *overlay, *files);
    } else {
        print_text(text_of(document, result), stdout);
    }
    std::fflush(stdout);
    if (result.failure) one_line_error(result.failure->message + " (log: " + log + ")");
    return status == kOk ? kOk : kFailed;
}

}  // namespace

void build_cli(CLI::App& app, Context& ctx) {
    app.description("Shows the GlusterFS pool as the zqglusterfs library sees it and runs its operations.");
    app.name("zqglfs");
    app.set_version_flag("--version", "zqglfs " ZQGLFS_VERSION);
    app.add_flag("--json", ctx.json_output,
                 "Print one JSON document, also on failure (schema " + std::to_string(kSchemaVersion) +
                     ", its file under JSON OUTPUT)");
    app.add_flag("--dry-run", ctx.dry_run, "Print the commands a change would run, in order, without running them");
    app.add_flag("--progress", ctx.progress, "Show the steps of long operations on standard error");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(help_footer());

    add_status_commands(app, ctx);
    add_volume_commands(app, ctx);
    add_heal_commands(app, ctx);
    add_peer_commands(app, ctx);
    add_node_commands(app, ctx);
    add_firewall_commands(app, ctx);
}

int run_cli(int argc, char** argv) {
    Context ctx;
    CLI::App app;
    build_cli(app, ctx);
    // For the build: the manual page and the completion, from this table.
    if (argc == 2 && (std::strcmp(argv[1], "--man") == 0 || std::strcmp(argv[1], "--bash-completion") == 0)) {
        const std::string text = std::strcmp(argv[1], "--man") == 0 ? manual_page(app) : bash_completion(app);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kOk : kFailed;
    }
    const bool json_output = asks_for_json(argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return usage_error(json_output, std::string(e.what()) + " (see --help)");
    }
    if (!ctx.action) return usage_error(json_output, "no command given (see --help)");
    if (ctx.dry_run && ctx.kind == Kind::long_change_no_dry_run) {
        return usage_error(json_output, "this command has no --dry-run: " + ctx.no_dry_run);
    }
    return run(ctx);
}

}  // namespace zqglfs
