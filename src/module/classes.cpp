#include "module/classes.hpp"

#include "gates/gate.py.hpp"
#include "gates/instr.py.hpp"
#include "gates/instruction.py.hpp"
#include "circuits/circ.py.hpp"
#include "prover/proof.py.hpp"
#include "prover/prover.py.hpp"
#include "circuits/identity_circ.py.hpp"
#include "search/ecc.py.hpp"
#include "search/evaluator.py.hpp"
#include "search/raw_eccs.py.hpp"
#include "state/state_vec.py.hpp"

namespace vd::py {

namespace {

template <class T>
constexpr ClassEntry entry() {
    return {PyClass<T>::name, &try_type_of<T>};
}

// The module's classes in their fixed order: "Argument", "Instruction",
// "Gate", "Instr", "StateVec", "ECC", "ECCs", "RawECCs", "Evaluator",
// "Circ", "IdentityCirc", "IdentityProver", "Proof". A new class goes in
// at its place.
constexpr ClassEntry kClasses[] = {
    entry<Argument>(),     entry<Instruction>(),    entry<Gate16>(),  entry<Instr32>(),   entry<StateVec>(),
    entry<ECC>(),          entry<ECCs>(),           entry<RawECCs>(), entry<Evaluator>(), entry<Circ>(),
    entry<IdentityCirc>(), entry<IdentityProver>(), entry<Proof>(),
};

} // namespace

std::span<const ClassEntry> class_table() { return kClasses; }

} // namespace vd::py
