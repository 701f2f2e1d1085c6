/*
 * Tests the circuit codec end to end. One test checks the exact bytes written for built-in,
 * parameterized and self-registered gates and reads them back. Another checks decoding failures as
 * reported through the file reader. Further tests cover both refusal rules of storable_text and
 * the bound on reservations made for declared counts. Gates made with phase_gate stay in the
 * process-wide registry, so each test adds to the registry that later tests see.
 */
#include "gates/circuit_codec.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gates/gates.hpp"
#include "utils/file_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using file_testing::Bytes;

// A gate of its own matrix, registered once per process.
Gate16 phase_gate(const std::string& name, double angle) {
    const Complex one{1.0, 0.0}, zero{0.0, 0.0};
    // create dedupes by matrix hash, so calling this again with the same angle returns the earlier
    // gate rather than a new one.
    return Gate16::create(name, {}, Matrix::from_rows({{one, zero}, {zero, {std::cos(angle), std::sin(angle)}}}));
}

// The second qubit is the absent marker, which the expected bytes below show written as 0xFF.
Instr32 on1(Gate16 g, std::uint8_t q) { return Instr32{g, QArgs16(q, QArgs16::kAbsent)}; }

TEST(CircuitCodec, InstructionsByGateText) {
    auto h = [&](std::uint8_t q) { return on1(gates::H(), q); };
    auto cx = [](std::uint8_t a, std::uint8_t b) { return Instr32{gates::CX(), QArgs16(a, b)}; };
    const Gate16 rz = *Gate16::from_name("rz(pi/3)");
    const Gate16 own = phase_gate("own", 0.3141);
    const Gate16 own_dg = own.adjoint(); // "own†", 6 bytes
    const std::vector<Instr32> xs{h(0), cx(1, 0), on1(rz, 2), on1(own_dg, 7), on1(own, 200)};
    std::vector<std::uint8_t> out;
    {
        // The writer lives in its own scope so that it is finished before `out` is compared.
        CircuitWriter w(out);
        w.write_instrs(xs);
        w.write_permut(Permut32::identity(3));
    }
    // One varint byte for the count, then each instruction as a length byte, its text and two
    // qubit bytes.
    const Bytes expect{0x05,                                                             // five instructions
                       0x01, 'h',  0x00, 0xFF,                                           // h(0)
                       0x02, 'c',  'x',  0x01, 0x00,                                     // cx(1, 0)
                       0x08, 'r',  'z',  '(',  'p',  'i',  '/',  '3',  ')',  0x02, 0xFF, // rz(pi/3)(2)
                       0x06, 'o',  'w',  'n',  0xE2, 0x80, 0xA0, 0x07, 0xFF,             // own†(7)
                       0x03, 'o',  'w',  'n',  0xC8, 0xFF,                               // own(200)
                       0x88, 0x81, 0x80, 0x18};                                          // identity of length 3
    EXPECT_EQ(out, expect);

    CircuitReader r(out);
    // `back` starts nonempty to show that read_instrs clears its output first.
    std::vector<Instr32> back{h(5)};
    r.read_instrs(back);
    EXPECT_EQ(back, xs);
    EXPECT_EQ(r.read_permut(), Permut32::identity(3));

    // A well-formed instruction whose text no gate has: the read reaches the registry and panics
    // instead of returning a gate.
    const Bytes unknown{0x01, 0x03, 'f', 'o', 'o', 0x00, 0xFF};
    CircuitReader ru(unknown);
    EXPECT_EQ(panic_text([&] { ru.read_instrs(back); }), "Failed to deserialize Gate16 from foo");
}

TEST(CircuitCodec, DecodingErrors) {
    struct Case {
        Bytes bytes;
        std::function<void(CircuitReader&)> read;
        std::string cause;
    };
    // Each case is a byte stream and the read that must fail on it: invalid UTF-8 in a gate text,
    // and an instruction missing its second qubit byte.
    const Case cases[] = {
        {{0x02, 0xC3, 0x28}, [](CircuitReader& r) { r.read_gate(); }, PostcardError::kBadUtf8},
        {{0x01, 'h', 0x00}, [](CircuitReader& r) { r.read_instr(); }, PostcardError::kEndOfBuffer},
    };
    file_testing::TempPath path("codec");
    for (const Case& c : cases) {
        // The same temporary path is rewritten for each case, so each read sees only that case's
        // bytes.
        file_testing::write_bytes(path.str(), c.bytes);
        try {
            // Read through read_postcard_file, the reader's decoding failure surfaces as a
            // FileError of kind ReadPostcard, with the cause in its message.
            read_postcard_file<CircuitReader>(path.str(), [&](CircuitReader& r) {
                c.read(r);
                return 0;
            });
            ADD_FAILURE() << "expected a read error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), FileError::Kind::ReadPostcard);
            EXPECT_EQ(std::string(e.what()), "Failed to read postcard data: " + c.cause);
        }
    }
}

