#include "utils/postcard_file.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "utils/file_testing.hpp"

namespace vd {
namespace {

using file_testing::Bytes;
using file_testing::TempPath;

std::string file_error(const std::function<void()>& f, FileError::Kind kind) {
    try {
        f();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(std::string(e.what()), std::string(FileError::prefix(kind)) + e.cause());
        return e.what();
    }
    ADD_FAILURE() << "expected a file error";
    return {};
}

std::string postcard_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const PostcardError& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected a postcard error";
    return {};
}

// The bytes a writer into memory makes.
Bytes encode(const std::function<void(PostcardFileWriter&)>& f) {
    Bytes out;
    PostcardFileWriter w(out);
    f(w);
    w.finish();
    return out;
}

// Whether the reader has taken every byte.
bool at_end(PostcardFileReader& r) {
    try {
        r.read_u8();
    } catch (const PostcardError&) {
        return true;
    }
    return false;
}

// The format written out plainly, as a model of the encoder.
void model_varint(Bytes& out, std::uint64_t v) {
    for (; v >= 128; v /= 128)
        out.push_back(static_cast<std::uint8_t>(128 + v % 128));
    out.push_back(static_cast<std::uint8_t>(v));
}

TEST(PostcardFile, OpenAndCreateFailuresCarryTheSystemText) {
    const std::string missing = "/tmp/vd_no_such_dir_for_tests/f.bin";
    EXPECT_EQ(file_error([&] { File::create(missing); }, FileError::Kind::CreateFile),
              "Failed to create file: No such file or directory (os error 2)");
    EXPECT_EQ(file_error([&] { File::open(missing); }, FileError::Kind::OpenFile),
              "Failed to open file: No such file or directory (os error 2)");
    EXPECT_EQ(file_error([] { File::create("/tmp"); }, FileError::Kind::CreateFile),
              "Failed to create file: Is a directory (os error 21)");
    // A NUL inside the name would otherwise cut it and name another file.
    EXPECT_EQ(file_error([] { File::create(std::string("/tmp/a\0b", 8)); }, FileError::Kind::CreateFile),
              "Failed to create file: file name contained an unexpected NUL byte");
    EXPECT_TRUE(FileError(FileError::Kind::OpenFile, "x").is_os_error());
    EXPECT_FALSE(FileError(FileError::Kind::WriteJson, "x").is_os_error());
}

TEST(PostcardFile, CreatedWithMode0666BeforeUmaskAndTruncated) {
    TempPath path("mode");
    for (mode_t mask : {mode_t(0), mode_t(027)}) {
        const mode_t old = ::umask(mask);
        ::unlink(path.str().c_str());
        { File f = File::create(path.str()); }
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.str().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    file_testing::write_bytes(path.str(), Bytes(100, 7));
    write_postcard_file(path.str(), [](PostcardFileWriter& w) { w.write_u8(1); });
    EXPECT_EQ(file_testing::read_bytes(path.str()), Bytes{1});
}

TEST(PostcardFile, WriteFailureIsTheEncodersMessage) {
    // /dev/full takes the open but refuses every byte.
    EXPECT_EQ(file_error([] { write_postcard_file("/dev/full", [](PostcardFileWriter& w) { w.write_u8(0); }); },
                         FileError::Kind::WritePostcard),
              "Failed to write postcard data: The serialize buffer is full");
    // A failure while the buffer fills, not only at the final flush.
    EXPECT_EQ(file_error(
                  [] {
                      write_postcard_file("/dev/full", [](PostcardFileWriter& w) {
                          for (int i = 0; i < 20000; ++i)
                              w.write_varint_u32(300);
                      });
                  },
                  FileError::Kind::WritePostcard),
              "Failed to write postcard data: The serialize buffer is full");
}

// Hand-derived encodings: 7-bit groups, low first, shortest form.
TEST(PostcardFile, VarintEncodings) {
    struct Case {
        std::uint64_t v;
        Bytes bytes;
    };
    const Case u32s[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {200, {0xC8, 0x01}},
        {0x03000088, {0x88, 0x81, 0x80, 0x18}}, // the identity of length 3, packed
        {0x01000000, {0x80, 0x80, 0x80, 0x08}},
        {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& c : u32s) {
        const auto v = static_cast<std::uint32_t>(c.v);
        EXPECT_EQ(encode([&](PostcardFileWriter& w) { w.write_varint_u32(v); }), c.bytes) << c.v;
        PostcardFileReader r(c.bytes);
        EXPECT_EQ(r.read_varint_u32(), v);
        EXPECT_TRUE(at_end(r));
    }
    const Bytes max64{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    EXPECT_EQ(encode([](PostcardFileWriter& w) { w.write_varint_u64(UINT64_MAX); }), max64);
    PostcardFileReader r(max64);
    EXPECT_EQ(r.read_varint_u64(), UINT64_MAX);

    // Longer forms within the width are accepted.
    const Bytes padded{0x81, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00};
    PostcardFileReader p(padded);
    EXPECT_EQ(p.read_varint_u32(), 1u);
    EXPECT_EQ(p.read_varint_u32(), 0u);
}

TEST(PostcardFile, Strings) {
    EXPECT_EQ(encode([](PostcardFileWriter& w) { w.write_str("h"); }), (Bytes{0x01, 0x68}));
    const Bytes rz = encode([](PostcardFileWriter& w) { w.write_str("rz(pi/3)"); });
    ASSERT_EQ(rz.size(), 9u);
    EXPECT_EQ(rz[0], 0x08);
    const std::string long_text(200, 'a');
    const Bytes lb = encode([&](PostcardFileWriter& w) { w.write_str(long_text); });
    ASSERT_EQ(lb.size(), 202u);
    EXPECT_EQ(lb[0], 0xC8);
    EXPECT_EQ(lb[1], 0x01);
    EXPECT_EQ(PostcardFileReader(lb).read_str(), long_text);
    const std::string dagger = "foo\xE2\x80\xA0"; // foo† counts 6 bytes
    const Bytes db = encode([&](PostcardFileWriter& w) { w.write_str(dagger); });
    EXPECT_EQ(db[0], 0x06);
    EXPECT_EQ(PostcardFileReader(db).read_str(), dagger);
}

// The file of one class holding the empty circuit and h(0) h(0), both with
// the identity of length 1 (packed 0x01000000), for one qubit.
TEST(PostcardFile, EccFileExample) {
    const Bytes want{0x01, 0x02, 0x00, 0x80, 0x80, 0x80, 0x08, 0x02, 0x01, 0x68, 0x00,
                     0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};
    const std::uint32_t id1 = 0x01000000;
    const Bytes written = encode([&](PostcardFileWriter& w) {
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
    });
    EXPECT_EQ(written, want);

    PostcardFileReader r(want);
    EXPECT_EQ(r.read_len(), 1u);
    EXPECT_EQ(r.read_len(), 2u);
    EXPECT_EQ(r.read_len(), 0u);
    EXPECT_EQ(r.read_varint_u32(), id1);
    EXPECT_EQ(r.read_len(), 2u);
    EXPECT_EQ(r.read_str(), "h");
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_EQ(r.read_u8(), 0xFF);
    EXPECT_EQ(r.read_str(), "h");
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_EQ(r.read_u8(), 0xFF);
    EXPECT_EQ(r.read_varint_u32(), id1);
    EXPECT_EQ(r.read_varint_u64_as_u32(), 1u);
    EXPECT_TRUE(at_end(r));
}

// Every item crosses the 8 KiB buffer boundaries at every offset: the bytes
// must equal the model's, and read back the same values.
TEST(PostcardFile, StreamsAcrossBufferBoundaries) {
    TempPath path("stream");
    Bytes expect;
    const std::string long_text(5000, 'q');
    write_postcard_file(path.str(), [&](PostcardFileWriter& w) {
        for (std::uint32_t i = 0; i < 6000; ++i) {
            const std::uint32_t v = i * 2654435761u;
            w.write_varint_u32(v);
            model_varint(expect, v);
            w.write_varint_u64(std::uint64_t(v) << 29);
            model_varint(expect, std::uint64_t(v) << 29);
            w.write_u8(static_cast<std::uint8_t>(i));
            expect.push_back(static_cast<std::uint8_t>(i));
            if (i % 1000 == 0) {
                w.write_str(long_text);
                model_varint(expect, long_text.size());
                expect.insert(expect.end(), long_text.begin(), long_text.end());
            }
        }
        const Bytes big(20000, 0xAB); // larger than the buffer
        w.write_bytes(big);
        expect.insert(expect.end(), big.begin(), big.end());
    });
    ASSERT_EQ(file_testing::read_bytes(path.str()), expect);

    read_postcard_file(path.str(), [&](PostcardFileReader& r) {
        for (std::uint32_t i = 0; i < 6000; ++i) {
            const std::uint32_t v = i * 2654435761u;
            EXPECT_EQ(r.read_varint_u32(), v);
            EXPECT_EQ(r.read_varint_u64(), std::uint64_t(v) << 29);
            EXPECT_EQ(r.read_u8(), static_cast<std::uint8_t>(i));
            if (i % 1000 == 0) {
                EXPECT_EQ(r.read_str(), long_text);
            }
        }
        for (int i = 0; i < 20000; ++i)
            EXPECT_EQ(r.read_u8(), 0xAB);
        EXPECT_THROW(r.read_u8(), PostcardError);
        return 0;
    });
}

// Each case read from memory and through a file.
TEST(PostcardFile, DecodingErrors) {
    const std::string end = PostcardError::kEndOfBuffer;
    const std::string varint = PostcardError::kBadVarint;
    const std::string utf8 = PostcardError::kBadUtf8;
    struct Case {
        Bytes bytes;
        std::function<void(PostcardFileReader&)> read;
        std::string cause;
    };
    auto u8 = [](PostcardFileReader& r) { r.read_u8(); };
    auto u32 = [](PostcardFileReader& r) { r.read_varint_u32(); };
    auto u64 = [](PostcardFileReader& r) { r.read_varint_u64(); };
    auto str = [](PostcardFileReader& r) { r.read_str(); };
    Bytes too_long{0x81, 0x40}; // 8193
    too_long.resize(2 + 8193, 'g');
    Bytes longest{0x80, 0x40}; // 8192, the whole scratch area
    longest.resize(2 + 8192, 0xFF);
    const Case cases[] = {
        {{}, u8, end},
        {{}, u32, end},
        {{0x80}, u32, end},
        {{0x80, 0x80}, u32, end},
        {{0x80, 0x80, 0x80, 0x80}, u32, end},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, u32, varint}, // fifth byte above 0x0F
        {{0x80, 0x80, 0x80, 0x80, 0x8F}, u32, varint}, // sixth byte announced
        {{0x80, 0x80, 0x80, 0x80, 0x80}, u32, varint},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, u64, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}, u64, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, u64, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x10},
         [](PostcardFileReader& r) { r.read_varint_u64_as_u32(); },
         PostcardError::kDeserialize},
        {{0x05, 'a', 'b'}, str, end},
        {{0x03, 'a', 'b'}, str, end},
        {too_long, str, end},
        {longest, str, utf8}, // fits, then fails the UTF-8 check
        {{0x02, 0xC3, 0x28}, str, utf8},
        {{0x02, 0xC0, 0x80}, str, utf8},             // overlong
        {{0x03, 0xE0, 0x80, 0x80}, str, utf8},       // overlong
        {{0x03, 0xED, 0xA0, 0x80}, str, utf8},       // surrogate
        {{0x04, 0xF4, 0x90, 0x80, 0x80}, str, utf8}, // above U+10FFFF
        {{0x01, 0x80}, str, utf8},                   // lone continuation
        {{0x02, 0xE2, 0x82}, str, utf8},             // cut short
        {{0x01, 0xFF}, str, utf8},
    };
    TempPath path("decode");
    for (const Case& c : cases) {
        const Bytes head(c.bytes.begin(), c.bytes.begin() + std::min<std::size_t>(6, c.bytes.size()));
        const std::string shown = ::testing::PrintToString(head);
        PostcardFileReader in_memory(c.bytes);
        EXPECT_EQ(postcard_error([&] { c.read(in_memory); }), c.cause) << shown;
        file_testing::write_bytes(path.str(), c.bytes);
        auto read_file = [&] {
            read_postcard_file(path.str(), [&](PostcardFileReader& r) {
                c.read(r);
                return 0;
            });
        };
        EXPECT_EQ(file_error(read_file, FileError::Kind::ReadPostcard), "Failed to read postcard data: " + c.cause)
            << shown;
    }
    // A directory opens but cannot be read: missing data.
    EXPECT_EQ(file_error([] { read_postcard_file("/tmp", [](PostcardFileReader& r) { return r.read_u8(); }); },
                         FileError::Kind::ReadPostcard),
              "Failed to read postcard data: " + end);
}

