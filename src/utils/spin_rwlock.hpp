// A busy-waiting reader-writer lock. Readers and writers never sleep and
// never queue: the gate registry holds it only for short reads and rare
// appends, so spinning is cheaper than parking threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "utils/panic.hpp"

namespace vd {

namespace detail {
inline void spin_wait_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}
} // namespace detail

class SpinRwLock {
public:
    // Beyond this many readers the counter could run into the writer bit.
    static constexpr std::uint32_t kMaxReaders = std::uint32_t(1) << 29;

    SpinRwLock() = default;
    SpinRwLock(const SpinRwLock&) = delete;
    SpinRwLock& operator=(const SpinRwLock&) = delete;

    // The fast path is a single fetch_add; a writer inside sends the reader
    // back out and round again.
    void lock_shared() {
        for (;;) {
            std::uint32_t prev = state_.fetch_add(kReader, std::memory_order_acquire);
            if ((prev >> kReaderShift) >= kMaxReaders) [[unlikely]] {
                state_.fetch_sub(kReader, std::memory_order_relaxed);
                panic("Too many lock readers, cannot safely proceed");
            }
            if (!(prev & kWriter)) [[likely]]
                return;
            state_.fetch_sub(kReader, std::memory_order_relaxed);
            detail::spin_wait_hint();
        }
    }

    void unlock_shared() noexcept { state_.fetch_sub(kReader, std::memory_order_release); }

    // Free (no reader, no writer) to held by a writer; new readers are not
    // held off, the writer just waits until none is inside.
    bool try_lock() noexcept {
        std::uint32_t expected = 0;
        return state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    void lock() noexcept {
        while (!try_lock())
            detail::spin_wait_hint();
    }

    // Readers that bounce off a held lock touch the counter meanwhile, so
    // only the writer bit is cleared.
    void unlock() noexcept { state_.fetch_and(~kWriter, std::memory_order_release); }

private:
    friend struct SpinRwLockTestAccess;

    static constexpr std::uint32_t kWriter = 1;
    static constexpr unsigned kReaderShift = 1;
    static constexpr std::uint32_t kReader = std::uint32_t(1) << kReaderShift;

    std::atomic<std::uint32_t> state_{0};
};

class SpinReadGuard {
public:
    explicit SpinReadGuard(SpinRwLock& lock) : lock_(lock) { lock_.lock_shared(); }
    ~SpinReadGuard() { lock_.unlock_shared(); }
    SpinReadGuard(const SpinReadGuard&) = delete;
    SpinReadGuard& operator=(const SpinReadGuard&) = delete;

private:
    SpinRwLock& lock_;
};

class SpinWriteGuard {
public:
    explicit SpinWriteGuard(SpinRwLock& lock) : lock_(lock) { lock_.lock(); }
    ~SpinWriteGuard() { lock_.unlock(); }
    SpinWriteGuard(const SpinWriteGuard&) = delete;
    SpinWriteGuard& operator=(const SpinWriteGuard&) = delete;

private:
    SpinRwLock& lock_;
};

} // namespace vd
