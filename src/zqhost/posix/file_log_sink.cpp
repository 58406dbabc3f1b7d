// The log sink: spdlog's logger and formatter over a rotating file sink of
// our own. Every writer of one file path shares one logger (one sink, one
// mutex), whichever FileLogSink or EvDebug object it comes from; two sinks
// on one file would each rotate it under the other.
//
// The files are opened without following a symbolic link, at rotation too
// (spdlog's own sink opens with fopen, which follows one), with mode 0640;
// missing directories are made 0750, and a directory others may write is
// refused, since whoever can write it can rename or plant our files.
#include <errno.h>
#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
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
constexpr size_t kMaxVersions = 200000;  // as spdlog's rotating sink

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

constexpr mode_t kDirMode = 0750;
constexpr mode_t kFileMode = 0640;

void make_dirs(const std::string& dir) {
    for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        std::string part = dir.substr(0, pos);
        if (!part.empty()) ::mkdir(part.c_str(), kDirMode);
        if (pos == std::string::npos) break;
    }
}

// Makes the directory when missing; false when it cannot be used or
// others may write it.
bool usable_directory(const std::string& dir) {
    make_dirs(dir);
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) == 0;
}

// Opens a log file for appending, creating it with mode 0640; never through
// a symbolic link (O_NOFOLLOW) and never anything but a regular file (a
// FIFO would block the writer). -1 on failure.
int open_log_file(const std::string& path, bool truncate) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (truncate ? O_TRUNC : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// <dir>/<name>.log, rotated to <dir>/<name>.1.log ... <dir>/<name>.N.log
// (the names spdlog's rotating sink uses). A line that would take the file
// past its size makes it rotate first, unless it is empty. Rotation renames
// (which moves a planted link, never follows it) and opens a fresh file.
class PrivateRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws when the file cannot be opened.
    PrivateRotatingFileSink(std::string base, size_t max_size, size_t max_files)
        : base_(std::move(base)), max_size_(max_size), max_files_(max_files) {
        if (!open(false)) throw std::runtime_error("cannot open " + name_for(0));
    }
    ~PrivateRotatingFileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (fd_ < 0 && !open(false)) return;  // lost; tried again with the next line
        size_t new_size = size_ + formatted.size();
        if (new_size > max_size_ && file_size() > 0) {
            rotate();
            if (fd_ < 0) return;
            new_size = formatted.size();
        }
        write_all(fd_, formatted.data(), formatted.size());
        size_ = new_size;
    }
    void flush_() override {}  // every line is written with write(2) at once

private:
    std::string name_for(size_t index) const {
        return index == 0 ? base_ + ".log" : base_ + "." + std::to_string(index) + ".log";
    }

    bool open(bool truncate) {
        fd_ = open_log_file(name_for(0), truncate);
        if (fd_ < 0) return false;
        size_ = file_size();
        return true;
    }

    size_t file_size() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    void rotate() {
        ::close(fd_);
        fd_ = -1;
        for (size_t i = max_files_; i > 0; --i) {
            std::string source = name_for(i - 1);
            struct stat st;
            if (::lstat(source.c_str(), &st) != 0) continue;
            ::rename(source.c_str(), name_for(i).c_str());
        }
        // Without old files to keep, the one file starts again empty.
        open(max_files_ == 0);
    }

    const std::string base_;
    const size_t max_size_;
    const size_t max_files_;
    int fd_ = -1;
    size_t size_ = 0;
};

spdlog::logger* open_logger(LoggerSlot& slot, const std::string& dir, const std::string& path,
                            const LogRecord& record) {
    std::lock_guard<std::mutex> lock(slot.open_mutex);
    if (spdlog::logger* existing = slot.logger.load(std::memory_order_acquire)) return existing;
    auto now = std::chrono::steady_clock::now();
    if (now < slot.retry_at) return nullptr;
    slot.retry_at = now + kRetryInterval;
    if (!usable_directory(dir)) return nullptr;
    try {
        size_t max_size = (record.max_size_mb ? record.max_size_mb : 10) * kMiB;
        size_t max_versions = record.max_versions < kMaxVersions ? record.max_versions : kMaxVersions;
        // The base is the path without ".log"; the descriptor is close-on-exec,
        // so the process runner's children never inherit the log file.
        auto sink = std::make_shared<PrivateRotatingFileSink>(path.substr(0, path.size() - 4), max_size, max_versions);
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
