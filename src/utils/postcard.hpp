// The postcard wire format: unsigned integers and lengths as varints (7 bits
// per byte, low group first, bit 7 set while more bytes follow), texts as a
// varint byte count and the UTF-8 bytes, fields in order without names or
// tags. The writer always writes the shortest varint; the reader accepts
// longer ones within the width limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

// A failure to encode or decode; what() is the encoder's message.
class PostcardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The messages of the format.
    static constexpr const char* kBufferFull = "The serialize buffer is full";
    static constexpr const char* kEndOfBuffer = "Hit the end of buffer, expected more data";
    static constexpr const char* kBadVarint =
        "Found a varint that didn't terminate. Is the usize too big for this platform?";
    static constexpr const char* kBadUtf8 = "Tried to parse invalid utf-8";
    static constexpr const char* kDeserialize = "Serde Deserialization Error";
};

// Decodes one varint of at most MaxBytes bytes of 7 value bits each, low
// group first, from `next()`, which returns the next byte or throws. The
// last allowed byte may carry only the value bits that still fit T, and no
// continuation bit.
template <class T, unsigned MaxBytes, class Next>
T decode_varint(Next&& next) {
    constexpr unsigned kLastBits = sizeof(T) * 8 - 7 * (MaxBytes - 1);
    static_assert(kLastBits > 0 && kLastBits <= 7);
    T value = 0;
    for (unsigned i = 0; i + 1 < MaxBytes; ++i) {
        const std::uint8_t b = next();
        value |= static_cast<T>(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            return value;
    }
    const std::uint8_t b = next();
    if (b >= (1u << kLastBits)) // also catches a continuation bit
        throw PostcardError(PostcardError::kBadVarint);
    return value | static_cast<T>(b) << (7 * (MaxBytes - 1));
}

// Writes the shortest varint of `v` at `out` (room for 10 bytes); returns
// the end.
inline std::uint8_t* encode_varint(std::uint64_t v, std::uint8_t* out) {
    while (v >= 0x80) {
        *out++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(v);
    return out;
}

class PostcardWriter {
public:
    void write_u8(std::uint8_t v) { buf_.push_back(v); }
    void write_varint_u32(std::uint32_t v) { write_varint_u64(v); }
    void write_varint_u64(std::uint64_t v);
    // A length or count: a 32-bit varint. Lengths above 2^32 - 1 cannot be
    // stored and throw PostcardError.
    void write_len(std::size_t n);
    void write_str(std::string_view s);
    // Bytes as they are, without a length.
    void write_bytes(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return buf_; }
    std::vector<std::uint8_t> take() { return std::move(buf_); }

private:
    std::vector<std::uint8_t> buf_;
};

// Reads from a byte span; every failure throws PostcardError and leaves the
// position where it was before the failed item.
class PostcardReader {
public:
    explicit PostcardReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t read_u8();
    // At most 5 bytes; a fifth byte above 0x0F does not fit.
    std::uint32_t read_varint_u32();
    // At most 10 bytes; a tenth byte above 0x01 does not fit.
    std::uint64_t read_varint_u64();
    // A 64-bit varint whose value must fit 32 bits ("Serde Deserialization
    // Error" otherwise): a machine-word count written by a 32-bit build.
    std::uint32_t read_varint_u64_as_u32();
    std::uint32_t read_len() { return read_varint_u32(); }
    // A text of at most `max_len` bytes (longer is the end-of-buffer error,
    // as for a too-small scratch area); a view into the input.
    std::string_view read_str(std::size_t max_len = SIZE_MAX);
    std::span<const std::uint8_t> read_bytes(std::size_t n);

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    template <class T, unsigned MaxBytes>
    T read_varint();

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> bytes);

} // namespace vd
