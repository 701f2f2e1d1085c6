// The identities of classes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "circuits/circ_testing.hpp"
#include "search/ecc.hpp"
#include "utils/chacha_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace vd::testing;

ECC ecc(std::initializer_list<Circ> circuits) {
    ECC out;
    for (const Circ& c : circuits)
        out.pairs.push_back({std::vector<Instr32>(c.instrs().begin(), c.instrs().end()), c.perm()});
    return out;
}

// Worked out by hand: initial is the first circuit inverted, the identity
// the smallest rotation of initial + member.
TEST(EccIdentities, SmallClasses) {
    const Permut32 id1 = id(1);
    const ECC hzh = ecc({C({x(0)}, id1), C({h(0), z(0), h(0)}, id1)});
    const ECC hh = ecc({C({}, id1), C({h(0), h(0)}, id1)});
    const ECCs eccs{{hzh, ecc({C({t(0)}, id1)}), hh}, 1};
    // All triples sorted together: h h is shorter than x h z h rotated to
    // h x h z, its smallest rotation (x, index 2, before z, 3).
    const std::vector<IdentityTriple> expected{
        {IdentityCirc::create(C({h(0), h(0)}, id1)), C({}, id1), C({h(0), h(0)}, id1)},
        {IdentityCirc::create(C({h(0), x(0), h(0), z(0)}, id1)), C({x(0)}, id1), C({h(0), z(0), h(0)}, id1)},
    };
    EXPECT_TRUE(eccs.to_identity_circuits() == expected);
    // The inverse of P(p) T(0) is P(p^-1) tdg(p[0]): p = (1 2 0) gives
    // tdg(1) and (2 0 1).
    const Circ member = C({t(0), z(0), z(0)}, P({1, 2, 0}));
    const auto got = (ECCs{{ecc({C({t(0)}, P({1, 2, 0})), member})}, 3}).to_identity_circuits();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<1>(got[0]), C({i1(gates::TDG(), 1)}, P({2, 0, 1})));
    EXPECT_EQ(std::get<2>(got[0]), member);
    EXPECT_TRUE(ECCs{}.to_identity_circuits().empty());
    EXPECT_TRUE((ECCs{{ecc({C({t(0)}, id1)})}, 1}).to_identity_circuits().empty());
}

// Classes of random circuits on 3 qubits, each member its class's first
// circuit followed by a random identity.
ECCs random_classes(std::size_t n) {
    RandomCircuits rc(seeded(7));
    ECCs out{{}, 3};
    for (std::size_t c = 0; c < n; ++c) {
        const Circ first = rc.circuit(3, rc.below(5));
        std::vector<Circ> members{first};
        for (std::size_t k = rc.below(4); k > 0; --k)
            members.push_back(first + rc.identity(3, 1 + rc.below(3)));
        ECC& e = out.eccs.emplace_back();
        for (const Circ& m : members)
            e.pairs.push_back({std::vector<Instr32>(m.instrs().begin(), m.instrs().end()), m.perm()});
    }
    return out;
}

// The conversion runs in chunks on the worker pool: it must give exactly
// the sorted triples of a class-by-class run.
TEST(EccIdentities, EqualAClassByClassRun) {
    const ECCs eccs = random_classes(3000);
    std::vector<IdentityTriple> serial;
    for (const ECC& e : eccs.eccs) {
        const Circ initial = Circ::create(e.pairs[0].instrs, e.pairs[0].perm).inverse();
        for (std::size_t k = 1; k < e.pairs.size(); ++k) {
            const Circ member = Circ::create(e.pairs[k].instrs, e.pairs[k].perm);
            serial.emplace_back((initial + member).rotate_representative(), initial, member);
        }
    }
    std::stable_sort(serial.begin(), serial.end());
    ASSERT_GT(serial.size(), 3000u);
    const std::vector<IdentityTriple> got = eccs.to_identity_circuits();
    ASSERT_EQ(got.size(), serial.size());
    EXPECT_TRUE(got == serial);
}

TEST(EccIdentities, FailAtTheFirstBadClass) {
    const Permut32 id2 = id(2);
    const ECC good = ecc({C({}, id2), C({h(1), h(1)}, id2)});
    const ECC empty{};
    ECC far_qubit; // alone in its class, still made a circuit
    far_qubit.pairs.push_back({{h(2)}, id2});
    const ECC unequal = ecc({C({}, id2), C({t(0)}, id2)});
    const std::string index = "index out of bounds: the len is 0 but the index is 0";
    const std::string qubit = "Permutation length must be greater than the max qubit index.";
    EXPECT_EQ(panic_text([&] { (ECCs{{good, empty}, 2}).to_identity_circuits(); }), index);
    EXPECT_EQ(panic_text([&] { (ECCs{{far_qubit}, 2}).to_identity_circuits(); }), qubit);
    EXPECT_TRUE(panic_text([&] {
                    (ECCs{{good, unequal}, 2}).to_identity_circuits();
                }).starts_with("IdentityCirc: circuit is not identity "));
    // Far apart, in different work items: the earlier class decides.
    const auto with = [&](std::size_t a, const ECC& at_a, std::size_t b, const ECC& at_b) {
        ECCs eccs{std::vector<ECC>(3000, good), 2};
        eccs.eccs[a] = at_a;
        eccs.eccs[b] = at_b;
        return panic_text([&] { eccs.to_identity_circuits(); });
    };
    EXPECT_EQ(with(700, far_qubit, 2900, empty), qubit);
    EXPECT_EQ(with(700, empty, 2900, far_qubit), index);
    EXPECT_EQ(with(2900, unequal, 10, far_qubit), qubit);
}

} // namespace
} // namespace vd
