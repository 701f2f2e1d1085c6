/*
 * Tests of the gate registry. Checks that need exact sizes, indices or links build a private
 * GateRegistry from initial_gates(). Checks on Gate16 methods go through the process-wide
 * instruction_set(), which every test shares and which only grows. Those tests therefore compare
 * sizes against a count taken just before, and give phase_gate a different angle in each test. The
 * cases cover the built-in table, matrix hashes, dedupe, shape checks, capacity, index failures,
 * adjoint links (also under concurrent first requests), text lookup and pointer stability across
 * growth.
 */
#include "gates/gate.hpp"

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gates/gates.hpp"
#include "utils/siphash.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

// A missing name records a failure without stopping the test, and falls back to gate 0 so the
// lookups after it still run.
Gate16 builtin(const char* text) {
    auto g = Gate16::from_name(text);
    EXPECT_TRUE(g.has_value()) << text;
    return g.value_or(Gate16{});
}

// diag(1, e^{i a}): a one-qubit phase gate, non-Hermitian for a not a
// multiple of pi. Each test picks its own angle so tests sharing the
// process-wide registry never dedupe into each other's gates.
Matrix phase_gate(double a) {
    // Matrix(2, 2) starts all zero, as ShapeValidation relies on, so entries (0, 1) and (1, 0)
    // stay zero.
    Matrix m(2, 2);
    m.at(0, 0) = {1.0, 0.0};
    m.at(1, 1) = {std::cos(a), std::sin(a)};
    return m;
}


TEST(GateRegistryTest, BuiltinTable) {
    struct Row {
        const char* text;
        std::uint16_t index;
        std::uint32_t nqargs;
        const char* adjoint;
    };
    // Rows run through indices 0 to 22 in order. Each adjoint column names another built-in, so no
    // adjoint lookup here should append an entry.
    const Row rows[] = {
        {"i", 0, 1, "i"},
        {"h", 1, 1, "h"},
        {"x", 2, 1, "x"},
        {"z", 3, 1, "z"},
        {"y", 4, 1, "y"},
        {"s", 5, 1, "sdg"},
        {"sdg", 6, 1, "s"},
        {"t", 7, 1, "tdg"},
        {"tdg", 8, 1, "t"},
        {"cx", 9, 2, "cx"},
        {"cz", 10, 2, "cz"},
        {"cy", 11, 2, "cy"},
        {"cs", 12, 2, "csdg"},
        {"csdg", 13, 2, "cs"},
        {"swap", 14, 2, "swap"},
        {"t1/2", 15, 1, "tdg1/2"},
        {"tdg1/2", 16, 1, "t1/2"},
        {"rz(pi/3)", 17, 1, "rz(-pi/3)"},
        {"rz(-pi/3)", 18, 1, "rz(pi/3)"},
        {"rz(pi/5)", 19, 1, "rz(-pi/5)"},
        {"rz(-pi/5)", 20, 1, "rz(pi/5)"},
        {"rz(pi/16)", 21, 1, "rz(-pi/16)"},
        {"rz(-pi/16)", 22, 1, "rz(pi/16)"},
    };
    // A registry of only the built-ins: no built-in adjoint adds an entry.
    GateRegistry reg(initial_gates());
    ASSERT_EQ(reg.size(), 23u);
    for (const Row& r : rows) {
        auto g = reg.find(r.text);
        ASSERT_TRUE(g.has_value()) << r.text;
        EXPECT_EQ(g->idx, r.index) << r.text;
        EXPECT_EQ(reg.read(*g, [](const GateData& d) { return d.to_string(); }), r.text);
        EXPECT_EQ(reg.read(*g, [](const GateData& d) { return d.nqargs(); }), r.nqargs) << r.text;
        // This is the local registry's adjoint, so links are set on `reg` and the global registry
        // is untouched.
        Gate16 adj = reg.adjoint(*g);
        EXPECT_EQ(adj, reg.find(r.adjoint).value()) << r.text;
    }
    // The size is still 23 after 23 adjoint lookups: every lookup resolved to an existing entry.
    EXPECT_EQ(reg.size(), 23u);

    // The global registry holds the same first entries, and the constants
    // resolve to them.
    EXPECT_EQ(Gate16{}.to_string(), "i");
    // These are the indices that gates.hpp documents; they are looked up in the global registry,
    // whose first entries are the same built-ins.
    const std::pair<Gate16, std::uint16_t> constants[] = {
        {gates::H(), 1},  {gates::S(), 5},   {gates::T(), 7},   {gates::X(), 2},     {gates::Z(), 3},
        {gates::CX(), 9}, {gates::SDG(), 6}, {gates::TDG(), 8}, {gates::SWAP(), 14},
    };
    for (auto [g, index] : constants)
        EXPECT_EQ(g.idx, index);
    EXPECT_EQ(builtin("rz(-pi/16)").idx, 22);
}

