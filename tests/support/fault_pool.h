// Shared pieces of the fault tests, which run on node 1 of the local pool:
// faults that always clear (a guard undoes each one however the test ends),
// deadlines shortened through the registry for one test, the library's log
// lines captured, and the time a call took.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "support/pool_shell.h"
#include "zqhost/backend.h"
#include "zqhost/registry.h"
#include "zqhost/testing/fakes.h"

namespace fault_pool {

using pool_shell::sh;

// Runs `undo` when the scope ends: a fault a test injected is cleared even
// when an assertion ends the test early.
class Undo {
public:
    explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
    ~Undo() {
        if (undo_) undo_();
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    std::function<void()> undo_;
};

// Registry values of the "Spoolward" section for one test; the values that
// were there before come back (or go again) at the end.
class RegistryValues {
public:
    void set(const std::string& name, const std::string& value) {
        ZQPlatformInfo registry;
        std::string old;
        const bool had = registry.getString("Spoolward", name, &old) != 0;
        saved_.push_back({name, had, old});
        ASSERT_NE(registry.setString("Spoolward", name, value.data(), value.size()), 0) << name;
    }
    ~RegistryValues() {
        ZQPlatformInfo registry;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                registry.setString("Spoolward", it->name, it->value.data(), it->value.size());
            else
                registry.deleteField("Spoolward", it->name);
        }
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// The library's log lines kept in memory; every other host service is the
// real one.
class CapturedLog {
public:
    CapturedLog() {
        zqhost::HostBackends backends;
        backends.log = &sink;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }
    bool has(const std::string& text) const {
        for (const auto& line : sink.lines())
            if (line.message.find(text) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string text;
        for (const auto& line : sink.lines()) text += line.tag + ": " + line.message + "\n";
        return text;
    }
    zqhost::testing::CapturingLogSink sink;

private:
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// Seconds `call` took; also printed with the place of the call, so that a
// verbose run shows what each faulted call cost.
inline double seconds_of(const std::function<void()>& call,
                         const std::source_location where = std::source_location::current()) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[timing] %s:%u %.2f s\n", where.file_name(), static_cast<unsigned>(where.line()), seconds);
    return seconds;
}

// True while this node's glusterd runs (its init script's status).
inline bool glusterd_running() {
    return sh("service glusterd status").rc == 0;
}

// The PID of this node's glusterd, or an empty text when none runs.
inline std::string glusterd_pid() {
    if (!glusterd_running()) return "";
    std::string pid = pool_shell::file_text("/run/glusterd.pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
}

}  // namespace fault_pool
