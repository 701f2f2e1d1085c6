#include "search/simplify.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <bit>
#include <ranges>
#include <span>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_sort.h>

#include <fmt/ranges.h>
#include "utils/first_failure.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {} // namespace

// The circuit order: fewer instructions first, then the instructions one by
// one (qubit bytes, then gate index), then the packed permutation.
bool FlatClasses::circuit_less(const FlatPair& a, const FlatPair& b) const {
    if (a.len != b.len)
        return a.len < b.len;
    const auto ia = instrs(a), ib = instrs(b);
    if (auto c = std::lexicographical_compare_three_way(ia.begin(), ia.end(), ib.begin(), ib.end()); c != 0)
        return c < 0;
    return a.perm.raw < b.perm.raw;
}

void FlatClasses::add(const CircuitECC& ecc) {
    const std::size_t first = pairs_.size();
    for (const CircTriple& t : ecc.circuits)
        add_pair(t);
    const auto cls = std::span<FlatPair>(pairs_).subspan(first);
    sort_pairs(cls);
    check_index(0, cls.size());
    relabel(cls);
    class_end_.push_back(static_cast<std::uint32_t>(pairs_.size()));
}

void FlatClasses::clear() {
    instrs_.clear();
    pairs_.clear();
    class_end_.clear();
}

ECC FlatClasses::make(std::size_t c) const {
    ECC out;
    const auto ps = pairs(c);
    out.pairs.reserve(ps.size());
    for (const FlatPair& p : ps) {
        const auto xs = instrs(p);
        out.pairs.push_back({std::vector<Instr32>(xs.begin(), xs.end()), p.perm});
    }
    return out;
}

std::strong_ordering FlatClasses::compare(const FlatClasses& fa, std::size_t a, const FlatClasses& fb,
                                          std::size_t b) {
    const auto pa = fa.pairs(a), pb = fb.pairs(b);
    return std::lexicographical_compare_three_way(
        pa.begin(), pa.end(), pb.begin(), pb.end(), [&](const FlatPair& x, const FlatPair& y) {
            const auto ix = fa.instrs(x), iy = fb.instrs(y);
            if (auto c = std::lexicographical_compare_three_way(ix.begin(), ix.end(), iy.begin(), iy.end()); c != 0)
                return c;
            return x.perm.raw <=> y.perm.raw;
        });
}

// The circuit in its class frame: relabelled by front_perm^-1, then
// back_perm * front_perm.
void FlatClasses::add_pair(const CircTriple& t) {
    const std::size_t begin = instrs_.size();
    append_relabelled(t.circ, t.front_perm.inv(), instrs_);
    pairs_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(instrs_.size() - begin),
                      t.back_perm * t.front_perm});
}

// Stable; nearly every class has one or two circuits.
void FlatClasses::sort_pairs(std::span<FlatPair> ps) const {
    const auto less = [this](const FlatPair& a, const FlatPair& b) { return circuit_less(a, b); };
    if (ps.size() > 16) {
        std::stable_sort(ps.begin(), ps.end(), less);
        return;
    }
    for (std::size_t i = 1; i < ps.size(); ++i)
        for (std::size_t j = i; j > 0 && less(ps[j], ps[j - 1]); --j)
            std::swap(ps[j], ps[j - 1]);
}

// Renames the qubits of the first circuit, ascending, to 0 to k-1.
void FlatClasses::relabel(std::span<FlatPair> ps) {
    // Qubits in the class frame are permutation images, below 8.
    unsigned seen = 0;
    for (const Instr32& x : instrs(ps[0]))
        for (std::uint8_t q : x.qargs)
            seen |= 1u << q;
    boost::container::small_vector<std::uint8_t, 8> set;
    for (unsigned q = 0; q < 8; ++q)
        if (seen >> q & 1)
            set.push_back(static_cast<std::uint8_t>(q));
    const Permut32 uniform_inv = Permut32::from_iter_with_ext(ps[0].perm.len(), set);
    const Permut32 uniform = uniform_inv.inv();
    // Most first circuits already use the lowest qubits: then only the
    // length check of the products remains.
    const bool rename = !uniform_inv.is_identity();
    for (FlatPair& p : ps) {
        if (!rename) {
            VD_ASSERT(p.perm.len() == uniform.len(), "assertion failed: self.len() == other.len()");
            continue;
        }
        for (Instr32& x : std::span<Instr32>(instrs_.data() + p.begin, p.len))
            x = x.apply_permutation(uniform);
        p.perm = uniform * p.perm * uniform_inv;
    }
}

