#include "search/raw_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "search/checked_equivalence.hpp"
#include "search/ecc_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

std::vector<Instr32> stored_circuit(const CircTriple& t) {
    std::vector<Instr32> c = t.circ.collect();
    std::reverse(c.begin(), c.end());
    return c;
}

std::uint64_t key_of(const Evaluator& ev, std::span<const Instr32> c) {
    return ev.evaluate(c).true_back_state.hash_value();
}

Evaluator evaluator(std::uint32_t n, std::uint8_t tag) {
    ChaCha12Rng rng = seeded(tag);
    return Evaluator::from_random(n, rng);
}

const std::vector<Gate16> kCliffordT{gates::H(), gates::T(), gates::X(), gates::CX()};

TEST(RawQueries, ComputeNextKey) {
    const Evaluator ev = evaluator(3, 71);
    const auto instrs = instructions_of(3, kCliffordT);
    const RawECCs map = search(ev, instrs, 2).first;
    // The key the search filed each one-instruction circuit under.
    for (const Instr32& i : instrs) {
        const std::uint64_t want = key_of(ev, std::vector<Instr32>{i});
        ASSERT_NE(map.find(want), nullptr);
        EXPECT_EQ(compute_next_key(map, ev, ev.initial_key(), i), want);
    }
    // From every class: the search expanded the first circuit of every
    // class below its size, so each extension's key is there; the classes
    // of the largest size lead out of the map.
    std::size_t outside = 0;
    map.for_each([&](std::uint64_t key, const CircuitECC& cls) {
        std::vector<Instr32> ext = stored_circuit(cls.circuits[0]);
        for (const Instr32& i : instrs) {
            ext.push_back(i);
            const std::optional<std::uint64_t> got = compute_next_key(map, ev, key, i);
            if (cls.size < 2)
                EXPECT_EQ(got, key_of(ev, ext));
            else if (!got)
                ++outside;
            else
                EXPECT_EQ(*got, key_of(ev, ext));
            ext.pop_back();
        }
    });
    EXPECT_GT(outside, 0u);
    // An unknown key evaluates nothing: an instruction on a missing qubit
    // would fail.
    EXPECT_EQ(compute_next_key(map, ev, ev.initial_key() ^ 1, h(7)), std::nullopt);
    EXPECT_TRUE(fails([&] { compute_next_key(map, ev, ev.initial_key(), h(7)); }));
}

TEST(RawQueries, FindEquivalentsInTheCircuitsLabels) {
    const Evaluator ev = evaluator(3, 72);
    const RawECCs map = generate(ev, kCliffordT, 4).first;

    const std::optional<ECC> empty = find_equivalents(map, ev, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->pairs.front(), (ECCPair{{}, Permut32::identity(3)}));
    // A class the map cannot hold: longer than its circuits.
    EXPECT_EQ(find_equivalents(map, ev, std::vector<Instr32>{t(0), h(0), t(0), h(0), t(0), h(0)}), std::nullopt);

    ChaCha12Rng states = seeded(73);
    const StateVec probe = StateVec::from_random(states, 3);
    std::size_t seen = 0;
    map.for_each([&](std::uint64_t key, const CircuitECC& cls) {
        // Every stored circuit, and its relabelled form, asked for.
        for (const CircTriple& t : cls.circuits) {
            const std::vector<Instr32> own = stored_circuit(t);
            std::vector<Instr32> moved;
            for (const Instr32& x : own)
                moved.push_back(x.apply_permutation(perm({2, 0, 1})));
            for (const auto& c : {own, moved}) {
                if (key_of(ev, c) != key)
                    continue; // a relabelling that keys elsewhere
                const std::optional<ECC> got = find_equivalents(map, ev, c);
                ASSERT_TRUE(got.has_value());
                ASSERT_EQ(got->pairs.size(), cls.circuits.size());
                for (const ECCPair& p : got->pairs)
                    ASSERT_TRUE(acts_alike(probe, c, Permut32::identity(3), p.instrs, p.perm))
                        << fmt::format("{} as {} {}", fmt::join(c, " "), fmt::join(p.instrs, " "), p.perm);
                ++seen;
            }
        }
        // The opener was filed with its evaluation's first pair: it comes
        // back as itself.
        const std::vector<Instr32> opener = stored_circuit(cls.circuits[0]);
        EXPECT_EQ(find_equivalents(map, ev, opener)->pairs[0], (ECCPair{opener, Permut32::identity(3)}));
    });
    EXPECT_GT(seen, 4000u);
}

