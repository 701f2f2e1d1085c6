#include "search/raw_eccs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "circ/gate/gates.hpp"
#include "circ/gate/matrix.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

Instr32 g1(Gate16 g, std::uint8_t q) { return {g, QArgs16(q, QArgs16::kAbsent)}; }
Instr32 g2(Gate16 g, std::uint8_t a, std::uint8_t b) { return {g, QArgs16(a, b)}; }
Instr32 h(std::uint8_t q) { return g1(gates::H(), q); }
Instr32 t(std::uint8_t q) { return g1(gates::T(), q); }
Instr32 cx(std::uint8_t a, std::uint8_t b) { return g2(gates::CX(), a, b); }

std::string text(std::span<const Instr32> instrs) {
    std::string s;
    for (const Instr32& x : instrs) {
        if (!s.empty())
            s += ' ';
        s += x.to_string();
    }
    return s;
}

std::vector<Instr32> circuit_order(InstrList l) {
    std::vector<Instr32> v = l.collect();
    std::reverse(v.begin(), v.end());
    return v;
}

template <class Range>
std::vector<Instr32> to_vec(const Range& r) {
    std::vector<Instr32> v;
    for (const Instr32& x : r)
        v.push_back(x);
    return v;
}

// Everything descriptor `target` receives while `f` runs (progress lines and
// failure reports bypass stdio).
std::string capture_fd(int target, const std::function<void()>& f) {
    std::fflush(nullptr);
    char path[] = "/tmp/vd_raw_eccs_testXXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::unlink(path);
    const int saved = ::dup(target);
    ::dup2(fd, target);
    struct Restore {
        int target, saved;
        ~Restore() {
            std::fflush(nullptr);
            ::dup2(saved, target);
            ::close(saved);
        }
    };
    {
        Restore restore{target, saved};
        f();
    }
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

std::string capture_stdout(const std::function<void()>& f) { return capture_fd(1, f); }

// ---------------------------------------------------------------------------
// The search one circuit at a time, from the public pieces only.

struct Keyed {
    std::uint64_t key;
    PermPairs pairs;
};
using KeyFn = std::function<Keyed(const Evaluator&, std::span<const Instr32>)>;

Keyed class_key(const Evaluator& ev, std::span<const Instr32> c) {
    EvalMultiple m = ev.evaluate_multiple(c);
    return {m.true_back_state.hash_value(), m.pairs};
}

Keyed naive_key(const Evaluator& ev, std::span<const Instr32> c) {
    StateVec s = ev.backtrack_state();
    for (const Instr32& x : c)
        s.apply(x);
    s.normalize_arg();
    const Permut32 id = Permut32::identity(ev.nqubits());
    return {s.hash_value(), PermPairs{PermPair{id, id}}};
}

struct SearchRun {
    std::optional<RawECCs> map;
    SearchCounters counters{};
    std::string progress;
    std::string failure; // message of the internal failure that stopped the run
};

SearchRun reference_search(const Evaluator& ev, std::span<const Instr32> instrs, std::uint32_t max_size,
                     const KeyFn& keyer) {
    SearchRun run;
    RawECCs map(ev);
    std::deque<InstrList> queue{InstrList()};
    SearchCounters& c = run.counters;
    try {
        while (!queue.empty()) {
            const InstrList circ = queue.front();
            queue.pop_front();
            std::vector<Instr32> instr_vec = circuit_order(circ);
            if (c[0] % 400 == 0)
                run.progress += fmt::format("#{} Exploring {} ({} queued, {} ECCs, {} circs, {} circs perm)\n", c[0],
                                            text(instr_vec), queue.size(), map.size(), c[1], c[2]);
            for (const Instr32& instr : instrs) {
                instr_vec.push_back(instr);
                const Keyed k = keyer(ev, instr_vec);
                for (const PermPair& p : k.pairs) {
                    const auto opened = map.add_entry(k.key, p.front_perm, p.back_perm_inv, circ, instr_vec);
                    if (opened && instr_vec.size() < max_size)
                        queue.push_back(*opened);
                    ++c[2];
                }
                instr_vec.pop_back();
                ++c[1];
            }
            ++c[0];
        }
    } catch (const Panic& p) {
        run.failure = p.message();
        return run;
    }
    run.map.emplace(std::move(map));
    return run;
}

SearchRun actual_search(bool naive, const Evaluator& ev, std::span<const Instr32> instrs, std::uint32_t max_size) {
    SearchRun run;
    run.progress = capture_stdout([&] {
        try {
            auto [map, counters] =
                naive ? RawECCs::search_naive(ev, instrs, max_size) : RawECCs::search(ev, instrs, max_size);
            run.map.emplace(std::move(map));
            run.counters = counters;
        } catch (const Panic& p) {
            run.failure = p.message();
        }
    });
    return run;
}

struct ClassView {
    std::uint32_t size;
    std::vector<Instr32> front, back;
    std::vector<std::tuple<Permut32, Permut32, std::vector<Instr32>>> circuits;
    friend bool operator==(const ClassView&, const ClassView&) = default;
};

std::string describe(std::uint64_t key, const ClassView& c) {
    std::string s = fmt::format("key {:#x}: size {}, front [{}], back [{}]", key, c.size, text(c.front), text(c.back));
    for (const auto& [f, b, instrs] : c.circuits)
        s += fmt::format("\n    ({}, [{}], {})", f.to_string(), text(instrs), b.to_string());
    return s;
}

std::vector<std::pair<std::uint64_t, ClassView>> view(const RawECCs& m) {
    std::vector<std::pair<std::uint64_t, ClassView>> out;
    m.for_each([&](std::uint64_t key, const CircuitECC& ecc) {
        ClassView v{ecc.size, to_vec(ecc.front_gates), to_vec(ecc.back_gates), {}};
        for (const CircTriple& c : ecc.circuits)
            v.circuits.emplace_back(c.front_perm, c.back_perm, circuit_order(c.circ));
        out.emplace_back(key, std::move(v));
    });
    return out;
}

// The first difference between two maps, or "" when they are the same,
// class by class and in the same iteration order.
std::string first_difference(const RawECCs& got, const RawECCs& want) {
    const auto g = view(got), w = view(want);
    std::map<std::uint64_t, const ClassView*> gm, wm;
    for (const auto& [k, v] : g)
        gm.emplace(k, &v);
    for (const auto& [k, v] : w)
        wm.emplace(k, &v);
    if (gm.size() != g.size())
        return "search map repeats a key";
    for (const auto& [k, v] : wm) {
        auto it = gm.find(k);
        if (it == gm.end())
            return "missing in search: " + describe(k, *v);
        if (!(*it->second == *v))
            return "search has " + describe(k, *it->second) + "\nreference has " + describe(k, *v);
        if (got.find(k) == nullptr)
            return fmt::format("find({:#x}) misses a listed class", k);
    }
    for (const auto& [k, v] : gm)
        if (!wm.count(k))
            return "only in search: " + describe(k, *v);
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i].first != w[i].first)
            return fmt::format("iteration order differs at class {}: {:#x} vs {:#x}", i, g[i].first, w[i].first);
    if (got.size() != want.size() || got.size() != g.size())
        return fmt::format("size() {} vs {} ({} listed)", got.size(), want.size(), g.size());
    return "";
}

