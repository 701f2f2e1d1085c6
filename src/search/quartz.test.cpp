/*
 * Checks the Quartz export against exact documents: a worked two-variant class, the declared
 * widths, key byte order, the choice of variant bases and their SWAPs, JSON escaping of gate
 * texts, and file writing with its failures. Classes are built with the ecc_testing helpers, and
 * keys_of pulls the member keys out of a document when only their order matters.
 */
#include "search/quartz.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "search/ecc_testing.hpp"
#include "utils/file_io.hpp"
#include "utils/panic_testing.hpp"

namespace vd {
namespace {

using namespace ecc_testing;

const Permut32 kId1 = Permut32::identity(1);
const Permut32 kId2 = Permut32::identity(2);

// The member keys of a document, in order.
std::vector<std::string> keys_of(const std::string& doc) {
    // Scans from just after the head; quotes at bracket depth 0 are keys, since every value opens
    // with '[' and its strings sit deeper.
    std::vector<std::string> keys;
    const std::string head = "[[[0],[0]],{";
    EXPECT_EQ(doc.substr(0, head.size()), head);
    std::size_t at = head.size();
    int depth = 0;
    // The last two bytes are the closing "}]".
    while (at < doc.size() - 2) {
        if (depth == 0 && doc[at] == '"') {
            const std::size_t close = doc.find('"', at + 1);
            keys.push_back(doc.substr(at + 1, close - at - 1));
            at = close + 2; // past the colon
            continue;
        }
        depth += doc[at] == '[' ? 1 : doc[at] == ']' ? -1 : 0;
        ++at;
    }
    return keys;
}

TEST(Quartz, WorkedExample) {
    // The two circuits carry different permutations, so there are two variants: 0_0 is based on
    // the empty circuit, where the three-CX circuit gains a trailing swap; 0_1 is based on the CX
    // circuit, where the empty circuit becomes one swap.
    const ECCs eccs{{ecc({{{}, perm({1, 0})}, {{cx(0, 1), cx(1, 0), cx(0, 1)}, kId2}})}, 2};
    EXPECT_EQ(
        as_quartz(eccs),
        R"([[[0],[0]],{"0_0":[[[2,0],[]],[[2,4],[["cx",["Q0","Q1"],["Q0","Q1"]],["cx",["Q1","Q0"],["Q1","Q0"]],)"
        R"(["cx",["Q0","Q1"],["Q0","Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]],"0_1":[[[2,1],[["swap",["Q0","Q1"],)"
        R"(["Q0","Q1"]]]],[[2,3],[["cx",["Q0","Q1"],["Q0","Q1"]],["cx",["Q1","Q0"],["Q1","Q0"]],["cx",["Q0","Q1"],)"
        R"(["Q0","Q1"]]]]]}])");
}

// Every circuit of a variant declares the variant's width, 1 + the largest
// qubit any of them uses; one that uses no qubit, alone, declares 1.
TEST(Quartz, CircuitValues) {
    // A 1x1 entry of modulus 1 (0.28² + 0.96² = 1), so an instruction with empty qubit lists can
    // be written.
    const Gate16 none = Gate16::create("quartz-g0", {}, Matrix::from_rows({{{0.28, 0.96}}})); // no qubits
    // Every class keeps its permutations equal: one variant, no SWAP.
    const ECCs eccs{{ecc({{{cx(1, 0)}, kId2}, {{h(0)}, kId2}, {{}, kId2}, {{Instr32{none, QArgs16()}}, kId2}})}, 2};
    EXPECT_EQ(as_quartz(eccs), R"([[[0],[0]],{"0_0":[[[2,1],[["cx",["Q1","Q0"],["Q1","Q0"]]]],)"
                               R"([[2,1],[["h",["Q0"],["Q0"]]]],[[2,0],[]],[[2,1],[["quartz-g0",[],[]]]]]}])");
    // No qubit is used at all, so largest stays 0 and the width is 1.
    const ECCs no_qubits{{ecc({{{}, kId1}, {{Instr32{none, QArgs16()}}, kId1}})}, 1};
    EXPECT_EQ(as_quartz(no_qubits), R"([[[0],[0]],{"0_0":[[[1,0],[]],[[1,1],[["quartz-g0",[],[]]]]]}])");
    // The SWAPs of a variant count toward its width.
    const ECCs swapped{{ecc({{{h(0)}, kId2}, {{x(0)}, perm({1, 0})}})}, 2};
    EXPECT_EQ(as_quartz(swapped), R"([[[0],[0]],{"0_0":[[[2,1],[["h",["Q0"],["Q0"]]]],[[2,2],[["x",["Q0"],["Q0"]],)"
                                  R"(["swap",["Q0","Q1"],["Q0","Q1"]]]]],"0_1":[[[2,2],[["h",["Q0"],["Q0"]],)"
                                  R"(["swap",["Q0","Q1"],["Q0","Q1"]]]],[[2,1],[["x",["Q0"],["Q0"]]]]]}])");
    // No classes: the head and an empty object.
    EXPECT_EQ(as_quartz(ECCs{}), "[[[0],[0]],{}]");
    // A one-circuit class and an empty class are both left out.
    EXPECT_EQ(as_quartz(ECCs{{ecc({{{h(0)}, kId1}}), ECC{}}, 1}), "[[[0],[0]],{}]");
}

// Keys sort as byte strings: "10_0" before "1_0", "1_10" before "1_2",
// "9_0" before "a_0"; skipped classes leave gaps.
TEST(Quartz, KeysInByteOrder) {
    const ECC two = ecc({{{}, kId1}, {{h(0), h(0)}, kId1}});
    ECCs eccs{{}, 1};
    // Eighteen classes, keys 0 to 11 in hexadecimal; class 5 has one circuit and is skipped.
    for (int k = 0; k < 18; ++k)
        eccs.eccs.push_back(k == 5 ? ecc({{{h(0)}, kId1}}) : two);
    const std::string value = R"([[[1,0],[]],[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]]])";
    std::string expect = "[[[0],[0]],{";
    // '0' (0x30) sorts before '_' (0x5f), so "10_0" and "11_0" come before "1_0".
    const char* order[] = {"0", "10", "11", "1", "2", "3", "4", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"};
    for (const char* k : order)
        expect += std::string(k == order[0] ? "" : ",") + "\"" + k + "_0\":" + value;
    expect += "}]";
    EXPECT_EQ(as_quartz(eccs), expect);

    // Twelve distinct permutations: twelve variants of one class.
    ECC many;
    for (std::size_t i = 0; i < 12; ++i)
        many.pairs.push_back({{}, Permut32::all(4)[i]});
    many.pairs.push_back({{}, Permut32::all(4)[3]}); // carries an earlier permutation: no variant
    // Variant numbers are decimal, so "0_10" and "0_11" sort before "0_2".
    EXPECT_EQ(keys_of(as_quartz(ECCs{{many}, 4})),
              (std::vector<std::string>{"0_0", "0_1", "0_10", "0_11", "0_2", "0_3", "0_4", "0_5", "0_6", "0_7", "0_8",
                                        "0_9"}));
}

TEST(Quartz, VariantsRebaseOnEachDistinctPermutation) {
    const Permut32 a = perm({1, 0, 2}), b = perm({2, 0, 1});
    const ECC e = ecc({{{h(0)}, a}, {{}, b}, {{x(2)}, a}});
    // Circuit 2 carries a, like base 0, so it adds no base.
    EXPECT_EQ(quartz::variant_bases(e), (boost::container::small_vector<std::uint32_t, 8>{0, 1}));
    std::vector<std::vector<Instr32>> v{{t(0), t(0), t(0)}}; // overwritten
    // Based on circuit 1: b^-1 = (1 2 0) and b^-1 * a = (2 1 0), one swap
    // (0, 2) for circuits 0 and 2; circuit 1 itself gets none.
    e.circuits_from(1, v);
    const Instr32 swap02 = on2(gates::SWAP(), 0, 2);
    EXPECT_EQ(v, (std::vector<std::vector<Instr32>>{{h(0), swap02}, {}, {x(2), swap02}}));
    e.circuits_from(0, v);
    // a^-1 * b = (1 0 2) * (2 0 1) = (2 1 0): one swap (0, 2) for circuit 1.
    EXPECT_EQ(v, (std::vector<std::vector<Instr32>>{{h(0)}, {swap02}, {x(2)}}));
}

TEST(Quartz, JsonStrings) {
    struct Case {
        std::string text, json;
    };
    // '/' and 0x7f pass unescaped; only quote, backslash and bytes below 0x20 are escaped.
    const Case cases[] = {
        {"h", R"("h")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"foo\xE2\x80\xA0(a, b)", "\"foo\xE2\x80\xA0(a, b)\""}, // non-ASCII as it is
    };
    for (const Case& c : cases) {
        // The leading "x" checks that the string is appended, not assigned.
        std::string out = "x";
        quartz::append_json_string(c.text, out);
        EXPECT_EQ(out, "x" + c.json);
    }
    // As the expected document shows, the display text is the name followed by the parameter in
    // parentheses, and the whole text is escaped.
    const Gate16 odd = Gate16::create("q\"\n", {"p\\1"},
                                      Matrix::from_rows({{{1.0, 0.0}, {0.0, 0.0}}, {{0.0, 0.0}, {0.3, 0.4}}}));
    const ECCs eccs{{ecc({{{on1(odd, 0)}, kId1}, {{}, kId1}})}, 1};
    EXPECT_EQ(as_quartz(eccs), R"j([[[0],[0]],{"0_0":[[[1,1],[["q\"\n(p\\1)",["Q0"],["Q0"]]]],[[1,0],[]]]}])j");
}

