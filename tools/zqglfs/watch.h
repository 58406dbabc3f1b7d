// The runner the tool installs around every command: it runs each line on
// the runner beneath and keeps the ones that failed, with what they said,
// so that a failure can be explained in gluster's own words (the library
// logs them but does not return them).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zqhost/backend.h"

namespace zqglfs {

// One command that did not succeed.
struct FailedCommand {
    std::string command;
    zqhost::RunResult result;
    std::chrono::milliseconds deadline{0};  // the limit it ran with; 0: none
    // The first line it printed that is not blank, standard error first
    // (gluster prints some refusals there and others, "Connection failed.
    // ..." among them, on standard output), at most kSaidBytes.
    std::string said;
};

class CommandWatch : public zqhost::ProcessRunner {
public:
    static constexpr size_t kSaidBytes = 512;

    explicit CommandWatch(zqhost::ProcessRunner& real) : real_(real) {}

    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override;
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override;
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override;
    std::unique_ptr<zqhost::PipeStream> open_pipe_timed(const std::string& command,
                                                        std::chrono::milliseconds timeout) override;

    // How many commands have failed so far: a mark to pass to last_failed.
    size_t mark() const;
    // The last command that failed after `since` was marked, if any.
    std::optional<FailedCommand> last_failed(size_t since = 0) const;
    // Every command that failed after `since`, in order.
    std::vector<FailedCommand> failed(size_t since = 0) const;

    // Keeps `failure` (a pipe's, when it is closed), unless the command is
    // a read whose exit status is its answer.
    void note(FailedCommand failure);

    // A pipe carries standard output only, and gluster prints some refusals
    // ("Volume x does not exist") on standard error: a read that failed
    // having printed nothing is asked once more, within its deadline, for
    // what it says. A change is never run twice; "" for one.
    std::string said_by_read(const std::string& command, std::chrono::milliseconds deadline);

private:
    zqhost::ProcessRunner& real_;
    mutable std::mutex mutex_;
    std::vector<FailedCommand> failed_;
};

// The first line of `text` that is not blank, trimmed, cut at `limit` bytes.
std::string first_line(const std::string& text, size_t limit = CommandWatch::kSaidBytes);

}  // namespace zqglfs
