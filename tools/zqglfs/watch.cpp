/*
 * Wraps the tool's process runner so that every command that does not succeed is kept with the
 * first non-blank line it printed. run and run_timed forward to the runner beneath and note a
 * failure at once, standard error first. open_pipe_timed wraps each pipe in a WatchedPipe, which
 * keeps the start of what was read and notes a failure when it is closed, asking said_by_read
 * about a silent read. Failures go into one list under a mutex; mark, last_failed and failed read
 * it by index.
 */
#include "watch.h"

#include <algorithm>
#include <utility>

#include "read_only.h"

namespace zqglfs {

namespace {

// Newline is left out because first_line splits lines on it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A pipe read through: the start of what was read is kept for the failure
// record its close() makes when the command did not succeed.
class WatchedPipe : public zqhost::PipeStream {
public:
    WatchedPipe(CommandWatch& watch, std::unique_ptr<zqhost::PipeStream> inner, std::string command,
                std::chrono::milliseconds deadline)
        : watch_(watch), inner_(std::move(inner)), command_(std::move(command)), deadline_(deadline) {}
    ~WatchedPipe() override = default;

    // Keeps at most kKeptBytes of what was read: with 4000 bytes kept, a 200-byte line adds only
    // its first 96.
    char* gets(char* buffer, int size) override {
        char* line = inner_->gets(buffer, size);
        if (line && start_.size() < kKeptBytes)
            start_.append(line, std::min(kKeptBytes - start_.size(), std::char_traits<char>::length(line)));
        return line;
    }

    int close() override {
        // The inner pipe is closed on every call; only the first close can note a failure.
        const int status = inner_->close();
        if (closed_) return status;
        closed_ = true;
        if (status == 0) return status;
        const zqhost::RunResult result = result_of(status);
        std::string said = first_line(start_);
        // A command that exited with nothing on standard output may have said why on standard
        // error, which the pipe does not carry.
        if (said.empty() && result.kind == zqhost::ExitKind::exited) said = watch_.said_by_read(command_, deadline_);
        watch_.note(FailedCommand{command_, result, deadline_, said});
        return status;
    }

private:
    static constexpr size_t kKeptBytes = 4096;

    // close() gives RunResult::status(): 124 for a command stopped at its
    // deadline, -1 for one that never ran, -2 for an end not known.
    static zqhost::RunResult result_of(int status) {
        switch (status) {
            case 124:
                return {zqhost::ExitKind::timed_out, 0};
            case -1:
                return {zqhost::ExitKind::failed_to_start, 0};
            case -2:
                return {zqhost::ExitKind::unknown, 0};
            default:
                return {zqhost::ExitKind::exited, status};
        }
    }

    // The watch must outlive the pipe, which holds it by reference.
    CommandWatch& watch_;
    std::unique_ptr<zqhost::PipeStream> inner_;
    std::string command_;
    std::chrono::milliseconds deadline_;
    std::string start_;
    bool closed_ = false;
};

}  // namespace

std::string first_line(const std::string& text, size_t limit) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        size_t first = begin;
        size_t last = end;
        while (first < last && is_blank(text[first])) ++first;
        while (last > first && is_blank(text[last - 1])) --last;
        // Example: "  \n\t refused \n" skips the blank first line and returns "refused"; text of
        // blank lines only gives "".
        if (first < last) return text.substr(first, std::min(last - first, limit));
        begin = end + 1;
    }
    return "";
}

zqhost::RunResult CommandWatch::run(const std::string& command, std::string& out, std::string& err) {
    // A zero timeout stands for no deadline, as FailedCommand::deadline records it.
    return run_timed(command, out, err, std::chrono::milliseconds(0));
}

zqhost::RunResult CommandWatch::run_timed(const std::string& command, std::string& out, std::string& err,
                                          std::chrono::milliseconds timeout) {
    const zqhost::RunResult result = real_.run_timed(command, out, err, timeout);
    if (!result.ok()) {
        std::string said = first_line(err);
        if (said.empty()) said = first_line(out);
        note(FailedCommand{command, result, timeout, said});
    }
    return result;
}

std::unique_ptr<zqhost::PipeStream> CommandWatch::open_pipe(const std::string& command) {
    return open_pipe_timed(command, std::chrono::milliseconds(0));
}

std::unique_ptr<zqhost::PipeStream> CommandWatch::open_pipe_timed(const std::string& command,
                                                                  std::chrono::milliseconds timeout) {
    std::unique_ptr<zqhost::PipeStream> inner = real_.open_pipe_timed(command, timeout);
    // A pipe that could not be opened is noted as never started, with nothing said, and the caller
    // gets null.
    if (!inner) {
        note(FailedCommand{command, {zqhost::ExitKind::failed_to_start, 0}, timeout, ""});
        return nullptr;
    }
    return std::make_unique<WatchedPipe>(*this, std::move(inner), command, timeout);
}

std::string CommandWatch::said_by_read(const std::string& command, std::chrono::milliseconds deadline) {
    if (!is_query(command) || answers_by_status(command)) return "";
    std::string out;
    std::string err;
    // Run on the runner beneath, not through this watch, so the second attempt is not noted as
    // another failure.
    const zqhost::RunResult again = real_.run_timed(command, out, err, deadline);
    if (again.ok()) return "";
    std::string said = first_line(err);
    return said.empty() ? first_line(out) : said;
}

size_t CommandWatch::mark() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return failed_.size();
}

std::optional<FailedCommand> CommandWatch::last_failed(size_t since) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // since is a count from mark(): a list no longer than it holds nothing new.
    if (failed_.size() <= since) return std::nullopt;
    return failed_.back();
}

std::vector<FailedCommand> CommandWatch::failed(size_t since) const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failed_.size() <= since) return {};
    return std::vector<FailedCommand>(failed_.begin() + static_cast<std::ptrdiff_t>(since), failed_.end());
}

void CommandWatch::note(FailedCommand failure) {
    // A read whose status is its answer ("not running") has not failed.
    if (answers_by_status(failure.command)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    failed_.push_back(std::move(failure));
}

}  // namespace zqglfs
