// The ECC file: one ECCs value in the postcard wire format, with no header,
// version or checksum. Byte by byte: the class count; for each class its
// pair count, and for each pair its instruction count, the instructions (gate
// text, two qubit bytes) and the permutation's packed word; finally the
// qubit count. Counts are 32-bit varints; the qubit count is read as a 64-bit
// varint that must fit 32 bits. Bytes after the qubit count are ignored.
//
// Reading checks the encoding only: qubit bytes, permutation words, empty
// classes and permutation lengths are taken as stored.
#pragma once

#include <string_view>

#include "gates/circuit_codec.hpp"
#include "search/ecc.hpp"

namespace vd {

void write_eccs(CircuitWriter& w, const ECCs& eccs);
ECCs read_eccs(CircuitReader& r);

// Writes the classes to the file, replacing a regular file only once they
// are all in (ReplacingFile). FileError CreateFile or WritePostcard; the
// internal failure of a gate a file cannot name (storable_text), raised
// before the file is touched.
void dump_postcard(const ECCs& eccs, std::string_view path);
// Reads the classes of the file. FileError OpenFile or ReadPostcard; the
// internal failure "Failed to deserialize Gate16 from {}" for a gate text no
// registered gate has.
ECCs eccs_from_postcard(std::string_view path);

} // namespace vd
