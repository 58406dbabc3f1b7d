// glfs_debug: the library's log front end. Every library object owns one by
// value and writes each step through it under a tag naming the operation
// ("glfs_volume::create_volume"). A message is written when its level is at
// most the object's log level (registry Spoolward/nGlusterFSDebugLevel,
// read when the object is built, copied or assigned; default 0).
//
// Levels: -1 failures, 0 progress, 1 detail, 2 verbose tracing.
// Thread-safety: an object holds no lock; the sink serialises writes.
#pragma once

#include <string>

#include "glfs_export.h"
#include "zqhost/ev_debug.h"

class GLFS_API glfs_debug : public EvDebug {
public:
    // Base name of the library's log file, "ZQGlusterFS"; published to the
    // host when the library is loaded.
    static std::string sLogFileName;

    glfs_debug();
    glfs_debug(const glfs_debug& other);             // a fresh front end, nothing shared
    glfs_debug& operator=(const glfs_debug& other);  // re-runs init()
    ~glfs_debug();

    // Binds the sink, sets rotation (10 MiB, 10 files), reads the level.
    void init();
    int getLogLevel() const { return m_logLevel; }

    void logMessage(const char* tag, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void logMessage(const char* tag, int level, unsigned long value, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void logMessage(const char* tag, int number, int level, unsigned long value, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void logMessage(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logMessage(int level, unsigned long value, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void logMessage(int number, int level, unsigned long value, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    void logError(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logError(const char* tag, unsigned long value, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void logError(const char* tag, int number, unsigned long value, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

private:
    EvDebugFileInstance m_fileInstance;
    int m_logLevel;
};
