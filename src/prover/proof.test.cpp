#include "prover/proof.hpp"

#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <set>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "prover/prover_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace vd::testing;
using namespace vd::prover_testing;

// A distinct identity per number, taken as it is: the tracker never looks
// inside its identities.
IdentityCirc numbered(std::uint32_t i) {
    const Gate16 g = gates::X();
    const Instr32 instrs[] = {{g, QArgs16(static_cast<std::uint8_t>(i), 255)},
                              {g, QArgs16(static_cast<std::uint8_t>(i >> 8), 255)},
                              {g, QArgs16(static_cast<std::uint8_t>(i >> 16), 255)}};
    return IdentityCirc::create(Circ::from_stored(instrs, Permut32(0x01000000)));
}

IdentityCirc identity_of(std::initializer_list<Instr32> instrs, Permut32 perm) {
    return IdentityCirc::unchecked(C(instrs, perm));
}

ProofKey key_of(std::uint32_t i) { return numbered(i).hash_value(); }

void assume(ProofTracker& t, std::uint32_t i) { t.table().insert(numbered(i), ProofFuture::Result{}); }
void waiting(ProofTracker& t, std::uint32_t i) { t.table().insert(numbered(i), ProofFuture{}); }

std::optional<std::pair<ProofKey, ProofKey>> premises_of(const ProofTracker& t, std::uint32_t i) {
    const auto e = t.table().address(key_of(i));
    if (!e || e->value.is_waiting())
        return std::nullopt;
    return e->value.result()->premises;
}

bool is_proved(const ProofTracker& t, std::uint32_t i) {
    const auto e = t.table().address(key_of(i));
    return e && !e->value.is_waiting();
}

// ---- texts and order ---------------------------------------------------------

TEST(Proof, TextAndOrder) {
    const IdentityCirc hh = identity_of({h(0), h(0)}, id(1));
    const IdentityCirc xx = identity_of({x(0), x(0)}, id(1));
    const Proof p{{{hh, ProofPremises(1, 1)}, {xx, std::nullopt}}};
    EXPECT_EQ(p.to_string(), "0: Identity { h(0) h(0) (0) } <- 1, 1\n1: Identity { x(0) x(0) (0) } <- ASSUME\n");
    EXPECT_EQ(Proof{}.to_string(), "");

    // Entries by identity, then no premises before any, then by index.
    const Proof a{{{hh, std::nullopt}}}, b{{{hh, ProofPremises(0, 5)}}}, c{{{hh, ProofPremises(1, 0)}}},
        d{{{xx, std::nullopt}}}, e{{{hh, std::nullopt}, {hh, std::nullopt}}};
    const std::vector<Proof> ascending = {Proof{}, a, e, b, c, d};
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
}

TEST(ProofFuture, DebugTexts) {
    EXPECT_EQ(ProofFuture{}.debug_string(), "Waiting { expanded: false, notify: [] }");
    EXPECT_EQ(ProofFuture(ProofFuture::Waiting{true, {{1, 2}, {3, 4}}}).debug_string(),
              "Waiting { expanded: true, notify: [(1, 2), (3, 4)] }");
    EXPECT_EQ(ProofFuture(ProofFuture::Result{}).debug_string(), "Result(None)");
    EXPECT_EQ(ProofFuture(ProofFuture::Result{std::pair<ProofKey, ProofKey>(7, 8)}).debug_string(),
              "Result(Some((7, 8)))");
}

// ---- the tracker's operations on a hand-made table ---------------------------

TEST(ProofTracker, WaitFilesWithWaitingEntriesOnly) {
    ProofTracker t;
    EXPECT_TRUE(t.wait(numbered(1), {10, 11})); // made, not expanded
    EXPECT_TRUE(t.wait(numbered(1), {12, 13}));
    t.table().address_mut(key_of(1))->value.waiting()->expanded = true;
    EXPECT_FALSE(t.wait(numbered(1), {14, 15})); // filed, but already expanded
    EXPECT_EQ(t.table().address(key_of(1))->value.debug_string(),
              "Waiting { expanded: true, notify: [(10, 11), (12, 13), (14, 15)] }");
    assume(t, 2);
    EXPECT_FALSE(t.wait(numbered(2), {10, 11}));
    EXPECT_EQ(t.table().address(key_of(2))->value.debug_string(), "Result(None)");
    EXPECT_EQ(t.table().size(), 2u);
}