// A stored circuit costs one cell: its tail is the list of a class opener.
void expect_tails_are_openers(const RawECCs& m) {
    std::set<const void*> openers{nullptr};
    m.for_each([&](std::uint64_t, const CircuitECC& ecc) { openers.insert(ecc.circuits.front().circ.cell()); });
    std::size_t bad = 0;
    m.for_each([&](std::uint64_t, const CircuitECC& ecc) {
        for (const CircTriple& c : ecc.circuits)
            bad += openers.count(c.circ.tail().cell()) == 0;
    });
    EXPECT_EQ(bad, 0u);
}

struct Workload {
    const char* name;
    std::uint8_t seed;
    std::uint32_t nqubits;
    std::vector<Gate16> gates;
    std::uint32_t max_size;
    bool naive_too;                 // the naive map grows much faster
    std::uint64_t min_explored = 0; // so the workload spans several rounds
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

std::vector<Workload> workloads() {
    using namespace gates;
    return {
        {"htcx3_size5", 11, 3, {H(), T(), CX()}, 5, true, 1000},
        {"clifford_t3_size6", 12, 3, {H(), T(), X(), CX()}, 6, false, 4 * 2048},
        {"cx3_size6_ties", 13, 3, {CX()}, 6, true},
        {"hscx2_size7", 14, 2, {H(), S(), CX()}, 7, true},
        {"htcx3_size1", 15, 3, {H(), T(), CX()}, 1, true},
        {"htcx3_size0", 15, 3, {H(), T(), CX()}, 0, true},
        {"htcx3_size2", 16, 3, {H(), T(), CX()}, 2, true},
        {"empty_set", 17, 3, {}, 4, true},
    };
}

class SearchMatchesReference : public ::testing::TestWithParam<Workload> {};

TEST_P(SearchMatchesReference, MapsCountersAndProgress) {
    const Workload& w = GetParam();
    ChaCha12Rng rng = seeded(w.seed);
    const Evaluator ev = Evaluator::from_random(w.nqubits, rng);
    const std::vector<Instr32> instrs = RawECCs::instructions_of(w.nqubits, w.gates);

    for (const bool naive : {false, true}) {
        if (naive && !w.naive_too)
            continue;
        SCOPED_TRACE(naive ? "search_naive" : "search");
        const SearchRun want = reference_search(ev, instrs, w.max_size, naive ? KeyFn(naive_key) : KeyFn(class_key));
        const SearchRun got = actual_search(naive, ev, instrs, w.max_size);
        ASSERT_EQ(want.failure, "");
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(got.counters, want.counters);
        EXPECT_EQ(got.progress, want.progress);
        EXPECT_EQ(first_difference(*got.map, *want.map), "");
        EXPECT_TRUE(got.map->drop());
        EXPECT_FALSE(want.map->drop());
        EXPECT_EQ(got.map->nqubits(), w.nqubits);
        expect_tails_are_openers(*got.map);
        if (naive) {
            EXPECT_EQ(got.counters[1], got.counters[2]);
        } else {
            EXPECT_GE(got.counters[2], got.counters[1]);
            EXPECT_GE(got.counters[0], w.min_explored);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Search, SearchMatchesReference, ::testing::ValuesIn(workloads()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchFailures, PassThroughAfterTheSameProgress) {
    ChaCha12Rng rng = seeded(18);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const std::vector<std::vector<Instr32>> sets{{h(0), h(3)}, {cx(0, 5), h(1)}};
    for (const auto& instrs : sets) {
        for (const bool naive : {false, true}) {
            const SearchRun want = reference_search(ev, instrs, 4, naive ? KeyFn(naive_key) : KeyFn(class_key));
            const SearchRun got = actual_search(naive, ev, instrs, 4);
            EXPECT_EQ(want.failure.rfind("index out of bounds: the len is 3 but the index is ", 0), 0u)
                << want.failure;
            EXPECT_EQ(got.failure, want.failure);
            EXPECT_EQ(got.progress, want.progress);
            EXPECT_FALSE(got.map.has_value());
        }
    }
    ChaCha12Rng rng6 = seeded(19);
    const Evaluator six = Evaluator::from_random(6, rng6);
    const std::vector<Instr32> one{h(0)};
    for (const bool naive : {false, true}) {
        const SearchRun got = actual_search(naive, six, one, 2);
        EXPECT_EQ(got.failure.rfind("index out of bounds", 0), 0u) << got.failure;
        EXPECT_EQ(got.progress, "");
    }
}

// Gates that are not unitary can zero a state, and a zero state ties every
// qubit. With the projector p0 = |0><0| and a rotation r by pi/16 on qubit 0,
// p0 r^8 p0 = 0 is the first such circuit, and with h, t, tdg on qubit 1 the
// search meets it only after some thousand circuits, several rounds in.
TEST(SearchFailures, LateFailureReportedOnceWhereAOneByOneRunMeetsIt) {
    Matrix p(2, 2);
    p.at(0, 0) = {1.0, 0.0};
    const Gate16 p0 = Gate16::create("proj0", {}, std::move(p));
    const double th = 3.141592653589793 / 16;
    Matrix r(2, 2);
    r.at(0, 0) = {std::cos(th), 0.0};
    r.at(0, 1) = {-std::sin(th), 0.0};
    r.at(1, 0) = {std::sin(th), 0.0};
    r.at(1, 1) = {std::cos(th), 0.0};
    const Gate16 rot = Gate16::create("rot16", {}, std::move(r));
    const std::vector<Instr32> instrs{h(1), t(1), g1(gates::TDG(), 1), g1(p0, 0), g1(rot, 0)};

    ChaCha12Rng rng = seeded(26);
    const Evaluator ev = Evaluator::from_random(2, rng);
    SearchRun want, got;
    const std::string want_report =
        capture_fd(2, [&] { want = reference_search(ev, instrs, 20, KeyFn(class_key)); });
    const std::string got_report = capture_fd(2, [&] { got = actual_search(false, ev, instrs, 20); });
    ASSERT_EQ(want.failure, "Non-deterministic front permutation detected during evaluation");
    EXPECT_EQ(got.failure, want.failure);
    EXPECT_FALSE(got.map.has_value());
    EXPECT_EQ(got.progress, want.progress);
    EXPECT_GE(std::count(want.progress.begin(), want.progress.end(), '\n'), 12) << want.progress;
    // One report, from the calling thread, at the same place.
    EXPECT_EQ(got_report, want_report);
    std::size_t reports = 0;
    for (std::size_t at = 0; (at = got_report.find(want.failure, at)) != std::string::npos; at += 1)
        ++reports;
    EXPECT_EQ(reports, 1u) << got_report;
}

// A map handed on by moves keeps its lists after the maps it passed through
// are gone.
TEST(RawECCs, MovedMapKeepsItsLists) {
    ChaCha12Rng rng = seeded(20);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const auto instrs = RawECCs::instructions_of(3, {gates::H(), gates::T(), gates::CX()});
    const SearchRun want = reference_search(ev, instrs, 4, KeyFn(class_key));

    RawECCs target(ev);
    {
        std::optional<RawECCs> holder;
        {
            capture_stdout([&] { holder.emplace(RawECCs::search(ev, instrs, 4).first); });
        }
        RawECCs middle(std::move(*holder));
        holder.reset();
        target = std::move(middle);
    }
    EXPECT_EQ(first_difference(target, *want.map), "");
    EXPECT_TRUE(target.drop());
}

// ---------------------------------------------------------------------------

TEST(RawECCs, ConstructorHoldsTheEmptyCircuit) {
    ChaCha12Rng rng = seeded(21);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const RawECCs m(ev);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.nqubits(), 3u);
    EXPECT_FALSE(m.drop());
    const CircuitECC* root = m.find(ev.initial_key());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, 0u);
    EXPECT_EQ(root->front_gates.size(), 0u);
    EXPECT_EQ(root->back_gates.size(), 0u);
    ASSERT_EQ(root->circuits.size(), 1u);
    EXPECT_EQ(root->circuits[0].front_perm, Permut32::identity(3));
    EXPECT_EQ(root->circuits[0].back_perm, Permut32::identity(3));
    EXPECT_TRUE(root->circuits[0].circ.is_nil());
    EXPECT_EQ(m.find(ev.initial_key() ^ 1), nullptr);

    ChaCha12Rng rng6 = seeded(22);
    const Evaluator six = Evaluator::from_random(6, rng6);
    EXPECT_EQ(panic_text([&] { RawECCs m6(six); }).rfind("index out of bounds", 0), 0u);
}

TEST(RawECCs, AddEntryOnTwoQubits) {
    ChaCha12Rng rng = seeded(23);
    const Evaluator ev = Evaluator::from_random(2, rng);
    RawECCs m(ev);

    const std::vector<Instr32> c0{h(0)}, c1{h(1)};
    const EvalMultiple e0 = ev.evaluate_multiple(c0), e1 = ev.evaluate_multiple(c1);
    const std::uint64_t k = e0.true_back_state.hash_value();
    ASSERT_EQ(e1.true_back_state.hash_value(), k);

    const auto opened = m.add_entry(k, e0.pairs[0].front_perm, e0.pairs[0].back_perm_inv, InstrList(), c0);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->head(), h(0));
    EXPECT_TRUE(opened->tail().is_nil());
    EXPECT_EQ(m.size(), 2u);
    const CircuitECC* ecc = m.find(k);
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(ecc->size, 1u);
    const Instr32 front0 = h(0).apply_permutation(e0.pairs[0].front_perm.inv());
    EXPECT_EQ(to_vec(ecc->front_gates), std::vector<Instr32>{front0});
    EXPECT_EQ(to_vec(ecc->back_gates), std::vector<Instr32>{h(0).apply_permutation(e0.pairs[0].back_perm_inv)});

    // h(1) is h(0) seen through another frame: its front surface in the
    // class frame is the recorded one, so it is pruned.
    EXPECT_EQ(h(1).apply_permutation(e1.pairs[0].front_perm.inv()), front0);
    EXPECT_FALSE(m.add_entry(k, e1.pairs[0].front_perm, e1.pairs[0].back_perm_inv, InstrList(), c1).has_value());
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.find(k)->circuits.size(), 1u);
    EXPECT_EQ(m.find(k)->front_gates.size(), 1u);

