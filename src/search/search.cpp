#include "search/search.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>

#include "state/state_vec.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {

using InstrVec = boost::container::small_vector<Instr32, 16>;

// Keys a circuit by its class through the evaluator. The forward state of
// the explored prefix is kept un-normalised, so each appended instruction
// costs one gate forward.
class ClassKeyer {
public:
    explicit ClassKeyer(const Evaluator& ev)
        : ev_(ev), prefix_(ev.initial_state()), forward_(prefix_), true_back_(prefix_) {}

    void begin(std::span<const Instr32> prefix) {
        prefix_ = ev_.initial_state();
        adjoints_.clear();
        for (const Instr32& x : prefix) {
            prefix_.apply(x);
            adjoints_.push_back(x.adjoint());
        }
    }

    // `instr_vec` is the prefix with one instruction appended.
    std::uint64_t key(std::span<const Instr32> instr_vec, PermPairs& pairs) {
        const Instr32& last = instr_vec.back();
        forward_ = prefix_;
        forward_.apply(last);
        forward_.normalize_arg();
        const OrderPerms candidates = forward_.get_orderinfo().as_perms();
        adjoints_.push_back(last.adjoint());
        ev_.backward(candidates, adjoints_, true_back_, pairs);
        adjoints_.pop_back();
        return true_back_.hash_value();
    }

private:
    const Evaluator& ev_;
    StateVec prefix_, forward_, true_back_;
    Adjoints adjoints_;
};

// Keys a circuit by the plain run of the backtrack state.
class NaiveKeyer {
public:
    explicit NaiveKeyer(const Evaluator& ev)
        : ev_(ev), prefix_(ev.backtrack_state()), state_(prefix_), id_(Permut32::identity(ev.nqubits())) {}

    void begin(std::span<const Instr32> prefix) {
        prefix_ = ev_.backtrack_state();
        for (const Instr32& x : prefix)
            prefix_.apply(x);
    }

    std::uint64_t key(std::span<const Instr32> instr_vec, PermPairs& pairs) {
        state_ = prefix_;
        state_.apply(instr_vec.back());
        state_.normalize_arg();
        pairs.clear();
        pairs.push_back({id_, id_});
        return state_.hash_value();
    }

private:
    const Evaluator& ev_;
    StateVec prefix_, state_;
    Permut32 id_;
};

// One offer of a circuit to the map, made ahead by a worker: the key, the
// evaluation's pair, and the surface in the class frame; `opened` is filled
// when the offer is applied.
struct Offer {
    std::uint64_t key;
    PermPair pair;
    Instr32 last;
    std::uint32_t size; // instructions, `last` included
    InstrList circ;     // the stored list `last` extends
    SurfaceFrame frame;
    InstrList opened; // the new list when the offer opened a class
};

// One explored circuit: for each instruction evaluated, its offers.
struct Explored {
    InstrVec circuit;                      // the explored circuit, in circuit order
    std::vector<std::uint32_t> offers_end; // one entry per instruction evaluated
    std::vector<Offer> offers;
    std::optional<Panic> failure; // what stopped the evaluations, if anything
};

template <class Keyer>
void explore(Keyer& keyer, InstrList circ, std::span<const Instr32> instrs, Explored& out) {
    out.offers_end.clear();
    out.offers.clear();
    out.failure.reset();
    circuit_of(circ, out.circuit);
    InstrVec instr_vec(out.circuit.begin(), out.circuit.end());
    PermPairs pairs;
    try {
        keyer.begin(instr_vec);
        for (const Instr32& instr : instrs) {
            instr_vec.push_back(instr);
            const std::uint64_t key = keyer.key(instr_vec, pairs);
            for (const PermPair& pair : pairs)
                out.offers.push_back({key, pair, instr, static_cast<std::uint32_t>(instr_vec.size()), circ,
                                      surface_frame(instr_vec, pair.front_perm, pair.back_perm_inv), InstrList()});
            instr_vec.pop_back();
            out.offers_end.push_back(static_cast<std::uint32_t>(out.offers.size()));
        }
    } catch (const Panic& p) {
        out.failure = p;
    }
}

