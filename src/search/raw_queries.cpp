#include "search/raw_queries.hpp"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "search/checked_equivalence.hpp"
#include "search/simplify.hpp"
#include "utils/first_failure.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {

std::vector<const CircuitECC*> classes_of(const RawECCs& map) {
    std::vector<const CircuitECC*> classes;
    classes.reserve(map.size());
    map.for_each([&](std::uint64_t, const CircuitECC& ecc) { classes.push_back(&ecc); });
    return classes;
}

} // namespace

std::optional<std::uint64_t> compute_next_key(const RawECCs& map, const Evaluator& evaluator,
                                              std::uint64_t current_key, const Instr32& instr) {
    const CircuitECC* ecc = map.find(current_key);
    if (!ecc)
        return std::nullopt;
    check_index(0, ecc->circuits.size());
    CircVec instrs;
    circuit_of(ecc->circuits[0].circ, instrs);
    instrs.push_back(instr);
    const std::uint64_t k = evaluator.evaluate(instrs).true_back_state.hash_value();
    if (!map.find(k))
        return std::nullopt;
    return k;
}

std::optional<ECC> find_equivalents(const RawECCs& map, const Evaluator& evaluator, std::span<const Instr32> instrs) {
    const EvalOne e = evaluator.evaluate(instrs);
    const CircuitECC* ecc = map.find(e.true_back_state.hash_value());
    if (!ecc || ecc->circuits.empty())
        return std::nullopt;
    // Each stored circuit seen through the pair of `instrs` instead of its own.
    const Permut32 front_inv = e.front_perm.inv(), back = e.back_perm_inv.inv();
    ECC out;
    out.pairs.reserve(ecc->circuits.size());
    for (const CircTriple& t : ecc->circuits)
        out.pairs.push_back(simplify(CircTriple{t.front_perm * front_inv, back * t.back_perm, t.circ}));
    return out;
}

namespace {

// A class of the map under the new evaluator: its key and its circuits
// filed anew.
struct Converted {
    std::uint64_t key = 0;
    CircuitECC ecc;
};

// The class under the new evaluator; its circuits keyed alike, else the
// failure.
Converted convert(const CircuitECC& ecc, CircuitKeys& keys) {
    check_index(0, ecc.circuits.size());
    Converted out;
    for (std::size_t i = 0; i < ecc.circuits.size(); ++i) {
        const CircTriple& t = ecc.circuits[i];
        CircVec instrs;
        circuit_of(t.circ, instrs);
        const std::uint64_t k = keys.evaluate(instrs);
        if (i == 0) {
            out.key = k;
            out.ecc.size = static_cast<std::uint32_t>(instrs.size());
        } else if (k != out.key) {
            panic("Inconsistent ECC detected during evaluator switch");
        }
        const PermPair& p = keys.pairs().front();
        out.ecc.circuits.push_back({p.front_perm, p.back_perm_inv, t.circ});
    }
    return out;
}

// Classes converted per task, and per round of conversions and inserts.
constexpr std::size_t kConvertChunk = 512;
constexpr std::size_t kSwitchRound = std::size_t(1) << 16;

} // namespace

// The classes are converted on the worker pool and put into the new map
// shard by shard, a round of classes at a time; a failure is the one a
// class-by-class run in map order meets first.
RawECCs switch_evaluator(const RawECCs& map, const Evaluator& new_evaluator) {
    RawECCs out(new_evaluator, map);
    // The new map's own class of the empty circuit is the only one a class
    // may replace silently.
    const std::uint64_t placeholder = new_evaluator.initial_key();
    bool placeholder_there = true;
    const std::vector<const CircuitECC*> classes = classes_of(map);
    tbb::enumerable_thread_specific<CircuitKeys> thread_keys(new_evaluator);
    std::vector<Converted> converted;
    std::vector<std::vector<std::uint32_t>> by_shard(RawECCs::kShards);
    for (std::size_t begin = 0; begin < classes.size(); begin += kSwitchRound) {
        const std::size_t n = std::min(kSwitchRound, classes.size() - begin);
        converted.assign(n, Converted{});
        // Conversions: each task stops at its first failure. Failures are
        // numbered by the class's position in the round.
        FirstFailure failure;
        const std::size_t ntasks = (n + kConvertChunk - 1) / kConvertChunk;
        worker_pool().execute([&] {
            tbb::parallel_for(std::size_t(0), ntasks, [&](std::size_t task) {
                CircuitKeys& keys = thread_keys.local();
                const std::size_t end = std::min(n, (task + 1) * kConvertChunk);
                for (std::size_t i = task * kConvertChunk; i < end && failure.needed(i); ++i)
                    if (!failure.run(i, [&] { converted[i] = convert(*classes[begin + i], keys); }))
                        return;
            });
        });

        // Inserts, each shard in map order, up to the first failure; a
        // collision is the failure of the class that meets another.
        for (auto& v : by_shard)
            v.clear();
        for (std::size_t i = 0, end = std::min(n, failure.first()); i < end; ++i)
            by_shard[RawECCs::shard_of(converted[i].key)].push_back(static_cast<std::uint32_t>(i));
        worker_pool().execute([&] {
            tbb::parallel_for(std::size_t(0), RawECCs::kShards, [&](std::size_t s) {
                for (const std::uint32_t i : by_shard[s]) {
                    const std::uint64_t key = converted[i].key;
                    std::optional<CircuitECC> displaced = out.insert(key, std::move(converted[i].ecc));
                    if (!displaced)
                        continue;
                    if (key == placeholder && placeholder_there) {
                        placeholder_there = false; // only this shard holds it
                        continue;
                    }
                    failure.keep(i, Panic(fmt::format("Hash collision detected during evaluator switch: {} vs {}",
                                                      debug_string(*displaced), debug_string(*classes[begin + i]))));
                    return;
                }
            });
        });
        failure.replay();
    }
    return out;
}

