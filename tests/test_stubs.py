"""The type-stub records registered at load time, read the way an external stub generator would:
a small program linked against the module's object files prints them."""
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sysconfig

import pytest

import vurn_dravnik as vd

POS = "positional_or_keyword"
ARGS = "typing.Sequence[Argument | tuple[str, int]]"
SEARCH = "tuple[RawECCs, list[int]]"
PROVE = [("identity", "IdentityCirc"), ("additional_size", "int"), ("count_limit", "int")]
NORMALIZE = (
    "Normalizes the state vector in place.\n\nNormalization ensures two conditions:\n1. Amplitude Normalization: "
    "The sum of the squares of the absolute values of\n   the complex amplitudes is 1 (i.e., `sum(|psi_i|^2) = 1`)."
    "\n2. Phase Normalization: The first non-zero element of the state vector\n   is made real and positive.\n\n"
    "If the vector is effectively all zeros initially (all amplitudes are very close to zero),\nit is normalized "
    "to the |0...0> state (i.e., the first element becomes 1.0 + 0.0i,\nand all other elements become 0.0 + 0.0i)."
    "\nIf the vector has zero length, this function does nothing.")


def m(name, kind, params, returns, doc):
    """A method entry; params are (name, hint) or (name, hint, default)."""
    return {"name": name, "kind": kind, "returns": returns, "doc": doc,
            "params": [{"name": p[0], "kind": "var_positional" if name == "__call__" else POS, "hint": p[1],
                        "default": p[2] if len(p) > 2 else None} for p in params]}


