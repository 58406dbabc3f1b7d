// For integration tests that time a procedure by the lines it logs: a log
// sink that records every line with the moment it was written and hands it
// on to the sink that was in force. Installed for its own lifetime.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqhost/backend.h"

class TimedSink : public zqhost::LogSink {
public:
    using Clock = std::chrono::steady_clock;
    struct Line {
        Clock::time_point at;
        std::string tag;
        std::string message;
    };

    TimedSink() : inner_(zqhost::log_sink()) {
        zqhost::HostBackends b;
        b.log = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
    }
    void write(const zqhost::LogRecord& record) noexcept override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({Clock::now(), record.tag ? record.tag : "", std::string(record.message)});
        }
        inner_.write(record);
    }
    // Time of the first line whose tag and message begin as given; the
    // clock's epoch when there is none.
    Clock::time_point first(const std::string& tag, const std::string& message = "") const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_)
            if (line.tag == tag && line.message.starts_with(message)) return line.at;
        return {};
    }
    // The lines logged under `tag`, in order.
    std::vector<Line> lines(const std::string& tag) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Line> out;
        for (const auto& line : lines_)
            if (line.tag == tag) out.push_back(line);
        return out;
    }

private:
    zqhost::LogSink& inner_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};
