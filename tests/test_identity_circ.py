"""The identity circuit class IdentityCirc: the checked constructor against exact unitaries, wire
links, texts, hashing and order, and the plain-data form read by from_python."""
import collections.abc
import random
import struct

import pytest

import vurn_dravnik as vd
from helpers import panics, py_hash, siphash13
from test_circ import circ, random_circuit, texts
from unitaries import is_identity_up_to_phase, requires_numpy, unitary

NOT_IDENTITY = "IdentityCirc: circuit is not identity "


def ident(gates, items, perm=None):
    return vd.IdentityCirc(circ(gates, items, perm))


def raw_word(perm):
    """The packed word worked out by hand: image i at bit 3i, the length at bit 24."""
    return len(perm) << 24 | sum(v << (3 * i) for i, v in enumerate(perm))


# ---- construction ----

def test_constructor_wraps_the_circuit_unchanged(gates):
    empty = vd.IdentityCirc(vd.Circ([]))
    assert (len(empty), empty.nqubits(), str(empty)) == (0, 0, "Identity { () }")
    assert repr(empty) == "IdentityCirc(Circ { instrs: [], perm: () })"
    c = circ(gates, [("x", 1), ("x", 1)])
    x = vd.IdentityCirc(circuit=c)
    assert x.inner == c and x.nqubits() == 2 and str(x) == "Identity { x(1) x(1) (0 1) }"
    assert repr(x) == "IdentityCirc(Circ { instrs: [x(1), x(1)], perm: (0 1) })"
    assert c.rotate_representative() != x and str(c.rotate_representative()) == "Identity { x(0) x(0) (0) }"
    assert x.check() is True
    assert panics(lambda: ident(gates, [("h", 0)])).startswith(NOT_IDENTITY)
    # The swap is undone by the permutation (1 0) only.
    ident(gates, [("swap", 0, 1)], (1, 0))
    assert panics(lambda: ident(gates, [("swap", 0, 1)])).startswith(NOT_IDENTITY)
    with pytest.raises(TypeError) as err:
        vd.IdentityCirc(x)
    assert str(err.value) == "argument 'circuit': 'IdentityCirc' object cannot be converted to 'Circ'"


@requires_numpy
def test_constructor_accepts_exactly_the_identities(gates):
    rng = random.Random(7)
    known = [
        circ(gates, [("h", 0), ("x", 0), ("h", 0), ("z", 0)]),
        circ(gates, [("t", 0), ("t", 0), ("sdg", 0)]),
        circ(gates, [("cx", 0, 1), ("cx", 1, 0), ("cx", 0, 1)], (1, 0)),
        circ(gates, [("swap", 0, 1), ("swap", 1, 2)], (1, 2, 0)),
        circ(gates, [("swap", 0, 1), ("swap", 1, 2)], (2, 0, 1)),  # the other direction of the cycle
        circ(gates, [("h", 1), ("cx", 0, 1), ("h", 1), ("h", 0), ("cx", 1, 0), ("h", 0)]),
        circ(gates, [("h", 1), ("cx", 0, 1), ("h", 1), ("h", 1), ("cx", 1, 0), ("h", 1)]),
        circ(gates, [("s", 0), ("s", 0)]),
    ]
    candidates = known + [random_circuit(gates, rng, rng.randint(1, 3), rng.randint(0, 4)) for _ in range(30)]
    for _ in range(10):
        c = random_circuit(gates, rng, rng.randint(1, 4), rng.randint(1, 6))
        candidates.append((c + c.inverse()).rotate(rng.randint(-len(c), len(c))))
    seen = {True: 0, False: 0}
    for c in candidates:
        identity = is_identity_up_to_phase(unitary(c))
        seen[identity] += 1
        if identity:
            x = vd.IdentityCirc(c)
            assert x.inner == c and x.check(), str(c)
        else:
            assert panics(lambda: vd.IdentityCirc(c)).startswith(NOT_IDENTITY), str(c)
    assert min(seen.values()) >= 8, seen