// X has the transition (N, R): the premise pair is (N, R) when R is proved
// first and N completes it, (R, N) the other way round.
TEST(ProofTracker, PremisesInTheOrderTheyCompleted) {
    for (bool n_last : {true, false}) {
        ProofTracker t;
        const std::uint32_t a = 1, xk = 2, n = 3, r = 4;
        assume(t, a);
        waiting(t, xk);
        EXPECT_TRUE(t.wait(numbered(n), {key_of(r), key_of(xk)}));
        EXPECT_TRUE(t.wait(numbered(r), {key_of(n), key_of(xk)}));
        EXPECT_FALSE(t.notify(key_of(n), key_of(r), key_of(xk))); // neither is proved
        const std::uint32_t first = n_last ? r : n, last = n_last ? n : r;
        EXPECT_TRUE(t.notify(key_of(a), key_of(a), key_of(first)));
        EXPECT_FALSE(is_proved(t, xk));
        EXPECT_TRUE(t.notify(key_of(a), key_of(a), key_of(last)));
        EXPECT_EQ(premises_of(t, xk), std::pair(key_of(last), key_of(first)));
        // Nothing changes a result.
        EXPECT_FALSE(t.notify(key_of(a), key_of(a), key_of(xk)));
        EXPECT_FALSE(t.notify(key_of(a), key_of(a), key_of(99))); // absent
    }
}

// When Z is proved, Y (waiting on Z with A) is proved first, and Y's own
// waiter W (on Y with Z) before Z's second waiter (W on Z with Y): W's
// premises are (Y, Z), depth first, not (Z, Y).
TEST(ProofTracker, NotifyCascadesDepthFirst) {
    ProofTracker t;
    const std::uint32_t a = 1, z = 2, y = 3, w = 4;
    assume(t, a);
    t.wait(numbered(z), {key_of(a), key_of(y)});
    t.wait(numbered(z), {key_of(y), key_of(w)});
    t.wait(numbered(y), {key_of(z), key_of(w)});
    waiting(t, w);
    EXPECT_TRUE(t.notify(key_of(a), key_of(a), key_of(z)));
    EXPECT_EQ(premises_of(t, y), std::pair(key_of(z), key_of(a)));
    EXPECT_EQ(premises_of(t, w), std::pair(key_of(y), key_of(z)));
}

TEST(ProofTracker, ReachFollowsWaitersOfWaitingEntries) {
    ProofTracker t;
    // 1 -> 2 -> 3 (the root) by waiters; 5 is only a partner; 6 waits on 4,
    // which is proved.
    waiting(t, 3);
    t.wait(numbered(2), {key_of(5), key_of(3)});
    t.wait(numbered(1), {key_of(5), key_of(2)});
    t.wait(numbered(5), {key_of(1), key_of(7)}); // 7 is not in the table
    assume(t, 4);
    t.wait(numbered(6), {key_of(4), key_of(4)});
    EXPECT_TRUE(t.prune(key_of(1), key_of(3)));
    EXPECT_TRUE(t.prune(key_of(3), key_of(3)));
    EXPECT_FALSE(t.prune(key_of(5), key_of(3))); // its waiter 7 leads nowhere
    EXPECT_FALSE(t.prune(key_of(6), key_of(3)));
    EXPECT_FALSE(t.prune(key_of(4), key_of(3)));  // proved
    EXPECT_FALSE(t.prune(key_of(42), key_of(3))); // absent
    ProofTracker::KeySet seen{key_of(1)};
    EXPECT_TRUE(t.check_reach(key_of(1), key_of(3), seen));
    EXPECT_EQ(seen, (ProofTracker::KeySet{key_of(1), key_of(2), key_of(3)}));
    // A cycle of waiters that never meets the root ends.
    t.wait(numbered(8), {key_of(4), key_of(9)});
    t.wait(numbered(9), {key_of(4), key_of(8)});
    EXPECT_FALSE(t.prune(key_of(8), key_of(3)));
}

