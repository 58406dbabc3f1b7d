// The local management daemon through its init script: `service glusterd
// stop`, `start` and `status`, each with the service kind's deadline. The
// command lines are built here only; each caller keeps its own log texts
// and passes them in.
#pragma once

#include "glfs_debug.h"

namespace glfs_admin_glusterd {

// What a caller logs about a stop or a start, under its own tag.
struct texts {
    const char* tag;
    int failure_level;
    // Logged when the command fails, ran out of time or could not start;
    // nullptr logs "Failed to <stop|start> glusterd service using command
    // [<line>] error [<its standard error>]" (two blanks after "command").
    const char* failure;
    // Logged at level 0 when the command succeeds; nullptr logs nothing.
    const char* success;
};

// Runs `service glusterd stop`. The command's status (0 success).
int stop(glfs_debug& log, const texts& say);
// Runs `service glusterd start`. The command's status (0 success).
int start(glfs_debug& log, const texts& say);

enum class state { running, stopped, unknown };

// What `service glusterd status` says: 0 running, 3 stopped. Anything else
// (the script's own failure, its deadline, a pid file left by a dead
// daemon) cannot tell; that is logged under `tag` unless it is nullptr.
state query(glfs_debug& log, const char* tag);

}  // namespace glfs_admin_glusterd