// A round takes only lists already queued, so circuits are explored in the
// order of a one-by-one run. It holds every offer of its circuits until they
// are applied, and two rounds are in flight (one applied while the next is
// explored): a round takes as many circuits as fit the budget below at one
// pair per evaluation, as nearly all have, and at most enough to keep the
// workers busy.
constexpr std::size_t kRoundBytes = std::size_t(16) << 20;
constexpr std::size_t kMaxRoundCircuits = 2048;

struct Round {
    std::vector<InstrList> lists;
    std::vector<Explored> explored;
    std::vector<Offer*> by_shard;
    std::vector<std::uint32_t> shard_end;

    void take(std::deque<InstrList>& queue, std::size_t most) {
        const std::size_t n = std::min(queue.size(), most);
        lists.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        if (explored.size() < n)
            explored.resize(n);
    }
};

// Applies every offer of a round, shard by shard in parallel; within a shard
// in the round's order, which is the order of a one-by-one run.
void apply_round(RawECCs& map, Round& round) {
    constexpr std::size_t kShards = RawECCs::kShards;
    const std::size_t n = round.lists.size();
    round.shard_end.assign(kShards, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (const Offer& o : round.explored[i].offers)
            ++round.shard_end[RawECCs::shard_of(o.key)];
    std::uint32_t total = 0;
    for (std::uint32_t& end : round.shard_end) {
        total += end;
        end = total;
    }
    round.by_shard.resize(total);
    std::vector<std::uint32_t> fill(kShards);
    for (std::size_t s = 0; s < kShards; ++s)
        fill[s] = s == 0 ? 0 : round.shard_end[s - 1];
    for (std::size_t i = 0; i < n; ++i)
        for (Offer& o : round.explored[i].offers)
            round.by_shard[fill[RawECCs::shard_of(o.key)]++] = &o;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kShards, 1), [&](const auto& r) {
        for (std::size_t s = r.begin(); s != r.end(); ++s)
            for (std::uint32_t j = s == 0 ? 0 : round.shard_end[s - 1]; j < round.shard_end[s]; ++j) {
                Offer& o = *round.by_shard[j];
                const auto opened = map.add_entry(o.key, o.pair.front_perm, o.pair.back_perm_inv, o.frame, o.circ,
                                                  o.last, o.size);
                o.opened = opened ? *opened : InstrList();
            }
    });
}

// The breadth-first loop; Keyer gives a circuit's key and pairs.
template <class Keyer>
SearchResult run(const Evaluator& evaluator, std::span<const Instr32> instrs, std::uint32_t max_size,
                 SearchObserver* observer) {
    RawECCs map(evaluator);
    tbb::enumerable_thread_specific<Keyer> keyers([&] { return Keyer(evaluator); });
    const std::size_t per_round = round_circuits(instrs.size());
    // Rounds cut short by the budget have long circuits: one task each.
    const std::size_t grain = per_round < kMaxRoundCircuits ? 1 : 4;
    const auto explore_round = [&](Round& r) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.lists.size(), grain), [&](const auto& range) {
            DeferPanicReports defer;
            Keyer& keyer = keyers.local();
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                explore(keyer, r.lists[i], instrs, r.explored[i]);
        });
    };

    std::deque<InstrList> queue{InstrList()};
    SearchCounters counters;
    Round cur, next;
    // The first round is the empty circuit alone: one task evaluates each
    // instruction in order, so adjoints register as in a one-by-one run.
    cur.take(queue, 1);
    worker_pool().execute([&] { explore_round(cur); });
    while (!cur.lists.empty()) {
        std::size_t classes = map.size();
        // The next round's lists are queued already; explore them while this
        // round's offers are applied.
        next.take(queue, per_round);
        worker_pool().execute(
            [&] { tbb::parallel_invoke([&] { apply_round(map, cur); }, [&] { explore_round(next); }); });
        // Replay the round one circuit at a time: counters, reports, the
        // queue, and a failure where a one-by-one run meets it.
        const std::size_t n = cur.lists.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Explored& e = cur.explored[i];
            if (observer)
                observer->exploring({counters, e.circuit, queue.size() + next.lists.size() + (n - i - 1), classes});
            const bool expand = e.circuit.size() + 1 < max_size;
            std::uint32_t j = 0;
            for (std::size_t k = 0; k < instrs.size(); ++k) {
                if (k == e.offers_end.size())
                    replay_panic(*e.failure);
                for (; j < e.offers_end[k]; ++j) {
                    if (!e.offers[j].opened.is_nil()) {
                        ++classes;
                        if (expand)
                            queue.push_back(e.offers[j].opened);
                    }
                    ++counters.offered;
                }
                ++counters.evaluated;
            }
            ++counters.explored;
        }
        std::swap(cur, next);
        if (cur.lists.empty() && !queue.empty()) {
            cur.take(queue, per_round);
            worker_pool().execute([&] { explore_round(cur); });
        }
    }
    map.set_made_cells();
    return {std::move(map), counters};
}

} // namespace