// Root 0 from (1, 4); 1 from (2, 3); 4 from (3, 2); 2 and 3 assumed: numbered
// in pre-order, the shared premises keeping their first numbers.
TEST(ProofTracker, ExportNumbersDepthFirst) {
    ProofTracker t;
    const auto result = [&](std::uint32_t i, std::uint32_t a, std::uint32_t b) {
        t.table().insert(numbered(i), ProofFuture::Result{std::pair(key_of(a), key_of(b))});
    };
    result(10, 11, 14);
    result(11, 12, 13);
    result(14, 13, 12);
    assume(t, 12);
    assume(t, 13);
    const Proof p = t.export_proof(key_of(10));
    const std::vector<ProofEntry> expected = {
        {numbered(10), ProofPremises(1, 4)}, {numbered(11), ProofPremises(2, 3)}, {numbered(12), std::nullopt},
        {numbered(13), std::nullopt},        {numbered(14), ProofPremises(3, 2)},
    };
    EXPECT_EQ(p.entries, expected);
    // An assumption alone.
    EXPECT_EQ(t.export_proof(key_of(12)).entries, (std::vector<ProofEntry>{{numbered(12), std::nullopt}}));
    // A waiting entry reached by the export.
    waiting(t, 20);
    result(21, 12, 20);
    EXPECT_EQ(panic_text([&] { t.export_proof(key_of(21)); }),
              "(" + numbered(20).debug_string() + ", Waiting { expanded: false, notify: [] })");
    EXPECT_TRUE(fails([&] { t.export_proof(key_of(99)); })); // absent
}

// A chain of waiters n deep: each identity i waits for i + 1 with the
// assumption A. Far deeper than a recursive walk could go on a thread's
// stack: reachability, the notify cascade and the numbering all walk it.
TEST(ProofTracker, ChainsDeeperThanAnyStack) {
    constexpr std::uint32_t n = 300000;
    constexpr std::uint32_t a = n + 1;
    ProofTracker t;
    assume(t, a);
    waiting(t, 0);
    for (std::uint32_t i = 1; i <= n; ++i)
        t.wait(numbered(i), {key_of(a), key_of(i - 1)});
    EXPECT_TRUE(t.prune(key_of(n), key_of(0)));
    EXPECT_FALSE(t.prune(key_of(n), key_of(a)));
    EXPECT_TRUE(t.notify(key_of(a), key_of(a), key_of(n)));
    EXPECT_EQ(premises_of(t, 0), std::pair(key_of(1), key_of(a)));
    const Proof p = t.export_proof(key_of(0));
    ASSERT_EQ(p.entries.size(), std::size_t(n) + 2);
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(p.entries[i], (ProofEntry{numbered(i), ProofPremises(i + 1, n + 1)})) << i;
    EXPECT_EQ(p.entries[n], (ProofEntry{numbered(n), ProofPremises(n + 1, n + 1)}));
    EXPECT_EQ(p.entries[n + 1], (ProofEntry{numbered(a), std::nullopt}));
}

// ---- the search on real provers ----------------------------------------------

struct Recorder final : ProofObserver {
    struct Step {
        std::size_t counter;
        ProofKey key;
        std::uint32_t len;
        std::string text;
        std::size_t queued;
    };
    std::vector<Step> steps;
    std::vector<std::uint32_t> limits;
    void exploring(const ProofStep& s) override {
        steps.push_back({s.counter, s.key, s.len, s.identity.to_string(), s.queued});
    }
    void limit_exceeded(std::uint32_t count_limit) override { limits.push_back(count_limit); }
};

