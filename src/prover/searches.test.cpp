#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

#include "prover/prover_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace vd::testing;
using namespace vd::prover_testing;

// The searches written out as they read, recursion and all, with one step
// taken as the transitions whose rule is in `proved` (a step of `steps`
// does not depend on its own `proved`).
struct Reference {
    const IdentityProver& steps;
    std::vector<IdentityCirc> assume;
    IdentitySet proved;

    std::vector<IdentityCirc> apply(const IdentityCirc& x, std::uint32_t additional_size) const {
        std::vector<IdentityCirc> out;
        for (const Transition& t : steps.par_transition_pairs(x, additional_size))
            if (proved.contains(t.rule))
                out.push_back(t.rewritten);
        return out;
    }

    bool add_identity(const IdentityCirc& identity, std::uint32_t additional_size, std::uint32_t count_limit) {
        if (identity.circ().is_empty() || proved.contains(identity))
            return false;
        auto [visited, assumed] = add_identity_search(identity, additional_size, count_limit);
        proved.insert(visited.begin(), visited.end());
        return assumed;
    }

    std::pair<IdentitySet, bool> add_identity_search(const IdentityCirc& identity, std::uint32_t additional_size,
                                                     std::uint32_t count_limit) {
        const std::size_t n = identity.circ().len();
        const std::size_t max_size = n + additional_size;
        std::vector<std::deque<IdentityCirc>> queues(additional_size + 1);
        IdentitySet visited{identity};
        queues[0].push_back(identity);
        std::size_t counter = 0;
        for (;;) {
            auto q = std::find_if(queues.begin(), queues.end(), [](const auto& d) { return !d.empty(); });
            if (q == queues.end()) {
                assume.push_back(identity);
                return {visited, true};
            }
            const IdentityCirc current = q->front();
            q->pop_front();
            for (const IdentityCirc& x :
                 apply(current, static_cast<std::uint32_t>(max_size - current.circ().len()))) {
                EXPECT_LE(x.circ().len(), max_size);
                if (visited.contains(x))
                    continue;
                visited.insert(x);
                if (x.circ().len() < n)
                    return {visited, add_identity(x, additional_size, count_limit)};
                if (proved.contains(x))
                    return {visited, false};
                queues[x.circ().len() - n].push_back(x);
                if (++counter > count_limit) {
                    assume.push_back(identity);
                    return {visited, true};
                }
            }
        }
    }

    std::pair<std::optional<IdentityCirc>, IdentitySet>
    prove(const IdentityCirc& identity, std::uint32_t additional_size, std::uint32_t count_limit) const {
        const std::size_t n = identity.circ().len();
        const std::size_t max_size = n + additional_size;
        std::vector<std::deque<IdentityCirc>> queues(additional_size + 1);
        IdentitySet visited{identity};
        queues[0].push_back(identity);
        for (;;) {
            auto q = std::find_if(queues.begin(), queues.end(), [](const auto& d) { return !d.empty(); });
            if (q == queues.end())
                return {identity, visited};
            const IdentityCirc current = q->front();
            q->pop_front();
            for (const IdentityCirc& x :
                 apply(current, static_cast<std::uint32_t>(max_size - current.circ().len()))) {
                if (visited.contains(x))
                    continue;
                visited.insert(x);
                if (x.circ().len() < n) {
                    auto [r, nested] = prove(x, additional_size, count_limit);
                    visited.insert(nested.begin(), nested.end());
                    return {r, visited};
                }
                if (proved.contains(x))
                    return {std::nullopt, visited};
                queues[x.circ().len() - n].push_back(x);
                if (visited.size() > count_limit)
                    return {identity, visited};
            }
        }
    }
};

const ECCs& classes() { return generated_classes(GateSet::CliffordT, 3, 3); }

