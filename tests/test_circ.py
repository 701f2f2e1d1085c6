"""The circuit class Circ: construction, texts, item access, hashing and order, the circuit
operations checked against exact unitaries, and the canonical forms."""
import itertools
import random
import struct

import pytest

import vurn_dravnik as vd
from helpers import panics, py_hash, siphash13
from unitaries import is_identity_up_to_phase, np, requires_numpy, unitary, wire_move

ONE_QUBIT = ("h", "x", "z", "s", "sdg", "t", "tdg")
# Built-in gate indices, as stored in hash streams.
GATE_INDEX = {"h": 1, "x": 2, "z": 3, "cx": 9}


def circ(gates, items, perm=None):
    """A circuit from (gate name, qubit, ...) items."""
    return vd.Circ([vd.Instr(gates[name], list(qubits)) for name, *qubits in items], perm)


def texts(c):
    return [str(i) for i in c.instrs]


def random_circuit(gates, rng, n, length, swaps=True):
    """Random gates on n qubits (cx and swap among them) with a random trailing permutation."""
    items = []
    for _ in range(length):
        if n > 1 and rng.random() < 0.35:
            items.append((rng.choice(("cx", "swap") if swaps else ("cx",)), *rng.sample(range(n), 2)))
        else:
            items.append((rng.choice(ONE_QUBIT), rng.randrange(n)))
    perm = list(range(n))
    rng.shuffle(perm)
    return circ(gates, items, perm)


def random_perm(rng, n):
    p = list(range(n))
    rng.shuffle(p)
    return tuple(p)


# ---- construction and texts ----

def test_empty_circuit(gates):
    c = vd.Circ([])
    assert (c.nqubits(), c.perm, c.instrs, c.len(), len(c), c.is_empty()) == (0, (), [], 0, 0, True)
    assert str(c) == "Circuit { () }"
    assert repr(c) == "Circ { instrs: [], perm: () }"
    assert vd.Circ(instrs=(), perm=None) == c


def test_constructor(gates):
    c = circ(gates, [("h", 0), ("cx", 0, 2)])
    assert c.perm == (0, 1, 2) and c.nqubits() == 3
    assert texts(c) == ["h(0)", "cx(0, 2)"] and not c.is_empty()
    assert str(c) == "Circuit { h(0) cx(0, 2) (0 1 2) }"
    assert repr(c) == "Circ { instrs: [h(0), cx(0, 2)], perm: (0 1 2) }"
    # A longer permutation than the qubits need is kept.
    assert circ(gates, [("h", 0)], [2, 0, 1]).perm == (2, 0, 1)
    # The largest qubit 7 gives the identity of length 8.
    assert circ(gates, [("h", 7)]).perm == tuple(range(8))
    # The instructions are copies: changing the source list later changes nothing.
    source = [vd.Instr(gates["x"], [0])]
    kept = vd.Circ(source)
    source.append(vd.Instr(gates["x"], [1]))
    assert len(kept) == 1