    // Extending the stored list: the new cell's tail is the given list.
    const std::vector<Instr32> c2{h(0), t(1)};
    const Keyed k2 = class_key(ev, c2);
    ASSERT_EQ(m.find(k2.key), nullptr);
    const auto ext = m.add_entry(k2.key, k2.pairs[0].front_perm, k2.pairs[0].back_perm_inv, *opened, c2);
    ASSERT_TRUE(ext.has_value());
    EXPECT_EQ(ext->head(), t(1));
    EXPECT_EQ(ext->tail().cell(), opened->cell());
    EXPECT_EQ(m.find(k2.key)->size, 2u);
    EXPECT_EQ(m.size(), 3u);

    // An empty circuit has no last instruction to store, known key or not.
    const Permut32 id = Permut32::identity(2);
    for (const std::uint64_t key : {k, k ^ 0x5555})
        EXPECT_EQ(panic_text([&] { m.add_entry(key, id, id, InstrList(), {}); }).rfind("missing value", 0), 0u);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.find(k)->circuits.size(), 1u);
}

// Hand-derived on one qubit (one pair per evaluation): t and tdg open
// classes, t t = s and tdg tdg = sdg open classes of the largest size, and
// t tdg and tdg t are the identity, stored in the empty circuit's class. Its
// surface sets start empty, so neither is pruned.
TEST(RawECCs, IdentityCircuitsJoinTheEmptyCircuitsClass) {
    ChaCha12Rng rng = seeded(27);
    const Evaluator ev = Evaluator::from_random(1, rng);
    const Instr32 tdg = g1(gates::TDG(), 0);
    const std::vector<Instr32> instrs{t(0), tdg};
    std::optional<std::pair<RawECCs, SearchCounters>> r;
    capture_stdout([&] { r.emplace(RawECCs::search(ev, instrs, 2)); });
    const RawECCs& m = r->first;
    EXPECT_EQ(r->second, (SearchCounters{3, 6, 6}));
    EXPECT_EQ(m.size(), 5u);
    const CircuitECC* root = m.find(ev.initial_key());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, 0u);
    ASSERT_EQ(root->circuits.size(), 3u);
    EXPECT_TRUE(root->circuits[0].circ.is_nil());
    EXPECT_EQ(circuit_order(root->circuits[1].circ), (std::vector<Instr32>{t(0), tdg}));
    EXPECT_EQ(circuit_order(root->circuits[2].circ), (std::vector<Instr32>{tdg, t(0)}));
    EXPECT_EQ(to_vec(root->front_gates), (std::vector<Instr32>{t(0), tdg}));
    EXPECT_EQ(to_vec(root->back_gates), (std::vector<Instr32>{tdg, t(0)}));
    // Each identity extends the list of the class opener it was built from.
    for (std::size_t i = 1; i < 3; ++i) {
        const std::vector<Instr32> first{circuit_order(root->circuits[i].circ)[0]};
        const CircuitECC* opener = m.find(ev.evaluate(first).true_back_state.hash_value());
        ASSERT_NE(opener, nullptr);
        EXPECT_EQ(root->circuits[i].circ.tail().cell(), opener->circuits[0].circ.cell());
    }
}

