/*
 * Pairs each exported Python class name with the function that builds its type, in registration
 * order, and hands out one shared table.
 */
#include "python/classes.hpp"

namespace vd::py {

// Defined next to each class.
PyTypeObject* init_type_argument();
PyTypeObject* init_type_instruction();
PyTypeObject* init_type_gate();
PyTypeObject* init_type_instr();
PyTypeObject* init_type_statevec();
PyTypeObject* init_type_raw_eccs();
PyTypeObject* init_type_evaluator();

const std::vector<ClassEntry>& class_table() {
    // A function-local static, so the table is built once on the first call (thread-safely under
    // C++ rules) and the same vector is returned after that.
    static const std::vector<ClassEntry> table = {
        {"Argument", init_type_argument},
        {"Instruction", init_type_instruction},
        {"Gate", init_type_gate},
        {"Instr", init_type_instr},
        {"StateVec", init_type_statevec},
        {"RawECCs", init_type_raw_eccs},
        {"Evaluator", init_type_evaluator},
    };
    return table;
}

} // namespace vd::py
