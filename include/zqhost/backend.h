// The host seam: one process-wide set of small backend interfaces, one per
// concern. The host services (ZqProcess, ZQPlatformInfo, EvDebug,
// WYSLEEP_InTeRnAl, zqpx_utils, ...) keep their fixed interfaces and call
// through these. The defaults are real (posix_spawn, SQLite, spdlog,
// getaddrinfo, /proc, libmount); tests install fakes with ScopedHostBackend.
//
// Thread-safety: the current backends are read atomically; installing or
// restoring them while other threads use the host services is not supported.
// Ownership: ScopedHostBackend does not own what it installs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zqhost/export.h"

namespace zqhost {

// How a command ended, as the runner saw it. Only `exited` with code 0 is
// success to the public callers; the rest are distinct here for diagnosis.
// `unknown`: the command was started but how it ended could not be learned
// (waitpid failed, e.g. ECHILD in a host program that ignores SIGCHLD). It
// may have run to the end: unlike `failed_to_start`, it is no reason to
// think a retry would run it for the first time (a `peer detach` retried
// after `unknown` detaches twice).
enum class ExitKind { exited, signalled, failed_to_start, timed_out, unknown };

struct RunResult {
    ExitKind kind = ExitKind::failed_to_start;
    int code = 0;  // exit status, signal number, errno of the failed start or of the failed wait; 0 when timed out

    bool ok() const { return kind == ExitKind::exited && code == 0; }
    // 0 for success; the exit status for a non-zero exit; 128+signal for a
    // signal; 124 for a command stopped at its time limit (as timeout(1)
    // reports it); -1 for a command that could not start; -2 for a command
    // whose end is unknown. Inline: the struct is not exported, and callers
    // outside libzqhost use it.
    int status() const {
        switch (kind) {
            case ExitKind::exited:
                return code;
            case ExitKind::signalled:
                return 128 + code;
            case ExitKind::timed_out:
                return 124;
            case ExitKind::unknown:
                return -2;
            case ExitKind::failed_to_start:
                break;
        }
        return -1;
    }
};

// A command's standard output read piece by piece (fgets semantics).
class ZQHOST_API PipeStream {
public:
    virtual ~PipeStream();
    // Reads at most size-1 bytes, stopping after a newline, and terminates
    // the buffer. Returns buffer, or nullptr at end of output.
    virtual char* gets(char* buffer, int size) = 0;
    // Waits for the command. 0 when it exited with status 0; 124 when it was
    // stopped at its time limit.
    virtual int close() = 0;
};

class ZQHOST_API ProcessRunner {
public:
    virtual ~ProcessRunner();
    // Runs `/bin/sh -c command`, collecting both output streams.
    virtual RunResult run(const std::string& command, std::string& out, std::string& err) = 0;
    // As run(), but a command still running after `timeout` (zero: no limit)
    // is killed with everything it started and reported as timed_out, with
    // the output read until then. Backends whose commands cannot hang (the
    // test fakes answer at once) may keep this default, which runs without
    // a limit.
    virtual RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout);
    // Starts `/bin/sh -c command` with its standard output readable through
    // the stream. nullptr when it cannot start.
    virtual std::unique_ptr<PipeStream> open_pipe(const std::string& command) = 0;
    // As open_pipe(), but a command still running after `timeout` (zero: no
    // limit) is killed with everything it started: reading ends there and
    // close() returns 124. Backends whose commands cannot hang may keep this
    // default, which opens the pipe without a limit.
    virtual std::unique_ptr<PipeStream> open_pipe_timed(const std::string& command, std::chrono::milliseconds timeout);
};

class ZQHOST_API Sleeper {
public:
    virtual ~Sleeper();
    virtual void sleep_ms(unsigned int milliseconds) = 0;
};

struct RegistryEntry {
    std::string section;
    std::string name;
    std::string value;
};

class ZQHOST_API RegistryStore {
public:
    virtual ~RegistryStore();
    virtual bool get(const std::string& section, const std::string& name, std::string& value) = 0;
    virtual bool set(const std::string& section, const std::string& name, const std::string& value) = 0;
    // False when the value did not exist or could not be removed.
    virtual bool remove(const std::string& section, const std::string& name) = 0;
    // Every entry of `section`, or of all sections when it is empty, ordered
    // by section and name.
    virtual std::vector<RegistryEntry> list(const std::string& section) = 0;
};

