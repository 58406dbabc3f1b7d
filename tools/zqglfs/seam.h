// The host-seam pieces the tool installs around a command: the dry-run
// recorder (a runner, a registry and a file recorder that keep changes to
// themselves, and a log sink that keeps the plan's lines out of the
// library's log) and the progress display (a log sink that also shows the
// library's steps). The watch on failed commands is in watch.h.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "read_only.h"
#include "zqhost/backend.h"

namespace zqglfs {

// Records every command that would change something, in order, and answers
// it as a success with no output; the reads (is_query) run on `real`, so the
// library plans on the real pool.
class RecordingRunner : public zqhost::ProcessRunner {
public:
    explicit RecordingRunner(zqhost::ProcessRunner& real) : real_(real) {}

    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override;
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override;
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override;
    std::unique_ptr<zqhost::PipeStream> open_pipe_timed(const std::string& command,
                                                        std::chrono::milliseconds timeout) override;

    const std::vector<std::string>& commands() const { return commands_; }

private:
    zqhost::ProcessRunner& real_;
    std::vector<std::string> commands_;
};

// Reads through to `real`; keeps writes and removals to itself and records
// them ("set SECTION/NAME VALUE", "delete SECTION/NAME").
class OverlayRegistry : public zqhost::RegistryStore {
public:
    explicit OverlayRegistry(zqhost::RegistryStore& real) : real_(real) {}

    bool get(const std::string& section, const std::string& name, std::string& value) override;
    bool set(const std::string& section, const std::string& name, const std::string& value) override;
    bool remove(const std::string& section, const std::string& name) override;
    std::vector<zqhost::RegistryEntry> list(const std::string& section) override;

    const std::vector<std::string>& changes() const { return changes_; }

private:
    zqhost::RegistryStore& real_;
    // Absent optional: removed here.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<std::string>> overlay_;
    std::vector<std::string> changes_;
};

// Keeps the files the library would write itself (the node scripts'
// command files) and records them, in order, as path and text.
class RecordingFiles : public zqhost::FileRecorder {
public:
    struct Write {
        std::string path;
        std::string text;
    };

    void record(const std::string& path, const std::string& text) override { writes_.push_back({path, text}); }

    const std::vector<Write>& writes() const { return writes_; }

private:
    std::vector<Write> writes_;
};

// Passes every line to `next` and shows the progress and failure lines
// (level 0 and -1) on `to`, each with the time since the start and since
// the line before.
class ProgressSink : public zqhost::LogSink {
public:
    ProgressSink(zqhost::LogSink& next, std::FILE* to);
    void write(const zqhost::LogRecord& record) noexcept override;

private:
    zqhost::LogSink& next_;
    std::FILE* to_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

// Keeps a dry run's log lines out of the library's log file: each goes to
// `next` under the file name kFileName ("<log directory>/zqglfs-dry-run.log"),
// marked "dry run: ", so that a plan that was never carried out leaves no
// "Successfully ..." line in the log the pool is judged by.
class DryRunLog : public zqhost::LogSink {
public:
    static constexpr const char* kFileName = "zqglfs-dry-run";
    static constexpr const char* kMark = "dry run: ";

    explicit DryRunLog(zqhost::LogSink& next) : next_(next) {}
    void write(const zqhost::LogRecord& record) noexcept override;

private:
    zqhost::LogSink& next_;
};

}  // namespace zqglfs
