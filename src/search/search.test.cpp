/*
 * Checks that the parallel, round-based search gives the same map, counters, observer steps and
 * failures as a reference search that takes one circuit at a time and uses only public pieces.
 * actual_search runs search or search_naive with a Recorder observer while stdout is captured, and
 * reference_search replays the breadth-first loop directly. The two first_difference overloads
 * turn step lists and maps, the latter through ClassView snapshots, into a text naming the first
 * mismatch, so an empty string means equal. Parametrised workloads cover several gate sets and
 * sizes; the other tests cover long instruction lists, failures, moved maps, a hand-derived
 * one-qubit case and instructions_of.
 */
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

#include "gates/matrix.hpp"
#include "search/raw_eccs_testing.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

// Everything descriptor `target` receives while `f` runs (failure reports
// bypass stdio).
std::string capture_fd(int target, const std::function<void()>& f) {
    // Flushing every C stream first sends output buffered before the capture to the original
    // descriptor instead of into the temporary file.
    std::fflush(nullptr);
    // mkstemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a pointer to a literal.
    char path[] = "/tmp/vd_search_testXXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::unlink(path);
    // A duplicate of the original descriptor is kept so that target can be pointed back at it
    // after f returns.
    const int saved = ::dup(target);
    ::dup2(fd, target);
    // Restoring in a destructor puts the descriptor back even when f throws; it flushes first so
    // stdio output that f buffered reaches the file before target reverts.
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
        // While f runs, every write to target, including direct descriptor writes that bypass
        // stdio, lands in the unlinked temporary file.
        f();
    }
    // The writes left the file offset at the end of the data, so it is rewound before reading it
    // back.
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    // Reads in 4096-byte chunks until read returns 0 at end of file or a negative value on error.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// What an observer is told of one explored circuit.
struct Step {
    SearchCounters counters;
    // An owned copy, because SearchStep's span is valid only during the exploring call.
    std::vector<Instr32> circuit;
    std::size_t queued, classes;
    friend bool operator==(const Step&, const Step&) = default;
};

std::string describe(const Step& s) {
    return fmt::format("#{} [{}] ({} queued, {} classes, {} evaluated, {} offered)", s.counters.explored,
                       text(s.circuit), s.queued, s.classes, s.counters.evaluated, s.counters.offered);
}

// The first difference between two step sequences, or "".
std::string first_difference(const std::vector<Step>& got, const std::vector<Step>& want) {
    // Compares the common prefix first, so a differing step is reported ahead of a mere difference
    // in length.
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (!(got[i] == want[i]))
            return fmt::format("step {}: got {}, want {}", i, describe(got[i]), describe(want[i]));
    if (got.size() != want.size())
        return fmt::format("{} steps, want {}", got.size(), want.size());
    return "";
}

class Recorder final : public SearchObserver {
public:
    std::vector<Step> steps;
    // Copies the circuit out of the span at once, since the span must not be kept after the call
    // returns.
    void exploring(const SearchStep& s) override {
        steps.push_back({s.counters, std::vector<Instr32>(s.circuit.begin(), s.circuit.end()), s.queued, s.classes});
    }
};

// ---------------------------------------------------------------------------
// The search one circuit at a time, from the public pieces only.

using KeyFn = std::function<Keyed(const Evaluator&, std::span<const Instr32>)>;

// Replays the whole circuit from the backtrack state on every call, with no cached prefix, and
// always returns exactly one identity pair, so each evaluation makes one offer.
Keyed naive_key(const Evaluator& ev, std::span<const Instr32> c) {
    StateVec s = ev.backtrack_state();
    for (const Instr32& x : c)
        s.apply(x);
    s.normalize_arg();
    const Permut32 id = Permut32::identity(ev.nqubits());
    return {s.hash_value(), PermPairs{PermPair{id, id}}};
}

// map is filled only when the run finishes; after a failure it stays empty and failure holds the
// message.
struct SearchRun {
    std::optional<RawECCs> map;
    SearchCounters counters{};
    std::vector<Step> steps;
    std::string failure; // message of the internal failure that stopped the run
};

