#include "search/raw_queries.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "search/checked_equivalence.hpp"
#include "search/simplify.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {

// A stored circuit in circuit order.
CircVec circuit_of(const InstrList& list) {
    CircVec out;
    for (const Instr32& x : list)
        out.push_back(x);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<const CircuitECC*> classes_of(const RawECCs& map) {
    std::vector<const CircuitECC*> classes;
    classes.reserve(map.size());
    map.for_each([&](std::uint64_t, const CircuitECC& ecc) { classes.push_back(&ecc); });
    return classes;
}

// Classes checked per round of the identity-subset check.
constexpr std::size_t kCheckChunk = 4096;

} // namespace

std::optional<std::uint64_t> compute_next_key(const RawECCs& map, const Evaluator& evaluator,
                                              std::uint64_t current_key, const Instr32& instr) {
    const CircuitECC* ecc = map.find(current_key);
    if (!ecc)
        return std::nullopt;
    check_index(0, ecc->circuits.size());
    CircVec instrs = circuit_of(ecc->circuits[0].circ);
    instrs.push_back(instr);
    const std::uint64_t k = evaluator.evaluate(instrs).true_back_state.hash_value();
    if (!map.find(k))
        return std::nullopt;
    return k;
}

std::optional<ECC> find_equivalents(const RawECCs& map, const Evaluator& evaluator,
                                    std::span<const Instr32> instrs) {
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

RawECCs switch_evaluator(const RawECCs& map, const Evaluator& new_evaluator) {
    RawECCs out(new_evaluator, map);
    // The new map's own class of the empty circuit is the only one a class
    // may replace silently; the map's own empty circuit class replaces it.
    const std::uint64_t placeholder = new_evaluator.initial_key();
    bool placeholder_there = true;
    map.for_each([&](std::uint64_t, const CircuitECC& ecc) {
        check_index(0, ecc.circuits.size());
        CircuitECC result;
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < ecc.circuits.size(); ++i) {
            const CircTriple& t = ecc.circuits[i];
            const CircVec instrs = circuit_of(t.circ);
            const EvalMultiple e = new_evaluator.evaluate_multiple(instrs);
            const std::uint64_t k = e.true_back_state.hash_value();
            if (i == 0) {
                key = k;
                result.size = static_cast<std::uint32_t>(instrs.size());
            } else if (k != key) {
                panic("Inconsistent ECC detected during evaluator switch");
            }
            result.circuits.push_back({e.pairs.front().front_perm, e.pairs.front().back_perm_inv, t.circ});
        }
        if (std::optional<CircuitECC> displaced = out.insert(key, std::move(result))) {
            if (key == placeholder && placeholder_there)
                placeholder_there = false;
            else
                panic(fmt::format("Hash collision detected during evaluator switch: {} vs {}",
                                  debug_string(*displaced), debug_string(ecc)));
        }
    });
    return out;
}

void check_identity_subset(const RawECCs& map, const RawECCs& ecc1, const Evaluator& evaluator) {
    const std::vector<const CircuitECC*> classes = classes_of(map);
    const auto check_class = [&](const CircuitECC& cls) {
        for (const ECCPair& p : simplify(cls).pairs) {
            const EvalMultiple bv = evaluator.evaluate_multiple(p.instrs);
            if (!ecc1.find(bv.true_back_state.hash_value()))
                panic("assertion failed: ecc1.contains_key(&bv.hash_value())");
            checked_equivalent(ecc1, p.instrs, p.perm, evaluator, bv);
        }
    };
    for (std::size_t begin = 0; begin < classes.size(); begin += kCheckChunk) {
        const std::size_t end = std::min(classes.size(), begin + kCheckChunk);
        // The first failure stops the chunk; the others are dropped.
        std::atomic<bool> failed{false};
        std::optional<Panic> failure;
        tbb::task_group_context chunk;
        worker_pool().execute([&] {
            tbb::parallel_for(
                begin, end,
                [&](std::size_t i) {
                    if (failed.load(std::memory_order_relaxed))
                        return;
                    DeferPanicReports defer;
                    try {
                        check_class(*classes[i]);
                    } catch (const Panic& p) {
                        if (!failed.exchange(true))
                            failure = p;
                        chunk.cancel_group_execution();
                    }
                },
                chunk);
        });
        if (failure)
            replay_panic(*failure);
    }
}

} // namespace vd
