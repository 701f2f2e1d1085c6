#include "utils/postcard_file.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gates/gates.hpp"
#include "utils/file_testing.hpp"
#include "utils/panic_testing.hpp"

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

// A gate of its own matrix, registered once per process.
Gate16 phase_gate(const std::string& name, double angle) {
    const Complex one{1.0, 0.0}, zero{0.0, 0.0};
    return Gate16::create(name, {}, Matrix::from_rows({{one, zero}, {zero, {std::cos(angle), std::sin(angle)}}}));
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

// Every item crosses the 8 KiB buffer boundaries at every offset: the bytes
// must equal the in-memory encoder's, and read back the same values.
TEST(PostcardFile, StreamsAcrossBufferBoundaries) {
    TempPath path("stream");
    PostcardWriter expect;
    const std::string long_text(5000, 'q');
    write_postcard_file(path.str(), [&](PostcardFileWriter& w) {
        for (std::uint32_t i = 0; i < 6000; ++i) {
            const std::uint32_t v = i * 2654435761u;
            w.write_varint_u32(v);
            expect.write_varint_u32(v);
            w.write_varint_u64(std::uint64_t(v) << 29);
            expect.write_varint_u64(std::uint64_t(v) << 29);
            w.write_u8(static_cast<std::uint8_t>(i));
            expect.write_u8(static_cast<std::uint8_t>(i));
            if (i % 1000 == 0) {
                w.write_str(long_text);
                expect.write_str(long_text);
            }
        }
        const Bytes big(20000, 0xAB); // larger than the buffer
        w.write_bytes(big);
        expect.write_bytes(big);
    });
    ASSERT_EQ(file_testing::read_bytes(path.str()), expect.bytes());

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

TEST(PostcardFile, DecodingErrors) {
    const std::string end = PostcardError::kEndOfBuffer;
    const std::string varint = PostcardError::kBadVarint;
    struct Case { Bytes bytes; std::function<void(PostcardFileReader&)> read; std::string cause; };
    auto u32 = [](PostcardFileReader& r) { r.read_varint_u32(); };
    auto str = [](PostcardFileReader& r) { r.read_str(); };
    Bytes too_long{0x81, 0x40}; // 8193
    too_long.resize(2 + 8193, 'g');
    Bytes longest{0x80, 0x40}; // 8192, the whole scratch area
    longest.resize(2 + 8192, 0xFF);
    const Case cases[] = {
        {{0x80, 0x80}, u32, end},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, u32, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x80}, u32, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
         [](PostcardFileReader& r) { r.read_varint_u64(); }, varint},
        {{0x80, 0x80, 0x80, 0x80, 0x10},
         [](PostcardFileReader& r) { r.read_varint_u64_as_u32(); }, PostcardError::kDeserialize},
        {{0x03, 'a', 'b'}, str, end},
        {too_long, str, end},
        {longest, str, PostcardError::kBadUtf8}, // fits, then fails the UTF-8 check
        {{0x02, 0xC3, 0x28}, str, PostcardError::kBadUtf8},
        {{0x02, 0xC3, 0x28}, [](PostcardFileReader& r) { r.read_gate(); }, PostcardError::kBadUtf8},
        {{0x01, 'h', 0x00}, [](PostcardFileReader& r) { r.read_instr(); }, end},
    };
    TempPath path("decode");
    for (const Case& c : cases) {
        file_testing::write_bytes(path.str(), c.bytes);
        EXPECT_EQ(file_error([&] { read_postcard_file(path.str(), [&](PostcardFileReader& r) { c.read(r); return 0; }); },
                             FileError::Kind::ReadPostcard),
                  "Failed to read postcard data: " + c.cause)
            << ::testing::PrintToString(Bytes(c.bytes.begin(), c.bytes.begin() + std::min<std::size_t>(6, c.bytes.size())));
    }
    // A directory opens but cannot be read: missing data.
    EXPECT_EQ(file_error([] { read_postcard_file("/tmp", [](PostcardFileReader& r) { return r.read_u8(); }); },
                         FileError::Kind::ReadPostcard),
              "Failed to read postcard data: " + end);
}

