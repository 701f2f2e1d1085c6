// Python class "Proof": the exported derivation as a list of entries
// (identity, None or (lhs_idx, rhs_idx)). A proof made from Python holds
// the entries it was given, unchecked; invalid indices are only printed
// back.
#include "prover/proof.py.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "circuits/identity_circ.py.hpp"
#include "binding/class_builder.hpp"

namespace vd::py {

namespace {

using RawEntry = std::tuple<IdentityCirc, std::optional<std::tuple<std::uint32_t, std::uint32_t>>>;

// Builds the entries one for one, in input order. A `None` pair becomes an entry without premises,
// which is an assumption. Indices are stored as given, with no check against the entry count.
Proof proof_new(std::vector<RawEntry> data) {
    Proof p;
    p.entries.reserve(data.size());
    for (auto& [identity, premises] : data) {
        std::optional<ProofPremises> pair;
        if (premises)
            pair = ProofPremises(std::get<0>(*premises), std::get<1>(*premises));
        // `data` is taken by value, so moving each identity out of it leaves the caller's sequence
        // as it was.
        p.entries.push_back(ProofEntry{std::move(identity), pair});
    }
    return p;
}

// The inverse of proof_new: each entry becomes `(identity, None)` or `(identity, (lhs, rhs))`, so
// `raw` gives back the indices a proof was built with.
std::vector<RawEntry> proof_raw(const Proof& p) {
    std::vector<RawEntry> out;
    out.reserve(p.entries.size());
    for (const ProofEntry& e : p.entries) {
        std::optional<std::tuple<std::uint32_t, std::uint32_t>> premises;
        if (e.premises)
            premises.emplace(e.premises->first, e.premises->second);
        out.emplace_back(e.identity, premises);
    }
    return out;
}

// repr shows only the entry count, e.g. "2" for a two-entry proof. The listing with premises comes
// from the str slot.
std::string proof_repr(const Proof& p) { return std::to_string(p.entries.size()); }

// This one description supplies both the type built in create and the stub records below.
constexpr auto kProof = py_class<Proof>(
    "Exported proof DAG.\n\nEach entry stores:\n- an identity circuit,\n- either `None` (assumption) or "
    "`(lhs_idx, rhs_idx)` showing how it is derived.",
    constructor(proof_new, {{"data", "typing.Sequence[tuple[IdentityCirc, tuple[int, int] | None]]"}},
                "Creates a proof from raw `(identity, dependency)` entries."),
    property("raw", proof_raw, "list[tuple[IdentityCirc, tuple[int, int] | None]]", "Returns raw proof entries."),
    str_slot(&Proof::to_string), repr_slot(proof_repr), compare(Compare::ordering));

const stubs::Register proof_stubs = stub_records<kProof>();

} // namespace

// Builds the Python type from the kProof description above.
PyTypeObject* PyClass<Proof>::create() { return build_class<kProof>(); }

} // namespace vd::py
