#include "prover/prover.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "prover/prover_testing.hpp"
#include "circuits/subcircuit.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace vd::testing;
using namespace vd::prover_testing;

ECCPair pair(std::initializer_list<Instr32> instrs, Permut32 perm) {
    return ECCPair{std::vector<Instr32>(instrs), perm};
}

IdentityCirc identity(std::initializer_list<Instr32> instrs, Permut32 perm) {
    return IdentityCirc::unchecked(C(instrs, perm));
}

struct Recorder final : ProverBuildObserver {
    std::vector<std::string> calls;
    void phase_started(Phase phase, std::size_t len) override {
        calls.push_back((phase == Phase::Building ? "building " : "proving ") + std::to_string(len));
    }
    void advanced(std::size_t pos) override { calls.push_back(std::to_string(pos)); }
    void phase_finished() override { calls.push_back("finished"); }
};

TEST(ProverBuild, FillsTheMapAndReportsItsPhases) {
    const Permut32 id1 = id(1);
    const ECCs eccs{{
                        // One member: its key with nothing under it.
                        ECC{{pair({x(0)}, id1)}},
                        // z = hxh, from both sides: the identity z h x h twice.
                        ECC{{pair({z(0)}, id1), pair({h(0), x(0), h(0)}, id1)}},
                        ECC{{pair({h(0), x(0), h(0)}, id1), pair({z(0)}, id1)}},
                        // Three cx make a swap. Two members with one instruction
                        // list share a key, and neither lists the other; their
                        // identity comes twice too.
                        ECC{{pair({cx(0, 1), cx(1, 0), cx(0, 1)}, id(2)), pair({}, P({1, 0})), pair({}, P({1, 0}))}},
                    },
                    2};
    Recorder rec;
    const IdentityProver p = IdentityProver::build_from_eccs(eccs, &rec);
    const std::vector<std::string> expected = {"building 4", "1",         "2", "3", "4",
                                               "finished",   "proving 2", "1", "2", "finished"};
    EXPECT_EQ(rec.calls, expected);

    const CircMap& m = p.circ_map();
    EXPECT_EQ(m.size(), 5u);
    EXPECT_EQ(m.at(C({x(0)}, id1)), std::vector<Circ>{});
    EXPECT_EQ(m.at(C({z(0)}, id1)), std::vector<Circ>{C({h(0), x(0), h(0)}, id1)});
    EXPECT_EQ(m.at(C({h(0), x(0), h(0)}, id1)), std::vector<Circ>{C({z(0)}, id1)});
    EXPECT_EQ(m.at(C({cx(0, 1), cx(1, 0), cx(0, 1)}, id(2))),
              (std::vector<Circ>{C({}, P({1, 0})), C({}, P({1, 0}))}));
    // The empty list is canonical under the empty permutation; the swap
    // circuits above are the equivalents written in its labelling.
    EXPECT_EQ(m.at(Circ()), std::vector<Circ>{C({cx(0, 1), cx(1, 0), cx(0, 1)}, P({1, 0}))});

    // Two identities, the shortest first; nothing to derive them from, so
    // both are assumed, and are their own canonical forms.
    ASSERT_EQ(p.assume().size(), 2u);
    EXPECT_LT(p.assume()[0].circ().len(), p.assume()[1].circ().len());
    for (const IdentityCirc& a : p.assume()) {
        EXPECT_EQ(a.circ().rotate_representative(), a) << a.to_string();
        EXPECT_TRUE(p.proved().contains(a));
    }

    Recorder none;
    const IdentityProver empty = IdentityProver::build_from_eccs(ECCs{{}, 3}, &none);
    EXPECT_EQ(none.calls, (std::vector<std::string>{"building 0", "finished", "proving 0", "finished"}));
    EXPECT_TRUE(empty.assume().empty());
    EXPECT_TRUE(empty.proved().empty());
    EXPECT_TRUE(empty.circ_map().empty());
}

