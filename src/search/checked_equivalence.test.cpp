#include "search/checked_equivalence.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "search/ecc_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

CircPair circ(std::initializer_list<Instr32> instrs, Permut32 perm) { return {CircVec(instrs), perm}; }

std::string text(const CircPair& c) { return fmt::format("[{}] {}", fmt::join(c.instrs, " "), c.perm); }

const Permut32 kId1 = Permut32::identity(1);
const Permut32 kId2 = Permut32::identity(2);

TEST(CheckedEquivalence, CandidateOrderIsListsFirstThenPermutation) {
    struct Case {
        CircPair a, b;
        std::strong_ordering want;
    };
    const Permut32 swap = perm({1, 0});
    const std::vector<Case> cases{
        {circ({h(0)}, kId2), circ({h(0), x(0)}, kId2), std::strong_ordering::less},  // a proper prefix
        {circ({h(0), x(0)}, kId2), circ({h(1)}, kId2), std::strong_ordering::less},  // not length first
        {circ({x(0)}, kId2), circ({cx(0, 1)}, kId2), std::strong_ordering::greater}, // absent qubit last
        // Packed, (1 0) holds image 1 in its lowest bits, (0 1) image 0.
        {circ({h(0)}, swap), circ({h(0)}, kId2), std::strong_ordering::less},
        {circ({}, kId2), circ({}, swap), std::strong_ordering::greater},
        {circ({cx(0, 1)}, swap), circ({cx(0, 1)}, swap), std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a <=> c.b, c.want) << text(c.a) << " vs " << text(c.b);
        EXPECT_EQ(c.a == c.b, c.want == std::strong_ordering::equal);
    }
}

// An instruction without qubits, as a gate of no qubits would be placed.
Instr32 bare(Gate16 g) { return {g, QArgs16()}; }

TEST(CheckedEquivalence, FrontSurfaceOfTheSelectedInstructions) {
    using Entries = std::vector<std::pair<Instr32, std::uint32_t>>;
    const std::vector<Instr32> list{cx(0, 1), h(0), x(1), t(2)};
    struct Case {
        std::uint64_t mask;
        Entries want;
    };
    const std::vector<Case> cases{
        {0b1111, {{cx(0, 1), 0}, {t(2), 3}}},
        {0b1110, {{h(0), 1}, {x(1), 2}, {t(2), 3}}},
        {0b0100, {{x(1), 2}}},
        {0, {}},
        // Bits beyond the list select nothing.
        {~std::uint64_t(0) << 4, {}},
    };
    for (const Case& c : cases) {
        const SurfaceMap got = circuit_get_surface_gates_hashmap(list, c.mask);
        EXPECT_EQ(Entries(got.begin(), got.end()), c.want) << c.mask;
    }

    // Instructions without qubits are always on the surface; of two equal
    // ones the later index stays, in the first one's place.
    const std::vector<Instr32> bare_list{bare(gates::H()), h(0), bare(gates::X()), bare(gates::H()), h(0)};
    const SurfaceMap got = circuit_get_surface_gates_hashmap(bare_list, 0b11111);
    EXPECT_EQ(Entries(got.begin(), got.end()), (Entries{{bare(gates::H()), 3}, {h(0), 1}, {bare(gates::X()), 2}}));
}

TEST(CheckedEquivalence, RetainByMasksReadsTheBackMaskFromTheEnd) {
    CircVec list{h(0), t(0), x(0)};
    // Front keeps h, x; back (bit 0 = last) keeps x, t.
    EXPECT_EQ(retain_by_masks(list, 0b101, 0b011), 2u);
    EXPECT_EQ(std::vector<Instr32>(list.begin(), list.end()), std::vector<Instr32>{x(0)});

    CircVec empty;
    EXPECT_EQ(retain_by_masks(empty, 0, 0), 0u);
}

