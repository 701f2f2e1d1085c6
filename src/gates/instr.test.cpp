/*
 * Tests for Instr32, a gate plus dense qubit indices, and for QArgs16, its two-slot argument
 * store. They cover the construction checks and their panic messages, qubit queries, frontier
 * masks, permutation, adjoint, the hash byte stream and ordering. Instructions are built through
 * Instr32::create via small helpers, and panic_text captures the message a failing call panics
 * with. ByteRecorder takes the hasher's place, so a test can see exactly which bytes hash writes.
 */
#include "gates/instr.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gates/gates.hpp"
#include "utils/siphash.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

Instr32 make(Gate16 g, std::vector<std::uint8_t> qubits) { return Instr32::create(g, qubits); }
Instr32 h(std::uint8_t q) { return make(gates::H(), {q}); }
Instr32 cx(std::uint8_t a, std::uint8_t b) { return make(gates::CX(), {a, b}); }

// Records the hash byte stream instead of hashing it.
struct ByteRecorder {
    std::vector<std::uint8_t> bytes;
    void write_u8(std::uint8_t v) { bytes.push_back(v); }
    // Writes little-endian, low byte first: 0x0102 is recorded as 02 then 01.
    void write_u16(std::uint16_t v) {
        write_u8(std::uint8_t(v));
        write_u8(std::uint8_t(v >> 8));
    }
    // Always writes exactly four little-endian bytes, so a length of 2 becomes 02 00 00 00, and
    // bits above 32 are dropped.
    void write_len(std::size_t n) {
        for (int i = 0; i < 4; ++i)
            write_u8(std::uint8_t(n >> (8 * i)));
    }
};

TEST(Instr32Test, CheckedConstructor) {
    Instr32 i = cx(0, 1);
    EXPECT_EQ(i.to_string(), "cx(0, 1)");
    EXPECT_EQ(fmt::format("{}", i), "cx(0, 1)");
    EXPECT_EQ(std::vector<std::uint8_t>(i.qargs.begin(), i.qargs.end()), (std::vector<std::uint8_t>{0, 1}));
    // Qubits 0 and 1 set bits 0 and 1, so 1 | 2 = 3.
    EXPECT_EQ(i.arg_mask(), 3);
    EXPECT_EQ(i.largest_qubit(), 1);
    EXPECT_EQ(h(7).to_string(), "h(7)");

    const char* arity = "Number of qubit arguments does not match gate arity";
    const char* unique = "Qubit arguments must be unique";
    struct Case {
        Gate16 gate;
        std::vector<std::uint8_t> qubits;
        const char* message;
    };
    // Each case containing 255 expects the arity message, not the uniqueness one, even {255, 255}
    // with its repeated value.
    const Case cases[] = {
        {gates::H(), {0, 1}, arity},
        {gates::H(), {}, arity},
        {gates::CX(), {0}, arity},
        {gates::CX(), {2, 2}, unique},
        // 255 is the absent marker: it must never yield an instruction with
        // fewer qubits than its gate.
        {gates::H(), {255}, arity},
        {gates::CX(), {0, 255}, arity},
        {gates::CX(), {255, 0}, arity},
        {gates::CX(), {255, 255}, arity},
    };
    // On failure, prints the gate and argument count so the failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(panic_text([&] { Instr32::create(c.gate, c.qubits); }), c.message)
            << c.gate.to_string() << " " << c.qubits.size();

    // A gate on no qubits makes an instruction without qubits, "name()".
    Matrix one(1, 1);
    one.at(0, 0) = {0.0, 0.3125};
    Gate16 scalar = Gate16::create("scalar", {}, std::move(one));
    // A gate with an empty qubit list passes the arity check with no arguments.
    Instr32 none = make(scalar, {});
    EXPECT_EQ(none.to_string(), scalar.to_string() + "()");
    EXPECT_EQ(none.qargs.len(), 0u);
    EXPECT_EQ(none.arg_mask(), 0);
    // With no qubits, largest_qubit gives 0, the same answer as for an instruction on qubit 0.
    EXPECT_EQ(none.largest_qubit(), 0);
    EXPECT_EQ(none.position_of_qubit(255), std::nullopt);
    EXPECT_TRUE(none.disjoint(cx(0, 1)));
    // No qubits to place, so the frontier mask comes back unchanged.
    EXPECT_EQ(none.pass_mask(0x05), 0x05);

    // Gates on three qubits pass the arity check but do not fit two bytes.
    Matrix eight(8, 8);
    eight.at(0, 0) = {0.0, 0.8125};
    Gate16 three = Gate16::create("three", {}, std::move(eight));
    // The arity check passes, and then storing the third argument into the two-slot QArgs16 hits
    // its bounds panic.
    EXPECT_EQ(panic_text([&] { make(three, {0, 1, 2}); }), "index out of bounds: the len is 2 but the index is 2");
}

