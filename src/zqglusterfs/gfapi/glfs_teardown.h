// Bounded teardown of libgfapi clients.
//
// GlusterFS 10's glfs_fini takes about 11 s (it waits for the RPC timer's
// next tick before the connection can go) and now and then never returns
// (its timer and event threads join threads that are gone). No caller of
// this library may be held by that: glfs_fini runs on a thread of its own,
// and a caller waits for it only as long as the bound allows. A client whose
// glfs_fini did not return in time is abandoned: its handle is never used,
// freed or finished again, and its thread ends whenever glfs_fini does.
//
// Abandoned clients are counted process-wide until their glfs_fini returns:
// each keeps its thread and, with the real library, its own threads and
// memory. Once kAbandonedClientLimit of them are outstanding, no new client
// is made (glfs_fs stays not ready), so a volume-file server that hangs
// every teardown cannot pile them up without end.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "glfs_fs.h"

namespace glfs_gfapi {

// How long a teardown may take: the setting "nGLFSFINITIMEOUT" of registry
// section "Spoolward", in seconds, read as every setting in seconds is
// (glfs_settings::seconds: 60 when it is missing or unusable, at most 86400).
std::chrono::milliseconds fini_bound();

enum class fini_outcome {
    finished,   // glfs_fini returned 0
    failed,     // glfs_fini returned non-zero
    abandoned,  // glfs_fini had not returned within the bound (or could not be started)
};

// Abandoned clients that make new connections fail at once.
inline constexpr int kAbandonedClientLimit = 4;

// Clients abandoned by finish_client whose glfs_fini has not returned yet,
// plus those that could not be given a thread (they stay for good).
int abandoned_clients();

// glfs_fini(handle) through the table on a thread of its own, waited for at
// most `bound`. On `abandoned` the handle belongs to that thread for good
// and counts in abandoned_clients() until glfs_fini returns. The table
// entry must be present.
fini_outcome finish_client(glfs_t* handle, std::chrono::milliseconds bound);

// Deletes `fs` on a thread of its own, so that the caller does not wait for
// its teardown (which is itself bounded). The connection must hold no file
// objects any more, and so no lock and no open file. At most two run at
// once: while two are running the caller waits for one to end (at most the
// teardown bound and a second), and past that finishes `fs` itself. At
// process exit the library waits for these deletions, up to the teardown
// bound and a second more, unless skip_exit_wait() was called.
void delete_in_background(std::unique_ptr<glfs_fs> fs);

// Makes the exit not wait for the deletions handed to
// delete_in_background (glfs_skip_teardown_wait_at_exit, glfs_fs.h). So
// that none of them touches what the exit destroys, a deletion runs under
// an exit gate that it leaves only while it waits for glfs_fini: the exit
// takes the gate (waiting at most for a log line or a free) and keeps it,
// and a deletion that comes back from glfs_fini then waits there until the
// process is gone. glfs_fini itself touches nothing of the library's but
// the teardown's own never-destroyed state.
void skip_exit_wait();

// Waits until no deletion handed to delete_in_background is running, at
// most `bound`. True when none is left.
bool wait_for_background_deletions(std::chrono::milliseconds bound);

// Deletions handed to delete_in_background that have not ended yet.
int background_deletions();

}  // namespace glfs_gfapi