TEST(CheckedEquivalence, ReduceEquivalence) {
    struct Case {
        const char* what;
        CircPair c1, c2;
        CircPair want1, want2;
        std::size_t removed;
    };
    const Permut32 swap = perm({1, 0});
    const std::vector<Case> cases{
        // Each pass cancels both surface instructions in one round.
        {"both cancel", circ({h(0), x(1)}, kId2), circ({x(1), h(0)}, kId2), circ({}, kId2), circ({}, kId2), 2},
        // The back pass sees h(0) through (1 0) as h(1).
        {"back through the permutation", circ({h(0)}, swap), circ({h(1)}, kId2), circ({}, swap), circ({}, kId2), 1},
        {"front then inner", circ({x(1), h(0)}, kId2), circ({h(0), z(1)}, kId2), circ({x(1)}, kId2),
         circ({z(1)}, kId2), 1},
        {"nothing shared", circ({t(0)}, kId2), circ({h(0), z(1)}, kId2), circ({t(0)}, kId2), circ({h(0), z(1)}, kId2),
         0},
        // Rounds go on while something cancels: h, then t.
        {"two rounds", circ({h(0), t(0), x(1)}, kId2), circ({h(0), t(0)}, kId2), circ({x(1)}, kId2), circ({}, kId2),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reduction r = reduce_equivalence(c.c1, c.c2);
        EXPECT_EQ(r.c1, c.want1) << text(r.c1);
        EXPECT_EQ(r.c2, c.want2) << text(r.c2);
        EXPECT_EQ(r.removed, c.removed);
    }

    // Both passes take the first circuit's only instruction, but different
    // instructions of the second.
    EXPECT_EQ(panic_text([&] {
                  reduce_equivalence(circ({x(0)}, kId1), circ({x(0), x(0), x(0)}, kId1));
              }),
              "mask1f: 0, mask1b: 0, mask2f: 110, mask2b: 110");
    EXPECT_EQ(panic_text([&] {
                  reduce_equivalence(circ({h(0)}, kId1), circ({h(0), h(0)}, kId1));
              }),
              "mask1f: 0, mask1b: 0, mask2f: 10, mask2b: 10");
}

TEST(CheckedEquivalence, MasksHoldAtMost64Instructions) {
    const std::vector<Instr32> full(64, h(0));
    const auto [m1, m2] = reduce_equivalence_front(full, std::vector<Instr32>{});
    EXPECT_EQ(m1, ~std::uint64_t(0));
    EXPECT_EQ(m2, 0u);
    // h(0) cancels once at the front, then the next h(0) is on the surface.
    const auto [a, b] = reduce_equivalence_front(full, std::vector<Instr32>{h(0)});
    EXPECT_EQ(a, ~std::uint64_t(1));
    EXPECT_EQ(b, 0u);

    const std::vector<Instr32> longer(65, h(0));
    const std::string want = "a circuit of 65 instructions does not fit the 64-bit instruction masks";
    EXPECT_EQ(panic_text([&] { reduce_equivalence_front(longer, full); }), want);
    EXPECT_EQ(panic_text([&] { reduce_equivalence_front(full, longer); }), want);
    CircPair c{CircVec(longer.begin(), longer.end()), kId1};
    EXPECT_EQ(panic_text([&] { reduce_equivalence(c, circ({h(0)}, kId1)); }), want);
    EXPECT_EQ(panic_text([&] { retain_by_masks(c.instrs, ~std::uint64_t(0), ~std::uint64_t(0)); }), want);
}

TEST(CheckedEquivalence, ExportEquivalenceTakesTheFirstMatchingMember) {
    TripleStore cells;
    const Permut32 swap = perm({1, 0});
    CircuitECC k;
    k.circuits.push_back(cells.triple(kId2, {t(0)}, kId2));
    k.circuits.push_back(cells.triple(kId2, {x(1), h(0)}, swap));

    // The prefix seen through f^-1 is the second member exactly: nothing to
    // reduce, both empty with b * f.
    const auto [e1, e2] = export_equivalence(k, std::vector<Instr32>{x(0), h(1)}, swap, kId2);
    EXPECT_EQ(e1, circ({}, swap));
    EXPECT_EQ(e2, circ({}, swap));

    // t(0) shares nothing with the prefix; the second member shares h(0).
    const auto [r1, r2] = export_equivalence(k, std::vector<Instr32>{h(0), z(1)}, kId2, kId2);
    EXPECT_EQ(r1, circ({x(1)}, swap));
    EXPECT_EQ(r2, circ({z(1)}, kId2));

    const Instr32 s1 = on1(gates::S(), 1);
    EXPECT_EQ(panic_text([&] {
                  export_equivalence(k, std::vector<Instr32>{z(0), s1}, swap, kId2);
              }),
              "No equivalence found during export_equivalence: t(0) (0 1), x(1) h(0) (1 0) = z(1), s(0) (1 0)");
}

// The result acts like the circuit it was asked for, on a random state.
TEST(CheckedEquivalence, ResultActsLikeTheCircuit) {
    ChaCha12Rng rng = seeded(61);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const RawECCs map = generate(ev, {gates::H(), gates::T(), gates::X(), gates::CX()}, 4).first;
    ChaCha12Rng states = seeded(62);
    const StateVec probe = StateVec::from_random(states, 3);
    std::size_t checked = 0, moved = 0;
    map.for_each([&](std::uint64_t, const CircuitECC& cls) {
        for (const ECCPair& p : simplify(cls).pairs) {
            const CircPair r = checked_equivalent(map, p.instrs, p.perm, ev);
            ASSERT_TRUE(acts_alike(probe, p.instrs, p.perm, r.instrs, r.perm))
                << fmt::format("{} {}", fmt::join(p.instrs, " "), p.perm) << " -> " << text(r);
            ++checked;
            moved += !(std::equal(p.instrs.begin(), p.instrs.end(), r.instrs.begin(), r.instrs.end()));
        }
    });
    EXPECT_GT(checked, 2000u);
    EXPECT_GT(moved, 0u); // not just the circuit handed back

    // The empty circuit: the class of the empty circuit, in the frame of
    // the given permutation.
    for (const Permut32 p : Permut32::all(3))
        EXPECT_EQ(checked_equivalent(map, std::vector<Instr32>{}, p, ev), circ({}, p));
}

// One qubit: every permutation is the identity, and stored circuits are
// filed by hand under the keys of other circuits.
class FabricatedMap : public ::testing::Test {
protected:
    std::uint64_t key(std::initializer_list<Instr32> c) {
        return ev.evaluate(std::vector<Instr32>(c)).true_back_state.hash_value();
    }
    InstrList file(std::uint64_t under, InstrList parent, std::initializer_list<Instr32> c) {
        return map.add_entry(under, kId1, kId1, parent, std::vector<Instr32>(c)).value_or(InstrList());
    }
    // A class of any members, whatever their keys.
    void put(std::uint64_t under, std::initializer_list<std::vector<Instr32>> members) {
        CircuitECC k;
        for (const std::vector<Instr32>& m : members) {
            InstrList l;
            for (const Instr32& x : m)
                l = InstrList::cons(arena, x, l);
            k.circuits.push_back(CircTriple{kId1, kId1, l});
        }
        map.insert(under, std::move(k));
    }

    InstrArena arena; // outlives the map, which does not own its cells
    ChaCha12Rng rng = seeded(63);
    Evaluator ev = Evaluator::from_random(1, rng);
    RawECCs map{ev};
};

TEST_F(FabricatedMap, FailuresOfTheWalk) {
    const InstrList lh = file(key({h(0)}), InstrList(), {h(0)});
    file(key({x(0)}), InstrList(), {x(0)});
    file(key({t(0)}), InstrList(), {t(0)});
    // The class of h t holds h x: the walk cancels h and finds x and t, two
    // circuits of different classes.
    file(key({h(0), t(0)}), lh, {h(0), x(0)});
    // The class of z holds s only: nothing cancels.
    file(key({z(0)}), InstrList(), {on1(gates::S(), 0)});

    EXPECT_EQ(checked_equivalent(map, std::vector<Instr32>{h(0)}, kId1, ev), circ({h(0)}, kId1));
    EXPECT_EQ(panic_text([&] {
                  checked_equivalent(map, std::vector<Instr32>{h(0), t(0)}, kId1, ev);
              }),
              "Non-deterministic equivalence detected during checked equivalence: \n CircuitECC {h(0) x(0) (0)} vs "
              "h(0) t(0) \n x(0) (0) vs t(0) (0) \n x(0) (0) vs t(0) (0)");
    EXPECT_EQ(panic_text([&] { checked_equivalent(map, std::vector<Instr32>{z(0)}, kId1, ev); }),
              "No equivalence found during export_equivalence: s(0) (0) = z(0) (0)");
    // No class for t t: the walk skips it, the result needs it.
    EXPECT_EQ(panic_text([&] {
                  checked_equivalent(map, std::vector<Instr32>{t(0), t(0)}, kId1, ev);
              }),
              "no entry found for key");
}

// A stored member longer than the circuit rebuilt leads back to a circuit
// whose rebuild is under way: the failure names it, whether it is the
// circuit checked or one rebuilt for it.
TEST_F(FabricatedMap, RebuildsComingBackOnTheirPath) {
    // h t matches h x: x and t are rebuilt. x matches h t x from the back:
    // h t is rebuilt again.
    put(key({h(0), t(0)}), {{h(0), x(0)}});
    put(key({x(0)}), {{h(0), t(0), x(0)}});
    // z matches h t z from the back: h t is rebuilt.
    put(key({z(0)}), {{h(0), t(0), z(0)}});

    const std::string cycle = "Cyclic equivalence detected during checked equivalence: h(0), t(0) (0)";
    EXPECT_EQ(panic_text([&] { checked_equivalent(map, std::vector<Instr32>{h(0), t(0)}, kId1, ev); }), cycle);
    EXPECT_EQ(panic_text([&] { checked_equivalent(map, std::vector<Instr32>{z(0)}, kId1, ev); }), cycle);
    EXPECT_EQ(panic_text([&] { checked_equivalent(map, std::vector<Instr32>{x(0)}, kId1, ev); }),
              "Cyclic equivalence detected during checked equivalence: x(0) (0)");
}

// Runs `f` on a thread of a small stack, and passes its failure on.
void on_small_stack(const std::function<void()>& f) {
    struct Call {
        const std::function<void()>& f;
        std::exception_ptr failure;
    } call{f, nullptr};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t(256) << 10), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      Call& c = *static_cast<Call*>(p);
                      try {
                          c.f();
                      } catch (...) {
                          c.failure = std::current_exception();
                      }
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (call.failure)
        std::rethrow_exception(call.failure);
}

