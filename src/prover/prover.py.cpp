// Python class "IdentityProver". No constructor: a prover is built from
// classes (or loaded from its file). The build prints its lines and bars on
// standard error, the proof export its search lines on standard output.
#include "prover/prover.py.hpp"

#include <string>

#include <optional>
#include <utility>
#include <vector>

#include "prover/proof.py.hpp"
#include "prover/prover_file.hpp"
#include "circuits/identity_circ.py.hpp"
#include "binding/class_builder.hpp"
#include "prover/progress.py.hpp"
#include "search/ecc.py.hpp"

namespace vd::py {

namespace {

// A Python set of new "IdentityCirc" objects.
PyObject* identity_set(const IdentitySet& identities) {
    // The set is wrapped in a Ref as soon as it is made, and each item is wrapped the same way, so
    // a throw from the loop below leaves no Python object outside a Ref.
    Ref set = Ref::steal(check(PySet_New(nullptr)));
    for (const IdentityCirc& i : identities) {
        // Each element of the const set is copied into a new IdentityCirc, and each copy is turned
        // into its own new Python object.
        Ref item = Ref::steal(to_py(IdentityCirc(i)));
        // PySet_Add returns a negative value when it fails and leaves a Python exception pending;
        // throw_pending turns that into a C++ throw.
        if (PySet_Add(set.get(), item.get()) < 0)
            throw_pending();
    }
    // The caller receives the set's one reference, and the Ref no longer holds it.
    return set.release();
}

IdentityProver prover_build(ECCs eccs) {
    // The observer lives only for this build; it reports both of the build's phases, building and
    // then proving, on standard error.
    ProverBuildProgress progress;
    return IdentityProver::build_from_eccs(std::move(eccs), &progress);
}

std::vector<IdentityCirc> prover_par_apply_rules(const IdentityProver& p, IdentityCirc identity,
                                                 std::uint32_t additional_size) {
    return p.par_apply_rules(identity, additional_size);
}

bool prover_add_identity(IdentityProver& p, IdentityCirc identity, std::uint32_t additional_size,
                         std::uint32_t count_limit) {
    return p.add_identity(std::move(identity), additional_size, count_limit);
}

// (visited, assumed)
PyObject* prover_add_identity_search(IdentityProver& p, IdentityCirc identity, std::uint32_t additional_size,
                                     std::uint32_t count_limit) {
    // The search returns its visited set and its assumed flag; both are bound by name so they can
    // be converted in the order of the documented tuple.
    const auto [visited, assumed] = p.add_identity_search(std::move(identity), additional_size, count_limit);
    Ref set = Ref::steal(identity_set(visited));
    // The elements are given in the order (visited, assumed), which matches the annotation
    // tuple[set[IdentityCirc], bool].
    return make_tuple({set.release(), to_py(assumed)});
}

std::optional<IdentityCirc> prover_prove_identity(const IdentityProver& p, IdentityCirc identity,
                                                  std::uint32_t additional_size, std::uint32_t count_limit) {
    return p.prove_identity(identity, additional_size, count_limit);
}

// (identity or None, visited)
PyObject* prover_prove_identity_with_visited(const IdentityProver& p, IdentityCirc identity,
                                             std::uint32_t additional_size, std::uint32_t count_limit) {
    // The result is empty when the identity is proved, and otherwise holds the identity that
    // exceeded the limits; it is moved into the conversion below.
    auto [result, visited] = p.prove_identity_with_visited(identity, additional_size, count_limit);
    // to_py maps an empty result to None, as the annotation IdentityCirc | None states.
    Ref first = Ref::steal(to_py(std::move(result)));
    Ref set = Ref::steal(identity_set(visited));
    return make_tuple({first.release(), set.release()});
}

// The search's lines go to standard output.
std::optional<Proof> prover_export_proof(const IdentityProver& p, IdentityCirc identity,
                                         std::uint32_t additional_size, std::uint32_t count_limit) {
    // The line sink exists only for this call, and export_proof receives its address.
    ProofSearchLines lines;
    return export_proof(p, identity, additional_size, count_limit, &lines);
}

// assume() is returned by value, so Python gets a fresh list and changing it leaves the prover's
// assumptions untouched.
std::vector<IdentityCirc> prover_get_assumed(const IdentityProver& p) { return p.assume(); }

// The path arrives as a std::string and is passed on as the string_view that the file functions
// take.
IdentityProver prover_from_postcard_file(std::string filepath) { return prover_from_postcard(filepath); }
// dump_prover first checks the gates of every assumption, proved identity and map circuit, and
// only then writes the file.
void prover_dump_postcard(const IdentityProver& p, std::string filepath) { dump_prover(p, filepath); }

// Each descriptor holds a parameter name and the Python type shown in signatures; these four are
// shared by several methods.
constexpr Param kIdentity{"identity", "IdentityCirc"};
constexpr Param kAdditionalSize{"additional_size", "int"};
constexpr Param kCountLimit{"count_limit", "int"};
constexpr Param kFilepath{"filepath", "str"};

// Everything about the class (docstring, methods, signatures and return annotations) is fixed at
// compile time, because build_class and stub_records take it as a template argument.
constexpr auto kIdentityProver = py_class<IdentityProver>(
    "Rule-based prover for circuit identities.\n\nThe prover is built from ECCs, extracts assumed rules, and can "
    "then:\n- check whether a target identity is derivable,\n- produce visited states for diagnostics,\n- export "
    "explicit proof traces.",
    static_method("build_from_eccs", prover_build, {{"eccs", "ECCs"}}, "IdentityProver",
                  "Python entrypoint: builds a prover from generated ECCs."),
    method("par_apply_rules", prover_par_apply_rules, {kIdentity, kAdditionalSize}, "list[IdentityCirc]",
           "Applies one round of parallel rule rewriting bounded by `additional_size`."),
    method("add_identity", prover_add_identity, {kIdentity, kAdditionalSize, kCountLimit}, "bool",
           "Inserts one identity into the prover, deriving it when possible.\n\nReturns `true` when this identity "
           "must be kept as an assumption."),
    method("add_identity_search", prover_add_identity_search, {kIdentity, kAdditionalSize, kCountLimit},
           "tuple[set[IdentityCirc], bool]",
           "Internal bounded search used by [`Self::add_identity`].\n\nReturns `(visited, assumed)` where "
           "`assumed=true` means the identity\ncould not be derived within `count_limit`."),
    method("prove_identity", prover_prove_identity, {kIdentity, kAdditionalSize, kCountLimit}, "IdentityCirc | None",
           "Attempts to prove one identity.\n\nReturns `None` if proved, or `Some(identity)` if the search exceeded "
           "limits."),
    method("prove_identity_with_visited", prover_prove_identity_with_visited,
           {kIdentity, kAdditionalSize, kCountLimit}, "tuple[IdentityCirc | None, set[IdentityCirc]]",
           "Same as [`Self::prove_identity`] but also returns visited identities."),
    method("export_proof", prover_export_proof, {kIdentity, kAdditionalSize, kCountLimit}, "Proof | None",
           "Exports a proof DAG when `identity` is derivable under the given limits."),
    method("get_assumed", prover_get_assumed, "list[IdentityCirc]",
           "Returns current assumptions as a cloned list (Python helper)."),
    static_method("from_postcard", prover_from_postcard_file, {kFilepath}, "IdentityProver",
                  "Loads a prover from postcard serialization."),
    method("dump_postcard", prover_dump_postcard, {kFilepath}, "None", "Stores a prover as postcard serialization."));

// The class's stub records are registered when this namespace-scope object is initialized at
// program start.
const stubs::Register identity_prover_stubs = stub_records<kIdentityProver>();

} // namespace

PyTypeObject* PyClass<IdentityProver>::create() { return build_class<kIdentityProver>(); }

} // namespace vd::py
