#include "search/simplify.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <iterator>
#include <ranges>

#include <fmt/format.h>

#include "utils/fmt_join.hpp"
#include "utils/panic.hpp"

namespace vd {

namespace {

// A stored circuit, last instruction first, gathered without allocating for
// the usual short circuits.
using Walked = boost::container::small_vector<Instr32, 16>;

Walked walk(const InstrList& list) {
    Walked w;
    for (const Instr32& x : list)
        w.push_back(x);
    return w;
}

} // namespace

bool circuit_less(const ECCPair& a, const ECCPair& b) {
    if (a.instrs.size() != b.instrs.size())
        return a.instrs.size() < b.instrs.size();
    if (auto c = std::lexicographical_compare_three_way(a.instrs.begin(), a.instrs.end(), b.instrs.begin(),
                                                        b.instrs.end());
        c != 0)
        return c < 0;
    return a.perm.raw < b.perm.raw;
}

ECCPair simplify(const CircTriple& triple) {
    const Permut32 front_inv = triple.front_perm.inv();
    const Walked w = walk(triple.circ);
    ECCPair out;
    out.instrs.reserve(w.size());
    for (auto it = w.rbegin(); it != w.rend(); ++it)
        out.instrs.push_back(it->apply_permutation(front_inv));
    out.perm = triple.back_perm * triple.front_perm;
    return out;
}

ECC simplify(const CircuitECC& ecc) {
    ECC out;
    out.pairs.reserve(ecc.circuits.size());
    for (const CircTriple& t : ecc.circuits)
        out.pairs.push_back(simplify(t));
    std::stable_sort(out.pairs.begin(), out.pairs.end(), circuit_less);
    check_index(0, out.pairs.size());

    // The qubits of the first circuit, ascending, become 0 to k-1.
    std::uint8_t seen[256] = {};
    for (const Instr32& x : out.pairs[0].instrs)
        for (std::uint8_t q : x.qargs)
            seen[q] = 1;
    boost::container::small_vector<std::uint8_t, 8> set;
    for (unsigned q = 0; q < 256; ++q)
        if (seen[q])
            set.push_back(static_cast<std::uint8_t>(q));
    const Permut32 uniform_inv = Permut32::from_iter_with_ext(out.pairs[0].perm.len(), set);
    const Permut32 uniform = uniform_inv.inv();
    // Most first circuits already use the lowest qubits: then only the
    // length check of the products remains.
    const bool relabel = !uniform_inv.is_identity();
    for (ECCPair& p : out.pairs) {
        if (!relabel) {
            VD_ASSERT(p.perm.len() == uniform.len(), "assertion failed: self.len() == other.len()");
            continue;
        }
        for (Instr32& x : p.instrs)
            x = x.apply_permutation(uniform);
        p.perm = uniform * p.perm * uniform_inv;
    }
    return out;
}

ECCs simplify(const RawECCs& map) {
    ECCs out{{}, map.nqubits()};
    out.eccs.reserve(map.size());
    map.for_each([&](std::uint64_t, const CircuitECC& ecc) { out.eccs.push_back(simplify(ecc)); });
    std::stable_sort(out.eccs.begin(), out.eccs.end());
    return out;
}

std::string to_string(const CircTriple& triple) {
    const ECCPair p = simplify(triple);
    return fmt::format("{} {}", fjoin(p.instrs, " "), p.perm);
}

std::string debug_string(const CircTriple& triple) {
    const Walked w = walk(triple.circ);
    return fmt::format("{} {} {}", triple.front_perm, fjoin(w | std::views::reverse, " "), triple.back_perm);
}

std::string to_string(const CircuitECC& ecc) {
    std::string s = "CircuitECC {";
    bool first = true;
    for (const CircTriple& t : ecc.circuits) {
        if (!first)
            s += ", ";
        first = false;
        s += to_string(t);
    }
    s += '}';
    return s;
}

std::string debug_string(const CircuitECC& ecc) {
    std::string circuits;
    for (const CircTriple& t : ecc.circuits) {
        if (!circuits.empty())
            circuits += ", ";
        circuits += debug_string(t);
    }
    return fmt::format("CircuitECC {{ size: {}, front_gates: {{{}}}, back_gates: {{{}}}, circuits: [{}] }}",
                       ecc.size, fjoin(ecc.front_gates, ", "), fjoin(ecc.back_gates, ", "), circuits);
}

} // namespace vd
