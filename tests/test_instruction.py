"""Register-style instructions: Argument and Instruction."""
import pytest

import vurn_dravnik as vd
from helpers import py_hash, siphash13


def test_argument_text_equality_and_hash():
    q0 = vd.Argument("q", 0)
    assert str(q0) == "q[0]"
    assert repr(q0) == 'Argument { regid: "q", index: 0 }'
    assert q0 == vd.Argument("q", 0)
    assert q0 != vd.Argument("q", 1)
    assert hash(q0) == hash(vd.Argument("q", 0)) == py_hash(3822064723346392580)
    assert (q0 == 5) is False
    with pytest.raises(TypeError):
        q0 < vd.Argument("q", 1)


@pytest.mark.parametrize("regid, shown", [
    ('a"\\', 'a\\"\\\\'),
    ("\n\t\x00\x1b\x7f", "\\n\\t\\0\\u{1b}\\u{7f}"),
    # C1 controls are escaped; printable non-ASCII text is kept.
    ("q\x85\x9b\xe9\u20ac", "q\\u{85}\\u{9b}\xe9\u20ac"),
])
def test_argument_repr_escapes(regid, shown):
    assert repr(vd.Argument(regid, 3)) == 'Argument { regid: "' + shown + '", index: 3 }'


def test_argument_setters():
    a = vd.Argument("q", 0)
    a.regid = "c"
    a.index = 7
    assert (a.regid, a.index, str(a)) == ("c", 7, "c[7]")
    with pytest.raises(TypeError, match="argument 'index': "):
        a.index = "x"
    with pytest.raises(TypeError, match="argument 'regid': 'int' object cannot be converted to 'PyString'"):
        a.regid = 3
    with pytest.raises(OverflowError):
        a.index = -1
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del a.index


def test_instruction_forms(gates):
    h = vd.Instruction(gates["h"], [("q", 0)])
    assert str(h) == "h q[0];"
    assert h.cargs == []
    assert repr(h) == ('Instruction { gate: Gate(1 -> h), qargs: [Argument { regid: "q", index: 0 }], '
                       'cargs: [] }')
    assert hash(h) == py_hash(11767169147166173367)
    cx = vd.Instruction(gates["cx"], [vd.Argument("q", 0), ("q", 1)], [("c", 0)])
    assert str(cx) == "cx q[0], q[1], c[0];"
    assert cx.gate == gates["cx"]
    assert str(vd.Instruction(gates["h"], [("q", 0), ("q", 1)])) == "h q[0], q[1];"
    assert str(vd.Instruction(gates["h"], [])) == "h ;"
    assert cx == vd.Instruction(gates["cx"], [("q", 0), ("q", 1)], cargs=[("c", 0)])
    assert cx != h


