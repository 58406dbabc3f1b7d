// Synchronisation primitives: a process-shared spin lock and two values
// guarded by one, a signed 64-bit counter and a 32-bit word of flag bits.
//
// Thread-safety: every value operation takes the object's own spin lock for
// a few instructions and releases it before returning; an operation never
// holds two locks, so two objects cannot deadlock against each other. Reads
// of *another* object (copy construction, operator=, += and -= with another
// object) do not take that object's lock, and glfs_atomic_bw32_t::operator=
// takes no lock at all. The lock is not recursive: calling a value operation
// while holding the same object's lock through lock() spins for ever.
//
// Nothing here logs or throws. Lock failures come back as POSIX error
// numbers from lock(), try_lock() and unlock(); the value types ignore them.
#pragma once

#include <pthread.h>

#include "glfs_export.h"

class GLFS_API glfs_spinlock {
public:
    // Initialises a process-shared spin lock; a failure is kept and
    // reported by every later lock(), try_lock() and unlock().
    glfs_spinlock();
    ~glfs_spinlock();
    // A lock is never copied.
    glfs_spinlock(const glfs_spinlock&) = delete;
    glfs_spinlock& operator=(const glfs_spinlock&) = delete;

    // 0 on success, else the POSIX error (EBUSY from try_lock() when held
    // elsewhere, or the stored initialisation error).
    int lock();
    int try_lock();
    int unlock();

private:
    pthread_spinlock_t m_lock;
    bool m_initialised;
    int m_initError;
};

// A signed 64-bit counter (the name says u64; the stored type and every
// argument and result are long long). Arithmetic wraps in two's complement.
class GLFS_API glfs_atomic_u64_t : public glfs_spinlock {
public:
    glfs_atomic_u64_t();
    explicit glfs_atomic_u64_t(long long value);
    // Copies the other's value without taking the other's lock; the copy
    // gets its own fresh lock.
    glfs_atomic_u64_t(const glfs_atomic_u64_t& other);
    ~glfs_atomic_u64_t();

    long long operator++(int);  // returns the value before the change
    long long operator--(int);
    long long operator++();  // returns the value after the change
    long long operator--();

    glfs_atomic_u64_t& operator=(const glfs_atomic_u64_t& other);
    glfs_atomic_u64_t& operator+=(const glfs_atomic_u64_t& other);
    glfs_atomic_u64_t& operator-=(const glfs_atomic_u64_t& other);
    glfs_atomic_u64_t& operator+=(long long value);
    glfs_atomic_u64_t& operator-=(long long value);

    long long value();

private:
    long long m_value;
};

// A 32-bit word of flag bits, numbered 0 (least significant) to 31. A bit
// index of 32 or more selects no bit: setting or clearing it changes
// nothing and testing it gives 0.
class GLFS_API glfs_atomic_bw32_t : public glfs_spinlock {
public:
    glfs_atomic_bw32_t();
    explicit glfs_atomic_bw32_t(unsigned int word);
    glfs_atomic_bw32_t(const glfs_atomic_bw32_t& other);  // other's lock not taken
    // Zeroes the word, then the lock is destroyed.
    ~glfs_atomic_bw32_t();

    // Copies the other's word; takes no lock at all.
    glfs_atomic_bw32_t& operator=(const glfs_atomic_bw32_t& other);

    void set_bit(unsigned int bit);
    void clear_bit(unsigned int bit);
    // The bit's mask when set (not 1), 0 when clear.
    unsigned int test_bit(unsigned int bit);
    // In one locked step: the bit's previous state (as test_bit), then set
    // or clear it.
    unsigned int test_and_set_bit(unsigned int bit);
    unsigned int test_and_clear_bit(unsigned int bit);

private:
    unsigned int m_word;
};