TEST(Instr32Test, QubitQueries) {
    EXPECT_EQ(cx(0, 1).position_of_qubit(1), 1u);
    EXPECT_EQ(cx(0, 1).position_of_qubit(0), 0u);
    EXPECT_EQ(cx(0, 1).position_of_qubit(3), std::nullopt);
    EXPECT_EQ(h(4).position_of_qubit(255), std::nullopt);
    EXPECT_TRUE(h(0).disjoint(h(1)));
    EXPECT_FALSE(cx(0, 1).disjoint(h(1)));
    EXPECT_EQ(cx(5, 2).largest_qubit(), 5);
    // Qubits above 7 wrap in the mask rather than shifting out of range.
    EXPECT_EQ(h(9).arg_mask(), 0x02);
}

// In every case, each qubit taken in argument order either is already in the mask or is its lowest
// unset bit, which it then joins. For example, cx(0, 3) on 0b0111 adds bit 3 to give 15. cx(1, 0)
// on 0 gives nullopt because qubit 1 comes before qubit 0 is set.
TEST(Instr32Test, PassMask) {
    struct Case {
        Instr32 instr;
        std::uint8_t mask;
        std::optional<std::uint8_t> result;
    };
    const Case cases[] = {
        {cx(0, 1), 0, 3},
        {cx(1, 0), 0, std::nullopt},
        {h(1), 1, 3},
        {h(0), 1, 1}, // qubit 0 already passed
        {h(2), 1, std::nullopt},
        {cx(2, 0), 3, 7},
        {cx(0, 3), 7, 15},
        {h(7), 0x7F, 0xFF},
        {h(0), 0xFF, 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.instr.pass_mask(c.mask), c.result) << c.instr.to_string() << " mask " << int(c.mask);
}

TEST(Instr32Test, Permutation) {
    Permut32 swap01 = Permut32::from_iter({1, 0});
    EXPECT_EQ(cx(0, 1).apply_permutation(swap01).to_string(), "cx(1, 0)");
    EXPECT_EQ(cx(0, 1).permut(swap01), cx(1, 0));
    // Slots beyond the length are read as stored (zero).
    EXPECT_EQ(h(5).apply_permutation(swap01).to_string(), "h(0)");
    EXPECT_EQ(Permut32::from_iter({2, 0, 1}).at(2), 1);
    // Each qubit q maps to at(q): 2 goes to 1 and 0 goes to 2, so cx(2, 0) becomes cx(1, 2).
    EXPECT_EQ(cx(2, 0).apply_permutation(Permut32::from_iter({2, 0, 1})), cx(1, 2));
    // Qubit 8 is past the permutation's eight slots and trips its index assertion.
    EXPECT_EQ(panic_text([&] { h(8).apply_permutation(swap01); }), "assertion failed: idx < 8");
}

// S maps to sdg, while the self-adjoint H and CX come back unchanged.
TEST(Instr32Test, Adjoint) {
    EXPECT_EQ(make(gates::S(), {0}).adjoint().to_string(), "sdg(0)");
    EXPECT_EQ(h(0).adjoint(), h(0));
    EXPECT_EQ(cx(1, 0).adjoint(), cx(1, 0));
}

TEST(Instr32Test, HashStream) {
    ByteRecorder r;
    h(0).hash(r);
    // Pins the exact byte stream, so any change in what hash writes, or in what order, fails here
    // before it shows up in stable_hash values.
    EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}));
    ByteRecorder r2;
    cx(0, 1).hash(r2);
    EXPECT_EQ(r2.bytes, (std::vector<std::uint8_t>{0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}));

    // Fixed constants: a stable hash must give the same value in every run and build.
    EXPECT_EQ(stable_hash(h(0)), 0xA6484327BE104EF3ULL);
    EXPECT_EQ(stable_hash(cx(0, 1)), 14800518640046162940ULL);
    EXPECT_EQ(stable_hash(h(0)), stable_hash(h(0)));
    EXPECT_NE(stable_hash(h(0)), stable_hash(h(1)));
}

