/*
 * Supplies a spinlock wrapper and two lock-guarded values built on it: a signed 64-bit counter and
 * a 32-bit bit word. Each operation takes the object's own spinlock, reads the field through a
 * relaxed atomic_ref, computes with wrapping arithmetic or a bit mask, stores the result and
 * unlocks. The lock orders updates to one object, while the atomic reads keep reads of another
 * object defined. A spinlock that failed to initialise makes lock, try_lock and unlock return its
 * init error without touching the lock.
 */
#include "glfs_sync.h"

#include <atomic>

// The values are changed only under their own lock, but the copy and
// compound operations read *another* object without its lock. Every access
// therefore goes through a relaxed atomic_ref: the lock still gives the
// ordering, and the unguarded reads are well-defined instead of data races
// (never torn, and clean under ThreadSanitizer).
namespace {

template <typename T>
T load(const T& field) {
    // atomic_ref needs a non-const T, hence the const_cast; a relaxed load only reads, so the
    // const object is never written.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Wrapping arithmetic without signed-overflow UB.
long long wrap_add(long long a, long long b) {
    // The unsigned add wraps modulo 2^64, and the conversion back gives the two's-complement
    // result: LLONG_MAX + 1 becomes LLONG_MIN.
    return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
}

long long wrap_sub(long long a, long long b) {
    return static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
}

// Bits 32 and above select nothing rather than shifting out of range.
unsigned int bit_mask(unsigned int bit) {
    // Bit 3 gives 0x8; bit 32 gives 0, so set_bit and clear_bit change nothing and the tests
    // return 0.
    return bit < 32 ? (1u << bit) : 0u;
}

}  // namespace

// ---- glfs_spinlock ----------------------------------------------------------

glfs_spinlock::glfs_spinlock() : m_initialised(false), m_initError(0) {
    // PTHREAD_PROCESS_SHARED lets processes sharing the memory use the lock. On failure the code
    // is kept and returned by every later lock call.
    int rc = pthread_spin_init(&m_lock, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        m_initialised = true;
    else
        m_initError = rc;
}

glfs_spinlock::~glfs_spinlock() {
    if (m_initialised) pthread_spin_destroy(&m_lock);
}

int glfs_spinlock::lock() {
    return m_initialised ? pthread_spin_lock(&m_lock) : m_initError;
}

int glfs_spinlock::try_lock() {
    return m_initialised ? pthread_spin_trylock(&m_lock) : m_initError;
}

int glfs_spinlock::unlock() {
    return m_initialised ? pthread_spin_unlock(&m_lock) : m_initError;
}

// ---- glfs_atomic_u64_t ------------------------------------------------------

glfs_atomic_u64_t::glfs_atomic_u64_t() : m_value(0) {}

glfs_atomic_u64_t::glfs_atomic_u64_t(long long value) : m_value(value) {}

// The copy gets a fresh lock of its own and takes only the value, read from other without holding
// other's lock.
glfs_atomic_u64_t::glfs_atomic_u64_t(const glfs_atomic_u64_t& other) : glfs_spinlock(), m_value(load(other.m_value)) {}

glfs_atomic_u64_t::~glfs_atomic_u64_t() = default;

// Returns the value before the change; the load and store sit under one lock, so concurrent
// increments are not lost.
long long glfs_atomic_u64_t::operator++(int) {
    lock();
    long long before = load(m_value);
    store(m_value, wrap_add(before, 1));
    unlock();
    return before;
}

long long glfs_atomic_u64_t::operator--(int) {
    lock();
    long long before = load(m_value);
    store(m_value, wrap_sub(before, 1));
    unlock();
    return before;
}

// Returns the value after the change: 5 becomes 6 and 6 is returned.
long long glfs_atomic_u64_t::operator++() {
    lock();
    long long after = wrap_add(load(m_value), 1);
    store(m_value, after);
    unlock();
    return after;
}

long long glfs_atomic_u64_t::operator--() {
    lock();
    long long after = wrap_sub(load(m_value), 1);
    store(m_value, after);
    unlock();
    return after;
}

glfs_atomic_u64_t& glfs_atomic_u64_t::operator=(const glfs_atomic_u64_t& other) {
    lock();
    // Only this object's lock is held; other's value is read through the atomic load alone.
    if (&other != this) store(m_value, load(other.m_value));
    unlock();
    return *this;
}

glfs_atomic_u64_t& glfs_atomic_u64_t::operator+=(const glfs_atomic_u64_t& other) {
    lock();
    // The other operand is read without its lock, so it may change at once after; only this
    // object's update is atomic.
    store(m_value, wrap_add(load(m_value), load(other.m_value)));
    unlock();
    return *this;
}

glfs_atomic_u64_t& glfs_atomic_u64_t::operator-=(const glfs_atomic_u64_t& other) {
    lock();
    store(m_value, wrap_sub(load(m_value), load(other.m_value)));
    unlock();
    return *this;
}

glfs_atomic_u64_t& glfs_atomic_u64_t::operator+=(long long value) {
    lock();
    store(m_value, wrap_add(load(m_value), value));
    unlock();
    return *this;
}

glfs_atomic_u64_t& glfs_atomic_u64_t::operator-=(long long value) {
    lock();
    store(m_value, wrap_sub(load(m_value), value));
    unlock();
    return *this;
}

// Taking the lock makes the read wait for any update in progress on this object.
long long glfs_atomic_u64_t::value() {
    lock();
    long long v = load(m_value);
    unlock();
    return v;
}

// ---- glfs_atomic_bw32_t -----------------------------------------------------

glfs_atomic_bw32_t::glfs_atomic_bw32_t() : m_word(0) {}

glfs_atomic_bw32_t::glfs_atomic_bw32_t(unsigned int word) : m_word(word) {}

glfs_atomic_bw32_t::glfs_atomic_bw32_t(const glfs_atomic_bw32_t& other) : glfs_spinlock(), m_word(load(other.m_word)) {}

glfs_atomic_bw32_t::~glfs_atomic_bw32_t() {
    store(m_word, 0u);
}

glfs_atomic_bw32_t& glfs_atomic_bw32_t::operator=(const glfs_atomic_bw32_t& other) {
    store(m_word, load(other.m_word));
    return *this;
}

void glfs_atomic_bw32_t::set_bit(unsigned int bit) {
    lock();
    store(m_word, load(m_word) | bit_mask(bit));
    unlock();
}

void glfs_atomic_bw32_t::clear_bit(unsigned int bit) {
    lock();
    store(m_word, load(m_word) & ~bit_mask(bit));
    unlock();
}

unsigned int glfs_atomic_bw32_t::test_bit(unsigned int bit) {
    lock();
    unsigned int result = load(m_word) & bit_mask(bit);
    unlock();
    return result;
}

// Returns the previous state as a mask, not 0 or 1: with bit 4 set the result is 0x10, so callers
// test for nonzero.
unsigned int glfs_atomic_bw32_t::test_and_set_bit(unsigned int bit) {
    lock();
    unsigned int mask = bit_mask(bit);
    unsigned int word = load(m_word);
    unsigned int result = word & mask;
    store(m_word, word | mask);
    unlock();
    return result;
}

unsigned int glfs_atomic_bw32_t::test_and_clear_bit(unsigned int bit) {
    lock();
    unsigned int mask = bit_mask(bit);
    unsigned int word = load(m_word);
    unsigned int result = word & mask;
    store(m_word, word & ~mask);
    unlock();
    return result;
}
