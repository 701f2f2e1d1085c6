"""ECC and ECCs: the classes of a search after simplification, their texts, comparisons and checks.
Hand-made classes come from ECC files written by hand (the classes have no constructors)."""
import pytest

import vurn_dravnik as vd
from helpers import ecc_file, load_eccs, panics
from unitaries import is_identity_up_to_phase, requires_numpy, unitary

ID1, ID2 = (0,), (0, 1)
H0, X0, T0 = ("h", 0, 255), ("x", 0, 255), ("t", 0, 255)
INDEX = "index out of bounds: the len is 0 but the index is 0"


def cx(a, b):
    return ("cx", a, b)


@pytest.fixture(scope="module")
def clifford_t():
    """A raw map and its classes: Clifford+T (h, t, x, cx; tdg added) on 3 qubits up to size 5."""
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "x", "cx")]
    raw, _ = vd.RawECCs.generate(vd.Evaluator(3), gates, 5)
    return raw, raw.simplify()


def texts(circuits):
    return [" ".join(map(str, c)) for c in circuits]


# --------------------------------------------------------------------------- class surface

def test_classes_without_constructors_hash_or_repr():
    assert vd.__all__[4:8] == ["StateVec", "ECC", "ECCs", "RawECCs"]
    assert vd.ECC.__doc__ == "One equivalence class of circuits."
    assert vd.ECCs.__doc__ == "Collection of equivalence classes for a fixed number of qubits."
    for cls in (vd.ECC, vd.ECCs):
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError, match="cannot create 'builtins.ECCs?' instances"):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    for name, signature, doc in [
        ("circuits", "($self)", "Returns all circuits in this class with swap instructions materialized."),
    ]:
        assert getattr(vd.ECC, name).__text_signature__ == signature
        assert getattr(vd.ECC, name).__doc__ == doc
    for name, signature, doc in [
        ("check", "($self)", "Returns classes that fail randomized equivalence checks."),
        ("to_list", "($self)", "Returns all classes as a Python list."),
        ("filter_single", "($self)", "Removes classes with only one circuit."),
        ("to_identity_circuits", "($self)", "Converts classes into canonical identities plus witness circuit pairs."),
        ("dump_postcard", "($self, filepath)", "Saves ECCs as postcard."),
        ("from_postcard", "(filepath)", "Loads ECCs from a postcard file."),
        ("dump_quartz", "($self, filepath)", "Exports ECCs to Quartz JSON format."),
    ]:
        assert getattr(vd.ECCs, name).__text_signature__ == signature
        assert getattr(vd.ECCs, name).__doc__ == doc
    assert vd.ECCs.nqubits.__doc__ == ""
    assert vd.RawECCs.simplify.__text_signature__ == "($self)"
    assert vd.RawECCs.simplify.__doc__ == "Converts raw buckets into sorted, normalized ECCs."


def test_equality_only_and_unhashable(tmp_path):
    one = [[([H0, H0], ID1), ([], ID1)]]
    a = load_eccs(tmp_path, ecc_file(one, 1), "a")
    b = load_eccs(tmp_path, ecc_file(one, 1), "b")
    other_nqubits = load_eccs(tmp_path, ecc_file(one, 2), "c")
    reordered = load_eccs(tmp_path, ecc_file([[([], ID1), ([H0, H0], ID1)]], 1), "d")
    assert a == b and not a != b
    assert a != other_nqubits  # same classes, another qubit count
    assert a != reordered and a.to_list()[0] != reordered.to_list()[0]  # pair order matters
    assert a.to_list()[0] == b.to_list()[0]
    for x, y in [(a, b), (a.to_list()[0], b.to_list()[0])]:
        assert (x == 3) is False and (x != "x") is True
        assert x.__lt__(y) is NotImplemented and x.__ge__(y) is NotImplemented
        with pytest.raises(TypeError):
            x < y  # noqa: B015
        with pytest.raises(TypeError, match="unhashable"):
            hash(x)
        assert repr(x).startswith(f"<builtins.{type(x).__name__} object at 0x")
    assert (a.to_list()[0] == a) is False
    with pytest.raises(AttributeError):
        a.nqubits = 4


# --------------------------------------------------------------------------- texts and circuits