TEST(GateRegistryTest, MatrixHashesArePublishedValues) {
    GateRegistry reg(initial_gates());
    auto hash_of = [&](const char* text) {
        return reg.read(reg.find(text).value(), [](const GateData& d) { return d.hash_value(); });
    };
    EXPECT_EQ(hash_of("h"), 0x66297E425447701BULL);
    EXPECT_EQ(hash_of("x"), 0x43B06E51B1864A39ULL);
    EXPECT_EQ(hash_of("cx"), 0x61B985288D8DB662ULL);
    // The Python hash of a gate: its index as 2 bytes.
    EXPECT_EQ(stable_hash(gates::H()), 0x91BA6B64380021F9ULL);
}

// The expected value is a fresh StableHasher fed the name's bytes followed by one 0xFF byte.
TEST(GateRegistryTest, EmptyMatrixHashesTheName) {
    GateData d{"ab", {}, Matrix{}};
    StableHasher h;
    const std::uint8_t bytes[] = {'a', 'b', 0xFF};
    h.write(bytes, sizeof bytes);
    EXPECT_EQ(d.hash_value(), h.finish());
}

// Exact double equality: the stored built-in values must match these literals bit for bit, not
// just approximately.
TEST(GateRegistryTest, BuiltinEntriesHaveExactValues) {
    // e(-t) is the exact conjugate of e(t), and the rz gates are
    // diag(1, e(t)), not the symmetric form.
    const Matrix& t = builtin("t").matrix_ref();
    const Matrix& tdg = builtin("tdg").matrix_ref();
    EXPECT_EQ(t.at(1, 1).re.v, 0.7071067811865476);
    EXPECT_EQ(t.at(1, 1).im.v, 0.7071067811865475);
    EXPECT_EQ(tdg.at(1, 1).im.v, -0.7071067811865475);
    const Matrix& rz = builtin("rz(pi/3)").matrix_ref();
    EXPECT_EQ(rz.at(0, 0).re.v, 1.0);
    EXPECT_EQ(rz.at(1, 1).re.v, 0.5000000000000001);
    EXPECT_EQ(rz.at(1, 1).im.v, 0.8660254037844386);
    // cx: first qubit (most significant bit) controls.
    const Matrix& cx = gates::CX().matrix_ref();
    // Column 2 is input |10> and row 3 is output |11>. With the first qubit as control, it is set,
    // so the target flips. The same input never stays at |10>, so (2, 2) is zero.
    EXPECT_EQ(cx.at(3, 2).re.v, 1.0);
    EXPECT_EQ(cx.at(2, 2).re.v, 0.0);
    // y is [0, -i], [i, 0].
    const Matrix& y = builtin("y").matrix_ref();
    EXPECT_EQ(y.at(0, 1).im.v, -1.0);
    EXPECT_EQ(y.at(1, 0).im.v, 1.0);
}

// Full-precision 1/sqrt(2) and a value cut to eight decimals both resolve to h. Quantisation in
// hash_value absorbs the difference.
TEST(GateRegistryTest, RegistrationDedupesByMatrix) {
    const std::size_t before = instruction_set_len();
    for (double s : {0.7071067811865476, 0.70710678}) {
        // The requested name "foo" is dropped; the existing entry keeps its own name.
        Gate16 g = Gate16::create("foo", {}, Matrix::from_rows({{{s, 0.0}, {s, 0.0}}, {{s, 0.0}, {-s, 0.0}}}));
        EXPECT_EQ(g, gates::H()) << s;
        EXPECT_EQ(g.to_string(), "h");
        EXPECT_EQ(g.name(), "h");
    }
    // -0.0 and 0.0 are the same entry.
    Gate16 x = Gate16::create("notx", {"a"},
                              Matrix::from_rows({{{-0.0, -0.0}, {1.0, 0.0}}, {{1.0, -0.0}, {0.0, 0.0}}}));
    // Signed zeros and the extra parameter "a" still give x: parameters are not part of a gate's
    // identity.
    EXPECT_EQ(x, gates::X());
    // None of the three creates appended an entry.
    EXPECT_EQ(instruction_set_len(), before);
}

