"""ECCs.dump_quartz: the classes as the JSON document of Quartz's ECC format, every permutation written
as SWAPs, one variant per distinct permutation of a class."""
import json

import pytest

import vurn_dravnik as vd
from helpers import ecc_file, inverse_perm, load_eccs, panics
from unitaries import embed, requires_numpy

ID2 = (0, 1)


def exported(eccs, path):
    eccs.dump_quartz(str(path))
    return path.read_bytes()


def test_worked_example(tmp_path):
    """The empty circuit carrying (1 0) and three cx with the identity: two variants."""
    cxs = [("cx", 0, 1), ("cx", 1, 0), ("cx", 0, 1)]
    eccs = load_eccs(tmp_path, ecc_file([[([], (1, 0)), (cxs, ID2)]], 2))
    cx01, cx10 = '["cx",["Q0","Q1"],["Q0","Q1"]]', '["cx",["Q1","Q0"],["Q1","Q0"]]'
    swap = '["swap",["Q0","Q1"],["Q0","Q1"]]'
    expected = (f'[[[0],[0]],{{"0_0":[[[2,0],[]],[[2,4],[{cx01},{cx10},{cx01},{swap}]]],'
                f'"0_1":[[[2,1],[{swap}]],[[2,3],[{cx01},{cx10},{cx01}]]]}}]')
    assert exported(eccs, tmp_path / "q.json") == expected.encode()
    assert exported(eccs, tmp_path / "again.json") == expected.encode()


def test_keys_values_and_skipped_classes(tmp_path):
    h0, x1 = ("h", 0, 255), ("x", 1, 255)
    single = [([h0], ID2)]
    pair = [([h0, h0], ID2), ([], ID2)]
    classes = [single] * 10 + [pair, single, [], [([x1, ("cx", 1, 0)], ID2), ([("tdg", 0, 255)], ID2)]]
    doc = json.loads(exported(load_eccs(tmp_path, ecc_file(classes, 2)), tmp_path / "q.json"))
    # Classes 10 and 13 (hexadecimal a and d); the others have fewer than two circuits.
    assert doc == [[[0], [0]], {
        "a_0": [[[1, 2], [["h", ["Q0"], ["Q0"]], ["h", ["Q0"], ["Q0"]]]], [[1, 0], []]],
        "d_0": [[[2, 2], [["x", ["Q1"], ["Q1"]], ["cx", ["Q1", "Q0"], ["Q1", "Q0"]]]],
                [[2, 1], [["tdg", ["Q0"], ["Q0"]]]]],
    }]
    only_singles = load_eccs(tmp_path, ecc_file([single, [], single], 1), "singles")
    assert exported(only_singles, tmp_path / "empty.json") == b"[[[0],[0]],{}]"


def test_adjoint_names_are_utf8_unescaped(tmp_path):
    np = pytest.importorskip("numpy")
    g = vd.Gate("quartz-py-g", [], np.array([[1, 0], [0, np.exp(0.3j)]]))
    eccs = vd.RawECCs.generate(vd.Evaluator(1), [g], 2)[0].simplify()
    raw = exported(eccs, tmp_path / "q.json")
    assert "quartz-py-g\u2020".encode() in raw and b"\\u" not in raw
    names = {e[0] for variant in json.loads(raw)[1].values() for _, entries in variant for e in entries}
    assert "quartz-py-g\u2020" in names


def test_unequal_permutation_lengths_fail_before_the_file(tmp_path):
    eccs = load_eccs(tmp_path, ecc_file([[([], ID2), ([], (0, 1, 2))]], 2))
    panics(lambda: eccs.dump_quartz(str(tmp_path / "q.json")), "assertion failed: self.len() == other.len()")
    assert not (tmp_path / "q.json").exists()


# --------------------------------------------------------------------------- a search, rebuilt independently

def compose(a, b):
    """(a * b)[i] = a[b[i]]."""
    return tuple(a[i] for i in b)


def moved_by(swaps, n):
    """The permutation that SWAP instructions applied in order make: where each wire ends up."""
    at = list(range(n))
    for a, b in swaps:
        at = [b if p == a else a if p == b else p for p in at]
    return tuple(at)


def entry(text, qubits):
    names = [f"Q{q}" for q in qubits]
    return [text, names, names]


def variant_value(circuits):
    """Every circuit declares one width: 1 + the largest qubit of any circuit of the variant."""
    largest = max((int(q[1:]) for entries in circuits for e in entries for q in e[1]), default=0)
    return [[[largest + 1, len(entries)], entries] for entries in circuits]


