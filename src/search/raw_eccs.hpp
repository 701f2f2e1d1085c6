// The raw class map: circuits grouped into classes by their evaluator key,
// each class with its stored circuits and the surface instructions that
// prune redundant ones. The search (search/search.hpp) fills it; everything
// that reads or rebuilds a map needs only this unit and the evaluator.
//
// Each stored circuit costs one list cell (its last instruction; the tail is
// the stored circuit it extends) plus one triple.
#pragma once

#include <algorithm>

#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "search/evaluator.hpp"
#include "utils/alias_list.hpp"
#include "utils/inline_vec.hpp"

namespace vd {

using InstrList = AliasList<Instr32>;
using InstrArena = AliasArena<Instr32>;

// The instructions of a stored list (last instruction first) in circuit
// order, into `out`.
template <class Out>
void circuit_of(const InstrList& list, Out& out) {
    out.clear();
    for (const Instr32& x : list)
        out.push_back(x);
    std::reverse(out.begin(), out.end());
}

// Appends to `out` the instructions of a stored list in circuit order, each
// relabelled by `p`.
template <class Out>
void append_relabelled(const InstrList& list, Permut32 p, Out& out) {
    const std::size_t begin = out.size();
    for (const Instr32& x : list)
        out.push_back(x.apply_permutation(p));
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end());
}

// One stored circuit and the permutations that bring it into its class's
// frame: the (front_perm, back_perm_inv) pair of the evaluation that stored
// it, the second kept under the name `back_perm`. Its natural field order is
// (front_perm, circ, back_perm); the two permutations sit together so a
// triple takes 16 bytes.
struct CircTriple {
    Permut32 front_perm;
    Permut32 back_perm;
    InstrList circ; // last instruction first
};

// A small insertion-ordered set, scanned linearly. Nearly every class of a
// search has at most three surface instructions on each side and a single
// circuit, so those live inside the class: no allocation, one cache miss.
using InstrSet = InlineVec<Instr32, 3, std::uint16_t>;
using CircTriples = InlineVec<CircTriple, 1, std::uint32_t>;

struct CircuitECC {
    InstrSet front_gates;   // front-surface instructions in the class frame
    InstrSet back_gates;    // back-surface instructions in the class frame
    CircTriples circuits;   // the opener first
    std::uint32_t size = 0; // instructions of the circuit that opened the class

    // Heap bytes held by the class (its sets and triples), for memory figures.
    std::size_t heap_bytes() const;
};

// The surface instructions of a circuit in its class frame. An instruction
// is on a surface when none of its qubits (qubit q as bit q mod 32) occurs in
// an instruction scanned before it. The front scan starts at the first
// instruction and relabels by the inverse of front_perm; the back scan starts
// at the last and relabels by back_perm. Surface instructions share no qubit,
// so a few fit inline.
using SurfaceGates = InlineVec<Instr32, 4, std::uint16_t>;
struct SurfaceFrame {
    SurfaceGates front, back;
};
SurfaceFrame surface_frame(std::span<const Instr32> instr_vec, Permut32 front_perm, Permut32 back_perm);

// The classes of one key range. A map is split into shards by key so that
// a round of offers can be applied shard by shard on several threads: the
// fate of an offer depends only on earlier offers of its own key.
//
// The index holds only each class's 4-byte position; its hash and equality
// read the key from the class. A hit reads that class anyway, and a miss is
// nearly always rejected by the table's tag byte, so the small index costs
// no extra cache miss. Its functions point at this shard, which therefore
// never moves.
class ClassShard {
public:
    using Entry = std::pair<std::uint64_t, CircuitECC>;

    ClassShard() : index_(0, ByKey{&classes_}, SameKey{&classes_}) {}
    ClassShard(const ClassShard&) = delete;
    ClassShard& operator=(const ClassShard&) = delete;

    CircuitECC* find(std::uint64_t key) {
        auto it = index_.find(Key{key});
        return it == index_.end() ? nullptr : &classes_[*it].second;
    }
    const CircuitECC* find(std::uint64_t key) const { return const_cast<ClassShard*>(this)->find(key); }
    // Appends a class under a key the shard does not hold.
    void insert(std::uint64_t key, CircuitECC ecc) {
        classes_.emplace_back(key, std::move(ecc));
        index_.insert(static_cast<std::uint32_t>(classes_.size() - 1));
    }