TEST(ProverBuild, BadClassesFail) {
    EXPECT_EQ(panic_text([] {
                  IdentityProver::build_from_eccs(ECCs{{ECC{}}, 1});
              }),
              "index out of bounds: the len is 0 but the index is 0");
    const Instr32 high = i1(gates::X(), 8);
    EXPECT_EQ(panic_text([&] {
                  IdentityProver::build_from_eccs(ECCs{{ECC{{pair({high}, id(1))}}}, 1});
              }),
              "Permutation length must be less than or equal to 8");
    const std::string not_identity = panic_text([] {
        IdentityProver::build_from_eccs(ECCs{{ECC{{pair({x(0)}, id(1)), pair({z(0)}, id(1))}}}, 1});
    });
    EXPECT_EQ(not_identity.rfind("IdentityCirc: circuit is not identity ", 0), 0u) << not_identity;

    // Among many classes (made on the workers) the first bad one in class
    // order fails, once, when the walk reaches it.
    ECCs many{std::vector<ECC>(300, ECC{{pair({x(0)}, id(1)), pair({h(0), z(0), h(0)}, id(1))}}), 1};
    many.eccs[250] = ECC{};
    many.eccs[70] = ECC{{pair({x(0)}, id(1)), pair({z(0)}, id(1))}};
    Recorder rec;
    ::testing::internal::CaptureStderr();
    const std::string first = panic_text([&] { IdentityProver::build_from_eccs(many, &rec); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.rfind("IdentityCirc: circuit is not identity ", 0), 0u) << first;
    EXPECT_EQ(rec.calls.back(), "71");
    EXPECT_EQ(err.find("panicked at"), err.rfind("panicked at")) << err;
}

// The prover built from the classes of a real search: every identity of
// those classes follows within the build's limits, adds no assumption, and
// everything it derives is an identity.
TEST(ProverBuild, SoundOnGeneratedClasses) {
    const ECCs& eccs = generated_classes(GateSet::HCx, 3, 4);
    IdentityProver p = IdentityProver::build_from_eccs(eccs);
    ASSERT_FALSE(p.assume().empty());
    const std::vector<IdentityCirc> ids = class_identities(eccs);
    ASSERT_GT(ids.size(), p.assume().size());
    for (const IdentityCirc& a : p.assume()) {
        EXPECT_EQ(a.circ().rotate_representative(), a) << a.to_string();
        EXPECT_TRUE(acts_as_identity(a.circ())) << a.to_string();
    }
    std::size_t rewritten = 0, derived = 0;
    for (const IdentityCirc& i : ids) {
        // An assumption's search may end in the empty identity, which no
        // search proves; every other identity is derived.
        if (std::find(p.assume().begin(), p.assume().end(), i) == p.assume().end()) {
            EXPECT_EQ(p.prove_identity(i, IdentityProver::kBuildAdditionalSize, IdentityProver::kBuildCountLimit),
                      std::nullopt)
                << i.to_string();
            ++derived;
        }
        for (const IdentityCirc& r : p.par_apply_rules(i, 2)) {
            EXPECT_TRUE(acts_as_identity(r.circ())) << r.to_string();
            ++rewritten;
        }
    }
    EXPECT_GT(rewritten, 100u);
    EXPECT_GT(derived, 10u);
    const std::size_t assumed = p.assume().size();
    for (const IdentityCirc& i : ids)
        EXPECT_FALSE(p.add_identity(i, IdentityProver::kBuildAdditionalSize, IdentityProver::kBuildCountLimit));
    EXPECT_EQ(p.assume().size(), assumed);
}

// The build makes the classes' work and the searches' first steps ahead on
// the workers while `proved` grows; what it decides must be what adding its
// identities one by one, in its order and nothing ahead, decides: the same
// assumptions in the same order and the same proved identities.
TEST(ProverBuild, MatchesAddingItsIdentitiesOneByOne) {
    for (const auto& [gates, size] : {std::pair{GateSet::HCx, 5u}, std::pair{GateSet::CliffordT, 4u}}) {
        const ECCs& eccs = generated_classes(gates, 3, size);
        const IdentityProver built = IdentityProver::build_from_eccs(eccs);
        IdentityProver by_hand({}, {}, built.circ_map());
        for (const IdentityCirc& i : build_order(eccs))
            by_hand.add_identity(i, IdentityProver::kBuildAdditionalSize, IdentityProver::kBuildCountLimit);
        ASSERT_FALSE(built.assume().empty());
        EXPECT_EQ(built.assume(), by_hand.assume());
        EXPECT_GT(built.proved().size(), 100u);
        EXPECT_TRUE(built.proved() == by_hand.proved());
    }
}

// A prover that knows hxh = z (both ways) and whose `proved` is given.
IdentityProver hxh_prover(IdentitySet proved) {
    const Permut32 id1 = id(1);
    CircMap m;
    m.emplace(C({z(0)}, id1), std::vector<Circ>{C({h(0), x(0), h(0)}, id1)});
    m.emplace(C({h(0), x(0), h(0)}, id1), std::vector<Circ>{C({z(0)}, id1)});
    return IdentityProver({}, std::move(proved), std::move(m));
}

TEST(ProverStep, RulesMustBeProvedAndCandidatesFitTheBudget) {
    const IdentityCirc hxhz = identity({h(0), x(0), h(0), z(0)}, id(1));
    // Replacing z by hxh makes the group 2 gates longer.
    const IdentityProver unproved = hxh_prover({});
    EXPECT_TRUE(unproved.par_apply_rules(hxhz, 2).empty());
    const std::vector<Transition> pairs1 = unproved.par_transition_pairs(hxhz, 1);
    const std::vector<Transition> pairs2 = unproved.par_transition_pairs(hxhz, 2);
    ASSERT_FALSE(pairs2.empty());
    EXPECT_LT(pairs1.size(), pairs2.size());
    // The bound is a machine word: the largest budget wraps to one gate
    // below the group, leaving only the shortening replacement, as with 0.
    const std::vector<Transition> wrapped = unproved.par_transition_pairs(hxhz, UINT32_MAX);
    const std::vector<Transition> none_extra = unproved.par_transition_pairs(hxhz, 0);
    ASSERT_FALSE(wrapped.empty());
    ASSERT_EQ(wrapped.size(), none_extra.size());
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
        EXPECT_EQ(wrapped[i].rewritten, none_extra[i].rewritten);
        EXPECT_LT(wrapped[i].rewritten.circ().len(), hxhz.circ().len());
    }
    for (const Transition& t : pairs2) {
        EXPECT_TRUE(acts_as_identity(t.rewritten.circ())) << t.rewritten.to_string();
        EXPECT_TRUE(acts_as_identity(t.rule.circ())) << t.rule.to_string();
        EXPECT_EQ(t.rule.circ().rotate_representative(), t.rule);
        EXPECT_EQ(t.rewritten.circ().rotate_representative(), t.rewritten);
    }
    // The rule of both replacements is hxhz itself, in canonical form.
    IdentitySet proved;
    proved.insert(hxhz.circ().rotate_representative());
    const IdentityProver p = hxh_prover(proved);
    std::vector<IdentityCirc> expected;
    for (const Transition& t : pairs2)
        if (proved.contains(t.rule))
            expected.push_back(t.rewritten);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(p.par_apply_rules(hxhz, 2), expected);
}

