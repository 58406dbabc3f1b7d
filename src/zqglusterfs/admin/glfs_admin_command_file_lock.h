// The lock every request through a fixed command file holds from the
// file's writing until the script on the target node has run it. The node
// scripts expect their request at fixed paths ("/tmp/zqavahi_command",
// "/tmp/zqltfirewall"), so two requests in flight at once would copy or run
// each other's text: a backup meant for node X could carry another caller's
// "restore_peer_files".
//
// Held twice over: a mutex per path for the threads of this process, then
// flock on "<lock directory>/<file name>.lock" for other processes on the
// node (flock alone would do for both, but the mutex lets threads wait
// without polling). The lock files do not sit beside the command files:
// /tmp lets any local user take or block a name there first. They live in
// the host's lock directory ("/run/zqglusterfs"), made 0700 when missing and
// refused when it is a symlink, not a directory, not owned by this process's
// user (root on a node) or writable by others.
//
// A command file's path is still in /tmp, where anyone may put something
// first: an entry there that is not a regular file of this process's user
// refuses the request at once, with one log line naming the path and the
// entry's owner, before anything is waited for. Both waits are bounded; a
// lock not had in time is the request's failure, logged, and nothing of the
// request runs.
//
// A dry run (a file recorder installed in the host seam) writes no file, so
// the lock is then had without taking anything.
//
// Thread-safety: a lock object belongs to the thread that made it. The lock
// file is never removed (removing it would let two holders lock two files).
#pragma once

#include <string>

#include "glfs_deadlines.h"
#include "glfs_debug.h"

class glfs_command_file_lock {
public:
    // The commands a request runs while it holds the lock, in order: the
    // copy of the command file to its node, then the script there that
    // reads it. Every request through a command file has this shape.
    static constexpr const glfs_command_kind* kCommandsHeld[] = {&glfs_kind::node_tool_change,
                                                                 &glfs_kind::node_tool_change};
    // How long each of the two waits lasts at most, in seconds: as long as
    // the longest request it can wait for, the sum of the deadlines of
    // kCommandsHeld in the deadline table (registry overrides included).
    static unsigned int wait_seconds();
    // Pause between two tries of the file lock.
    static constexpr unsigned int kPollMs = 100;

    // Checks the entry at `path`, then waits for both locks of `path`.
    // `log` and `tag` name the request for the failure line.
    glfs_command_file_lock(const std::string& path, glfs_debug& log, const char* tag);
    ~glfs_command_file_lock();
    glfs_command_file_lock(const glfs_command_file_lock&) = delete;
    glfs_command_file_lock& operator=(const glfs_command_file_lock&) = delete;

    // True when the request may go on: both locks are held (or, in a dry
    // run, nothing needs them).
    bool held() const { return held_; }

    // "<lock directory>/<file name of path>.lock".
    static std::string lock_path(const std::string& path);

private:
    // "<file name of path>.lock".
    static std::string lock_name(const std::string& path);

    class path_mutex;
    path_mutex* mutex_ = nullptr;  // held when not null; not owned (one per path, for the process's life)
    int fd_ = -1;                  // the open lock file, flock held
    bool held_ = false;
};
