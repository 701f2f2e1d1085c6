// SipHash with configurable rounds; the stable hash of the system is
// SipHash-1-3 with both keys zero over a little-endian byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vd {

template <int CRounds, int DRounds>
class SipHasher {
public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL), v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(const void* data, std::size_t len) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        length_ += len;
        // Fill the pending tail first.
        while (ntail_ != 0 && len != 0) {
            tail_ |= std::uint64_t(*p++) << (8 * ntail_);
            --len;
            if (++ntail_ == 8) {
                compress(tail_);
                tail_ = 0;
                ntail_ = 0;
            }
        }
        while (len >= 8) {
            std::uint64_t m;
            std::memcpy(&m, p, 8); // little-endian host
            compress(m);
            p += 8;
            len -= 8;
        }
        while (len != 0) {
            tail_ |= std::uint64_t(*p++) << (8 * ntail_++);
            --len;
        }
    }

    void write_u8(std::uint8_t v) { write(&v, 1); }
    void write_u16(std::uint16_t v) { write(&v, 2); }
    void write_u32(std::uint32_t v) { write(&v, 4); }
    void write_u64(std::uint64_t v) { write(&v, 8); }
    void write_i64(std::int64_t v) { write(&v, 8); }
    // Lengths inside stable hashes are 4-byte little-endian.
    void write_len(std::size_t n) { write_u32(static_cast<std::uint32_t>(n)); }
    // A text: its bytes followed by 0xFF.
    void write_str(std::string_view s) {
        write(s.data(), s.size());
        write_u8(0xFF);
    }

    std::uint64_t finish() const {
        SipHasher s = *this;
        std::uint64_t b = (std::uint64_t(s.length_ & 0xFF) << 56) | s.tail_;
        s.compress(b);
        s.v2_ ^= 0xFF;
        for (int i = 0; i < DRounds; ++i)
            s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }

    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < CRounds; ++i)
            round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
    unsigned ntail_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// The stable hasher: SipHash-1-3, keys zero.
using StableHasher = SipHasher13;

// The stable 64-bit hash of a value whose `hash(H&)` writes its byte stream.
template <class T>
std::uint64_t stable_hash(const T& value) {
    StableHasher h;
    value.hash(h);
    return h.finish();
}

} // namespace vd