const IdentityProver& clifford_t_prover(std::uint32_t size) {
    static std::map<std::uint32_t, std::unique_ptr<IdentityProver>> made;
    std::unique_ptr<IdentityProver>& p = made[size];
    if (!p)
        p = std::make_unique<IdentityProver>(
            IdentityProver::build_from_eccs(generated_classes(GateSet::CliffordT, 3, size)));
    return *p;
}

// The checker of an exported proof, independent of the tracker: entry 0 is
// the target, every index is in range, each identity occurs once, the
// entries are numbered in depth-first pre-order from entry 0 (so every one
// is reached, and a premise of an entry being its ancestor would be a
// cycle, found by the walk), an entry without premises is an assumption of
// the prover, and an entry with premises (a, b) has the rewriting step
// (rewritten, rule) = (a, b) or (b, a) among its transitions.
void check_proof(const IdentityProver& prover, const IdentityCirc& target, const Proof& proof) {
    const std::vector<ProofEntry>& e = proof.entries;
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].identity, target);
    IdentitySet once;
    for (const ProofEntry& x : e) {
        EXPECT_TRUE(once.insert(x.identity).second) << "repeated " << x.identity.to_string();
        if (x.premises) {
            ASSERT_LT(x.premises->first, e.size());
            ASSERT_LT(x.premises->second, e.size());
        }
    }
    // Pre-order walk from 0; `open` holds the entries whose premises are
    // being walked, so meeting one again is a cycle.
    std::vector<std::uint32_t> order;
    std::vector<char> seen(e.size(), 0), open(e.size(), 0);
    std::vector<std::pair<std::uint32_t, int>> stack{{0, 0}};
    seen[0] = open[0] = 1;
    order.push_back(0);
    while (!stack.empty()) {
        auto& [i, stage] = stack.back();
        if (!e[i].premises || stage == 2) {
            open[i] = 0;
            stack.pop_back();
            continue;
        }
        const std::uint32_t next = stage++ == 0 ? e[i].premises->first : e[i].premises->second;
        ASSERT_FALSE(open[next]) << "a cycle through " << next;
        if (!seen[next]) {
            seen[next] = open[next] = 1;
            order.push_back(next);
            stack.emplace_back(next, 0);
        }
    }
    ASSERT_EQ(order.size(), e.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], i);
    for (const ProofEntry& x : e) {
        if (!x.premises) {
            EXPECT_NE(std::find(prover.assume().begin(), prover.assume().end(), x.identity), prover.assume().end())
                << x.identity.to_string();
            continue;
        }
        const IdentityCirc& a = e[x.premises->first].identity;
        const IdentityCirc& b = e[x.premises->second].identity;
        bool found = false;
        for (const Transition& t : prover.par_transition_pairs(x.identity, 1000))
            found = found || (t.rewritten == a && t.rule == b) || (t.rewritten == b && t.rule == a);
        EXPECT_TRUE(found) << x.identity.to_string() << " from " << a.to_string() << ", " << b.to_string();
    }
}

TEST(ProofExport, EveryIdentityOfGeneratedClasses) {
    struct Case {
        GateSet gates;
        std::uint32_t size;
    };
    for (const Case c : {Case{GateSet::HCx, 4}, Case{GateSet::CliffordT, 3}, Case{GateSet::CliffordT, 4}}) {
        const IdentityProver p = c.gates == GateSet::CliffordT
                                     ? clifford_t_prover(c.size)
                                     : IdentityProver::build_from_eccs(generated_classes(c.gates, 3, c.size));
        std::size_t exported = 0, derived = 0;
        for (const IdentityCirc& i : build_order(generated_classes(c.gates, 3, c.size))) {
            const std::optional<Proof> proof = export_proof(p, i, 3, 50000000);
            if (!proof) {
                // Only an assumption may be out of the bounded search's reach.
                EXPECT_NE(std::find(p.assume().begin(), p.assume().end(), i), p.assume().end()) << i.to_string();
                EXPECT_TRUE(p.prove_identity(i, 3, 50000000));
                continue;
            }
            check_proof(p, i, *proof);
            ++exported;
            derived += proof->entries.size() > 1;
        }
        EXPECT_GE(derived, 10u) << c.size;
        EXPECT_GT(exported, p.assume().size()) << c.size;
    }
}

