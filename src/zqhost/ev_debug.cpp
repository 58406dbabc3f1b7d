// EvDebug formats a line and hands it to the log sink in force; the sink
// serialises writes, so an EvDebug holds no lock of its own.
#include "zqhost/ev_debug.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "zqhost/backend.h"

namespace {

std::atomic<const std::string*> g_published_name{nullptr};

// The level of the next line on this thread; -1 until someone notes one.
thread_local int t_noted_level = -1;

// Most lines fit; longer ones are formatted again into a heap buffer.
constexpr size_t kStackLine = 1024;

}  // namespace

EvDebugFileInstance::EvDebugFileInstance() = default;
EvDebugFileInstance::~EvDebugFileInstance() = default;

EvDebug::EvDebug(EvDebugFileInstance* instance) : instance_(instance) {}
EvDebug::~EvDebug() = default;

int EvDebug::initialize(EvDebugFileInstance* instance, unsigned int identifier, long long /*value*/, bool /*flag*/,
                        const std::string& name) {
    instance_ = instance;
    if (instance_) {
        instance_->identifier = identifier;
        if (!name.empty()) {
            instance_->file_name = name;
        } else if (const std::string* published = g_published_name.load(std::memory_order_acquire)) {
            instance_->file_name = *published;
        } else {
            instance_->file_name.clear();
        }
    }
    return 0;
}

void EvDebug::setLogFileSize(unsigned int megabytes) {
    if (instance_) instance_->max_size_mb = megabytes;
}

void EvDebug::setMaxVersion(unsigned int count) {
    if (instance_) instance_->max_versions = count;
}

void EvDebug::noteLevel(int level) {
    t_noted_level = level;
}

void EvDebug::publishLogFileName(const std::string* name) {
    g_published_name.store(name, std::memory_order_release);
}

void EvDebug::handleMsgEventDebug_NEW(int /*reserved1*/, const char* tag, unsigned int /*number*/, int /*reserved2*/,
                                      long long /*value*/, const char* /*reserved3*/, const char* format,
                                      va_list args) {
    zqhost::LogRecord record;
    record.level = t_noted_level;
    t_noted_level = -1;
    record.tag = tag;
    if (instance_) {
        record.max_size_mb = instance_->max_size_mb;
        record.max_versions = instance_->max_versions;
        record.file_name = instance_->file_name;
    }
    // An object bound before the name was published (a static one in another
    // library, say) still writes to the published file.
    if (record.file_name.empty()) {
        if (const std::string* published = g_published_name.load(std::memory_order_acquire))
            record.file_name = *published;
    }

    char line[kStackLine];
    std::unique_ptr<char[]> long_line;
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(line, sizeof line, format ? format : "", args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
        record.message = std::string_view(line, static_cast<size_t>(n));
    } else if (n >= 0) {
        long_line.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
        if (long_line) {
            std::vsnprintf(long_line.get(), static_cast<size_t>(n) + 1, format, again);
            record.message = std::string_view(long_line.get(), static_cast<size_t>(n));
        } else {
            // No memory for the whole line: keep what fitted.
            record.message = std::string_view(line, sizeof line - 1);
        }
    }
    va_end(again);
    // A broken format (n < 0) writes nothing.
    if (n >= 0) zqhost::log_sink().write(record);
}

ZQPI_EventManager::ZQPI_EventManager(int /*instance*/, int /*flags*/) {}
ZQPI_EventManager::~ZQPI_EventManager() = default;

std::string ZQPI_EventManager::getLogFilesDirectory() const {
    return zqhost::log_directory();
}
