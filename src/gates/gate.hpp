// Gates as 16-bit indices into the process-wide gate registry.
//
// The registry only grows: an entry's name, parameters and matrix never
// change once appended, and its adjoint link goes from absent to present
// once (always to the same value). Entries live in a std::deque, whose
// push_back never moves existing elements, so a pointer to an entry's matrix
// taken under the read lock stays valid after the lock is released
// (`Gate16::matrix_ref`). The adjoint links are the one mutable part; they
// are kept beside the entries as atomic indices, written under the lock and
// read without it.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/spin_rw_mutex.h>

#include "gates/matrix.hpp"
#include "utils/formatter.hpp"
#include "utils/panic.hpp"

namespace vd {

class GateRegistry;

class Gate16 {
public:
    std::uint16_t idx = 0;

    // Gate 0 is the built-in "i", which always exists; the default only
    // serves to size arrays of instructions before they are filled.
    constexpr Gate16() = default;

    // Registers a gate, or returns the registered one whose matrix hashes
    // equal (whatever its name).
    static Gate16 create(std::string name, std::vector<std::string> params, Matrix matrix);
    // The first gate, in index order, whose display text equals `text`.
    static std::optional<Gate16> from_name(std::string_view text);
    // Loading a stored gate by its display text.
    static Gate16 from_text_or_fail(std::string_view text);

    std::uint16_t index() const { return idx; }
    // Trailing zero bits of the matrix row count.
    std::uint32_t nqargs() const;
    // Runs `op` on the stored matrix under the read lock.
    template <class F>
    std::invoke_result_t<F&, const Matrix&> matrix(F&& op) const;
    // A stable reference to the stored matrix (see the file comment).
    const Matrix& matrix_ref() const;
    std::string name() const;
    std::vector<std::string> params() const;
    // The adjoint gate; registers it and links it from this entry on first
    // request.
    Gate16 adjoint() const;
    // Whether asking for this gate's adjoint, and for that one's, can add no
    // registry entry: a built-in gate's adjoint is built in, and a gate
    // linked to its adjoint, which links back, has both. Work that asks only
    // for such adjoints may run in any order without changing a gate index.
    bool adjoints_settled() const;

    std::string to_string() const;    // display text: name(p1, p2)
    std::string debug_string() const; // Gate(idx -> name(p1, p2))

    template <class H>
    void hash(H& h) const {
        h.write_u16(idx);
    }

    friend bool operator==(Gate16 a, Gate16 b) { return a.idx == b.idx; }

private:
    friend class GateRegistry;
    constexpr explicit Gate16(std::uint16_t i) : idx(i) {}
};

struct GateData {
    std::string name;
    std::vector<std::string> params;
    Matrix matrix;

    // Stable hash of the matrix (quantised entries, column-major), or of the
    // name when the matrix is empty. This is the identity of a gate.
    std::uint64_t hash_value() const;
    std::uint32_t nqargs() const { return static_cast<std::uint32_t>(std::countr_zero(matrix.nrows)); }
    std::string to_string() const;
    // Whether the display text equals `text`, without building it.
    bool display_equals(std::string_view text) const;
};

class GateRegistry {
public:
    // A 16-bit index names at most this many gates.
    static constexpr std::size_t kMaxGates = std::size_t(1) << 16;

    explicit GateRegistry(std::vector<GateData> initial, std::size_t capacity = kMaxGates);

    // Validates the shape, dedupes by hash_value, else appends. Appending to
    // a full registry is an internal failure.
    Gate16 add(GateData entry);
    std::size_t size() const;
    std::optional<Gate16> find(std::string_view text) const;
    // Runs `op` on the entry under the read lock; an index at or beyond the
    // length is an index-out-of-range failure.
    template <class F>
    std::invoke_result_t<F&, const GateData&> read(Gate16 g, F&& op) const {
        std::shared_lock guard(lock_);
        check_index(g.idx, entries_.size());
        return op(entries_[g.idx]);
    }
    void set_adjoint(Gate16 g, Gate16 adjoint);
    // The adjoint linked from `g`, if any; an index at or beyond the length
    // is an index-out-of-range failure.
    std::optional<Gate16> adjoint_link(Gate16 g) const;
    // The adjoint of `g`: its link, or, the first time, the registered
    // conjugate transpose, then linked.
    Gate16 adjoint(Gate16 g) {
        const std::uint32_t link = links_[g.idx].load(std::memory_order_acquire);
        return link != kNoLink ? Gate16(static_cast<std::uint16_t>(link)) : register_adjoint(g);
    }

private:
    static constexpr std::uint32_t kNoLink = 0xFFFFFFFF;

    Gate16 register_adjoint(Gate16 g);

    // Busy-waiting, as reads are short and appends rare; a waiting writer
    // holds off new readers, so it is never starved.
    mutable tbb::spin_rw_mutex lock_;
    std::deque<GateData> entries_;
    std::size_t capacity_;
    // Adjoint links by gate index. A link is set once, to the same value by
    // every thread, so a set link is read without the lock: circuit inversion
    // and identity checks on every worker ask for adjoints per instruction,
    // and would all queue on the lock's one word.
    std::unique_ptr<std::atomic<std::uint32_t>[]> links_;
};

// The 23 built-in gates, in index order.
std::vector<GateData> initial_gates();

// INSTRUCTION_SET: built with the built-in gates on first use.
inline GateRegistry& instruction_set() {
    static GateRegistry registry(initial_gates());
    return registry;
}

inline std::size_t instruction_set_len() { return instruction_set().size(); }

inline Gate16 Gate16::adjoint() const { return instruction_set().adjoint(*this); }

template <class F>
std::invoke_result_t<F&, const Matrix&> Gate16::matrix(F&& op) const {
    return instruction_set().read(
        *this, [&op](const GateData& d) -> std::invoke_result_t<F&, const Matrix&> { return op(d.matrix); });
}

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::Gate16);
VD_FORMATTER_FROM_TO_STRING(vd::GateData);