TEST(Instr32Test, Order) {
    // Qubit arguments are compared first, as stored, with absent slots holding 255. So [0, 1]
    // comes before [0, 255] regardless of gate.
    EXPECT_LT(cx(0, 1), h(0)); // [0, 1] before [0, 255]
    EXPECT_LT(h(0), h(1));
    EXPECT_LT(h(0), make(gates::X(), {0})); // same qubits: gate index
    EXPECT_EQ(h(0) <=> h(0), std::strong_ordering::equal);
    EXPECT_NE(h(0), make(gates::X(), {0}));

    std::vector<Instr32> v{h(1), make(gates::X(), {0}), cx(1, 0), h(0), cx(0, 1)};
    std::sort(v.begin(), v.end());
    std::vector<std::string> texts;
    for (const Instr32& i : v)
        texts.push_back(i.to_string());
    // The sort groups by qubit arguments and uses the gate only to break ties, so x(0) follows
    // h(0) and cx(1, 0) precedes h(1).
    EXPECT_EQ(texts, (std::vector<std::string>{"cx(0, 1)", "h(0)", "x(0)", "cx(1, 0)", "h(1)"}));
}

TEST(QArgs16Test, Access) {
    QArgs16 one(3, QArgs16::kAbsent);
    EXPECT_EQ(one.len(), 1u);
    EXPECT_EQ(one[0], 3);
    // Index 1 is inside the storage but past len and gets one message. Index 2 is past the two
    // slots and gets the bounds message.
    EXPECT_EQ(panic_text([&] { (void)one[1]; }), "Index out of bounds");
    EXPECT_EQ(panic_text([&] { (void)one[2]; }), "index out of bounds: the len is 2 but the index is 2");
    EXPECT_TRUE(one.contains(3));
    // contains looks only at present slots, so the absent marker is never found.
    EXPECT_FALSE(one.contains(QArgs16::kAbsent));

    // A q1 behind an absent q0 is ignored.
    QArgs16 hidden(QArgs16::kAbsent, 4);
    EXPECT_EQ(hidden.len(), 0u);
    EXPECT_FALSE(hidden.contains(4));
    EXPECT_TRUE(hidden.as_slice().empty());

    const std::vector<int> three{0, 1, 2};
    // A three-element range overflows the two slots with the same panic that make gives for a
    // three-qubit gate.
    EXPECT_EQ(panic_text([&] { QArgs16::from_range(three); }),
              "index out of bounds: the len is 2 but the index is 2");
    EXPECT_EQ(QArgs16::from_range(std::vector<int>{6}), QArgs16(6, QArgs16::kAbsent));
    EXPECT_EQ(QArgs16::from_range(std::vector<int>{}), QArgs16());
}

} // namespace
} // namespace vd
