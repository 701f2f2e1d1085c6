// Test and benchmark helpers of the prover: the classes of real searches,
// their identities as the build makes them, and an identity check by
// simulation.
#pragma once

#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "circuits/circ_testing.hpp"
#include "prover/prover.hpp"
#include "search/ecc_testing.hpp"
#include "utils/chacha_testing.hpp"

namespace vd::prover_testing {

// The simplified classes of a search over h, cx or Clifford+T (h, t, x,
// cx; the search adds tdg) with a fixed evaluator, made once per process.
enum class GateSet { HCx, CliffordT };
inline const ECCs& generated_classes(GateSet gates, std::uint32_t nqubits, std::uint32_t max_size) {
    static std::map<std::tuple<GateSet, std::uint32_t, std::uint32_t>, std::unique_ptr<ECCs>> made;
    std::unique_ptr<ECCs>& r = made[{gates, nqubits, max_size}];
    if (!r) {
        ChaCha12Rng rng = seeded(43);
        const Evaluator ev = Evaluator::from_random(nqubits, rng);
        std::vector<Gate16> set = {gates::H(), gates::CX()};
        if (gates == GateSet::CliffordT)
            set = {gates::H(), gates::T(), gates::X(), gates::CX()};
        r = std::make_unique<ECCs>(simplify(generate(ev, set, max_size).first));
    }
    return *r;
}

// The identities of a collection, in class order, duplicates kept.
inline std::vector<IdentityCirc> class_identities(const ECCs& eccs) {
    std::vector<IdentityCirc> out;
    for (ECC e : eccs.eccs) {
        e.simplify_permute();
        const Circ inv = Circ::create(e.pairs[0].instrs, e.pairs[0].perm).inverse();
        for (std::size_t j = 1; j < e.pairs.size(); ++j)
            out.push_back((inv + Circ::create(e.pairs[j].instrs, e.pairs[j].perm)).rotate_representative());
    }
    return out;
}

// Sorted, without repeats: the order in which the build adds them.
inline std::vector<IdentityCirc> build_order(const ECCs& eccs) {
    std::vector<IdentityCirc> ids = class_identities(eccs);
    std::stable_sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Whether the circuit maps random states to themselves up to a global
// phase: |<s|U s>| = 1, U run gate by gate on the state, then the wires
// moved by the permutation.
inline bool acts_as_identity(const Circ& c) {
    ChaCha12Rng rng = seeded(5);
    for (int trial = 0; trial < 3; ++trial) {
        const StateVec s = StateVec::from_random(rng, c.nqubits());
        const StateVec u = testing::run(c, s.clone());
        std::complex<double> dot = 0;
        for (std::size_t k = 0; k < s.len(); ++k)
            dot += std::conj(std::complex<double>(s.re()[k], s.im()[k])) * std::complex<double>(u.re()[k], u.im()[k]);
        if (std::abs(std::abs(dot) - 1.0) > 1e-9)
            return false;
    }
    return true;
}

} // namespace vd::prover_testing
