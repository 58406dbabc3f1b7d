// Reads through the mount with a time bound (see the header).
#include "glfs_heal_bounded.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "glfs_deadlines.h"

namespace glfs_heal_checks {

namespace {

// Shared by the caller and the thread: a thread past its bound outlives
// the caller.
struct bounded_call {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool left = false;  // the caller gave up; the thread uncounts itself
};

// Trivially destructible: a left thread may end while the process exits.
std::atomic<int> g_held_reads{0};

}  // namespace

std::chrono::milliseconds read_bound() {
    return std::chrono::seconds(glfs_deadline_seconds(glfs_kind::local_query));
}

bounded_outcome run_within(std::chrono::milliseconds bound, std::function<void()> work) {
    if (g_held_reads.load() >= kHeldReadLimit) return bounded_outcome::too_many_held;
    auto call = std::make_shared<bounded_call>();
    std::thread runner;
    try {
        runner = std::thread([call, work = std::move(work)] {
            work();
            std::lock_guard<std::mutex> lock(call->mutex);
            call->done = true;
            if (call->left) --g_held_reads;
            call->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        return bounded_outcome::no_thread;
    }
    std::unique_lock<std::mutex> lock(call->mutex);
    if (!call->done_cv.wait_for(lock, bound, [&] { return call->done; })) {
        // Counted under the lock the thread reports under, so its late end
        // uncounts exactly what was counted.
        call->left = true;
        ++g_held_reads;
        lock.unlock();
        runner.detach();
        return bounded_outcome::timed_out;
    }
    lock.unlock();
    // It has reported its end: the join only waits for it to return.
    runner.join();
    return bounded_outcome::done;
}

int held_reads() {
    return g_held_reads.load();
}

}  // namespace glfs_heal_checks
