#include "search/raw_eccs.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>

#include "state/state_vec.hpp"
#include "utils/console.hpp"
#include "utils/fmt_join.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {

std::uint32_t qubit_mask(const Instr32& instr) {
    std::uint32_t mask = 0;
    for (std::uint8_t q : instr.qargs)
        mask |= std::uint32_t(1) << (q % 32);
    return mask;
}

bool contains(const InstrSet& set, const Instr32& x) { return std::find(set.begin(), set.end(), x) != set.end(); }

void insert_unique(InstrSet& set, const Instr32& x) {
    if (!contains(set, x))
        set.push_back(x);
}

using InstrVec = boost::container::small_vector<Instr32, 16>;

// The instructions of a stored list in circuit order.
void circuit_of(InstrList circ, InstrVec& out) {
    out.clear();
    for (const Instr32& x : circ)
        out.push_back(x);
    std::reverse(out.begin(), out.end());
}

} // namespace

std::size_t CircuitECC::heap_bytes() const {
    const auto spilled = [](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        return v.spilled() ? v.capacity() * sizeof(typename V::value_type) : 0;
    };
    return spilled(front_gates) + spilled(back_gates) + spilled(circuits);
}

RawECCs::RawECCs(std::uint32_t nqubits, std::uint64_t root_key)
    : shards_(std::make_unique<ClassShard[]>(kShards)), nqubits_(nqubits),
      cells_(std::make_shared<CellStore>(kShards)) {
    const Permut32 id = Permut32::identity(nqubits);
    CircuitECC root;
    root.circuits.push_back({id, id, InstrList()});
    shards_[shard_of(root_key)].insert(root_key, std::move(root));
}

RawECCs::RawECCs(const Evaluator& evaluator) : RawECCs(evaluator.nqubits(), evaluator.initial_key()) {}

std::size_t RawECCs::size() const {
    std::size_t n = 0;
    for (std::size_t s = 0; s < kShards; ++s)
        n += shards_[s].size();
    return n;
}

const CircuitECC* RawECCs::find(std::uint64_t key) const {
    return shards_[shard_of(key)].find(key);
}

std::size_t RawECCs::memory_bytes() const {
    std::size_t bytes = 0;
    for (const InstrArena& arena : cells_->arenas)
        bytes += arena.size() * sizeof(InstrArena::Cell);
    for (std::size_t s = 0; s < kShards; ++s) {
        const ClassShard& shard = shards_[s];
        bytes += shard.size() * sizeof(ClassShard::Entry) + shard.index_bytes();
        for (const auto& [key, ecc] : shard.classes())
            bytes += ecc.heap_bytes();
    }
    return bytes;
}

std::optional<InstrList> RawECCs::add_entry(std::uint64_t hash_value, Permut32 front_perm, Permut32 back_perm,
                                            InstrList circ, std::span<const Instr32> instr_vec) {
    // The new cell holds the last instruction: there must be one.
    if (instr_vec.empty()) [[unlikely]]
        panic_missing_value();
    const SurfaceFrame frame = surface_frame(instr_vec, front_perm, back_perm);
    return offer(hash_value, front_perm, back_perm, frame, circ, instr_vec.back(),
                 static_cast<std::uint32_t>(instr_vec.size()));
}

SurfaceFrame surface_frame(std::span<const Instr32> instr_vec, Permut32 front_perm, Permut32 back_perm) {
    SurfaceFrame f;
    const Permut32 front_inv = front_perm.inv();
    std::uint32_t seen = 0;
    for (const Instr32& x : instr_vec) {
        const std::uint32_t mask = qubit_mask(x);
        if ((mask & seen) == 0)
            f.front.push_back(x.apply_permutation(front_inv));
        seen |= mask;
    }
    seen = 0;
    for (auto it = instr_vec.rbegin(); it != instr_vec.rend(); ++it) {
        const std::uint32_t mask = qubit_mask(*it);
        if ((mask & seen) == 0)
            f.back.push_back(it->apply_permutation(back_perm));
        seen |= mask;
    }
    return f;
}

std::optional<InstrList> RawECCs::offer(std::uint64_t hash_value, Permut32 front_perm, Permut32 back_perm,
                                        const SurfaceFrame& frame, InstrList circ, Instr32 last,
                                        std::uint32_t size) {
    const std::size_t s = shard_of(hash_value);
    ClassShard& shard = shards_[s];
    InstrArena& arena = cells_->arenas[s];
    if (CircuitECC* known = shard.find(hash_value)) {
        CircuitECC& entry = *known;
        bool redundant = false;
        for (const Instr32& x : frame.front)
            redundant |= contains(entry.front_gates, x);
        for (const Instr32& x : frame.back)
            redundant |= contains(entry.back_gates, x);
        if (redundant)
            return std::nullopt;
        for (const Instr32& x : frame.front)
            insert_unique(entry.front_gates, x);
        for (const Instr32& x : frame.back)
            insert_unique(entry.back_gates, x);
        entry.circuits.push_back({front_perm, back_perm, InstrList::cons(arena, last, circ)});
        return std::nullopt;
    }

    CircuitECC ecc;
    ecc.size = size;
    for (const Instr32& x : frame.front)
        insert_unique(ecc.front_gates, x);
    for (const Instr32& x : frame.back)
        insert_unique(ecc.back_gates, x);
    const InstrList new_point = InstrList::cons(arena, last, circ);
    ecc.circuits.push_back({front_perm, back_perm, new_point});
    shard.insert(hash_value, std::move(ecc));
    return new_point;
}

