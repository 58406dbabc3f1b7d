// The host's log writer. EvDebug writes one formatted line per call into a
// rotating file (time, pid, thread, level, tag, message) through the log
// sink backend (spdlog's rotating file sink by default). Writing never
// throws; a file that cannot be written loses the line.
//
// Thread-safety: one EvDebug may be used from many threads; lines of many
// objects and threads never interleave within a line.
#pragma once

#include <cstdarg>
#include <string>

#include "zqhost/export.h"

// Per-log-file state an EvDebug writes through. Owned by the caller that
// passes it to EvDebug::initialize and must outlive the EvDebug's use of it.
class ZQHOST_API EvDebugFileInstance {
public:
    EvDebugFileInstance();
    ~EvDebugFileInstance();

    std::string file_name;        // base name of the log file
    unsigned int identifier = 0;  // caller's identifier, kept for the host
    unsigned int max_size_mb = 10;
    unsigned int max_versions = 10;
};

class ZQHOST_API EvDebug {
public:
    explicit EvDebug(EvDebugFileInstance* instance);
    virtual ~EvDebug();

    // Binds this writer to `instance`. An empty `name` means the file name
    // published with publishLogFileName(). Returns 0.
    int initialize(EvDebugFileInstance* instance, unsigned int identifier, long long value, bool flag,
                   const std::string& name);
    // Rotation limits: size in MiB, number of old files kept.
    void setLogFileSize(unsigned int megabytes);
    void setMaxVersion(unsigned int count);

    // Formats `format` with `args` and writes one line. The level written is
    // the one noted with noteLevel() on this thread since the last line, or
    // -1 when none was noted.
    void handleMsgEventDebug_NEW(int reserved1, const char* tag, unsigned int number, int reserved2, long long value,
                                 const char* reserved3, const char* format, va_list args);

    // Notes the level of the next line written on this thread.
    static void noteLevel(int level);

    // Publishes the base name of the log file that writers initialised with
    // an empty name use. The string must live as long as the process.
    static void publishLogFileName(const std::string* name);

protected:
    EvDebugFileInstance* instance_;
};

// The product's event manager; here it only knows where log files live.
class ZQHOST_API ZQPI_EventManager {
public:
    ZQPI_EventManager(int instance, int flags);
    ~ZQPI_EventManager();
    // The directory of the product's log files (zqhost::log_directory()).
    std::string getLogFilesDirectory() const;
};
