// The Quartz export: the classes as the JSON document of the Quartz circuit
// optimiser's ECC format. The format has no trailing permutation, so every
// permutation becomes explicit SWAPs, and a class whose circuits carry
// different permutations is written once per distinct permutation ("variant"),
// re-based each time on the first circuit that carries it.
//
// The document: [[[0],[0]],{members}] written compactly. A member's key is
// the class position in lowercase hexadecimal, "_", the variant number in
// decimal; members are sorted by key as byte strings. Its value lists every
// circuit of the class as [[w,m],[entries]]: w is 1 + the largest qubit
// used by any circuit of the variant (SWAPs included), the same for all of
// them, m the entry count, an entry ["gate text",["Q0","Q1"],["Q0","Q1"]].
// Classes with fewer than two circuits are left out.
#pragma once

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/ecc.hpp"

namespace vd {

namespace quartz {

// The circuits on which the variants of a class are based, in order:
// circuit i unless p_b^-1 * p_i is the identity for an earlier base b, so one
// per distinct permutation, the first circuit that carries it.
boost::container::small_vector<std::uint32_t, 8> variant_bases(const ECC& ecc);

// Appends `text` as a JSON string: quotes, backslashes and control
// characters escaped, everything else (non-ASCII included) as it is.
void append_json_string(std::string_view text, std::string& out);

} // namespace quartz

// The whole document, made on the worker pool. Permutations of different
// lengths within a class of two or more circuits fail with "assertion failed:
// self.len() == other.len()" (the first such class in order).
std::string as_quartz(const ECCs& eccs);

// Builds the document, then writes the file in one go; a regular file is
// replaced only once the whole document is in (ReplacingFile). FileError
// CreateFile, or WriteJson when the write fails.
void dump_quartz(const ECCs& eccs, std::string_view path);

} // namespace vd