// The searches against the reference under the build's limits and tight
// ones: every call's result, the assumptions in order, the proved set.
TEST(ProverSearch, MatchesTheReference) {
    const IdentityProver built = IdentityProver::build_from_eccs(classes());
    const std::vector<IdentityCirc> ids = build_order(classes());
    struct Limits {
        std::uint32_t additional_size, count_limit;
    };
    for (const Limits l : {Limits{3, IdentityProver::kBuildCountLimit}, Limits{2, 6}, Limits{1, 1}, Limits{0, 0}}) {
        IdentityProver p({}, {}, built.circ_map());
        Reference ref{built, {}, {}};
        for (const IdentityCirc& i : ids) {
            ASSERT_EQ(p.add_identity(i, l.additional_size, l.count_limit),
                      ref.add_identity(i, l.additional_size, l.count_limit))
                << i.to_string() << " " << l.additional_size << " " << l.count_limit;
            ASSERT_EQ(p.assume(), ref.assume);
            ASSERT_EQ(p.proved(), ref.proved);
        }
        // The searches that only read, on every identity, from the prover
        // these limits built.
        for (const IdentityCirc& i : ids) {
            const auto got = p.prove_identity_with_visited(i, l.additional_size, l.count_limit);
            const auto expected = ref.prove(i, l.additional_size, l.count_limit);
            EXPECT_EQ(got.first, expected.first) << i.to_string();
            EXPECT_EQ(got.second, expected.second) << i.to_string();
            EXPECT_EQ(p.prove_identity(i, l.additional_size, l.count_limit), expected.first);
        }
        // The search behind add_identity on its own adds nothing to proved
        // unless a shorter identity's search does.
        IdentityProver q = p;
        Reference qref = ref;
        for (const IdentityCirc& i : ids) {
            const auto got = q.add_identity_search(i, l.additional_size, l.count_limit);
            const auto expected = qref.add_identity_search(i, l.additional_size, l.count_limit);
            EXPECT_EQ(got, expected) << i.to_string();
            ASSERT_EQ(q.assume(), qref.assume);
            ASSERT_EQ(q.proved(), qref.proved);
        }
    }
}

// The identity a failed check names: the end of its message.
std::string failed_identity(const std::string& message) { return message.substr(message.rfind("Identity {")); }

// A map with one stored circuit that is not equivalent to its key: steps
// that use it fail. Searches step ahead on the worker pool, so failures of
// steps a search never gets to must not surface; every call fails exactly
// when the reference does, on the same identity, and changes nothing then.
TEST(ProverSearch, FailuresOnlyWhereTheSearchGets) {
    const IdentityProver built = IdentityProver::build_from_eccs(classes());
    CircMap broken = built.circ_map();
    const Circ* victim = nullptr;
    for (const auto& [key, circuits] : broken)
        if (key.len() == 3 && !circuits.empty() && (!victim || key < *victim))
            victim = &key;
    ASSERT_NE(victim, nullptr);
    broken[*victim] = std::vector<Circ>{Circ::create(std::vector<Instr32>{x(0)}, victim->perm())};
    const IdentityProver steps({}, {}, broken);
    std::size_t failures = 0, successes = 0;
    for (std::uint32_t count_limit : {2u, 30u, 1000u}) {
        IdentityProver p({}, {}, broken);
        Reference ref{steps, {}, {}};
        for (const IdentityCirc& i : build_order(classes())) {
            std::string expected, got;
            bool expected_result = false, got_result = false;
            try {
                expected_result = ref.add_identity(i, 3, count_limit);
            } catch (const Panic& e) {
                expected = failed_identity(e.message());
            }
            try {
                got_result = p.add_identity(i, 3, count_limit);
            } catch (const Panic& e) {
                got = failed_identity(e.message());
            }
            ASSERT_EQ(got, expected) << i.to_string();
            ASSERT_EQ(got_result, expected_result) << i.to_string();
            ASSERT_EQ(p.assume(), ref.assume);
            ASSERT_EQ(p.proved(), ref.proved);
            (expected.empty() ? successes : failures) += 1;
        }
    }
    EXPECT_GT(failures, 0u);
    EXPECT_GT(successes, failures);
}

TEST(ProverSearch, TrivialStartsAndProvedOnes) {
    IdentityProver p = IdentityProver::build_from_eccs(classes());
    const std::vector<IdentityCirc> assumed = p.assume();
    const IdentitySet proved = p.proved();
    const IdentityCirc empty = IdentityCirc::create(C({}, id(2)));
    for (const IdentityCirc& i : {empty, *proved.begin()}) {
        EXPECT_FALSE(p.add_identity(i, 3, 100));
        EXPECT_EQ(p.assume(), assumed);
        EXPECT_EQ(p.proved(), proved);
    }
    // The searches that only read have no such shortcut: an identity that
    // admits no step comes back, even from proved.
    const auto [result, visited] = p.prove_identity_with_visited(empty, 3, 100);
    EXPECT_EQ(result, empty);
    EXPECT_EQ(visited, IdentitySet{empty});
    const IdentityProver none({}, proved, {});
    const IdentityCirc some = *proved.begin();
    EXPECT_EQ(none.prove_identity(some, 3, 100), some);
}