namespace {

// The classes of a map are simplified on the worker pool in chunks of this
// many, each chunk in order.
constexpr std::size_t kChunk = 1024;

// The sort key of a simplified class: its first pair packed into 128 bits
// when it fits, so nearly every comparison of the class sort is two integer
// comparisons. Each instruction becomes a code that keeps the instruction
// order (qubit bytes, then the gate's rank among the gates used), 0 marking
// the end of the list, so a prefix sorts first.
struct SortKey {
    std::uint64_t hi = 0, lo = 0; // the instruction codes, first in the top bits
    std::uint32_t perm = 0;       // the first pair's permutation, when `whole`
    std::uint32_t index = 0;      // the class's position in the map's order
    bool whole = false;           // whether the codes hold the whole first list
};

class KeyCoder {
public:
    // `gates`: bit g set when gate g occurs in some first pair.
    explicit KeyCoder(const std::vector<std::uint64_t>& gates) : rank_(std::size_t(1) << 16) {
        std::uint32_t r = 0;
        for (std::size_t g = 0; g < rank_.size(); ++g)
            if (gates[g / 64] >> (g % 64) & 1)
                rank_[g] = r++;
        ngates_ = std::max<std::uint32_t>(r, 1);
        bits_ = static_cast<unsigned>(std::bit_width(std::uint64_t(81) * ngates_));
        per_key_ = 128 / bits_;
    }

    SortKey key(std::span<const Instr32> first, Permut32 perm, std::uint32_t index) const {
        SortKey k;
        k.index = index;
        const std::size_t n = std::min<std::size_t>(first.size(), per_key_);
        unsigned at = 128;
        for (std::size_t i = 0; i < n; ++i) {
            at -= bits_;
            const std::uint64_t c = code(first[i]);
            if (at >= 64) {
                k.hi |= c << (at - 64);
            } else {
                k.lo |= c << at;
                if (at + bits_ > 64)
                    k.hi |= c >> (64 - at);
            }
        }
        k.whole = first.size() <= per_key_;
        k.perm = k.whole ? perm.raw : 0;
        return k;
    }

private:
    // Qubits in the class frame are below 8, or absent (255, after every
    // qubit): 9 values each.
    std::uint64_t code(const Instr32& x) const {
        const unsigned q0 = x.qargs.q[0] < 8 ? x.qargs.q[0] : 8;
        const unsigned q1 = x.qargs.q[1] < 8 ? x.qargs.q[1] : 8;
        return (std::uint64_t(q0 * 9 + q1) * ngates_ + rank_[x.gate.idx]) + 1;
    }

    std::vector<std::uint32_t> rank_;
    std::uint32_t ngates_ = 1;
    unsigned bits_ = 0;
    std::size_t per_key_ = 0;
};

struct Chunk {
    FlatClasses classes;
    std::vector<std::uint64_t> gates = std::vector<std::uint64_t>(1024); // in first pairs
};

} // namespace

ECCPair simplify(const CircTriple& triple) {
    ECCPair out;
    append_relabelled(triple.circ, triple.front_perm.inv(), out.instrs);
    out.perm = triple.back_perm * triple.front_perm;
    return out;
}

ECC simplify(const CircuitECC& ecc) {
    FlatClasses flat;
    flat.add(ecc);
    return flat.make(0);
}

