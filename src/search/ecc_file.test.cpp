/*
 * Tests the ECC file end to end through temporary files: hand-worked layouts in both directions,
 * inputs the reader accepts, the message of each decoding error, unknown gates, file-system errors
 * and round trips of generated and searched class sets. dumped and loaded go through dump_postcard
 * and eccs_from_postcard, so byte comparisons cover the file handling as well as the encoding.
 */
#include "search/ecc_file.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/ecc_testing.hpp"
#include "search/simplify.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

const Permut32 kId1 = Permut32::identity(1);
const Permut32 kId2 = Permut32::identity(2);

// One class of the empty circuit and h(0) h(0), both with the identity of
// length 1, on one qubit.
ECCs worked_example() { return ECCs{{ecc({{{}, kId1}, {{h(0), h(0)}, kId1}})}, 1}; }
// The exact file of worked_example; the decoding tests cut it short and append bytes to it.
const Bytes kWorkedExample{0x01, 0x02, 0x00, 0x80, 0x80, 0x80, 0x08, 0x02, 0x01, 0x68, 0x00,
                           0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};

// Returns the raw bytes dump_postcard writes to a temporary path.
Bytes dumped(const ECCs& eccs) {
    TempPath path("dump");
    dump_postcard(eccs, path.str());
    return read_bytes(path.str());
}

// Stores the bytes as a file and reads them back with eccs_from_postcard, letting its exceptions
// escape.
ECCs loaded(const Bytes& bytes) {
    TempPath path("load");
    write_bytes(path.str(), bytes);
    return eccs_from_postcard(path.str());
}

// Returns the message of the FileError a load raises and checks its kind is ReadPostcard; a load
// that succeeds is recorded as a failure and yields an empty string.
std::string read_error(const Bytes& bytes) {
    try {
        loaded(bytes);
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::ReadPostcard);
        return e.what();
    }
    ADD_FAILURE() << "expected a read error";
    return {};
}