# name: (doc, (eq, ord, hash, str), getters as (name, hint, doc), names with setters, methods)
EXPECTED = {
    "Argument": (
        "A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions.",
        (True, False, True, True), [("regid", "str", None), ("index", "int", None)], ["regid", "index"],
        [m("__new__", "new", [("regid", "str"), ("index", "int")], "Argument",
           'Creates a register argument, such as `("q", 0)` for `q[0]`.')]),
    "Instruction": (
        "A high-level instruction with gate + explicit quantum/classical register arguments.",
        (True, False, True, True),
        [("gate", "Gate", None), ("qargs", "list[Argument]", None), ("cargs", "list[Argument]", None)],
        ["gate", "qargs", "cargs"],
        [m("__new__", "new", [("gate", "Gate"), ("qargs", ARGS), ("cargs", ARGS, "...")], "Instruction",
           "Creates a high-level instruction with explicit quantum/classical arguments.")]),
    "Gate": (
        "Parameterized quantum gate definition used by both search and Python APIs.",
        (True, False, True, True),
        [("name", "str", "Gate name."), ("params", "list[str]", "Symbolic parameter list."),
         ("params_f", "list[float]", "Numeric parameters evaluated with support for `pi` expressions."),
         ("matrix", "numpy.typing.NDArray[numpy.complex128]", "Dense unitary matrix."),
         ("nqargs", "int", "Number of qubit arguments required by this gate.")],
        [],
        [m("__new__", "new", [("name", "str"), ("params", "typing.Sequence[str]"),
                              ("matrix", "numpy.typing.NDArray[numpy.complex128]")], "Gate",
           "Registers a gate from its name, parameter texts and matrix."),
         m("from_name", "static", [("name", "str")], "Gate | None", "Looks up a built-in gate by display name."),
         m("adjoint", "instance", [], "Gate", "Returns the adjoint (inverse) gate."),
         m("__call__", "slot", [("args", "int | Argument")], "Instr | Instruction",
           "Binds arguments and returns either compact `Instr` (integer qargs)\n"
           "or high-level `Instruction` (register-style args).")]),
    "Instr": (
        "A compact, index-only quantum instruction used internally by the search/prover.",
        (False, False, True, True),
        [("gate", "Gate", "Underlying gate."), ("qargs", "bytes", "Qubit arguments as dense integer indices.")], [],
        [m("__new__", "new", [("gate", "Gate"), ("qargs", "typing.Sequence[int]")], "Instr",
           "Creates a compact instruction from a gate and integer qubit arguments."),
         m("apply_permutation", "instance", [("perm", "typing.Sequence[int]")], "Instr",
           "Applies a qubit permutation."),
         m("permut", "instance", [("perm", "typing.Sequence[int]")], "Instr", "Alias of `apply_permutation`."),
         m("arg_mask", "instance", [], "int", "Bitmask of qubits touched by this instruction."),
         m("pass_mask", "instance", [("mask", "int")], "int | None",
           "Updates a frontier mask for left-to-right scheduling checks."),
         m("largest_qubit", "instance", [], "int", "Largest qubit index touched by this instruction."),
         m("disjoint", "instance", [("other", "Instr")], "bool",
           "Returns `true` when this and `other` touch disjoint qubits."),
         m("adjoint", "instance", [], "Instr", "Returns the adjoint instruction."),
         m("position_of_qubit", "instance", [("qubit", "int")], "int | None",
           "Returns position of `qubit` in argument list, if present.")]),
    "StateVec": (
        "Complex state vector used for randomized circuit evaluation.", (True, False, False, True), [], [],
        [m("__new__", "new", [("re", "typing.Sequence[float]"), ("im", "typing.Sequence[float]")], "StateVec",
           "Creates a state vector from real/imaginary coefficient arrays."),
         m("__getitem__", "slot", [("index", "int")], "complex", "Returns one amplitude as Python `complex`."),
         m("__setitem__", "slot", [("index", "int"), ("value", "complex")], "None",
           "Sets one amplitude from Python `complex`."),
         m("__imul__", "slot", [("other", "Instr")], "StateVec", "In-place application of one instruction."),
         m("hash_value", "instance", [], "int", "Hashes the current normalized state."),
         m("random", "static", [("num_qubits", "int")], "StateVec", "Creates a random normalized state."),
         m("random_symmetric", "static", [("num_qubits", "int")], "StateVec",
           "Creates a random state tailored for symmetry-aware evaluator use."),
         m("nqubits", "instance", [], "int", "Returns qubit count."),
         m("len", "instance", [], "int", "Returns vector length (`2^nqubits`)."),
         m("normalize", "instance", [], "None", NORMALIZE),
         m("normalize_arg", "instance", [], "None", "Canonicalizes global phase for stable equality/hash comparison."),
         m("clone", "instance", [], "StateVec", "Returns a deep copy."),
         m("check", "instance", [], "bool", "Checks unit-norm invariant.")]),
    "ECC": (
        "One equivalence class of circuits.", (True, False, False, True), [], [],
        [m("circuits", "instance", [], "list[list[Instr]]",
           "Returns all circuits in this class with swap instructions materialized.")]),
    "ECCs": (
        "Collection of equivalence classes for a fixed number of qubits.", (True, False, False, True),
        [("nqubits", "int", "")], [],
        [m("check", "instance", [], "list[ECC]", "Returns classes that fail randomized equivalence checks."),
         m("to_list", "instance", [], "list[ECC]", "Returns all classes as a Python list."),
         m("filter_single", "instance", [], "ECCs", "Removes classes with only one circuit."),
         m("to_identity_circuits", "instance", [], "list[tuple[IdentityCirc, Circ, Circ]]",
           "Converts classes into canonical identities plus witness circuit pairs."),
         m("dump_postcard", "instance", [("filepath", "str")], "None", "Saves ECCs as postcard."),
         m("from_postcard", "static", [("filepath", "str")], "ECCs", "Loads ECCs from a postcard file."),
         m("dump_quartz", "instance", [("filepath", "str")], "None", "Exports ECCs to Quartz JSON format.")]),
    "OrderInfo": (
        "Ordering/equality-class information for qubit symmetry handling.", (False, False, False, False), [], [],
        [m("__new__", "new", [("size", "int")], "OrderInfo", "Creates a single-class ordering of `size` qubits."),
         m("n_eqclasses", "instance", [], "int", "Number of current equality classes."),
         m("has_eq", "instance", [], "bool", "Returns true if any equality class has size > 1."),
         m("first_eqclass", "instance", [], "int | None", "Index of first non-trivial equality class."),
         m("first_eqclass_after", "instance", [("idx", "int")], "int | None",
           "Index of first non-trivial equality class at/after `idx`."),
         m("as_bits", "instance", [], "tuple[tuple[int, ...], int]",
           "Returns canonical permutation and equality bitmask.")]),
    "RawECCs": (
        "Mutable ECC map keyed by evaluator hash.\n\nThis is the direct output of the search algorithm before final "
        "simplification.", (False, False, False, False), [], [],
        [m("__new__", "new", [("evaluator", "Evaluator")], "RawECCs", None),
         m("search", "static", [("evaluator", "Evaluator"), ("instrs", "typing.Sequence[Instr]"), ("max_size", "int")],
           SEARCH, "Optimized search using permutation-equivalent placements per circuit."),
         m("search_naive", "static",
           [("evaluator", "Evaluator"), ("instrs", "typing.Sequence[Instr]"), ("max_size", "int")], SEARCH,
           "Exhaustive baseline search without permutation-based multiplicity reduction."),
         m("generate", "static", [("evaluator", "Evaluator"), ("gates", "typing.Sequence[Gate]"), ("max_size", "int")],
           SEARCH, "Generates ECCs from a gate set using the optimized search.\n\n"
           "Adjoint gates are added automatically if missing."),
         m("generate_naive", "static",
           [("evaluator", "Evaluator"), ("gates", "typing.Sequence[Gate]"), ("max_size", "int")], SEARCH,
           "Generates ECCs from a gate set using the naive search."),
         m("simplify", "instance", [], "ECCs", "Converts raw buckets into sorted, normalized ECCs."),
         m("find_equivalents", "instance", [("evaluator", "Evaluator"), ("instrs", "typing.Sequence[Instr]")],
           "ECC | None", "Python wrapper returning equivalent circuits for a candidate program."),
         m("compute_next_key", "instance", [("evaluator", "Evaluator"), ("current_key", "int"), ("instr", "Instr")],
           "int | None", "Computes the next reachable ECC hash after appending one instruction.\n\n"
           "Returns `None` when the resulting state was not discovered in this map."),
         m("switch_evaluator", "instance", [("new_evaluator", "Evaluator")], "RawECCs",
           "Re-evaluates all stored circuits under a new evaluator.\n\n"
           "Useful for cross-checking evaluator-independence of discovered classes."),
         m("check_identity_subset", "instance", [("ecc1", "RawECCs"), ("evaluator", "Evaluator")], "None",
           "Checks that every identity in `self` is representable in `ecc1`.")]),
    "Evaluator": (
        "Randomized evaluator used to hash circuits and recover permutation metadata.",
        (True, False, False, False), [], [],
        [m("__new__", "new", [("nqubits", "int")], "Evaluator", None),
         m("nqubits", "instance", [], "int", "Returns evaluator qubit count."),
         m("evaluate", "instance", [("instrs", "typing.Sequence[Instr]")],
           "tuple[StateVec, tuple[int, ...], tuple[int, ...], StateVec]", "Python wrapper for circuit evaluation."),
         m("initial_key", "instance", [], "int", "Hash key for the empty circuit under this evaluator.")]),
    "Circ": (
        "Circuit with an explicit trailing qubit permutation.", (True, True, True, True),
        [("instrs", "list[Instr]", None), ("perm", "tuple[int, ...]", None)], [],
        [m("__new__", "new", [("instrs", "typing.Sequence[Instr]"), ("perm", "typing.Sequence[int] | None", "None")],
           "Circ", "Creates a circuit from instructions and an optional trailing permutation."),
         m("nqubits", "instance", [], "int", "Number of qubits tracked by the permutation."),
         m("rotate_representative", "instance", [], "IdentityCirc",
           "Returns canonical identity representative across rotations/permutations."),
         m("representative", "instance", [], "Circ", "Returns canonical circuit representative."),
         m("representative_with_perm", "instance", [], "tuple[Circ, tuple[int, ...]]",
           "Returns `(representative, applied_perm)` used in canonicalization."),
         m("permut", "instance", [("perm", "typing.Sequence[int]")], "Circ",
           "Applies a qubit permutation to this circuit."),
         m("remove_swaps", "instance", [], "Circ", "Removes explicit swap gates into the stored trailing permutation."),
         m("inverse", "instance", [], "Circ", "Returns inverse circuit."),
         m("rotate", "instance", [("n", "int")], "Circ", "Circularly rotates instruction order by `n`."),
         m("len", "instance", [], "int", "Number of instructions."),
         m("is_empty", "instance", [], "bool", "Returns whether the circuit is empty."),
         m("instrs_with_swaps", "instance", [], "list[Instr]",
           "Returns instructions plus swaps needed for stored permutation.")]),
    "IdentityCirc": (
        "Canonical identity circuit (a circuit proven equivalent to identity).", (True, True, True, True),
        [("inner", "Circ", "Underlying circuit representation.")], [],
        [m("__new__", "new", [("circuit", "Circ")], "IdentityCirc",
           "Wraps a circuit after checking that it acts as the identity."),
         m("from_python", "static", [("obj", "typing.Any")], "IdentityCirc",
           "Parses a Python-serialized identity object."),
         m("nqubits", "instance", [], "int", "Returns number of qubits."),
         m("qargs_forward", "instance", [("gate_id", "int")], "list[int]",
           "For each argument of gate `gate_id`, returns next gate index using that qubit."),
         m("qargs_backward", "instance", [("gate_id", "int")], "list[int]",
           "For each argument of gate `gate_id`, returns previous gate index using that qubit."),
         m("check", "instance", [], "bool", "Randomized semantic check that this circuit is identity."),
         m("hash_value", "instance", [], "int", "Stable hash of the canonical identity representation."),
         m("pythonize", "instance", [], "dict[str, typing.Any]",
           "Converts this identity to a Python-serializable form.")]),
    "IdentityProver": (
        "Rule-based prover for circuit identities.\n\nThe prover is built from ECCs, extracts assumed rules, and can "
        "then:\n- check whether a target identity is derivable,\n- produce visited states for diagnostics,\n- export "
        "explicit proof traces.", (False, False, False, False), [], [],
        [m("build_from_eccs", "static", [("eccs", "ECCs")], "IdentityProver",
           "Python entrypoint: builds a prover from generated ECCs."),
         m("par_apply_rules", "instance", [("identity", "IdentityCirc"), ("additional_size", "int")],
           "list[IdentityCirc]", "Applies one round of parallel rule rewriting bounded by `additional_size`."),
         m("add_identity", "instance", PROVE, "bool",
           "Inserts one identity into the prover, deriving it when possible.\n\nReturns `true` when this identity "
           "must be kept as an assumption."),
         m("add_identity_search", "instance", PROVE, "tuple[set[IdentityCirc], bool]",
           "Internal bounded search used by [`Self::add_identity`].\n\nReturns `(visited, assumed)` where "
           "`assumed=true` means the identity\ncould not be derived within `count_limit`."),
         m("prove_identity", "instance", PROVE, "IdentityCirc | None",
           "Attempts to prove one identity.\n\nReturns `None` if proved, or `Some(identity)` if the search exceeded "
           "limits."),
         m("prove_identity_with_visited", "instance", PROVE, "tuple[IdentityCirc | None, set[IdentityCirc]]",
           "Same as [`Self::prove_identity`] but also returns visited identities."),
         m("export_proof", "instance", PROVE, "Proof | None",
           "Exports a proof DAG when `identity` is derivable under the given limits."),
         m("get_assumed", "instance", [], "list[IdentityCirc]",
           "Returns current assumptions as a cloned list (Python helper)."),
         m("from_postcard", "static", [("filepath", "str")], "IdentityProver",
           "Loads a prover from postcard serialization."),
         m("dump_postcard", "instance", [("filepath", "str")], "None",
           "Stores a prover as postcard serialization.")]),
    "Proof": (
        "Exported proof DAG.\n\nEach entry stores:\n- an identity circuit,\n- either `None` (assumption) or "
        "`(lhs_idx, rhs_idx)` showing how it is derived.", (True, True, False, True),
        [("raw", "list[tuple[IdentityCirc, tuple[int, int] | None]]", "Returns raw proof entries.")], [],
        [m("__new__", "new", [("data", "typing.Sequence[tuple[IdentityCirc, tuple[int, int] | None]]")], "Proof",
           "Creates a proof from raw `(identity, dependency)` entries.")]),
}


