/*
 * A ZqCriticalSection owns a heap-allocated ZqCriticalSectionH that wraps a mutex and forwards
 * enter and leave to it. ZqCriticalSectionLock enters on construction and leaves on destruction.
 */
#include "zqhost/critical_section.h"

#include <new>

ZqCriticalSectionH::ZqCriticalSectionH() = default;
ZqCriticalSectionH::~ZqCriticalSectionH() = default;

// When wait is true the call blocks and always returns true. When it is false, try_lock returns
// false at once if another holder has the mutex.
bool ZqCriticalSectionH::enter(bool wait) {
    if (wait) {
        mutex_.lock();
        return true;
    }
    return mutex_.try_lock();
}

void ZqCriticalSectionH::leave() {
    mutex_.unlock();
}

ZqCriticalSection::ZqCriticalSection() : handle_(new (std::nothrow) ZqCriticalSectionH) {
    // The host reports this failure as plain text, not as ZqException.
    if (!handle_) throw "Not enough memory to initialize ZqCriticalSection";
}

ZqCriticalSection::~ZqCriticalSection() {
    delete handle_;
}

bool ZqCriticalSection::enter(bool wait) {
    return handle_->enter(wait);
}

void ZqCriticalSection::leave() {
    handle_->leave();
}

// A null section makes the lock a no-op at both ends.
ZqCriticalSectionLock::ZqCriticalSectionLock(ZqCriticalSection* section) : section_(section) {
    if (section_) section_->enter(true);
}

ZqCriticalSectionLock::~ZqCriticalSectionLock() {
    if (section_) section_->leave();
}
