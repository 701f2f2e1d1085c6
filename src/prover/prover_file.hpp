// The prover file: one IdentityProver in the postcard wire format of the ECC
// file, with no header, version or checksum. Byte by byte: `assume` (a count,
// then its identities in order), `proved` (a count, then its identities in
// the set's order), `circ_map` (a count, then per entry the key circuit, a
// count and the circuits of its list). A circuit is its instruction count,
// its instructions (gate text, two qubit bytes) and its permutation's packed
// word. Counts are 32-bit varints; bytes after `circ_map` are ignored.
//
// The set and the map are written in the order of their randomly keyed
// hashes, so equal provers may give files whose entries differ in order.
// Reading checks the encoding only: entries are taken as stored (no identity
// check, no qubit bound), and every operation of the prover checks a circuit
// before it relabels, simulates or cuts it. A key repeated in `proved` or
// `circ_map` counts once, the later list replacing the earlier one.
#pragma once

#include <string_view>

#include "gates/circuit_codec.hpp"
#include "prover/prover.hpp"

namespace vd {

void write_prover(CircuitWriter& w, const IdentityProver& prover);
IdentityProver read_prover(CircuitReader& r);

// Writes the prover to the file, replacing a regular file only once it is
// all in (ReplacingFile). FileError CreateFile or WritePostcard; the
// internal failure of a gate a file cannot name (storable_text), raised
// before the file is touched.
void dump_prover(const IdentityProver& prover, std::string_view path);
// Reads a prover from the file. FileError OpenFile or ReadPostcard; the
// internal failure "Failed to deserialize Gate16 from {}" for a gate text no
// registered gate has.
IdentityProver prover_from_postcard(std::string_view path);

} // namespace vd
