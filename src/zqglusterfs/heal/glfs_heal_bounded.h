// Reads through the mount with a time bound.
//
// A FUSE mount whose server hangs holds open(), read() and getxattr() of
// its files without end, in a state no signal ends. The checks therefore
// do their reads on a thread of their own and wait for it only as long as
// the bound allows; a thread past its bound is left to end whenever the
// mount lets it. Such threads are counted process-wide, and while
// kHeldReadLimit of them are still held no new read is started, so that
// checks repeated against a hung mount do not pile up threads.
#pragma once

#include <chrono>
#include <functional>

namespace glfs_heal_checks {

// Reads still held by the mount that make new ones fail at once.
inline constexpr int kHeldReadLimit = 4;

// How long one read of the checks may take: the deadline of a local query
// in the command table (Spoolward/nGlusterLocalCommandTimeout), since it
// reads what `head` or `getfattr` of the file would.
std::chrono::milliseconds read_bound();

enum class bounded_outcome {
    done,           // `work` returned within the bound
    timed_out,      // it had not; its thread is left to end on its own
    too_many_held,  // kHeldReadLimit earlier reads are still held: nothing ran
    no_thread,      // no thread could be started: nothing ran
};

// Runs `work` on a thread of its own and waits for it at most `bound`.
// `work` must own what it touches (capture by value or shared_ptr): on
// timed_out it may run on after the caller is gone. After done, what
// `work` wrote is visible to the caller.
bounded_outcome run_within(std::chrono::milliseconds bound, std::function<void()> work);

// Threads of run_within past their bound that have not ended yet.
int held_reads();

}  // namespace glfs_heal_checks