def test_texts_and_materialised_swaps(tmp_path):
    eccs = load_eccs(tmp_path, ecc_file([
        [([X0], ID1)],                                            # one pair: skipped by the ECCs text
        [([H0, H0], ID1), ([], ID1)],
        [],                                                       # no pairs: skipped, never examined
        [([], (1, 0)), ([cx(0, 1), cx(1, 0), cx(0, 1)], ID2), ([], (1, 0))],
        [([("t", 1, 255)], (2, 0, 1)), ([T0], (0, 2, 1))],
    ], 2))
    single, hh, empty, swapped, rotated = eccs.to_list()
    assert str(single) == "ECC {\n\tx(0),\n}"
    assert str(hh) == "ECC {\n\th(0) h(0),\n\t,\n}"
    # Relative to p0 = (1 0): the pair carrying (0 1) gets one swap, the one carrying p0 none.
    assert texts(swapped.circuits()) == ["", "cx(0, 1) cx(1, 0) cx(0, 1) swap(0, 1)", ""]
    assert str(swapped) == "ECC {\n\t,\n\tcx(0, 1) cx(1, 0) cx(0, 1) swap(0, 1),\n\t,\n}"
    # p0^-1 * (0 2 1) with p0 = (2 0 1): (1 2 0) * (0 2 1) = (1 0 2), one swap.
    assert texts(rotated.circuits()) == ["t(1)", "t(0) swap(0, 1)"]
    assert all(isinstance(i, vd.Instr) for c in swapped.circuits() for i in c)
    assert str(eccs) == " & ".join(map(str, (hh, swapped, rotated)))
    assert len(eccs) == 5 and eccs.nqubits == 2
    # An empty class fails where its first pair is needed, and nowhere else.
    panics(empty.circuits, INDEX)
    panics(lambda: str(empty), INDEX)
    panics(eccs.check, INDEX)
    panics(eccs.to_identity_circuits, INDEX)
    assert empty == eccs.to_list()[2] and eccs.filter_single() == eccs.filter_single()


def test_without_classes(tmp_path):
    eccs = load_eccs(tmp_path, bytes([0x00, 0x03]))
    assert (len(eccs), eccs.nqubits, str(eccs)) == (0, 3, "")
    assert eccs.check() == [] and eccs.to_list() == [] and eccs.to_identity_circuits() == []
    assert eccs.filter_single() == eccs


def test_filter_single_and_to_list_copy(tmp_path):
    classes = [[([X0], ID1)], [([H0, H0], ID1), ([], ID1)], [], [([T0], ID1)], [([], ID1), ([X0, X0], ID1)]]
    eccs = load_eccs(tmp_path, ecc_file(classes, 1))
    kept = eccs.filter_single()
    assert len(kept) == 2 and kept.nqubits == 1
    assert kept.to_list() == [eccs.to_list()[1], eccs.to_list()[4]]
    assert len(eccs) == 5  # the source is unchanged
    first = eccs.to_list()
    assert first == eccs.to_list() and first[0] is not eccs.to_list()[0]


def test_check_finds_classes_whose_circuits_differ(tmp_path):
    z1, x1 = ("z", 1, 255), ("x", 1, 255)
    classes = [
        [([H0, H0], ID2), ([], ID2)],                              # equal
        [([H0], ID2), ([X0], ID2)],                                # h is not x
        [([z1, x1, z1, x1], ID2), ([], ID2)],                      # -1: a global phase only
        [([], (1, 0)), ([cx(0, 1), cx(1, 0), cx(0, 1)], ID2)],     # three cx make the swap
        [([cx(0, 1)], ID2), ([cx(0, 1)], (1, 0))],                 # the permutations differ
        [([T0], ID2)],
        [([], ID2), ([("h", 1, 255), ("h", 1, 255)], ID2), ([T0], ID2)],  # the third differs
    ]
    eccs = load_eccs(tmp_path, ecc_file(classes, 2))
    every = eccs.to_list()
    assert eccs.check() == [every[1], every[4], every[6]]


# --------------------------------------------------------------------------- simplified classes of a search

def test_simplify_of_a_search(clifford_t):
    raw, eccs = clifford_t
    assert isinstance(eccs, vd.ECCs) and eccs.nqubits == 3
    assert raw.simplify() == eccs  # the map is unchanged, the result the same
    assert len(eccs) > 1000 and eccs.check() == []
    classes = eccs.to_list()
    # The first circuit of every class uses the qubits 0 to k-1 and carries no swap.
    for ecc in classes:
        first = ecc.circuits()[0]
        used = {q for instr in first for q in instr.qargs if q != 255}
        assert used == set(range(len(used)))
        assert all(instr.gate.name != "swap" for instr in first)
    # The class of the empty circuit comes first: its first circuit is empty.
    assert classes[0].circuits()[0] == []
    assert eccs.filter_single() == eccs.filter_single() and len(eccs.filter_single()) < len(eccs)


@requires_numpy
def test_circuits_of_every_class_act_alike(clifford_t):
    """Independent of the search's own evaluation: exact unitaries of every circuit of every class
    (h, t, x, cx on 3 qubits up to size 5), the swaps included, agree up to a global phase."""
    _, eccs = clifford_t
    matrices = {}

    def matrix(circuit):
        key = " ".join(map(str, circuit))
        if key not in matrices:
            matrices[key] = unitary(vd.Circ(circuit, (0, 1, 2)), 3)
        return matrices[key]

    pairs = 0
    for ecc in eccs.to_list():
        first, *others = ecc.circuits()
        for other in others:
            assert is_identity_up_to_phase(matrix(first).conj().T @ matrix(other)), str(ecc)
            pairs += 1
    assert pairs > 1000