namespace {

// Classes checked per round of the identity-subset check.
constexpr std::size_t kCheckChunk = 4096;

// Checks a run of classes on one thread: the circuits' walks go in turns,
// each one's next memo slot asked for while the others step, so that their
// waits on memory overlap. A class's circuits are checked in order by one
// lane, so the lane meets the class's first failure; it then takes no
// class after that one.
class CheckLanes {
public:
    static constexpr std::size_t kLanes = 4;
    // One lane: a class's circuits (simplified) and the walk of one of them.
    struct Lane {
        FlatClasses cls;
        std::size_t index = 0; // the class's position in the map
        std::size_t next = 0;  // its next pair
        KeyedPairs bv;
        std::optional<Walk> walk;
        bool live = false;
    };
    // Per thread: the evaluations and the lanes' storage.
    struct Scratch {
        explicit Scratch(const Evaluator& ev) : keys(ev) {}
        CircuitKeys keys;
        Lane lanes[kLanes];
    };

    // `classes` are the classes of the map from position `first` on.
    CheckLanes(const RawECCs& ecc1, Scratch& scratch, WalkMemo& memo, std::span<const CircuitECC* const> classes,
               std::size_t first, FirstFailure& failure)
        : ecc1_(ecc1), keys_(scratch.keys), lanes_(scratch.lanes), memo_(memo), classes_(classes), first_(first),
          failure_(failure) {}

    void run() {
        std::size_t active = 0;
        for (Lane& l : lanes()) {
            l.cls.clear();
            l.next = 0;
            l.walk.reset();
            active += l.live = advance(l, false);
        }
        while (active > 0) {
            for (Lane& l : lanes())
                if (l.live)
                    l.walk->prefetch();
            for (Lane& l : lanes())
                if (l.live && !(l.live = advance(l, true)))
                    --active;
        }
    }

private:
    std::span<Lane> lanes() { return {lanes_, kLanes}; }

    // Takes the lane's next step (when `step`), then makes sure it has a
    // walk with a step to take; false when the run is over for the lane.
    bool advance(Lane& l, bool step) {
        try {
            if (step)
                l.walk->step();
            return load(l);
        } catch (const Panic& p) {
            failure_.keep(l.index, p);
            l.walk.reset();
            return false; // every class the lane could take comes after this one
        }
    }

    // Finishes the lane's walk once done, and starts the next one that has
    // a step to take; false when the run is over.
    bool load(Lane& l) {
        for (;;) {
            if (l.walk) {
                if (!l.walk->done())
                    return true;
                l.walk->finish();
                l.walk.reset();
            }
            while (l.cls.size() == 0 || l.next == l.cls.pairs(0).size()) {
                if (taken_ == classes_.size() || !failure_.needed(first_ + taken_))
                    return false;
                // Classes and their first cells are read for the first
                // time here: ask for the next ones early.
                if (taken_ + 8 < classes_.size())
                    __builtin_prefetch(classes_[taken_ + 8]);
                if (taken_ + 4 < classes_.size() && !classes_[taken_ + 4]->circuits.empty())
                    __builtin_prefetch(classes_[taken_ + 4]->circuits[0].circ.cell());
                l.index = first_ + taken_;
                l.cls.clear();
                l.next = 0;
                l.cls.add(*classes_[taken_++]);
            }
            const FlatPair& p = l.cls.pairs(0)[l.next++];
            const std::span<const Instr32> instrs = l.cls.instrs(p);
            const std::uint64_t key = keys_.evaluate(instrs);
            const CircuitECC* cls = ecc1_.find(key);
            if (!cls)
                panic("assertion failed: ecc1.contains_key(&bv.hash_value())");
            l.bv = KeyedPairs{key, keys_.pairs(), cls};
            l.walk.emplace(ecc1_, instrs, p.perm, keys_, &l.bv, &memo_);
        }
    }

    const RawECCs& ecc1_;
    CircuitKeys& keys_;
    Lane* lanes_;
    WalkMemo& memo_;
    std::span<const CircuitECC* const> classes_;
    std::size_t first_;     // the map position of classes_[0]
    std::size_t taken_ = 0; // classes taken
    FirstFailure& failure_;
};

} // namespace

void check_identity_subset(const RawECCs& map, const RawECCs& ecc1, const Evaluator& evaluator) {
    const std::vector<const CircuitECC*> classes = classes_of(map);
    // The walk steps checked so far, shared by all workers and chunks.
    WalkMemo memo(ecc1.size());
    tbb::enumerable_thread_specific<CheckLanes::Scratch> scratch(evaluator);
    for (std::size_t begin = 0; begin < classes.size(); begin += kCheckChunk) {
        const std::size_t end = std::min(classes.size(), begin + kCheckChunk);
        FirstFailure failure;
        worker_pool().execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 32),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  if (!failure.needed(r.begin()))
                                      return;
                                  DeferPanicReports defer;
                                  CheckLanes(ecc1, scratch.local(), memo,
                                             std::span(classes).subspan(r.begin(), r.size()), r.begin(), failure)
                                      .run();
                              });
        });
        failure.replay();
    }
}

} // namespace vd