std::size_t round_circuits(std::size_t ninstrs) {
    const std::size_t per_circuit = std::max<std::size_t>(ninstrs, 1) *
                                    (sizeof(Offer) + sizeof(Offer*) + sizeof(std::uint32_t));
    return std::clamp<std::size_t>(kRoundBytes / per_circuit, 1, kMaxRoundCircuits);
}

SearchResult search(const Evaluator& evaluator, std::span<const Instr32> instrs, std::uint32_t max_size,
                    SearchObserver* observer) {
    return run<ClassKeyer>(evaluator, instrs, max_size, observer);
}

SearchResult search_naive(const Evaluator& evaluator, std::span<const Instr32> instrs, std::uint32_t max_size,
                          SearchObserver* observer) {
    return run<NaiveKeyer>(evaluator, instrs, max_size, observer);
}

std::vector<Instr32> instructions_of(std::uint32_t nqubits, std::vector<Gate16> gates) {
    std::vector<Gate16> adjoint_gates;
    adjoint_gates.reserve(gates.size());
    for (Gate16 g : gates)
        adjoint_gates.push_back(g.adjoint());
    for (Gate16 a : adjoint_gates)
        if (std::find(gates.begin(), gates.end(), a) == gates.end())
            gates.push_back(a);
    std::stable_sort(gates.begin(), gates.end(),
                     [](Gate16 a, Gate16 b) { return std::pair(a.nqargs(), a.idx) < std::pair(b.nqargs(), b.idx); });

    std::vector<Instr32> instructions;
    for (Gate16 g : gates) {
        switch (g.nqargs()) {
        case 1:
            for (std::uint32_t i = 0; i < nqubits; ++i)
                instructions.push_back({g, QArgs16(static_cast<std::uint8_t>(i), QArgs16::kAbsent)});
            break;
        case 2:
            for (std::uint32_t i = 0; i < nqubits; ++i)
                for (std::uint32_t j = 0; j < nqubits; ++j)
                    if (j != i)
                        instructions.push_back(
                            {g, QArgs16(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j))});
            break;
        default:
            panic("Only 1 and 2 qubit instructions are supported");
        }
    }
    std::stable_sort(instructions.begin(), instructions.end(),
                     [](const Instr32& a, const Instr32& b) { return a.largest_qubit() < b.largest_qubit(); });
    return instructions;
}

SearchResult generate(const Evaluator& evaluator, std::vector<Gate16> gates, std::uint32_t max_size,
                      SearchObserver* observer) {
    const auto instructions = instructions_of(evaluator.nqubits(), std::move(gates));
    return search(evaluator, instructions, max_size, observer);
}

SearchResult generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates, std::uint32_t max_size,
                            SearchObserver* observer) {
    const auto instructions = instructions_of(evaluator.nqubits(), std::move(gates));
    return search_naive(evaluator, instructions, max_size, observer);
}

} // namespace vd
