// Host backends that answer at once and touch nothing of the machine, for
// benchmarks and fuzz targets: a runner whose every command succeeds with
// the output it is told, the pipe it reads through, an in-memory registry
// and a log sink that drops every line. Header-only and free of gtest, so
// that the fuzz build (which has no test library) can use them too.
//
// Install them with ScopedHostBackend. The runner may be called from
// several threads when its answer may; the registry is for one thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zqhost/backend.h"

namespace zqhost::testing {

// Reads `text` line by line (a line keeps its '\n'); close() gives `status`.
class TextPipe : public PipeStream {
public:
    explicit TextPipe(std::string text, int status = 0) : text_(std::move(text)), status_(status) {}
    char* gets(char* buffer, int size) override {
        if (at_ >= text_.size() || size <= 1) return nullptr;
        int n = 0;
        while (n < size - 1 && at_ < text_.size()) {
            const char c = text_[at_++];
            buffer[n++] = c;
            if (c == '\n') break;
        }
        buffer[n] = '\0';
        return buffer;
    }
    int close() override { return status_; }

private:
    std::string text_;
    int status_;
    std::string::size_type at_ = 0;
};

// Every command exits 0 at once with an empty standard error; its standard
// output (run) or the text its pipe reads (open_pipe) is answer(command),
// empty when there is no answer. Counts the commands it was given.
class InstantRunner : public ProcessRunner {
public:
    using Answer = std::function<std::string(const std::string& command)>;

    InstantRunner() = default;
    explicit InstantRunner(Answer answer) : answer_(std::move(answer)) {}

    RunResult run(const std::string& command, std::string& out, std::string& err) override {
        ++commands_;
        out = output_for(command);
        err.clear();
        return RunResult{ExitKind::exited, 0};
    }
    std::unique_ptr<PipeStream> open_pipe(const std::string& command) override {
        ++commands_;
        return std::make_unique<TextPipe>(output_for(command));
    }

    long commands() const { return commands_.load(); }

private:
    std::string output_for(const std::string& command) const { return answer_ ? answer_(command) : std::string(); }

    Answer answer_;
    std::atomic<long> commands_{0};
};

// Values by (section, name); list() gives nothing.
class MemoryRegistry : public RegistryStore {
public:
    bool get(const std::string& section, const std::string& name, std::string& value) override {
        const auto it = values.find({section, name});
        if (it == values.end()) return false;
        value = it->second;
        return true;
    }
    bool set(const std::string& section, const std::string& name, const std::string& value) override {
        values[{section, name}] = value;
        return true;
    }
    bool remove(const std::string& section, const std::string& name) override {
        return values.erase({section, name}) != 0;
    }
    std::vector<RegistryEntry> list(const std::string&) override { return {}; }

    std::map<std::pair<std::string, std::string>, std::string> values;
};

// Drops every line (the library still formats them).
class DiscardLogSink : public LogSink {
public:
    void write(const LogRecord&) noexcept override {}
};

}  // namespace zqhost::testing