// On a real prover: one step is the candidates whose rule is proved, in the
// same order, duplicates kept.
TEST(ProverStep, ApplyRulesKeepsTheProvedTransitionsInOrder) {
    const ECCs& eccs = generated_classes(GateSet::HCx, 3, 3);
    const IdentityProver p = IdentityProver::build_from_eccs(eccs);
    std::size_t with_duplicates = 0, results = 0;
    for (const IdentityCirc& i : class_identities(eccs)) {
        for (std::uint32_t extra : {0u, 1u, 3u}) {
            std::vector<IdentityCirc> expected;
            for (const Transition& t : p.par_transition_pairs(i, extra)) {
                EXPECT_LE(t.rewritten.circ().len(), i.circ().len() + extra);
                if (p.proved().contains(t.rule))
                    expected.push_back(t.rewritten);
            }
            const std::vector<IdentityCirc> got = p.par_apply_rules(i, extra);
            EXPECT_EQ(got, expected) << i.to_string();
            IdentitySet distinct(got.begin(), got.end());
            with_duplicates += distinct.size() < got.size();
            results += got.size();
        }
    }
    EXPECT_GT(results, 100u);
    EXPECT_GT(with_duplicates, 0u);
}

// The step written out as it reads: every split in row order, its group's
// canonical form looked up, each stored circuit within the size bound (in
// machine words) giving the rule and the rewritten identity. No signature
// filter, no cap on the group size, no rule made once per stored circuit.
std::vector<Transition> literal_step(const IdentityProver& p, const IdentityCirc& identity,
                                     std::uint32_t additional_size) {
    std::vector<Transition> out;
    for (const SubcircuitSplit& s : par_subcircuit_splits(identity)) {
        const auto [c1_rep, relabel] = s.subcircuit.representative_with_perm();
        const Circ c1_reversed = c1_rep.inverse();
        const Circ c2_permuted = s.remainder.permut(relabel);
        const auto it = p.circ_map().find(c1_rep);
        if (it == p.circ_map().end())
            continue;
        for (const Circ& c : it->second) {
            if (static_cast<std::uint32_t>(c.len()) > static_cast<std::uint32_t>(c1_rep.len()) + additional_size)
                continue;
            IdentityCirc rule = (c + c1_reversed).rotate_representative();
            out.push_back(Transition{(c + c2_permuted).rotate_representative(), std::move(rule)});
        }
    }
    return out;
}