// Same classes, keys and sizes as the reference map, every class with
// empty surfaces and each circuit under its evaluation's first pair, the
// lists in the same cells.
void expect_switched(const RawECCs& got, const RawECCs& from, const Evaluator& ev) {
    EXPECT_EQ(got.size(), from.size());
    EXPECT_FALSE(got.made_cells());
    from.for_each([&](std::uint64_t, const CircuitECC& old) {
        const std::vector<Instr32> first = stored_circuit(old.circuits[0]);
        const CircuitECC* c = got.find(key_of(ev, first));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->size, first.size());
        EXPECT_TRUE(c->front_gates.empty());
        EXPECT_TRUE(c->back_gates.empty());
        ASSERT_EQ(c->circuits.size(), old.circuits.size());
        for (std::size_t i = 0; i < old.circuits.size(); ++i) {
            const CircTriple& t = c->circuits[i];
            EXPECT_EQ(t.circ.cell(), old.circuits[i].circ.cell());
            const PermPair want = ev.evaluate_multiple(stored_circuit(t)).pairs.front();
            EXPECT_EQ(t.front_perm, want.front_perm);
            EXPECT_EQ(t.back_perm, want.back_perm_inv);
        }
    });
}

TEST(RawQueries, SwitchEvaluator) {
    const Evaluator ev = evaluator(3, 74), other = evaluator(3, 75);
    auto source = std::make_unique<RawECCs>(generate(ev, kCliffordT, 4).first);

    // Under its own evaluator every key stays; circuits the search stored
    // under several pairs come back that many times with the first pair.
    const RawECCs same = switch_evaluator(*source, ev);
    expect_switched(same, *source, ev);
    source->for_each([&](std::uint64_t key, const CircuitECC&) { EXPECT_NE(same.find(key), nullptr); });

    const RawECCs moved = switch_evaluator(*source, other);
    expect_switched(moved, *source, other);

    // Both maps outlive the source's own hold on the cells.
    source.reset();
    const RawECCs again = generate(other, kCliffordT, 4).first;
    EXPECT_EQ(simplify(moved).eccs.size(), again.size());
    check_identity_subset(moved, again, other);
    check_identity_subset(same, again, other);
}

// Classes filed by hand under keys of this evaluator, switched to another.
class SwitchFailures : public ::testing::Test {
protected:
    // A key in shard `shard`, distinct per call.
    std::uint64_t key_in(std::size_t shard) { return (std::uint64_t(shard) << 20) | (++serial << 40); }
    void file(std::uint64_t key, std::initializer_list<Instr32> c) {
        const Permut32 id = Permut32::identity(2);
        InstrList parent;
        const std::vector<Instr32> v(c);
        for (std::size_t i = 0; i + 1 < v.size(); ++i)
            parent = map.add_entry(key_in(63) + i, id, id, parent, std::span(v).first(i + 1)).value();
        ASSERT_TRUE(map.add_entry(key, id, id, parent, v).has_value() || map.find(key)->circuits.size() > 1);
    }
    std::size_t root_shard() const { return RawECCs::shard_of(ev.initial_key()); }
    std::string converted(std::initializer_list<Instr32> c, std::size_t size) {
        const PermPair p = other.evaluate_multiple(std::vector<Instr32>(c)).pairs.front();
        return fmt::format("CircuitECC {{ size: {}, front_gates: {{}}, back_gates: {{}}, circuits: [{} {} {}] }}",
                           size, p.front_perm, fmt::join(std::vector<Instr32>(c), " "), p.back_perm_inv);
    }