TEST(GateRegistryTest, ShapeValidation) {
    const std::size_t before = instruction_set_len();
    const char* pow2 = "Matrix must have a number of rows that is a power of two";
    const char* square = "Matrix must be squared";
    struct Case {
        std::size_t rows, cols;
        const char* message;
    };
    // Rows are checked before squareness. So 3x2 and 0x0 report the power-of-two message, while
    // 2x4, 4x2 and 2x3 pass that check and report the squareness one.
    for (Case c : {Case{3, 3, pow2}, Case{0, 0, pow2}, Case{3, 2, pow2}, Case{2, 4, square}, Case{4, 2, square},
                   Case{2, 3, square}}) {
        EXPECT_EQ(panic_text([&] { Gate16::create("bad", {}, Matrix(c.rows, c.cols)); }), c.message)
            << c.rows << "x" << c.cols;
    }
    // Rejected shapes append nothing.
    EXPECT_EQ(instruction_set_len(), before);

    // A 1x1 matrix is a gate on no qubits; a zero matrix is accepted
    // (unitarity is not checked).
    Matrix one(1, 1);
    one.at(0, 0) = {0.25, 0.75};
    // The arity is the count of trailing zero bits in the row count: 1 row gives 0 qubits, 2 rows
    // give 1, 8 rows give 3.
    EXPECT_EQ(Gate16::create("scalar", {}, std::move(one)).nqargs(), 0u);
    EXPECT_EQ(Gate16::create("zero", {}, Matrix(2, 2)).nqargs(), 1u);
    Matrix eight(8, 8);
    eight.at(7, 7) = {0.5, 0.0};
    EXPECT_EQ(Gate16::create("three", {}, std::move(eight)).nqargs(), 3u);
}

TEST(GateRegistryTest, FullRegistryFailsInsteadOfWrapping) {
    // A capacity of 24 leaves exactly one slot after the 23 built-ins.
    GateRegistry reg(initial_gates(), 24);
    Gate16 first = reg.add({"g1", {}, phase_gate(0.1)});
    EXPECT_EQ(first.idx, 23);
    EXPECT_EQ(panic_text([&] {
                  reg.add({"g2", {}, phase_gate(0.2)});
              }),
              "Gate registry is full: at most 24 gates can be registered");
    // The failed add leaves the size at the capacity.
    EXPECT_EQ(reg.size(), 24u);
    // Known matrices still resolve, so a full registry stays usable.
    EXPECT_EQ(reg.add({"again", {}, phase_gate(0.1)}), first);
    // This matrix comes from the global registry. It still hashes equal to entry 1 here, since
    // both registries start from initial_gates().
    EXPECT_EQ(reg.add({"h", {}, builtin("h").matrix_ref()}).idx, 1);
    // 65536 is every value a 16-bit index can hold.
    EXPECT_EQ(GateRegistry::kMaxGates, 65536u);
}

TEST(GateRegistryTest, IndexBeyondLengthFailsAndReleasesLock) {
    Gate16 bad;
    // 65535 is the largest index a Gate16 can carry; the assert below makes sure it lies beyond
    // the registry length.
    bad.idx = 65535;
    ASSERT_LT(instruction_set_len(), 65535u);
    EXPECT_EQ(panic_text([&] { bad.nqargs(); }),
              "index out of bounds: the len is " + std::to_string(instruction_set_len()) + " but the index is 65535");
    // Only the first message is checked word for word; for the other accessors, the test only
    // requires that they fail.
    EXPECT_NE(panic_text([&] { bad.matrix([](const Matrix&) { return 0; }); }), "");
    EXPECT_NE(panic_text([&] { bad.adjoint(); }), "");
    EXPECT_NE(panic_text([&] { bad.to_string(); }), "");
    // A failing operation under the lock releases it too.
    EXPECT_EQ(panic_text([] { gates::H().matrix([](const Matrix&) -> int { panic("op failed"); }); }), "op failed");
    // A leaked read lock would make this writer spin forever.
    EXPECT_EQ(Gate16::create("after", {}, phase_gate(0.3)).nqargs(), 1u);
}

