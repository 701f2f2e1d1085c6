"""Evaluator and RawECCs: circuit keys, the class search, its counters and progress lines."""
import itertools
import math
import re
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd
from helpers import inverse_perm, panics

PROGRESS = re.compile(
    r"#(\d+) Exploring (.*) \((\d+) queued, (\d+) ECCs, (\d+) circs, (\d+) circs perm\)")
FIRST_LINE = "#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n"


def ins(gates, name, *qubits):
    return vd.Instr(gates[name], list(qubits))


def key(ev, circuit):
    return ev.evaluate(circuit)[0].hash_value()


def amplitudes(s):
    return [s[i] for i in range(s.len())]


def progress_lines(out):
    """Parses captured fd-1 text into (explored, circuit words, queued, classes, circs, perms) rows."""
    assert out.endswith("\n") or out == ""
    rows = []
    for line in out.splitlines():
        m = PROGRESS.fullmatch(line)
        assert m, repr(line)
        # Instruction texts contain ", ", so take them whole rather than splitting on spaces.
        circuit = re.findall(r"[^ ()]+\([^)]*\)", m.group(2))
        assert " ".join(circuit) == m.group(2), line
        rows.append((int(m.group(1)), circuit, *map(int, m.group(3, 4, 5, 6))))
    return rows


# --------------------------------------------------------------------------- Evaluator surface

def test_evaluator_class_texts():
    assert vd.Evaluator.__text_signature__ == "(nqubits)"
    assert vd.Evaluator.__doc__ == "Randomized evaluator used to hash circuits and recover permutation metadata."
    for name, signature, doc in [
        ("nqubits", "($self)", "Returns evaluator qubit count."),
        ("evaluate", "($self, instrs)", "Python wrapper for circuit evaluation."),
        ("initial_key", "($self)", "Hash key for the empty circuit under this evaluator."),
    ]:
        method = getattr(vd.Evaluator, name)
        assert method.__text_signature__ == signature
        assert method.__doc__ == doc


