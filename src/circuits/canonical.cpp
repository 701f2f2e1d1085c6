// The canonical forms try relabellings (and rotations) of a circuit and keep
// the smallest candidate, each candidate being the relabelled circuit put
// through one reorder pass and compacted. The result is exactly that of
// building every candidate from scratch; three things make it cheap:
//
// - Only relabellings that can win are tried. The smallest conceivable first
//   instruction is (0, 1, g) for the lowest gate g on two qubits, else
//   (0, 255, g) for the lowest gate on one qubit. Nothing can pass such an
//   instruction in the reorder pass (a smaller one would act on qubit 0), and
//   an instruction can only reach the front if it shares no qubit with any
//   instruction before it. So the winner starts with such an instruction,
//   and only the relabellings that send one of its qubit pairs to (0, 1)
//   (or its qubit to 0) are tried: (n-2)! per pair instead of n!. For
//   rotations, the rotation must start there too.
// - What depends only on the relabelling (lookup tables, qubit masks, the
//   compacted permutation) is computed once per relabelling, in buffers made
//   once per call; instructions are relabelled as the reorder pass asks for
//   them, and a candidate is a word array: no allocation per candidate.
// - A candidate is compared with the best one while its reorder pass runs:
//   a position is settled once no later instruction can pass it, and the
//   candidate is dropped at the first settled instruction that is larger, so
//   most candidates stop after a few instructions.
#include "circuits/canonical.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <bit>

#include "circuits/identity_circ.hpp"

namespace vd {

namespace canonical {

namespace {

// An instruction as one word in the instruction order: qubit bytes, then
// the gate index; the low byte holds its qubit mask for the disjointness
// test. Two words compare like their instructions, since equal instructions
// have equal masks.
using Item = std::uint64_t;
using Items = boost::container::small_vector<Item, 32>;

constexpr std::uint8_t kAbsent = QArgs16::kAbsent;

unsigned mask_of(Item it) { return static_cast<unsigned>(it & 0xFFu); }
unsigned first_qubit(Item it) { return static_cast<unsigned>(it >> 32) & 0xFFu; }

// An instruction ready for relabelling: its fixed bits (gate, absent
// slots, a q1 behind an absent q0) and the table slots of its present
// qubits, slot 8 standing for none.
struct Source {
    Item fixed;
    std::uint8_t slot0, slot1;
};

Source source_of(const Instr32& in) {
    const std::uint8_t q0 = in.qargs.q[0], q1 = in.qargs.q[1];
    Source s{Item(in.gate.idx) << 8, 8, 8};
    if (q0 == kAbsent) {
        s.fixed |= Item(q0) << 32 | Item(q1) << 24;
    } else {
        s.slot0 = q0;
        if (q1 == kAbsent)
            s.fixed |= Item(q1) << 24;
        else
            s.slot1 = q1;
    }
    return s;
}

// A relabelling of qubits as table lookups: the image of q and its mask bit;
// slot 8 (no qubit) maps to nothing.
struct Table {
    Item image[9]{};
    std::uint8_t bit[9]{};

    Table() = default;
    Table(const std::uint8_t* to, unsigned n) {
        for (unsigned q = 0; q < n; ++q) {
            image[q] = Item(to[q]);
            bit[q] = static_cast<std::uint8_t>(1u << to[q]);
        }
    }

    Item operator()(const Source& s) const {
        return s.fixed | image[s.slot0] << 32 | image[s.slot1] << 24 | bit[s.slot0] | bit[s.slot1];
    }
    // The image of a set of qubits.
    unsigned mask(unsigned m) const {
        unsigned out = 0;
        for (; m != 0; m &= m - 1)
            out |= bit[std::countr_zero(m)];
        return out;
    }
};

Instr32 to_instr(Item it) {
    Instr32 out;
    out.gate.idx = static_cast<std::uint16_t>(it >> 8); // a gate of the input circuit
    out.qargs = QArgs16(static_cast<std::uint8_t>(it >> 32), static_cast<std::uint8_t>(it >> 24));
    return out;
}

// The candidates of one call: the reorder pass of each one into a scratch
// buffer, compared with the best so far as its prefix settles.
class Candidates {
public:
    explicit Candidates(std::size_t len) : buf_{Items(len), Items(len)} {}

