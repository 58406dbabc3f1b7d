// A process runner for tests that records what a command file held at the
// moment each command naming it ran: the bytes a node would have received.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zqhost/backend.h"

namespace command_file_watch {

class WatchingRunner : public zqhost::ProcessRunner {
public:
    // Answers through `inner`; before a command that contains `path` runs,
    // the file's bytes are recorded ("<absent>" when it cannot be read).
    WatchingRunner(zqhost::ProcessRunner& inner, std::string path) : inner_(inner), path_(std::move(path)) {
        zqhost::HostBackends backends;
        backends.runner = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }

    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        if (command.find(path_) != std::string::npos) seen_.push_back(contents());
        return inner_.run(command, out, err);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        return inner_.open_pipe(command);
    }

    const std::vector<std::string>& seen() const { return seen_; }

private:
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return "<absent>";
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    zqhost::ProcessRunner& inner_;
    std::string path_;
    std::vector<std::string> seen_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

}  // namespace command_file_watch