def test_frozen_with_an_instance_dictionary(gates):
    x = ident(gates, [("x", 0), ("x", 0)])
    x.label = "xx"
    assert x.label == "xx" and x.__dict__ == {"label": "xx"}
    with pytest.raises(AttributeError):
        x.inner = vd.Circ([])
    assert str(x) == "Identity { x(0) x(0) (0) }"


# ---- queries ----

def test_wire_links(gates):
    swap = ident(gates, [("swap", 0, 1)], (1, 0))
    assert swap.qargs_forward(0) == [0, 0] and swap.qargs_backward(gate_id=0) == [0, 0]
    three = ident(gates, [("s", 0), ("s", 0), ("z", 0)])
    assert three.qargs_forward(2) == [0] and three.qargs_backward(0) == [2]
    cx = ident(gates, [("cx", 0, 1), ("h", 0), ("h", 0), ("cx", 0, 1)])
    assert cx.qargs_forward(0) == [1, 3] and cx.qargs_backward(0) == [3, 3] and cx.qargs_forward(3) == [0, 0]
    with pytest.raises(OverflowError):
        three.qargs_forward(-1)
    panics(lambda: three.qargs_forward(3), "index out of bounds: the len is 3 but the index is 3")
    panics(lambda: three.qargs_backward(3), "index out of bounds: the len is 3 but the index is 3")


def test_item_access_wraps_and_iteration_ends(gates):
    x = ident(gates, [("h", 0), ("x", 0), ("h", 0), ("z", 0)])
    assert [str(x[i]) for i in (0, -1, 4, 9)] == ["h(0)", "z(0)", "h(0)", "x(0)"]
    assert [str(i) for i in x] == ["h(0)", "x(0)", "h(0)", "z(0)"] == texts(x.inner)
    assert vd.Instr(gates["h"], [0]) not in x
    empty = vd.IdentityCirc(vd.Circ([]))
    assert list(empty) == []
    panics(lambda: empty[0], "attempt to calculate the remainder with a divisor of zero")


def test_hash_and_order(gates):
    items = [("x", 1), ("cx", 0, 1), ("x", 1), ("cx", 0, 1)]
    x = ident(gates, items)
    data = struct.pack("<I", 4)
    for name, index, q in (("x", 2, (1, 255)), ("cx", 9, (0, 1))) * 2:
        data += struct.pack("<HIBB", index, 2, *q)
    data += struct.pack("<I", raw_word((0, 1)))
    assert x.hash_value() == siphash13(data)
    assert hash(x) == py_hash(x.hash_value()) == hash(x.inner)
    again = ident(gates, items)
    assert again == x and hash(again) == hash(x) and not again < x and again <= x
    smaller = ident(gates, [("x", 0), ("x", 0)])
    assert smaller < x and x > smaller and smaller != x
    # A circuit with the same content is another class: equality falls back to identity.
    assert x != x.inner and not x == x.inner
    for op in (lambda: x < x.inner, lambda: x.inner >= x):
        with pytest.raises(TypeError):
            op()


# ---- the plain-data form ----

def test_pythonize_form(gates):
    x = ident(gates, [("cx", 0, 2), ("x", 1), ("cx", 0, 2), ("x", 1)], (0, 1, 2))
    form = x.pythonize()
    assert form == {"instrs": [("cx", (0, 2)), ("x", (1, 255)), ("cx", (0, 2)), ("x", (1, 255))],
                    "perm": {"raw": raw_word((0, 1, 2))}}
    assert list(form) == ["instrs", "perm"]
    assert all(type(item) is tuple and type(item[1]) is tuple for item in form["instrs"])
    back = vd.IdentityCirc.from_python(form)
    assert back == x and back.hash_value() == x.hash_value()
    assert vd.IdentityCirc.from_python(obj=vd.IdentityCirc(vd.Circ([])).pythonize()) == vd.IdentityCirc(vd.Circ([]))
    swap = ident(gates, [("swap", 1, 0)], (1, 0))
    assert swap.pythonize()["perm"]["raw"] == raw_word((1, 0)) == 0x02000001


