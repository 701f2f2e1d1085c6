// The serial forms every stored circuit uses, on the postcard file streams
// of utils/: a gate as its display text, an instruction as that text and its
// two qubit bytes, an instruction list as its count and its instructions, a
// permutation as its packed word.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gates/gate.hpp"
#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "utils/postcard_file.hpp"

namespace vd {

// The display text by which a file may name `g`. A gate whose text names
// another registered gate first would load as that gate, and one whose text
// is longer than a reader's scratch area would not load: both are the
// internal failure "Cannot store ..." instead.
std::string storable_text(Gate16 g);

// The distinct gates a file will name, gathered before it is opened, so that
// a gate it cannot store fails with nothing touched.
class GatesToStore {
public:
    void add(std::span<const Instr32> xs) noexcept {
        for (const Instr32& x : xs)
            seen_[x.gate.idx / 64] |= std::uint64_t(1) << (x.gate.idx % 64);
    }
    // The failure of storable_text for the first gate, by index, a file
    // cannot name.
    void check() const;

private:
    std::array<std::uint64_t, GateRegistry::kMaxGates / 64> seen_{};
};

// Whether every registered gate can be stored. Only a registry of at most
// 256 gates is judged (false beyond): a pass over every instruction of large
// data costs more.
bool every_gate_storable();

// Fails as storable_text does for a gate of the data that a file cannot
// name; `gather(GatesToStore&)` adds the data's gates. Data holds only
// registered gates, so while every one of them can be stored the gathering
// is spared.
template <class F>
void check_gates_to_store(F&& gather) {
    if (every_gate_storable())
        return;
    GatesToStore gates;
    gather(gates);
    gates.check();
}

class CircuitWriter : public PostcardFileWriter {
public:
    using PostcardFileWriter::PostcardFileWriter;

    // A gate as its display text (storable_text), made once per writer.
    void write_gate(Gate16 g);
    // The gate text, then the two qubit bytes (255 for an absent qubit).
    void write_instr(const Instr32& x) {
        // The usual case: a short text already made, and room for a fixed
        // 24-byte copy of it.
        if (x.gate.idx < short_.size() && room() >= sizeof(ShortBytes::bytes) + 2) [[likely]] {
            const ShortBytes& e = short_[x.gate.idx];
            if (e.len != 0) [[likely]] {
                std::uint8_t* out = cursor();
                std::memcpy(out, e.bytes, sizeof e.bytes);
                out[e.len] = x.qargs.q[0];
                out[e.len + 1] = x.qargs.q[1];
                advance(e.len + 2);
                return;
            }
        }
        write_instr_slow(x);
    }
    // The count, then the instructions.
    void write_instrs(std::span<const Instr32> xs);
    // The packed word as a varint.
    void write_permut(Permut32 p) { write_varint_u32(p.raw); }

private:
    const std::string& gate_bytes(Gate16 g);
    void write_instr_slow(const Instr32& x);

    // The encoded text of each gate written so far, by gate index; empty
    // when not made yet (an encoding is never empty).
    std::vector<std::string> gate_bytes_;
    // The same encodings, by gate index, where they fit 24 bytes; len 0
    // where not made yet or too long.
    struct ShortBytes {
        std::uint8_t bytes[24] = {};
        std::uint32_t len = 0;
    };
    std::vector<ShortBytes> short_;
};

class CircuitReader : public PostcardFileReader {
public:
    // Reads from an open file.
    explicit CircuitReader(File file);
    // Reads from memory (tests, fuzzing); the bytes must outlive the reader.
    explicit CircuitReader(std::span<const std::uint8_t> bytes);

    // A gate by its display text; a text no registered gate has is the
    // internal failure "Failed to deserialize Gate16 from {}". Each distinct
    // text is looked up in the registry once per reader; after that a short
    // text costs a table probe, not a hash of its bytes.
    Gate16 read_gate() {
        // The usual case: a one-byte length and a short text already known,
        // with room in the buffer to look at it whole.
        if (available() >= 17) [[likely]] {
            const std::uint8_t* at = cursor();
            const std::uint32_t n = at[0];
            if (n <= 16) {
                const ShortText t = short_text(at + 1, n);
                const GateSlot& slot = slots_[t.slot];
                if (slot.len == n && slot.first == t.first && slot.last == t.last) [[likely]] {
                    advance(1 + n);
                    return slot.gate;
                }
            }
        }
        return read_gate_slow();
    }
    Instr32 read_instr() {
        const Gate16 g = read_gate();
        const std::uint8_t q0 = read_u8();
        const std::uint8_t q1 = read_u8();
        return {g, QArgs16(q0, q1)};
    }
    // The count, then the instructions, into `out` (cleared first).
    void read_instrs(std::vector<Instr32>& out);
    // The packed word, taken as stored.
    Permut32 read_permut() { return Permut32(read_varint_u32()); }

private:
    // Gate texts of at most 16 bytes, the usual ones, are found in a small
    // direct-mapped table by their length and their first and last 8 bytes,
    // which together hold the whole text; longer ones in `gates_`.
    struct GateSlot {
        std::uint64_t first = 0, last = 0;
        std::uint32_t len = UINT32_MAX; // empty slot
        Gate16 gate;
    };
    static constexpr std::size_t kSlots = 256;
    struct ShortText {
        std::uint64_t first, last;
        std::size_t slot;
    };
    // The key of a text of n <= 16 bytes; 8 bytes from `p` must be readable.
    static ShortText short_text(const std::uint8_t* p, std::uint32_t n) {
        auto load = [](const std::uint8_t* at) {
            std::uint64_t v;
            std::memcpy(&v, at, 8);
            return v;
        };
        ShortText t{0, 0, 0};
        if (n >= 8) {
            t.first = load(p);
            t.last = load(p + n - 8);
        } else {
            t.first = load(p) & ((std::uint64_t(1) << (8 * n)) - 1);
        }
        const std::uint64_t h = (t.first * 0x9E3779B97F4A7C15ull) ^ (t.last * 0xC2B2AE3D27D4EB4Full) ^ n;
        t.slot = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 56) % kSlots;
        return t;
    }
    Gate16 read_gate_slow();

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct TextEq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

    std::unique_ptr<GateSlot[]> slots_;
    boost::unordered_flat_map<std::string, Gate16, TextHash, TextEq> gates_;
};

} // namespace vd