    std::uint64_t serial = 0;
    Evaluator ev = evaluator(2, 76), other = evaluator(2, 77);
    RawECCs map{ev};
};

TEST_F(SwitchFailures, InconsistentClass) {
    const std::uint64_t k = key_in(5);
    file(k, {h(0)});
    const Permut32 id = Permut32::identity(2);
    map.add_entry(k, id, id, InstrList(), std::vector<Instr32>{x(1)});
    ASSERT_EQ(map.find(k)->circuits.size(), 2u);
    EXPECT_EQ(panic_text([&] { switch_evaluator(map, other); }), "Inconsistent ECC detected during evaluator switch");
}

// h(0) and h(1) are one class under any evaluator: filed apart, they meet.
TEST_F(SwitchFailures, TwoClassesUnderOneKey) {
    file(key_in(3), {h(0)});
    file(key_in(4), {h(1)});
    EXPECT_EQ(
        panic_text([&] { switch_evaluator(map, other); }),
        "Hash collision detected during evaluator switch: " + converted({h(0)}, 1) +
            " vs CircuitECC { size: 1, front_gates: {h(1)}, back_gates: {h(1)}, circuits: [(0 1) h(1) (0 1)] }");
}

// An identity circuit filed apart from the empty circuit's class meets it
// under the new key of the empty circuit, whichever comes first; only the
// new map's own placeholder goes silently.
TEST_F(SwitchFailures, ClassesMeetingTheEmptyCircuit) {
    ASSERT_GT(root_shard(), 0u);
    ASSERT_LT(root_shard(), 63u);
    const std::string root_text = "CircuitECC { size: 0, front_gates: {}, back_gates: {}, circuits: [(0 1)  (0 1)] }";
    const std::string hh_text =
        "CircuitECC { size: 2, front_gates: {h(0)}, back_gates: {h(0)}, circuits: [(0 1) h(0) h(0) (0 1)] }";

    // After the empty circuit's class.
    file(key_in(root_shard() + 1), {h(0), h(0)});
    EXPECT_EQ(panic_text([&] { switch_evaluator(map, other); }),
              "Hash collision detected during evaluator switch: " + converted({}, 0) + " vs " + hh_text);

    // Before it.
    map = RawECCs(ev);
    file(key_in(root_shard() - 1), {h(0), h(0)});
    EXPECT_EQ(panic_text([&] { switch_evaluator(map, other); }),
              "Hash collision detected during evaluator switch: " + converted({h(0), h(0)}, 2) + " vs " + root_text);

    // Alone, the empty circuit's class replaces the placeholder.
    map = RawECCs(ev);
    const RawECCs switched = switch_evaluator(map, other);
    EXPECT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched.find(other.initial_key())->circuits.size(), 1u);
}

// Classes are converted in parallel: the failure reported is the first in
// map order, whichever kind.
TEST(SwitchFailuresInOrder, FirstInMapOrder) {
    const Evaluator ev = evaluator(3, 83), other = evaluator(3, 84);
    const RawECCs base = generate(ev, kCliffordT, 4).first;
    ASSERT_GT(base.size(), 2000u);
    TripleStore cells;
    const Permut32 id = Permut32::identity(3);
    CircuitECC inconsistent; // h and t keyed alike
    inconsistent.size = 1;
    inconsistent.circuits.push_back(cells.triple(id, {h(0)}, id));
    inconsistent.circuits.push_back(cells.triple(id, {t(0)}, id));
    CircuitECC twin; // h(1) again: the class of h(0)
    twin.size = 1;
    twin.circuits.push_back(cells.triple(id, {h(1)}, id));
    const auto at_shard = [](std::size_t shard, std::uint64_t tag) { return (std::uint64_t(shard) << 20) | tag; };
    const std::string collision = "Hash collision detected during evaluator switch: ";

    // One early in the map's order, in the first task of conversions; the
    // other at its end.
    for (const bool inconsistent_first : {true, false}) {
        RawECCs m(ev, base);
        base.for_each([&](std::uint64_t key, const CircuitECC& c) { m.insert(key, c); });
        ASSERT_EQ(m.find(at_shard(0, 1)), nullptr);
        ASSERT_EQ(m.find(at_shard(63, 2)), nullptr);
        m.insert(at_shard(0, 1), inconsistent_first ? inconsistent : twin);
        m.insert(at_shard(63, 2), inconsistent_first ? twin : inconsistent);
        const std::string got = panic_text([&] { switch_evaluator(m, other); });
        if (inconsistent_first)
            EXPECT_EQ(got, "Inconsistent ECC detected during evaluator switch");
        else
            EXPECT_EQ(got.rfind(collision, 0), 0u) << got;
    }
}