namespace {

// The adjoint of each gate, looked up in the registry once per search.
class AdjointTable {
public:
    Instr32 adjoint(const Instr32& x) {
        std::atomic<std::uint32_t>& a = table_[x.gate.idx];
        std::uint32_t idx = a.load(std::memory_order_relaxed);
        if (idx == kNone) {
            idx = x.gate.adjoint().idx;
            a.store(idx, std::memory_order_relaxed);
        }
        Instr32 adj = x;
        adj.gate.idx = static_cast<std::uint16_t>(idx);
        return adj;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::unique_ptr<std::atomic<std::uint32_t>[]> table_ = [] {
        auto t = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(1) << 16);
        for (std::size_t i = 0; i < (std::size_t(1) << 16); ++i)
            t[i].store(kNone, std::memory_order_relaxed);
        return t;
    }();
};

// Keys a circuit by its class through the evaluator. The forward state of
// the explored prefix is kept un-normalised, so each appended instruction
// costs one gate forward.
class ClassKeyer {
public:
    ClassKeyer(const Evaluator& ev, AdjointTable& adjoints)
        : ev_(ev), table_(adjoints), prefix_(ev.initial_state()), forward_(prefix_), true_back_(prefix_) {}

    void begin(std::span<const Instr32> prefix) {
        prefix_ = ev_.initial_state();
        adjoints_.clear();
        for (const Instr32& x : prefix) {
            prefix_.apply(x);
            adjoints_.push_back(table_.adjoint(x));
        }
    }

    // `instr_vec` is the prefix with one instruction appended.
    std::uint64_t key(std::span<const Instr32> instr_vec, PermPairs& pairs) {
        const Instr32& last = instr_vec.back();
        forward_ = prefix_;
        forward_.apply(last);
        forward_.normalize_arg();
        const OrderPerms candidates = forward_.get_orderinfo().as_perms();
        adjoints_.push_back(table_.adjoint(last));
        ev_.backward(candidates, adjoints_, true_back_, pairs);
        adjoints_.pop_back();
        return true_back_.hash_value();
    }

private:
    const Evaluator& ev_;
    AdjointTable& table_;
    StateVec prefix_, forward_, true_back_;
    boost::container::small_vector<Instr32, 16> adjoints_;
};

// Keys a circuit by the plain run of the backtrack state.
class NaiveKeyer {
public:
    NaiveKeyer(const Evaluator& ev, AdjointTable&)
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
// pair, and the surface in the class frame; `opened` is filled when the
// offer is applied.
struct Offer {
    std::uint64_t key;
    Permut32 front_perm, back_perm;
    Instr32 last;
    std::uint32_t size; // instructions, `last` included
    InstrList circ;     // the stored list `last` extends
    SurfaceFrame frame;
    InstrList opened; // the new list when the offer opened a class
};

// One explored circuit: for each instruction evaluated, its offers.
struct Explored {
    std::size_t prefix_len = 0;            // instructions of the explored circuit
    std::vector<std::uint32_t> offers_end; // one entry per instruction evaluated
    std::vector<Offer> offers;
    std::optional<Panic> failure; // what stopped the evaluations, if anything
};

template <class Keyer>
void explore(Keyer& keyer, InstrList circ, std::span<const Instr32> instrs, Explored& out) {
    out.offers_end.clear();
    out.offers.clear();
    out.failure.reset();
    InstrVec instr_vec;
    PermPairs pairs;
    try {
        circuit_of(circ, instr_vec);
        out.prefix_len = instr_vec.size();
        keyer.begin(instr_vec);
        for (const Instr32& instr : instrs) {
            instr_vec.push_back(instr);
            const std::uint64_t key = keyer.key(instr_vec, pairs);
            for (const PermPair& pair : pairs)
                out.offers.push_back({key, pair.front_perm, pair.back_perm_inv, instr,
                                      static_cast<std::uint32_t>(instr_vec.size()), circ,
                                      surface_frame(instr_vec, pair.front_perm, pair.back_perm_inv), InstrList()});
            instr_vec.pop_back();
            out.offers_end.push_back(static_cast<std::uint32_t>(out.offers.size()));
        }
    } catch (const Panic& p) {
        out.failure = p;
    }
}

// Circuits explored per round. A round takes only lists already queued, so
// circuits are explored in the order of a one-by-one run.
constexpr std::size_t kBatch = 2048;

} // namespace

struct RawECCs::Round {
    std::vector<InstrList> lists;
    std::vector<Explored> explored;
    std::vector<Offer*> by_shard;
    std::vector<std::uint32_t> shard_end;

