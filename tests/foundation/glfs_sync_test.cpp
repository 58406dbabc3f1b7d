/*
 * Exercises glfs_sync.h's glfs_spinlock, glfs_atomic_u64_t and glfs_atomic_bw32_t. Single-threaded
 * tests pin down the value rules: what prefix and postfix forms return, that compound operators
 * return the left operand, and two's-complement wrap. They also show that a copy carries the value
 * but gets a lock of its own. Contended tests check that the final counts come out exact across
 * threads, and across two processes sharing the counter through an anonymous mapping. A
 * parameterized table fixes the bit operations, including bit numbers of 32 and above.
 */
#include "glfs_sync.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <latch>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ThreadSanitizer makes every spin far slower; fewer rounds still contend.
#if defined(__SANITIZE_THREAD__)
constexpr int kContendedIterations = 4000;
#else
// Each worker runs this many rounds. The final-value checks multiply it by the thread count, so
// changing it needs no other edit.
constexpr int kContendedIterations = 20000;
#endif

// The probe runs on another thread because the holder's own try_lock would not show whether the
// lock refuses other owners. EBUSY is the refusal expected while the lock is held, and 0 is
// expected once it is free.
TEST(GlfsSpinlock, TryLockReportsBusyWhileHeldElsewhere) {
    glfs_spinlock lock;
    ASSERT_EQ(lock.lock(), 0);
    int from_other_thread = -1;
    std::thread([&] { from_other_thread = lock.try_lock(); }).join();
    EXPECT_EQ(from_other_thread, EBUSY);
    EXPECT_EQ(lock.unlock(), 0);
    std::thread([&] {
        from_other_thread = lock.try_lock();
        // The lock is released only if the probe actually took it, so the lock is left free when
        // the test ends.
        if (from_other_thread == 0) lock.unlock();
    }).join();
    EXPECT_EQ(from_other_thread, 0);
}

// Postfix returns the old value and prefix the new one. From 5: v++ gives 5 and leaves 6, ++v
// gives 7, --v gives 6, and v-- gives 6 and leaves 5.
TEST(GlfsAtomicU64, PostfixAndPrefixResults) {
    glfs_atomic_u64_t v(5);
    EXPECT_EQ(v++, 5);
    EXPECT_EQ(v.value(), 6);
    EXPECT_EQ(++v, 7);
    EXPECT_EQ(--v, 6);
    EXPECT_EQ(v--, 6);
    EXPECT_EQ(v.value(), 5);

    // A default-constructed value starts at 0. Decrementing it reads back as -1, so value()
    // reports a signed result.
    glfs_atomic_u64_t zero;
    EXPECT_EQ(zero--, 0);
    EXPECT_EQ(zero.value(), -1);
}

TEST(GlfsAtomicU64, AssignmentAndCompoundOperators) {
    glfs_atomic_u64_t a(10);
    glfs_atomic_u64_t b(3);

    a = a;  // self-assignment keeps the value
    EXPECT_EQ(a.value(), 10);

    // The result is compared by address, which checks that += returns a reference to the left
    // operand itself.
    EXPECT_EQ(&(a += b), &a);
    EXPECT_EQ(a.value(), 13);
    a -= b;
    EXPECT_EQ(a.value(), 10);
    a += 32;
    a -= 2;
    EXPECT_EQ(a.value(), 40);
    a += a;  // same object on both sides: one lock, no deadlock
    EXPECT_EQ(a.value(), 80);

    // Assignment copies the value and leaves the source unchanged.
    a = b;
    EXPECT_EQ(a.value(), 3);
    EXPECT_EQ(b.value(), 3);

    // The copy starts with a's value (3) and then changes on its own: 3 + 1 gives 4 in the copy,
    // while a stays 3.
    glfs_atomic_u64_t copy(a);
    copy += 1;
    EXPECT_EQ(copy.value(), 4);
    EXPECT_EQ(a.value(), 3);
}

// LLONG_MAX + 1 reads as LLONG_MIN. The postfix decrement returns that LLONG_MIN and then leaves
// LLONG_MAX.
TEST(GlfsAtomicU64, ArithmeticWrapsInTwosComplement) {
    glfs_atomic_u64_t v(LLONG_MAX);
    EXPECT_EQ(++v, LLONG_MIN);
    EXPECT_EQ(v--, LLONG_MIN);
    EXPECT_EQ(v.value(), LLONG_MAX);
}