// Two gates sharing one display text: a file naming the second would load
// as the first, so writing it is refused.
TEST(CircuitCodec, GateWhoseTextLoadsAsAnotherIsRefused) {
    // Same name and no params but different matrices, so create registers two gates. find, which
    // takes the lowest index, resolves "twin" to the first.
    const Gate16 first = phase_gate("twin", 0.7);
    const Gate16 second = phase_gate("twin", 0.8);
    ASSERT_NE(first, second);
    std::vector<std::uint8_t> out;
    CircuitWriter w(out);
    // The first twin's text loads as itself, so this write succeeds and caches its encoding.
    w.write_gate(first);
    const std::string refusal = fmt::format("Cannot store {}: its text twin loads as {}", second.debug_string(),
                                            first.debug_string());
    EXPECT_EQ(panic_text([&] { w.write_gate(second); }), refusal);

    // Checked ahead of a file, among other gates: the same failure.
    GatesToStore to_store;
    to_store.add(std::vector<Instr32>{on1(gates::H(), 0), on1(first, 1)});
    // Only h and the first twin have been added so far, so this check passes.
    to_store.check();
    to_store.add(std::vector<Instr32>{on1(second, 0), on1(gates::T(), 2)});
    EXPECT_EQ(panic_text([&] { to_store.check(); }), refusal);
    // The registry now holds the second twin, so the all-gates shortcut cannot report true.
    EXPECT_FALSE(every_gate_storable());
}

// A text the reader's scratch area cannot take would make a file that does
// not load.
TEST(CircuitCodec, GateTextLongerThanAReaderTakesIsRefused) {
    // 8192 bytes is the largest text a reader's scratch area takes, per the expected message; one
    // byte more is refused.
    for (std::size_t len : {std::size_t(8192), std::size_t(8193)}) {
        // The angle differs per length, so the two gates have distinct matrices and dedupe keeps
        // them apart.
        const Gate16 g = phase_gate(std::string(len, 'n'), 0.01 * static_cast<double>(len - 8190));
        std::vector<std::uint8_t> out;
        CircuitWriter w(out);
        if (len == 8192) {
            w.write_gate(g);
            // finish makes sure the bytes are in `out` before a reader is made on them.
            w.finish();
            CircuitReader r(out);
            EXPECT_EQ(r.read_gate(), g);
        } else {
            EXPECT_EQ(panic_text([&] { w.write_gate(g); }),
                      fmt::format("Cannot store {}: its text of 8193 bytes is longer than the 8192 bytes a file may "
                                  "hold",
                                  g.debug_string()));
        }
    }
}

TEST(CircuitCodec, DeclaredCountsReserveAtMostOneMebibyte) {
    EXPECT_EQ(CircuitReader::capped<Instr32>(10), 10u);
    // A declared count of 2^32 - 1 is capped to 2^20 / 4 entries.
    EXPECT_EQ(CircuitReader::capped<Instr32>(UINT32_MAX), (std::size_t(1) << 20) / 4);
    // A count of 2^32 - 1 instructions in a short input fails on the data,
    // not on the reservation.
    const Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 'h', 0x00, 0xFF};
    CircuitReader r(huge);
    std::vector<Instr32> xs;
    try {
        r.read_instrs(xs);
        ADD_FAILURE() << "expected a decoding error";
    } catch (const PostcardError& e) {
        EXPECT_STREQ(e.what(), PostcardError::kEndOfBuffer);
    }
    // The one complete instruction stays in xs, since the output is filled as the read proceeds.
    EXPECT_EQ(xs.size(), 1u);
    EXPECT_LE(xs.capacity() * sizeof(Instr32), std::size_t(1) << 20);
}

} // namespace
} // namespace vd