def link_flags():
    var = sysconfig.get_config_var
    flags = [f"-L{var('LIBPL')}", f"-L{var('LIBDIR')}", f"-Wl,-rpath,{var('LIBDIR')}", f"-lpython{var('LDVERSION')}"]
    return flags + " ".join(filter(None, (var("LIBS"), var("SYSLIBS")))).split()


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    build = pathlib.Path(vd.__file__).resolve().parent.parent
    commands = build / "compile_commands.json"
    core = build / "libvd_core.a"
    compiler = shutil.which("g++")
    if not commands.exists() or not core.exists() or compiler is None:
        reason = "needs the module's build tree and g++"
        # The test command sets the variable: there a missing tool is a failure, not a skip.
        if os.environ.get("VD_STUB_TOOLS_REQUIRED"):
            pytest.fail(reason)
        pytest.skip(reason)
    # The module's objects as the build knows them (a stale object of a removed source is not one).
    objects, sanitize = [], set()
    for entry in json.loads(commands.read_text()):
        words = shlex.split(entry["command"])
        output = words[words.index("-o") + 1]
        if "vurn_dravnik.dir" in output:
            objects.append(str(pathlib.Path(entry["directory"]) / output))
            # A sanitizer build links its runtime too.
            sanitize.update(w for w in words if w.startswith("-fsanitize"))
    root = pathlib.Path(__file__).resolve().parent.parent
    exe = tmp_path_factory.mktemp("stubs") / "dump_stub_records"
    subprocess.run([compiler, "-std=c++20", "-I", str(root / "src"), str(root / "tests/stubs/dump_stub_records.cpp"),
                    *sorted(sanitize), *objects, str(core), "-ltbb", "-lfmt", *link_flags(), "-o", str(exe)],
                   check=True, capture_output=True)
    return json.loads(subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout)


