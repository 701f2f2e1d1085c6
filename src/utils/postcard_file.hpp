// Postcard files streamed through 8 KiB buffers: a writer and a reader with
// the wire format of utils/postcard.hpp, plus the serial forms of gates,
// instructions, instruction lists and permutations that every stored circuit
// uses.
//
// A file is untrusted input. The reader never reads past its buffers, a
// declared count reserves room for at most 1 MiB of elements before they
// arrive, and every decoding error is a PostcardError with the format's
// message. `write_postcard_file` and `read_postcard_file` turn those into
// the FileError of the file's kind.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gates/gate.hpp"
#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "utils/file_io.hpp"
#include "utils/postcard.hpp"
#include "utils/reserve.hpp"

namespace vd {

class PostcardFileWriter {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Writes to an open file.
    explicit PostcardFileWriter(File file);
    // Appends to `sink` (tests, in-memory round trips).
    explicit PostcardFileWriter(std::vector<std::uint8_t>& sink);
    // Hands the buffered bytes over and closes the file, ignoring errors: a
    // writer dropped after a failure leaves what it held in the file.
    ~PostcardFileWriter();
    PostcardFileWriter(const PostcardFileWriter&) = delete;
    PostcardFileWriter& operator=(const PostcardFileWriter&) = delete;

    void write_u8(std::uint8_t v) {
        if (at_ == kBufferSize) [[unlikely]]
            flush_buffer();
        buf_[at_++] = v;
    }
    void write_varint_u32(std::uint32_t v) { write_varint_u64(v); }
    void write_varint_u64(std::uint64_t v) {
        if (kBufferSize - at_ < 10) [[unlikely]]
            flush_buffer();
        at_ = static_cast<std::size_t>(encode_varint(v, buf_.get() + at_) - buf_.get());
    }
    // A count or length, at most 2^32 - 1 ("The serialize buffer is full"
    // beyond: a 32-bit count cannot hold it).
    void write_len(std::size_t n) {
        if (n > UINT32_MAX) [[unlikely]]
            throw PostcardError(PostcardError::kBufferFull);
        write_varint_u32(static_cast<std::uint32_t>(n));
    }
    void write_str(std::string_view s);
    // Bytes as they are, without a length.
    void write_bytes(std::span<const std::uint8_t> bytes);

    // A gate as its display text. The text of each gate is made once per
    // writer. A gate whose text names another registered gate first would
    // load as that gate, and one whose text is longer than a reader's
    // scratch area would not load: both are internal failures instead.
    void write_gate(Gate16 g);
    // The gate text, then the two qubit bytes (255 for an absent qubit).
    void write_instr(const Instr32& x) {
        // The usual case: a short text already made, and room for a fixed
        // 24-byte copy of it.
        if (x.gate.idx < short_.size() && kBufferSize - at_ >= sizeof(ShortBytes::bytes) + 2) [[likely]] {
            const ShortBytes& e = short_[x.gate.idx];
            if (e.len != 0) [[likely]] {
                std::uint8_t* out = buf_.get() + at_;
                std::memcpy(out, e.bytes, sizeof e.bytes);
                out[e.len] = x.qargs.q[0];
                out[e.len + 1] = x.qargs.q[1];
                at_ += e.len + 2;
                return;
            }
        }
        write_instr_slow(x);
    }
    // The count, then the instructions.
    void write_instrs(std::span<const Instr32> xs);
    // The packed word as a varint.
    void write_permut(Permut32 p) { write_varint_u32(p.raw); }

    // Hands every buffered byte to the file and closes it.
    void finish();

private:
    const std::string& gate_bytes(Gate16 g);
    void write_instr_slow(const Instr32& x);
    // Passes the buffer to the file; "The serialize buffer is full" when the
    // file refuses it.
    void flush_buffer();
    void put(const std::uint8_t* data, std::size_t n);

    File file_;
    std::vector<std::uint8_t>* sink_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t at_ = 0;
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

class PostcardFileReader {
public:
    static constexpr std::size_t kBufferSize = 8192;
    // The longest gate text a file may hold.
    static constexpr std::size_t kScratchSize = 8192;