// Copy construction must not carry over the held lock. Although a is locked, the copy's try_lock
// still succeeds. Both locks are released before the end so neither is left held.
TEST(GlfsAtomicU64, CopyHasItsOwnLock) {
    glfs_atomic_u64_t a(1);
    ASSERT_EQ(a.lock(), 0);  // held by this thread
    glfs_atomic_u64_t copy(a);
    EXPECT_EQ(copy.try_lock(), 0);  // the copy's lock is a different, free lock
    EXPECT_EQ(copy.unlock(), 0);
    EXPECT_EQ(a.unlock(), 0);
    EXPECT_EQ(copy.value(), 1);
}

// Several threads hammering one counter and one word: the final values are
// known exactly only if every operation is atomic.
TEST(GlfsAtomicConcurrency, ThreadsReachTheExpectedFinalValues) {
    constexpr int kThreads = 4;
    constexpr int kIterations = kContendedIterations;
    // The latch lets all four threads start their loops together, so their updates overlap instead
    // of running one thread after another.
    std::latch start(kThreads);
    glfs_atomic_u64_t counter(100);
    glfs_atomic_u64_t total;
    glfs_atomic_u64_t step(3);
    glfs_atomic_bw32_t word;
    std::vector<int> violations(kThreads, 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Bits 0..3 and 16..19 are split one low and one high per thread. Each thread's checks
            // on its own bits are therefore exact even while the others write the same word.
            const unsigned int low = t, high = t + 16;
            start.arrive_and_wait();  // all threads contend from the first iteration
            for (int i = 0; i < kIterations; ++i) {
                // Two increments and one decrement give a net +1 per round. With 4 threads of N
                // rounds, the counter ends at 100 + 4N.
                counter++;
                ++counter;
                counter--;  // net +1 per iteration
                // +3 then -1 gives a net +2 per round from 0, so the total ends at 2 * 4 * N. A
                // lost update on any operation would leave a different final value.
                total += step;
                total -= 1;  // net +2 per iteration
                // Each thread owns bits t and t+16 while the others flip
                // theirs; a lost update in the word shows up here.
                word.set_bit(low);
                // test_bit returns the bit's mask, not 1, hence the comparison with 1u << low.
                if (word.test_bit(low) != 1u << low) violations[t]++;
                word.clear_bit(low);
                if (word.test_bit(low) != 0) violations[t]++;
                // Only this thread touches its high bit and clears it every round. test_and_set
                // must therefore see 0, and test_and_clear must see the mask.
                if (word.test_and_set_bit(high) != 0) violations[t]++;
                if (word.test_and_clear_bit(high) != 1u << high) violations[t]++;
            }
            // Each thread leaves its low bit set when it finishes. After the joins, bits 0..3 must
            // be set and bits 16..19 clear.
            word.set_bit(low);
        });
    }
    for (auto& th : threads) th.join();

    // The cast keeps the product in long long before the addition.
    EXPECT_EQ(counter.value(), 100 + static_cast<long long>(kThreads) * kIterations);
    EXPECT_EQ(total.value(), 2LL * kThreads * kIterations);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(violations[t], 0) << "thread " << t << " saw its own bits changed by another";
        EXPECT_EQ(word.test_bit(t), 1u << t);
        EXPECT_EQ(word.test_bit(t + 16), 0u);
    }
}

