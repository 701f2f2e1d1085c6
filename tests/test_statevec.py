"""The StateVec class: construction, gates, normalisation, hashing."""
import itertools
import math

import pytest

import vurn_dravnik as vd
from helpers import panics



def amplitudes(s):
    return [s[i] for i in range(s.len())]


def test_construction_and_basic_methods():
    s = vd.StateVec([1.0, 0.0], [0.0, 0.0])
    assert s.check() and s.nqubits() == 1 and s.len() == 2
    assert str(s) == "[1.0000, 0.0000]"
    assert vd.StateVec(re=[1.0], im=[0.0]).nqubits() == 0
    for re, im in (([], []), ([1.0, 0.0, 0.0], [0.0, 0.0, 0.0])):
        panics(lambda: vd.StateVec(re, im), "Length must be a power of 2")
    # A failed equality assertion: the message, then the length of re (left) and of im (right).
    panics(lambda: vd.StateVec([1.0, 0.0], [0.0]),
           "assertion `left == right` failed: Real and imaginary parts must have the same length\n  left: 2\n right: 1")
    with pytest.raises(TypeError, match="argument 're': Can't extract `str` to `Vec`"):
        vd.StateVec("ab", [0.0, 0.0])
    with pytest.raises(TypeError, match="^argument 'im': "):
        vd.StateVec([1.0, 0.0], ["x", 0.0])


def test_text_forms():
    r = 1 / math.sqrt(2)
    assert str(vd.StateVec([0.0, r], [r, 0.0])) == "[0.7071j, 0.7071]"
    assert str(vd.StateVec([0.5, 0.0, 0.5, 0.5], [0.0, -0.5, -0.5, 0.25])) == \
        "[0.5000, -0.5000j, 0.5000-0.5000j, 0.5000+0.2500j]"


def test_item_access():
    s = vd.StateVec([1.0, 0.0], [0.0, 0.0])
    assert s[0] == 1 + 0j and s[1] == 0j
    panics(lambda: s[2], "index out of bounds: the len is 2 but the index is 2")
    with pytest.raises(OverflowError):
        s[-1]
    s[1] = 0.5j
    s[0] = 2
    assert amplitudes(s) == [2 + 0j, 0.5j]
    with pytest.raises(TypeError, match="^argument 'value': "):
        s[0] = "x"
    with pytest.raises(NotImplementedError, match="can't delete item"):
        del s[0]
    panics(lambda: s.__setitem__(5, 1.0), "index out of bounds: the len is 2 but the index is 5")
    assert list(s) == [2 + 0j, 0.5j]  # fallback iteration stops at the end


def test_equality_hash_and_clone():
    a = vd.StateVec.random(3)
    assert a == a.clone() and a.hash_value() == a.clone().hash_value()
    assert not (vd.StateVec.random(3) == vd.StateVec.random(3))
    assert (a == 5) is False and (a != 5) is True
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < a
    assert vd.StateVec([1.0], [0.0]).hash_value() == 9978886259863672841
    assert vd.StateVec([1.0, 0.0], [0.0, 0.0]).hash_value() == 11337166782287627440
    assert vd.StateVec([1.0, -0.0], [0.0, -0.0]).hash_value() == 11337166782287627440
    assert vd.StateVec([1.0, 0.0], [0.0, 0.0]) == vd.StateVec([1.0 + 2**-27, -0.0], [0.0, 0.0])


def test_random_states():
    for n in range(0, 5):
        for make in (vd.StateVec.random, vd.StateVec.random_symmetric):
            s = make(n)
            assert s.check() and s.len() == 2**n
            assert s[0].real > 0 and math.copysign(1, s[0].imag) == 1 and s[0].imag == 0
    sym = vd.StateVec.random_symmetric(num_qubits=3)
    assert sym[1] == sym[2] == sym[4] and sym[3] == sym[5] == sym[6]
    for make in (vd.StateVec.random, vd.StateVec.random_symmetric):
        panics(lambda: make(32), "Number of qubits too large, resulting in overflow for state vector size.")
        panics(lambda: make(28), "capacity overflow")
        for bad in (-1, 2**32):
            with pytest.raises(OverflowError):
                make(bad)