    void take(std::deque<InstrList>& queue) {
        const std::size_t n = std::min(queue.size(), kBatch);
        lists.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        if (explored.size() < n)
            explored.resize(n);
    }
};

// Applies every offer of a round, shard by shard in parallel; within a shard
// in the round's order, which is the order of a one-by-one run.
void RawECCs::apply_round(Round& round) {
    const std::size_t n = round.lists.size();
    round.shard_end.assign(kShards, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (const Offer& o : round.explored[i].offers)
            ++round.shard_end[shard_of(o.key)];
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
            round.by_shard[fill[shard_of(o.key)]++] = &o;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kShards, 1), [&](const auto& r) {
        for (std::size_t s = r.begin(); s != r.end(); ++s)
            for (std::uint32_t j = s == 0 ? 0 : round.shard_end[s - 1]; j < round.shard_end[s]; ++j) {
                Offer& o = *round.by_shard[j];
                const auto opened = offer(o.key, o.front_perm, o.back_perm, o.frame, o.circ, o.last, o.size);
                o.opened = opened ? *opened : InstrList();
            }
    });
}

template <class Keyer>
std::pair<RawECCs, SearchCounters> RawECCs::run(const Evaluator& evaluator, std::span<const Instr32> instrs,
                                                std::uint32_t max_size) {
    RawECCs map(evaluator);
    AdjointTable adjoints;
    tbb::enumerable_thread_specific<Keyer> keyers([&] { return Keyer(evaluator, adjoints); });
    const auto explore_round = [&](Round& r) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.lists.size(), 4), [&](const auto& range) {
            DeferPanicReports defer;
            Keyer& keyer = keyers.local();
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                explore(keyer, r.lists[i], instrs, r.explored[i]);
        });
    };

    std::deque<InstrList> queue{InstrList()};
    SearchCounters counters{0, 0, 0};
    Round cur, next;
    InstrVec instr_vec;
    // The first round is the empty circuit alone: one task evaluates each
    // instruction in order, so adjoints register as in a one-by-one run.
    cur.take(queue);
    worker_pool().execute([&] { explore_round(cur); });
    while (!cur.lists.empty()) {
        std::size_t classes = map.size();
        // The next round's lists are queued already; explore them while this
        // round's offers are applied.
        next.take(queue);
        worker_pool().execute([&] {
            tbb::parallel_invoke([&] { map.apply_round(cur); }, [&] { explore_round(next); });
        });
        // Replay the round one circuit at a time: counters, progress lines,
        // the queue, and a failure where a one-by-one run meets it.
        const std::size_t n = cur.lists.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Explored& e = cur.explored[i];
            if (counters[0] % 400 == 0) {
                circuit_of(cur.lists[i], instr_vec);
                write_fd(1, fmt::format("#{} Exploring {} ({} queued, {} ECCs, {} circs, {} circs perm)\n",
                                         counters[0], fjoin(instr_vec, " "),
                                         queue.size() + next.lists.size() + (n - i - 1), classes, counters[1],
                                         counters[2]));
            }
            const bool expand = e.prefix_len + 1 < max_size;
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
                    ++counters[2];
                }
                ++counters[1];
            }
            ++counters[0];
        }
        std::swap(cur, next);
        if (cur.lists.empty() && !queue.empty()) {
            cur.take(queue);
            worker_pool().execute([&] { explore_round(cur); });
        }
    }
    map.drop_ = true;
    return {std::move(map), counters};
}

std::pair<RawECCs, SearchCounters> RawECCs::search(const Evaluator& evaluator, std::span<const Instr32> instrs,
                                                   std::uint32_t max_size) {
    return run<ClassKeyer>(evaluator, instrs, max_size);
}

std::pair<RawECCs, SearchCounters> RawECCs::search_naive(const Evaluator& evaluator,
                                                         std::span<const Instr32> instrs, std::uint32_t max_size) {
    return run<NaiveKeyer>(evaluator, instrs, max_size);
}

std::vector<Instr32> RawECCs::instructions_of(std::uint32_t nqubits, std::vector<Gate16> gates) {
    std::vector<Gate16> adjoint_gates;
    adjoint_gates.reserve(gates.size());
    for (Gate16 g : gates)
        adjoint_gates.push_back(g.adjoint());
    for (Gate16 a : adjoint_gates)
        if (std::find(gates.begin(), gates.end(), a) == gates.end())
            gates.push_back(a);
    std::stable_sort(gates.begin(), gates.end(), [](Gate16 a, Gate16 b) {
        return std::pair(a.nqargs(), a.idx) < std::pair(b.nqargs(), b.idx);
    });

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

std::pair<RawECCs, SearchCounters> RawECCs::generate(const Evaluator& evaluator, std::vector<Gate16> gates,
                                                     std::uint32_t max_size) {
    const auto instructions = instructions_of(evaluator.nqubits(), std::move(gates));
    return search(evaluator, instructions, max_size);
}

std::pair<RawECCs, SearchCounters> RawECCs::generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates,
                                                           std::uint32_t max_size) {
    const auto instructions = instructions_of(evaluator.nqubits(), std::move(gates));
    return search_naive(evaluator, instructions, max_size);
}

} // namespace vd
