"""The compact instruction class Instr."""
import pytest

import vurn_dravnik as vd
from helpers import panics, py_hash



def test_cx_properties(gates):
    cx = vd.Instr(gates["cx"], [0, 1])
    assert str(cx) == repr(cx) == "cx(0, 1)"
    assert cx.qargs == b"\x00\x01"
    assert cx.arg_mask() == 3
    assert cx.largest_qubit() == 1
    assert cx.gate == gates["cx"]
    assert cx.position_of_qubit(1) == 1
    assert cx.position_of_qubit(3) is None
    assert vd.Instr(gates["h"], (2,)).qargs == b"\x02"
    assert vd.Instr(gates["h"], b"\x02").qargs == b"\x02"


@pytest.mark.parametrize("gate, qargs, message", [
    ("h", [0, 1], "Number of qubit arguments does not match gate arity"),
    ("cx", [2, 2], "Qubit arguments must be unique"),
    ("h", [], "Number of qubit arguments does not match gate arity"),
    # 255 is the absent-qubit marker: it must not make an instruction without qubits.
    ("h", [255], "Number of qubit arguments does not match gate arity"),
    ("cx", [0, 255], "Number of qubit arguments does not match gate arity"),
])
def test_constructor_checks(gates, gate, qargs, message):
    panics(lambda: vd.Instr(gates[gate], qargs), message)


@pytest.mark.parametrize("gate, qargs, mask, expected", [
    ("cx", [0, 1], 0, 3),
    ("cx", [1, 0], 0, None),
    ("h", [1], 1, 3),
    ("h", [0], 1, 1),
    ("h", [2], 3, 7),
    ("h", [7], 0x7F, 0xFF),
])
def test_pass_mask(gates, gate, qargs, mask, expected):
    assert vd.Instr(gates[gate], qargs).pass_mask(mask) == expected


def test_disjoint(gates):
    h0, h1 = vd.Instr(gates["h"], [0]), vd.Instr(gates["h"], [1])
    cx = vd.Instr(gates["cx"], [0, 1])
    assert h0.disjoint(h1)
    assert not cx.disjoint(h1)
    assert not cx.disjoint(other=cx)


def test_permutations(gates):
    cx = vd.Instr(gates["cx"], [0, 1])
    assert str(cx.apply_permutation((1, 0))) == "cx(1, 0)"
    assert str(cx.permut([1, 0])) == "cx(1, 0)"
    # Slot 5 of a length-2 permutation word is 0.
    assert str(vd.Instr(gates["h"], [5]).apply_permutation((1, 0))) == "h(0)"
    panics(lambda: cx.apply_permutation((8,)), "Permutation values must be less than 8")
    panics(lambda: cx.apply_permutation((0, 0)), "Permutation values must be unique")
    with pytest.raises(TypeError, match="argument 'perm': Can't extract `str` to `Vec`"):
        cx.apply_permutation("01")
    panics(lambda: vd.Instr(gates["h"], [9]).apply_permutation((1, 0)), "assertion failed: idx < 8")
    # The empty permutation is the word 0: every slot reads 0.
    assert str(vd.Instr(gates["h"], [5]).apply_permutation(())) == "h(0)"
    # Item overflow is not a TypeError, so it keeps its own text without the argument prefix.
    for bad in ((256,), (-1,)):
        with pytest.raises(OverflowError) as err:
            cx.apply_permutation(bad)
        assert str(err.value) == "out of range integral type conversion attempted"


def test_adjoint(gates):
    assert str(vd.Instr(gates["s"], [0]).adjoint()) == "sdg(0)"
    assert str(vd.Instr(gates["h"], [0]).adjoint()) == "h(0)"


def test_hash_and_identity_equality(gates):
    a, b = vd.Instr(gates["h"], [0]), vd.Instr(gates["h"], [0])
    assert a != b  # no comparison slot: identity
    assert hash(a) == hash(b)
    assert hash(a) == py_hash(0xA6484327BE104EF3)
    assert hash(vd.Instr(gates["cx"], [0, 1])) == py_hash(14800518640046162940)
    with pytest.raises(TypeError):
        a < b


def test_borrow_of_argument_uses_same_rules(gates):
    h0 = vd.Instr(gates["h"], [0])
    # Reading methods take shared borrows, so passing an object to itself works.
    assert not h0.disjoint(h0)


@pytest.mark.parametrize("member, signature, doc", [
    ("apply_permutation", "($self, perm)", "Applies a qubit permutation."),
    ("permut", "($self, perm)", "Alias of `apply_permutation`."),
    ("arg_mask", "($self)", "Bitmask of qubits touched by this instruction."),
    ("pass_mask", "($self, mask)", "Updates a frontier mask for left-to-right scheduling checks."),
    ("largest_qubit", "($self)", "Largest qubit index touched by this instruction."),
    ("disjoint", "($self, other)", "Returns `true` when this and `other` touch disjoint qubits."),
    ("adjoint", "($self)", "Returns the adjoint instruction."),
    ("position_of_qubit", "($self, qubit)", "Returns position of `qubit` in argument list, if present."),
    ("gate", None, "Underlying gate."),
    ("qargs", None, "Qubit arguments as dense integer indices."),
])
def test_member_docstrings(member, signature, doc):
    attr = getattr(vd.Instr, member)
    assert attr.__doc__ == doc
    if signature is not None:
        assert attr.__text_signature__ == signature


@pytest.mark.parametrize("call, exc, message", [
    (lambda i, g: i.pass_mask("1"), TypeError, "argument 'mask': 'str' object cannot be interpreted as an integer"),
    (lambda i, g: i.pass_mask(256), OverflowError, "out of range integral type conversion attempted"),
    (lambda i, g: i.position_of_qubit(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda i, g: i.disjoint(g), TypeError, "argument 'other': 'Gate' object cannot be converted to 'Instr'"),
    (lambda i, g: i.permut(perm=5), TypeError, "argument 'perm': 'int' object cannot be converted to 'Sequence'"),
    (lambda i, g: i.pass_mask(0, mask=1), TypeError, "Instr.pass_mask() got multiple values for argument 'mask'"),
    (lambda i, g: i.position_of_qubit(),
     TypeError, "Instr.position_of_qubit() missing 1 required positional argument: 'qubit'"),
    (lambda i, g: i.apply_permutation((0,), (1,)),
     TypeError, "Instr.apply_permutation() takes 1 positional arguments but 2 were given"),
])
def test_method_argument_errors(gates, call, exc, message):
    with pytest.raises(exc) as err:
        call(vd.Instr(gates["h"], [0]), gates["h"])
    assert type(err.value) is exc
    assert str(err.value) == message


def test_keyword_arguments_and_read_only_properties(gates):
    h1 = vd.Instr(gate=gates["h"], qargs=[1])
    assert h1.pass_mask(mask=1) == 3
    assert h1.position_of_qubit(qubit=1) == 0
    assert str(h1.apply_permutation(perm=(1, 0))) == "h(0)"
    for prop, value in (("gate", gates["x"]), ("qargs", b"\x02")):
        with pytest.raises(AttributeError):
            setattr(h1, prop, value)
    assert str(h1) == "h(1)"
