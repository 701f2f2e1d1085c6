#include "utils/panic.hpp"

#include <fmt/format.h>

#include "utils/console.hpp"

namespace vd {

namespace {
thread_local bool t_defer_reports = false;

// No thread of the process is named: the interpreter's and the workers'
// report alike.
void report(const std::string& message, const std::source_location& where) {
    write_fd(2, fmt::format("thread '<unnamed>' panicked at {}:{}:{}:\n{}\n", where.file_name(), where.line(),
                            where.column(), message));
}
} // namespace

void panic(std::string message, std::source_location where) {
    if (!t_defer_reports)
        report(message, where);
    throw Panic(std::move(message), where);
}

DeferPanicReports::DeferPanicReports() : previous_(t_defer_reports) { t_defer_reports = true; }
DeferPanicReports::~DeferPanicReports() { t_defer_reports = previous_; }

void replay_panic(const Panic& p) {
    if (!t_defer_reports)
        report(p.message(), p.where());
    throw p;
}

void panic_index(std::size_t index, std::size_t len, std::source_location where) {
    panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index), where);
}

void panic_missing_entry(std::source_location where) {
    panic("missing entry: a lookup by a key that must be present found nothing", where);
}

void panic_missing_value(std::source_location where) {
    panic("missing value: a value that must be present is absent", where);
}

} // namespace vd
