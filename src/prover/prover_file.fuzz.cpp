// Fuzz target of the prover file reader: any input either decodes or fails
// with a decoding error or an internal failure, never out of bounds; what
// decodes writes back to bytes that decode to the same prover, and what the
// prover does with its entries (rewriting steps, the searches, the proof
// export, adding identities) fails cleanly when it cannot use them.
//
// Build and run: scripts/fuzz.sh [seconds] prover_file
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gates/fuzz_gates.hpp"
#include "prover/proof.hpp"
#include "prover/prover_file.hpp"

using namespace vd;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    register_fuzz_gates();
    return 0;
}

namespace {

bool same(const IdentityProver& a, const IdentityProver& b) {
    return a.assume() == b.assume() && a.proved() == b.proved() && a.circ_map() == b.circ_map();
}

template <class F>
void attempt(F&& f) {
    try {
        f();
    } catch (const Panic&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DeferPanicReports quiet;
    std::optional<IdentityProver> prover;
    try {
        CircuitReader r({data, size});
        prover.emplace(read_prover(r));
    } catch (const PostcardError&) {
        return 0;
    } catch (const Panic&) {
        return 0; // an unknown gate text
    }

    // Written back and read again: the same prover.
    std::vector<std::uint8_t> bytes;
    attempt([&] {
        // A gate whose text loads as another one is not written.
        CircuitWriter w(bytes);
        write_prover(w, *prover);
        w.finish();
        CircuitReader again(bytes);
        if (!same(read_prover(again), *prover))
            std::abort();
    });

    // The identities it holds, and its map's circuits taken as identities,
    // through everything a caller can do with them. Small limits keep each
    // input quick; circuits of more than 6 qubits only cost time.
    std::vector<IdentityCirc> ids(prover->assume().begin(), prover->assume().end());
    for (const IdentityCirc& i : prover->proved())
        ids.push_back(i);
    for (const auto& [key, circuits] : prover->circ_map()) {
        ids.push_back(IdentityCirc::create(key));
        for (const Circ& c : circuits)
            ids.push_back(IdentityCirc::create(c));
    }
    std::size_t tried = 0;
    for (const IdentityCirc& i : ids) {
        if (++tried > 8)
            break;
        if (i.nqubits() > 6)
            continue;
        attempt([&] { (void)i.to_string(); });
        attempt([&] { (void)prover->par_transition_pairs(i, 2); });
        attempt([&] { (void)prover->par_apply_rules(i, 1); });
        attempt([&] { (void)export_proof(*prover, i, 1, 30); });
        attempt([&] {
            ProofTracker t;
            if (t.prove(i, *prover, 1, 30, prover->proved()))
                (void)t.export_proof(i.hash_value()).to_string();
        });
        attempt([&] { (void)prover->add_identity(i, 1, 30); });
    }
    return 0;
}
