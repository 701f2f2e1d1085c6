/*
 * Implements the sharded class map: each key goes to one of 64 shards through shard_of, and
 * construction seeds the class of the empty circuit. add_entry offers a circuit to its class and
 * prunes it when one of its surface instructions is already known. Otherwise it stores the circuit
 * as one list cell taken from the arena of the key's shard. The arenas live in a CellStore that
 * several maps can share, and memory_bytes sums arenas, shard entries, index buckets and spilled
 * inline storage.
 */
#include "search/raw_eccs.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "utils/panic.hpp"

namespace vd {

namespace {

// Qubit q sets bit q mod 32, so qubits 0 and 32 share a bit.
std::uint32_t qubit_mask(const Instr32& instr) {
    std::uint32_t mask = 0;
    for (std::uint8_t q : instr.qargs)
        mask |= std::uint32_t(1) << (q % 32);
    return mask;
}

// Linear scan; the sets hold only a few instructions.
bool contains(const InstrSet& set, const Instr32& x) { return std::find(set.begin(), set.end(), x) != set.end(); }

void insert_unique(InstrSet& set, const Instr32& x) {
    if (!contains(set, x))
        set.push_back(x);
}

} // namespace

std::size_t CircuitECC::heap_bytes() const {
    // Counts only heap capacity after inline storage overflows; inline elements are already inside
    // sizeof(Entry).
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
    // The opener has identity permutations and an empty list; size stays 0.
    root.circuits.push_back({id, id, InstrList()});
    shards_[shard_of(root_key)].insert(root_key, std::move(root));
}

RawECCs::RawECCs(const Evaluator& evaluator) : RawECCs(evaluator.nqubits(), evaluator.initial_key()) {}

RawECCs::RawECCs(const Evaluator& evaluator, const RawECCs& cells_of) : RawECCs(evaluator) {
    // Replaces the store made by the delegated constructor, so lists naming cells_of's cells stay
    // valid while either map lives.
    cells_ = cells_of.cells_;
}

std::size_t RawECCs::size() const {
    std::size_t n = 0;
    for (std::size_t s = 0; s < kShards; ++s)
        n += shards_[s].size();
    return n;
}

const CircuitECC* RawECCs::find(std::uint64_t key) const { return shards_[shard_of(key)].find(key); }

std::optional<CircuitECC> RawECCs::insert(std::uint64_t key, CircuitECC ecc) {
    ClassShard& shard = shards_[shard_of(key)];
    if (CircuitECC* there = shard.find(key)) {
        // The new class takes the old one's slot, keeping iteration order, and the old one is
        // returned.
        std::swap(*there, ecc);
        return ecc;
    }
    shard.insert(key, std::move(ecc));
    return std::nullopt;
}

std::size_t RawECCs::memory_bytes() const {
    std::size_t bytes = 0;
    // Shared arenas are counted in full by every map that holds them.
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
    return add_entry(hash_value, front_perm, back_perm, frame, circ, instr_vec.back(),
                     static_cast<std::uint32_t>(instr_vec.size()));
}

SurfaceFrame surface_frame(std::span<const Instr32> instr_vec, Permut32 front_perm, Permut32 back_perm) {
    SurfaceFrame f;
    const Permut32 front_inv = front_perm.inv();
    std::uint32_t seen = 0;
    for (const Instr32& x : instr_vec) {
        const std::uint32_t mask = qubit_mask(x);
        // Example [h(0), cx(0,1), x(1)]: front is {h(0)}, since cx and x each touch a qubit
        // already seen; the back scan gives {x(1)}.
        if ((mask & seen) == 0)
            f.front.push_back(x.apply_permutation(front_inv));
        // Skipped instructions still mark their qubits, hiding everything behind them.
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

std::optional<InstrList> RawECCs::add_entry(std::uint64_t hash_value, Permut32 front_perm, Permut32 back_perm,
                                            const SurfaceFrame& frame, InstrList circ, Instr32 last,
                                            std::uint32_t size) {
    const std::size_t s = shard_of(hash_value);
    ClassShard& shard = shards_[s];
    InstrArena& arena = cells_->arenas[s];
    if (CircuitECC* known = shard.find(hash_value)) {
        CircuitECC& entry = *known;
        // The circuit is pruned if any front or back surface instruction is already in the class's
        // sets.
        bool redundant = false;
        for (const Instr32& x : frame.front)
            redundant |= contains(entry.front_gates, x);
        for (const Instr32& x : frame.back)
            redundant |= contains(entry.back_gates, x);
        if (redundant)
            return std::nullopt;
        // Not pruned: the class's sets grow by this surface, and the circuit is stored as one new
        // cell whose tail is circ.
        for (const Instr32& x : frame.front)
            insert_unique(entry.front_gates, x);
        for (const Instr32& x : frame.back)
            insert_unique(entry.back_gates, x);
        entry.circuits.push_back({front_perm, back_perm, InstrList::cons(arena, last, circ)});
        // A known class returns nothing, even when it stored the circuit.
        return std::nullopt;
    }

    CircuitECC ecc;
    // Only the opener sets size.
    ecc.size = size;
    for (const Instr32& x : frame.front)
        insert_unique(ecc.front_gates, x);
    for (const Instr32& x : frame.back)
        insert_unique(ecc.back_gates, x);
    const InstrList new_point = InstrList::cons(arena, last, circ);
    ecc.circuits.push_back({front_perm, back_perm, new_point});
    shard.insert(hash_value, std::move(ecc));
    // Returns the opener's list so the caller can extend it.
    return new_point;
}

} // namespace vd
