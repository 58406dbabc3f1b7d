// Test backends for the host seam: a scripted runner, a recording sleeper, a
// capturing log sink, an in-memory name resolver and fixed table paths.
// Install them with HostFakes (or ScopedHostBackend) for one test.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "zqhost/backend.h"

namespace zqhost::testing {

struct ScriptedResponse {
    int status = 0;  // exit status the command reports (0 success)
    std::string out;
    std::string err;
};

// Records every command line (run and open_pipe alike) and answers from
// rules. Rules are tried newest first; a rule with several responses gives
// them in turn and repeats its last one. Unmatched commands get the
// default response (status 0, no output).
class ScriptedRunner : public ProcessRunner {
public:
    RunResult run(const std::string& command, std::string& out, std::string& err) override;
    std::unique_ptr<PipeStream> open_pipe(const std::string& command) override;

    void on_exact(const std::string& command, ScriptedResponse response);
    void on_exact(const std::string& command, std::vector<ScriptedResponse> responses);
    void on_prefix(const std::string& prefix, ScriptedResponse response);
    void on_regex(const std::string& pattern, ScriptedResponse response);
    void set_default(ScriptedResponse response);

    std::vector<std::string> commands() const;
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
    ScriptedResponse default_;
    std::vector<std::string> commands_;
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

class FixedTables : public SystemTables {
public:
    std::string mount_info_path() override { return mount_info; }
    std::string module_list_path() override { return module_list; }
    std::string sysfs_root() override { return sysfs; }

    std::string mount_info = "/proc/self/mountinfo";
    std::string module_list = "/proc/modules";
    std::string sysfs = "/sys";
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
// and a real SQLite registry in a fresh temporary file.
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
