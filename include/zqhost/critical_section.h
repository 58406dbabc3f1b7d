// Critical sections. ZqCriticalSectionH is the host's recursive
// mutual-exclusion object; ZqCriticalSection owns one; ZqCriticalSectionLock
// holds a section for its scope.
#pragma once

#include <mutex>

#include "zqhost/export.h"

class ZQHOST_API ZqCriticalSectionH {
public:
    ZqCriticalSectionH();
    ~ZqCriticalSectionH();
    ZqCriticalSectionH(const ZqCriticalSectionH&) = delete;
    ZqCriticalSectionH& operator=(const ZqCriticalSectionH&) = delete;
    // wait true: blocks until entered, returns true. wait false: returns
    // false at once when another thread holds it.
    bool enter(bool wait);
    void leave();

private:
    std::recursive_mutex mutex_;
};

class ZQHOST_API ZqCriticalSection {
public:
    // Throws the text "Not enough memory to initialize ZqCriticalSection"
    // when the section cannot be allocated.
    ZqCriticalSection();
    ~ZqCriticalSection();
    ZqCriticalSection(const ZqCriticalSection&) = delete;
    ZqCriticalSection& operator=(const ZqCriticalSection&) = delete;
    bool enter(bool wait);
    void leave();

private:
    ZqCriticalSectionH* handle_;  // owned
};

class ZQHOST_API ZqCriticalSectionLock {
public:
    // Enters `section` (waiting) when it is non-null; leaves it on destruction.
    explicit ZqCriticalSectionLock(ZqCriticalSection* section);
    ~ZqCriticalSectionLock();
    ZqCriticalSectionLock(const ZqCriticalSectionLock&) = delete;
    ZqCriticalSectionLock& operator=(const ZqCriticalSectionLock&) = delete;

private:
    ZqCriticalSection* section_;
};
