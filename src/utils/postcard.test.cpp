#include "utils/postcard.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groups/permutation.hpp"

namespace vd {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const std::function<void(PostcardWriter&)>& f) {
    PostcardWriter w;
    f(w);
    return w.take();
}

std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const PostcardError& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected a postcard error";
    return {};
}

// Hand-derived encodings: 7-bit groups, low first, shortest form.
TEST(Postcard, VarintEncodings) {
    struct Case { std::uint64_t v; Bytes bytes; };
    const Case u32s[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {200, {0xC8, 0x01}},
        {Permut32::identity(3).raw, {0x88, 0x81, 0x80, 0x18}},
        {0x01000000, {0x80, 0x80, 0x80, 0x08}},
        {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& c : u32s) {
        const auto v = static_cast<std::uint32_t>(c.v);
        EXPECT_EQ(encode([&](PostcardWriter& w) { w.write_varint_u32(v); }), c.bytes) << c.v;
        PostcardReader r(c.bytes);
        EXPECT_EQ(r.read_varint_u32(), v);
        EXPECT_EQ(r.remaining(), 0u);
    }
    const Bytes max64{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    EXPECT_EQ(encode([](PostcardWriter& w) { w.write_varint_u64(UINT64_MAX); }), max64);
    PostcardReader r(max64);
    EXPECT_EQ(r.read_varint_u64(), UINT64_MAX);

    // Longer forms within the width are accepted.
    const Bytes padded{0x81, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00};
    PostcardReader p(padded);
    EXPECT_EQ(p.read_varint_u32(), 1u);
    EXPECT_EQ(p.read_varint_u32(), 0u);
}

TEST(Postcard, Strings) {
    EXPECT_EQ(encode([](PostcardWriter& w) { w.write_str("h"); }), (Bytes{0x01, 0x68}));
    const Bytes rz = encode([](PostcardWriter& w) { w.write_str("rz(pi/3)"); });
    ASSERT_EQ(rz.size(), 9u);
    EXPECT_EQ(rz[0], 0x08);
    const std::string long_text(200, 'a');
    const Bytes lb = encode([&](PostcardWriter& w) { w.write_str(long_text); });
    ASSERT_EQ(lb.size(), 202u);
    EXPECT_EQ(lb[0], 0xC8);
    EXPECT_EQ(lb[1], 0x01);
    EXPECT_EQ(PostcardReader(lb).read_str(), long_text);
    const std::string dagger = "foo\xE2\x80\xA0"; // foo† counts 6 bytes
    const Bytes db = encode([&](PostcardWriter& w) { w.write_str(dagger); });
    EXPECT_EQ(db[0], 0x06);
    EXPECT_EQ(PostcardReader(db).read_str(), dagger);
}

// The file of one class holding the empty circuit and h(0) h(0), both with
// the identity of length 1, for one qubit.
TEST(Postcard, EccFileExample) {
    const Bytes want{0x01, 0x02, 0x00, 0x80, 0x80, 0x80, 0x08, 0x02, 0x01, 0x68, 0x00,
                     0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};
    const std::uint32_t id1 = Permut32::identity(1).raw;
    PostcardWriter w;
    w.write_len(1);
    w.write_len(2);
    w.write_len(0);
    w.write_varint_u32(id1);
    w.write_len(2);
    for (int i = 0; i < 2; ++i) {
        w.write_str("h");
        w.write_u8(0);
        w.write_u8(0xFF);
    }
    w.write_varint_u32(id1);
    w.write_varint_u32(1);
    EXPECT_EQ(w.bytes(), want);

    PostcardReader r(want);
    EXPECT_EQ(r.read_len(), 1u);
    EXPECT_EQ(r.read_len(), 2u);
    EXPECT_EQ(r.read_len(), 0u);
    EXPECT_EQ(r.read_varint_u32(), id1);
    EXPECT_EQ(r.read_len(), 2u);
    EXPECT_EQ(r.read_str(), "h");
    EXPECT_EQ(r.read_bytes(2)[1], 0xFF);
    EXPECT_EQ(r.read_str(), "h");
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_EQ(r.read_u8(), 0xFF);
    EXPECT_EQ(r.read_varint_u32(), id1);
    EXPECT_EQ(r.read_varint_u64_as_u32(), 1u);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Postcard, DecodingErrors) {
    const std::string end = PostcardError::kEndOfBuffer;
    const std::string varint = PostcardError::kBadVarint;
    const std::string utf8 = PostcardError::kBadUtf8;
    struct Case { Bytes bytes; std::function<void(PostcardReader&)> read; std::string message; };
    auto u8 = [](PostcardReader& r) { r.read_u8(); };
    auto u32 = [](PostcardReader& r) { r.read_varint_u32(); };
    auto u64 = [](PostcardReader& r) { r.read_varint_u64(); };
    auto str = [](PostcardReader& r) { r.read_str(); };
    const Case cases[] = {
        {{}, u8, end},
        {{}, u32, end},
        {{0x80}, u32, end},
        {{0x80, 0x80, 0x80, 0x80}, u32, end},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, u32, varint},  // fifth byte above 0x0F
        {{0x80, 0x80, 0x80, 0x80, 0x8F}, u32, varint},  // sixth byte announced
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, u64, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}, u64, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x10},
         [](PostcardReader& r) { r.read_varint_u64_as_u32(); }, PostcardError::kDeserialize},
        {{0x05, 'a', 'b'}, str, end},
        {{0x03}, [](PostcardReader& r) { r.read_bytes(4); }, end},
        {{0x02, 0xC0, 0x80}, str, utf8},             // overlong
        {{0x03, 0xE0, 0x80, 0x80}, str, utf8},       // overlong
        {{0x03, 0xED, 0xA0, 0x80}, str, utf8},       // surrogate
        {{0x04, 0xF4, 0x90, 0x80, 0x80}, str, utf8}, // above U+10FFFF
        {{0x01, 0x80}, str, utf8},                   // lone continuation
        {{0x02, 0xE2, 0x82}, str, utf8},             // cut short
        {{0x01, 0xFF}, str, utf8},
    };
    for (const auto& c : cases) {
        PostcardReader r(c.bytes);
        EXPECT_EQ(error_text([&] { c.read(r); }), c.message) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(r.position(), 0u); // a failed item consumes nothing
    }
}

TEST(Postcard, ValidUtf8AndTextLimit) {
    const Bytes ok{0x0A, 0xC3, 0xA9, 0xE2, 0x80, 0xA0, 0xF0, 0x9F, 0x98, 0x80, 'x'};
    EXPECT_EQ(PostcardReader(ok).read_str(), "\xC3\xA9\xE2\x80\xA0\xF0\x9F\x98\x80x");

    for (std::size_t n : {std::size_t(8192), std::size_t(8193)}) {
        const Bytes b = encode([&](PostcardWriter& w) { w.write_str(std::string(n, 'g')); });
        PostcardReader r(b);
        if (n <= 8192)
            EXPECT_EQ(r.read_str(8192).size(), n);
        else
            EXPECT_EQ(error_text([&] { r.read_str(8192); }), PostcardError::kEndOfBuffer);
    }
}

} // namespace
} // namespace vd