TEST(PostcardFile, ValidUtf8AndTextLimit) {
    const Bytes ok{0x0A, 0xC3, 0xA9, 0xE2, 0x80, 0xA0, 0xF0, 0x9F, 0x98, 0x80, 'x'};
    EXPECT_EQ(PostcardFileReader(ok).read_str(), "\xC3\xA9\xE2\x80\xA0\xF0\x9F\x98\x80x");

    for (std::size_t n : {std::size_t(8192), std::size_t(8193)}) {
        const Bytes b = encode([&](PostcardFileWriter& w) { w.write_str(std::string(n, 'g')); });
        PostcardFileReader r(b);
        if (n <= 8192)
            EXPECT_EQ(r.read_str().size(), n);
        else
            EXPECT_EQ(postcard_error([&] { r.read_str(); }), PostcardError::kEndOfBuffer);
    }
}

TEST(PostcardFile, DeclaredCountsReserveAtMostOneMebibyte) {
    EXPECT_EQ(PostcardFileReader::capped<std::uint32_t>(10), 10u);
    EXPECT_EQ(PostcardFileReader::capped<std::uint32_t>(UINT32_MAX), (std::size_t(1) << 20) / 4);
    EXPECT_EQ(PostcardFileReader::capped<std::uint64_t>(UINT32_MAX), (std::size_t(1) << 20) / 8);
}

} // namespace
} // namespace vd