// A chain of thousands of rebuilds, each one's circuit matching a member
// that holds the next circuit before it: far deeper than the thread's stack
// would hold as calls. Every class also holds the empty circuit, so each
// rebuild comes to it and the chain passes.
TEST_F(FabricatedMap, DeepChainOfRebuildsEnds) {
    constexpr std::size_t kChain = 2000;
    // Distinct circuits of 11 syllables h t or h tdg, none a prefix of
    // another; neighbours start differently, so only the back of a member
    // cancels with the circuit.
    std::vector<std::vector<Instr32>> chain;
    for (std::size_t i = 0; i < kChain; ++i) {
        std::vector<Instr32> c;
        if (i % 2)
            c.push_back(t(0));
        for (std::size_t bit = 0; bit < 11; ++bit) {
            c.push_back(h(0));
            c.push_back((i / 2) >> bit & 1 ? t(0) : on1(gates::TDG(), 0));
        }
        chain.push_back(std::move(c));
    }
    // Only whole circuits of the chain have classes.
    std::vector<std::uint64_t> keys{ev.initial_key()};
    for (const auto& c : chain)
        keys.push_back(ev.evaluate(c).true_back_state.hash_value());
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    for (const auto& c : chain)
        for (std::size_t n = 1; n < c.size(); ++n)
            ASSERT_FALSE(std::binary_search(keys.begin(), keys.end(),
                                            ev.evaluate(std::span(c).first(n)).true_back_state.hash_value()));

    for (std::size_t i = 0; i < kChain; ++i) {
        std::vector<Instr32> member = i + 1 < kChain ? chain[i + 1] : std::vector<Instr32>{};
        member.insert(member.end(), chain[i].begin(), chain[i].end());
        put(ev.evaluate(chain[i]).true_back_state.hash_value(), {member, {}});
    }
    CircPair got;
    on_small_stack([&] { got = checked_equivalent(map, chain[0], kId1, ev); });
    EXPECT_EQ(got, circ({}, kId1));
}

} // namespace
} // namespace vd