// The step against the literal one on the identities of real classes, and
// on the same identities with their permutation written out as SWAP
// instructions (groups holding SWAPs, whose canonical forms drop them), at
// budgets from none to ones that wrap. Each form of the step keeps exactly
// the literal candidates it should, in the same order.
TEST(ProverStep, MatchesTheLiteralStep) {
    for (const auto& [gates, size] : {std::pair(GateSet::HCx, 3u), std::pair(GateSet::CliffordT, 3u)}) {
        const ECCs& eccs = generated_classes(gates, 3, size);
        const IdentityProver p = IdentityProver::build_from_eccs(eccs);
        std::vector<IdentityCirc> ids;
        for (const IdentityCirc& i : build_order(eccs)) {
            ids.push_back(i);
            const CircInstrs with_swaps = i.circ().instrs_with_swaps();
            if (with_swaps.size() > i.circ().len() && with_swaps.size() < 20)
                ids.push_back(IdentityCirc::unchecked(Circ::create(with_swaps, id(i.nqubits()))));
            // Between two SWAPs, wires 0 and 1 exchanged: groups that hold
            // both SWAPs lose them in their canonical forms.
            const Circ sw = C({swap(0, 1)}, id(std::max<std::size_t>(2, i.nqubits())));
            ids.push_back(IdentityCirc::unchecked(sw + i.circ().permut(P({1, 0})) + sw));
        }
        // Half the identities visited, as the export's filter would hold them.
        IdentitySet also;
        for (std::size_t k = 0; k < ids.size(); k += 2)
            also.insert(ids[k]);
        const auto known = [&](const IdentityCirc& x) { return p.proved().contains(x) || also.contains(x); };
        std::size_t candidates = 0, swapped = 0;
        for (const IdentityCirc& i : ids) {
            const bool has_swap = i.circ().instrs().end() !=
                                  std::find_if(i.circ().instrs().begin(), i.circ().instrs().end(),
                                               [](const Instr32& x) { return x.gate == gates::SWAP(); });
            for (std::uint32_t extra : {0u, 1u, 3u, UINT32_MAX - 1, UINT32_MAX}) {
                const std::vector<Transition> expected = literal_step(p, i, extra);
                const std::vector<Transition> pairs = p.par_transition_pairs(i, extra);
                ASSERT_EQ(pairs.size(), expected.size()) << i.to_string() << " " << extra;
                std::vector<IdentityCirc> applied;
                std::vector<Transition> filtered;
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    EXPECT_EQ(pairs[k].rewritten, expected[k].rewritten) << i.to_string() << " " << extra << " " << k;
                    EXPECT_EQ(pairs[k].rule, expected[k].rule) << i.to_string() << " " << extra << " " << k;
                    if (p.proved().contains(expected[k].rule))
                        applied.push_back(expected[k].rewritten);
                    if (known(expected[k].rewritten) && known(expected[k].rule))
                        filtered.push_back(expected[k]);
                }
                EXPECT_EQ(p.par_apply_rules(i, extra), applied) << i.to_string() << " " << extra;
                const std::vector<Transition> got = p.known_transition_pairs(i, extra, also);
                ASSERT_EQ(got.size(), filtered.size()) << i.to_string() << " " << extra;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].rewritten, filtered[k].rewritten);
                    EXPECT_EQ(got[k].rule, filtered[k].rule);
                }
                candidates += expected.size();
                swapped += has_swap ? expected.size() : 0;
            }
        }
        EXPECT_GT(candidates, 1000u);
        EXPECT_GT(swapped, 100u);
    }
}

