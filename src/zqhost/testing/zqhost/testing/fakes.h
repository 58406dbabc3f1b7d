// Test backends for the host seam: a scripted runner, a recording sleeper, a
// capturing log sink, an in-memory name resolver and fixed table paths.
// Install them with HostFakes (or ScopedHostBackend) for one test.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "zqhost/backend.h"

namespace zqhost::testing {

// One scripted answer. `status` means what RunResult::code means for the
// kind: the exit status, the number of the killing signal, or the errno of
// a failed start (whose output is dropped, as the real runner has none).
struct ScriptedResponse {
    int status = 0;
    std::string out;
    std::string err;
    ExitKind kind = ExitKind::exited;

    static ScriptedResponse killed_by(int signal_number, std::string out = "", std::string err = "") {
        return ScriptedResponse{signal_number, std::move(out), std::move(err), ExitKind::signalled};
    }
    static ScriptedResponse failed_start(int error) {
        return ScriptedResponse{error, "", "", ExitKind::failed_to_start};
    }
};

// Records every command line (run and open_pipe alike) and answers from
// rules. Rules are tried newest first; a rule with several responses gives
// them in turn and repeats its last one. A command no rule matches gets the
// default response once one is set.
//
// A command that matches no rule and finds no default is recorded as
// unexpected. In strict mode (the default) it also fails the running test
// where it runs (gtest's ADD_FAILURE, from whichever thread ran it) and is
// answered as a failed start (ENOENT); with strict mode off it succeeds
// silently (status 0, no output).
//
// Like the real runner, open_pipe gives nullptr for a failed start, and the
// pipe's close() reports RunResult::status() once (-1 after that).
class ScriptedRunner : public ProcessRunner {
public:
    RunResult run(const std::string& command, std::string& out, std::string& err) override;
    std::unique_ptr<PipeStream> open_pipe(const std::string& command) override;

    void on_exact(const std::string& command, ScriptedResponse response);
    void on_exact(const std::string& command, std::vector<ScriptedResponse> responses);
    void on_prefix(const std::string& prefix, ScriptedResponse response);
    void on_regex(const std::string& pattern, ScriptedResponse response);
    // Answers every command no rule matches; such commands count as scripted.
    void set_default(ScriptedResponse response);
    void set_strict(bool strict);

    std::vector<std::string> commands() const;
    // The commands that matched no rule while no default was set, in order.
    std::vector<std::string> unexpected_commands() const;
    // Forgets the recorded commands, the unexpected ones included.
    void clear_commands();

private:
    struct Rule {
        enum Kind { exact, prefix, regex } kind;
        std::string text;
        std::regex pattern;
        std::deque<ScriptedResponse> responses;
    };
    ScriptedResponse answer(const std::string& command);

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::optional<ScriptedResponse> default_;
    bool strict_ = true;
    std::vector<std::string> commands_;
    std::vector<std::string> unexpected_;
};

class RecordingSleeper : public Sleeper {
public:
    void sleep_ms(unsigned int milliseconds) override;
    std::vector<unsigned int> sleeps() const;
    unsigned long long total_ms() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<unsigned int> sleeps_;
};

struct CapturedLine {
    int level;
    std::string tag;
    std::string message;
};

class CapturingLogSink : public LogSink {
public:
    void write(const LogRecord& record) noexcept override;
    std::vector<CapturedLine> lines() const;
    // Lines whose tag equals `tag`.
    std::vector<CapturedLine> lines_with_tag(const std::string& tag) const;
    // The messages of the lines whose tag equals `tag`, in order.
    std::vector<std::string> messages_with_tag(const std::string& tag) const;
    // True when some line has this level and exactly this message.
    bool contains(int level, const std::string& message) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

// Names known to the test: host -> address, plus the names and addresses
// that count as this node. Unknown names do not resolve.
class FakeResolver : public NameResolver {
public:
    int resolve(const std::string& host, std::string& address) override;
    bool is_local(const std::string& host) override;
    int local_host(std::string& name, std::string& address) override;

    void add_host(const std::string& host, const std::string& address);
    void set_local(const std::string& name, const std::string& address);

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> hosts_;
    std::string local_name_;
    std::string local_address_;
};

// Table paths and library directories a test sets. The tables default to
// the node's own (reading them is harmless); no library directory is
// searched unless the test names one, because finding libgfapi may create a
// link in the directory it was found in.
class FixedTables : public SystemTables {
public:
    std::string mount_info_path() override { return mount_info; }
    std::string module_list_path() override { return module_list; }
    std::string sysfs_root() override { return sysfs; }
    std::string mount_table_path() override { return mount_table; }
    std::vector<std::string> library_dirs() override { return library_directories; }
    std::string glusterd_vol_path() override { return glusterd_vol; }
    std::string lock_dir() override { return lock_directory.empty() ? SystemTables::lock_dir() : lock_directory; }

    std::string mount_info = "/proc/self/mountinfo";
    std::string module_list = "/proc/modules";
    std::string sysfs = "/sys";
    std::string mount_table = "/etc/mtab";
    std::vector<std::string> library_directories;
    // None unless the test names one: glusterd's defaults apply then, not
    // whatever the machine running the test has.
    std::string glusterd_vol;
    // Empty: the node's own ("/run/zqglusterfs"). HostFakes names one of
    // its own, so that a test neither makes the node's directory nor meets
    // the locks of the library's real users there.
    std::string lock_directory;
};

// A throw-away directory removed (recursively) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every fake at once, installed for the object's lifetime: the scripted
// runner, the recording sleeper, the capturing log sink, the fake resolver,
// a real SQLite registry in a fresh temporary file, and the lock directory
// "locks" in the same temporary directory (made when first used).
class HostFakes {
public:
    HostFakes();
    ~HostFakes();

    ScriptedRunner runner;
    RecordingSleeper sleeper;
    CapturingLogSink log;
    FakeResolver resolver;
    FixedTables tables;
    TempDir dir;
    std::unique_ptr<RegistryStore> registry;

private:
    std::unique_ptr<ScopedHostBackend> scope_;
};

}  // namespace zqhost::testing