// The proof search and the export written out as they read, recursion and
// all, on a plain map: every transition of the step, skipped unless both
// of its identities are known; the steps reported as the observer sees
// them.
struct LiteralTracker {
    struct Future {
        bool proved = false;
        std::optional<std::pair<ProofKey, ProofKey>> premises;
        bool expanded = false;
        std::vector<NotifyPair> notify;
    };
    static Future proved_future(std::optional<std::pair<ProofKey, ProofKey>> premises = std::nullopt) {
        Future f;
        f.proved = true;
        f.premises = premises;
        return f;
    }
    std::unordered_map<ProofKey, std::pair<IdentityCirc, Future>> table;
    Recorder rec;

    static bool assumed(const IdentityProver& p, const IdentityCirc& x) {
        return std::find(p.assume().begin(), p.assume().end(), x) != p.assume().end();
    }
    void insert(const IdentityCirc& x, Future f) {
        const auto [it, made] = table.try_emplace(x.hash_value(), x, f);
        if (!made) {
            if (!(it->second.first == x))
                panic("Hash collision detected in HashTable64");
            it->second = {x, f};
        }
    }
    bool proved(ProofKey k) const {
        const auto it = table.find(k);
        return it != table.end() && it->second.second.proved;
    }

    bool prove(const IdentityCirc& root, const IdentityProver& prover, std::uint32_t additional_size,
               std::uint32_t count_limit, const IdentitySet& filter_set) {
        if (assumed(prover, root)) {
            insert(root, proved_future());
            return true;
        }
        std::priority_queue<ProofQueueItem, std::vector<ProofQueueItem>, std::greater<>> que;
        const ProofKey root_key = root.hash_value();
        que.emplace(static_cast<std::uint32_t>(root.circ().len()), root_key);
        insert(root, Future{});
        const std::uint32_t max_size = static_cast<std::uint32_t>(root.circ().len()) + additional_size;
        std::size_t counter = 0;
        for (;;) {
            if (que.empty())
                return false;
            const auto [len, key] = que.top();
            que.pop();
            if (table.size() > count_limit) {
                rec.limits.push_back(count_limit);
                return false;
            }
            if (prune(key, root_key)) {
                rec.steps.push_back({counter, key, len, table.at(key).first.to_string(), que.size()});
                expand(key, prover, max_size, que, filter_set);
                ++counter;
            }
            if (table.at(root_key).second.proved)
                return true;
        }
    }

    void expand(ProofKey key, const IdentityProver& prover, std::uint32_t max_size,
                std::priority_queue<ProofQueueItem, std::vector<ProofQueueItem>, std::greater<>>& que,
                const IdentitySet& filter_set) {
        Future& f = table.at(key).second;
        if (f.proved || f.expanded)
            return;
        f.expanded = true;
        const IdentityCirc identity = table.at(key).first;
        const auto known = [&](const IdentityCirc& x) {
            return prover.proved().contains(x) || filter_set.contains(x);
        };
        for (const Transition& t :
             prover.par_transition_pairs(identity, max_size - static_cast<std::uint32_t>(identity.circ().len()))) {
            if (!known(t.rewritten) || !known(t.rule))
                continue;
            const ProofKey id1 = t.rewritten.hash_value(), id2 = t.rule.hash_value();
            if (assumed(prover, t.rewritten)) {
                insert(t.rewritten, proved_future());
            } else if (wait(t.rewritten, {id2, key})) {
                EXPECT_NE(id1, key);
                que.emplace(static_cast<std::uint32_t>(t.rewritten.circ().len()), id1);
            }
            if (assumed(prover, t.rule)) {
                insert(t.rule, proved_future());
            } else if (wait(t.rule, {id1, key})) {
                EXPECT_NE(id2, key);
                que.emplace(static_cast<std::uint32_t>(t.rule.circ().len()), id2);
            }
            if (notify(id1, id2, key))
                return;
        }
    }

