/*
 * Tests SpinRwLock through its guards and through a friend struct that reads and bumps the raw
 * state word. The tests cover the reader limit and recovery after a refusal, exclusion between a
 * writer and readers, and release on exception. A multi-threaded stress run must end with the
 * state back at zero.
 */
#include "utils/spin_rwlock.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vd {

struct SpinRwLockTestAccess {
    // Adds n readers at once, each one kReader step in the state word, so the limit is reached
    // without n threads.
    static void add_readers(SpinRwLock& l, std::uint32_t n) { l.state_.fetch_add(n * SpinRwLock::kReader); }
    static std::uint32_t raw(const SpinRwLock& l) { return l.state_.load(); }
};

namespace {

TEST(SpinRwLockTest, ReaderLimit) {
    SpinRwLock lock;
    SpinRwLockTestAccess::add_readers(lock, SpinRwLock::kMaxReaders - 1);
    lock.lock_shared(); // the 2^29-th reader is still admitted
    const std::uint32_t full = SpinRwLockTestAccess::raw(lock);
    try {
        // Here prev >> 1 is 2^29, so the reader count is taken back down before the panic.
        lock.lock_shared();
        FAIL() << "expected an internal failure";
    } catch (const Panic& p) {
        EXPECT_EQ(p.message(), "Too many lock readers, cannot safely proceed");
    }
    // The refused reader is removed again and the lock stays usable.
    EXPECT_EQ(SpinRwLockTestAccess::raw(lock), full);
    lock.unlock_shared();
    lock.lock_shared();
    lock.unlock_shared();
}

TEST(SpinRwLockTest, WriterAndReadersExcludeEachOther) {
    SpinRwLock lock;
    {
        SpinReadGuard r1(lock);
        SpinReadGuard r2(lock); // readers share
        EXPECT_FALSE(lock.try_lock());
    }
    EXPECT_TRUE(lock.try_lock());
    std::atomic<bool> entered{false};
    std::thread reader([&] {
        SpinReadGuard r(lock);
        entered = true;
    });
    // Meanwhile the reader thread spins on the writer bit; 20 ms gives it time to show whether it
    // got in while the writer held the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    lock.unlock();
    reader.join();
    EXPECT_TRUE(entered.load());
    // unlock cleared only the writer bit and the reader has since left, so the word is zero.
    EXPECT_EQ(SpinRwLockTestAccess::raw(lock), 0u);
}

TEST(SpinRwLockTest, GuardsReleaseOnException) {
    SpinRwLock lock;
    try {
        SpinWriteGuard w(lock);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    try {
        SpinReadGuard r(lock);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    // The guard destructors ran during unwinding, so neither the writer bit nor a reader count
    // remains.
    EXPECT_EQ(SpinRwLockTestAccess::raw(lock), 0u);
}

// Writers update two plain counters together; a reader must never see them
// differ, and no increment may be lost.
TEST(SpinRwLockTest, StressKeepsInvariant) {
    SpinRwLock lock;
    long a = 0, b = 0;
    std::atomic<bool> torn{false};
    constexpr int kWriters = 3, kReaders = 3, kIters = 20000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kIters; ++i) {
                SpinWriteGuard g(lock);
                ++a;
                ++b;
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kIters; ++i) {
                SpinReadGuard g(lock);
                if (a != b)
                    torn = true;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn.load());
    // Each of the 3 writers adds 20000, so a ends at 60000 only if no increment was lost.
    EXPECT_EQ(a, long(kWriters) * kIters);
    EXPECT_EQ(SpinRwLockTestAccess::raw(lock), 0u);
}

} // namespace
} // namespace vd