def split_swaps(circuit):
    """A circuit of circuits() as its own instructions and its trailing SWAPs (the gate set has none)."""
    own = [i for i in circuit if i.gate.name != "swap"]
    swaps = [tuple(i.qargs) for i in circuit if i.gate.name == "swap"]
    assert circuit[:len(own)] == own
    return own, swaps


def test_document_of_a_search_holds_every_class(tmp_path):
    """Clifford+T on 3 qubits up to size 5, parsed with json and checked against what to_list() and
    circuits() say: one member per variant, keys in byte order, variant 0 the circuits as circuits()
    gives them, every other variant re-based on the first circuit of another relative permutation."""
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "x", "cx")]
    eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, 5)[0].simplify()
    text = exported(eccs, tmp_path / "q.json").decode()
    assert "\n" not in text and " " not in text
    head, members = json.loads(text)
    assert head == [[0], [0]]
    # Keys in the document's own order: sorted as byte strings.
    keys = list(members)
    assert keys == sorted(keys, key=str.encode)

    expected_keys, variants_seen, raised = [], 0, 0
    for k, ecc in enumerate(eccs.to_list()):
        circuits = ecc.circuits()
        if len(circuits) < 2:
            continue
        own, relative = [], []
        for c in circuits:
            instrs, swaps = split_swaps(c)
            own.append([entry(str(i.gate), [q for q in i.qargs if q != 255]) for i in instrs])
            relative.append(moved_by(swaps, 3))
        bases = []
        for j, r in enumerate(relative):
            if r not in (relative[b] for b in bases):
                bases.append(j)
        for v, b in enumerate(bases):
            key = f"{k:x}_{v}"
            expected_keys.append(key)
            variant = members[key]
            assert len(variant) == len(circuits)
            assert variant == variant_value([value[1] for value in variant])
            raised += sum(value[0][0] > 1 + max((int(q[1:]) for e in value[1] for q in e[1]), default=0)
                          for value in variant)
            for j, value in enumerate(variant):
                entries = value[1]
                assert entries[:len(own[j])] == own[j]
                swaps = entries[len(own[j]):]
                assert all(e[0] == "swap" for e in swaps)
                # p_b^-1 * p_j = (p_0^-1 p_b)^-1 (p_0^-1 p_j)
                wanted = compose(inverse_perm(relative[b]), relative[j])
                assert moved_by([tuple(int(q[1:]) for q in e[1]) for e in swaps], 3) == wanted
                if wanted == (0, 1, 2):
                    assert swaps == []
            if v == 0:
                assert variant == variant_value([own[j] + [entry("swap", s) for s in split_swaps(c)[1]]
                                                 for j, c in enumerate(circuits)])
            variants_seen += 1
    assert sorted(expected_keys) == sorted(keys)
    assert variants_seen > len([e for e in eccs.to_list() if len(e.circuits()) > 1]) > 100
    assert raised > 0  # the classes do mix widths, the empty circuit's among them


def test_one_qubit_classes_keep_width_one(tmp_path):
    gates = [vd.Gate.from_name(name) for name in ("h", "t")]
    eccs = vd.RawECCs.generate(vd.Evaluator(1), gates, 3)[0].simplify()
    members = json.loads(exported(eccs, tmp_path / "q.json"))[1]
    assert [[1, 0], []] in members["0_0"]
    assert {value[0][0] for variant in members.values() for value in variant} == {1}


@requires_numpy
def test_every_variant_is_one_unitary_on_its_declared_width(tmp_path):
    """What the optimizer reads: each circuit of a variant, built from the gate matrices on the width it
    declares, is the same unitary up to a global phase."""
    import numpy as np
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "x", "cx")]
    eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, 4)[0].simplify()
    matrices = {}
    for variant in json.loads(exported(eccs, tmp_path / "q.json"))[1].values():
        us = []
        for (width, count), entries in variant:
            assert count == len(entries)
            u = np.eye(2**width, dtype=complex)
            for text, qubits, _ in entries:
                if text not in matrices:
                    matrices[text] = vd.Gate.from_name(text).matrix
                u = embed(matrices[text], [int(q[1:]) for q in qubits], width) @ u
            us.append(u)
        for u in us[1:]:
            phase = np.vdot(us[0].ravel(), u.ravel()) / len(u)
            assert abs(abs(phase) - 1) < 1e-9 and np.allclose(u, phase * us[0], atol=1e-9)