struct Workload {
    const char* name;
    std::vector<Gate16> gates;
    std::uint32_t nqubits, size;
};

class CheckIdentitySubset : public ::testing::TestWithParam<Workload> {};

// Against itself, and against the map of another evaluator.
TEST_P(CheckIdentitySubset, PassesForMapsOfOneGateSetAndSize) {
    const Workload& w = GetParam();
    const Evaluator e1 = evaluator(w.nqubits, 78), e2 = evaluator(w.nqubits, 79);
    const RawECCs m1 = generate(e1, w.gates, w.size).first;
    const RawECCs m2 = generate(e2, w.gates, w.size).first;
    check_identity_subset(m1, m1, e1);
    check_identity_subset(m1, m2, e2);
    check_identity_subset(m2, m1, e1);
}

INSTANTIATE_TEST_SUITE_P(GateSets, CheckIdentitySubset,
                         ::testing::Values(Workload{"CliffordT1", kCliffordT, 1, 6},
                                           Workload{"CliffordT2", kCliffordT, 2, 4},
                                           Workload{"CliffordT3", kCliffordT, 3, 4},
                                           Workload{"HCX4", {gates::H(), gates::CX()}, 4, 4},
                                           Workload{"HTCX2", {gates::H(), gates::T(), gates::CX()}, 2, 5},
                                           Workload{"HSwap3", {gates::H(), gates::S(), gates::SWAP()}, 3, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CheckIdentitySubsetFailures, MissingKey) {
    const Evaluator ev = evaluator(2, 80);
    const RawECCs small = generate(ev, kCliffordT, 2).first;
    const RawECCs large = generate(ev, kCliffordT, 3).first;
    check_identity_subset(small, large, ev);
    EXPECT_EQ(panic_text([&] { check_identity_subset(large, small, ev); }),
              "assertion failed: ecc1.contains_key(&bv.hash_value())");
    // Keys of another evaluator.
    EXPECT_EQ(panic_text([&] { check_identity_subset(small, small, evaluator(2, 81)); }),
              "assertion failed: ecc1.contains_key(&bv.hash_value())");
}

// More than one chunk of 4,096 classes; a class of the last chunk that the
// other map lacks.
TEST(CheckIdentitySubsetFailures, SeveralChunks) {
    const Evaluator ev = evaluator(3, 82);
    const RawECCs map = generate(ev, kCliffordT, 5).first;
    ASSERT_GT(map.size(), 3 * 4096u);
    check_identity_subset(map, map, ev);

    RawECCs extended(ev, map);
    map.for_each([&](std::uint64_t key, const CircuitECC& c) { extended.insert(key, c); });
    // A rotation by 0.3 on qubit 0 belongs to no class of the map.
    Matrix r(2, 2);
    r.at(0, 0) = {std::cos(0.3), 0.0};
    r.at(0, 1) = {-std::sin(0.3), 0.0};
    r.at(1, 0) = {std::sin(0.3), 0.0};
    r.at(1, 1) = {std::cos(0.3), 0.0};
    const Instr32 odd = on1(Gate16::create("rot03", {}, std::move(r)), 0);
    TripleStore cells;
    CircuitECC lone;
    lone.size = 2;
    lone.circuits.push_back(cells.triple(Permut32::identity(3), {h(1), odd}, Permut32::identity(3)));
    const std::uint64_t last = (std::uint64_t(RawECCs::kShards - 1) << 20) | 0xfff;
    ASSERT_EQ(extended.find(last), nullptr);
    extended.insert(last, lone);
    std::uint64_t at_end = 0;
    extended.for_each([&](std::uint64_t key, const CircuitECC&) { at_end = key; });
    ASSERT_EQ(at_end, last);

    check_identity_subset(map, extended, ev);
    EXPECT_EQ(panic_text([&] { check_identity_subset(extended, map, ev); }),
              "assertion failed: ecc1.contains_key(&bv.hash_value())");
}

// A literal model of `checked_equivalent`: every prefix evaluated, every
// rebuild a call, nothing remembered. A rebuild of a circuit already on its
// own path fails (it would repeat forever), and a prefix that matches no
// member under its evaluation's first pair is matched under the later ones.
class LiteralCheck {
public:
    LiteralCheck(const RawECCs& map, const Evaluator& ev) : map_(map), ev_(ev) {}

    CircPair run(const CircPair& c) {
        if (std::find(path_.begin(), path_.end(), c) != path_.end())
            panic(fmt::format("Cyclic equivalence detected during checked equivalence: {} {}",
                              fmt::join(c.instrs, ", "), c.perm));
        path_.push_back(c);
        Permut32 permut = c.perm;
        std::vector<Instr32> prefix;
        for (const Instr32& x : c.instrs) {
            prefix.push_back(x.apply_permutation(permut.inv()));
            const EvalMultiple e = ev_.evaluate_multiple(prefix);
            const CircuitECC* k = map_.find(e.true_back_state.hash_value());
            if (!k)
                continue;
            std::optional<Match> m;
            for (const PermPair& p : e.pairs)
                if ((m = match(*k, prefix, p)))
                    break;
            if (!m) {
                const CircPair circ2 = in_class_frame(prefix, e.pairs[0]);
                panic(fmt::format("No equivalence found during export_equivalence: {} = {} {}",
                                  fmt::join(k->circuits, ", "), fmt::join(circ2.instrs, ", "), circ2.perm));
            }
            if (!m->c1.instrs.empty() || !m->c2.instrs.empty()) {
                const CircPair r1 = run(m->c1);
                const CircPair r2 = run(m->c2);
                if (!(r1 == r2))
                    panic(fmt::format(
                        "Non-deterministic equivalence detected during checked equivalence: \n {} vs {} "
                        "\n {} {} vs {} {} \n {} {} vs {} {}",
                        to_string(*k), fmt::join(in_class_frame(prefix, m->pair).instrs, " "),
                        fmt::join(m->c1.instrs, ", "), m->c1.perm, fmt::join(m->c2.instrs, ", "), m->c2.perm,
                        fmt::join(r1.instrs, ", "), r1.perm, fmt::join(r2.instrs, ", "), r2.perm));
            }
            // On from the class's first member, seen through the first pair.
            check_index(0, k->circuits.size());
            const CircTriple& t0 = k->circuits[0];
            const PermPair& fb = e.pairs[0];
            const Permut32 g = t0.front_perm * fb.front_perm.inv();
            prefix.clear();
            for (const Instr32& y : stored_circuit(t0))
                prefix.push_back(y.apply_permutation(g.inv()));
            permut = permut * fb.back_perm_inv.inv() * t0.back_perm * g;
        }
        // The smallest member over every pair and stored circuit.
        const EvalMultiple e = ev_.evaluate_multiple(c.instrs);
        const CircuitECC* k = map_.find(e.true_back_state.hash_value());
        if (!k)
            panic("no entry found for key");
        check_index(0, e.pairs.size());
        check_index(0, k->circuits.size());
        std::optional<CircPair> best;
        for (const PermPair& fb : e.pairs)
            for (const CircTriple& t : k->circuits) {
                const Permut32 g = t.front_perm * fb.front_perm.inv();
                CircPair candidate;
                for (const Instr32& y : stored_circuit(t))
                    candidate.instrs.push_back(y.apply_permutation(g.inv()));
                candidate.perm = c.perm * fb.back_perm_inv.inv() * t.back_perm * g;
                if (!best || candidate < *best)
                    best = candidate;
            }
        path_.pop_back();
        return std::move(*best);
    }

private:
    struct Match {
        CircPair c1, c2;
        PermPair pair;
    };

    static CircPair in_class_frame(std::span<const Instr32> prefix, const PermPair& p) {
        CircPair c;
        for (const Instr32& x : prefix)
            c.instrs.push_back(x.apply_permutation(p.front_perm.inv()));
        c.perm = p.back_perm_inv * p.front_perm;
        return c;
    }

    // The first member equal to the prefix seen through `p`, or sharing an
    // instruction that cancels with it.
    static std::optional<Match> match(const CircuitECC& k, std::span<const Instr32> prefix, const PermPair& p) {
        const CircPair circ2 = in_class_frame(prefix, p);
        for (const CircTriple& t : k.circuits) {
            const ECCPair s = simplify(t);
            const CircPair circ1{CircVec(s.instrs.begin(), s.instrs.end()), s.perm};
            if (circ1 == circ2)
                return Match{{{}, circ2.perm}, {{}, circ2.perm}, p};
            Reduction r = reduce_equivalence(circ1, circ2);
            if (r.removed != 0)
                return Match{std::move(r.c1), std::move(r.c2), p};
        }
        return std::nullopt;
    }

    const RawECCs& map_;
    const Evaluator& ev_;
    std::vector<CircPair> path_;
};

// The first failure of a class-by-class, circuit-by-circuit run in map
// order through the literal model, and the position of its class; nothing
// when every circuit passes.
struct OneByOne {
    std::string message;
    std::size_t position = 0;
};
std::optional<OneByOne> one_by_one(const RawECCs& map, const RawECCs& ecc1, const Evaluator& ev) {
    std::size_t position = 0;
    LiteralCheck model(ecc1, ev);
    try {
        map.for_each([&](std::uint64_t, const CircuitECC& cls) {
            for (const ECCPair& p : simplify(cls).pairs) {
                if (!ecc1.find(key_of(ev, p.instrs)))
                    panic("assertion failed: ecc1.contains_key(&bv.hash_value())");
                model.run(CircPair{CircVec(p.instrs.begin(), p.instrs.end()), p.perm});
            }
            ++position;
        });
    } catch (const Panic& p) {
        return OneByOne{p.message(), position};
    }
    return std::nullopt;
}

// Classes of the largest size are met only by the walks of their own
// circuits: spoiling one in the other map makes exactly its circuits fail,
// each class with a message of its own (its members are in it). The parallel
// check reports what a one-by-one run meets first, across chunk boundaries.
TEST(CheckIdentitySubsetFailures, FirstInMapOrderAsOneByOne) {
    const Evaluator ev = evaluator(3, 85);
    const RawECCs map = generate(ev, kCliffordT, 5).first;
    ASSERT_GT(map.size(), 3 * 4096u);
    std::vector<std::uint64_t> keys; // in map order
    std::vector<const CircuitECC*> classes;
    map.for_each([&](std::uint64_t key, const CircuitECC& c) {
        keys.push_back(key);
        classes.push_back(&c);
    });
    // The position of the first class of the largest size at or after `at`.
    const auto deep = [&](std::size_t at) {
        while (classes[at]->size < 5)
            ++at;
        return at;
    };
    // The last one before `at`.
    const auto deep_before = [&](std::size_t at) {
        do
            --at;
        while (classes[at]->size < 5);
        return at;
    };

    struct Case {
        const char* what;
        std::vector<std::size_t> spoiled, missing; // positions
        std::size_t first;
    };
    const std::size_t end1 = deep_before(4096), start2 = deep(4096), mid2 = deep(6000), end2 = deep_before(8192),
                      start3 = deep(8192);
    const std::vector<Case> cases{
        {"last of the first chunk, first of the second", {start2, end1}, {}, end1},
        {"first and last of one chunk", {end2, start2}, {}, start2},
        {"a missing key after a spoiled class", {mid2}, {end2}, mid2},
        {"a spoiled class after a missing key", {end2, start3}, {mid2}, mid2},
        {"second chunk before the third", {start3}, {end2}, end2},
    };
    TripleStore cells;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawECCs other(ev, map);
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (std::find(c.missing.begin(), c.missing.end(), i) == c.missing.end())
                other.insert(keys[i], *classes[i]);
        // A spoiled class holds the first circuit of the next deep class
        // only.
        for (const std::size_t i : c.spoiled) {
            CircuitECC spoiled = *classes[i];
            spoiled.circuits.clear();
            spoiled.circuits.push_back(classes[deep(i + 1)]->circuits[0]);
            other.insert(keys[i], std::move(spoiled));
        }
        const std::optional<OneByOne> want = one_by_one(map, other, ev);
        ASSERT_TRUE(want.has_value());
        EXPECT_EQ(want->position, c.first);
        EXPECT_EQ(panic_text([&] { check_identity_subset(map, other, ev); }), want->message);
    }

    // A map of fewer qubits against a larger one: the permutations of the
    // walks and of their results have different lengths.
    const Evaluator ev2 = evaluator(2, 86);
    const RawECCs small = generate(ev2, kCliffordT, 2).first;
    const std::optional<OneByOne> want = one_by_one(small, map, ev);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(want->message, "assertion failed: self.len() == other.len()");
    EXPECT_EQ(panic_text([&] { check_identity_subset(small, map, ev); }), want->message);
}

// Real maps against the literal model: maps switched to their own evaluator
// or to another, which hold each circuit under one pair only, and a
// search's map against a naive search's, whose rebuilds may come back to a
// circuit on their own path.
TEST(CheckIdentitySubsetFailures, AsTheLiteralModel) {
    const auto expect_as_model = [](const RawECCs& map, const RawECCs& ecc1, const Evaluator& ev) {
        const std::optional<OneByOne> want = one_by_one(map, ecc1, ev);
        if (want)
            EXPECT_EQ(panic_text([&] { check_identity_subset(map, ecc1, ev); }), want->message);
        else
            check_identity_subset(map, ecc1, ev);
        return want;
    };
    for (const std::uint32_t n : {2u, 3u}) {
        SCOPED_TRACE(n);
        const Evaluator ev = evaluator(n, 87), other = evaluator(n, 88);
        const RawECCs map = generate(ev, kCliffordT, 6 - n).first;
        const RawECCs same = switch_evaluator(map, ev), moved = switch_evaluator(map, other);
        const RawECCs fresh = generate(other, kCliffordT, 6 - n).first;
        const std::vector<std::tuple<const RawECCs*, const RawECCs*, const Evaluator*>> checks{
            {&map, &same, &ev}, {&same, &map, &ev}, {&fresh, &moved, &other}, {&moved, &fresh, &other}};
        for (const auto& [checked, ecc1, e] : checks) {
            const std::optional<OneByOne> got = expect_as_model(*checked, *ecc1, *e);
            EXPECT_FALSE(got) << got->message;
        }
    }

    const std::vector<Gate16> hcx{gates::H(), gates::CX()};
    std::size_t cyclic = 0;
    for (std::uint8_t tag = 1; tag <= 12; ++tag) {
        SCOPED_TRACE(tag);
        const Evaluator ev = evaluator(2, tag);
        const RawECCs map = generate(ev, hcx, 4).first;
        const RawECCs naive = generate_naive(ev, hcx, 4).first;
        const std::optional<OneByOne> got = expect_as_model(map, naive, ev);
        cyclic += got && got->message.starts_with("Cyclic equivalence detected during checked equivalence: ");
    }
    EXPECT_GT(cyclic, 0u);
}

} // namespace
} // namespace vd