@pytest.mark.parametrize("call, exc, message", [
    (lambda g: circ(g, [("h", 0), ("cx", 0, 2)], (0, 1)), None,
     "Permutation length must be greater than the max qubit index."),
    (lambda g: circ(g, [("h", 8)]), None, "Permutation length must be less than or equal to 8"),
    (lambda g: circ(g, [("h", 0)], (0, 0)), None, "Permutation values must be unique"),
    (lambda g: circ(g, [("h", 0)], (8,)), None, "Permutation values must be less than 8"),
    (lambda g: vd.Circ("ab"), TypeError, "argument 'instrs': Can't extract `str` to `Vec`"),
    (lambda g: vd.Circ([g["h"]]), TypeError, "argument 'instrs': 'Gate' object cannot be converted to 'Instr'"),
    (lambda g: vd.Circ([], "01"), TypeError, "argument 'perm': Can't extract `str` to `Vec`"),
    (lambda g: vd.Circ([], (256,)), OverflowError, "out of range integral type conversion attempted"),
    (lambda g: vd.Circ(), TypeError, "Circ.__new__() missing 1 required positional argument: 'instrs'"),
    (lambda g: vd.Circ([], None, 1), TypeError, "Circ.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda g: vd.Circ([], prem=()), TypeError, "Circ.__new__() got an unexpected keyword argument 'prem'"),
])
def test_constructor_failures(gates, call, exc, message):
    if exc is None:
        panics(lambda: call(gates), message)
    else:
        with pytest.raises(exc) as err:
            call(gates)
        assert type(err.value) is exc and str(err.value) == message


def test_read_only_without_attributes(gates):
    c = circ(gates, [("h", 0)])
    for name, value in (("perm", (0,)), ("instrs", []), ("something", 1)):
        with pytest.raises(AttributeError):
            setattr(c, name, value)


# ---- item access ----

def test_subscript_wraps_around(gates):
    c = circ(gates, [("h", 0), ("x", 1), ("cx", 0, 1)])
    expected = texts(c)
    for idx in (0, 2, 3, 7, -1, -3, -4, 2**31 - 1, -2**31):
        assert str(c[idx]) == expected[idx % 3], idx
    with pytest.raises(OverflowError) as err:
        c[2**31]
    assert str(err.value) == "out of range integral type conversion attempted"
    with pytest.raises(TypeError) as err:
        c["0"]
    assert str(err.value) == "argument 'idx': 'str' object cannot be interpreted as an integer"
    for idx in (0, -1, 5):
        panics(lambda: vd.Circ([])[idx], "attempt to calculate the remainder with a divisor of zero")


def test_iteration_and_membership_end_at_the_length(gates):
    c = circ(gates, [("h", 0), ("x", 1), ("cx", 0, 1)])
    assert [str(i) for i in c] == texts(c)
    assert [str(i) for i in reversed(c)] == texts(c)[::-1]
    # Instructions compare by identity: the test runs through all three and ends.
    assert vd.Instr(gates["h"], [0]) not in c
    assert list(vd.Circ([])) == [] and 3 not in vd.Circ([])


# ---- hashing and order ----

def stream(items, raw):
    """The stable hash stream worked out by hand: count, (gate, 2, q0, q1) per instruction, the word."""
    out = struct.pack("<I", len(items))
    for name, *qubits in items:
        q = qubits + [255] * (2 - len(qubits))
        out += struct.pack("<HIBB", GATE_INDEX[name], 2, *q)
    return out + struct.pack("<I", raw)


def test_hash_is_the_stable_hash_of_the_stream(gates):
    cases = [
        ([], (), 0),
        ([("h", 0), ("cx", 0, 1)], (1, 0), 0x02000001),
        ([("x", 2), ("z", 0)], (2, 0, 1), 0x03000000 | 2 | 0 << 3 | 1 << 6),
    ]
    for items, perm, raw in cases:
        c = circ(gates, items, perm)
        assert hash(c) == py_hash(siphash13(stream(items, raw)))
        assert hash(c) == hash(circ(gates, items, perm))


def test_order_and_equality(gates):
    a, b = circ(gates, [("h", 0), ("cx", 0, 1)]), circ(gates, [("h", 0), ("cx", 0, 1)])
    assert a == b and not a != b and hash(a) == hash(b)
    assert not a < b and not a > b and a <= b and a >= b
    # Ascending in the circuit order; the comments say which rule orders a circuit after the one before.
    ordered = [
        circ(gates, [("cx", 0, 1)], (0, 1)),
        circ(gates, [("h", 0)], (1, 0)),           # an absent second qubit (255) sorts last
        circ(gates, [("h", 0)], (0, 1)),           # equal instructions: the permutation word
        circ(gates, [("x", 0)], (0,)),             # the gate index, after both qubits
        circ(gates, [("x", 0)], (0, 1)),
        circ(gates, [("h", 1)], (0, 1)),           # the first qubit before the gate
        circ(gates, [("cx", 0, 1), ("h", 0)]),     # fewer instructions first
        circ(gates, [("h", 0), ("cx", 0, 1)]),
    ]
    for lo, hi in zip(ordered, ordered[1:]):
        assert lo < hi and hi > lo and lo != hi and lo <= hi and not hi <= lo, (str(lo), str(hi))
    assert sorted(reversed(ordered)) == ordered


def test_other_operands_are_not_implemented(gates):
    c = circ(gates, [("h", 0)])
    for op in (lambda: c + 3, lambda: 3 + c, lambda: c < 3, lambda: c >= "x"):
        with pytest.raises(TypeError):
            op()
    assert (c == 3, c != 3) == (False, True)


# ---- operations, by hand ----

def test_rotate(gates):
    c = circ(gates, [("h", 0), ("cx", 1, 2)], (1, 2, 0))
    cases = {
        0: ["h(0)", "cx(1, 2)"],
        1: ["cx(1, 2)", "h(2)"],     # h(0) carried back through the permutation: 0 -> 2
        2: ["h(2)", "cx(0, 1)"],     # every instruction relabelled by the inverse (2 0 1)
        -1: ["cx(2, 0)", "h(0)"],    # cx(1, 2) carried forward: relabelled by (1 2 0)
        -2: ["h(1)", "cx(2, 0)"],
    }
    for n, expected in cases.items():
        r = c.rotate(n)
        assert texts(r) == expected and r.perm == c.perm, n
    assert c.rotate(n=0) == c
    panics(lambda: c.rotate(3), "range start index 3 out of range for slice of length 2")
    panics(lambda: c.rotate(-3), "range start index 4294967295 out of range for slice of length 2")
    with pytest.raises(OverflowError):
        c.rotate(2**31)


def test_permut_remove_swaps_and_sum(gates):
    c = circ(gates, [("h", 0), ("cx", 0, 2)])
    # A shorter permutation fixes the rest; a longer one lengthens the circuit's.
    assert texts(c.permut((1, 0))) == ["h(1)", "cx(1, 2)"] and c.permut((1, 0)).perm == (0, 1, 2)
    assert c.permut(perm=(0, 2, 1, 3)).perm == (0, 1, 2, 3)
    # The word becomes b a b^-1: the swap of 0 and 1, relabelled by (2 1 0), swaps 1 and 2.
    assert circ(gates, [("h", 0)], (1, 0, 2)).permut((2, 1, 0)).perm == (0, 2, 1)
    panics(lambda: c.permut((0, 0)), "Permutation values must be unique")
    with pytest.raises(TypeError, match="^argument 'perm': Can't extract `str` to `Vec`$"):
        c.permut("01")

    folded = circ(gates, [("swap", 0, 1)]).remove_swaps()
    assert (folded.instrs, folded.perm) == ([], (1, 0))
    moved = circ(gates, [("swap", 0, 1), ("h", 0)]).remove_swaps()
    assert (texts(moved), moved.perm) == (["h(1)"], (1, 0))
    assert str(circ(gates, [("swap", 1, 2), ("swap", 0, 1)]).remove_swaps()) == "Circuit { (1 2 0) }"

    s = circ(gates, [("h", 0), ("cx", 0, 1)]) + circ(gates, [("x", 2)])
    assert s.nqubits() == 3 and texts(s) == ["h(0)", "cx(0, 1)", "x(2)"]
    with_swaps = circ(gates, [("h", 0)], (1, 2, 0)).instrs_with_swaps()
    assert str(with_swaps[0]) == "h(0)" and {str(i.gate) for i in with_swaps[1:]} == {"swap"}


# ---- operations against exact unitaries ----

@requires_numpy
def test_operations_match_exact_unitaries(gates):
    rng = random.Random(5)
    for case in range(60):
        n = rng.randint(1, 4)
        c = random_circuit(gates, rng, n, rng.randint(0, 7))
        u = unitary(c)
        label = f"case {case}: {c}"

        p = random_perm(rng, rng.randint(max(1, n - 1), n + 1))
        m = max(n, len(p))
        relabel = wire_move(p, m)
        assert np.allclose(unitary(c.permut(p), m), relabel @ unitary(c, m) @ relabel.T), label

        assert np.allclose(unitary(c.inverse()), u.conj().T), label

        d = random_circuit(gates, rng, rng.randint(1, 4), rng.randint(0, 4))
        m = max(n, d.nqubits())
        s = c + d
        assert s.nqubits() == m and np.allclose(unitary(s), unitary(d, m) @ unitary(c, m)), label

        r = c.remove_swaps()
        assert r.nqubits() == n and all(str(i.gate) != "swap" for i in r.instrs), label
        assert np.allclose(unitary(r), u), label

        explicit = vd.Circ(c.instrs_with_swaps(), list(range(n)))
        assert texts(explicit)[:len(c)] == texts(c), label
        assert np.allclose(unitary(explicit), u), label


@requires_numpy
def test_representative_with_perm_is_the_relabelled_circuit(gates):
    rng = random.Random(11)
    for case in range(40):
        n = rng.randint(1, 4)
        c = random_circuit(gates, rng, n, rng.randint(1, 7))
        rep, p = c.representative_with_perm()
        label = f"case {case}: {c} -> {rep} {p}"
        assert rep == c.representative(), label
        assert rep.nqubits() <= n and len(p) <= n, label
        # Relabelled by p, up to reordering commuting gates, trimming unused wires and folding swaps.
        relabel = wire_move(p, n)
        assert np.allclose(unitary(rep, n), relabel @ unitary(c, n) @ relabel.T), label
        # The same form from every relabelling.
        for _ in range(3):
            assert c.permut(random_perm(rng, n)).representative() == rep, label


@requires_numpy
def test_rotations_and_rotate_representative_of_identities(gates):
    rng = random.Random(3)
    identities = [
        circ(gates, [("h", 0), ("x", 0), ("h", 0), ("z", 0)]),
        circ(gates, [("s", 1), ("s", 1), ("z", 1)]),
        circ(gates, [("cx", 0, 1), ("cx", 1, 0), ("cx", 0, 1)], (1, 0)),
        circ(gates, [("swap", 0, 1), ("swap", 1, 2)], (1, 2, 0)),
        # Two controlled-Z gates, written with the target on either side.
        circ(gates, [("h", 0), ("cx", 2, 0), ("h", 0), ("h", 2), ("cx", 0, 2), ("h", 2)]),
        # T on a control commutes with the CNOT.
        circ(gates, [("t", 1), ("cx", 1, 2), ("tdg", 1), ("cx", 1, 2)], (0, 1, 2)),
    ]
    for _ in range(8):
        c = random_circuit(gates, rng, rng.randint(2, 4), rng.randint(1, 5))
        identities.append((c + c.inverse()).rotate(rng.randint(0, 2 * len(c))))
    for source in identities:
        assert is_identity_up_to_phase(unitary(source)), str(source)
        for k in range(-len(source), len(source) + 1):
            assert is_identity_up_to_phase(unitary(source.rotate(k))), (str(source), k)
        canonical = source.rotate_representative()
        assert type(canonical) is vd.IdentityCirc
        assert is_identity_up_to_phase(unitary(canonical.inner)), str(canonical)
        if len(canonical) == 0:
            # Only swaps: the wires they touched decide the trimmed length, which relabelling changes.
            continue
        for _ in range(4):
            variant = source.rotate(rng.randint(-len(source), len(source))).permut(
                random_perm(rng, source.nqubits()))
            assert variant.rotate_representative() == canonical, (str(source), str(variant))


# ---- the canonical forms against a direct model ----

# Indices of the built-in gates used below, as the registry numbers them.
INDEX = {"h": 1, "x": 2, "z": 3, "s": 5, "sdg": 6, "t": 7, "tdg": 8, "cx": 9, "swap": 14}
SWAP_INDEX = 14


class Model:
    """A circuit as plain data, every operation written out from the definitions: instructions
    (gate index, q0, q1) with 255 for an absent qubit, and the permutation's images."""

    def __init__(self, instrs, perm):
        self.instrs, self.perm = [tuple(i) for i in instrs], tuple(perm)

    @classmethod
    def of(cls, c):
        return cls([(INDEX[str(i.gate)], *(list(i.qargs) + [255, 255])[:2]) for i in c.instrs], c.perm)

    def key(self):
        """The circuit order: the count, the instructions by (q0, q1, gate), the packed word."""
        word = len(self.perm) << 24 | sum(v << (3 * i) for i, v in enumerate(self.perm))
        return len(self.instrs), [(q0, q1, g) for g, q0, q1 in self.instrs], word

    @staticmethod
    def relabel(instr, p):
        g, *qs = instr
        return (g, *(q if q == 255 else p[q] for q in qs))

    @staticmethod
    def inv(p):
        out = [0] * len(p)
        for i, v in enumerate(p):
            out[v] = i
        return out

    def permut(self, p):
        n = max(len(self.perm), len(p))
        a = list(self.perm) + list(range(len(self.perm), n))
        b = list(p) + list(range(len(p), n))
        b_inv = self.inv(b)
        return Model([self.relabel(i, b) for i in self.instrs], [b[a[b_inv[i]]] for i in range(n)])

    def rotate(self, k):
        """Rotation by 0 <= k <= len: the instructions before k move to the end through perm^-1."""
        back = self.inv(self.perm)
        return Model(self.instrs[k:] + [self.relabel(i, back) for i in self.instrs[:k]], self.perm)

    def remove_swaps(self):
        m, kept = list(range(len(self.perm))), []
        for g, q0, q1 in self.instrs:
            if g == SWAP_INDEX:
                m[q0], m[q1] = m[q1], m[q0]
            else:
                kept.append(self.relabel((g, q0, q1), m))
        m_inv = self.inv(m)
        return Model(kept, [self.perm[m_inv[i]] for i in range(len(self.perm))])

    def compact(self):
        affected = [q for _, *qs in self.instrs for q in qs if q != 255]
        affected += [i for i, v in enumerate(self.perm) if v != i]
        if not self.instrs or not affected or max(affected) + 1 >= len(self.perm):
            return self
        return Model(self.instrs, self.perm[:max(affected) + 1])

    def reorder(self):
        def disjoint(a, b):
            return not (set(a[1:]) & set(b[1:])) - {255}

        def smaller(a, b):
            return (a[1], a[2], a[0]) < (b[1], b[2], b[0])

        v = list(self.instrs)
        for i in range(1, len(v)):
            j = i
            while j > 0 and disjoint(v[j], v[j - 1]) and smaller(v[j], v[j - 1]):
                v[j], v[j - 1] = v[j - 1], v[j]
                j -= 1
        return Model(v, self.perm)

    def representative_with_perm(self):
        c = self.compact().remove_swaps()
        if not c.instrs:
            return c.key(), ()
        candidates = []
        for p in itertools.permutations(range(len(c.perm))):
            word = len(p) << 24 | sum(v << (3 * i) for i, v in enumerate(p))
            candidates.append((c.permut(p).reorder().compact().key(), word, p))
        best = min(candidates)
        return best[0], best[2]

    def rotate_representative(self):
        c = self.compact().remove_swaps()
        if not c.instrs:
            return c.key()
        best = None
        for p in itertools.permutations(range(len(c.perm))):
            cp = c.permut(p)
            for i, (_, *qs) in enumerate(cp.instrs):
                if 0 in qs:
                    key = cp.rotate(i).reorder().compact().key()
                    best = key if best is None or key < best else best
        return best


def test_canonical_forms_match_a_direct_model(gates):
    rng = random.Random(17)
    for case in range(150):
        c = random_circuit(gates, rng, rng.randint(1, 4), rng.randint(0, 8))
        rep, p = c.representative_with_perm()
        want, want_p = Model.of(c).representative_with_perm()
        assert (Model.of(rep).key(), p) == (want, want_p), str(c)
        assert c.representative() == rep, str(c)
    for case in range(60):
        half = random_circuit(gates, rng, rng.randint(1, 4), rng.randint(1, 4))
        ident = (half + half.inverse()).rotate(rng.randint(0, 2 * len(half)))
        assert Model.of(ident.rotate_representative().inner).key() == Model.of(ident).rotate_representative(), \
            str(ident)


# ---- worked examples ----

def test_canonical_forms_by_hand(gates):
    rep, p = circ(gates, [("cx", 1, 0)]).representative_with_perm()
    assert (str(rep), p) == ("Circuit { cx(0, 1) (0 1) }", (1, 0))
    # Both relabellings reach the same circuit; the smaller word, the swap, is the one given.
    assert circ(gates, [("h", 0), ("h", 1)]).representative_with_perm()[1] == (1, 0)
    # Without instructions: the circuit as it is, and the empty permutation.
    assert vd.Circ([], (1, 0)).representative_with_perm() == (vd.Circ([], (1, 0)), ())
    assert vd.Circ([]).representative() == vd.Circ([])

    assert str(circ(gates, [("x", 1), ("x", 1)]).rotate_representative()) == "Identity { x(0) x(0) (0) }"
    xhzh = circ(gates, [("x", 0), ("h", 0), ("z", 0), ("h", 0)], (0,))
    assert str(xhzh.rotate_representative()) == "Identity { h(0) x(0) h(0) z(0) (0) }"
    # The swap folds into the permutation and the empty circuit is not trimmed again.
    assert str(circ(gates, [("swap", 0, 1)], (1, 0)).rotate_representative()) == "Identity { (0 1) }"
    # A canonical form that is no identity fails the check.
    assert panics(lambda: circ(gates, [("h", 0)]).rotate_representative()).startswith(
        "IdentityCirc: circuit is not identity ")


@requires_numpy
def test_rotate_representative_without_qubits_is_a_missing_value():
    phase = vd.Gate("global_phase_only", [], np.array([[1j]]))
    c = vd.Circ([phase()])
    assert c.nqubits() == 0
    assert panics(c.rotate_representative).startswith("missing value")
