/*
 * Picks a canonical representative of a circuit by trying every qubit relabelling and keeping the
 * smallest reordered, compacted result; a second form also tries cyclic rotations. Swaps are
 * removed and qubits compacted first, so circuits that differ only in those collapse to one
 * representative.
 */
#include "identity/canonical.hpp"

#include "identity/identity_circ.hpp"

namespace vd {

namespace canonical {

// Ties between equal circuits go to the smaller permutation word, so the returned permutation is
// deterministic. all(n) always yields at least one entry, so best is set.
std::pair<Circ, Permut32> smallest_relabelling(const Circ& c) {
    std::optional<Circ> best;
    Permut32 best_p;
    for (Permut32 p : Permut32::all(c.nqubits())) {
        Circ cand = c.permut(p).reorder_instrs().compact_qubits();
        if (!best || cand < *best || (cand == *best && p < best_p)) {
            best = std::move(cand);
            best_p = p;
        }
    }
    return {std::move(*best), best_p};
}

std::optional<Circ> smallest_rotation(const Circ& c) {
    std::optional<Circ> best;
    for (Permut32 p : Permut32::all(c.nqubits())) {
        const Circ cp = c.permut(p);
        // Only rotations that start at an instruction on qubit 0 are candidates; ties keep the
        // first one found.
        for (std::size_t i = 0; i < cp.len(); ++i) {
            if (!cp[i].qargs.contains(0))
                continue;
            Circ cand = cp.rotate(static_cast<std::int32_t>(i)).reorder_instrs().compact_qubits();
            if (!best || cand < *best)
                best = std::move(cand);
        }
    }
    return best;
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
    // If no instruction touched qubit 0 under any relabelling, there is no candidate and this
    // panics.
    if (!best)
        panic_missing_value();
    return IdentityCirc::unchecked(std::move(*best));
}

} // namespace vd