TEST(Quartz, FilesAndFailures) {
    const ECCs eccs{{ecc({{{}, perm({1, 0})}, {{cx(0, 1)}, kId2}})}, 2};
    TempPath path("quartz");
    dump_quartz(eccs, path.str());
    const std::string doc = as_quartz(eccs);
    EXPECT_EQ(read_bytes(path.str()), Bytes(doc.begin(), doc.end()));

    // Permutations of different lengths fail before the file is touched.
    ::unlink(path.str().c_str());
    // Lengths 2 and 3 in one class panic in the key phase, before ReplacingFile opens anything.
    const ECCs mixed{{ecc({{{}, kId2}, {{}, Permut32::identity(3)}})}, 2};
    EXPECT_EQ(panic_text([&] { dump_quartz(mixed, path.str()); }), "assertion failed: self.len() == other.len()");
    struct stat st {};
    EXPECT_NE(::stat(path.str().c_str(), &st), 0);
    // A permutation word that Permut32's own check rejects surfaces that assertion's text through
    // as_quartz.
    EXPECT_EQ(panic_text([] {
                  as_quartz(ECCs{{ecc({{{}, Permut32(0x0F000000)}, {{}, kId2}})}, 2});
              }),
              "assertion failed: idx < 8");

    // Returns the FileError message, or "no failure" when the export succeeds.
    auto message = [&](const std::string& p) {
        try {
            dump_quartz(eccs, p);
        } catch (const FileError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    // A missing directory fails at creation with ENOENT.
    EXPECT_EQ(message("/tmp/vd_no_such_dir_for_tests/q.json"),
              "Failed to create file: No such file or directory (os error 2)");
    // /dev/full opens but rejects every write with ENOSPC, which reaches the WriteJson error.
    EXPECT_EQ(message("/dev/full"), "Failed to write JSON: No space left on device (os error 28)");
}

} // namespace
} // namespace vd
