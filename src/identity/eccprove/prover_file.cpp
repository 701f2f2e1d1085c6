#include "identity/eccprove/prover_file.hpp"

namespace vd {

namespace {

void write_circ(PostcardFileWriter& w, const Circ& c) {
    w.write_instrs(c.instrs());
    w.write_permut(c.perm());
}

Circ read_circ(PostcardFileReader& r) {
    const std::uint32_t n = r.read_len();
    CircInstrs instrs;
    instrs.reserve(PostcardFileReader::capped<Instr32>(n));
    for (std::uint32_t i = 0; i < n; ++i)
        instrs.push_back(r.read_instr());
    const Permut32 perm = r.read_permut();
    return Circ::from_stored(std::move(instrs), perm);
}

IdentityCirc read_identity(PostcardFileReader& r) { return IdentityCirc::create(read_circ(r)); }

} // namespace

void write_prover(PostcardFileWriter& w, const IdentityProver& prover) {
    w.write_len(prover.assume().size());
    for (const IdentityCirc& i : prover.assume())
        write_circ(w, i.circ());
    w.write_len(prover.proved().size());
    for (const IdentityCirc& i : prover.proved())
        write_circ(w, i.circ());
    w.write_len(prover.circ_map().size());
    for (const auto& [key, circuits] : prover.circ_map()) {
        write_circ(w, key);
        w.write_len(circuits.size());
        for (const Circ& c : circuits)
            write_circ(w, c);
    }
}

IdentityProver read_prover(PostcardFileReader& r) {
    std::vector<IdentityCirc> assume;
    const std::uint32_t nassume = r.read_len();
    assume.reserve(PostcardFileReader::capped<IdentityCirc>(nassume));
    for (std::uint32_t i = 0; i < nassume; ++i)
        assume.push_back(read_identity(r));

    IdentitySet proved;
    const std::uint32_t nproved = r.read_len();
    proved.reserve(PostcardFileReader::capped<IdentityCirc>(nproved));
    for (std::uint32_t i = 0; i < nproved; ++i)
        proved.insert(read_identity(r));

    CircMap circ_map;
    const std::uint32_t nentries = r.read_len();
    circ_map.reserve(PostcardFileReader::capped<CircMap::value_type>(nentries));
    for (std::uint32_t i = 0; i < nentries; ++i) {
        Circ key = read_circ(r);
        std::vector<Circ> circuits;
        const std::uint32_t k = r.read_len();
        circuits.reserve(PostcardFileReader::capped<Circ>(k));
        for (std::uint32_t j = 0; j < k; ++j)
            circuits.push_back(read_circ(r));
        circ_map.insert_or_assign(std::move(key), std::move(circuits));
    }
    return IdentityProver(std::move(assume), std::move(proved), std::move(circ_map));
}

void dump_prover(const IdentityProver& prover, std::string_view path) {
    write_postcard_file(path, [&](PostcardFileWriter& w) { write_prover(w, prover); });
}

IdentityProver prover_from_postcard(std::string_view path) {
    return read_postcard_file(path, [](PostcardFileReader& r) { return read_prover(r); });
}

} // namespace vd
