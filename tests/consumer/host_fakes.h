// Host backends written as any program of the host would write them,
// installed through the host seam for one scope.
#pragma once

#include <zqhost/backend.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check.h"

namespace consumer {

struct Answer {
    int code = 0;
    std::string out;
    std::string err;
};

// Standard output of a scripted command, handed out with fgets semantics.
class TextStream : public zqhost::PipeStream {
public:
    explicit TextStream(Answer answer) : answer_(std::move(answer)) {}
    char* gets(char* buffer, int size) override {
        if (size < 2 || at_ >= answer_.out.size()) return nullptr;
        size_t n = 0;
        while (n + 1 < static_cast<size_t>(size) && at_ < answer_.out.size()) {
            buffer[n++] = answer_.out[at_++];
            if (buffer[n - 1] == '\n') break;
        }
        buffer[n] = '\0';
        return buffer;
    }
    int close() override { return answer_.code; }

private:
    Answer answer_;
    size_t at_ = 0;
};

// Records each command and answers from a table (exit 0, no output, when
// the command is not in it).
class RecordingRunner : public zqhost::ProcessRunner {
public:
    void answer(const std::string& command, Answer a) { answers_[command] = std::move(a); }
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        const Answer a = lookup(command);
        out = a.out;
        err = a.err;
        zqhost::RunResult result;
        result.kind = zqhost::ExitKind::exited;
        result.code = a.code;
        return result;
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        return std::make_unique<TextStream>(lookup(command));
    }
    Strings commands;

private:
    Answer lookup(const std::string& command) {
        commands.push_back(command);
        auto found = answers_.find(command);
        return found == answers_.end() ? Answer{} : found->second;
    }
    std::map<std::string, Answer> answers_;
};

class RecordingSleeper : public zqhost::Sleeper {
public:
    void sleep_ms(unsigned int milliseconds) override { sleeps.push_back(milliseconds); }
    std::vector<unsigned int> sleeps;
};

struct Line {
    int level;
    std::string tag;  // "(none)" for a line without a tag
    std::string message;
    std::string file_name;
    unsigned int max_size_mb;
    unsigned int max_versions;
};

class CapturingLog : public zqhost::LogSink {
public:
    void write(const zqhost::LogRecord& r) noexcept override {
        lines.push_back({r.level, r.tag ? r.tag : "(none)", std::string(r.message), std::string(r.file_name),
                         r.max_size_mb, r.max_versions});
    }
    std::vector<Line> with_tag(const std::string& tag) const {
        std::vector<Line> found;
        for (const Line& l : lines)
            if (l.tag == tag) found.push_back(l);
        return found;
    }
    Strings messages(const std::string& tag) const {
        Strings found;
        for (const Line& l : with_tag(tag)) found.push_back(l.message);
        return found;
    }
    std::vector<Line> lines;
};

// Installs the recording backends for one scope.
struct Recorders {
    RecordingRunner runner;
    RecordingSleeper sleeper;
    CapturingLog log;
    zqhost::ScopedHostBackend scope{backends()};

private:
    zqhost::HostBackends backends() {
        zqhost::HostBackends b;
        b.runner = &runner;
        b.sleeper = &sleeper;
        b.log = &log;
        return b;
    }
};

}  // namespace consumer