// Opens a class under keys first_key, first_key + 1, ... for each prefix of
// `c` in turn; the last list returned holds all of `c`.
InstrList open_prefixes(RawECCs& m, std::span<const Instr32> c, std::uint64_t first_key) {
    const Permut32 id = Permut32::identity(m.nqubits());
    InstrList l;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const auto opened = m.add_entry(first_key + i, id, id, l, c.first(i + 1));
        EXPECT_TRUE(opened.has_value());
        l = opened.value_or(InstrList());
    }
    return l;
}

// Pruning on 3 qubits with hand-picked frames: the front surface is seen
// through the inverse of front_perm, the back surface through back_perm.
TEST(RawECCs, AddEntryPrunesBySurfacesInTheClassFrame) {
    ChaCha12Rng rng = seeded(24);
    const Evaluator ev = Evaluator::from_random(3, rng);
    RawECCs m(ev);
    const Permut32 id = Permut32::identity(3);
    const Permut32 c = Permut32::from_iter({1, 2, 0}); // c^-1 = (2, 0, 1)
    const std::uint64_t k = 0x1234'5678'9abc'def0;

    const std::vector<Instr32> opener{h(0), cx(0, 1), h(2)};
    const InstrList parent = open_prefixes(m, std::span(opener).first(2), 100);
    const auto opened = m.add_entry(k, id, id, parent, opener);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->tail().cell(), parent.cell());
    const CircuitECC& ecc = *m.find(k);
    EXPECT_EQ(ecc.size, 3u);
    EXPECT_EQ(to_vec(ecc.front_gates), (std::vector<Instr32>{h(0), h(2)}));
    EXPECT_EQ(to_vec(ecc.back_gates), (std::vector<Instr32>{h(2), cx(0, 1)}));
    EXPECT_EQ(circuit_order(*opened), opener);

    struct Case {
        const char* what;
        std::vector<Instr32> circ;
        Permut32 front_perm, back_perm;
        bool stored;
        std::vector<Instr32> front_after, back_after;
    };
    const std::vector<Case> cases{
        // cx(1, 2) through c^-1 is cx(0, 1), through c it would be cx(2, 0):
        // a new front gate either way, but only one of them is right.
        {"front frame new", {cx(1, 2)}, c, id, true, {h(0), h(2), cx(0, 1)}, {h(2), cx(0, 1), cx(1, 2)}},
        // h(0) through c^-1 is h(2), a recorded front gate (through c: h(1)).
        {"front redundant", {h(0)}, c, id, false, {}, {}},
        // h(1) through c is h(2), a recorded back gate (through c^-1: h(0));
        // the front surface t(0), h(1) is new.
        {"back redundant", {t(0), h(1)}, id, c, false, {}, {}},
        {"nothing known", {t(0), g1(gates::S(), 1)}, c, c, true,
         {h(0), h(2), cx(0, 1), t(2), g1(gates::S(), 0)},
         {h(2), cx(0, 1), cx(1, 2), g1(gates::S(), 2), t(1)}},
        // Offered again it is redundant on both sides.
        {"repeat", {t(0), g1(gates::S(), 1)}, c, c, false, {}, {}},
    };
    std::size_t stored = 1;
    std::vector<Instr32> front_now = to_vec(ecc.front_gates), back_now = to_vec(ecc.back_gates);
    std::uint64_t prefix_key = 200;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        const InstrList circ_parent = open_prefixes(m, std::span(cs.circ).first(cs.circ.size() - 1), prefix_key);
        prefix_key += 10;
        const std::size_t classes = m.size();
        const auto r = m.add_entry(k, cs.front_perm, cs.back_perm, circ_parent, cs.circ);
        EXPECT_FALSE(r.has_value());
        const CircuitECC& e = *m.find(k);
        EXPECT_EQ(m.size(), classes);
        if (cs.stored) {
            ++stored;
            front_now = cs.front_after;
            back_now = cs.back_after;
            ASSERT_EQ(e.circuits.size(), stored);
            const CircTriple& last = e.circuits[stored - 1];
            EXPECT_EQ(last.front_perm, cs.front_perm);
            EXPECT_EQ(last.back_perm, cs.back_perm);
            EXPECT_EQ(circuit_order(last.circ), cs.circ);
            EXPECT_EQ(last.circ.tail().cell(), circ_parent.cell());
        }
        EXPECT_EQ(e.circuits.size(), stored);
        EXPECT_EQ(to_vec(e.front_gates), front_now);
        EXPECT_EQ(to_vec(e.back_gates), back_now);
        EXPECT_EQ(e.size, 3u);
        EXPECT_EQ(circuit_order(e.circuits.front().circ), opener);
    }
}