    bool wait(const IdentityCirc& identity, NotifyPair pair) {
        Future& f = table.try_emplace(identity.hash_value(), identity, Future{}).first->second.second;
        if (f.proved)
            return false;
        f.notify.push_back(pair);
        return !f.expanded;
    }

    bool notify(ProofKey id0, ProofKey id1, ProofKey id2) {
        if (!proved(id0) || !proved(id1))
            return false;
        const auto it = table.find(id2);
        if (it == table.end() || it->second.second.proved)
            return false;
        const std::vector<NotifyPair> waiters = std::move(it->second.second.notify);
        it->second.second = proved_future(std::pair(id0, id1));
        for (const auto& [partner, waiter] : waiters)
            notify(id2, partner, waiter);
        return true;
    }

    bool check_reach(ProofKey key, ProofKey initial, std::set<ProofKey>& visited) const {
        if (key == initial)
            return true;
        const auto it = table.find(key);
        if (it == table.end() || it->second.second.proved)
            return false;
        for (const auto& [partner, waiter] : it->second.second.notify)
            if (visited.insert(waiter).second && check_reach(waiter, initial, visited))
                return true;
        return false;
    }
    bool prune(ProofKey key, ProofKey initial) const {
        std::set<ProofKey> visited{key};
        return check_reach(key, initial, visited);
    }

    void export_inner(ProofKey key, std::map<ProofKey, std::uint32_t>& numbers) const {
        const auto n = static_cast<std::uint32_t>(numbers.size());
        numbers.emplace(key, n);
        const Future& f = table.at(key).second;
        if (f.proved && f.premises) {
            if (!numbers.contains(f.premises->first))
                export_inner(f.premises->first, numbers);
            if (!numbers.contains(f.premises->second))
                export_inner(f.premises->second, numbers);
        }
    }
    Proof export_proof(ProofKey key) const {
        std::map<ProofKey, std::uint32_t> numbers;
        export_inner(key, numbers);
        Proof p;
        p.entries.resize(numbers.size());
        for (const auto& [k, index] : numbers) {
            const auto& [identity, f] = table.at(k);
            EXPECT_TRUE(f.proved);
            p.entries[index].identity = identity;
            if (f.premises)
                p.entries[index].premises = ProofPremises(numbers.at(f.premises->first),
                                                          numbers.at(f.premises->second));
        }
        return p;
    }
};

// The search and the export against the literal ones, on every identity of
// real classes, under the build's limits and tight ones (where the table
// outgrows its limit): the same result, the same steps reported in order
// (key, length, text, queue size), the same limit report, the same proof.
TEST(ProofExport, MatchesTheLiteralSearch) {
    struct Case {
        GateSet gates;
        std::uint32_t size, additional_size, count_limit;
    };
    std::size_t proofs = 0, limited = 0, steps = 0;
    for (const Case c : {Case{GateSet::HCx, 4, 3, 50000000}, Case{GateSet::CliffordT, 3, 3, 50000000},
                         Case{GateSet::CliffordT, 4, 3, 50000000}, Case{GateSet::CliffordT, 4, 3, 12},
                         Case{GateSet::CliffordT, 4, 1, 40}, Case{GateSet::CliffordT, 4, 2, 5}}) {
        const IdentityProver p = c.gates == GateSet::CliffordT
                                     ? clifford_t_prover(c.size)
                                     : IdentityProver::build_from_eccs(generated_classes(c.gates, 3, c.size));
        for (const IdentityCirc& i : build_order(generated_classes(c.gates, 3, c.size))) {
            const auto [unproved, visited] = p.prove_identity_with_visited(i, c.additional_size, c.count_limit);
            if (unproved)
                continue;
            LiteralTracker ref;
            const bool expected = ref.prove(i, p, c.additional_size, c.count_limit, visited);
            ProofTracker t;
            Recorder rec;
            ASSERT_EQ(t.prove(i, p, c.additional_size, c.count_limit, visited, &rec), expected) << i.to_string();
            ASSERT_EQ(rec.steps.size(), ref.rec.steps.size()) << i.to_string();
            for (std::size_t k = 0; k < rec.steps.size(); ++k) {
                EXPECT_EQ(rec.steps[k].counter, ref.rec.steps[k].counter);
                EXPECT_EQ(rec.steps[k].key, ref.rec.steps[k].key);
                EXPECT_EQ(rec.steps[k].len, ref.rec.steps[k].len);
                EXPECT_EQ(rec.steps[k].text, ref.rec.steps[k].text);
                EXPECT_EQ(rec.steps[k].queued, ref.rec.steps[k].queued);
            }
            EXPECT_EQ(rec.limits, ref.rec.limits);
            EXPECT_EQ(t.table().size(), ref.table.size());
            steps += rec.steps.size();
            if (!expected) {
                ++limited;
                continue;
            }
            EXPECT_EQ(t.export_proof(i.hash_value()), ref.export_proof(i.hash_value())) << i.to_string();
            ++proofs;
        }
    }
    EXPECT_GT(proofs, 300u);
    EXPECT_GT(limited, 10u);
    EXPECT_GT(steps, 1000u);
}

