"""Queries on raw class maps: next keys, equivalents of a circuit, re-keying under another evaluator and the
identity-subset check."""
import gc
import itertools
import json
import os
import random
import re
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd
from helpers import panics
from unitaries import is_identity_up_to_phase, requires_numpy, unitary, wire_move

MISSING = "assertion failed: ecc1.contains_key(&bv.hash_value())"
CLIFFORD_T = ("h", "t", "x", "cx")


def generate(names, nqubits, size, evaluator=None):
    evaluator = evaluator or vd.Evaluator(nqubits)
    raw, _ = vd.RawECCs.generate(evaluator, [vd.Gate.from_name(n) for n in names], size)
    return evaluator, raw


def key(ev, circuit):
    return ev.evaluate(circuit)[0].hash_value()


def test_method_texts():
    for name, signature in [
        ("find_equivalents", "($self, evaluator, instrs)"),
        ("compute_next_key", "($self, evaluator, current_key, instr)"),
        ("switch_evaluator", "($self, new_evaluator)"),
        ("check_identity_subset", "($self, ecc1, evaluator)"),
    ]:
        assert getattr(vd.RawECCs, name).__text_signature__ == signature


def test_find_equivalents_edges(gates, capfd):
    ev, raw = generate(CLIFFORD_T, 3, 3)
    capfd.readouterr()
    empty = raw.find_equivalents(ev, [])
    assert type(empty) is vd.ECC and empty.circuits()[0] == []
    # A gate outside the gate set: a class the map does not hold.
    assert raw.find_equivalents(ev, [vd.Instr(vd.Gate.from_name("rz(pi/5)"), [1])]) is None
    # The first circuit of a class, asked for in its own labels, comes back first and unchanged.
    h0, cx01 = vd.Instr(gates["h"], [0]), vd.Instr(gates["cx"], [0, 1])
    assert [str(i) for i in raw.find_equivalents(ev, [h0]).circuits()[0]] == ["h(0)"]
    with pytest.raises(TypeError, match=r"^argument 'instrs': Can't extract `str` to `Vec`$"):
        raw.find_equivalents(ev, "h0")
    with pytest.raises(TypeError, match=r"^argument 'evaluator': "):
        raw.find_equivalents(raw, [cx01])


@requires_numpy
@pytest.mark.parametrize("names, nqubits, size", [(CLIFFORD_T, 3, 4), (("h", "s", "cx"), 2, 5)])
def test_find_equivalents_act_like_the_circuit(names, nqubits, size, capfd):
    """Exact unitaries: every circuit of the class found for a random circuit over the map's gate set acts like
    that circuit up to a global phase, after one wire move common to the whole class (the first member's
    permutation, which the class's circuits carry as swaps relative to it)."""
    ev, raw = generate(names, nqubits, size)
    capfd.readouterr()
    gates = [vd.Gate.from_name(n) for n in names]
    gates += [g.adjoint() for g in gates]
    placements = [vd.Instr(g, list(q)) for g in gates if g.nqargs <= nqubits
                  for q in itertools.permutations(range(nqubits), g.nqargs)]
    moves = [wire_move(p, nqubits) for p in itertools.permutations(range(nqubits))]
    rng = random.Random(5)
    found = 0
    for _ in range(150):
        circuit = [rng.choice(placements) for _ in range(rng.randint(0, size))]
        ecc = raw.find_equivalents(ev, circuit)
        assert ecc is not None, circuit  # every circuit up to the map's size has its class
        target = unitary(vd.Circ(circuit, tuple(range(nqubits))), nqubits)
        members = [unitary(vd.Circ(c, tuple(range(nqubits))), nqubits) for c in ecc.circuits()]
        matching = [m for m in moves if is_identity_up_to_phase(target.conj().T @ m @ members[0])]
        assert matching, (circuit, str(ecc))
        for member in members:
            assert is_identity_up_to_phase(target.conj().T @ matching[0] @ member), (circuit, str(ecc))
        found += len(members)
    assert found > 150


def test_compute_next_key(gates, capfd):
    ev, raw = generate(CLIFFORD_T, 2, 2)
    capfd.readouterr()
    start = ev.initial_key()
    for name, qubits in [("h", [0]), ("t", [1]), ("cx", [1, 0])]:
        instr = vd.Instr(gates[name], qubits)
        assert raw.compute_next_key(ev, start, instr) == key(ev, [instr])
    # Two steps lead past the map's largest size to a key it does not hold.
    h0, t0 = vd.Instr(gates["h"], [0]), vd.Instr(gates["t"], [0])
    ht = raw.compute_next_key(ev, raw.compute_next_key(evaluator=ev, current_key=start, instr=h0), t0)
    assert ht == key(ev, [h0, t0])
    assert raw.compute_next_key(ev, ht, h0) is None
    # An unknown key evaluates nothing: an instruction on a missing qubit is not noticed.
    far = vd.Instr(gates["h"], [5])
    assert raw.compute_next_key(ev, start ^ 1, far) is None
    panics(lambda: raw.compute_next_key(ev, start, far), "index out of bounds: the len is 2 but the index is 5")


def test_compute_next_key_binding(gates):
    ev = vd.Evaluator(1)
    raw = vd.RawECCs(ev)
    h0 = vd.Instr(gates["h"], [0])
    for args, error in [((ev, -1, h0), OverflowError), ((ev, 2**64, h0), OverflowError),
                        ((ev, 0, gates["h"]), TypeError), ((raw, 0, h0), TypeError)]:
        with pytest.raises(error):
            raw.compute_next_key(*args)
    with pytest.raises(TypeError, match=r"^argument 'instr': 'Gate' object cannot be converted to 'Instr'$"):
        raw.compute_next_key(ev, 0, gates["h"])
    assert raw.compute_next_key(ev, 2**64 - 1, h0) is None


