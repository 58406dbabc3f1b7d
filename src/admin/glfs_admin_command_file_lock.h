// The lock every request through a fixed command file holds from the
// file's writing until the script on the target node has run it. The node
// scripts expect their request at fixed paths ("/tmp/zqavahi_command",
// "/tmp/zqltfirewall"), so two requests in flight at once would copy or run
// each other's text: a backup meant for node X could carry another caller's
// "restore_peer_files".
//
// Held twice over: a mutex per path for the threads of this process, then
// flock on "<path>.lock" beside the file for other processes on the node
// (flock alone would do for both, but the mutex lets threads wait without
// polling). Both waits are bounded; a lock not had in time is the request's
// failure, logged, and nothing of the request runs.
//
// Thread-safety: a lock object belongs to the thread that made it. The lock
// file is never removed (removing it would let two holders lock two files).
#pragma once

#include <string>

#include "glfs_debug.h"

class glfs_command_file_lock {
public:
    // How long each of the two waits lasts at most: longer than a request
    // (a copy and a script run on another node) takes.
    static constexpr unsigned int kWaitSeconds = 300;
    // Pause between two tries of the file lock.
    static constexpr unsigned int kPollMs = 100;

    // Waits for both locks of `path`. `log` and `tag` name the request for
    // the failure line.
    glfs_command_file_lock(const std::string& path, glfs_debug& log, const char* tag);
    ~glfs_command_file_lock();
    glfs_command_file_lock(const glfs_command_file_lock&) = delete;
    glfs_command_file_lock& operator=(const glfs_command_file_lock&) = delete;

    // True when both locks are held.
    bool held() const { return fd_ >= 0; }

    // "<path>.lock".
    static std::string lock_path(const std::string& path);

private:
    class path_mutex;
    path_mutex* mutex_ = nullptr;  // held when not null; not owned (one per path, for the process's life)
    int fd_ = -1;                  // the open lock file, flock held
};