// The lock is process-shared: two processes counting in shared memory.
TEST(GlfsAtomicConcurrency, CounterInSharedMemoryAcrossProcesses) {
    constexpr int kIterations = 50000;
    // The counter must live in a MAP_SHARED mapping so that parent and child increment the same
    // object after fork. A private mapping would give each process its own copy.
    void* mem = mmap(nullptr, sizeof(glfs_atomic_u64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Placement new constructs the counter inside the mapping. That is why the destructor is
    // called explicitly before munmap.
    auto* counter = new (mem) glfs_atomic_u64_t(0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child without running the exit handlers or stdio flushes it inherited
        // from the parent.
        for (int i = 0; i < kIterations; ++i) (*counter)++;
        _exit(0);
    }
    for (int i = 0; i < kIterations; ++i) (*counter)++;
    int status = 0;
    // Waiting first ensures all of the child's increments are done. A nonzero exit status would
    // make the count meaningless, so it is asserted.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(counter->value(), 2LL * kIterations);
    counter->~glfs_atomic_u64_t();
    munmap(mem, sizeof(glfs_atomic_u64_t));
}

// One bit operation case. The after_set and after_clear words are full 32-bit expectations, each
// computed from the original word.
struct BitCase {
    unsigned int word;
    unsigned int bit;
    unsigned int test;         // test_bit result
    unsigned int after_set;    // word after test_and_set_bit
    unsigned int after_clear;  // word after test_and_clear_bit (from the original word)
};

class GlfsAtomicBw32Bits : public ::testing::TestWithParam<BitCase> {};

// Each operation gets a fresh word built from c.word, so test, set and clear are all measured from
// the same starting value.
TEST_P(GlfsAtomicBw32Bits, TestSetAndClear) {
    const BitCase& c = GetParam();
    glfs_atomic_bw32_t tested(c.word);
    EXPECT_EQ(tested.test_bit(c.bit), c.test);

    glfs_atomic_bw32_t set(c.word);
    EXPECT_EQ(set.test_and_set_bit(c.bit), c.test);
    // For bits 32 and above, the expectation is 0 rather than a shift by 32 or more, which C++
    // leaves undefined.
    EXPECT_EQ(set.test_bit(c.bit), c.after_set & (c.bit < 32 ? 1u << c.bit : 0u));
    glfs_atomic_bw32_t set_copy(set);
    // Copying after the set and comparing every bit checks that the copy constructor carries the
    // whole word.
    for (unsigned int b = 0; b < 32; ++b) EXPECT_EQ(set_copy.test_bit(b), c.after_set & (1u << b)) << b;

    glfs_atomic_bw32_t cleared(c.word);
    EXPECT_EQ(cleared.test_and_clear_bit(c.bit), c.test);
    for (unsigned int b = 0; b < 32; ++b) EXPECT_EQ(cleared.test_bit(b), c.after_clear & (1u << b)) << b;
}

// Each case gives the word, the bit, test_bit's result, and the words after set and after clear.
// Example: bit 4 of 0x20 tests 0, sets to 0x30 and clears to 0x20. Bits 32 and 1000 leave 0x5
// unchanged and report 0.
INSTANTIATE_TEST_SUITE_P(Cases, GlfsAtomicBw32Bits,
                         ::testing::Values(BitCase{0x20u, 5, 0x20u, 0x20u, 0x0u},                     // the mask, not 1
                                           BitCase{0x20u, 4, 0x0u, 0x30u, 0x20u},                     // clear bit
                                           BitCase{0x0u, 3, 0x0u, 0x8u, 0x0u},                        // set from zero
                                           BitCase{0x80000000u, 31, 0x80000000u, 0x80000000u, 0x0u},  // the top bit
                                           BitCase{0xFFFFFFFFu, 0, 0x1u, 0xFFFFFFFFu, 0xFFFFFFFEu},
                                           BitCase{0x5u, 32, 0x0u, 0x5u, 0x5u},  // beyond the word: nothing
                                           BitCase{0x5u, 1000, 0x0u, 0x5u, 0x5u}));

// The first test_and_set of bit 3 sees 0 and the second sees 0x8. Assigning w to other replaces
// the whole word, so other's original bit 0 is gone.
TEST(GlfsAtomicBw32, SecondTestAndSetSeesTheBit) {
    glfs_atomic_bw32_t w;
    EXPECT_EQ(w.test_and_set_bit(3), 0u);
    EXPECT_EQ(w.test_and_set_bit(3), 0x8u);
    w.clear_bit(3);
    EXPECT_EQ(w.test_bit(3), 0u);
    w.set_bit(7);
    glfs_atomic_bw32_t other(0x1u);
    other = w;
    EXPECT_EQ(other.test_bit(7), 0x80u);
    EXPECT_EQ(other.test_bit(0), 0u);
}

}  // namespace