    std::span<const Item> best() const { return buf_[best_]; }

    // Runs the reorder pass over the `len` items that item(t) gives in
    // order and compares the result's instructions with the best's;
    // `greater` may come before the pass ends, when the rest is never asked
    // for. `full` is the union of the candidate's qubit masks; `settles` is
    // false when an instruction without qubits (which may pass anything
    // larger) is present.
    template <class ItemAt>
    std::strong_ordering build(std::size_t len, ItemAt&& item, unsigned full, bool settles) {
        Item* out = buf_[1 - best_].data();
        const Item* best = buf_[best_].data();
        std::size_t m = 0;    // instructions placed
        std::size_t done = 0; // settled positions equal to the best's
        bool less = !have_;
        for (std::size_t t = 0; t < len; ++t) {
            const Item x = item(t);
            std::size_t pos = m;
            while (pos > 0) {
                const Item y = out[pos - 1];
                if ((x & y & 0xFFu) != 0 || x >= y)
                    break;
                out[pos] = y;
                --pos;
            }
            out[pos] = x;
            ++m;
            if (less || !settles)
                continue;
            // Position j (and all before it) is settled when no later
            // instruction can pass out[j]: it would have to be smaller, so
            // its first qubit would be below out[j]'s, and disjoint from
            // out[j..], which holds every used qubit below out[j]'s first.
            unsigned cover = 0;
            std::size_t j = m;
            bool settled = false;
            while (j > done) {
                const Item y = out[--j];
                cover |= mask_of(y);
                const unsigned below = ((1u << first_qubit(y)) - 1u) & full;
                if ((below & ~cover) == 0) {
                    settled = true;
                    break;
                }
            }
            if (!settled)
                continue;
            for (; done <= j; ++done)
                if (out[done] != best[done]) {
                    if (out[done] > best[done])
                        return std::strong_ordering::greater;
                    less = true;
                    break;
                }
        }
        if (less)
            return std::strong_ordering::less;
        for (; done < len; ++done)
            if (out[done] != best[done])
                return out[done] < best[done] ? std::strong_ordering::less : std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }

    // The last candidate built becomes the best.
    void keep() {
        best_ = 1 - best_;
        have_ = true;
    }

private:
    Items buf_[2];
    int best_ = 0;
    bool have_ = false;
};

// Calls f(p) for every permutation of n positions that sends the positions
// `fixed` to 0, 1, ... in order; the other positions take the rest in every
// order.
template <class F>
void for_each_fixing(unsigned n, std::span<const std::uint8_t> fixed, F&& f) {
    unsigned taken = 0;
    std::uint32_t base = n << Permut32::kLenShift;
    for (unsigned i = 0; i < fixed.size(); ++i) {
        taken |= 1u << fixed[i];
        base |= i << (3 * fixed[i]);
    }
    std::uint8_t others[8];
    unsigned k = 0;
    for (unsigned q = 0; q < n; ++q)
        if (!(taken >> q & 1u))
            others[k++] = static_cast<std::uint8_t>(q);
    const auto nfixed = static_cast<std::uint32_t>(fixed.size());
    for (Permut32 r : Permut32::all(k)) {
        std::uint32_t w = base;
        for (unsigned i = 0; i < k; ++i)
            w |= (nfixed + r.image(i)) << (3 * others[i]);
        f(Permut32(w));
    }
}

// The qubits of the instructions the winner can start with: among the
// instructions `eligible` allows, those on two qubits with the lowest gate,
// else those on one qubit with the lowest gate; their positions grouped by
// qubit tuple. Empty when no eligible instruction has a qubit.
struct Seeds {
    struct Group {
        std::uint8_t qubits[2];
        std::uint8_t nqubits;
        boost::container::small_vector<std::uint32_t, 8> positions;
    };
    boost::container::small_vector<Group, 8> groups;
};

template <class Eligible>
Seeds find_seeds(std::span<const Instr32> instrs, Eligible&& eligible) {
    std::size_t want = 0;
    std::uint16_t gate = 0;
    for (std::size_t j = 0; j < instrs.size(); ++j) {
        const std::size_t k = instrs[j].qargs.len();
        if (k == 0 || !eligible(j))
            continue;
        if (k > want || (k == want && instrs[j].gate.idx < gate)) {
            want = k;
            gate = instrs[j].gate.idx;
        }
    }
    Seeds seeds;
    if (want == 0)
        return seeds;
    for (std::size_t j = 0; j < instrs.size(); ++j) {
        const Instr32& i = instrs[j];
        if (i.qargs.len() != want || i.gate.idx != gate || !eligible(j))
            continue;
        const std::uint8_t q0 = i.qargs.q[0], q1 = want == 2 ? i.qargs.q[1] : kAbsent;
        auto g = std::find_if(seeds.groups.begin(), seeds.groups.end(), [&](const Seeds::Group& group) {
            return group.qubits[0] == q0 && group.qubits[1] == q1;
        });
        if (g == seeds.groups.end()) {
            seeds.groups.push_back({{q0, q1}, static_cast<std::uint8_t>(want), {}});
            g = seeds.groups.end() - 1;
        }
        g->positions.push_back(static_cast<std::uint32_t>(j));
    }
    return seeds;
}

// The relabelling by p of a circuit with permutation a: q -> p[q], and
// q -> p[a⁻¹[q]] for the instructions that a rotation carries past the end.
struct Relabelling {
    Table to, wrapped_to;