def test_normalize_edge_cases():
    z = vd.StateVec([0.0, 0.0], [0.0, 0.0])
    z.normalize()
    assert math.isnan(z[0].real) and z[0].imag == 0.0 and math.isnan(z[1].real)
    assert not z.check()
    s = vd.StateVec([0.0, 0.0], [0.0, -1.0])
    s.normalize_arg()
    assert amplitudes(s) == [0j, 1 + 0j]
    assert math.copysign(1, s[0].imag) == 1
    assert s.normalize_arg() is None


# Pivot: amplitude 0, else the last amplitude, else the normalised sum, else
# (a sum near zero fixes no phase) the first amplitude not near zero; the
# state is multiplied by conj(pivot)/|pivot|. Expected values by hand.
@pytest.mark.parametrize("before, after", [
    ([-0.6j, 0.8], [0.6, 0.8j]),                                     # amplitude 0
    ([0, 0, 0, -1j], [0, 0, 0, 1]),                                  # last amplitude
    ([0, 0.6, 0.8j, 0], [0, 0.36 - 0.48j, 0.64 + 0.48j, 0]),         # sum 0.6+0.8i
    ([0, 0.5, -0.5 + 1e-9j, 0], [0, 0.5, -0.5 + 1e-9j, 0]),          # near-zero sum: first amplitude 0.5
    ([0, 0.5, -0.5, 0], [0, 0.5, -0.5, 0]),                          # sum exactly 0: no NaN
])
def test_normalize_arg_pivots(before, after):
    s = vd.StateVec([complex(z).real for z in before], [complex(z).imag for z in before])
    s.normalize_arg()
    got = amplitudes(s)
    assert all(abs(g - complex(w)) < 1e-15 for g, w in zip(got, after)), got
    assert math.copysign(1, got[0].imag) == 1 and got[0].imag == 0


def test_docstrings():
    def raw(f):
        return f.__name__ + f.__text_signature__ + "\n--\n\n" + f.__doc__
    S = vd.StateVec
    assert "StateVec" + S.__text_signature__ + "\n--\n\n" + S.__doc__ == \
        "StateVec(re, im)\n--\n\nComplex state vector used for randomized circuit evaluation."
    assert [k for k in S.__dict__ if not k.startswith("__")] == [
        "hash_value", "random", "random_symmetric", "nqubits", "len", "normalize", "normalize_arg", "clone", "check"]
    for f, text in [
        (S.hash_value, "hash_value($self)\n--\n\nHashes the current normalized state."),
        (S.random, "random(num_qubits)\n--\n\nCreates a random normalized state."),
        (S.random_symmetric,
         "random_symmetric(num_qubits)\n--\n\nCreates a random state tailored for symmetry-aware evaluator use."),
        (S.nqubits, "nqubits($self)\n--\n\nReturns qubit count."),
        (S.len, "len($self)\n--\n\nReturns vector length (`2^nqubits`)."),
        (S.normalize,
         "normalize($self)\n--\n\nNormalizes the state vector in place.\n\nNormalization ensures two conditions:\n"
         "1. Amplitude Normalization: The sum of the squares of the absolute values of\n   the complex amplitudes "
         "is 1 (i.e., `sum(|psi_i|^2) = 1`).\n2. Phase Normalization: The first non-zero element of the state "
         "vector\n   is made real and positive.\n\nIf the vector is effectively all zeros initially (all "
         "amplitudes are very close to zero),\nit is normalized to the |0...0> state (i.e., the first element "
         "becomes 1.0 + 0.0i,\nand all other elements become 0.0 + 0.0i).\nIf the vector has zero length, this "
         "function does nothing."),
        (S.normalize_arg, "normalize_arg($self)\n--\n\nCanonicalizes global phase for stable equality/hash comparison."),
        (S.clone, "clone($self)\n--\n\nReturns a deep copy."),
        (S.check, "check($self)\n--\n\nChecks unit-norm invariant."),
    ]:
        assert raw(f) == text


