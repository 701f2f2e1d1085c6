"""Register-style instructions: Argument and Instruction."""
import pytest

import vurn_dravnik as vd
from helpers import py_hash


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
    assert repr(vd.Argument('a"\\', 3)) == 'Argument { regid: "a\\"\\\\", index: 3 }'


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


def test_instruction_setters_and_copies(gates):
    ins = vd.Instruction(gates["h"], [("q", 0)])
    with pytest.raises(TypeError):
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