    Relabelling(Permut32 p, Permut32 a_inv, unsigned n) {
        std::uint8_t direct[8], wrapped[8];
        for (unsigned q = 0; q < n; ++q) {
            direct[q] = p.image(q);
            wrapped[q] = p.image(a_inv.image(q));
        }
        to = Table(direct, n);
        wrapped_to = Table(wrapped, n);
    }
};

// The permutation word of a candidate: p a p⁻¹, shortened to 1 + the
// largest qubit used or moved (rotation does not change that set: a wrapped
// instruction only changes qubits that the permutation moves).
std::uint32_t compacted_word(Permut32 p, Permut32 a, unsigned used) {
    const Permut32 pp = p * a * p.inv();
    const unsigned n = pp.len();
    const unsigned affected = used | pp.moved();
    if (affected == 0)
        return pp.raw;
    const unsigned k = static_cast<unsigned>(std::bit_width(affected));
    return k < n ? pp.shrink(k).raw : pp.raw;
}

Circ to_circ(std::span<const Item> items, std::uint32_t word) {
    CircInstrs out;
    out.reserve(items.size());
    for (Item it : items)
        out.push_back(to_instr(it));
    return Circ::from_stored(std::move(out), Permut32(word));
}

// The instructions ready for relabelling, and the union of the qubit masks
// of each suffix (and, for rotations, of each prefix).
struct Prepared {
    boost::container::small_vector<Source, 32> sources;
    boost::container::small_vector<std::uint8_t, 33> used_from, used_before;
    bool settles = true; // no instruction without qubits

