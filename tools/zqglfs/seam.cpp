/*
 * Holds the host-seam pieces for dry runs and progress display. RecordingRunner sends the commands
 * is_query accepts to the real runner, so the library plans on the real pool; it records every
 * other command in call order and answers it as a success with no output. OverlayRegistry keeps
 * sets and removals in a map laid over the real store, where a null entry means removed, and
 * records each change as text; get and list look in that map before the real store. ProgressSink
 * passes every record on, then prints the level 0 and -1 ones with their timings, and DryRunLog
 * passes every record on under its own file name with a mark.
 */
#include "seam.h"

#include <string>

namespace zqglfs {

namespace {

// A pipe with nothing to read that closes as a success.
class EmptyPipe : public zqhost::PipeStream {
public:
    // Returning nullptr reads as end of input on the first call, and close returning 0 reads as a
    // successful exit, so a recorded pipe looks like a change that printed nothing.
    char* gets(char* /*buffer*/, int /*size*/) override { return nullptr; }
    int close() override { return 0; }
};

}  // namespace

zqhost::RunResult RecordingRunner::run(const std::string& command, std::string& out, std::string& err) {
    // Both entry points go through run_timed so the read-or-record choice is made in one place;
    // for reads, the zero timeout is what reaches the real runner.
    return run_timed(command, out, err, std::chrono::milliseconds(0));
}

zqhost::RunResult RecordingRunner::run_timed(const std::string& command, std::string& out, std::string& err,
                                             std::chrono::milliseconds timeout) {
    // Only reads run for real; anything is_query rejects, a multi-command shell line included, is
    // kept and never executed.
    if (is_query(command)) return real_.run_timed(command, out, err, timeout);
    commands_.push_back(command);
    // Clearing both buffers keeps any earlier content in them from being taken as this command's
    // output.
    out.clear();
    err.clear();
    return zqhost::RunResult{zqhost::ExitKind::exited, 0};
}

std::unique_ptr<zqhost::PipeStream> RecordingRunner::open_pipe(const std::string& command) {
    return open_pipe_timed(command, std::chrono::milliseconds(0));
}

std::unique_ptr<zqhost::PipeStream> RecordingRunner::open_pipe_timed(const std::string& command,
                                                                     std::chrono::milliseconds timeout) {
    // Same choice as run_timed: reads get a real pipe, changes are recorded and get an EmptyPipe.
    if (is_query(command)) return real_.open_pipe_timed(command, timeout);
    commands_.push_back(command);
    return std::make_unique<EmptyPipe>();
}

bool OverlayRegistry::get(const std::string& section, const std::string& name, std::string& value) {
    const auto found = overlay_.find({section, name});
    if (found == overlay_.end()) return real_.get(section, name, value);
    // A null entry hides the real store's value, so a removed name reads as absent even when the
    // real store still holds it.
    if (!found->second) return false;
    value = *found->second;
    return true;
}

bool OverlayRegistry::set(const std::string& section, const std::string& name, const std::string& value) {
    // A later set replaces the overlay entry; every call is recorded, even one that repeats the
    // current value.
    overlay_[{section, name}] = std::make_unique<std::string>(value);
    changes_.push_back("set " + section + "/" + name + " " + value);
    return true;
}

bool OverlayRegistry::remove(const std::string& section, const std::string& name) {
    std::string ignored;
    // Existence is checked through this overlay, so a second remove of the same name finds
    // nothing, returns false and records no second "delete".
    const bool existed = get(section, name, ignored);
    // The null entry is stored even when nothing existed, so the name stays hidden from the real
    // store afterwards.
    overlay_[{section, name}] = nullptr;
    if (existed) changes_.push_back("delete " + section + "/" + name);
    return existed;
}

std::vector<zqhost::RegistryEntry> OverlayRegistry::list(const std::string& section) {
    std::map<std::pair<std::string, std::string>, std::string> merged;
    // The ordered map gives the result sorted by section, then name, with overlay values replacing
    // real ones.
    for (const zqhost::RegistryEntry& entry : real_.list(section)) merged[{entry.section, entry.name}] = entry.value;
    for (const auto& [key, value] : overlay_) {
        // An empty section takes overlay entries from every section.
        if (!section.empty() && key.first != section) continue;
        if (value) {
            merged[key] = *value;
        } else {
            merged.erase(key);
        }
    }
    std::vector<zqhost::RegistryEntry> entries;
    for (const auto& [key, value] : merged) entries.push_back({key.first, key.second, value});
    return entries;
}

ProgressSink::ProgressSink(zqhost::LogSink& next, std::FILE* to)
    : next_(next), to_(to), start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressSink::write(const zqhost::LogRecord& record) noexcept {
    // The record goes on first, so every record reaches the next sink whether or not the display
    // below succeeds.
    next_.write(record);
    // Only level 0 (progress) and negative levels (failures) are shown.
    if (record.level > 0) return;
    try {
        // The lock keeps last_ and each printed line consistent when records arrive from several
        // threads.
        std::lock_guard<std::mutex> hold(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const double total = std::chrono::duration<double>(now - start_).count();
        // Example: with records at 1.5 s and 4.0 s after start, the second prints as "[   4.00s +
        // 2.50s]".
        const double step = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        // The message is printed by length with %.*s, so it need not end in a NUL.
        std::fprintf(to_, "[%7.2fs +%6.2fs] %s%s%s%.*s\n", total, step, record.level < 0 ? "FAILED " : "",
                     record.tag ? record.tag : "", record.tag ? ": " : "", static_cast<int>(record.message.size()),
                     record.message.data());
        // Flushing shows each step as it happens, not when the buffer fills.
        std::fflush(to_);
    } catch (...) {
        // A line that cannot be shown is lost, as with any sink.
    }
}

void DryRunLog::write(const zqhost::LogRecord& record) noexcept {
    try {
        // marked is declared in this scope, so it lives until next_.write has returned.
        const std::string marked = std::string(kMark).append(record.message);
        zqhost::LogRecord moved = record;
        // The copy keeps the rest of the record and only changes the file and the message, so the
        // line goes to the dry-run log, never to the library's.
        moved.file_name = kFileName;
        moved.message = marked;
        next_.write(moved);
    } catch (...) {
        // A line that cannot be marked is lost, never written unmarked.
    }
}

}  // namespace zqglfs