    std::size_t size() const { return classes_.size(); }
    // Insertion order. A deque grows in small blocks: no doubling slack and
    // no copy of the whole shard when it grows.
    const std::deque<Entry>& classes() const { return classes_; }
    std::size_t index_bytes() const { return index_.bucket_count() * (sizeof(std::uint32_t) + 1); }

private:
    struct Key {
        std::uint64_t v;
    };
    struct ByKey {
        using is_transparent = void;
        using is_avalanching = void; // keys are stable hashes already
        const std::deque<Entry>* classes;
        std::size_t operator()(std::uint32_t pos) const { return static_cast<std::size_t>((*classes)[pos].first); }
        std::size_t operator()(Key k) const { return static_cast<std::size_t>(k.v); }
    };
    struct SameKey {
        using is_transparent = void;
        const std::deque<Entry>* classes;
        bool operator()(std::uint32_t a, std::uint32_t b) const { return (*classes)[a].first == (*classes)[b].first; }
        bool operator()(Key k, std::uint32_t pos) const { return (*classes)[pos].first == k.v; }
        bool operator()(std::uint32_t pos, Key k) const { return (*classes)[pos].first == k.v; }
    };

    std::deque<Entry> classes_;
    boost::unordered_flat_set<std::uint32_t, ByKey, SameKey> index_;
};

// The cells of a map's stored lists, one arena per shard. Held jointly by
// the map that made them and every map made from it.
struct CellStore {
    std::vector<InstrArena> arenas;
    explicit CellStore(std::size_t n) : arenas(n) {}
};

class RawECCs {
public:
    static constexpr std::size_t kShards = 64;

    // The map holding only the class of the empty circuit.
    explicit RawECCs(const Evaluator& evaluator);
    // The same, for lists that name the cells of `cells_of`: the new map
    // holds those cells too, so they outlive whichever map goes first.
    RawECCs(const Evaluator& evaluator, const RawECCs& cells_of);

    RawECCs(RawECCs&&) noexcept = default;
    RawECCs& operator=(RawECCs&&) noexcept = default;
    RawECCs(const RawECCs&) = delete;
    RawECCs& operator=(const RawECCs&) = delete;

    // Offers `instr_vec` (not empty; its last instruction extends `circ`)
    // under `hash_value`. Returns the new list when the key opened a class;
    // nothing when the circuit was pruned or stored in a known class.
    std::optional<InstrList> add_entry(std::uint64_t hash_value, Permut32 front_perm, Permut32 back_perm,
                                       InstrList circ, std::span<const Instr32> instr_vec);
    // The same with the circuit given by its surface in the class frame
    // (`surface_frame` under these permutations), its last instruction and
    // its number of instructions, all worked out ahead. Offers under keys of
    // different shards (`shard_of`) may be added from several threads at
    // once: each shard has its own classes and cells.
    std::optional<InstrList> add_entry(std::uint64_t hash_value, Permut32 front_perm, Permut32 back_perm,
                                       const SurfaceFrame& frame, InstrList circ, Instr32 last, std::uint32_t size);

    std::uint32_t nqubits() const { return nqubits_; }
    // Whether the map made the cells of its stored lists, as a search's map
    // does; false for the constructor's map.
    bool made_cells() const { return made_cells_; }
    void set_made_cells() { made_cells_ = true; }

    std::size_t size() const;
    const CircuitECC* find(std::uint64_t key) const;
    // Puts `ecc` under `key`. A class already there is replaced in its place
    // (the iteration order stays) and returned. Like offers, inserts under
    // keys of different shards may run on several threads at once.
    std::optional<CircuitECC> insert(std::uint64_t key, CircuitECC ecc);
    // Every (key, class), shard by shard, each shard in insertion order: the
    // same order for the same sequence of insertions.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t s = 0; s < kShards; ++s)
            for (const auto& [key, ecc] : shards_[s].classes())
                f(key, ecc);
    }
    // Cells (shared ones included), classes, sets and triples: the memory
    // the map holds.
    std::size_t memory_bytes() const;

    static std::size_t shard_of(std::uint64_t key) {
        // Bits the tables use for neither their position (high bits) nor
        // their tag (low byte).
        return static_cast<std::size_t>(key >> 20) & (kShards - 1);
    }

private:
    RawECCs(std::uint32_t nqubits, std::uint64_t root_key);

    std::unique_ptr<ClassShard[]> shards_; // kShards of them, never moved
    std::uint32_t nqubits_ = 0;
    bool made_cells_ = false;
    std::shared_ptr<CellStore> cells_;
};

} // namespace vd