// The one-by-one breadth-first search that the parallel search must reproduce exactly: one circuit
// popped from the queue, then every instruction appended in turn and each returned pair offered to
// the map.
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
            // The step is recorded before any extension is evaluated, with the queue size after
            // the pop and the class count before, matching what an observer receives.
            run.steps.push_back({c, instr_vec, queue.size(), map.size()});
            for (const Instr32& instr : instrs) {
                instr_vec.push_back(instr);
                const Keyed k = keyer(ev, instr_vec);
                for (const PermPair& p : k.pairs) {
                    const auto opened = map.add_entry(k.key, p.front_perm, p.back_perm_inv, circ, instr_vec);
                    // instr_vec already holds the appended instruction, so with max_size 2 the
                    // one-instruction openers are queued while two-instruction openers are stored
                    // but never explored, matching the expand test in run.
                    if (opened && instr_vec.size() < max_size)
                        queue.push_back(*opened);
                    ++c.offered;
                }
                instr_vec.pop_back();
                ++c.evaluated;
            }
            ++c.explored;
        }
    } catch (const Panic& p) {
        run.failure = p.message();
        return run;
    }
    run.map.emplace(std::move(map));
    return run;
}

// The search with a recording observer. It writes nothing to the console.
SearchRun actual_search(bool naive, const Evaluator& ev, std::span<const Instr32> instrs, std::uint32_t max_size) {
    SearchRun run;
    Recorder recorder;
    const std::string out = capture_fd(1, [&] {
        try {
            auto [map, counters] = naive ? search_naive(ev, instrs, max_size, &recorder)
                                         : search(ev, instrs, max_size, &recorder);
            run.map.emplace(std::move(map));
            run.counters = counters;
        } catch (const Panic& p) {
            run.failure = p.message();
        }
    });
    // The search reports only through its observer, so nothing may reach stdout.
    EXPECT_EQ(out, "");
    run.steps = std::move(recorder.steps);
    return run;
}

// A class snapshot with each stored list turned into a circuit-order vector, so that two maps
// compare by contents rather than by list cells.
struct ClassView {
    std::uint32_t size;
    std::vector<Instr32> front, back;
    std::vector<std::tuple<Permut32, Permut32, std::vector<Instr32>>> circuits;
    friend bool operator==(const ClassView&, const ClassView&) = default;
};

std::string describe(std::uint64_t key, const ClassView& c) {
    std::string s = fmt::format("key {:#x}: size {}, front [{}], back [{}]", key, c.size, text(c.front),
                                text(c.back));
    for (const auto& [f, b, instrs] : c.circuits)
        s += fmt::format("\n    ({}, [{}], {})", f.to_string(), text(instrs), b.to_string());
    return s;
}

// Entries come out in the map's iteration order, which the order check below relies on.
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
    // std::map keeps only the first of equal keys, so a smaller index than listing means a key was
    // listed twice.
    if (gm.size() != g.size())
        return "search map repeats a key";
    for (const auto& [k, v] : wm) {
        auto it = gm.find(k);
        if (it == gm.end())
            return "missing in search: " + describe(k, *v);
        if (!(*it->second == *v))
            return "search has " + describe(k, *it->second) + "\nreference has " + describe(k, *v);
        // Also checks that lookup by key finds every class that iteration lists.
        if (got.find(k) == nullptr)
            return fmt::format("find({:#x}) misses a listed class", k);
    }
    for (const auto& [k, v] : gm)
        if (!wm.count(k))
            return "only in search: " + describe(k, *v);
    // With the key sets known to match, the lists are compared position by position to check
    // iteration order as well.
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i].first != w[i].first)
            return fmt::format("iteration order differs at class {}: {:#x} vs {:#x}", i, g[i].first, w[i].first);
    if (got.size() != want.size() || got.size() != g.size())
        return fmt::format("size() {} vs {} ({} listed)", got.size(), want.size(), g.size());
    return "";
}