def test_switched_maps_outlive_their_sources(capfd):
    ev, raw = generate(CLIFFORD_T, 3, 4)
    _, twin = generate(CLIFFORD_T, 3, 4, ev)
    other, fresh = generate(CLIFFORD_T, 3, 4)
    capfd.readouterr()
    switched = raw.switch_evaluator(other)
    assert type(switched) is vd.RawECCs
    del raw
    gc.collect()
    # Their lists are the first map's cells: walking them after it is gone is what AddressSanitizer watches.
    switched.check_identity_subset(fresh, other)
    back = switched.switch_evaluator(new_evaluator=ev)
    del switched
    gc.collect()
    back.check_identity_subset(twin, ev)
    assert back.compute_next_key(ev, ev.initial_key(), vd.Instr(vd.Gate.from_name("h"), [2])) is not None


@pytest.mark.parametrize("names, nqubits, size", [
    (CLIFFORD_T, 1, 6), (CLIFFORD_T, 2, 4), (CLIFFORD_T, 3, 4), (("h", "cx"), 4, 4), (("h", "s", "swap"), 3, 3),
    (("h", "y", "cx"), 3, 5),
])
def test_check_identity_subset_passes(names, nqubits, size, capfd):
    e1, m1 = generate(names, nqubits, size)
    e2, m2 = generate(names, nqubits, size)
    capfd.readouterr()
    assert m1.check_identity_subset(m1, e1) is None
    assert m1.check_identity_subset(ecc1=m2, evaluator=e2) is None
    assert m2.check_identity_subset(m1, e1) is None


def test_large_map_passes_its_own_check(capfd):
    """At size 8 some circuits send the symmetric state where amplitude 0, the last and the sum all vanish;
    keyed by a pivot a relabelling moves, their relabellings fell into different classes and the check
    failed for nearly every evaluator."""
    ev, raw = generate(CLIFFORD_T, 3, 8)
    capfd.readouterr()
    assert raw.check_identity_subset(raw, ev) is None


@pytest.mark.parametrize("names, nqubits, size", [(("h", "cx"), 2, 2), (CLIFFORD_T, 2, 4), (CLIFFORD_T, 3, 3)])
def test_check_against_switched_maps(names, nqubits, size, capfd):
    """A switched map holds each circuit under the first pair of its evaluation only: a prefix met in another
    orientation still finds its member there."""
    ev, raw = generate(names, nqubits, size)
    other, fresh = generate(names, nqubits, size)
    capfd.readouterr()
    assert raw.check_identity_subset(raw.switch_evaluator(ev), ev) is None
    moved = raw.switch_evaluator(other)
    assert fresh.check_identity_subset(moved, other) is None
    assert moved.check_identity_subset(fresh, other) is None


CYCLIC = re.compile(r"Cyclic equivalence detected during checked equivalence: "
                    r"(h|cx)\(\d(, \d)?\)(, (h|cx)\(\d(, \d)?\))* \(\d \d\)")


def test_check_against_a_naive_map_ends():
    """A search's map checked against a naive search's: rebuilds may come back to a circuit on their own path,
    which fails instead of recursing until the stack is gone. Run in a child, so that a crash fails this test
    only; the evaluators are random, so several are drawn."""
    code = textwrap.dedent("""
        import json, vurn_dravnik as vd
        G = vd.Gate.from_name
        outcomes = []
        for _ in range(12):
            ev = vd.Evaluator(2)
            big, _ = vd.RawECCs.generate(ev, [G("h"), G("cx")], 4)
            naive, _ = vd.RawECCs.generate_naive(ev, [G("h"), G("cx")], 4)
            try:
                outcomes.append([None, big.check_identity_subset(naive, ev)])
            except BaseException as err:
                outcomes.append([type(err).__name__, str(err)])
        print(json.dumps(outcomes))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(vd.__file__)))
    assert done.returncode == 0, done.stderr[-2000:]
    for kind, result in json.loads(done.stdout.splitlines()[-1]):
        if kind is None:
            assert result is None
            continue
        assert kind == "PanicException", result
        if result.startswith("Cyclic"):
            assert CYCLIC.fullmatch(result), result


def test_check_identity_subset_reports_one_failure(capfd):
    ev, small = generate(CLIFFORD_T, 3, 2)
    _, large = generate(CLIFFORD_T, 3, 3, ev)
    capfd.readouterr()
    small.check_identity_subset(large, ev)
    # Many classes of the larger map are missing, and circuits whose class is stored cannot be rebuilt from
    # the smaller map: the first failure stops the rest, and one report is written.
    message = panics(lambda: large.check_identity_subset(small, ev))
    assert message == MISSING or message.startswith("No equivalence found during export_equivalence: "), message
    err = capfd.readouterr().err
    assert err.count(message) == 1, err
    panics(lambda: small.check_identity_subset(small, vd.Evaluator(3)), MISSING)


def test_switch_and_check_binding():
    ev = vd.Evaluator(1)
    raw = vd.RawECCs(ev)
    with pytest.raises(TypeError, match=r"^argument 'new_evaluator': 'RawECCs' object cannot be converted"):
        raw.switch_evaluator(raw)
    with pytest.raises(TypeError, match=r"^argument 'ecc1': 'Evaluator' object cannot be converted"):
        raw.check_identity_subset(ev, ev)
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'evaluator'"):
        raw.check_identity_subset(raw)
