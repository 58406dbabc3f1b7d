// The local management daemon's init script (see the header).
#include "glfs_admin_glusterd_service.h"

#include "glfs_command.h"

namespace glfs_admin_glusterd {

namespace {

// Runs the fixed `service glusterd` line and logs under the caller's tag; `verb` only fills the
// default failure text. It returns the command's status, so callers see 0 for success.
int change(glfs_debug& log, const char* verb, const char* fixed, const texts& say) {
    const glfs_command command(glfs_kind::service_change, fixed);
    const int result = command.run([&](const char* err) {
        if (say.failure != nullptr)
            log.logMessage(say.tag, say.failure_level, "%s", say.failure);
        else
            log.logMessage(say.tag, say.failure_level, "Failed to %s glusterd service using command  [%s] error [%s]",
                           verb, command.c_str(), err);
    });
    // The success text is always logged at level 0, whatever `failure_level` the caller chose.
    if (result == 0 && say.success != nullptr) log.logMessage(say.tag, 0, "%s", say.success);
    return result;
}

}  // namespace

int stop(glfs_debug& log, const texts& say) {
    return change(log, "stop", "service glusterd stop", say);
}

int start(glfs_debug& log, const texts& say) {
    return change(log, "start", "service glusterd start", say);
}

state query(glfs_debug& log, const char* tag) {
    const glfs_command status(glfs_kind::service_query, "service glusterd status");
    // The failure callback is empty on purpose: only the exit status decides the answer, 0 meaning
    // running and 3 meaning stopped.
    const int result = status.run([](const char*) {});
    if (result == 0) return state::running;
    if (result == 3) return state::stopped;
    // Any other status gives unknown, and it is logged only when a tag is given.
    if (tag != nullptr)
        log.logMessage(tag, 0, "Cannot tell whether glusterd runs: command [%s] returned [%d]", status.c_str(), result);
    return state::unknown;
}

}  // namespace glfs_admin_glusterd
