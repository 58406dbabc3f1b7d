// The log sink over spdlog's rotating file sink. Every writer of one file
// path shares one spdlog logger (one rotating sink, one mutex), whichever
// FileLogSink or EvDebug object it comes from; two sinks on one file would
// each rotate it under the other.
#include <errno.h>
#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "defaults.h"
#include "zqhost/backend.h"

namespace zqhost {
namespace {

// Time with microseconds, pid, thread id; the payload adds level and tag.
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%f] [%P] [%t] %v";
constexpr const char* kDefaultFileName = "zqhost";
// How long a file that could not be opened is left alone before trying again.
constexpr std::chrono::seconds kRetryInterval{1};
constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kMaxVersions = 200000;  // spdlog's own limit

struct LoggerSlot {
    std::atomic<spdlog::logger*> logger{nullptr};
    std::mutex open_mutex;
    std::shared_ptr<spdlog::logger> owner;
    std::chrono::steady_clock::time_point retry_at{};
};

// Loggers by file path. Never shrinks and is never destroyed, so a slot or
// logger pointer, once handed out, stays valid for the process.
class LoggerTable {
public:
    LoggerSlot& slot(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& s = slots_[path];
        if (!s) s = std::make_unique<LoggerSlot>();
        return *s;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<LoggerSlot>> slots_;
};

LoggerTable& logger_table() {
    static LoggerTable* table = new LoggerTable();
    return *table;
}

void make_dirs(const std::string& dir) {
    for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        std::string part = dir.substr(0, pos);
        if (!part.empty()) ::mkdir(part.c_str(), 0755);
        if (pos == std::string::npos) break;
    }
}

// spdlog retries a failed open five times with sleeps in between, in the
// caller's thread; finding out cheaply first keeps a missing or read-only
// directory from stalling every caller.
bool can_open(const std::string& dir, const std::string& path) {
    make_dirs(dir);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

spdlog::logger* open_logger(LoggerSlot& slot, const std::string& dir, const std::string& path,
                            const LogRecord& record) {
    std::lock_guard<std::mutex> lock(slot.open_mutex);
    if (spdlog::logger* existing = slot.logger.load(std::memory_order_acquire)) return existing;
    auto now = std::chrono::steady_clock::now();
    if (now < slot.retry_at) return nullptr;
    slot.retry_at = now + kRetryInterval;
    if (!can_open(dir, path)) return nullptr;
    try {
        size_t max_size = (record.max_size_mb ? record.max_size_mb : 10) * kMiB;
        size_t max_versions = record.max_versions < kMaxVersions ? record.max_versions : kMaxVersions;
        spdlog::file_event_handlers handlers;
        // The process runner's children must not inherit the log file.
        handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
        };
        auto sink =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, max_size, max_versions, false, handlers);
        auto logger = std::make_shared<spdlog::logger>(path, std::move(sink));
        logger->set_pattern(kPattern);
        logger->set_level(spdlog::level::trace);
        // Each line reaches the file at once: it survives a crash of the host
        // program and lines of several processes do not tear.
        logger->flush_on(spdlog::level::trace);
        // A library must not print to its host's standard error; lost lines
        // are lost quietly.
        logger->set_error_handler([](const std::string&) {});
        slot.owner = std::move(logger);
        slot.logger.store(slot.owner.get(), std::memory_order_release);
        return slot.owner.get();
    } catch (...) {
        return nullptr;
    }
}

spdlog::level::level_enum spdlog_level(int level) {
    if (level < 0) return spdlog::level::err;
    if (level == 0) return spdlog::level::info;
    if (level == 1) return spdlog::level::debug;
    return spdlog::level::trace;
}

// Keeps one call on one line: trailing line ends go, inner ones are escaped.
void append_one_line(spdlog::memory_buf_t& buf, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!std::memchr(text.data(), '\n', text.size()) && !std::memchr(text.data(), '\r', text.size())) {
        buf.append(text.data(), text.data() + text.size());
        return;
    }
    for (char c : text) {
        if (c == '\n') {
            buf.append(std::string_view("\\n"));
        } else if (c == '\r') {
            buf.append(std::string_view("\\r"));
        } else {
            buf.push_back(c);
        }
    }
}

bool valid_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::atomic<unsigned long long> g_next_sink_id{1};

// Per thread: the file of the last line written, so the usual line costs no
// table lookup, and the buffer the line is built in.
struct ThreadState {
    unsigned long long sink_id = 0;
    std::string name;
    std::string path;
    LoggerSlot* slot = nullptr;  // null when the name cannot be a file name
    spdlog::memory_buf_t line;
};
thread_local ThreadState t_state;

class FileLogSink : public LogSink {
public:
    explicit FileLogSink(std::string directory) : directory_(std::move(directory)), id_(g_next_sink_id++) {}

    void write(const LogRecord& record) noexcept override {
        try {
            ThreadState& t = t_state;
            std::string_view name = record.file_name.empty() ? std::string_view(kDefaultFileName) : record.file_name;
            if (t.sink_id != id_ || t.name != name) {
                t.sink_id = 0;
                t.slot = nullptr;
                t.name.assign(name);
                if (valid_file_name(name)) {
                    t.path = directory_ + "/" + t.name + ".log";
                    t.slot = &logger_table().slot(t.path);
                }
                t.sink_id = id_;
            }
            if (!t.slot) return;
            spdlog::logger* logger = t.slot->logger.load(std::memory_order_acquire);
            if (!logger) logger = open_logger(*t.slot, directory_, t.path, record);
            if (!logger) return;

            spdlog::memory_buf_t& buf = t.line;
            buf.clear();
            char level[16] = "[";
            char* end = std::to_chars(level + 1, level + sizeof level - 4, record.level).ptr;
            std::memcpy(end, "] [", 3);
            buf.append(level, end + 3);
            append_one_line(buf, record.tag ? std::string_view(record.tag) : std::string_view("-"));
            buf.append(std::string_view("] "));
            append_one_line(buf, record.message);
            logger->log(spdlog_level(record.level), spdlog::string_view_t(buf.data(), buf.size()));
        } catch (...) {
            // A line that cannot be written is lost; the caller never sees it.
        }
    }

private:
    const std::string directory_;
    const unsigned long long id_;
};

}  // namespace

std::unique_ptr<LogSink> make_file_log_sink(const std::string& directory) {
    return std::make_unique<FileLogSink>(directory);
}

namespace detail {

LogSink& default_log_sink() {
    // Never destroyed: static destructors of the host program may still log.
    static FileLogSink* sink = new FileLogSink(log_directory());
    return *sink;
}

}  // namespace detail
}  // namespace zqhost