class Keys(collections.abc.Mapping):
    """A mapping whose key list may repeat keys, that records the values read."""

    def __init__(self, pairs):
        self.pairs, self.read = pairs, []

    def __getitem__(self, key):
        self.read.append(key)
        if key == "poison":
            raise RuntimeError("a passed-over value was read")
        return next(v for k, v in self.pairs if k == key)

    def __iter__(self):
        return iter([k for k, _ in self.pairs])

    def __len__(self):
        return len(self.pairs)


def test_from_python_reads_mappings_sets_and_passes_over_other_keys(gates):
    x = ident(gates, [("x", 0), ("x", 0)])
    raw = raw_word((0,))
    mapping = Keys([("poison", 0), ("instrs", [["x", [0, 255]], ("x", b"\x00\xff")]), ("perm", Keys([("raw", raw)]))])
    assert vd.IdentityCirc.from_python(mapping) == x
    assert mapping.read == ["instrs", "perm"]
    for container in (set, frozenset):
        one = vd.IdentityCirc.from_python({"instrs": container([("x", (0, 255))]), "perm": {"raw": raw, "len": 9}})
        assert texts(one.inner) == ["x(0)"]
    # Taken as stored: no identity check, no check of the word.
    h = vd.IdentityCirc.from_python({"instrs": [("h", (0, 255))], "perm": {"raw": raw}})
    assert str(h) == "Identity { h(0) (0) }"
    assert panics(h.check).startswith(NOT_IDENTITY)
    assert vd.IdentityCirc.from_python({"instrs": [], "perm": {"raw": 0x0F000000}}).nqubits() == 15


@pytest.mark.parametrize("obj, exc, message", [
    ({}, Exception, "missing field `instrs`"),
    ({"instrs": []}, Exception, "missing field `perm`"),
    ({"instrs": [], "perm": {}}, Exception, "missing field `raw`"),
    ({"perm": {"raw": 0}}, Exception, "missing field `instrs`"),
    (Keys([("instrs", []), ("instrs", 5)]), Exception, "duplicate field `instrs`"),
    (Keys([("perm", {"raw": 0}), ("perm", 5)]), Exception, "duplicate field `perm`"),
    ({"instrs": [], "perm": Keys([("raw", 0), ("raw", "x")])}, Exception, "duplicate field `raw`"),
    (5, TypeError, "unexpected type: 'int' object cannot be converted to 'Mapping'"),
    ([("instrs", [])], TypeError, "unexpected type: 'list' object cannot be converted to 'Mapping'"),
    ({"instrs": [], "perm": (0,)}, TypeError, "unexpected type: 'tuple' object cannot be converted to 'Mapping'"),
    ({1: 2}, TypeError, "dict keys must have type str"),
    ({"instrs": [], "perm": {0: 1}}, TypeError, "dict keys must have type str"),
    ({"instrs": 5}, TypeError, "unexpected type: 'int' object cannot be converted to 'Sequence'"),
    ({"instrs": [5]}, TypeError, "unexpected type: 'int' object cannot be converted to 'Sequence'"),
    ({"instrs": [(7, (0, 255))]}, TypeError, "unexpected type: 'int' object cannot be converted to 'PyString'"),
    ({"instrs": [("x", (0, 255), 1)]}, ValueError, "expected sequence of length 2, got 3"),
    ({"instrs": [("x",)]}, ValueError, "expected sequence of length 2, got 1"),
    ({"instrs": [("x", (0,))]}, ValueError, "expected sequence of length 2, got 1"),
    ({"instrs": [("x", (0, 256))]}, OverflowError, "out of range integral type conversion attempted"),
    ({"instrs": [("x", (0, 1.0))]}, TypeError, "'float' object cannot be interpreted as an integer"),
    ({"instrs": [], "perm": {"raw": 2**32}}, OverflowError, "out of range integral type conversion attempted"),
    ({"instrs": [], "perm": {"raw": -1}}, OverflowError, None),
    # The first failure in visiting order is raised.
    ({"perm": {}, "instrs": 5}, Exception, "missing field `raw`"),
    ({"instrs": 5, "perm": {}}, TypeError, "unexpected type: 'int' object cannot be converted to 'Sequence'"),
    ({"instrs": [("x", (0, 256)), ("nope", (0, 255))]}, OverflowError,
     "out of range integral type conversion attempted"),
])
def test_from_python_failures(obj, exc, message):
    with pytest.raises(exc) as err:
        vd.IdentityCirc.from_python(obj)
    assert type(err.value) is exc
    if message is not None:
        assert str(err.value) == message