def full_unitary(n, gate_matrix, qubits):
    """The 2^n unitary of a gate on `qubits` (first listed = most significant), built entry by entry."""
    import numpy as np
    dim = 2**n
    u = np.zeros((dim, dim), dtype=complex)
    k = len(qubits)
    for col in range(dim):
        sub_col = sum(((col >> q) & 1) << (k - 1 - j) for j, q in enumerate(qubits))
        for sub_row in range(2**k):
            row = col
            for j, q in enumerate(qubits):
                bit = (sub_row >> (k - 1 - j)) & 1
                row = (row & ~(1 << q)) | (bit << q)
            u[row, col] += gate_matrix[sub_row, sub_col]
    return u


@pytest.mark.parametrize("name", ["h", "x", "z", "y", "s", "sdg", "t", "tdg", "t1/2", "rz(pi/5)",
                                  "cx", "cz", "cy", "cs", "csdg", "swap"])
def test_gates_match_an_independent_dense_product(name):
    np = pytest.importorskip("numpy")
    gate = vd.Gate.from_name(name)
    n = 3
    for qubits in itertools.permutations(range(n), gate.nqargs):
        s = vd.StateVec.random(n)
        before = np.array(amplitudes(s))
        s *= vd.Instr(gate, list(qubits))
        expected = full_unitary(n, gate.matrix, qubits) @ before
        assert np.allclose(np.array(amplitudes(s)), expected, atol=1e-12), (name, qubits)


def test_imul_returns_the_same_object_and_checks_operands():
    s = vd.StateVec([1.0, 0.0], [0.0, 0.0])
    t = s
    t *= vd.Instr(vd.Gate.from_name("x"), [0])
    assert t is s and amplitudes(s) == [0j, 1 + 0j]
    with pytest.raises(TypeError):
        s *= 3
    panics(lambda: s.__imul__(vd.Instr(vd.Gate.from_name("x"), [1])),
           "index out of bounds: the len is 1 but the index is 1")
    assert amplitudes(s) == [0j, 1 + 0j]  # unchanged after the failure


def test_borrow_conflicts_while_an_item_is_being_set():
    """s[index] = value borrows s exclusively before it converts the index, so Python code run by the
    conversion meets the borrow: ordinary methods raise RuntimeError, *= and == report internal failures."""
    s = vd.StateVec([0.0, 1.0], [0.0, 0.0])
    t = s.clone()
    x0 = vd.Instr(vd.Gate.from_name("x"), [0])
    outcomes = {}

    class Index:
        def __init__(self, name, probe):
            self.name, self.probe = name, probe

        def __index__(self):
            try:
                outcomes[self.name] = ("returned", self.probe())
            except BaseException as e:  # PanicException included
                outcomes[self.name] = (type(e).__name__, str(e))
            return 0

    probes = {
        "read": lambda: s.len(),
        "write": lambda: s.normalize(),
        "imul": lambda: s.__imul__(x0),
        "eq receiver": lambda: s.__eq__(t),  # the receiver cannot be borrowed: NotImplemented
        "eq operand": lambda: t == s,
    }
    for name, probe in probes.items():
        s[Index(name, probe)] = 0.5
    assert outcomes == {
        "read": ("RuntimeError", "Already mutably borrowed"),
        "write": ("RuntimeError", "Already borrowed"),
        "imul": ("PanicException", "Already borrowed"),
        "eq receiver": ("returned", NotImplemented),
        "eq operand": ("PanicException", "Already mutably borrowed"),
    }
    # Every borrow was released, also after the failures.
    assert amplitudes(s) == [0.5 + 0j, 1 + 0j]
    s *= x0
    s.normalize()
    assert s.check()