    // Reads from an open file.
    explicit PostcardFileReader(File file);
    // Reads from memory (tests, fuzzing); the bytes must outlive the reader.
    explicit PostcardFileReader(std::span<const std::uint8_t> bytes);
    PostcardFileReader(const PostcardFileReader&) = delete;
    PostcardFileReader& operator=(const PostcardFileReader&) = delete;

    std::uint8_t read_u8() {
        if (pos_ == end_) [[unlikely]]
            refill_or_fail();
        return *pos_++;
    }
    // At most 5 bytes; a fifth byte above 0x0F does not fit.
    std::uint32_t read_varint_u32() {
        if (end_ - pos_ >= 5) [[likely]]
            return decode_varint<std::uint32_t, 5>([this] { return *pos_++; });
        return decode_varint<std::uint32_t, 5>([this] { return read_u8(); });
    }
    // At most 10 bytes; a tenth byte above 0x01 does not fit.
    std::uint64_t read_varint_u64() {
        if (end_ - pos_ >= 10) [[likely]]
            return decode_varint<std::uint64_t, 10>([this] { return *pos_++; });
        return decode_varint<std::uint64_t, 10>([this] { return read_u8(); });
    }
    // A 64-bit varint whose value must fit 32 bits ("Serde Deserialization
    // Error" otherwise).
    std::uint32_t read_varint_u64_as_u32();
    std::uint32_t read_len() { return read_varint_u32(); }
    // A text of at most kScratchSize bytes (longer is the end-of-buffer
    // error) that must be UTF-8. The view lasts until the next read.
    std::string_view read_str() { return read_str_body(read_len()); }

    // A gate by its display text; a text no registered gate has is the
    // internal failure "Failed to deserialize Gate16 from {}". Each distinct
    // text is looked up in the registry once per reader; after that a short
    // text costs a table probe, not a hash of its bytes.
    Gate16 read_gate() {
        // The usual case: a one-byte length and a short text already known,
        // with room in the buffer to look at it whole.
        if (end_ - pos_ >= 17) [[likely]] {
            const std::uint32_t n = pos_[0];
            if (n <= 16) {
                const ShortText t = short_text(pos_ + 1, n);
                const GateSlot& slot = slots_[t.slot];
                if (slot.len == n && slot.first == t.first && slot.last == t.last) [[likely]] {
                    pos_ += 1 + n;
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

    // The room to reserve for `count` elements of type T before they arrive.
    template <class T>
    static std::size_t capped(std::uint32_t count) {
        return capped_reserve<T>(count);
    }

private:
    // Refills the buffer; the end-of-buffer error when the file has no more
    // bytes or cannot be read.
    void refill_or_fail();
    // The bytes of a text whose length `n` was read.
    std::string_view read_str_body(std::uint32_t n);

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

    File file_;
    const std::uint8_t* pos_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::unique_ptr<char[]> scratch_;
    std::unique_ptr<GateSlot[]> slots_;
    boost::unordered_flat_map<std::string, Gate16, TextHash, TextEq> gates_;
};

// Creates the file at `path` (FileError CreateFile) and runs `write` on a
// writer of it, then flushes. An encoding failure is FileError
// WritePostcard; internal failures pass through.
template <class F>
void write_postcard_file(std::string_view path, F&& write) {
    PostcardFileWriter w(File::create(path));
    try {
        write(w);
        w.finish();
    } catch (const PostcardError& e) {
        throw FileError(FileError::Kind::WritePostcard, e.what());
    }
}

// Opens the file at `path` (FileError OpenFile) and returns what `read`
// makes of a reader of it. A decoding failure is FileError ReadPostcard;
// internal failures pass through. Bytes after what `read` takes are never
// looked at.
template <class F>
auto read_postcard_file(std::string_view path, F&& read) {
    PostcardFileReader r(File::open(path));
    try {
        return read(r);
    } catch (const PostcardError& e) {
        throw FileError(FileError::Kind::ReadPostcard, e.what());
    }
}

} // namespace vd
