#include "prover/prover_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prover/proof.hpp"
#include "prover/prover_testing.hpp"
#include "utils/file_testing.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace vd::testing;
using namespace vd::prover_testing;
using namespace vd::file_testing;

Bytes written(const IdentityProver& p) {
    Bytes out;
    CircuitWriter w(out);
    write_prover(w, p);
    w.finish();
    return out;
}

IdentityProver read(const Bytes& bytes) {
    CircuitReader r(bytes);
    return read_prover(r);
}

std::string read_error(const Bytes& bytes) {
    try {
        read(bytes);
    } catch (const PostcardError& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected a decoding error";
    return {};
}

void expect_same_contents(const IdentityProver& a, const IdentityProver& b) {
    EXPECT_EQ(a.assume(), b.assume());
    EXPECT_TRUE(a.proved() == b.proved());
    EXPECT_TRUE(a.circ_map() == b.circ_map());
}

Circ stored(std::initializer_list<Instr32> instrs, std::uint32_t perm) {
    return Circ::from_stored(std::span<const Instr32>(instrs.begin(), instrs.size()), Permut32(perm));
}

constexpr std::uint32_t kId1 = 0x01000000; // (0)

// h(0) h(0) assumed and proved, nothing in the map.
const Bytes kExample{0x01, 0x02, 0x01, 0x68, 0x00, 0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01,
                     0x02, 0x01, 0x68, 0x00, 0xFF, 0x01, 0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x00};

// Nothing assumed or proved; x(0) maps to h(0) z(0) h(0).
const Bytes kOneEntry{0x00, 0x00, 0x01,                                           // counts
                      0x01, 0x01, 0x78, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08,       // x(0) (0)
                      0x01,                                                       // one circuit
                      0x03, 0x01, 0x68, 0x00, 0xFF, 0x01, 0x7A, 0x00, 0xFF, 0x01, // h(0) z(0)
                      0x68, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08};                  // h(0) (0)

TEST(ProverFile, SmallFilesByteByByte) {
    const IdentityCirc hh = IdentityCirc::create(stored({h(0), h(0)}, kId1));
    const IdentityProver example({hh}, IdentitySet{hh}, {});
    EXPECT_EQ(written(example), kExample);
    expect_same_contents(read(kExample), example);

    CircMap map;
    map.emplace(stored({x(0)}, kId1), std::vector<Circ>{stored({h(0), z(0), h(0)}, kId1)});
    const IdentityProver one_entry({}, {}, map);
    EXPECT_EQ(written(one_entry), kOneEntry);
    const IdentityProver loaded = read(kOneEntry);
    expect_same_contents(loaded, one_entry);
    // It rewrites with the entry: x h z h, x replaced by h z h.
    const IdentityCirc xhzh = IdentityCirc::unchecked(C({x(0), h(0), z(0), h(0)}, id(1)));
    std::vector<std::string> texts;
    for (const Transition& t : loaded.par_transition_pairs(xhzh, 2))
        texts.push_back(t.rewritten.to_string() + " by " + t.rule.to_string());
    EXPECT_FALSE(texts.empty());
    std::vector<std::string> expected;
    for (const Transition& t : one_entry.par_transition_pairs(xhzh, 2))
        expected.push_back(t.rewritten.to_string() + " by " + t.rule.to_string());
    EXPECT_EQ(texts, expected);

    // Through a file, with bytes after the map.
    TempPath path("prover");
    dump_prover(example, path.str());
    EXPECT_EQ(read_bytes(path.str()), kExample);
    Bytes trailing = kExample;
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    write_bytes(path.str(), trailing);
    expect_same_contents(prover_from_postcard(path.str()), example);
}

TEST(ProverFile, RepeatedKeysCountOnce) {
    const Bytes bytes{
        0x00, // nothing assumed
        0x02, // x(0) x(0) proved twice
        0x02, 0x01, 0x78, 0x00, 0xFF, 0x01, 0x78, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x02, 0x01,
        0x78, 0x00, 0xFF, 0x01, 0x78, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08,
        0x02,                                                       // the key x(0) twice
        0x01, 0x01, 0x78, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x00, // first: no circuits
        0x01, 0x01, 0x78, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01, 0x00, 0x80, 0x80, 0x80, 0x08, // then: ()
    };
    const IdentityProver p = read(bytes);
    EXPECT_EQ(p.proved().size(), 1u);
    ASSERT_EQ(p.circ_map().size(), 1u);
    EXPECT_EQ(p.circ_map().at(stored({x(0)}, kId1)), std::vector<Circ>{stored({}, kId1)});
}

TEST(ProverFile, DecodingErrors) {
    // Every cut of the examples misses data.
    for (const Bytes* whole : {&kExample, &kOneEntry})
        for (std::size_t cut = 0; cut < whole->size(); ++cut)
            EXPECT_EQ(read_error(Bytes(whole->begin(), whole->begin() + cut)), PostcardError::kEndOfBuffer) << cut;
    EXPECT_EQ(read_error({0x80, 0x80, 0x80, 0x80, 0x10}), PostcardError::kBadVarint);
    EXPECT_EQ(read_error({0x01, 0x01, 0x02, 0xC3, 0x28, 0x00, 0xFF}), PostcardError::kBadUtf8);
    // Counts of 2^32 - 1 in a few bytes: no room is reserved for them.
    EXPECT_EQ(read_error({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}), PostcardError::kEndOfBuffer);
    EXPECT_EQ(read_error({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), PostcardError::kEndOfBuffer);
    EXPECT_EQ(read_error({0x00, 0x00, 0x01, 0x00, 0x80, 0x80, 0x80, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
              PostcardError::kEndOfBuffer);
    EXPECT_EQ(read_error({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x68}), PostcardError::kEndOfBuffer);
    EXPECT_EQ(panic_text([] {
                  read({0x01, 0x01, 0x03, 'f', 'o', 'o', 0x00, 0xFF});
              }),
              "Failed to deserialize Gate16 from foo");
    TempPath missing("missing");
    try {
        prover_from_postcard(missing.str());
        ADD_FAILURE() << "expected an open error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::OpenFile);
    }
}

// What a loaded prover does with entries no build makes: every use checks
// the circuit first and fails, never reading out of bounds.
TEST(ProverFile, MalformedEntriesFailWhenUsed) {
    const IdentityCirc xx = IdentityCirc::create(stored({x(0), x(0)}, kId1));
    // A stored circuit on qubit 5 with a permutation of length 1.
    CircMap map;
    map.emplace(stored({x(0)}, kId1), std::vector<Circ>{stored({x(5)}, kId1)});
    const IdentityProver bad_map = read(written(IdentityProver({}, IdentitySet{xx}, map)));
    EXPECT_TRUE(fails([&] { bad_map.par_transition_pairs(xx, 2); }));
    EXPECT_TRUE(fails([&] { export_proof(bad_map, xx, 2, 100); }));
    // Assumptions with a length field of 15, a qubit beyond the permutation,
    // and too many instructions.
    const IdentityCirc bad_perm = IdentityCirc::create(stored({x(0), x(0)}, 0x0F000000));
    const IdentityCirc bad_qubit = IdentityCirc::create(stored({x(0), x(3)}, kId1));
    const IdentityCirc too_long = IdentityCirc::create(
        Circ::from_stored(std::span<const Instr32>(std::vector<Instr32>(25, x(0))), Permut32(kId1)));
    const IdentityProver loaded = read(written(
        IdentityProver({bad_perm, bad_qubit, too_long}, IdentitySet{bad_perm, bad_qubit, too_long},
                       IdentityProver::build_from_eccs(generated_classes(GateSet::CliffordT, 3, 3)).circ_map())));
    for (const IdentityCirc& i : loaded.assume()) {
        EXPECT_TRUE(fails([&] { loaded.par_apply_rules(i, 2); })) << i.to_string();
        EXPECT_TRUE(fails([&] { loaded.prove_identity_with_visited(i, 2, 100); })) << i.to_string();
        EXPECT_TRUE(fails([&] { export_proof(loaded, i, 2, 100); })) << i.to_string();
        // An assumption is proved by the tracker at once, and exports.
        ProofTracker t;
        EXPECT_TRUE(t.prove(i, loaded, 2, 100, {}));
        EXPECT_EQ(t.export_proof(i.hash_value()).entries.size(), 1u);
    }
}

// A built prover written and read back answers like the one written.
TEST(ProverFile, LoadedProverAnswersAlike) {
    const ECCs& eccs = generated_classes(GateSet::CliffordT, 3, 4);
    const IdentityProver p = IdentityProver::build_from_eccs(eccs);
    const Bytes bytes = written(p);
    const IdentityProver q = read(bytes);
    expect_same_contents(p, q);
    // Written again: the same entries, perhaps in another order.
    EXPECT_EQ(written(q).size(), bytes.size());
    std::size_t exported = 0;
    for (const IdentityCirc& i : build_order(eccs)) {
        EXPECT_EQ(p.par_apply_rules(i, 2), q.par_apply_rules(i, 2));
        const auto a = p.prove_identity_with_visited(i, 1, 40), b = q.prove_identity_with_visited(i, 1, 40);
        EXPECT_EQ(a.first, b.first);
        EXPECT_TRUE(a.second == b.second);
        const std::optional<Proof> pa = export_proof(p, i, 3, 1000), pb = export_proof(q, i, 3, 1000);
        EXPECT_EQ(pa, pb);
        exported += pa.has_value();
    }
    EXPECT_GT(exported, 100u);
    // Adding identities changes both alike.
    IdentityProver p2 = p, q2 = q;
    for (const IdentityCirc& i : build_order(generated_classes(GateSet::CliffordT, 3, 5))) {
        if (i.circ().len() > 8)
            break;
        EXPECT_EQ(p2.add_identity(i, 1, 200), q2.add_identity(i, 1, 200));
    }
    EXPECT_EQ(p2.assume(), q2.assume());
    EXPECT_TRUE(p2.proved() == q2.proved());
}

} // namespace
} // namespace vd
