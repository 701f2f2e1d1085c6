/*
 * Tests register instructions: their text and debug forms, debug_quote escaping, fixed stable hash
 * values, and equality that compares field by field.
 */
#include "gates/instruction.hpp"

#include <gtest/gtest.h>

#include "gates/gates.hpp"
#include "utils/siphash.hpp"

namespace vd {
namespace {

TEST(RegisterInstruction, TextAndDebugForms) {
    Argument q0{"q", 0};
    EXPECT_EQ(q0.to_string(), "q[0]");
    EXPECT_EQ(q0.debug_string(), "Argument { regid: \"q\", index: 0 }");
    Instruction h{gates::H(), {q0}, {}};
    EXPECT_EQ(h.to_string(), "h q[0];");
    EXPECT_EQ(h.debug_string(),
              "Instruction { gate: Gate(1 -> h), qargs: [Argument { regid: \"q\", index: 0 }], cargs: [] }");
    Instruction cx{gates::CX(), {{"q", 0}, {"q", 1}}, {{"c", 0}}};
    EXPECT_EQ(cx.to_string(), "cx q[0], q[1], c[0];");
    // With no arguments, the space after the gate name is still written.
    EXPECT_EQ((Instruction{gates::H(), {}, {}}).to_string(), "h ;");
    EXPECT_EQ(debug_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
    // C1 controls (U+0085, U+009B, U+0080) are escaped; é and € are kept.
    EXPECT_EQ(debug_quote("q\xC2\x85\xC2\x9B\xC3\xA9\xE2\x82\xAC\xC2\x80"),
              "\"q\\u{85}\\u{9b}\xC3\xA9\xE2\x82\xAC\\u{80}\"");
}

TEST(RegisterInstruction, StableHashes) {
    // Streams worked out by hand: 71 FF 00 00 00 00 for q[0].
    EXPECT_EQ(stable_hash(Argument{"q", 0}), 3822064723346392580ULL);
    EXPECT_EQ(stable_hash(Instruction{gates::H(), {{"q", 0}}, {}}), 11767169147166173367ULL);
}

TEST(RegisterInstruction, Equality) {
    EXPECT_EQ((Argument{"q", 0}), (Argument{"q", 0}));
    EXPECT_NE((Argument{"q", 0}), (Argument{"q", 1}));
    EXPECT_NE((Argument{"q", 0}), (Argument{"r", 0}));
    EXPECT_NE((Instruction{gates::H(), {{"q", 0}}, {}}), (Instruction{gates::X(), {{"q", 0}}, {}}));
    // The same argument as a qarg and as a carg compares unequal, so the two lists are not
    // interchangeable.
    EXPECT_NE((Instruction{gates::H(), {{"q", 0}}, {}}), (Instruction{gates::H(), {}, {{"q", 0}}}));
}

} // namespace
} // namespace vd