// One formatted log line as the sink receives it.
struct LogRecord {
    int level = -1;              // -1 failure, 0 normal, 1 detail, 2 trace
    const char* tag = nullptr;   // "class::member", may be null
    std::string_view message;    // already formatted, no line end
    std::string_view file_name;  // base name of the log file ("ZQGlusterFS")
    unsigned int max_size_mb = 10;
    unsigned int max_versions = 10;
};

class ZQHOST_API LogSink {
public:
    virtual ~LogSink();
    // Must not throw; a line that cannot be written is lost.
    virtual void write(const LogRecord& record) noexcept = 0;
};

class ZQHOST_API NameResolver {
public:
    virtual ~NameResolver();
    // Address text of `host` (IPv4 preferred); every name and address of
    // this node gives the one text local_host() gives. 0 on success.
    virtual int resolve(const std::string& host, std::string& address) = 0;
    // True when `host` names this node: "localhost", its host name, or a
    // name with an address of this node (127.0.0.1, ::1, an address of its
    // host name, or of a non-loopback interface). Another loopback address
    // (127.1.1.3) is not this node: it may be another node's on this machine.
    virtual bool is_local(const std::string& host) = 0;
    // This node's host name and address. 0 on success.
    virtual int local_host(std::string& name, std::string& address) = 0;
};

// Where the node-wide tables and libraries are found.
class ZQHOST_API SystemTables {
public:
    virtual ~SystemTables();
    virtual std::string mount_info_path() = 0;   // "/proc/self/mountinfo"
    virtual std::string module_list_path() = 0;  // "/proc/modules"
    virtual std::string sysfs_root() = 0;        // "/sys"
    virtual std::string mount_table_path() = 0;  // "/etc/mtab"
    // The directories searched for shared libraries such as libgfapi, in
    // order: "/usr/lib", "/usr/lib64", "/usr/local/lib", "/usr/local/lib64",
    // then this architecture's multiarch directory where there is one.
    virtual std::vector<std::string> library_dirs() = 0;
    // glusterd's own configuration, whose base-port and max-port bound the
    // ports it hands to bricks: "/etc/glusterfs/glusterd.vol".
    virtual std::string glusterd_vol_path();
    // The directory of the lock files the library holds while it uses a
    // file shared with other programs: "/run/zqglusterfs". Only this
    // process's user (root on a node) may own it and write in it.
    virtual std::string lock_dir();
};

// Files the library writes itself for other programs on this node (the
// node scripts' command files) are written by the library, not through a
// backend. A program that must keep them from being written (the tool's
// dry run) installs a recorder; none is installed by default.
class ZQHOST_API FileRecorder {
public:
    virtual ~FileRecorder();
    // Called instead of writing `text` to `path`: the library writes
    // nothing, takes no lock for the file, and goes on as if written.
    virtual void record(const std::string& path, const std::string& text) = 0;
};

struct HostBackends {
    ProcessRunner* runner = nullptr;
    Sleeper* sleeper = nullptr;
    RegistryStore* registry = nullptr;
    LogSink* log = nullptr;
    NameResolver* resolver = nullptr;
    SystemTables* tables = nullptr;
    FileRecorder* file_recorder = nullptr;
};

// The backends in force. Never null.
ZQHOST_API ProcessRunner& runner();
ZQHOST_API Sleeper& sleeper();
ZQHOST_API RegistryStore& registry();
ZQHOST_API LogSink& log_sink();
ZQHOST_API NameResolver& resolver();
ZQHOST_API SystemTables& tables();
// The recorder in force, or null (the default): the library writes its
// files.
ZQHOST_API FileRecorder* file_recorder();

// The real backends.
ZQHOST_API HostBackends default_backends();

// Installs the non-null members of `replacement` for its lifetime and
// restores what was in force before.
class ZQHOST_API ScopedHostBackend {
public:
    explicit ScopedHostBackend(const HostBackends& replacement);
    ~ScopedHostBackend();
    ScopedHostBackend(const ScopedHostBackend&) = delete;
    ScopedHostBackend& operator=(const ScopedHostBackend&) = delete;

private:
    HostBackends previous_;
};

// Real backends that tests and tools may also construct themselves.
ZQHOST_API std::unique_ptr<RegistryStore> make_sqlite_registry(const std::string& path);
ZQHOST_API std::unique_ptr<LogSink> make_file_log_sink(const std::string& directory);

// Host settings: where the default registry and log live. Read once from
// ZQHOST_REGISTRY_PATH / ZQHOST_LOG_DIR when set, else the defaults
// "/var/lib/zqhost/registry.db" and "/var/log/zqhost".
ZQHOST_API std::string registry_path();
ZQHOST_API std::string log_directory();

}  // namespace zqhost
