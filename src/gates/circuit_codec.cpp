/*
 * Turns gates into the length-prefixed display text a circuit file stores, and back, refusing any
 * gate whose text would not load as itself. storable_text and every_gate_storable both go through
 * refusal, which checks a text against the registry's first match and the reader's scratch size.
 * GatesToStore::check runs storable_text over a bitset of gate indices gathered before writing.
 * CircuitWriter caches each gate's encoding by index and copies short ones into the fixed 24-byte
 * table that the inline write_instr uses. CircuitReader fills a direct-mapped slot table and a
 * text map, so repeated texts skip the registry.
 */
#include "gates/circuit_codec.hpp"

#include <bit>
#include <optional>

#include <fmt/format.h>

#include "utils/panic.hpp"

namespace vd {

namespace {

// Why a file cannot name `g` by `text`, its display text; empty when it can.
std::string refusal(Gate16 g, const std::string& text) {
    // Loading takes the first gate with this text; a file that names this
    // gate by it would silently load another one.
    const std::optional<Gate16> loads_as = Gate16::from_name(text);
    // A missing result means no registered gate displays as `text`. A different gate means an
    // earlier registration shares the text, because find returns the lowest matching index.
    if (!loads_as || *loads_as != g)
        return fmt::format("Cannot store {}: its text {} loads as {}", g.debug_string(), text,
                           loads_as ? loads_as->debug_string() : std::string("no gate"));
    // Nor could a reader take a text longer than its scratch area.
    if (text.size() > PostcardFileReader::kScratchSize)
        return fmt::format("Cannot store {}: its text of {} bytes is longer than the {} bytes a file may hold",
                           g.debug_string(), text.size(), PostcardFileReader::kScratchSize);
    // An empty string means storable, so every refusal message above must be nonempty, which these
    // formatted messages always are.
    return {};
}

} // namespace

std::string storable_text(Gate16 g) {
    std::string text = g.to_string();
    if (std::string why = refusal(g, text); !why.empty())
        panic(why);
    return text;
}

bool every_gate_storable() {
    const std::size_t n = instruction_set_len();
    // Registries above 256 gates are not scanned; check_gates_to_store then checks only the gates
    // its data uses.
    if (n > 256)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        Gate16 g;
        // Indices 0 to n-1 are exactly the registered gates, because the registry appends without
        // gaps.
        g.idx = static_cast<std::uint16_t>(i);
        if (!refusal(g, g.to_string()).empty())
            return false;
    }
    return true;
}

void GatesToStore::check() const {
    for (std::size_t w = 0; w < seen_.size(); ++w) {
        // `bits &= bits - 1` clears the lowest set bit, so each set bit is visited once. For
        // example, word 1 holding 0b1010 gives index 65, then 67.
        for (std::uint64_t bits = seen_[w]; bits != 0; bits &= bits - 1) {
            Gate16 g;
            g.idx = static_cast<std::uint16_t>(64 * w + static_cast<std::size_t>(std::countr_zero(bits)));
            // Panics on the first unstorable gate in index order; the returned text is discarded.
            storable_text(g);
        }
    }
}

// ---- Writer ------------------------------------------------------------------

const std::string& CircuitWriter::gate_bytes(Gate16 g) {
    // Grows the cache so that every index up to g.idx has an entry; entries not made yet stay
    // empty strings.
    if (g.idx >= gate_bytes_.size())
        gate_bytes_.resize(std::size_t(g.idx) + 1);
    std::string& enc = gate_bytes_[g.idx];
    if (enc.empty()) {
        const std::string text = storable_text(g);
        std::uint8_t len[10];
        // encode_varint returns one past its last byte, so the difference is the varint's length.
        // A 3-byte text gives the single byte 0x03, so enc is 4 bytes.
        const auto len_size = static_cast<std::size_t>(encode_varint(text.size(), len) - len);
        enc.resize(len_size + text.size());
        std::memcpy(enc.data(), len, len_size);
        std::memcpy(enc.data() + len_size, text.data(), text.size());
        // Only encodings of at most 24 bytes enter short_, which write_instr copies whole. Longer
        // ones leave len 0 there and always take the slow path.
        if (enc.size() <= sizeof(ShortBytes::bytes)) {
            if (g.idx >= short_.size())
                short_.resize(std::size_t(g.idx) + 1);
            // The rest of `bytes` stays zero. The fixed 24-byte copy in write_instr writes that
            // padding past the cursor, where later writes overwrite it.
            std::memcpy(short_[g.idx].bytes, enc.data(), enc.size());
            short_[g.idx].len = static_cast<std::uint32_t>(enc.size());
        }
    }
    return enc;
}

void CircuitWriter::write_gate(Gate16 g) {
    const std::string& enc = gate_bytes(g);
    put(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size());
}

void CircuitWriter::write_instr_slow(const Instr32& x) {
    const std::string& enc = gate_bytes(x.gate);
    // With room for the text and both qubit bytes, everything is copied straight to the cursor.
    // Otherwise it falls back to put and write_u8, one part at a time.
    if (room() >= enc.size() + 2) [[likely]] {
        std::uint8_t* out = cursor();
        std::memcpy(out, enc.data(), enc.size());
        out[enc.size()] = x.qargs.q[0];
        out[enc.size() + 1] = x.qargs.q[1];
        advance(enc.size() + 2);
        return;
    }
    put(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size());
    write_u8(x.qargs.q[0]);
    write_u8(x.qargs.q[1]);
}

void CircuitWriter::write_instrs(std::span<const Instr32> xs) {
    // The count comes first, so a reader can size its output before reading the instructions.
    write_len(xs.size());
    for (const Instr32& x : xs)
        write_instr(x);
}

// ---- Reader ------------------------------------------------------------------

CircuitReader::CircuitReader(File file)
    : PostcardFileReader(std::move(file)), slots_(std::make_unique<GateSlot[]>(kSlots)) {}

CircuitReader::CircuitReader(std::span<const std::uint8_t> bytes)
    : PostcardFileReader(bytes), slots_(std::make_unique<GateSlot[]>(kSlots)) {}

Gate16 CircuitReader::read_gate_slow() {
    const std::uint32_t n = read_len();
    const std::string_view text = read_str_body(n);
    Gate16 g;
    if (auto it = gates_.find(text); it != gates_.end()) {
        g = it->second;
    } else {
        // On a miss, the registry is consulted and an unknown text panics, so gates_ only ever
        // holds texts that resolved.
        g = Gate16::from_text_or_fail(text);
        gates_.emplace(std::string(text), g);
    }
    // Only valid texts of registered gates get into the table, so a hit
    // needs neither the UTF-8 check nor the registry.
    if (n <= 16) {
        // The text is copied into 24 zeroed bytes because short_text reads 8 bytes from its
        // pointer even for shorter texts. The key then matches the one read_gate computes on the
        // buffer.
        std::uint8_t padded[24] = {};
        std::memcpy(padded, text.data(), n);
        const ShortText t = short_text(padded, n);
        // The table is direct-mapped, so two texts sharing a slot evict each other; that only
        // costs extra slow reads.
        slots_[t.slot] = GateSlot{t.first, t.last, n, g};
    }
    return g;
}

void CircuitReader::read_instrs(std::vector<Instr32>& out) {
    const std::uint32_t n = read_len();
    // Clearing first means a failed read leaves only the instructions read so far in `out`.
    out.clear();
    // capped bounds the reservation, so a huge declared count in a short input cannot allocate
    // much before reading fails.
    out.reserve(capped<Instr32>(n));
    for (std::uint32_t i = 0; i < n; ++i)
        out.push_back(read_instr());
}

} // namespace vd
