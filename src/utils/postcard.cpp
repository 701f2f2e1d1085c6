#include "utils/postcard.hpp"

namespace vd {

void PostcardWriter::write_varint_u64(std::uint64_t v) {
    std::uint8_t tmp[10];
    buf_.insert(buf_.end(), tmp, encode_varint(v, tmp));
}

void PostcardWriter::write_len(std::size_t n) {
    if (n > UINT32_MAX)
        throw PostcardError(PostcardError::kBufferFull);
    write_varint_u32(static_cast<std::uint32_t>(n));
}

void PostcardWriter::write_str(std::string_view s) {
    write_len(s.size());
    buf_.insert(buf_.end(), s.begin(), s.end());
}

void PostcardWriter::write_bytes(std::span<const std::uint8_t> bytes) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::uint8_t PostcardReader::read_u8() {
    if (pos_ >= bytes_.size())
        throw PostcardError(PostcardError::kEndOfBuffer);
    return bytes_[pos_++];
}

template <class T, unsigned MaxBytes>
T PostcardReader::read_varint() {
    std::size_t p = pos_;
    const T value = decode_varint<T, MaxBytes>([&] {
        if (p >= bytes_.size())
            throw PostcardError(PostcardError::kEndOfBuffer);
        return bytes_[p++];
    });
    pos_ = p;
    return value;
}

std::uint32_t PostcardReader::read_varint_u32() { return read_varint<std::uint32_t, 5>(); }
std::uint64_t PostcardReader::read_varint_u64() { return read_varint<std::uint64_t, 10>(); }

std::uint32_t PostcardReader::read_varint_u64_as_u32() {
    const std::size_t start = pos_;
    const std::uint64_t v = read_varint_u64();
    if (v > UINT32_MAX) {
        pos_ = start;
        throw PostcardError(PostcardError::kDeserialize);
    }
    return static_cast<std::uint32_t>(v);
}

std::span<const std::uint8_t> PostcardReader::read_bytes(std::size_t n) {
    if (n > remaining())
        throw PostcardError(PostcardError::kEndOfBuffer);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
}

std::string_view PostcardReader::read_str(std::size_t max_len) {
    const std::size_t start = pos_;
    const std::uint32_t n = read_len();
    if (n > max_len || n > remaining()) {
        pos_ = start;
        throw PostcardError(PostcardError::kEndOfBuffer);
    }
    auto raw = bytes_.subspan(pos_, n);
    if (!valid_utf8(raw)) {
        pos_ = start;
        throw PostcardError(PostcardError::kBadUtf8);
    }
    pos_ += n;
    return std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
}

bool valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0)
                lo = 0xA0; // overlong
            else if (b == 0xED)
                hi = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0)
                lo = 0x90; // overlong
            else if (b == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

} // namespace vd