    explicit Prepared(std::span<const Instr32> instrs)
        : sources(instrs.size()), used_from(instrs.size() + 1), used_before(instrs.size() + 1) {
        const std::size_t len = instrs.size();
        for (std::size_t j = 0; j < len; ++j) {
            sources[j] = source_of(instrs[j]);
            settles = settles && instrs[j].qargs.len() != 0;
        }
        used_from[len] = 0;
        for (std::size_t j = len; j-- > 0;)
            used_from[j] = static_cast<std::uint8_t>(used_from[j + 1] | instrs[j].arg_mask());
        used_before[0] = 0;
        for (std::size_t j = 0; j < len; ++j)
            used_before[j + 1] = static_cast<std::uint8_t>(used_before[j] | instrs[j].arg_mask());
    }
};

} // namespace

std::pair<Circ, Permut32> smallest_relabelling(const Circ& c) {
    const std::span<const Instr32> instrs = c.instrs();
    const std::size_t len = instrs.size();
    const unsigned n = c.nqubits();
    const Permut32 a = c.perm();
    const Prepared prep(instrs);

    // Only an instruction that shares no qubit with any before it can come
    // first.
    Seeds seeds = find_seeds(instrs,
                             [&](std::size_t j) { return (instrs[j].arg_mask() & prep.used_before[j]) == 0; });
    if (seeds.groups.empty()) // no qubit at all: every relabelling
        seeds.groups.push_back({{kAbsent, kAbsent}, 0, {}});

    Candidates cands(len);
    std::uint32_t best_word = 0;
    Permut32 best_p;
    for (const Seeds::Group& g : seeds.groups)
        for_each_fixing(n, std::span(g.qubits, g.nqubits), [&](Permut32 p) {
            std::uint8_t direct[8];
            for (unsigned q = 0; q < n; ++q)
                direct[q] = p.image(q);
            const Table to(direct, n);
            const unsigned used = to.mask(prep.used_from[0]);
            const auto cmp = cands.build(
                len, [&](std::size_t t) { return to(prep.sources[t]); }, used, prep.settles);
            if (cmp > 0)
                return;
            const std::uint32_t word = compacted_word(p, a, used);
            if (cmp < 0 || word < best_word || (word == best_word && p.raw < best_p.raw)) {
                if (cmp < 0)
                    cands.keep();
                best_word = word;
                best_p = p;
            }
        });
    return {to_circ(cands.best(), best_word), best_p};
}

std::optional<Circ> smallest_rotation(const Circ& c) {
    const std::span<const Instr32> instrs = c.instrs();
    const std::size_t len = instrs.size();
    const unsigned n = c.nqubits();
    const Permut32 a = c.perm();

    // A rotation starts with an instruction on qubit 0, and nothing passes
    // the smallest one that can.
    const Seeds seeds = find_seeds(instrs, [](std::size_t) { return true; });
    if (seeds.groups.empty())
        return std::nullopt;
    const Prepared prep(instrs);

    Candidates cands(len);
    std::uint32_t best_word = 0;
    const Permut32 a_inv = a.inv();
    for (const Seeds::Group& g : seeds.groups)
        for_each_fixing(n, std::span(g.qubits, g.nqubits), [&](Permut32 p) {
            const Relabelling r(p, a_inv, n);
            for (std::uint32_t i : g.positions) {
                // Instructions i.. as they are, then ..i carried past the end.
                const std::size_t head = len - i;
                const auto item = [&](std::size_t t) {
                    return t < head ? r.to(prep.sources[i + t]) : r.wrapped_to(prep.sources[t - head]);
                };
                const unsigned full = r.to.mask(prep.used_from[i]) | r.wrapped_to.mask(prep.used_before[i]);
                const auto cmp = cands.build(len, item, full, prep.settles);
                if (cmp > 0)
                    continue;
                const std::uint32_t word = compacted_word(p, a, r.to.mask(prep.used_from[0]));
                if (cmp < 0) {
                    cands.keep();
                    best_word = word;
                } else if (word < best_word) {
                    best_word = word;
                }
            }
        });
    return to_circ(cands.best(), best_word);
}

} // namespace canonical

std::pair<Circ, Permut32> Circ::representative_with_perm() const {
    check_valid();
    Circ c = compact_qubits().remove_swaps();
    if (c.is_empty())
        return {std::move(c), Permut32()};
    return canonical::smallest_relabelling(c);
}

Circ Circ::representative() const { return representative_with_perm().first; }

IdentityCirc Circ::rotate_representative() const {
    check_valid();
    Circ c = compact_qubits().remove_swaps();
    if (c.is_empty())
        return IdentityCirc::unchecked(std::move(c));
    std::optional<Circ> best = canonical::smallest_rotation(c);
    if (!best)
        panic_missing_value();
    return IdentityCirc::unchecked(std::move(*best));
}

} // namespace vd