TEST(ProverStep, LongIdentitiesFail) {
    const IdentityProver p = hxh_prover({});
    const IdentityCirc long_id = IdentityCirc::unchecked(Circ::create(std::vector<Instr32>(20, z(0)), id(1)));
    const std::string index_failure = "index out of bounds: the len is 20 but the index is 20";
    EXPECT_EQ(panic_text([&] { p.par_apply_rules(long_id, 0); }), index_failure);
    EXPECT_EQ(panic_text([&] { p.par_transition_pairs(long_id, 0); }), index_failure);
}

// A map whose stored circuit is not equivalent to its key: the rule checks
// on the workers fail, in several chunks of one step; the caller gets the
// first failure in row order, once, after the workers stopped.
TEST(ProverStep, AWorkerFailureReachesTheCallerOnce) {
    const Permut32 id1 = id(1);
    CircMap m;
    m.emplace(C({z(0)}, id1), std::vector<Circ>{C({x(0)}, id1)});
    m.emplace(C({z(0), z(0), z(0)}, id1), std::vector<Circ>{C({x(0)}, id1)});
    const IdentityProver p({}, {}, std::move(m));
    const IdentityCirc z6 = IdentityCirc::unchecked(Circ::create(std::vector<Instr32>(6, z(0)), id1));
    ::testing::internal::CaptureStderr();
    const std::string message = panic_text([&] { p.par_transition_pairs(z6, 0); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.rfind("IdentityCirc: circuit is not identity ", 0), 0u) << message;
    // The first cut in row order is the group {0}: x + z⁻¹.
    EXPECT_NE(message.find("Identity { x(0) z(0) (0) }"), std::string::npos) << message;
    std::size_t reports = 0;
    for (std::size_t at = err.find("panicked at"); at != std::string::npos; at = err.find("panicked at", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << err;
}

// Gates whose adjoints are not registered yet: a step registers them on the
// calling thread, in the order the identity first uses them, so their
// indices never depend on the workers' timing. (The workers' own order
// would be the other one: the group of a's is inverted before the b's are
// checked.)
TEST(ProverStep, AdjointsRegisterInAFixedOrder) {
    ChaCha12Rng rng = seeded(21);
    // e^{iφ} diag(1, e^{2πi/k}) for a random φ: a new gate whose k-th power
    // is the identity up to phase, and whose adjoint is no registered gate.
    const auto root = [&](const std::string& name, int k) {
        const double phi = 0.1 + static_cast<double>(rng.next_u32() % 100000) / 20000.0;
        const double w = 2 * M_PI / k;
        Matrix m(2, 2);
        m.at(0, 0) = {std::cos(phi), std::sin(phi)};
        m.at(1, 1) = {std::cos(phi + w), std::sin(phi + w)};
        return Gate16::create(name, {}, std::move(m));
    };
    for (int round = 0; round < 5; ++round) {
        const Instr32 a = i1(root("ra" + std::to_string(round), 3), 0);
        const Instr32 b = i1(root("rb" + std::to_string(round), 5), 1);
        // b^5 a^3, unchecked: a check would register adjoints itself.
        const IdentityCirc bbbbbaaa = IdentityCirc::create(C({b, b, b, b, b, a, a, a}, id(2)));
        CircMap m;
        m.emplace(C({i1(a.gate, 0), i1(a.gate, 0), i1(a.gate, 0)}, id(1)), std::vector<Circ>{C({}, id(1))});
        const IdentityProver p({}, {}, std::move(m));
        const std::size_t before = instruction_set_len();
        const std::vector<Transition> t = p.par_transition_pairs(bbbbbaaa, 0);
        ASSERT_FALSE(t.empty());
        ASSERT_EQ(instruction_set_len(), before + 2);
        EXPECT_EQ(b.gate.adjoint().idx, before);
        EXPECT_EQ(a.gate.adjoint().idx, before + 1);
    }
}

TEST(Prover, CopiesAndMovesKeepTheirRules) {
    const ECCs& eccs = generated_classes(GateSet::HCx, 3, 3);
    IdentityProver built = IdentityProver::build_from_eccs(eccs);
    const IdentityCirc i = class_identities(eccs).back();
    const std::vector<IdentityCirc> expected = built.par_apply_rules(i, 2);
    const IdentityProver copy = built;
    EXPECT_EQ(copy.par_apply_rules(i, 2), expected);
    IdentityProver moved = std::move(built);
    EXPECT_EQ(moved.par_apply_rules(i, 2), expected);
    moved = copy;
    EXPECT_EQ(moved.par_apply_rules(i, 2), expected);
}

} // namespace
} // namespace vd
