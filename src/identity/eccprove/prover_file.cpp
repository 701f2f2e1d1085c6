#include "identity/eccprove/prover_file.hpp"

#include <oneapi/tbb/task_group.h>

#include "utils/worker_pool.hpp"

namespace vd {

namespace {

void write_circ(PostcardFileWriter& w, const Circ& c) {
    w.write_instrs(c.instrs());
    w.write_permut(c.perm());
}

Circ read_circ(PostcardFileReader& r) {
    const std::uint32_t n = r.read_len();
    CircInstrs instrs;
    if (n <= instrs.capacity()) { // the usual case: inside the circuit
        instrs.resize(n, boost::container::default_init);
        for (Instr32& x : instrs)
            x = r.read_instr();
    } else {
        instrs.reserve(PostcardFileReader::capped<Instr32>(n));
        for (std::uint32_t i = 0; i < n; ++i)
            instrs.push_back(r.read_instr());
    }
    const Permut32 perm = r.read_permut();
    return Circ::from_stored(std::move(instrs), perm);
}

// Circuits read in their compact form, all instructions in one list, until
// their count is known: then a hash container is sized once for all of
// them (growing one while reading would hash every circuit again at each
// step) and the circuits are made in place, touching far less memory than
// full circuits gathered first.
class CompactCircs {
public:
    void read(PostcardFileReader& r) {
        const std::uint32_t n = r.read_len();
        const std::size_t at = instrs_.size();
        if (instrs_.capacity() - at < n)
            instrs_.reserve(std::max(2 * instrs_.capacity(), at + PostcardFileReader::capped<Instr32>(n)));
        for (std::uint32_t i = 0; i < n; ++i)
            instrs_.push_back(r.read_instr());
        heads_.push_back(Head{at, r.read_permut()});
    }
    // Room for `count` circuits, within the reader's cap.
    void reserve(std::uint32_t count) { heads_.reserve(PostcardFileReader::capped<Head>(count)); }

    std::size_t size() const { return heads_.size(); }
    Circ circ(std::size_t k) const {
        const std::size_t end = k + 1 < heads_.size() ? heads_[k + 1].at : instrs_.size();
        return Circ::from_stored(std::span(instrs_.data() + heads_[k].at, end - heads_[k].at), heads_[k].perm);
    }

private:
    struct Head {
        std::size_t at; // first instruction
        Permut32 perm;
    };
    std::vector<Instr32> instrs_;
    std::vector<Head> heads_;
};

// The map: each entry's key, then its circuits. Entries are taken in file
// order, so a later list replaces an earlier one under the same key.
CircMap read_circ_map(PostcardFileReader& r) {
    CompactCircs items;
    std::vector<std::size_t> ends; // `ends[e]`: the end of entry e's circuits
    const std::uint32_t n = r.read_len();
    items.reserve(n);
    ends.reserve(PostcardFileReader::capped<std::size_t>(n));
    for (std::uint32_t e = 0; e < n; ++e) {
        items.read(r);
        const std::uint32_t k = r.read_len();
        for (std::uint32_t j = 0; j < k; ++j)
            items.read(r);
        ends.push_back(items.size());
    }
    CircMap out;
    out.reserve(ends.size());
    std::size_t at = 0;
    for (const std::size_t end : ends) {
        std::vector<Circ> circuits;
        circuits.reserve(end - at - 1);
        for (std::size_t k = at + 1; k < end; ++k)
            circuits.push_back(items.circ(k));
        out.insert_or_assign(items.circ(at), std::move(circuits));
        at = end;
    }
    return out;
}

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
        assume.push_back(IdentityCirc::create(read_circ(r)));

    CompactCircs proved_items;
    const std::uint32_t nproved = r.read_len();
    proved_items.reserve(nproved);
    for (std::uint32_t i = 0; i < nproved; ++i)
        proved_items.read(r);

    // The set of proved identities is made on a worker while this thread
    // reads the map: both are mostly the first touch of a large table.
    IdentitySet proved;
    CircMap circ_map;
    worker_pool().execute([&] {
        tbb::task_group set_maker;
        set_maker.run([&] {
            proved.reserve(proved_items.size());
            for (std::size_t k = 0; k < proved_items.size(); ++k)
                proved.insert(IdentityCirc::create(proved_items.circ(k)));
        });
        try {
            circ_map = read_circ_map(r);
        } catch (...) {
            set_maker.wait();
            throw;
        }
        set_maker.wait();
    });
    return IdentityProver(std::move(assume), std::move(proved), std::move(circ_map));
}

void dump_prover(const IdentityProver& prover, std::string_view path) {
    write_postcard_file(path, [&](PostcardFileWriter& w) { write_prover(w, prover); });
}

IdentityProver prover_from_postcard(std::string_view path) {
    return read_postcard_file(path, [](PostcardFileReader& r) { return read_prover(r); });
}

} // namespace vd
