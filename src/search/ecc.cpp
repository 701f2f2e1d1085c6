/*
 * Rebases each pair's permutation on one chosen pair, either to append the resulting swaps to
 * copied circuits or in place, and checks classes by running every circuit on one shared random
 * state and comparing state hashes.
 */
#include "search/ecc.hpp"

#include "state/state_vec.hpp"
#include "utils/chacha.hpp"
#include <fmt/ranges.h>
#include "utils/panic.hpp"

namespace vd {

std::vector<std::vector<Instr32>> ECC::circuits() const {
    std::vector<std::vector<Instr32>> out;
    circuits_from(0, out);
    return out;
}

void ECC::circuits_from(std::size_t base, std::vector<std::vector<Instr32>>& out) const {
    // Checked first so an empty class or a base past the end fails with the index failure.
    check_index(base, pairs.size());
    const Permut32 unit = pairs[base].perm.inv();
    // resize keeps the inner vectors already there, and assign reuses their storage.
    out.resize(pairs.size());
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        std::vector<Instr32>& c = out[j];
        c.assign(pairs[j].instrs.begin(), pairs[j].instrs.end());
        // For the base pair unit * perm is the identity, so it gets no swaps.
        append_swaps(c, unit * pairs[j].perm);
    }
}

void ECC::simplify_permute() {
    check_index(0, pairs.size());
    const Permut32 u = pairs[0].perm.inv();
    for (ECCPair& p : pairs)
        p.perm = u * p.perm;
}

std::string ECC::to_string() const {
    std::string s = "ECC {\n";
    auto out = std::back_inserter(s);
    for (const std::vector<Instr32>& c : circuits())
        fmt::format_to(out, "\t{},\n", fmt::join(c, " "));
    s += '}';
    return s;
}

std::vector<ECC> ECCs::check() const {
    ChaCha12Rng rng = ChaCha12Rng::from_os_rng();
    const StateVec state = StateVec::from_random(rng, nqubits);
    std::vector<ECC> failed;
    for (const ECC& ecc : eccs) {
        std::uint64_t first = 0;
        std::size_t i = 0;
        bool pass = true;
        for (const std::vector<Instr32>& c : ecc.circuits()) {
            // Each circuit starts from a copy of the same state.
            StateVec s = state;
            for (const Instr32& x : c)
                s.apply(x);
            // Fixing the phase lets circuits that differ only by a global phase hash alike.
            s.normalize_arg();
            const std::uint64_t h = s.hash_value();
            // The first circuit's hash is the reference; the first mismatch fails the class.
            if (i++ == 0) {
                first = h;
            } else if (h != first) {
                pass = false;
                break;
            }
        }
        if (!pass)
            failed.push_back(ecc);
    }
    return failed;
}

ECCs ECCs::filter_single() const {
    ECCs out{{}, nqubits};
    for (const ECC& ecc : eccs)
        if (ecc.pairs.size() > 1)
            out.eccs.push_back(ecc);
    return out;
}

std::string ECCs::to_string() const {
    std::string s;
    for (const ECC& ecc : eccs) {
        if (ecc.pairs.size() < 2)
            continue;
        if (!s.empty())
            s += " & ";
        s += ecc.to_string();
    }
    return s;
}

} // namespace vd
