// Python classes "ECC" and "ECCs". Neither has a constructor: classes come
// from a search's simplification, from files and from each other.
#include "search/ecc.py.hpp"

#include <string>

#include "gates/instr.py.hpp"
#include "circuits/circ.py.hpp"
#include "circuits/identity_circ.py.hpp"
#include "binding/class_builder.hpp"
#include "search/ecc_file.hpp"
#include "search/quartz.hpp"

namespace vd::py {

namespace {

// Compile-time description of the Python ECC type: its docstring, a circuits method typed as
// list[list[Instr]], str() from to_string and equality comparison.
constexpr auto kECC = py_class<ECC>("One equivalence class of circuits.",
                                    method("circuits", &ECC::circuits, "list[list[Instr]]",
                                           "Returns all circuits in this class with swap instructions materialized."),
                                    str_slot(&ECC::to_string), compare(Compare::equality));

// Registers the type's stub records from the same description when this file's globals are
// initialised.
const stubs::Register ecc_stubs = stub_records<kECC>();

// Free functions adapting ECCs to the binding: len() gives the class count and to_list copies the
// classes.
std::size_t eccs_len(const ECCs& eccs) { return eccs.eccs.size(); }
std::vector<ECC> eccs_to_list(const ECCs& eccs) { return eccs.eccs; }

// Path-taking wrappers around the file functions, giving them the plain signatures the method
// entries below use.
void eccs_dump_postcard(const ECCs& eccs, std::string filepath) { dump_postcard(eccs, filepath); }
ECCs eccs_load_postcard(std::string filepath) { return eccs_from_postcard(filepath); }
void eccs_dump_quartz(const ECCs& eccs, std::string filepath) { dump_quartz(eccs, filepath); }

// The one parameter description shared by the three file methods.
constexpr Param kFilepath{"filepath", "str"};

// Python ECCs type: the nqubits property, len, the ECCs methods, the file functions with
// from_postcard as a static method, str and equality.
constexpr auto kECCs = py_class<ECCs>(
    "Collection of equivalence classes for a fixed number of qubits.", property("nqubits", &ECCs::nqubits, "int", ""),
    len_slot(eccs_len),
    method("check", &ECCs::check, "list[ECC]", "Returns classes that fail randomized equivalence checks."),
    method("to_list", eccs_to_list, "list[ECC]", "Returns all classes as a Python list."),
    method("filter_single", &ECCs::filter_single, "ECCs", "Removes classes with only one circuit."),
    method("to_identity_circuits", &ECCs::to_identity_circuits, "list[tuple[IdentityCirc, Circ, Circ]]",
           "Converts classes into canonical identities plus witness circuit pairs."),
    method("dump_postcard", eccs_dump_postcard, {kFilepath}, "None", "Saves ECCs as postcard."),
    static_method("from_postcard", eccs_load_postcard, {kFilepath}, "ECCs", "Loads ECCs from a postcard file."),
    method("dump_quartz", eccs_dump_quartz, {kFilepath}, "None", "Exports ECCs to Quartz JSON format."),
    str_slot(&ECCs::to_string), compare(Compare::equality));

const stubs::Register eccs_stubs = stub_records<kECCs>();

} // namespace

// Each create builds the Python type object from its compile-time description.
PyTypeObject* PyClass<ECC>::create() { return build_class<kECC>(); }
PyTypeObject* PyClass<ECCs>::create() { return build_class<kECCs>(); }

} // namespace vd::py
