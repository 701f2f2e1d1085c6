/*
 * Encodes and decodes one ECCs value in the postcard format, walking classes then pairs in order,
 * so the reader must consume fields in exactly the writer's sequence; the file functions wrap
 * these in file input and output.
 */
#include "search/ecc_file.hpp"

namespace vd {

void write_eccs(CircuitWriter& w, const ECCs& eccs) {
    w.write_len(eccs.eccs.size());
    for (const ECC& ecc : eccs.eccs) {
        w.write_len(ecc.pairs.size());
        for (const ECCPair& p : ecc.pairs) {
            w.write_instrs(p.instrs);
            w.write_permut(p.perm);
        }
    }
    w.write_varint_u32(eccs.nqubits);
}

ECCs read_eccs(CircuitReader& r) {
    ECCs out;
    const std::uint32_t nclasses = r.read_len();
    // capped bounds the reservation, so a huge stored count allocates nothing up front and short
    // data fails on read instead.
    out.eccs.reserve(CircuitReader::capped<ECC>(nclasses));
    for (std::uint32_t c = 0; c < nclasses; ++c) {
        ECC& ecc = out.eccs.emplace_back();
        const std::uint32_t npairs = r.read_len();
        ecc.pairs.reserve(CircuitReader::capped<ECCPair>(npairs));
        for (std::uint32_t i = 0; i < npairs; ++i) {
            ECCPair& p = ecc.pairs.emplace_back();
            r.read_instrs(p.instrs);
            p.perm = r.read_permut();
        }
    }
    out.nqubits = r.read_varint_u64_as_u32();
    return out;
}

void dump_postcard(const ECCs& eccs, std::string_view path) {
    // Collects every instruction list first, so check_gates_to_store can reject a gate before
    // write_postcard_file runs.
    check_gates_to_store([&](GatesToStore& gates) {
        for (const ECC& ecc : eccs.eccs)
            for (const ECCPair& p : ecc.pairs)
                gates.add(p.instrs);
    });
    write_postcard_file<CircuitWriter>(path, [&](CircuitWriter& w) { write_eccs(w, eccs); });
}

ECCs eccs_from_postcard(std::string_view path) {
    return read_postcard_file<CircuitReader>(path, [](CircuitReader& r) { return read_eccs(r); });
}

} // namespace vd