// Files worked out by hand from the format.
TEST(EccFile, SmallFilesByteByByte) {
    const Gate16 rz = *Gate16::from_name("rz(pi/3)");
    struct Case {
        ECCs eccs;
        Bytes bytes;
    };
    // The cases cover no classes, a class without pairs, a non-identity permutation, a
    // parameterised gate text and qubit counts that need multi-byte varints, up to UINT32_MAX.
    const Case cases[] = {
        {worked_example(), kWorkedExample},
        {ECCs{{}, 3}, {0x00, 0x03}},
        {ECCs{{ECC{}}, 3}, {0x01, 0x00, 0x03}}, // a class without pairs
        {ECCs{{ecc({{{cx(0, 1)}, perm({1, 0})}}), ecc({{{on1(rz, 1)}, kId2}, {{}, kId2}})}, 2},
         {0x02,                                                             // two classes
          0x01, 0x01, 0x02, 'c',  'x',  0x00, 0x01, 0x81, 0x80, 0x80, 0x10, // cx(0, 1), (1 0) = 0x02000001
          0x02,                                                             // two pairs
          0x01, 0x08, 'r',  'z',  '(',  'p',  'i',  '/',  '3',  ')',  0x01, 0xFF, 0x88, 0x80, 0x80, 0x10, // (0 1)
          0x00, 0x88, 0x80, 0x80, 0x10, // the empty circuit
          0x02}},                       // two qubits
        {ECCs{{}, 300}, {0x00, 0xAC, 0x02}},
        {ECCs{{}, UINT32_MAX}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    // Both directions for each case: writing must give the bytes exactly and reading them must
    // give equal classes.
    for (const Case& c : cases) {
        EXPECT_EQ(dumped(c.eccs), c.bytes) << c.eccs.nqubits;
        EXPECT_EQ(loaded(c.bytes), c.eccs) << c.eccs.nqubits;
    }
}

TEST(EccFile, ReaderAcceptsWhatTheFormatAllows) {
    // Trailing bytes are never looked at.
    Bytes trailing = kWorkedExample;
    // The reader stops after the qubit count, so appended bytes leave the result unchanged.
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0x80});
    EXPECT_EQ(loaded(trailing), worked_example());
    // Non-shortest varints everywhere, and a ten-byte qubit count.
    const Bytes padded{0x81, 0x00, 0x82, 0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0x80, 0x88, 0x00, 0x82,
                       0x00, 0x81, 0x00, 0x68, 0x00, 0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80,
                       0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    // Overlong encodings decode to the same values, so the reader does not require the shortest
    // form.
    EXPECT_EQ(loaded(padded), worked_example());
    // Qubit bytes, permutation words and empty classes are taken as stored.
    const ECCs odd{{ECC{}, ecc({{{on2(gates::CX(), 200, 200), on1(gates::H(), 255)}, Permut32(0xFFFFFFFF)}})}, 9};
    const Bytes odd_bytes = dumped(odd);
    EXPECT_EQ(loaded(odd_bytes), odd);
    // Loading and writing again reproduces the bytes, so nothing is normalised on the way in or
    // out.
    EXPECT_EQ(dumped(loaded(odd_bytes)), odd_bytes);
}

TEST(EccFile, DecodingErrors) {
    const std::string end = "Failed to read postcard data: Hit the end of buffer, expected more data";
    const std::string varint =
        "Failed to read postcard data: Found a varint that didn't terminate. Is the usize too big for this "
        "platform?";
    const std::string utf8 = "Failed to read postcard data: Tried to parse invalid utf-8";
    const std::string serde = "Failed to read postcard data: Serde Deserialization Error";
    // All 8193 text bytes are present, so the read is expected to fail only with the end-of-data
    // message.
    Bytes long_text{0x01, 0x01, 0x01, 0x81, 0x40}; // a gate text of 8193 bytes
    long_text.resize(long_text.size() + 8193, 'g');
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // Grouped by message: truncated fields, varints that do not end within their width, a qubit
    // count beyond 32 bits, invalid UTF-8 in a gate text, and counts larger than the data.
    const Case cases[] = {
        {Bytes(kWorkedExample.begin(), kWorkedExample.end() - 1), end}, // no qubit count
        {{}, end},
        {{0x01, 0x01, 0x01, 0x01, 0x68, 0x00}, end},                                  // second qubit byte missing
        {{0x01, 0x01, 0x00, 0x80, 0x80}, end},                                        // permutation cut short
        {{0x80, 0x80, 0x80, 0x80, 0x10}, varint},                                     // class count
        {{0x01, 0x80, 0x80, 0x80, 0x80, 0x10}, varint},                               // pair count
        {{0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x1F}, varint},                         // instruction count
        {{0x01, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x01}, varint},             // permutation
        {{0x01, 0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10}, varint},                   // text length
        {{0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, varint}, // qubit count, 10 bytes
        {{0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, varint}, // 11 bytes
        {{0x00, 0x80, 0x80, 0x80, 0x80, 0x10}, serde},                                      // 2^32 qubits
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, serde},
        {{0x01, 0x01, 0x01, 0x02, 0xC3, 0x28, 0x00, 0xFF}, utf8},
        {{0x01, 0x01, 0x01, 0x01, 0x80, 0x00, 0xFF}, utf8},
        {long_text, end},
        // Counts far beyond the data: no large reservation, just missing data.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, end},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00}, end},
        {{0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x68, 0x00, 0xFF}, end},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_error(c.bytes), c.message) << ::testing::PrintToString(c.bytes);
}

// An unknown gate text surfaces as an internal failure, not a FileError, with the text in the
// message.
TEST(EccFile, UnknownGateIsAnInternalFailure) {
    const Bytes foo{0x01, 0x01, 0x01, 0x03, 'f', 'o', 'o', 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};
    EXPECT_EQ(panic_text([&] { loaded(foo); }), "Failed to deserialize Gate16 from foo");
    // The text must match exactly, parameters included.
    const Bytes rz{0x01, 0x01, 0x01, 0x02, 'r', 'z', 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};
    EXPECT_EQ(panic_text([&] { loaded(rz); }), "Failed to deserialize Gate16 from rz");
}

// Each block checks the message, then rethrows so EXPECT_THROW also checks the type.
TEST(EccFile, FileErrors) {
    EXPECT_THROW(
        {
            try {
                dump_postcard(worked_example(), "/tmp/vd_no_such_dir_for_tests/x.bin");
            } catch (const FileError& e) {
                EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
                throw;
            }
        },
        FileError);
    EXPECT_THROW(
        {
            try {
                eccs_from_postcard("/tmp/vd_no_such_dir_for_tests/x.bin");
            } catch (const FileError& e) {
                EXPECT_STREQ(e.what(), "Failed to open file: No such file or directory (os error 2)");
                throw;
            }
        },
        FileError);
    EXPECT_THROW(
        {
            try {
                // /dev/full opens but rejects writes for lack of space, so the failure comes from
                // the writing stage.
                dump_postcard(worked_example(), "/dev/full");
            } catch (const FileError& e) {
                EXPECT_STREQ(e.what(), "Failed to write postcard data: The serialize buffer is full");
                throw;
            }
        },
        FileError);
}

// Classes over many gates and sizes, several buffers long.
ECCs varied_classes() {
    const Gate16 own = Gate16::create("file-test-u", {"a", "b"},
                                      Matrix::from_rows({{{0.6, 0.0}, {0.0, 0.8}}, {{0.0, 0.8}, {0.6, 0.0}}}));
    // A custom gate and its adjoint join the standard and rz gates, so the file holds gate texts
    // of several kinds.
    const Gate16 gs[] = {gates::H(), gates::T(), gates::TDG(), *Gate16::from_name("rz(-pi/16)"), own, own.adjoint()};
    ECCs out{{}, 3};
    // A fixed-seed generator in wrapping 32-bit arithmetic makes the classes identical on every
    // run.
    std::uint32_t s = 1;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    for (int c = 0; c < 3000; ++c) {
        ECC& e = out.eccs.emplace_back();
        // The top 3 bits give 1 to 8 pairs, e.g. next() = 0xE0000000 gives 1 + 7 = 8; below, the
        // top 4 bits give 0 to 15 instructions.
        const int npairs = 1 + static_cast<int>(next() >> 29);
        for (int p = 0; p < npairs; ++p) {
            ECCPair& pair = e.pairs.emplace_back();
            const int len = static_cast<int>(next() >> 28);
            for (int i = 0; i < len; ++i) {
                // Qubit a is 0 to 2; when the top two bits of the next draw are zero a cx goes
                // from a to (a + 1) % 3, so its qubits differ, e.g. a = 2 gives cx(2, 0).
                const std::uint8_t a = static_cast<std::uint8_t>((next() >> 16) % 3);
                if (next() >> 30 == 0)
                    pair.instrs.push_back(cx(a, static_cast<std::uint8_t>((a + 1) % 3)));
                else
                    pair.instrs.push_back(on1(gs[(next() >> 16) % 6], a));
            }
            // One of the six permutations of three wires.
            pair.perm = Permut32::all(3)[(next() >> 16) % 6];
        }
    }
    return out;
}

TEST(EccFile, RoundTripKeepsEverything) {
    const ECCs eccs = varied_classes();
    const Bytes first = dumped(eccs);
    // Over four writer buffers, so the write crosses buffer boundaries several times.
    ASSERT_GT(first.size(), 4 * CircuitWriter::kBufferSize);
    // Dumping one object twice must give the same bytes.
    EXPECT_EQ(dumped(eccs), first); // the same object twice
    const ECCs back = loaded(first);
    EXPECT_EQ(back, eccs);
    EXPECT_EQ(dumped(back), first);
}

TEST(EccFile, RoundTripOfASearch) {
    // Simplified classes of a real Clifford+T search on 3 qubits; the size check ensures the round
    // trip covers a substantial file.
    const ECCs eccs = simplify(clifford_t_map(3, 5));
    ASSERT_GT(eccs.eccs.size(), 1000u);
    const Bytes first = dumped(eccs);
    const ECCs back = loaded(first);
    EXPECT_EQ(back, eccs);
    EXPECT_EQ(dumped(back), first);
}

} // namespace
} // namespace vd
