// Internal failures: a broken invariant, a failed check, an index out of
// range. They are C++ exceptions inside the core; the Python boundary turns
// them into PanicException and never lets one cross a CPython frame.
#pragma once

#include <cstddef>
#include <exception>
#include <source_location>
#include <string>

namespace vd {

class Panic : public std::exception {
public:
    explicit Panic(std::string message, std::source_location where = std::source_location::current())
        : message_(std::move(message)), where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

// Writes the message with the thread and source location to standard error
// (file descriptor 2) where the failure happens, then throws Panic.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The index-out-of-range internal failure.
[[noreturn]] void panic_index(std::size_t index, std::size_t len,
                              std::source_location where = std::source_location::current());

// The missing-entry and missing-value internal failures.
[[noreturn]] void panic_missing_entry(std::source_location where = std::source_location::current());
[[noreturn]] void panic_missing_value(std::source_location where = std::source_location::current());

inline void check_index(std::size_t index, std::size_t len,
                        std::source_location where = std::source_location::current()) {
    if (index >= len) [[unlikely]]
        panic_index(index, len, where);
}

// While alive, failures on this thread are thrown without their report.
// Workers that compute ahead of the calling thread use it: the caller
// replays a failure with `replay_panic` only when its own order reaches it,
// so the report appears once, where a serial run would have failed.
class DeferPanicReports {
public:
    DeferPanicReports();
    ~DeferPanicReports();
    DeferPanicReports(const DeferPanicReports&) = delete;
    DeferPanicReports& operator=(const DeferPanicReports&) = delete;

private:
    bool previous_;
};

// Writes the report of `p` on the calling thread and throws it again. A
// thread that defers its reports defers this one too: work that itself
// runs ahead of its caller passes the failure on unreported.
[[noreturn]] void replay_panic(const Panic& p);

} // namespace vd

// Assertion whose failure is an internal failure with the given message.
#define VD_ASSERT(cond, message)  \
    do {                          \
        if (!(cond)) [[unlikely]] \
            ::vd::panic(message); \
    } while (0)