def test_from_python_unknown_gate_is_an_internal_failure():
    panics(lambda: vd.IdentityCirc.from_python({"instrs": [("nope", (0, 255))], "perm": {"raw": 0}}),
           "Failed to deserialize Gate16 from nope")
    # Resolved before its qubits are read.
    panics(lambda: vd.IdentityCirc.from_python({"instrs": [("nope", "bad")]}), "Failed to deserialize Gate16 from nope")


# A malformed form is taken as it stands; using it ends in an internal failure, never in an access
# out of range (the sanitizer run of this suite checks the latter).
MALFORMED = [
    ("length field 9", [("h", (0, 255))], 0x09000000, "assertion failed: idx < 8"),
    ("length field 15", [("h", (0, 255))], 0x0F000000, "assertion failed: idx < 8"),
    ("images beyond the length", [("h", (0, 255))], 0x02000000 | 3 | 5 << 3,
     "Permutation word 0x0200002b is not a permutation of its length"),
    ("a slot beyond the length", [("h", (0, 255))], 0x01000008,
     "Permutation word 0x01000008 is not a permutation of its length"),
    ("qubit at the length", [("h", (2, 255))], raw_word((0, 1)), "index out of bounds: the len is 2 but the index is 2"),
    ("qubit 254", [("cx", (0, 254))], raw_word((0, 1)), "index out of bounds: the len is 2 but the index is 254"),
    ("equal qubits", [("x", (0, 255)), ("cx", (1, 1))], raw_word((0, 1)), "Qubit arguments must be unique"),
]

USES = {
    "check": lambda x: x.check(),
    "qargs_forward": lambda x: x.qargs_forward(0),
    "qargs_backward": lambda x: x.qargs_backward(0),
    "constructor": lambda x: vd.IdentityCirc(x.inner),
    "rotate_representative": lambda x: x.inner.rotate_representative(),
    "representative": lambda x: x.inner.representative(),
    "representative_with_perm": lambda x: x.inner.representative_with_perm(),
    "permut": lambda x: x.inner.permut((1, 0)),
    "rotate": lambda x: x.inner.rotate(1),
    "inverse": lambda x: x.inner.inverse(),
    "remove_swaps": lambda x: x.inner.remove_swaps(),
    "instrs_with_swaps": lambda x: x.inner.instrs_with_swaps(),
    "sum": lambda x: x.inner + vd.Circ([]),
    "sum reversed": lambda x: vd.Circ([], (0, 1)) + x.inner,
}


@pytest.mark.parametrize("what, instrs, raw, message", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_forms_fail_when_used(what, instrs, raw, message):
    x = vd.IdentityCirc.from_python({"instrs": instrs, "perm": {"raw": raw}})
    for use, call in USES.items():
        assert panics(lambda: call(x)) == message, use
    # Reading the stored values is safe.
    assert x.pythonize()["perm"]["raw"] == raw and len(x) == len(instrs)
    assert x == vd.IdentityCirc.from_python(x.pythonize()) and hash(x) == hash(x.inner)


def test_gate_arity_mismatch_fails_when_simulated():
    for instrs in ([("h", (0, 1))], [("cx", (0, 255))]):
        x = vd.IdentityCirc.from_python({"instrs": instrs, "perm": {"raw": raw_word((0, 1))}})
        assert panics(x.check).startswith("Gate kernel takes")