@pytest.mark.parametrize("call, error, message", [
    (lambda: vd.Evaluator(), TypeError, "Evaluator.__new__() missing 1 required positional argument: 'nqubits'"),
    (lambda: vd.Evaluator(3, 4), TypeError, "Evaluator.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: vd.Evaluator(n=3), TypeError, "Evaluator.__new__() got an unexpected keyword argument 'n'"),
    (lambda: vd.Evaluator("3"), TypeError, None),
    (lambda: vd.Evaluator(3.0), TypeError, None),
    (lambda: vd.Evaluator(-1), OverflowError, None),
    (lambda: vd.Evaluator(2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda: vd.Evaluator(2**64), OverflowError, None),
])
def test_evaluator_binding_errors(call, error, message):
    with pytest.raises(error) as err:
        call()
    if message is not None:
        assert str(err.value) == message
    if error is TypeError and message is None:
        assert str(err.value).startswith("argument 'nqubits': ")


def test_evaluator_construction_failures():
    panics(lambda: vd.Evaluator(32), "Number of qubits too large, resulting in overflow for state vector size.")
    panics(lambda: vd.Evaluator(28), "capacity overflow")


def test_nqubits_and_states():
    ev = vd.Evaluator(nqubits=3)
    assert ev.nqubits() == 3 and type(ev.nqubits()) is int
    with pytest.raises(TypeError):
        ev.nqubits(1)
    back, front_perm, back_perm_inv, forward = ev.evaluate([])
    assert type(back) is vd.StateVec and type(forward) is vd.StateVec
    assert front_perm == (0, 1, 2) and back_perm_inv == (0, 1, 2)
    assert back.nqubits() == forward.nqubits() == 3 and back.check() and forward.check()
    # The forward state of the empty circuit is the symmetric state: it depends on popcount only.
    amps = amplitudes(forward)
    for i, amp in enumerate(amps):
        assert amp == amps[(1 << bin(i).count("1")) - 1]
    zero = vd.Evaluator(0)
    assert zero.nqubits() == 0
    back, front_perm, back_perm_inv, forward = zero.evaluate(instrs=[])
    assert back.len() == forward.len() == 1 and front_perm == () and back_perm_inv == ()
    assert zero.initial_key() == back.hash_value()


@pytest.mark.parametrize("n", [0, 1, 3, 5])
def test_initial_key_is_the_empty_circuit_key_and_stable(n):
    ev = vd.Evaluator(n)
    k = ev.initial_key()
    assert type(k) is int and 0 <= k < 2**64
    assert k == key(ev, []) == ev.initial_key() == key(ev, ())


def test_equality_order_and_hash():
    a, b = vd.Evaluator(3), vd.Evaluator(3)
    assert a == a and not (a != a)
    assert a != b and not (a == b)
    assert (a == 3) is False and (a != 3) is True
    assert a.__lt__(a) is NotImplemented and a.__ge__(b) is NotImplemented
    for compare in (lambda: a < b, lambda: a <= a, lambda: a > b, lambda: a >= a):
        with pytest.raises(TypeError):
            compare()
    with pytest.raises(TypeError):
        hash(a)


def test_evaluate_binding_errors(gates):
    ev = vd.Evaluator(2)
    for bad, message in [
        ("h0", "argument 'instrs': Can't extract `str` to `Vec`"),
        (5, "argument 'instrs': 'int' object cannot be converted to 'Sequence'"),
        ([gates["h"]], "argument 'instrs': 'Gate' object cannot be converted to 'Instr'"),
    ]:
        with pytest.raises(TypeError) as err:
            ev.evaluate(bad)
        assert str(err.value) == message
    with pytest.raises(TypeError, match=r"^Evaluator.evaluate\(\) missing 1 required positional argument: 'instrs'$"):
        ev.evaluate()


def test_shared_borrows_nest_during_argument_conversion(gates, capfd):
    """The evaluator is borrowed shared while its argument converts; reading it again meanwhile is allowed."""
    ev = vd.Evaluator(2)
    h0 = ins(gates, "h", 0)
    keys = []

    class Reading:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            keys.append(ev.initial_key())
            return h0

    assert ev.evaluate(Reading())[0] == ev.evaluate([h0, h0])[0]
    assert vd.RawECCs.search(ev, Reading(), 1)[1] == [1, 2, 2]
    assert keys == [ev.initial_key()] * 4
    capfd.readouterr()


def test_evaluation_failures(gates):
    ev = vd.Evaluator(2)
    panics(lambda: ev.evaluate([ins(gates, "h", 2)]), "index out of bounds: the len is 2 but the index is 2")
    panics(lambda: ev.evaluate([ins(gates, "h", 0), ins(gates, "cx", 0, 3)]),
           "index out of bounds: the len is 2 but the index is 3")
    assert key(ev, []) == ev.initial_key()  # unchanged after the failures


@pytest.mark.parametrize("n", [6, 7, 8])
def test_six_to_eight_qubits_fail_on_the_empty_circuit(gates, capfd, n):
    """The symmetric state ties all n qubits, beyond the five positions the ordering table covers."""
    ev = vd.Evaluator(n)
    assert ev.nqubits() == n
    h0 = ins(gates, "h", 0)
    calls = [lambda: ev.evaluate([]), ev.initial_key, lambda: vd.RawECCs(ev),
             lambda: vd.RawECCs.search(ev, [], 1), lambda: vd.RawECCs.search_naive(ev, [h0], 2),
             lambda: vd.RawECCs.generate(ev, [gates["h"]], 2), lambda: vd.RawECCs.generate_naive(ev, [], 0)]
    for call in calls:
        assert panics(call).startswith("index out of bounds: the len is 16 but the index is ")
    assert capfd.readouterr().out == ""  # the map of the empty circuit fails before the first progress line


@pytest.mark.parametrize("n", [9, 12])
def test_more_than_eight_qubits_are_refused_at_construction(n):
    # Their orderings do not fit a permutation of at most 8 positions.
    panics(lambda: vd.Evaluator(n), "Permutation length must be less than or equal to 8")


def test_same_class_keys(gates):
    """Keys ignore global phase and qubit relabelling at input and output, and nothing else."""
    ev = vd.Evaluator(3)
    g = lambda name, *q: ins(gates, name, *q)  # noqa: E731
    empty = ev.initial_key()
    # Identities and pure relabellings get the key of the empty circuit.
    for circuit in ([g("t", 1), g("tdg", 1)], [g("cx", 2, 0), g("cx", 2, 0)], [g("h", 0), g("h", 0)],
                    [g("swap", 0, 1)], [g("swap", 1, 2), g("swap", 0, 2)]):
        assert key(ev, circuit) == empty, circuit
    base = [g("h", 0), g("cx", 0, 1), g("t", 1)]
    same = [
        [g("h", 2), g("cx", 2, 0), g("t", 0)],                      # relabelled
        base + [g("swap", 0, 2)],                                    # output relabelled
        [g("swap", 1, 2)] + base,                                    # input relabelled
        [g("x", 2), g("z", 2), g("h", 2), g("z", 2), g("x", 2), g("cx", 2, 1), g("t", 1)],  # ZX = -XZ
    ]
    for circuit in same:
        assert key(ev, circuit) == key(ev, base), circuit
    different = [[g("h", 0), g("cx", 1, 0), g("t", 1)], [g("h", 0), g("cx", 0, 1), g("tdg", 1)],
                 [g("h", 0), g("cx", 0, 1)], []]
    for circuit in different:
        assert key(ev, circuit) != key(ev, base), circuit


@pytest.mark.parametrize("circuit", [
    [("y", 1), ("cx", 0, 1), ("cx", 1, 2), ("h", 1), ("cx", 0, 1)],
    [("h", 0), ("x", 0), ("h", 0), ("x", 0), ("cx", 0, 1), ("cx", 2, 0), ("h", 0), ("cx", 2, 0), ("cx", 0, 1)],
])
def test_relabelled_circuits_whose_forward_state_cancels_share_a_key(circuit):
    """The forward state of these vanishes at |000>, at |111> and in its amplitude sum, so its phase comes
    from sums that no relabelling moves: every relabelling gets one key, whatever the evaluator."""
    for _ in range(8):
        ev = vd.Evaluator(3)
        keys = {key(ev, [vd.Instr(vd.Gate.from_name(g), [pi[q] for q in qs]) for g, *qs in circuit])
                for pi in itertools.permutations(range(3))}
        assert len(keys) == 1


def test_two_qubit_h_on_either_qubit(gates):
    ev = vd.Evaluator(2)
    b0, f0, p0, s0 = ev.evaluate([ins(gates, "h", 0)])
    b1, f1, p1, s1 = ev.evaluate([ins(gates, "h", 1)])
    assert b0 == b1 and b0.hash_value() == b1.hash_value()
    assert f0 != f1 and sorted([f0, f1]) == [(0, 1), (1, 0)]
    assert s0 != s1


def test_permutation_metadata_follows_a_relabelling(gates):
    """Relabelling a circuit by pi relabels its front and back permutations by pi (no tied qubits)."""
    ev = vd.Evaluator(3)
    circuit = [ins(gates, "h", 0), ins(gates, "t", 0), ins(gates, "cx", 0, 1), ins(gates, "h", 2),
               ins(gates, "cx", 2, 1), ins(gates, "t", 1), ins(gates, "h", 1)]
    back, front_perm, back_perm_inv, forward = ev.evaluate(circuit)
    for pi in itertools.permutations(range(3)):
        moved = [i.apply_permutation(pi) for i in circuit]
        b, f, p, s = ev.evaluate(moved)
        assert b == back
        assert f == tuple(pi[q] for q in front_perm), pi
        assert p == inverse_perm(tuple(pi[q] for q in inverse_perm(back_perm_inv))), pi
        # Forward state: qubit q's value now sits on qubit pi[q].
        for i, amp in enumerate(amplitudes(forward)):
            j = sum(((i >> q) & 1) << pi[q] for q in range(3))
            assert abs(s[j] - amp) < 1e-9


def test_forward_state_is_the_circuit_run_on_the_symmetric_state(gates):
    ev = vd.Evaluator(3)
    start = ev.evaluate([])[3]
    circuit = [ins(gates, "h", 1), ins(gates, "cx", 1, 2), ins(gates, "t", 2), ins(gates, "s", 0)]
    expected = start.clone()
    for i in circuit:
        expected *= i
    expected.normalize_arg()
    got = ev.evaluate(circuit)[3]
    assert max(abs(a - b) for a, b in zip(amplitudes(got), amplitudes(expected))) < 1e-12


# --------------------------------------------------------------------------- RawECCs surface

def test_rawecc_class_texts():
    assert vd.RawECCs.__text_signature__ == "(evaluator)"
    assert vd.RawECCs.__doc__ == ("Mutable ECC map keyed by evaluator hash.\n\n"
                                  "This is the direct output of the search algorithm before final simplification.")
    for name, doc in [
        ("search", "Optimized search using permutation-equivalent placements per circuit."),
        ("search_naive", "Exhaustive baseline search without permutation-based multiplicity reduction."),
        ("generate", "Generates ECCs from a gate set using the optimized search.\n\n"
                     "Adjoint gates are added automatically if missing."),
        ("generate_naive", "Generates ECCs from a gate set using the naive search."),
    ]:
        method = getattr(vd.RawECCs, name)
        assert method.__doc__ == doc
        second = "instrs" if name.startswith("search") else "gates"
        assert method.__text_signature__ == f"(evaluator, {second}, max_size)"


def test_constructor_and_identity_semantics():
    ev = vd.Evaluator(3)
    a, b = vd.RawECCs(ev), vd.RawECCs(evaluator=ev)
    assert type(a) is vd.RawECCs
    assert a == a and a != b  # no comparison of its own: identity
    assert isinstance(hash(a), int)
    assert type(vd.RawECCs(vd.Evaluator(0))) is vd.RawECCs
    for obj in (ev, a):
        with pytest.raises(AttributeError):
            obj.note = 1


@pytest.mark.parametrize("call, error, message", [
    (lambda ev, g: vd.RawECCs(5), TypeError, "argument 'evaluator': 'int' object cannot be converted to 'Evaluator'"),
    (lambda ev, g: vd.RawECCs(), TypeError, "RawECCs.__new__() missing 1 required positional argument: 'evaluator'"),
    (lambda ev, g: vd.RawECCs.search(ev, []), TypeError,
     "RawECCs.search() missing 1 required positional argument: 'max_size'"),
    (lambda ev, g: vd.RawECCs.generate(), TypeError,
     "RawECCs.generate() missing 3 required positional arguments: 'evaluator', 'gates', and 'max_size'"),
    (lambda ev, g: vd.RawECCs.generate_naive(ev, [g["h"]], 1, 2), TypeError,
     "RawECCs.generate_naive() takes 3 positional arguments but 4 were given"),
    (lambda ev, g: vd.RawECCs.search_naive(ev, [], 1, instrs=[]), TypeError,
     "RawECCs.search_naive() got multiple values for argument 'instrs'"),
    (lambda ev, g: vd.RawECCs.search(ev, "h(0)", 1), TypeError, "argument 'instrs': Can't extract `str` to `Vec`"),
    # Arguments convert in parameter order: the first bad one is reported.
    (lambda ev, g: vd.RawECCs.search(5, "h(0)", "1"), TypeError,
     "argument 'evaluator': 'int' object cannot be converted to 'Evaluator'"),
    (lambda ev, g: vd.RawECCs.generate(ev, [g["h"], 3], "1"), TypeError,
     "argument 'gates': 'int' object cannot be converted to 'Gate'"),
    (lambda ev, g: vd.RawECCs.search(ev, [g["h"]], 1), TypeError,
     "argument 'instrs': 'Gate' object cannot be converted to 'Instr'"),
    (lambda ev, g: vd.RawECCs.generate(ev, "h", 1), TypeError, "argument 'gates': Can't extract `str` to `Vec`"),
    (lambda ev, g: vd.RawECCs.generate_naive(ev, [vd.Instr(g["h"], [0])], 1), TypeError,
     "argument 'gates': 'Instr' object cannot be converted to 'Gate'"),
    (lambda ev, g: vd.RawECCs.search(vd.StateVec.random(1), [], 1), TypeError,
     "argument 'evaluator': 'StateVec' object cannot be converted to 'Evaluator'"),
    (lambda ev, g: vd.RawECCs.search(ev, [], "1"), TypeError, None),
    (lambda ev, g: vd.RawECCs.generate(ev, [], -1), OverflowError, None),
    (lambda ev, g: vd.RawECCs.search(ev, [], 2**32), OverflowError, "out of range integral type conversion attempted"),
])
def test_rawecc_binding_errors(gates, call, error, message):
    with pytest.raises(error) as err:
        call(vd.Evaluator(1), gates)
    if message is not None:
        assert str(err.value) == message
    elif error is TypeError:
        assert str(err.value).startswith("argument 'max_size': ")


@pytest.mark.parametrize("method", ["search", "search_naive", "generate", "generate_naive"])
def test_static_methods_return_map_and_int_counters(gates, method, capfd):
    ev = vd.Evaluator(2)
    items = [gates["h"]] if method.startswith("generate") else [ins(gates, "h", 0), ins(gates, "h", 1)]
    for fn in (getattr(vd.RawECCs, method), getattr(vd.RawECCs(ev), method)):
        result = fn(ev, items, 2)
        assert type(result) is tuple and len(result) == 2
        raw, counters = result
        assert type(raw) is vd.RawECCs and type(counters) is list and len(counters) == 3
        assert all(type(c) is int and c >= 0 for c in counters)
        assert counters[1] == counters[0] * 2  # one evaluation per explored circuit and instruction
    keyword = getattr(vd.RawECCs, method)(evaluator=ev, max_size=2,
                                          **{"gates" if method.startswith("generate") else "instrs": items})
    assert keyword[1] == result[1]
    capfd.readouterr()


# --------------------------------------------------------------------------- search behaviour

def test_empty_instruction_list_prints_one_line(capfd):
    capfd.readouterr()
    raw, counters = vd.RawECCs.search(vd.Evaluator(3), [], 5)
    assert counters == [1, 0, 0]
    out, err = capfd.readouterr()
    assert out == FIRST_LINE and err == ""
    raw, counters = vd.RawECCs.search_naive(vd.Evaluator(0), [], 0)
    assert counters == [1, 0, 0]
    assert capfd.readouterr().out == FIRST_LINE


def test_progress_goes_to_file_descriptor_one_not_sys_stdout():
    code = textwrap.dedent("""
        import io, sys
        import vurn_dravnik as vd
        real, sys.stdout = sys.stdout, io.StringIO()
        vd.RawECCs.search(vd.Evaluator(2), [], 1)
        seen, sys.stdout = sys.stdout.getvalue(), real
        print(repr(seen))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout == FIRST_LINE + "''\n"


@pytest.mark.parametrize("n, words, expected", [
    # Hand-derived. h(0) opens a class, h(1) is pruned (same key). The extensions of
    # h(0) are h(0)h(0) = identity and h(0)h(1), both symmetric under the swap, so each
    # yields two tied permutation pairs; h(0)h(1) opens a class, and its extensions
    # h(0)h(1)h(0) = h(1) and h(0)h(1)h(1) = h(0) have one pair each and are known.
    (2, [("h", 0), ("h", 1)], {0: [1, 2, 2], 1: [1, 2, 2], 2: [2, 4, 6], 3: [3, 6, 8], 5: [3, 6, 8]}),
    # A swap is a pure relabelling: the empty circuit's key, one pair per ordering of
    # the qubits (all tie), never a new class.
    (2, [("swap", 0, 1)], {1: [1, 1, 2], 4: [1, 1, 2]}),
    (3, [("swap", 0, 1)], {0: [1, 1, 6], 3: [1, 1, 6]}),
])
def test_hand_derived_counters(gates, capfd, n, words, expected):
    ev = vd.Evaluator(n)
    instrs = [ins(gates, *w) for w in words]
    for size, counters in expected.items():
        assert vd.RawECCs.search(ev, instrs, size)[1] == counters, size
    capfd.readouterr()


def test_naive_search_counts_every_evaluation_once(gates, capfd):
    ev = vd.Evaluator(3)
    swap = [ins(gates, "swap", 0, 1)]
    # Without relabelling the swap is a class of its own; swap twice is the identity.
    assert vd.RawECCs.search_naive(ev, swap, 3)[1] == [2, 2, 2]
    for gate_names, size in [(("h", "cx"), 3), (("h", "t", "cx"), 2)]:
        counters = vd.RawECCs.generate_naive(ev, [gates[g] for g in gate_names], size)[1]
        assert counters[1] == counters[2] > 0
    capfd.readouterr()


def test_max_size_zero_behaves_as_one(gates, capfd):
    ev = vd.Evaluator(3)
    gate_list = [gates["h"], gates["t"], gates["cx"]]
    for method in (vd.RawECCs.generate, vd.RawECCs.generate_naive):
        zero, one = method(ev, gate_list, 0)[1], method(ev, gate_list, 1)[1]
        assert zero == one and zero[:2] == [1, 15]  # h, t, tdg on 3 qubits and cx on 6 pairs
    capfd.readouterr()


def test_generate_builds_the_instruction_set_in_order(gates, capfd):
    """generate == search over the expected instruction order, progress lines included."""
    ev = vd.Evaluator(3)
    g = lambda name, *q: ins(gates, name, *q)  # noqa: E731
    cases = [
        ([gates["h"], gates["cx"]], 6,
         [g("h", 0), g("h", 1), g("cx", 0, 1), g("cx", 1, 0),
          g("h", 2), g("cx", 0, 2), g("cx", 1, 2), g("cx", 2, 0), g("cx", 2, 1)]),
        # Gates sorted by qubit count then registry index, tdg added after t; cx given first.
        ([gates["cx"], gates["t"], gates["h"]], 5,
         [g("h", 0), g("t", 0), g("tdg", 0),
          g("h", 1), g("t", 1), g("tdg", 1), g("cx", 0, 1), g("cx", 1, 0),
          g("h", 2), g("t", 2), g("tdg", 2), g("cx", 0, 2), g("cx", 1, 2), g("cx", 2, 0), g("cx", 2, 1)]),
    ]
    for gate_list, size, order in cases:
        capfd.readouterr()
        generated = vd.RawECCs.generate(ev, gate_list, size)[1]
        generated_out = capfd.readouterr().out
        searched = vd.RawECCs.search(ev, order, size)[1]
        searched_out = capfd.readouterr().out
        assert generated == searched
        assert generated_out == searched_out
        assert generated[0] > 400 and generated_out.count("\n") >= 2
        # The lines do depend on the order: another order explores other circuits at #400.
        vd.RawECCs.search(ev, order[::-1], size)
        assert capfd.readouterr().out.splitlines()[1] != searched_out.splitlines()[1]


@pytest.mark.parametrize("n", [1, 2, 3])
def test_generate_adds_adjoints(gates, capfd, n):
    ev = vd.Evaluator(n)
    g = lambda name, *q: ins(gates, name, *q)  # noqa: E731
    t_and_tdg = [i for q in range(n) for i in (g("t", q), g("tdg", q))]
    for size in (1, 3, 6):
        assert vd.RawECCs.generate(ev, [gates["t"]], size)[1] == vd.RawECCs.search(ev, t_and_tdg, size)[1]
        assert vd.RawECCs.generate(ev, [gates["t"], gates["tdg"]], size)[1] == \
            vd.RawECCs.search(ev, t_and_tdg, size)[1]
    # "h" is its own adjoint; repeats given by the caller stay.
    assert vd.RawECCs.generate(ev, [gates["h"]], 1)[1][1] == n
    assert vd.RawECCs.generate(ev, [gates["h"], gates["h"]], 1)[1][1] == 2 * n
    assert vd.RawECCs.generate(ev, [gates["s"]], 1)[1][1] == 2 * n
    capfd.readouterr()


def test_gates_on_other_qubit_counts_are_refused(gates, capfd):
    np = pytest.importorskip("numpy")
    ccx = np.eye(8, dtype=complex)
    ccx[[6, 7]] = ccx[[7, 6]]
    toffoli = vd.Gate("toffoli", [], ccx)
    assert toffoli.nqargs == 3
    phase0 = vd.Gate("phase0", [], np.array([[np.exp(0.25j)]]))
    assert phase0.nqargs == 0
    message = "Only 1 and 2 qubit instructions are supported"
    # Placing the gates comes before the search, so 6 qubits fail here, not in the evaluation.
    for n in (0, 1, 3, 6):
        ev = vd.Evaluator(n)
        for method in (vd.RawECCs.generate, vd.RawECCs.generate_naive):
            panics(lambda: method(ev, [gates["h"], toffoli], 2), message)
            panics(lambda: method(ev, [phase0], 2), message)
    # The 0-qubit evaluator has no placement for one-qubit gates: nothing to search.
    assert vd.RawECCs.generate(vd.Evaluator(0), [gates["h"], gates["cx"]], 3)[1] == [1, 0, 0]
    capfd.readouterr()


def test_search_evaluation_failures_pass_through(gates, capfd):
    ev = vd.Evaluator(2)
    panics(lambda: vd.RawECCs.search(ev, [ins(gates, "h", 0), ins(gates, "h", 2)], 2),
           "index out of bounds: the len is 2 but the index is 2")
    panics(lambda: vd.RawECCs.search_naive(ev, [ins(gates, "cx", 3, 0)], 2),
           "index out of bounds: the len is 2 but the index is 3")
    capfd.readouterr()


def test_progress_lines_every_400_explored(gates, capfd):
    ev = vd.Evaluator(3)
    size, ninstrs = 6, 15  # h, t, tdg on 3 qubits and cx on 6 ordered pairs
    capfd.readouterr()
    counters = vd.RawECCs.generate(ev, [gates["h"], gates["t"], gates["cx"]], size)[1]
    out = capfd.readouterr().out
    rows = progress_lines(out)
    explored = counters[0]
    assert explored > 1200 and counters[1] == explored * ninstrs and counters[2] >= counters[1]
    assert [r[0] for r in rows] == list(range(0, explored, 400))
    assert out.startswith(FIRST_LINE) and rows[0] == (0, [], 0, 1, 0, 0)
    assert out.splitlines()[1].startswith("#400 Exploring ")
    texts = {f"{g}({q})" for g in ("h", "t", "tdg") for q in range(3)}
    texts |= {f"cx({a}, {b})" for a, b in itertools.permutations(range(3), 2)}
    sizes, branches = [], set()
    for done, circuit, queued, classes, circs, perms in rows:
        assert circs == done * ninstrs and perms >= circs and classes <= perms + 1
        assert set(circuit) <= texts and len(circuit) < size
        if len(circuit) < size - 1:
            # Every class opened so far is queued or already taken from the queue.
            assert queued + done + 1 == classes
            branches.add("queued")
        else:
            # Classes of the largest size are stored, not queued; every queued list gets explored.
            assert queued + done + 1 == explored and classes >= explored
            branches.add("stored only")
        sizes.append(len(circuit))
    assert sizes == sorted(sizes)  # breadth first
    assert branches == {"queued", "stored only"}


# --------------------------------------------------------------------------- independent reference

SQ = 1 / math.sqrt(2)


def reference_matrices(np):
    return {
        "h": np.array([[SQ, SQ], [SQ, -SQ]], dtype=complex),
        "t": np.diag([1, np.exp(1j * math.pi / 4)]),
        "tdg": np.diag([1, np.exp(-1j * math.pi / 4)]),
        "cx": np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=complex),
    }


def embed(np, n, matrix, qubits):
    """The 2^n unitary of a gate on `qubits`; bit q of an index is qubit q, the first listed
    qubit is the most significant bit of the gate's own index (cx: control first)."""
    k, dim = len(qubits), 2**n
    u = np.zeros((dim, dim), dtype=complex)
    for col in range(dim):
        sub_col = sum(((col >> q) & 1) << (k - 1 - j) for j, q in enumerate(qubits))
        for sub_row in range(2**k):
            row = col
            for j, q in enumerate(qubits):
                row = (row & ~(1 << q)) | (((sub_row >> (k - 1 - j)) & 1) << q)
            u[row, col] += matrix[sub_row, sub_col]
    return u


def placements(n, nqargs):
    return list(itertools.permutations(range(n), nqargs))


def phase_free_keys(np, us):
    """Byte keys of unitaries up to global phase: divide by the phase of the first entry
    that is not zero, round (adding 0.0 turns -0.0 into 0.0)."""
    flat = us.reshape(len(us), us.shape[1] * us.shape[2])
    first = np.argmax(np.abs(flat) > 1e-9, axis=1)
    pivot = flat[np.arange(len(flat)), first]
    flat = flat * (np.abs(pivot) / pivot)[:, None]
    packed = np.concatenate([np.round(flat.real, 6) + 0.0, np.round(flat.imag, 6) + 0.0], axis=1)
    return [row.tobytes() for row in packed]


def basis_relabelling(n, pi):
    """Index map of the basis permutation that moves qubit q to qubit pi[q]."""
    return [sum(((i >> q) & 1) << pi[q] for q in range(n)) for i in range(2**n)]


def canonical_keys(np, n, us):
    """Class keys of unitaries up to phase and qubit relabelling at input and output."""
    relabellings = [basis_relabelling(n, pi) for pi in itertools.permutations(range(n))]
    best = None
    for rows in relabellings:
        for cols in relabellings:
            keys = phase_free_keys(np, us[:, rows][:, :, cols])
            best = keys if best is None else [min(a, b) for a, b in zip(best, keys)]
    return best


def reference_counts(np, names, n, qmax):
    """Breadth first over distinct unitaries: for q = 0..qmax, the number of distinct
    unitaries (up to phase) and of classes among all circuits of at most q instructions."""
    mats = reference_matrices(np)
    instrs = [embed(np, n, mats[g], qs) for g in names
              for qs in placements(n, int(math.log2(len(mats[g]))))]
    level = np.eye(2**n, dtype=complex)[None]
    seen = set(phase_free_keys(np, level))
    found, naive = [level], [1]
    for _ in range(qmax):
        if instrs:
            candidates = np.concatenate([np.matmul(g, level) for g in instrs])
            fresh = []
            for i, k in enumerate(phase_free_keys(np, candidates)):
                if k not in seen:
                    seen.add(k)
                    fresh.append(i)
            level = candidates[fresh]
            found.append(level)
        naive.append(len(seen))
    canon = canonical_keys(np, n, np.concatenate(found))
    return [len(set(canon[:count])) for count in naive], naive


@pytest.mark.parametrize("names, n, qmax", [
    (("h",), 1, 3),
    (("h",), 3, 3),
    (("h", "t"), 1, 4),
    (("h", "t"), 2, 3),
    (("h", "t"), 3, 3),
    (("h", "cx"), 2, 4),
    (("h", "cx"), 3, 5),
    (("h", "t", "cx"), 1, 4),
    (("h", "t", "cx"), 2, 4),
    (("h", "t", "cx"), 3, 4),
])
def test_class_counts_match_exact_unitaries(gates, capfd, names, n, qmax):
    np = pytest.importorskip("numpy")
    ref_names = list(names) + (["tdg"] if "t" in names else [])
    classes, naive = reference_counts(np, ref_names, n, qmax)
    assert classes[0] == naive[0] == 1
    if n > 1 and qmax > 0 and "cx" in names:
        assert classes[-1] < naive[-1]  # the relabelling matters
    ev = vd.Evaluator(n)
    gate_list = [gates[g] for g in names]
    got_classes = [vd.RawECCs.generate(ev, gate_list, q + 1)[1][0] for q in range(qmax + 1)]
    got_naive = [vd.RawECCs.generate_naive(ev, gate_list, q + 1)[1][0] for q in range(qmax + 1)]
    capfd.readouterr()
    assert got_classes == classes
    assert got_naive == naive


def test_keys_partition_circuits_like_exact_unitaries(gates):
    """Every circuit of up to two instructions on 3 qubits: equal keys exactly when the
    unitaries agree up to phase and qubit relabelling."""
    np = pytest.importorskip("numpy")
    n = 3
    mats = reference_matrices(np)
    instrs = [(vd.Instr(gates[g], list(qs)), embed(np, n, mats[g], qs))
              for g in ("h", "t", "tdg", "cx") for qs in placements(n, 2 if g == "cx" else 1)]
    circuits = [()] + [(a,) for a in instrs] + list(itertools.product(instrs, repeat=2))
    unitaries = []
    for circuit in circuits:
        u = np.eye(2**n, dtype=complex)
        for _, m in circuit:
            u = m @ u
        unitaries.append(u)
    ref = canonical_keys(np, n, np.array(unitaries))
    ev = vd.Evaluator(n)
    got = [key(ev, [i for i, _ in circuit]) for circuit in circuits]
    assert len(set(zip(ref, got))) == len(set(ref)) == len(set(got))