@pytest.mark.parametrize("args, exc, message", [
    (lambda g: (g, ["q0"]), TypeError,
     "argument 'qargs': failed to convert the value to 'Union[Argument, tuple[str, int]]'"),
    (lambda g: (g, "q0"), TypeError, "argument 'qargs': Can't extract `str` to `Vec`"),
    (lambda g: (g, [], None), TypeError, "argument 'cargs': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda g: (g, [("q", 0, 1)]), TypeError, "argument 'qargs': failed to convert"),
])
def test_instruction_conversion_errors(gates, args, exc, message):
    with pytest.raises(exc) as err:
        vd.Instruction(*args(gates["h"]))
    assert str(err.value).startswith(message)


UNION = "failed to convert the value to 'Union[Argument, tuple[str, int]]'"


# Both attempts' errors are dropped, also an index's OverflowError.
@pytest.mark.parametrize("qargs, cargs, param", [
    ([("q", -1)], [], "qargs"),
    ([("q", 2**32)], [], "qargs"),
    ([(0, "q")], [], "qargs"),
    ([["q", 0]], [], "qargs"),
    ([("q",)], [], "qargs"),
    ([vd.Argument("q", 0)], [vd.Argument("c", 0), 7], "cargs"),
])
def test_instruction_item_union_errors(gates, qargs, cargs, param):
    with pytest.raises(TypeError) as err:
        vd.Instruction(gates["h"], qargs, cargs)
    assert type(err.value) is TypeError
    assert str(err.value) == f"argument '{param}': {UNION}"


def test_instruction_setters_and_copies(gates):
    ins = vd.Instruction(gates["h"], [("q", 0)])
    with pytest.raises(TypeError, match="^argument 'qargs': 'tuple' object cannot be converted to 'Argument'$"):
        ins.qargs = [("q", 0)]
    ins.qargs = [vd.Argument("q", 1)]
    assert str(ins) == "h q[1];"
    got = ins.qargs[0]
    got.index = 5
    assert str(ins) == "h q[1];"
    ins.gate = gates["x"]
    assert str(ins) == "x q[1];"
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del ins.gate


@pytest.mark.parametrize("make, prop, value, exc, message", [
    (lambda g: vd.Argument("q", 0), "regid", b"q", TypeError,
     "argument 'regid': 'bytes' object cannot be converted to 'PyString'"),
    (lambda g: vd.Argument("q", 0), "index", 2**32, OverflowError,
     "out of range integral type conversion attempted"),
    (lambda g: vd.Instruction(g, []), "gate", 3, TypeError,
     "argument 'gate': 'int' object cannot be converted to 'Gate'"),
    (lambda g: vd.Instruction(g, []), "qargs", "q0", TypeError, "argument 'qargs': Can't extract `str` to `Vec`"),
    (lambda g: vd.Instruction(g, []), "qargs", [("q", 0)], TypeError,
     "argument 'qargs': 'tuple' object cannot be converted to 'Argument'"),
    (lambda g: vd.Instruction(g, []), "cargs", None, TypeError,
     "argument 'cargs': 'NoneType' object cannot be converted to 'Sequence'"),
])
def test_setter_conversion_errors_leave_the_value(gates, make, prop, value, exc, message):
    obj = make(gates["h"])
    before = repr(obj)
    with pytest.raises(exc) as err:
        setattr(obj, prop, value)
    assert type(err.value) is exc
    assert str(err.value) == message
    assert repr(obj) == before


@pytest.mark.parametrize("make, prop", [
    (lambda g: vd.Argument("q", 0), "regid"),
    (lambda g: vd.Argument("q", 0), "index"),
    (lambda g: vd.Instruction(g, []), "gate"),
    (lambda g: vd.Instruction(g, []), "qargs"),
    (lambda g: vd.Instruction(g, []), "cargs"),
])
def test_properties_cannot_be_deleted(gates, make, prop):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(make(gates["h"]), prop)


def test_comparisons_other_than_equality_are_not_implemented(gates):
    q0 = vd.Argument("q", 0)
    ins = vd.Instruction(gates["h"], [q0])
    for a, b in ((q0, vd.Argument("q", 0)), (ins, vd.Instruction(gates["h"], [q0]))):
        assert a.__eq__(b) is True and a.__ne__(b) is False
        for op in ("__lt__", "__le__", "__gt__", "__ge__"):
            assert getattr(a, op)(b) is NotImplemented
        with pytest.raises(TypeError):
            a >= b
    # Another class: NotImplemented, so == falls back to identity.
    assert q0.__eq__(ins) is NotImplemented
    assert ins.__eq__(q0) is NotImplemented
    assert ins.__ne__("h q[0];") is NotImplemented
    assert (ins == "h q[0];") is False and ins != "h q[0];"


def argument_stream(regid, index):
    return regid.encode() + b"\xff" + index.to_bytes(4, "little")


def instruction_stream(gate_index, qargs, cargs):
    out = gate_index.to_bytes(2, "little")
    for args in (qargs, cargs):
        out += len(args).to_bytes(4, "little") + b"".join(argument_stream(*a) for a in args)
    return out


def test_hash_helper_matches_known_values():
    assert siphash13(argument_stream("q", 0)) == 3822064723346392580
    assert siphash13(instruction_stream(1, [("q", 0)], [])) == 11767169147166173367


@pytest.mark.parametrize("gate, qargs, cargs", [
    ("h", [], [("q", 0)]),  # the same argument as a classical one hashes differently
    ("cx", [("q", 1), ("q", 0)], [("c", 2**32 - 1)]),
    ("x", [("r\xe9g\u20ac", 70000)], [("c", 0), ("c", 1)]),
])
def test_hashes_follow_the_stream(gates, gate, qargs, cargs):
    index = {"h": 1, "x": 2, "cx": 9}[gate]
    ins = vd.Instruction(gates[gate], qargs, cargs)
    assert hash(ins) == py_hash(siphash13(instruction_stream(index, qargs, cargs)))
    for a in qargs + cargs:
        assert hash(vd.Argument(*a)) == py_hash(siphash13(argument_stream(*a)))