TEST(RawECCs, InstructionsOf) {
    using namespace gates;
    struct Case {
        std::uint32_t n;
        std::vector<Gate16> gates;
        std::vector<Instr32> want;
    };
    const std::vector<Case> cases{
        {3,
         {H(), CX()},
         {h(0), h(1), cx(0, 1), cx(1, 0), h(2), cx(0, 2), cx(1, 2), cx(2, 0), cx(2, 1)}},
        {3,
         {CX(), H()},
         {h(0), h(1), cx(0, 1), cx(1, 0), h(2), cx(0, 2), cx(1, 2), cx(2, 0), cx(2, 1)}},
        {2, {T()}, {t(0), g1(TDG(), 0), t(1), g1(TDG(), 1)}},
        {1, {TDG()}, {t(0), g1(TDG(), 0)}},
        {2, {H()}, {h(0), h(1)}},
        {2, {H(), H()}, {h(0), h(0), h(1), h(1)}},
        {1, {T(), T()}, {t(0), t(0), g1(TDG(), 0)}},
        {2, {S(), X()}, {g1(X(), 0), g1(S(), 0), g1(SDG(), 0), g1(X(), 1), g1(S(), 1), g1(SDG(), 1)}},
        {0, {H(), CX()}, {}},
        {3, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawECCs::instructions_of(c.n, c.gates), c.want) << c.n << " qubits: " << text(c.want);

    Matrix toffoli(8, 8);
    for (std::size_t r = 0; r < 8; ++r)
        toffoli.at(r >= 6 ? 13 - r : r, r) = {1.0, 0.0};
    const Gate16 ccx = Gate16::create("toffoli", {}, std::move(toffoli));
    ASSERT_EQ(ccx.nqargs(), 3u);
    Matrix scalar(1, 1);
    scalar.at(0, 0) = {0.0, 1.0};
    const Gate16 phase = Gate16::create("iphase", {}, std::move(scalar));
    ASSERT_EQ(phase.nqargs(), 0u);
    for (const Gate16 bad : {ccx, phase})
        for (const std::uint32_t n : {0u, 3u})
            EXPECT_EQ(panic_text([&] { RawECCs::instructions_of(n, {H(), bad}); }),
                      "Only 1 and 2 qubit instructions are supported")
                << bad.to_string() << " on " << n;

    ChaCha12Rng rng = seeded(25);
    const Evaluator ev = Evaluator::from_random(2, rng);
    EXPECT_EQ(panic_text([&] { RawECCs::generate(ev, {ccx}, 2); }), "Only 1 and 2 qubit instructions are supported");

    // Every adjoint is registered before any gate is placed, and stays.
    Matrix u(2, 2);
    u.at(0, 0) = {1.0, 0.0};
    u.at(1, 1) = {std::cos(0.3141), std::sin(0.3141)};
    const Gate16 fresh = Gate16::create("instructions_of_fresh", {}, std::move(u));
    const std::size_t before = instruction_set_len();
    EXPECT_EQ(panic_text([&] { RawECCs::generate(ev, {ccx, fresh}, 2); }),
              "Only 1 and 2 qubit instructions are supported");
    ASSERT_EQ(instruction_set_len(), before + 1);
    EXPECT_EQ(fresh.adjoint().idx, before);
    EXPECT_EQ(fresh.adjoint().adjoint(), fresh);
}

} // namespace
} // namespace vd
