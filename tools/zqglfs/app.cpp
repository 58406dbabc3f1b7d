// The command line of zqglfs: parsing, the host-seam pieces around the
// chosen command, printing and the exit status.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "output.h"
#include "seam.h"
#include "zqglfs.h"
#include "zqhost/backend.h"
#include "zqhost/zq_exception.h"

#ifndef ZQGLFS_VERSION
#define ZQGLFS_VERSION "unknown"
#endif

namespace zqglfs {

void Context::on(CLI::App* command, Kind command_kind, Action body) {
    command->callback([this, command_kind, body = std::move(body)] {
        kind = command_kind;
        action = body;
    });
}

void Context::on_without_dry_run(CLI::App* command, const std::string& why, Action body) {
    command->description(command->get_description() + " (no --dry-run: " + why + ")");
    command->callback([this, why, body = std::move(body)] {
        kind = Kind::long_change_no_dry_run;
        no_dry_run = why;
        action = body;
    });
}

int fail(Result& result, std::string message) {
    result.error = std::move(message);
    return kFailed;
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

int run(Context& ctx) {
    // Progress goes through the log sink, so the library's own steps show.
    std::optional<ProgressSink> progress;
    const bool long_running = ctx.kind == Kind::long_change || ctx.kind == Kind::long_change_no_dry_run;
    const bool show_progress = long_running && (ctx.progress || isatty(STDERR_FILENO) == 1);
    if (show_progress) progress.emplace(zqhost::log_sink(), stderr);

    std::optional<RecordingRunner> recorder;
    std::optional<OverlayRegistry> overlay;
    std::optional<RecordingFiles> files;
    const bool dry_run = ctx.dry_run && ctx.kind != Kind::query;
    if (dry_run) {
        recorder.emplace(zqhost::runner());
        overlay.emplace(zqhost::registry());
        files.emplace();
    }
    zqhost::HostBackends seam;
    if (progress) seam.log = &*progress;
    if (recorder) seam.runner = &*recorder;
    if (overlay) seam.registry = &*overlay;
    if (files) seam.file_recorder = &*files;

    Result result;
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
    }
    if (dry_run) {
        json plan;
        plan["commands"] = json::array();
        for (const std::string& command : recorder->commands()) plan["commands"].push_back(command);
        plan["registry"] = json::array();
        for (const std::string& change : overlay->changes()) plan["registry"].push_back(change);
        plan["files"] = json::array();
        for (const auto& write : files->writes())
            plan["files"].push_back(json{{"path", write.path}, {"text", write.text}});
        result.out["dry_run"] = plan;
    }
    if (ctx.json_output) {
        print_json(result.out, stdout);
    } else if (dry_run) {
        // The plan as it would be typed, then what the library made of it.
        for (const std::string& command : recorder->commands()) std::printf("%s\n", command.c_str());
        for (const std::string& change : overlay->changes()) std::printf("# registry %s\n", change.c_str());
        for (const auto& write : files->writes())
            std::printf("# file %s: %s\n", write.path.c_str(), write.text.c_str());
    } else {
        print_text(result.out, stdout);
    }
    std::fflush(stdout);
    if (status != kOk) one_line_error(result.error.empty() ? "operation failed" : result.error);
    return status == kOk ? kOk : kFailed;
}

}  // namespace

int run_cli(int argc, char** argv) {
    Context ctx;
    CLI::App app{"Shows the GlusterFS pool as the zqglusterfs library sees it and runs its operations.", "zqglfs"};
    app.set_version_flag("--version", "zqglfs " ZQGLFS_VERSION);
    app.add_flag("--json", ctx.json_output, "Print one JSON document (schema: the tool's README)");
    app.add_flag("--dry-run", ctx.dry_run, "Print the commands a change would run, in order, without running them");
    app.add_flag("--progress", ctx.progress, "Show the steps of long operations on standard error");
    app.require_subcommand(1);
    app.fallthrough();

    add_status_commands(app, ctx);
    add_volume_commands(app, ctx);
    add_heal_commands(app, ctx);
    add_peer_commands(app, ctx);
    add_node_commands(app, ctx);
    add_firewall_commands(app, ctx);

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
        one_line_error(std::string(e.what()) + " (see --help)");
        return kUsage;
    }
    if (!ctx.action) {
        one_line_error("no command given (see --help)");
        return kUsage;
    }
    if (ctx.dry_run && ctx.kind == Kind::long_change_no_dry_run) {
        one_line_error("this command has no --dry-run: " + ctx.no_dry_run);
        return kUsage;
    }
    return run(ctx);
}

}  // namespace zqglfs
