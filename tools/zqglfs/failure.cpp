/*
 * Turns a failed host command, as the command watch recorded it, into a Failure: a kind a script
 * can act on from kind_of, a readable reason from reason_of, and the command line itself. explain
 * looks for the last failure after a mark and falls back to the caller's text when there is none.
 * fail, fail_because and change_status store that Failure in the Result and return kFailed.
 * Callers take mark(result) before a library call and pass it as `since`, so only failures from
 * that call count. error_json and log_path shape the result for the JSON document.
 */
#include "failure.h"

#include <cstring>

#include "glfs_debug.h"
#include "seam.h"

namespace zqglfs {

namespace {

// What gluster prints when it cannot reach glusterd ("Connection failed.
// Please check if gluster daemon is operational.") or a peer ("peer probe:
// failed: Probe returned with Transport endpoint is not connected").
bool says_unreachable(const std::string& said) {
    // A substring match anywhere in what the command said, so these messages count whatever text
    // gluster prints around them.
    return said.find("Connection failed") != std::string::npos ||
           said.find("Transport endpoint is not connected") != std::string::npos;
}

bool is_gluster(const std::string& command) {
    // compare on a shorter string returns nonzero, and "glusterd ..." or "glusterfs ..." fail on
    // the space, so only "gluster <args>" counts.
    return command.compare(0, 8, "gluster ") == 0;
}

std::string seconds(std::chrono::milliseconds deadline) {
    // duration_cast truncates, so 1500 ms reads "1 s" and 999 ms reads "0 s".
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    return std::to_string(whole) + " s";
}

}  // namespace

const char* kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::usage:
            return "usage";
        case ErrorKind::unreachable:
            return "unreachable";
        case ErrorKind::refused:
            return "refused";
        case ErrorKind::timeout:
            return "timeout";
        case ErrorKind::failed:
            // failed breaks out to the shared return, so it and any value outside the listed cases
            // read "failed".
            break;
    }
    return "failed";
}

ErrorKind kind_of(const FailedCommand& failed) {
    // The checks run in order: a timed-out command is a timeout even if it printed "Connection
    // failed", and unreachable text wins over any exit code.
    if (failed.result.kind == zqhost::ExitKind::timed_out) return ErrorKind::timeout;
    if (says_unreachable(failed.said)) return ErrorKind::unreachable;
    // 126 and 127: the shell could not run the program at all.
    const int code = failed.result.code;
    // Refused only when gluster itself ran and exited. "gluster volume start v" exiting 1 is
    // refused; the same exit from another program, or 127 from gluster, is failed.
    if (failed.result.kind == zqhost::ExitKind::exited && code != 126 && code != 127 && is_gluster(failed.command))
        return ErrorKind::refused;
    return ErrorKind::failed;
}

std::string reason_of(const FailedCommand& failed) {
    const std::string& command = failed.command;
    switch (failed.result.kind) {
        case zqhost::ExitKind::timed_out:
            return command + ": no answer within its deadline" +
                   (failed.deadline.count() > 0 ? " of " + seconds(failed.deadline) : std::string()) +
                   "; it was stopped";
        case zqhost::ExitKind::failed_to_start:
            return command + ": could not start" +
                   (failed.result.code > 0 ? std::string(" (") + std::strerror(failed.result.code) + ")"
                                           : std::string());
        case zqhost::ExitKind::signalled:
            return command + ": killed by signal " + std::to_string(failed.result.code);
        case zqhost::ExitKind::unknown:
            return command + ": started, but how it ended is not known";
        case zqhost::ExitKind::exited:
            break;
    }
    // An exited command is described by its own words when it printed any. Otherwise, for example:
    // "gluster peer status: exited with status 1 and printed nothing".
    if (!failed.said.empty()) return command + ": " + failed.said;
    return command + ": exited with status " + std::to_string(failed.result.code) + " and printed nothing";
}

Failure explain(const CommandWatch* watch, size_t since, const std::string& what, const std::string& otherwise,
                ErrorKind kind, const std::string* reason) {
    // An empty `what` leaves the text without a prefix.
    const auto prefixed = [&what](const std::string& text) { return what.empty() ? text : what + ": " + text; };
    // A null watch is treated as if no command failed.
    const std::optional<FailedCommand> failed = watch ? watch->last_failed(since) : std::nullopt;
    // With no failed command, the caller's kind stays, `reason` wins over `otherwise`, and the
    // empty command becomes null in the JSON.
    if (!failed) return Failure{kind, prefixed(reason ? *reason : otherwise), ""};
    // With a failed command, the kind comes from kind_of and the caller's kind is ignored.
    // `reason` replaces the command's words but keeps its name in front.
    const std::string why = reason ? failed->command + ": " + *reason : reason_of(*failed);
    return Failure{kind_of(*failed), prefixed(why), failed->command};
}

std::string log_path(bool dry_run) {
    // A dry run writes to DryRunLog's file, any other run to the library's debug log, both under
    // log_directory with ".log" added.
    return zqhost::log_directory() + "/" + (dry_run ? std::string(DryRunLog::kFileName) : glfs_debug::sLogFileName) +
           ".log";
}

json error_json(const Failure& failure, const std::string& log) {
    json error;
    error["kind"] = kind_name(failure.kind);
    error["message"] = failure.message;
    // Empty strings become JSON null rather than "".
    error["command"] = failure.command.empty() ? json(nullptr) : json(failure.command);
    error["log"] = log.empty() ? json(nullptr) : json(log);
    return error;
}

size_t mark(const Result& result) {
    // Without a watch, 0 is returned; explain then finds no failed command anyway.
    return result.watch ? result.watch->mark() : 0;
}

int fail(Result& result, const std::string& otherwise, ErrorKind kind, size_t since) {
    result.failure = explain(result.watch, since, result.command_name, otherwise, kind);
    return kFailed;
}

int fail_because(Result& result, const std::string& reason, size_t since) {
    // `reason` is passed both as the fallback and as the replacement, so the same words appear
    // whether or not a command failed. Only the command name and kind differ.
    result.failure = explain(result.watch, since, result.command_name, reason, ErrorKind::failed, &reason);
    return kFailed;
}

int change_status(Result& result, int library_status, const std::string& otherwise, ErrorKind kind, size_t since) {
    // Recorded even when 0, so a successful change still reports its library status.
    result.out["library_status"] = library_status;
    if (library_status == 0) return kOk;
    return fail(result, otherwise, kind, since);
}

}  // namespace zqglfs