TEST(GateRegistryTest, AdjointLinks) {
    GateRegistry reg(initial_gates());
    Gate16 s = reg.find("s").value();
    Gate16 sdg = reg.find("sdg").value();
    auto link = [&](Gate16 g) { return reg.adjoint_link(g); };
    // Built-ins start without links; a link appears only after the first adjoint request.
    EXPECT_EQ(link(s), std::nullopt);
    EXPECT_EQ(reg.adjoint(s), sdg);
    // The adjoint of s resolves to the existing sdg entry, so no entry is added.
    EXPECT_EQ(reg.size(), 23u);
    EXPECT_EQ(link(s), sdg);
    // The link is stored on the asking entry only.
    EXPECT_EQ(link(sdg), std::nullopt);
    EXPECT_EQ(reg.adjoint(sdg), s);
    EXPECT_EQ(link(sdg), s);
    // Each of these matrices is its own conjugate transpose, so the gate is its own adjoint.
    for (const char* hermitian : {"h", "x", "cx", "swap"}) {
        Gate16 g = reg.find(hermitian).value();
        EXPECT_EQ(reg.adjoint(g), g) << hermitian;
    }

    // The same through the process-wide registry.
    EXPECT_EQ(gates::S().adjoint(), gates::SDG());
    EXPECT_EQ(gates::H().adjoint(), gates::H());
}

TEST(GateRegistryTest, AdjointOfNewGateRegistersDaggerName) {
    const double a = 0.4242;
    Gate16 foo = Gate16::create("foo", {"a"}, phase_gate(a));
    // The count is taken after foo exists, so the difference measures only the adjoint
    // registration.
    const std::size_t before = instruction_set_len();
    Gate16 dag = foo.adjoint();
    EXPECT_NE(dag, foo);
    EXPECT_EQ(instruction_set_len(), before + 1);
    EXPECT_EQ(dag.name(), "foo\xE2\x80\xA0");
    // The adjoint keeps the parameter texts as they are; only the name changes.
    EXPECT_EQ(dag.params(), std::vector<std::string>{"a"});
    EXPECT_EQ(dag.to_string(), "foo\u2020(a)");
    // Conjugate transpose of diag(1, e^{ia}); zero imaginary parts became -0.
    const Matrix& m = dag.matrix_ref();
    EXPECT_EQ(m.at(1, 1).re.v, std::cos(a));
    EXPECT_EQ(m.at(1, 1).im.v, -std::sin(a));
    // Conjugation turned the +0.0 imaginary part into -0.0. Only signbit can see this, since
    // EXPECT_EQ treats the two zeros as equal.
    EXPECT_TRUE(std::signbit(m.at(0, 0).im.v));
    // The conjugate transpose of dag hashes equal to foo's matrix, so asking for dag's adjoint
    // links back to foo instead of registering a third gate.
    EXPECT_EQ(dag.adjoint(), foo);
    EXPECT_EQ(foo.adjoint(), dag);
    EXPECT_EQ(instruction_set_len(), before + 1);

    // Transpose order: entry (r, c) of the adjoint is the conjugate of (c, r).
    Matrix u(2, 2);
    u.at(0, 1) = {0.0, 0.6};
    u.at(1, 0) = {0.8, 0.0};
    Gate16 ug = Gate16::create("skew", {}, std::move(u));
    const Matrix& ud = ug.adjoint().matrix_ref();
    EXPECT_EQ(ud.at(1, 0).im.v, -0.6);
    EXPECT_EQ(ud.at(0, 1).re.v, 0.8);
}

TEST(GateRegistryTest, SettledAdjointsAddNoEntry) {
    // Every built-in gate: settled, and its adjoints are built in.
    const std::size_t builtins = initial_gates().size();
    for (std::size_t i = 0; i < builtins; ++i) {
        Gate16 g;
        g.idx = static_cast<std::uint16_t>(i);
        SCOPED_TRACE(g.to_string());
        EXPECT_TRUE(g.adjoints_settled());
        const std::size_t before = instruction_set_len();
        // Two adjoint steps from a built-in stay below index 23 and add nothing.
        EXPECT_LT(g.adjoint().adjoint().idx, builtins);
        EXPECT_EQ(instruction_set_len(), before);
    }
    // A new gate is settled once it and its adjoint link to each other.
    const Gate16 g = Gate16::create("settle", {}, phase_gate(0.3141));
    EXPECT_FALSE(g.adjoints_settled());
    const Gate16 dag = g.adjoint();
    // g now links to dag, but dag has no link back yet, so neither side is settled.
    EXPECT_FALSE(g.adjoints_settled());
    EXPECT_FALSE(dag.adjoints_settled());
    // dag's adjoint hashes equal to g and links to it, closing the pair; both are settled from
    // then on.
    EXPECT_EQ(dag.adjoint(), g);
    EXPECT_TRUE(g.adjoints_settled());
    EXPECT_TRUE(dag.adjoints_settled());
}

