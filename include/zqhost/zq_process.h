// Process runner of the host: runs a shell command line and waits for it.
#pragma once

#include <memory>
#include <string>

#include "zqhost/export.h"

namespace zqhost {
class PipeStream;  // zqhost/backend.h
}

class ZQHOST_API ZqProcess {
public:
    // Runs `/bin/sh -c command` with stdin from /dev/null, collecting its
    // standard output and error. The command gets PATH
    // /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin and
    // LC_ALL=C; its output is read until it closes or the shell has ended,
    // so a background child keeping it open does not hold the caller.
    // `timeout` is in seconds; 0 waits without limit (the library's command
    // helper always passes the command's deadline), and a command still
    // running after a positive timeout is killed with everything it started
    // (status 124). Returns 0 only when the
    // command exited with status 0; non-zero for a non-zero exit, death by a
    // signal, a time limit reached, or a failure to start. `detach` is
    // accepted for the host's interface; every caller passes false.
    static int system(const std::string& command, std::string& out, std::string& err, int timeout = 0,
                      bool detach = false);
};

// A command's standard output read line by line, popen/fgets/pclose style,
// through the host's runner (so tests can script it).
class ZQHOST_API ZqPipeReader {
public:
    explicit ZqPipeReader(const std::string& command);
    // The same with a time limit in seconds (0: none): a command still
    // running then is killed with everything it started, the output ends
    // there and close() returns 124.
    ZqPipeReader(const std::string& command, int timeout);
    ~ZqPipeReader();
    ZqPipeReader(const ZqPipeReader&) = delete;
    ZqPipeReader& operator=(const ZqPipeReader&) = delete;

    // False when the command could not be started.
    bool is_open() const;
    // fgets: at most size-1 bytes, up to and including a newline. nullptr at
    // the end of the output or when not open.
    char* gets(char* buffer, int size);
    // pclose: waits for the command; 0 when it exited with status 0, -1 when
    // it was never open. Called by the destructor if not called before.
    int close();

private:
    std::unique_ptr<zqhost::PipeStream> stream_;
};