// A stored circuit costs one cell: its tail is the list of a class opener.
void expect_tails_are_openers(const RawECCs& m) {
    // nullptr is seeded into the set, so a tail whose cell() is null is accepted.
    std::set<const void*> openers{nullptr};
    // The first stored circuit of each class is taken as the class opener.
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
    // With max_size 0 or 1 no extension is queued, since the appended size is never below
    // max_size, so only the empty circuit is explored; empty_set has no instructions, so it
    // explores one circuit and evaluates none.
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

// A seeded random evaluator per workload; the naive keyer runs too where naive_too is set.
TEST_P(SearchMatchesReference, MapsCountersAndSteps) {
    const Workload& w = GetParam();
    ChaCha12Rng rng = seeded(w.seed);
    const Evaluator ev = Evaluator::from_random(w.nqubits, rng);
    const std::vector<Instr32> instrs = instructions_of(w.nqubits, w.gates);

    for (const bool naive : {false, true}) {
        if (naive && !w.naive_too)
            continue;
        SCOPED_TRACE(naive ? "search_naive" : "search");
        const SearchRun want = reference_search(ev, instrs, w.max_size, naive ? KeyFn(naive_key) : KeyFn(class_key));
        const SearchRun got = actual_search(naive, ev, instrs, w.max_size);
        ASSERT_EQ(want.failure, "");
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(got.counters, want.counters);
        EXPECT_EQ(first_difference(got.steps, want.steps), "");
        EXPECT_EQ(first_difference(*got.map, *want.map), "");
        // Only run calls set_made_cells, so the search's map has made cells and the reference's
        // does not.
        EXPECT_TRUE(got.map->made_cells());
        EXPECT_FALSE(want.map->made_cells());
        EXPECT_EQ(got.map->nqubits(), w.nqubits);
        expect_tails_are_openers(*got.map);
        if (naive) {
            // The naive keyer returns exactly one pair per evaluation, so offers and evaluations
            // must match.
            EXPECT_EQ(got.counters.evaluated, got.counters.offered);
        } else {
            // The class keyer may return several pairs per evaluation, so offers can exceed
            // evaluations but not fall below them.
            EXPECT_GE(got.counters.offered, got.counters.evaluated);
            EXPECT_GE(got.counters.explored, w.min_explored);
        }
    }
}

// Names each instantiation after its workload.
INSTANTIATE_TEST_SUITE_P(Search, SearchMatchesReference, ::testing::ValuesIn(workloads()),
                         [](const auto& test) { return std::string(test.param.name); });

// A long instruction list makes many offers per circuit, so rounds take
// fewer circuits; results, counters and steps stay those of a one-by-one run.
TEST(Search, LongInstructionListsInSmallerRounds) {
    ChaCha12Rng rng = seeded(28);
    const Evaluator ev = Evaluator::from_random(3, rng);
    // H, T and CX on 3 qubits give 15 instructions: T's adjoint TDG is added, H and CX are their
    // own adjoints, so 3 one-qubit gates times 3 qubits plus 6 ordered CX placements.
    const std::vector<Instr32> once = instructions_of(3, {gates::H(), gates::T(), gates::CX()});
    std::vector<Instr32> instrs;
    // 200 copies make 3000 instructions; round_circuits divides a fixed byte budget by the list
    // length, so each round takes fewer circuits.
    for (int i = 0; i < 200; ++i)
        instrs.insert(instrs.end(), once.begin(), once.end());
    ASSERT_LT(round_circuits(instrs.size()), round_circuits(once.size()));
    for (const bool naive : {false, true}) {
        SCOPED_TRACE(naive ? "search_naive" : "search");
        // The naive map grows faster, so it is searched to a smaller size.
        const std::uint32_t size = naive ? 3 : 4;
        const SearchRun want = reference_search(ev, instrs, size, naive ? KeyFn(naive_key) : KeyFn(class_key));
        const SearchRun got = actual_search(naive, ev, instrs, size);
        // More than one round of the smaller size.
        ASSERT_GT(want.counters.explored, round_circuits(instrs.size()));
        EXPECT_EQ(got.counters, want.counters);
        EXPECT_EQ(first_difference(got.steps, want.steps), "");
        EXPECT_EQ(first_difference(*got.map, *want.map), "");
        // The repeats find the classes of the list given once.
        const SearchRun short_list = actual_search(naive, ev, once, size);
        // Repeated instructions give the same keys as their first copies and open no new classes,
        // so class and explored counts equal those of the single list.
        EXPECT_EQ(got.map->size(), short_list.map->size());
        EXPECT_EQ(got.counters.explored, short_list.counters.explored);
    }
}

TEST(SearchFailures, PassThroughAfterTheSameSteps) {
    ChaCha12Rng rng = seeded(18);
    const Evaluator ev = Evaluator::from_random(3, rng);
    // Qubits 3 and 5 are out of range for the 3-qubit evaluator, so an evaluation panics; in the
    // first set h(0) succeeds before h(3) fails.
    const std::vector<std::vector<Instr32>> sets{{h(0), h(3)}, {cx(0, 5), h(1)}};
    for (const auto& instrs : sets) {
        for (const bool naive : {false, true}) {
            const SearchRun want = reference_search(ev, instrs, 4, naive ? KeyFn(naive_key) : KeyFn(class_key));
            const SearchRun got = actual_search(naive, ev, instrs, 4);
            EXPECT_EQ(want.failure.rfind("index out of bounds: the len is 3 but the index is ", 0), 0u)
                << want.failure;
            EXPECT_EQ(got.failure, want.failure);
            EXPECT_EQ(first_difference(got.steps, want.steps), "");
            // A failed search hands back no map.
            EXPECT_FALSE(got.map.has_value());
        }
    }
    ChaCha12Rng rng6 = seeded(19);
    const Evaluator six = Evaluator::from_random(6, rng6);
    const std::vector<Instr32> one{h(0)};
    for (const bool naive : {false, true}) {
        // On the 6-qubit evaluator the failure must come before any circuit is reported to the
        // observer.
        const SearchRun got = actual_search(naive, six, one, 2);
        EXPECT_EQ(got.failure.rfind("index out of bounds", 0), 0u) << got.failure;
        EXPECT_TRUE(got.steps.empty());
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
    // The rotation angle pi/16 from the comment above, so r^8 turns by pi/2.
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
    // Both runs capture stderr, where failure reports are written, so the parallel search's report
    // can be compared with the reference's.
    const std::string want_report = capture_fd(2, [&] { want = reference_search(ev, instrs, 20, KeyFn(class_key)); });
    const std::string got_report = capture_fd(2, [&] { got = actual_search(false, ev, instrs, 20); });
    ASSERT_EQ(want.failure, "Non-deterministic front permutation detected during evaluation");
    EXPECT_EQ(got.failure, want.failure);
    EXPECT_FALSE(got.map.has_value());
    EXPECT_EQ(first_difference(got.steps, want.steps), "");
    // At least 4800 steps, so the failure is met several rounds into the search rather than in the
    // first one.
    EXPECT_GE(want.steps.size(), 12u * 400u);
    // One report, from the calling thread, at the same place.
    EXPECT_EQ(got_report, want_report);
    std::size_t reports = 0;
    // Advances by one character, so even overlapping occurrences of the message are counted.
    for (std::size_t at = 0; (at = got_report.find(want.failure, at)) != std::string::npos; at += 1)
        ++reports;
    EXPECT_EQ(reports, 1u) << got_report;
}

// A map handed on by moves keeps its lists after the maps it passed through
// are gone. No observer: the same map.
TEST(Search, MovedMapKeepsItsLists) {
    ChaCha12Rng rng = seeded(20);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const auto instrs = instructions_of(3, {gates::H(), gates::T(), gates::CX()});
    const SearchRun want = reference_search(ev, instrs, 4, KeyFn(class_key));

    RawECCs target(ev);
    {
        std::optional<RawECCs> holder;
        // The search result's map is moved out of the pair into an optional that is destroyed
        // below.
        holder.emplace(search(ev, instrs, 4).first);
        RawECCs middle(std::move(*holder));
        holder.reset();
        // Move-assignment replaces the map target already held; by now the maps it passed through
        // are gone.
        target = std::move(middle);
    }
    EXPECT_EQ(first_difference(target, *want.map), "");
    EXPECT_TRUE(target.made_cells());
}

// Hand-derived on one qubit (one pair per evaluation): t and tdg open
// classes, t t = s and tdg tdg = sdg open classes of the largest size, and
// t tdg and tdg t are the identity, stored in the empty circuit's class. Its
// surface sets start empty, so neither is pruned.
TEST(Search, IdentityCircuitsJoinTheEmptyCircuitsClass) {
    ChaCha12Rng rng = seeded(27);
    const Evaluator ev = Evaluator::from_random(1, rng);
    const Instr32 tdg = g1(gates::TDG(), 0);
    const std::vector<Instr32> instrs{t(0), tdg};
    // Explored 3 (the empty circuit, t, tdg), evaluated 3 circuits times 2 instructions = 6,
    // offered 6 at one pair each; the map holds the root, t, tdg, t t and tdg tdg, 5 classes.
    const auto [m, counters] = search(ev, instrs, 2);
    EXPECT_EQ(counters, (SearchCounters{3, 6, 6}));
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
        // The identity's first instruction, evaluated alone, keys the class that opened the list
        // the identity extends.
        const std::vector<Instr32> first{circuit_order(root->circuits[i].circ)[0]};
        const CircuitECC* opener = m.find(ev.evaluate(first).true_back_state.hash_value());
        ASSERT_NE(opener, nullptr);
        // The tail shares the opener's cell rather than holding a copy of it.
        EXPECT_EQ(root->circuits[i].circ.tail().cell(), opener->circuits[0].circ.cell());
    }
}

// instructions_of sorts gates by (nqargs, idx), places each on every qubit or ordered qubit pair,
// then stable-sorts by largest qubit, so h(0) comes before h(1), cx(0,1), cx(1,0) whatever order
// the gates were given in.
TEST(Search, InstructionsOf) {
    using namespace gates;
    struct Case {
        std::uint32_t n;
        std::vector<Gate16> gates;
        std::vector<Instr32> want;
    };
    // Only added adjoints are de-duplicated: {T, T} keeps both T's and adds TDG once, since the
    // second TDG is found after the first was pushed, while {H, H} gives every placement twice.
    const std::vector<Case> cases{
        {3, {H(), CX()}, {h(0), h(1), cx(0, 1), cx(1, 0), h(2), cx(0, 2), cx(1, 2), cx(2, 0), cx(2, 1)}},
        {3, {CX(), H()}, {h(0), h(1), cx(0, 1), cx(1, 0), h(2), cx(0, 2), cx(1, 2), cx(2, 0), cx(2, 1)}},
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
        EXPECT_EQ(instructions_of(c.n, c.gates), c.want) << c.n << " qubits: " << text(c.want);

    Matrix toffoli(8, 8);
    for (std::size_t r = 0; r < 8; ++r)
        toffoli.at(r >= 6 ? 13 - r : r, r) = {1.0, 0.0};
    const Gate16 ccx = Gate16::create("toffoli", {}, std::move(toffoli));
    ASSERT_EQ(ccx.nqargs(), 3u);
    Matrix scalar(1, 1);
    scalar.at(0, 0) = {0.0, 1.0};
    const Gate16 phase = Gate16::create("iphase", {}, std::move(scalar));
    ASSERT_EQ(phase.nqargs(), 0u);
    // The switch runs for every gate before its placement loops, so the panic comes even on 0
    // qubits, where no placement would be made.
    for (const Gate16 bad : {ccx, phase})
        for (const std::uint32_t n : {0u, 3u})
            EXPECT_EQ(panic_text([&] {
                          instructions_of(n, {H(), bad});
                      }),
                      "Only 1 and 2 qubit instructions are supported")
                << bad.to_string() << " on " << n;

    ChaCha12Rng rng = seeded(25);
    const Evaluator ev = Evaluator::from_random(2, rng);
    // generate panics through instructions_of before any search starts.
    EXPECT_EQ(panic_text([&] { generate(ev, {ccx}, 2); }), "Only 1 and 2 qubit instructions are supported");

    // Every adjoint is registered before any gate is placed, and stays.
    Matrix u(2, 2);
    u.at(0, 0) = {1.0, 0.0};
    u.at(1, 1) = {std::cos(0.3141), std::sin(0.3141)};
    const Gate16 fresh = Gate16::create("instructions_of_fresh", {}, std::move(u));
    const std::size_t before = instruction_set_len();
    // Gates are sorted by argument count, so fresh is placed before the three-qubit gate panics,
    // but its adjoint was registered in the earlier adjoint pass.
    EXPECT_EQ(panic_text([&] { generate(ev, {ccx, fresh}, 2); }), "Only 1 and 2 qubit instructions are supported");
    // Exactly one new registration, fresh's adjoint, which takes the next index and whose adjoint
    // is fresh again.
    ASSERT_EQ(instruction_set_len(), before + 1);
    EXPECT_EQ(fresh.adjoint().idx, before);
    EXPECT_EQ(fresh.adjoint().adjoint(), fresh);
}

} // namespace
} // namespace vd