ECCs simplify(const RawECCs& map) {
    std::vector<const CircuitECC*> classes;
    classes.reserve(map.size());
    map.for_each([&](std::uint64_t, const CircuitECC& ecc) { classes.push_back(&ecc); });
    const std::size_t n = classes.size();
    VD_ASSERT(n <= UINT32_MAX, "too many classes to simplify");
    const std::size_t nchunks = (n + kChunk - 1) / kChunk;

    // Every class on its own, chunks in parallel; a chunk stops at its
    // first failure, and the first failure in map order is reported.
    std::vector<Chunk> chunks(nchunks);
    ECCs out{{}, map.nqubits()};
    FirstFailure failure;
    const auto simplify_chunk = [&](std::size_t c) {
        if (!failure.needed(c))
            return;
        Chunk& chunk = chunks[c];
        const std::size_t end = std::min(n, (c + 1) * kChunk);
        failure.run(c, [&] {
            for (std::size_t i = c * kChunk; i < end; ++i) {
                // The walks are bound by memory latency: ask for the next
                // classes' first cells early.
                if (i + 4 < end && !classes[i + 4]->circuits.empty())
                    __builtin_prefetch(classes[i + 4]->circuits[0].circ.cell());
                if (i + 8 < end)
                    __builtin_prefetch(classes[i + 8]);
                chunk.classes.add(*classes[i]);
                const FlatClasses& f = chunk.classes;
                for (const Instr32& x : f.instrs(f.pairs(f.size() - 1)[0]))
                    chunk.gates[x.gate.idx / 64] |= std::uint64_t(1) << (x.gate.idx % 64);
            }
        });
    };
    worker_pool().execute([&] {
        // The result's slots are made (and their pages touched) meanwhile.
        tbb::parallel_invoke([&] { tbb::parallel_for(std::size_t(0), nchunks, simplify_chunk); },
                             [&] { out.eccs.resize(n); });
    });
    failure.replay();
    std::vector<std::uint64_t> gates(1024);
    for (const Chunk& chunk : chunks) {
        for (std::size_t w = 0; w < gates.size(); ++w)
            gates[w] |= chunk.gates[w];
    }

    // Sorted by key; ties in the key are settled by the classes themselves
    // and then by map order, which is the result of a stable sort.
    const KeyCoder coder(gates);
    std::vector<SortKey> keys(n);
    const auto flat = [&](std::size_t i) -> std::pair<const FlatClasses&, std::size_t> {
        return {chunks[i / kChunk].classes, i % kChunk};
    };
    worker_pool().execute([&] {
        tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
            const auto [f, c] = flat(i);
            const FlatPair& first = f.pairs(c)[0];
            keys[i] = coder.key(f.instrs(first), first.perm, static_cast<std::uint32_t>(i));
        });
        tbb::parallel_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
            if (a.hi != b.hi)
                return a.hi < b.hi;
            if (a.lo != b.lo)
                return a.lo < b.lo;
            if (a.whole && b.whole && a.perm != b.perm)
                return a.perm < b.perm;
            const auto [fa, ca] = flat(a.index);
            const auto [fb, cb] = flat(b.index);
            if (auto c = FlatClasses::compare(fa, ca, fb, cb); c != 0)
                return c < 0;
            return a.index < b.index;
        });
        // The lists are made in sorted order, so each class lies near its
        // neighbours for everything that walks the classes later.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kChunk), [&](const auto& r) {
            for (std::size_t j = r.begin(); j != r.end(); ++j) {
                const auto [f, c] = flat(keys[j].index);
                out.eccs[j] = f.make(c);
            }
        });
    });
    return out;
}

std::string to_string(const CircTriple& triple) {
    const ECCPair p = simplify(triple);
    return fmt::format("{} {}", fmt::join(p.instrs, " "), p.perm);
}

std::string debug_string(const CircTriple& triple) {
    boost::container::small_vector<Instr32, 16> instrs;
    circuit_of(triple.circ, instrs);
    return fmt::format("{} {} {}", triple.front_perm, fmt::join(instrs, " "), triple.back_perm);
}

std::string to_string(const CircuitECC& ecc) {
    return fmt::format("CircuitECC {{{}}}", fmt::join(ecc.circuits, ", "));
}

std::string debug_string(const CircuitECC& ecc) {
    const auto circuits = ecc.circuits | std::views::transform([](const CircTriple& t) { return debug_string(t); });
    return fmt::format("CircuitECC {{ size: {}, front_gates: {{{}}}, back_gates: {{{}}}, circuits: [{}] }}", ecc.size,
                       fmt::join(ecc.front_gates, ", "), fmt::join(ecc.back_gates, ", "), fmt::join(circuits, ", "));
}

} // namespace vd