// count_limit 0 and 1, worked out from the first step's results: the
// first queued identity ends add_identity_search at 0 and
// prove_identity_with_visited at 0 and 1 (the start and one more are
// visited), the second ends add_identity_search at 1.
TEST(ProverSearch, CountLimitsZeroAndOne) {
    // Only the assumptions proved: steps find new identities to queue.
    const IdentityProver full = IdentityProver::build_from_eccs(classes());
    const IdentityProver built(full.assume(), IdentitySet(full.assume().begin(), full.assume().end()),
                               full.circ_map());
    std::size_t checked = 0;
    for (const IdentityCirc& start : build_order(classes())) {
        const std::size_t n = start.circ().len();
        const std::vector<IdentityCirc> results = built.par_apply_rules(start, 1);
        // Visited after each result, and where the first two get queued.
        IdentitySet visited{start};
        std::vector<IdentitySet> seen_at;
        std::vector<std::size_t> queued_at;
        bool ended = false;
        for (const IdentityCirc& x : results) {
            if (visited.contains(x))
                continue;
            visited.insert(x);
            if (x.circ().len() < n || built.proved().contains(x)) {
                ended = true;
                break;
            }
            queued_at.push_back(seen_at.size());
            seen_at.push_back(visited);
            if (queued_at.size() == 2)
                break;
        }
        if (ended || queued_at.size() < 2)
            continue;
        ++checked;
        IdentityProver p0 = built;
        const auto [v0, assumed0] = p0.add_identity_search(start, 1, 0);
        EXPECT_TRUE(assumed0);
        EXPECT_EQ(v0, seen_at[0]);
        EXPECT_EQ(p0.assume().back(), start);
        IdentityProver p1 = built;
        const auto [v1, assumed1] = p1.add_identity_search(start, 1, 1);
        EXPECT_TRUE(assumed1);
        EXPECT_EQ(v1, seen_at[1]);
        for (std::uint32_t limit : {0u, 1u}) {
            const auto [r, v] = built.prove_identity_with_visited(start, 1, limit);
            EXPECT_EQ(r, start);
            EXPECT_EQ(v, seen_at[0]);
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST(ProverSearch, AddIdentityStoresWhatItVisited) {
    IdentityProver p = IdentityProver::build_from_eccs(generated_classes(GateSet::HCx, 3, 4));
    const std::vector<IdentityCirc> ids = build_order(generated_classes(GateSet::HCx, 3, 4));
    IdentityProver fresh({}, {}, p.circ_map());
    std::size_t assumed = 0;
    for (const IdentityCirc& i : ids) {
        const std::size_t before = fresh.assume().size();
        const bool searched = !fresh.proved().contains(i);
        const bool a = fresh.add_identity(i, 3, 20);
        if (searched) {
            EXPECT_TRUE(fresh.proved().contains(i)) << i.to_string();
        }
        EXPECT_EQ(fresh.assume().size(), before + (a ? 1 : 0));
        // A new assumption is this identity, or a shorter one it led to.
        if (a) {
            ++assumed;
            EXPECT_LE(fresh.assume().back().circ().len(), i.circ().len());
        }
    }
    EXPECT_GT(assumed, 0u);
    // With no extra gates, only identities of the start's length or
    // shorter are ever visited.
    for (const IdentityCirc& i : ids)
        for (const IdentityCirc& v : p.prove_identity_with_visited(i, 0, 1000).second)
            EXPECT_LE(v.circ().len(), i.circ().len());
}

// The queue count is additional_size + 1 in a machine word: the largest
// value leaves none, and the first queue access fails, before anything
// changes. Queues are made as they are reached, so a huge value that does
// not wrap costs nothing up front.
TEST(ProverSearch, HugeAdditionalSizes) {
    IdentityProver p = IdentityProver::build_from_eccs(classes());
    const std::vector<IdentityCirc> assumed = p.assume();
    const IdentitySet proved = p.proved();
    const IdentityCirc fresh = IdentityCirc::unchecked(C({h(0), h(0), h(1), h(1)}, id(2)));
    ASSERT_FALSE(proved.contains(fresh));
    const std::string no_queue = "index out of bounds: the len is 0 but the index is 0";
    EXPECT_EQ(panic_text([&] { p.add_identity(fresh, UINT32_MAX, 10); }), no_queue);
    EXPECT_EQ(panic_text([&] { p.add_identity_search(fresh, UINT32_MAX, 10); }), no_queue);
    EXPECT_EQ(panic_text([&] { p.prove_identity(fresh, UINT32_MAX, 10); }), no_queue);
    EXPECT_EQ(p.assume(), assumed);
    EXPECT_EQ(p.proved(), proved);

    const std::uint32_t huge = 1u << 30;
    const auto [r, visited] = p.prove_identity_with_visited(fresh, huge, 200);
    EXPECT_GT(visited.size(), 1u);
    p.add_identity(fresh, huge, 200);
    EXPECT_TRUE(p.proved().contains(fresh));
}

// The build written out: the map filled class by class and member by
// member (a later list replacing an earlier one under the same key), the
// identities sorted and without repeats, each added under the build's
// limits by the reference search.
TEST(ProverBuild, MatchesTheLiteralBuild) {
    for (const auto& [gates, size] : {std::pair(GateSet::HCx, 4u), std::pair(GateSet::CliffordT, 3u)}) {
        const ECCs& eccs = generated_classes(gates, 3, size);
        CircMap map;
        for (ECC s : eccs.eccs) {
            s.simplify_permute();
            for (const ECCPair& m : s.pairs) {
                const auto [key, relabel] = Circ::create_no_perm(m.instrs).representative_with_perm();
                std::vector<Circ> value;
                for (const ECCPair& other : s.pairs)
                    if (other.instrs != m.instrs)
                        value.push_back(Circ::create(other.instrs, m.perm.inv() * other.perm).permut(relabel));
                map.insert_or_assign(key, value);
            }
        }
        const IdentityProver steps({}, {}, map);
        Reference ref{steps, {}, {}};
        for (const IdentityCirc& i : build_order(eccs))
            ref.add_identity(i, 3, 50000000);
        const IdentityProver built = IdentityProver::build_from_eccs(eccs);
        EXPECT_TRUE(built.circ_map() == map);
        EXPECT_EQ(built.assume(), ref.assume);
        EXPECT_TRUE(built.proved() == ref.proved);
        EXPECT_FALSE(ref.assume.empty());
    }
}

// z = h x h, with the rule that lengthens a z into h x h proved.
IdentityProver z_to_hxh() {
    const Permut32 id1 = id(1);
    CircMap m;
    m.emplace(C({z(0)}, id1), std::vector<Circ>{C({h(0), x(0), h(0)}, id1)});
    IdentitySet proved{IdentityCirc::unchecked(C({h(0), x(0), h(0), z(0)}, id1)).circ().rotate_representative()};
    return IdentityProver({}, std::move(proved), std::move(m));
}

// Results that grow to 20 gates are queued, and expanding one is the
// index-out-of-range failure, wherever the step was made (ahead on a
// worker or not); the prover is left as it was.
TEST(ProverSearch, TwentyGatesReachedMidSearchFail) {
    IdentityProver p = z_to_hxh();
    const IdentitySet proved = p.proved();
    const IdentityCirc z18 = IdentityCirc::unchecked(Circ::create(std::vector<Instr32>(18, z(0)), id(1)));
    const std::string index_failure = "index out of bounds: the len is 20 but the index is 20";
    ASSERT_EQ(p.par_apply_rules(z18, 2).front().circ().len(), 20u);
    EXPECT_EQ(panic_text([&] { p.add_identity(z18, 2, 1000); }), index_failure);
    EXPECT_EQ(panic_text([&] { p.add_identity_search(z18, 2, 1000); }), index_failure);
    EXPECT_EQ(panic_text([&] { p.prove_identity(z18, 2, 1000); }), index_failure);
    EXPECT_TRUE(p.assume().empty());
    EXPECT_TRUE(p.proved() == proved);
    // One gate less of budget: nothing of 20 gates, the search runs dry.
    EXPECT_TRUE(p.add_identity(z18, 1, 1000));
    EXPECT_EQ(p.assume(), std::vector<IdentityCirc>{z18});
}

// additional_size = the largest machine word minus one: n + additional_size
// wraps to n - 2, while the step's own bound for a one-gate group wraps to
// no bound at all, so a result longer than max_size comes back and the
// search's assertion fails.
TEST(ProverSearch, ResultsBeyondAWrappedMaxSizeFail) {
    IdentityProver p = z_to_hxh();
    const IdentitySet proved = p.proved();
    const IdentityCirc zz = IdentityCirc::unchecked(C({z(0), z(0)}, id(1)));
    const std::string assertion = "assertion failed: new_id.len() <= max_size";
    EXPECT_EQ(panic_text([&] { p.add_identity(zz, UINT32_MAX - 1, 10); }), assertion);
    EXPECT_EQ(panic_text([&] { p.add_identity_search(zz, UINT32_MAX - 1, 10); }), assertion);
    EXPECT_EQ(panic_text([&] { p.prove_identity_with_visited(zz, UINT32_MAX - 1, 10); }), assertion);
    EXPECT_TRUE(p.assume().empty());
    EXPECT_TRUE(p.proved() == proved);
}

TEST(ProverSearch, LongStartsFail) {
    IdentityProver p = IdentityProver::build_from_eccs(classes());
    const std::vector<IdentityCirc> assumed = p.assume();
    const IdentityCirc long_id = IdentityCirc::unchecked(Circ::create(std::vector<Instr32>(20, h(0)), id(1)));
    const std::string index_failure = "index out of bounds: the len is 20 but the index is 20";
    EXPECT_EQ(panic_text([&] { p.prove_identity(long_id, 0, 10); }), index_failure);
    EXPECT_EQ(panic_text([&] { p.add_identity(long_id, 0, 10); }), index_failure);
    EXPECT_EQ(p.assume(), assumed);
    EXPECT_FALSE(p.proved().contains(long_id));
}

} // namespace
} // namespace vd
