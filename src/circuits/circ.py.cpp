// Python class "Circ".
#include "circuits/circ.py.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "gates/instr.py.hpp"
#include "groups/permutation.py.hpp"
#include "circuits/identity_circ.py.hpp"
#include "binding/class_builder.hpp"

namespace vd::py {

Instr32 wrapped_instr(const Circ& c, std::int64_t idx) {
    const auto len = static_cast<std::int64_t>(c.len());
    // The length is checked before the remainder, because `%` by zero is undefined in C++.
    if (len == 0)
        panic("attempt to calculate the remainder with a divisor of zero");
    // In C++ `%` keeps the sign of `idx`, so with len 3, idx -1 gives -1 here and 2 after the
    // correction below, which is the last instruction.
    std::int64_t r = idx % len;
    if (r < 0)
        r += len;
    return c[static_cast<std::size_t>(r)];
}

PyObject* sequence_instr(const Circ& c, Py_ssize_t i, const char* cls) {
    // Only non-negative indices are bounded; the cast to size_t happens only after `i >= 0` holds,
    // and negative indices fall through to wrapping.
    if (i >= 0 && static_cast<std::size_t>(i) >= c.len())
        raise(PyExc_IndexError, fmt::format("{} index out of range", cls));
    return to_py(wrapped_instr(c, i));
}

namespace {

Circ circ_new(std::vector<Instr32> instrs, std::optional<Permut32> perm) {
    // Without a permutation, `create_no_perm` uses the identity on one more than the highest qubit
    // (h(7) gives id(8)), and it panics beyond 8.
    return perm ? Circ::create(instrs, *perm) : Circ::create_no_perm(instrs);
}

// Builds an owned vector from the span, so the Python list gets its own elements rather than a
// view into the circuit.
std::vector<Instr32> as_vector(std::span<const Instr32> instrs) { return {instrs.begin(), instrs.end()}; }

std::vector<Instr32> circ_instrs(const Circ& c) { return as_vector(c.instrs()); }

std::vector<Instr32> circ_instrs_with_swaps(const Circ& c) { return as_vector(c.instrs_with_swaps()); }

// Python's `c[idx]` wraps every index, so c[-1] and c[len] both reach an instruction; only the
// sequence slot below stops at the length.
Instr32 circ_getitem(const Circ& c, std::int32_t idx) { return wrapped_instr(c, idx); }

PyObject* circ_sq_item(PyObject* self, Py_ssize_t i) noexcept {
    // Serves iteration and `in`, which need IndexError at the length to stop.
    return guard([&] { return sequence_instr(*Shared<Circ>(self), i, PyClass<Circ>::name); });
}

Circ circ_add(const Circ& a, const Circ& b) { return a + b; }

// The keys are fixed at zero, so the Python hash equals the stable hash and gives the same value
// in every process.
std::uint64_t circ_hash(const Circ& c) { return c.sip_hash(0, 0); }

constexpr Param kPerm{"perm", "typing.Sequence[int]"};

// The one table feeds both `create()` and `circ_stubs`, so the type and its stubs list the same
// members.
constexpr auto kCirc = py_class<Circ>(
    "Circuit with an explicit trailing qubit permutation.",
    constructor(circ_new, {{"instrs", "typing.Sequence[Instr]"}, {"perm", "typing.Sequence[int] | None", "None"}},
                "Creates a circuit from instructions and an optional trailing permutation."),
    property("instrs", circ_instrs, "list[Instr]"), property("perm", &Circ::perm, "tuple[int, ...]"),
    method("nqubits", &Circ::nqubits, "int", "Number of qubits tracked by the permutation."),
    method("rotate_representative", &Circ::rotate_representative, "IdentityCirc",
           "Returns canonical identity representative across rotations/permutations."),
    method("representative", &Circ::representative, "Circ", "Returns canonical circuit representative."),
    method("representative_with_perm", &Circ::representative_with_perm, "tuple[Circ, tuple[int, ...]]",
           "Returns `(representative, applied_perm)` used in canonicalization."),
    method("permut", &Circ::permut, {kPerm}, "Circ", "Applies a qubit permutation to this circuit."),
    method("remove_swaps", &Circ::remove_swaps, "Circ",
           "Removes explicit swap gates into the stored trailing permutation."),
    method("inverse", &Circ::inverse, "Circ", "Returns inverse circuit."),
    method("rotate", &Circ::rotate, {{"n", "int"}}, "Circ", "Circularly rotates instruction order by `n`."),
    method("len", &Circ::len, "int", "Number of instructions."),
    method("is_empty", &Circ::is_empty, "bool", "Returns whether the circuit is empty."),
    method("instrs_with_swaps", circ_instrs_with_swaps, "list[Instr]",
           "Returns instructions plus swaps needed for stored permutation."),
    len_slot(&Circ::len), getitem(circ_getitem, {"idx", "int"}, "Instr"), raw_slot(Py_sq_item, circ_sq_item),
    str_slot(&Circ::to_string), repr_slot(&Circ::debug_string), hash_slot(circ_hash),
    binary_slot(Py_nb_add, circ_add), compare(Compare::ordering));

// Built during static initialization, so the stub records exist before any Python code runs.
const stubs::Register circ_stubs = stub_records<kCirc>();

} // namespace

PyTypeObject* PyClass<Circ>::create() { return build_class<kCirc>(); }

} // namespace vd::py
