// Questions about a finished raw class map and cross-checks between maps.
// None of them changes a map or an evaluator (evaluations may register
// missing adjoint gates).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "gates/instr.hpp"
#include "search/ecc.hpp"
#include "search/evaluator.hpp"
#include "search/raw_eccs.hpp"

namespace vd {

// The key reached by the first stored circuit of the class under
// `current_key`, extended in its own labels by `instr`, when the map holds
// that key. Nothing when either key is unknown (an unknown `current_key`
// evaluates nothing).
std::optional<std::uint64_t> compute_next_key(const RawECCs& map, const Evaluator& evaluator,
                                              std::uint64_t current_key, const Instr32& instr);

// The class of `instrs`, every stored circuit re-expressed in the labels
// of `instrs`, in stored order; nothing when the map lacks its key.
std::optional<ECC> find_equivalents(const RawECCs& map, const Evaluator& evaluator, std::span<const Instr32> instrs);

// The map's classes re-keyed under `new_evaluator`: each stored circuit is
// filed with the first pair of its new evaluation, the gate sets stay
// empty, and the lists are the map's own (the new map holds their cells
// too). Circuits of one class with different new keys fail with
// "Inconsistent ECC detected during evaluator switch"; two classes meeting
// under one new key fail with "Hash collision detected during evaluator
// switch: {:?} vs {:?}" (the class already there, then the one coming in).
// Only the empty circuit's placeholder class that the new map starts with
// is replaced without a word.
RawECCs switch_evaluator(const RawECCs& map, const Evaluator& new_evaluator);

// Checks, on the worker pool, that every circuit of every class of `map`
// (simplified) has its key in `ecc1` and rebuilds there step by step
// (`checked_equivalent`). `evaluator` must be the one `ecc1` was made
// with. Classes go in chunks of 4,096, one chunk after the other. The
// failure reported is the one a class-by-class, circuit-by-circuit run in
// map order meets first, once the chunk's workers have stopped: a missing
// key fails with "assertion failed: ecc1.contains_key(&bv.hash_value())".
void check_identity_subset(const RawECCs& map, const RawECCs& ecc1, const Evaluator& evaluator);

} // namespace vd
