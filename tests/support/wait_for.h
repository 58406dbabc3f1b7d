// Waiting in a test for something another process or thread brings about:
// the one poll loop of the tests, so every wait has the same shape and a
// bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace polling {

// How long wait_for sleeps between two polls.
inline constexpr std::chrono::milliseconds kPollPeriod{500};

// Polls `done` every kPollPeriod, at most `seconds` worth of polls, and asks
// it once more after the last sleep; true as soon as it answers true. The
// time `done` itself takes comes on top, so a slow `done` waits longer,
// never less.
inline bool wait_for(const std::function<bool()>& done, int seconds) {
    const int polls = static_cast<int>(std::chrono::seconds(seconds) / kPollPeriod);
    for (int i = 0; i < polls; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(kPollPeriod);
    }
    return done();
}

}  // namespace polling
