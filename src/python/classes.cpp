#include "python/classes.hpp"

namespace vd::py {

// Defined next to each class.
PyTypeObject* init_type_argument();
PyTypeObject* init_type_instruction();
PyTypeObject* init_type_gate();
PyTypeObject* init_type_instr();
PyTypeObject* init_type_statevec();

const std::vector<ClassEntry>& class_table() {
    static const std::vector<ClassEntry> table = {
        {"Argument", init_type_argument},
        {"Instruction", init_type_instruction},
        {"Gate", init_type_gate},
        {"Instr", init_type_instr},
        {"StateVec", init_type_statevec},
    };
    return table;
}

} // namespace vd::py
