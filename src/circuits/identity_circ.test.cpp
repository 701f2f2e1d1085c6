/*
 * Tests IdentityCirc against known identities and non-identities, fixed seeded random identities,
 * hand-computed hashes, expected texts and an independent wire walk. `check` must accept every
 * identity listed or generated and fail on each non-identity with the "not identity" text rather
 * than returning false. Hash, equality and order are checked to be those of the wrapped circuit.
 * The `walk` helper re-derives the wire links step by step, and the random rounds compare it with
 * `qargs_forward` and `qargs_backward` for every gate in both directions, including the cases
 * where a wire never comes back.
 */
#include "circuits/identity_circ.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "circuits/circ_testing.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"
#include "utils/siphash.hpp"

namespace vd {
namespace {

using namespace vd::testing;

// The prefix of the panic text from `check`; the states and the circuit follow it.
const std::string kNotIdentity = "IdentityCirc: circuit is not identity ";

// `n` copies of one instruction, used for the T^8 identity and the T^7 non-identity.
std::vector<Instr32> repeat(Instr32 i, std::size_t n) { return std::vector<Instr32>(n, i); }

TEST(IdentityCirc, KnownIdentitiesPass) {
    const Circ cases[] = {
        C({}, id(0)),
        C({}, id(3)),
        C({x(0), x(0)}, id(1)),
        C({h(0), x(0), h(0), z(0)}, id(1)),   // HXH = Z
        C({s(0), s(0), z(0)}, id(1)),         // odd length: the middle one runs backward
        C({x(0), z(0), x(0), z(0)}, id(1)),   // -I: equal up to global phase
        Circ::create(repeat(t(1), 8), id(2)), // T^8
        C({cx(0, 1), cx(0, 1)}, id(2)),
        C({h(0), h(1), cx(0, 1), h(0), h(1), cx(1, 0)}, id(2)),
        C({swap(0, 1)}, P({1, 0})),
        C({cx(0, 1), cx(1, 0), cx(0, 1)}, P({1, 0})), // three CX make a swap
        C({swap(0, 1), swap(1, 2)}, P({1, 2, 0})),
        C({cx(2, 0), h(1), cx(2, 0), h(1)}, id(3)),
    };
    for (const Circ& c : cases) {
        EXPECT_TRUE(IdentityCirc::create(c).check()) << c;
        // `unchecked` runs the check but wraps the circuit unchanged.
        EXPECT_EQ(IdentityCirc::unchecked(c).inner(), c); // wrapped as it is
    }
    // c followed by its inverse, relabelled and rotated, swaps folded or not.
    RandomCircuits gen(seeded(4));
    for (int round = 0; round < 200; ++round) {
        // The generator has a fixed seed, so the same circuits come up on every run.
        const Circ c = gen.identity(1 + gen.below(5), gen.below(10));
        EXPECT_TRUE(IdentityCirc::create(c).check()) << c;
    }
}

TEST(IdentityCirc, NonIdentitiesFail) {
    const Circ cases[] = {
        C({h(0)}, id(1)),
        C({t(0)}, id(1)), // a phase on one amplitude only
        Circ::create(repeat(t(0), 7), id(1)),
        C({cx(0, 1)}, id(2)),
        C({swap(0, 1)}, id(2)), // needs the permutation (1 0)
        C({}, P({1, 0})),
        C({x(0), x(1)}, P({1, 0})),
        C({swap(0, 1), swap(1, 2)}, P({2, 0, 1})), // the inverse of the right permutation
    };
    for (const Circ& c : cases) {
        // `create` skips the check, so `check` can be made to fail on its own. `unchecked` fails
        // the same way because it calls `check`.
        const IdentityCirc wrapped = IdentityCirc::create(c); // no check
        const std::string text = panic_text([&] { wrapped.check(); });
        EXPECT_TRUE(text.starts_with(kNotIdentity)) << text;
        // The circuit's own text closes the message, after the second state's text.
        EXPECT_TRUE(text.ends_with("] " + wrapped.to_string())) << text;
        EXPECT_TRUE(panic_text([&] { IdentityCirc::unchecked(c); }).starts_with(kNotIdentity)) << c;
    }
}

TEST(IdentityCirc, HashAndOrderAreTheCircuits) {
    const Circ c = C({h(0), cx(0, 1)}, P({1, 0}));
    const IdentityCirc a = IdentityCirc::create(c);
    const IdentityCirc b = IdentityCirc::create(C({h(0), cx(0, 1)}, P({1, 0})));
    // The stable stream worked out by hand, through SipHash-1-3 with zero keys.
    const std::uint8_t bytes[] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF,
                                  0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02};
    SipHasher13 h0;
    h0.write(bytes, sizeof bytes);
    // A default SipHasher13 over the stream must match `hash_value`, which hashes with both keys
    // zero.
    EXPECT_EQ(a.hash_value(), h0.finish());
    EXPECT_EQ(a.hash_value(), b.hash_value());
    EXPECT_EQ(a.hash_value(), stable_hash(a));
    // One qubit byte changed.
    EXPECT_NE(a.hash_value(), IdentityCirc::create(C({h(1), cx(0, 1)}, P({1, 0}))).hash_value());

