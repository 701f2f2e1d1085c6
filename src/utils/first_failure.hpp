// The failure a one-at-a-time run meets first, for work that runs on the
// worker pool in any order.
//
// The work numbers its items in the order of a one-at-a-time run and keeps
// each failure under its item; once the work has stopped, the calling
// thread replays the failure of the smallest item, so the outcome and its
// report are those of the one-at-a-time run. An item after a failed one
// cannot change the outcome, so the work may skip it (`needed`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "utils/panic.hpp"

namespace vd {

class FirstFailure {
public:
    FirstFailure() = default;
    FirstFailure(const FirstFailure&) = delete;
    FirstFailure& operator=(const FirstFailure&) = delete;
    ~FirstFailure();

    // Whether `item` can still change the outcome: no earlier item failed.
    bool needed(std::size_t item) const { return item < first_.load(std::memory_order_relaxed); }

    // Keeps `p` as the failure of `item`. Any thread, at any time.
    void keep(std::size_t item, const Panic& p);

    // Runs `work()` with its failure report deferred, keeping a failure
    // under `item`; whether it succeeded.
    template <class F>
    bool run(std::size_t item, F&& work) {
        DeferPanicReports defer;
        try {
            std::forward<F>(work)();
            return true;
        } catch (const Panic& p) {
            keep(item, p);
            return false;
        }
    }

    // The smallest item that failed so far; SIZE_MAX when none did.
    std::size_t first() const { return first_.load(std::memory_order_relaxed); }

    // Once the work has stopped: replays the first failure, if any, on the
    // calling thread.
    void replay() const;

private:
    // Failures are rare: each is a node of a list that only grows, so
    // keeping one takes no lock and never frees what another thread reads.
    struct Node {
        std::size_t item;
        Panic failure;
        Node* next;
    };
    std::atomic<std::size_t> first_{SIZE_MAX};
    std::atomic<Node*> failures_{nullptr};
};

} // namespace vd
