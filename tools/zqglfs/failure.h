// Why a command failed, worded once: the kind a script can act on and the
// reason an operator can read, taken from the command that failed (its own
// words, its deadline) rather than from the library's status alone.
#pragma once

#include <string>

#include "watch.h"
#include "zqglfs.h"

namespace zqglfs {

// What kind of failure `failed` is: its deadline (timeout); gluster not
// reaching glusterd or a peer (unreachable); gluster refusing the request
// (refused); anything else (failed).
ErrorKind kind_of(const FailedCommand& failed);

// "<command>: <what it said>", or what happened to it when it said
// nothing (its deadline, a failed start, a signal, its exit status).
std::string reason_of(const FailedCommand& failed);

// The failure of `what` (the tool's command, "volume info"): from the last
// command that failed since `since` when one did, with `reason` in place
// of its words when given (the library's own account); else `otherwise`,
// of kind `kind`.
Failure explain(const CommandWatch* watch, size_t since, const std::string& what, const std::string& otherwise,
                ErrorKind kind, const std::string* reason = nullptr);

// The log file the library writes to in this run.
std::string log_path(bool dry_run);

// The JSON error object: kind, message, command (null when none), log
// (null for a usage error, which logs nothing).
json error_json(const Failure& failure, const std::string& log);

}  // namespace zqglfs