    EXPECT_EQ(a, b);
    // Order is that of the wrapped circuits; a different qubit byte or gate changes both hash and
    // order.
    EXPECT_LT(IdentityCirc::create(C({cx(0, 1)}, id(2))), IdentityCirc::create(C({h(0)}, id(2))));
    EXPECT_EQ(a.nqubits(), 2);
    EXPECT_EQ(a.inner(), c);
    EXPECT_EQ(IdentityCirc().inner(), Circ());
}

TEST(IdentityCirc, Texts) {
    EXPECT_EQ(IdentityCirc().to_string(), "Identity { () }");
    EXPECT_EQ(IdentityCirc().debug_string(), "IdentityCirc(Circ { instrs: [], perm: () })");
    const IdentityCirc a = IdentityCirc::create(C({x(0), x(0)}, id(1)));
    EXPECT_EQ(a.to_string(), "Identity { x(0) x(0) (0) }");
    EXPECT_EQ(fmt::format("{}", a), "Identity { x(0) x(0) (0) }");
    EXPECT_EQ(a.debug_string(), "IdentityCirc(Circ { instrs: [x(0), x(0)], perm: (0) })");
}

// The neighbours on each wire, walked one instruction at a time: forward,
// the wire at q continues after the last instruction at perm[q]; backward,
// before the first one at perm⁻¹[q]. None when a wire does not come back.
std::optional<WireLinks> walk(const Circ& c, std::uint32_t g, bool forward) {
    const std::size_t len = c.len();
    const Permut32 next = forward ? c.perm() : c.perm().inv();
    WireLinks out;
    for (std::uint8_t q : c[g].qargs) {
        std::uint8_t w = q;
        std::optional<std::uint32_t> found;
        // At most `len` steps, so the gate itself, reached last, can be its own neighbour.
        for (std::size_t step = 1; step <= len && !found; ++step) {
            const std::size_t pos = forward ? (g + step) % len : (g + len - step) % len;
            // The wire is relabelled once, when the walk wraps. For example, with len 3 and g 2
            // forward, step 1 lands on position 0 (g + step == 3), so w becomes perm[q]. With g 0
            // backward, step 1 lands on position 2 and w becomes perm⁻¹[q].
            if (forward ? g + step == len : step == g + 1) // passing the permutation
                w = next.at(w);
            if (c[pos].qargs.contains(w))
                found = static_cast<std::uint32_t>(pos);
        }
        // One lost wire makes the whole gate fail, as the method under test is expected to.
        if (!found)
            return std::nullopt;
        out.push_back(*found);
    }
    return out;
}

TEST(IdentityCirc, WireLinks) {
    const IdentityCirc swapped = IdentityCirc::create(C({swap(0, 1)}, P({1, 0})));
    // Qubit 0 wraps at step 1, becomes 1 through (1 0), and is found on the swap itself; qubit 1
    // does the same.
    EXPECT_EQ(swapped.qargs_forward(0), (WireLinks{0, 0})); // itself, through the permutation
    EXPECT_EQ(swapped.qargs_backward(0), (WireLinks{0, 0}));

    const IdentityCirc line = IdentityCirc::create(C({h(0), x(0), z(0)}, id(1)));
    EXPECT_EQ(line.qargs_forward(2), (WireLinks{0}));
    EXPECT_EQ(line.qargs_backward(0), (WireLinks{2}));
    EXPECT_EQ(line.qargs_forward(0), (WireLinks{1}));
    // An out-of-range `gate_id` fails when the instruction is fetched, before any walking.
    EXPECT_EQ(panic_text([&] { line.qargs_forward(3); }), "index out of bounds: the len is 3 but the index is 3");
    EXPECT_EQ(panic_text([&] { line.qargs_backward(3); }), "index out of bounds: the len is 3 but the index is 3");
    EXPECT_TRUE(fails([] { IdentityCirc().qargs_forward(0); }));

    // Two wires crossed by the permutation (1 0).
    const IdentityCirc crossed = IdentityCirc::create(C({cx(0, 1), h(0), x(1)}, P({1, 0})));
    EXPECT_EQ(crossed.qargs_forward(0), (WireLinks{1, 2}));
    // From h(0) at 1: x(1) at 2 is skipped; the wrap turns wire 0 into 1, found on cx(0, 1) at 0.
    EXPECT_EQ(crossed.qargs_forward(1), (WireLinks{0})); // wire 0 comes back as wire 1
    EXPECT_EQ(crossed.qargs_forward(2), (WireLinks{0}));
    // Backward, wire 0 wraps through the inverse to 1, which is x(1) at 2. Wire 1 becomes 0,
    // misses x(1) and meets h(0) at 1.
    EXPECT_EQ(crossed.qargs_backward(0), (WireLinks{2, 1}));
    EXPECT_EQ(crossed.qargs_backward(2), (WireLinks{0}));

    const Instr32 phase{scalar_gate(), QArgs16()};
    // An instruction with no qubits returns an empty list without scanning.
    EXPECT_TRUE(IdentityCirc::create(C({phase, h(0)}, id(1))).qargs_forward(0).empty());

    // A wire that never comes back.
    const IdentityCirc lost = IdentityCirc::create(C({h(0)}, P({1, 0})));
    // Wire 0 returns as 1 and never meets h(0), so the partial list shows kUnset as a decimal
    // number.
    EXPECT_EQ(panic_text([&] { lost.qargs_forward(0); }), "Identity { h(0) (1 0) } [4294967295]");
    // The rotated copy has h relabelled to h(1), because it was carried through the permutation.
    EXPECT_EQ(panic_text([&] { lost.qargs_backward(0); }),
              "a Identity { h(0) (1 0) } Circ { instrs: [h(1)], perm: (1 0) } 0");

    RandomCircuits gen(seeded(5));
    for (int round = 0; round < 300; ++round) {
        const Circ c = gen.identity(1 + gen.below(5), 1 + gen.below(9));
        const IdentityCirc ic = IdentityCirc::create(c);
        for (std::uint32_t g = 0; g < c.len(); ++g)
            for (bool forward : {true, false}) {
                SCOPED_TRACE(c.to_string() + " at " + std::to_string(g) + (forward ? " forward" : " backward"));
                const auto want = walk(c, g, forward);
                const auto get = [&] { return forward ? ic.qargs_forward(g) : ic.qargs_backward(g); };
                // Where the reference walk finds no neighbour, the method must fail rather than
                // return.
                if (want)
                    EXPECT_EQ(get(), *want);
                else
                    EXPECT_TRUE(fails(get));
            }
    }
}

} // namespace
} // namespace vd