def test_one_class_record_and_one_method_block_per_described_class(records):
    assert sorted(c["name"] for c in records["classes"]) == sorted(EXPECTED)
    assert sorted(b["class"] for b in records["method_blocks"]) == sorted(EXPECTED)
    # Every registered class is described; OrderInfo is described without being registered.
    assert set(vd.__all__) <= set(EXPECTED) and "OrderInfo" not in vd.__all__


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_records(records, name):
    doc, (eq, ord_, hash_, str_), getters, setters, methods = EXPECTED[name]
    cls = next(c for c in records["classes"] if c["name"] == name)
    assert cls == {
        "name": name, "module": None, "doc": doc, "bases": [],
        "getters": [{"name": n, "hint": h, "doc": d} for n, h, d in getters],
        "setters": [{"name": n, "hint": h, "doc": d} for n, h, d in getters if n in setters],
        "has_eq": eq, "has_ord": ord_, "has_hash": hash_, "has_str": str_, "subclassable": False,
    }
    block = next(b for b in records["method_blocks"] if b["class"] == name)
    assert (block["attributes"], block["getters"], block["setters"]) == ([], [], [])
    for got in block["methods"]:
        assert (got.pop("is_async"), got.pop("deprecated"), got.pop("type_ignored")) == (False, None, [])
    assert block["methods"] == methods


@pytest.mark.parametrize("name", sorted(set(EXPECTED) - {"OrderInfo"}))
def test_runtime_texts_come_from_the_same_records(name):
    """Methods show the stub text behind their text signature; the class shows the constructor's parameters."""
    cls = getattr(vd, name, None)
    if cls is None:
        pytest.skip(f"{name} not built yet")
    doc, _, getters, _, methods = EXPECTED[name]
    assert cls.__doc__ == doc
    for entry in methods:
        names = [p["name"] + ("=" + p["default"] if p["default"] else "") for p in entry["params"]]
        if entry["kind"] == "new":
            assert cls.__text_signature__ == "(" + ", ".join(names) + ")"
        elif entry["kind"] in ("instance", "static"):
            method = getattr(cls, entry["name"])
            receiver = ["$self"] if entry["kind"] == "instance" else []
            assert method.__text_signature__ == "(" + ", ".join(receiver + names) + ")"
            assert method.__doc__ == entry["doc"]
    for prop, _, prop_doc in getters:
        assert getattr(cls, prop).__doc__ == prop_doc