TEST(ProofExport, SearchReportsAndLimits) {
    const IdentityProver& p = clifford_t_prover(4);
    const std::vector<IdentityCirc> ids = build_order(generated_classes(GateSet::CliffordT, 3, 4));
    // An assumption: proved at once, nothing reported.
    {
        ProofTracker t;
        Recorder rec;
        const IdentityCirc& a = p.assume().front();
        EXPECT_TRUE(t.prove(a, p, 3, 0, {}, &rec));
        EXPECT_TRUE(rec.steps.empty() && rec.limits.empty());
        EXPECT_EQ(t.export_proof(a.hash_value()).entries, (std::vector<ProofEntry>{{a, std::nullopt}}));
    }
    // The longest identity: the first step is the root, counted 0, steps
    // counted one by one after it.
    const IdentityCirc& root = ids.back();
    ASSERT_TRUE(std::find(p.assume().begin(), p.assume().end(), root) == p.assume().end());
    const IdentitySet visited = p.prove_identity_with_visited(root, 3, 50000000).second;
    {
        ProofTracker t;
        Recorder rec;
        ASSERT_TRUE(t.prove(root, p, 3, 50000000, visited, &rec));
        ASSERT_FALSE(rec.steps.empty());
        EXPECT_EQ(rec.steps[0].key, root.hash_value());
        EXPECT_EQ(rec.steps[0].len, root.circ().len());
        EXPECT_EQ(rec.steps[0].text, root.to_string());
        EXPECT_EQ(rec.steps[0].queued, 0u);
        for (std::size_t k = 0; k < rec.steps.size(); ++k)
            EXPECT_EQ(rec.steps[k].counter, k);
        EXPECT_TRUE(rec.limits.empty());
        // The same again: the search depends on nothing but its inputs.
        ProofTracker again;
        Recorder rec2;
        ASSERT_TRUE(again.prove(root, p, 3, 50000000, visited, &rec2));
        EXPECT_EQ(again.export_proof(root.hash_value()), t.export_proof(root.hash_value()));
        EXPECT_EQ(rec2.steps.size(), rec.steps.size());
    }
    // A limit of 0: the root alone fills the table.
    {
        ProofTracker t;
        Recorder rec;
        EXPECT_FALSE(t.prove(root, p, 3, 0, visited, &rec));
        EXPECT_EQ(rec.limits, std::vector<std::uint32_t>{0});
        EXPECT_TRUE(rec.steps.empty());
    }
    // Nothing to follow: the queue runs dry after the root, without a report
    // of the limit.
    {
        ProofTracker t;
        Recorder rec;
        const IdentityProver empty;
        EXPECT_FALSE(t.prove(root, empty, 3, 50000000, {}, &rec));
        EXPECT_EQ(rec.steps.size(), 1u);
        EXPECT_TRUE(rec.limits.empty());
    }
}

} // namespace
} // namespace vd
