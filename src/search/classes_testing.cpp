/*
 * Caches the simplified search classes per gate set, qubit count and size in a function-local map,
 * building each entry on first request.
 */
#include "search/classes_testing.hpp"

#include <map>
#include <memory>
#include <tuple>

#include "search/ecc_testing.hpp"

namespace vd::classes_testing {

const ECCs& generated_classes(GateSet gates, std::uint32_t nqubits, std::uint32_t max_size) {
    static std::map<std::tuple<GateSet, std::uint32_t, std::uint32_t>, std::unique_ptr<ECCs>> made;
    // operator[] inserts an empty pointer for a new key, which the check below fills.
    std::unique_ptr<ECCs>& r = made[{gates, nqubits, max_size}];
    if (!r) {
        // A fixed seed gives each key the same evaluator on every run.
        ChaCha12Rng rng = seeded(43);
        const Evaluator ev = Evaluator::from_random(nqubits, rng);
        std::vector<Gate16> set = {gates::H(), gates::CX()};
        if (gates == GateSet::CliffordT)
            set = {gates::H(), gates::T(), gates::X(), gates::CX()};
        r = std::make_unique<ECCs>(simplify(generate(ev, set, max_size).first));
    }
    return *r;
}

} // namespace vd::classes_testing
