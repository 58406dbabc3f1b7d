#include "glfs_debug.h"

#include <cstdarg>
#include <cstdint>

#include "zqhost/registry.h"

std::string glfs_debug::sLogFileName = "ZQGlusterFS";

namespace {

// Publishes the log file name when the library is loaded; it must come after
// the definition above in this file so the string is built first. The host
// keeps the pointer until the process ends, so it gets a copy that is never
// destroyed: a line logged by another library's static destructor must not
// read sLogFileName after its own destructor ran.
const bool g_log_file_name_published = (EvDebug::publishLogFileName(new std::string(glfs_debug::sLogFileName)), true);

constexpr unsigned int kSinkIdentifier = 0x7531EE3F;
constexpr unsigned int kLogFileSizeMb = 10;
constexpr unsigned int kLogFileVersions = 10;

}  // namespace

glfs_debug::glfs_debug() : EvDebug(nullptr), m_fileInstance(), m_logLevel(0) {
    init();
}

// Nothing is taken from the source: a copy is a fresh front end.
glfs_debug::glfs_debug(const glfs_debug& /*other*/) : EvDebug(nullptr), m_fileInstance(), m_logLevel(0) {
    init();
}

glfs_debug& glfs_debug::operator=(const glfs_debug& /*other*/) {
    init();
    return *this;
}

glfs_debug::~glfs_debug() = default;

void glfs_debug::init() {
    initialize(&m_fileInstance, kSinkIdentifier, 0, false, std::string());
    setLogFileSize(kLogFileSizeMb);
    setMaxVersion(kLogFileVersions);
    ZQPlatformInfo info;
    uint64_t value = 0;
    if (info.getNumber("Spoolward", "nGlusterFSDebugLevel", &value)) {
        m_logLevel = static_cast<int32_t>(static_cast<uint32_t>(value));
    } else {
        m_logLevel = 0;
    }
}

// Each filtered form compares the level before va_start, so a dropped
// message costs one comparison and formats nothing.

void glfs_debug::logMessage(const char* tag, int level, const char* format, ...) {
    if (level > m_logLevel) return;
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(level);
    handleMsgEventDebug_NEW(-1, tag, 0, -1, 0, nullptr, format, args);
    va_end(args);
}

void glfs_debug::logMessage(const char* tag, int level, unsigned long value, const char* format, ...) {
    if (level > m_logLevel) return;
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(level);
    handleMsgEventDebug_NEW(-1, tag, 0, -1, static_cast<long long>(value), nullptr, format, args);
    va_end(args);
}

void glfs_debug::logMessage(const char* tag, int number, int level, unsigned long value, const char* format, ...) {
    if (level > m_logLevel) return;
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(level);
    handleMsgEventDebug_NEW(-1, tag, static_cast<unsigned int>(number), -1, static_cast<long long>(value), nullptr,
                            format, args);
    va_end(args);
}

void glfs_debug::logMessage(int level, const char* format, ...) {
    if (level > m_logLevel) return;
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(level);
    handleMsgEventDebug_NEW(-1, nullptr, 0, -1, 0, nullptr, format, args);
    va_end(args);
}

void glfs_debug::logMessage(int level, unsigned long value, const char* format, ...) {
    if (level > m_logLevel) return;
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(level);
    handleMsgEventDebug_NEW(-1, nullptr, 0, -1, static_cast<long long>(value), nullptr, format, args);
    va_end(args);
}

void glfs_debug::logMessage(int number, int level, unsigned long value, const char* format, ...) {
    if (level > m_logLevel) return;
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(level);
    handleMsgEventDebug_NEW(-1, nullptr, static_cast<unsigned int>(number), -1, static_cast<long long>(value), nullptr,
                            format, args);
    va_end(args);
}

// logError writes whatever the object's level: always as a failure (-1).

void glfs_debug::logError(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(-1);
    handleMsgEventDebug_NEW(-1, tag, 0, -1, 0, nullptr, format, args);
    va_end(args);
}

void glfs_debug::logError(const char* tag, unsigned long value, const char* format, ...) {
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(-1);
    handleMsgEventDebug_NEW(-1, tag, 0, -1, static_cast<long long>(value), nullptr, format, args);
    va_end(args);
}

void glfs_debug::logError(const char* tag, int number, unsigned long value, const char* format, ...) {
    va_list args;
    va_start(args, format);
    EvDebug::noteLevel(-1);
    handleMsgEventDebug_NEW(-1, tag, static_cast<unsigned int>(number), -1, static_cast<long long>(value), nullptr,
                            format, args);
    va_end(args);
}