TEST(GateRegistryTest, ConcurrentAdjointAddsOneEntry) {
    for (int round = 0; round < 8; ++round) {
        // Each round uses a new angle, so every round starts from a gate with no adjoint entry.
        Gate16 g = Gate16::create("race", {}, phase_gate(1.0 + 0.01 * round));
        const std::size_t before = instruction_set_len();
        constexpr int kThreads = 8;
        std::vector<Gate16> results(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                results[t] = g.adjoint();
            });
        for (auto& th : threads)
            th.join();
        // Eight overlapping first requests still append exactly one entry, and all threads get
        // that one gate.
        EXPECT_EQ(instruction_set_len(), before + 1) << round;
        for (Gate16 r : results)
            EXPECT_EQ(r, results[0]);
        EXPECT_NE(results[0], g);
        // The stored link equals the gate every thread received.
        EXPECT_EQ(instruction_set().adjoint_link(g), results[0]);
    }
}

TEST(GateRegistryTest, FromNameIsExact) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> index;
    };
    // Matching is exact: a bare name, different case, a trailing space, empty text and an unclosed
    // parenthesis all miss.
    for (Case c : {Case{"rz", std::nullopt}, Case{"RZ(pi/3)", std::nullopt}, Case{"rz(pi/3) ", std::nullopt},
                   Case{"rz(pi/3)", 17}, Case{"", std::nullopt}, Case{"h", 1}, Case{"rz(pi/3", std::nullopt}}) {
        auto g = Gate16::from_name(c.text);
        EXPECT_EQ(g ? std::optional<std::uint16_t>(g->idx) : std::nullopt, c.index) << '"' << c.text << '"';
    }

    // Parameters are joined by ", " inside one pair of parentheses.
    Gate16 u = Gate16::create("u", {"a", "b"}, phase_gate(0.777));
    EXPECT_EQ(u.to_string(), "u(a, b)");
    EXPECT_EQ(Gate16::from_name("u(a, b)"), u);
    for (const char* near : {"u(a,b)", "u(a, b", "u(a)", "u(a, b, )", "u(ab)", "u"})
        EXPECT_EQ(Gate16::from_name(near), std::nullopt) << near;

    // Two gates sharing a display text: the lower index wins, also on load.
    Gate16 g1 = Gate16::create("dup_name", {}, phase_gate(0.5));
    Gate16 g2 = Gate16::create("dup_name", {}, phase_gate(0.6));
    ASSERT_LT(g1.idx, g2.idx);
    EXPECT_EQ(Gate16::from_name("dup_name"), g1);
    // Loading g2's display text gives g1, because lookup returns the first match in index order.
    EXPECT_EQ(Gate16::from_text_or_fail(g2.to_string()), g1);

    EXPECT_EQ(panic_text([] { Gate16::from_text_or_fail("never_registered"); }),
              "Failed to deserialize Gate16 from never_registered");
}

TEST(GateRegistryTest, TextForms) {
    Gate16 rz = builtin("rz(pi/3)");
    EXPECT_EQ(rz.debug_string(), "Gate(17 -> rz(pi/3))");
    EXPECT_EQ(gates::H().debug_string(), "Gate(1 -> h)");
    // fmt formats a Gate16 through its display text.
    EXPECT_EQ(fmt::format("[{}]", rz), "[rz(pi/3)]");
    EXPECT_EQ(rz.params(), std::vector<std::string>{"pi/3"});
    EXPECT_EQ(rz.name(), "rz");
}

TEST(GateRegistryTest, MatrixReferencesSurviveGrowth) {
    GateRegistry reg(initial_gates());
    Gate16 g = reg.add({"first", {}, phase_gate(2.5)});
    const Matrix* before = reg.read(g, [](const GateData& d) { return &d.matrix; });
    const Complex* data = before->data.data();
    // Each append uses a new angle, so all 300 become new entries and the deque grows well past
    // its first block.
    for (int i = 0; i < 300; ++i)
        reg.add({"more", {}, phase_gate(3.0 + 0.001 * i)});
    // 23 built-ins, plus "first", plus 300 more.
    EXPECT_EQ(reg.size(), 23u + 301u);
    EXPECT_EQ(reg.read(g, [](const GateData& d) { return &d.matrix; }), before);
    // Neither the entry nor its matrix storage moved, so the data pointer taken before growth
    // still reads the same values.
    EXPECT_EQ(before->data.data(), data);
    EXPECT_EQ(before->at(1, 1).re.v, std::cos(2.5));
}

} // namespace
} // namespace vd
