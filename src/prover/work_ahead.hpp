// Work started on the worker pool ahead of the thread that will need its
// result. That thread either takes the work over before a worker starts it
// (and does it itself, in its own order) or waits for it, taking part in
// the pool's other work meanwhile. A failure is kept for the taker.
#pragma once

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include <oneapi/tbb/task_group.h>

#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

template <class R>
class WorkAhead {
public:
    WorkAhead() = default;
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // Enqueues `make` (returning R) on the worker pool. The object must stay
    // where it is until `abandon_all` has waited for it.
    template <class F>
    void start(F make) {
        worker_pool().enqueue(group_.defer([this, make = std::move(make)] {
            int waiting = kWaiting;
            if (!state_.compare_exchange_strong(waiting, kRunning))
                return;
            DeferPanicReports defer;
            try {
                result_ = make();
            } catch (const Panic& p) {
                failure_ = p;
            } catch (...) {
                error_ = std::current_exception();
            }
            state_.store(kDone, std::memory_order_release);
        }));
    }

    // True when no worker has started the work: it will not run, and the
    // caller does it.
    bool take_over() {
        int waiting = kWaiting;
        return state_.compare_exchange_strong(waiting, kTakenOver);
    }

    // Until the work is done, when not taken over.
    void wait() {
        if (state_.load(std::memory_order_acquire) != kDone)
            worker_pool().execute([&] { group_.wait(); });
    }

    // For an owner that goes away: drops each work of `works` (pointers)
    // that no worker has started, then waits until every task is done with
    // its object.
    template <class Ptrs>
    static void abandon_all(const Ptrs& works) {
        for (const auto& w : works)
            w->take_over();
        if (!works.empty())
            worker_pool().execute([&] {
                for (const auto& w : works)
                    w->group_.wait();
            });
    }

    // Once waited for, when not taken over.
    bool failed() const { return failure_ || error_; }
    // The result; a failure is thrown again.
    R take_result() {
        if (error_)
            std::rethrow_exception(error_);
        if (failure_)
            replay_panic(*failure_);
        return std::move(result_);
    }

private:
    enum State : int { kWaiting, kRunning, kDone, kTakenOver };
    std::atomic<int> state_{kWaiting};
    R result_{};
    std::optional<Panic> failure_;
    std::exception_ptr error_;
    tbb::task_group group_;
};

} // namespace vd
