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

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> bytes);

} // namespace vd
