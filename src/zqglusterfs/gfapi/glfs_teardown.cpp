// Bounded teardown of libgfapi clients: glfs_fini on threads of its own.
#include "glfs_teardown.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "glfs_settings.h"

namespace glfs_gfapi {

namespace {

// At exit the background deletions get the teardown bound and this much
// more: each deletion waits for its own glfs_fini at most the bound.
constexpr std::chrono::seconds kExitGrace{1};
// Teardowns that may run in the background at once. Each libgfapi client
// keeps about a dozen threads until its glfs_fini returns (some 11 s), so
// without a cap a caller sizing in a loop would pile them up; with it the
// hand-over waits for a free place and the process's threads stay level.
constexpr int kMaxBackgroundDeletions = 2;

// What the caller of finish_client and the thread running glfs_fini share.
// Owned by both through a shared_ptr: an abandoned thread may outlive the
// caller by any time.
struct fini_call {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;  // the caller gave up; the thread then uncounts it
    int result = 0;
};

// Trivially destructible: a detached glfs_fini thread may return and
// uncount its client while the process exits.
std::atomic<int> g_abandoned_clients{0};
std::atomic<bool> g_skip_exit_wait{false};

// The exit gate of a deletion running in the background (see
// skip_exit_wait); null on every other thread.
thread_local std::unique_lock<std::mutex>* t_exit_gate = nullptr;

// Leaves the running deletion's exit gate while glfs_fini runs, and takes
// it again after: from then on, once the exit holds it, this thread stops
// here and touches nothing the exit destroys.
class outside_exit_gate {
public:
    outside_exit_gate() : gate_(t_exit_gate) {
        if (gate_) gate_->unlock();
    }
    ~outside_exit_gate() {
        if (gate_) gate_->lock();
    }
    outside_exit_gate(const outside_exit_gate&) = delete;
    outside_exit_gate& operator=(const outside_exit_gate&) = delete;

private:
    std::unique_lock<std::mutex>* gate_;
};

// The deletions handed over and not yet ended. Never destroyed: a detached
// deletion thread may still touch it while the process exits.
struct background_state {
    std::mutex mutex;
    std::condition_variable ended_cv;
    int running = 0;
    std::vector<std::thread> threads;    // not yet joined
    std::vector<std::thread::id> ended;  // of those, the ones that reported their end
    // Held by each deletion but while it waits for glfs_fini, and for good
    // by an exit that does not wait for them.
    std::mutex exit_gate;
    // Joins the threads that have reported their end; with the mutex held.
    // Each has nothing left to do but return, so the joins are short.
    void join_ended() {
        for (const std::thread::id id : ended) {
            for (auto it = threads.begin(); it != threads.end(); ++it) {
                if (it->get_id() != id) continue;
                it->join();
                threads.erase(it);
                break;
            }
        }
        ended.clear();
    }
    // What the exit waits at most; taken at each hand-over, while the
    // registry can still be read.
    std::chrono::milliseconds exit_bound{0};
};

background_state& background() {
    static background_state* state = new background_state;
    return *state;
}

// Waits for the background deletions when the process exits, so that a
// connection handed over just before the exit is finished, not cut off.
// Built on the first hand-over, after the log and the table, and so
// destroyed before them.
struct exit_wait {
    ~exit_wait() {
        if (g_skip_exit_wait.load()) {
            // Kept until the process is gone: no deletion goes on past
            // its glfs_fini.
            background().exit_gate.lock();
            background_state& state = background();
            std::lock_guard<std::mutex> lock(state.mutex);
            for (std::thread& t : state.threads) t.detach();
            state.threads.clear();
            return;
        }
        std::chrono::milliseconds bound;
        {
            background_state& state = background();
            std::lock_guard<std::mutex> lock(state.mutex);
            bound = state.exit_bound;
        }
        wait_for_background_deletions(bound);
        // Those still running are left to end with the process.
        background_state& state = background();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (std::thread& t : state.threads) t.detach();
        state.threads.clear();
    }
};

}  // namespace

int abandoned_clients() {
    return g_abandoned_clients.load();
}

std::chrono::milliseconds fini_bound() {
    return std::chrono::seconds(glfs_settings::seconds(glfs_settings::kFini));
}

fini_outcome finish_client(glfs_t* handle, std::chrono::milliseconds bound) {
    auto call = std::make_shared<fini_call>();
    const lgf_fini_t fini = lgf_fops.glfs_fini;
    std::thread runner;
    try {
        runner = std::thread([call, fini, handle] {
            const int result = fini(handle);
            std::lock_guard<std::mutex> lock(call->mutex);
            call->result = result;
            call->done = true;
            if (call->abandoned) --g_abandoned_clients;
            call->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to bound it with: the client is left as it is rather
        // than finished without a bound, and counts for good.
        ++g_abandoned_clients;
        return fini_outcome::abandoned;
    }
    bool done;
    {
        const outside_exit_gate waiting;
        std::unique_lock<std::mutex> lock(call->mutex);
        done = call->done_cv.wait_for(lock, bound, [&] { return call->done; });
        // Counted under the lock the thread reports under, so its late
        // return uncounts exactly what was counted.
        if (!done) {
            call->abandoned = true;
            ++g_abandoned_clients;
        }
    }
    if (!done) {
        runner.detach();
        return fini_outcome::abandoned;
    }
    // It has returned from glfs_fini: the join only waits for its end, so
    // no thread of this teardown outlives the call.
    runner.join();
    return call->result == 0 ? fini_outcome::finished : fini_outcome::failed;
}

void delete_in_background(std::unique_ptr<glfs_fs> fs) {
    if (!fs) return;
    static exit_wait waits_at_exit;
    background_state& state = background();
    const std::chrono::milliseconds bound = fini_bound() + kExitGrace;
    glfs_fs* raw = fs.release();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        // Each running deletion ends within the bound (its glfs_fini is
        // bounded), so a place is free by then unless the process is in
        // trouble; then the caller does the teardown itself.
        const bool free_place =
            state.ended_cv.wait_for(lock, bound, [&] { return state.running < kMaxBackgroundDeletions; });
        state.join_ended();
        state.exit_bound = bound;
        if (free_place) {
            try {
                // The thread reports its end under the mutex held here, so
                // it cannot do so before it is on the list.
                state.threads.emplace_back([raw, &state] {
                    {
                        std::unique_lock<std::mutex> gate(state.exit_gate);
                        t_exit_gate = &gate;
                        delete raw;
                        t_exit_gate = nullptr;
                    }
                    std::lock_guard<std::mutex> ended(state.mutex);
                    --state.running;
                    state.ended.push_back(std::this_thread::get_id());
                    state.ended_cv.notify_all();
                });
                ++state.running;
                return;
            } catch (const std::system_error&) {
            }
        }
    }
    // No place or no thread: the caller pays for the (bounded) teardown.
    delete raw;
}

bool wait_for_background_deletions(std::chrono::milliseconds bound) {
    background_state& state = background();
    std::unique_lock<std::mutex> lock(state.mutex);
    const bool idle = state.ended_cv.wait_for(lock, bound, [&] { return state.running == 0; });
    state.join_ended();
    return idle;
}

void skip_exit_wait() {
    g_skip_exit_wait.store(true);
}

int background_deletions() {
    background_state& state = background();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.running;
}

}  // namespace glfs_gfapi

void glfs_skip_teardown_wait_at_exit() {
    glfs_gfapi::skip_exit_wait();
}
