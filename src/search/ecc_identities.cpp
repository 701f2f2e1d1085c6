// The identities of classes: every further circuit of a class against its
// first, as canonical identity circuits (ECCs::to_identity_circuits).
#include "search/ecc.hpp"

#include <algorithm>
#include <numeric>

#include <oneapi/tbb/parallel_sort.h>

#include "gates/gate.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {

// The distinct gates of the classes, in order of first use.
std::vector<Gate16> gates_of(const std::vector<ECC>& eccs) {
    std::vector<bool> seen(std::size_t(1) << 16);
    std::vector<Gate16> gates;
    for (const ECC& ecc : eccs)
        for (const ECCPair& p : ecc.pairs)
            for (const Instr32& x : p.instrs)
                if (!seen[x.gate.idx]) {
                    seen[x.gate.idx] = true;
                    gates.push_back(x.gate);
                }
    return gates;
}

// Classes per work item of the identity conversion.
constexpr std::size_t kIdentityChunk = 256;

} // namespace

std::vector<IdentityTriple> ECCs::to_identity_circuits() const {
    const std::vector<Gate16> gates = gates_of(eccs);
    // The classes may be converted in any order only when asking for their
    // gates' adjoints adds no registry entry: the order of new entries
    // decides their indices.
    const bool any_order = std::all_of(gates.begin(), gates.end(), [](Gate16 g) { return g.adjoints_settled(); });
    if (any_order) {
        // Linked before the workers start, so that they only read links.
        for (Gate16 g : gates)
            g.adjoint();
    }
    // Class c writes its triples from first[c] on.
    const std::size_t n = eccs.size();
    std::vector<std::size_t> first(n + 1, 0);
    for (std::size_t c = 0; c < n; ++c)
        first[c + 1] = first[c] + (eccs[c].pairs.empty() ? 0 : eccs[c].pairs.size() - 1);
    std::vector<IdentityTriple> made(first[n]);

    // Chunks in parallel when the order cannot matter, each class by class;
    // the first failure in class order is reported.
    const std::size_t nchunks = (n + kIdentityChunk - 1) / kIdentityChunk;
    const auto convert_chunk = [&](std::size_t chunk) {
        const std::size_t end = std::min(n, (chunk + 1) * kIdentityChunk);
        for (std::size_t c = chunk * kIdentityChunk; c < end; ++c) {
            const ECC& ecc = eccs[c];
            check_index(0, ecc.pairs.size());
            const Circ initial = Circ::create(ecc.pairs[0].instrs, ecc.pairs[0].perm).inverse();
            for (std::size_t k = 1; k < ecc.pairs.size(); ++k) {
                Circ member = Circ::create(ecc.pairs[k].instrs, ecc.pairs[k].perm);
                IdentityCirc identity = (initial + member).rotate_representative();
                made[first[c] + k - 1] = {std::move(identity), initial, std::move(member)};
            }
        }
    };
    if (any_order) {
        run_chunks(nchunks, convert_chunk);
    } else {
        // New adjoints get their indices in the order a class-by-class run
        // asks for them.
        for (std::size_t chunk = 0; chunk < nchunks; ++chunk)
            convert_chunk(chunk);
    }

    // Equal triples are equal in every part, so any sort gives the stable
    // sort's result. The positions are sorted, not the triples, which are
    // large to move.
    VD_ASSERT(made.size() <= UINT32_MAX, "too many identities to sort");
    std::vector<std::uint32_t> order(made.size());
    std::iota(order.begin(), order.end(), 0u);
    worker_pool().execute([&] {
        tbb::parallel_sort(order.begin(), order.end(),
                           [&](std::uint32_t a, std::uint32_t b) { return made[a] < made[b]; });
    });
    std::vector<IdentityTriple> out;
    out.reserve(made.size());
    for (std::uint32_t i : order)
        out.push_back(std::move(made[i]));
    return out;
}

} // namespace vd