TEST(PostcardFile, InstructionsByGateText) {
    auto on1 = [](Gate16 g, std::uint8_t q) { return Instr32{g, QArgs16(q, QArgs16::kAbsent)}; };
    auto h = [&](std::uint8_t q) { return on1(gates::H(), q); };
    auto cx = [](std::uint8_t a, std::uint8_t b) { return Instr32{gates::CX(), QArgs16(a, b)}; };
    const Gate16 rz = *Gate16::from_name("rz(pi/3)");
    const Gate16 own = phase_gate("own", 0.3141);
    const Gate16 own_dg = own.adjoint(); // "own†", 6 bytes
    const std::vector<Instr32> xs{h(0), cx(1, 0), on1(rz, 2), on1(own_dg, 7), on1(own, 200)};
    std::vector<std::uint8_t> out;
    {
        PostcardFileWriter w(out);
        w.write_instrs(xs);
        w.write_permut(Permut32::identity(3));
    }
    const Bytes expect{0x05,                                                   // five instructions
                       0x01, 'h', 0x00, 0xFF,                                  // h(0)
                       0x02, 'c', 'x', 0x01, 0x00,                             // cx(1, 0)
                       0x08, 'r', 'z', '(', 'p', 'i', '/', '3', ')', 0x02, 0xFF, // rz(pi/3)(2)
                       0x06, 'o', 'w', 'n', 0xE2, 0x80, 0xA0, 0x07, 0xFF,      // own†(7)
                       0x03, 'o', 'w', 'n', 0xC8, 0xFF,                        // own(200)
                       0x88, 0x81, 0x80, 0x18};                                // identity of length 3
    EXPECT_EQ(out, expect);

    PostcardFileReader r(out);
    std::vector<Instr32> back{h(5)};
    r.read_instrs(back);
    EXPECT_EQ(back, xs);
    EXPECT_EQ(r.read_permut(), Permut32::identity(3));

    const Bytes unknown{0x01, 0x03, 'f', 'o', 'o', 0x00, 0xFF};
    PostcardFileReader ru(unknown);
    EXPECT_EQ(panic_text([&] { ru.read_instrs(back); }), "Failed to deserialize Gate16 from foo");
}

// Two gates sharing one display text: a file naming the second would load
// as the first, so writing it is refused.
TEST(PostcardFile, GateWhoseTextLoadsAsAnotherIsRefused) {
    const Gate16 first = phase_gate("twin", 0.7);
    const Gate16 second = phase_gate("twin", 0.8);
    ASSERT_NE(first, second);
    std::vector<std::uint8_t> out;
    PostcardFileWriter w(out);
    w.write_gate(first);
    EXPECT_EQ(panic_text([&] { w.write_gate(second); }),
              fmt::format("Cannot store {}: its text twin loads as {}", second.debug_string(), first.debug_string()));
}

// A text the reader's scratch area cannot take would make a file that does
// not load.
TEST(PostcardFile, GateTextLongerThanAReaderTakesIsRefused) {
    for (std::size_t len : {std::size_t(8192), std::size_t(8193)}) {
        const Gate16 g = phase_gate(std::string(len, 'n'), 0.01 * static_cast<double>(len - 8190));
        std::vector<std::uint8_t> out;
        PostcardFileWriter w(out);
        if (len == 8192) {
            w.write_gate(g);
            w.finish();
            PostcardFileReader r(out);
            EXPECT_EQ(r.read_gate(), g);
        } else {
            EXPECT_EQ(panic_text([&] { w.write_gate(g); }),
                      fmt::format("Cannot store {}: its text of 8193 bytes is longer than the 8192 bytes a file may "
                                  "hold",
                                  g.debug_string()));
        }
    }
}

TEST(PostcardFile, DeclaredCountsReserveAtMostOneMebibyte) {
    EXPECT_EQ(PostcardFileReader::capped<Instr32>(10), 10u);
    EXPECT_EQ(PostcardFileReader::capped<Instr32>(UINT32_MAX), (std::size_t(1) << 20) / 4);
    // A count of 2^32 - 1 instructions in a short input fails on the data,
    // not on the reservation.
    const Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 'h', 0x00, 0xFF};
    PostcardFileReader r(huge);
    std::vector<Instr32> xs;
    try {
        r.read_instrs(xs);
        ADD_FAILURE() << "expected a decoding error";
    } catch (const PostcardError& e) {
        EXPECT_STREQ(e.what(), PostcardError::kEndOfBuffer);
    }
    EXPECT_EQ(xs.size(), 1u);
    EXPECT_LE(xs.capacity() * sizeof(Instr32), std::size_t(1) << 20);
}

} // namespace
} // namespace vd
