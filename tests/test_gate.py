"""The Gate class: registry lookups, NumPy matrices, adjoints and binding."""
import cmath
import math

import pytest

import vurn_dravnik as vd
from helpers import panics, py_hash



def test_lookup_and_properties(gates):
    h = gates["h"]
    assert str(h) == "h" and h.name == "h" and h.params == [] and h.nqargs == 1
    rz = vd.Gate.from_name("rz(pi/3)")
    assert rz.name == "rz" and rz.params == ["pi/3"] and str(rz) == "rz(pi/3)"
    assert rz.params_f == [1.0471975511965976]
    assert h.params_f == []
    for text in ("rz", "RZ(pi/3)", "rz(pi/3) "):
        assert vd.Gate.from_name(text) is None
    assert vd.Gate.from_name(name="i").nqargs == 1
    with pytest.raises(TypeError, match="argument 'name': 'int' object cannot be converted to 'PyString'"):
        vd.Gate.from_name(3)


def test_equality_and_hash(gates):
    h2 = vd.Gate.from_name("h")
    assert gates["h"] == h2 and gates["h"] is not h2
    assert hash(gates["h"]) == hash(h2) == py_hash(0x91BA6B64380021F9)
    assert (gates["h"] == 1) is False and (gates["h"] != 1) is True
    assert gates["h"] != gates["x"]
    with pytest.raises(TypeError):
        gates["h"] < gates["x"]


def test_adjoints(gates):
    assert gates["h"].adjoint() == gates["h"]
    assert gates["s"].adjoint() == gates["sdg"]
    assert gates["sdg"].adjoint() == gates["s"]
    assert gates["t"].adjoint() == gates["tdg"]


def test_call_binds_ints_or_arguments(gates):
    assert str(gates["h"](0)) == "h(0)"
    assert str(gates["cx"](0, 1)) == "cx(0, 1)"
    assert str(gates["cx"](1, 1)) == "cx(1, 1)"  # the call does not check uniqueness
    ins = gates["h"](vd.Argument("q", 0), vd.Argument("c", 0))
    assert type(ins) is vd.Instruction
    assert [str(a) for a in ins.qargs] == ["q[0]"]
    assert [str(a) for a in ins.cargs] == ["c[0]"]
    panics(lambda: gates["h"](), "Number of arguments not match for gate h")
    panics(lambda: gates["h"](0, 1), "Number of arguments not match for gate h")
    panics(lambda: gates["cx"](vd.Argument("q", 0)), "index out of bounds: the len is 1 but the index is 1")
    assert gates["cx"](0, 0).qargs == b"\x00\x00"
    for bad in ((0, vd.Argument("q", 0)), (256,)):
        with pytest.raises(TypeError, match=r"^argument 'args': failed to convert the value to 'Union\["):
            gates["h"](*bad)
    # The collected arguments cannot be named either.
    for keyword in ("q", "args"):
        with pytest.raises(TypeError) as err:
            gates["h"](**{keyword: 0})
        assert str(err.value) == f"Gate.__call__() got an unexpected keyword argument '{keyword}'"


def test_call_on_zero_and_three_qubit_gates():
    np = pytest.importorskip("numpy")
    scalar = vd.Gate("scalar_call", [], np.array([[cmath.exp(0.77j)]]))
    assert scalar.nqargs == 0
    ins = scalar()
    assert type(ins) is vd.Instr and ins.qargs == b"" and ins.gate == scalar
    panics(lambda: scalar(0), "Number of arguments not match for gate scalar_call")
    three = vd.Gate("three_call", [], np.diag(np.exp(1j * np.arange(8) * 0.013)))
    assert three.nqargs == 3
    # A compact instruction holds at most two qubits.
    panics(lambda: three(0, 1, 2), "index out of bounds: the len is 2 but the index is 2")
    q = [vd.Argument("q", i) for i in range(4)]
    full = three(*q)
    assert [str(a) for a in full.qargs] == ["q[0]", "q[1]", "q[2]"]
    assert [str(a) for a in full.cargs] == ["q[3]"]


def test_bad_params_and_name(gates):
    np = pytest.importorskip("numpy")
    with pytest.raises(TypeError, match="argument 'params': Can't extract `str` to `Vec`"):
        vd.Gate("g", "ab", np.eye(2, dtype=complex))
    with pytest.raises(TypeError, match="argument 'name': "):
        vd.Gate(1, [], np.eye(2, dtype=complex))


def test_constructor_binding():
    np = pytest.importorskip("numpy")
    eye = np.eye(2, dtype=complex)
    cases = [
        (("g", []), {}, "Gate.__new__() missing 1 required positional argument: 'matrix'"),
        ((), {}, "Gate.__new__() missing 3 required positional arguments: 'name', 'params', and 'matrix'"),
        (("g", [], eye, 1), {}, "Gate.__new__() takes 3 positional arguments but 4 were given"),
        (("g", [], eye), {"matrix": eye}, "Gate.__new__() got multiple values for argument 'matrix'"),
        (("g", [], eye), {"foo": 1}, "Gate.__new__() got an unexpected keyword argument 'foo'"),
        (("g", 5, eye), {}, "argument 'params': 'int' object cannot be converted to 'Sequence'"),
        (("g", ["a", 1], eye), {}, "argument 'params': 'int' object cannot be converted to 'PyString'"),
        # Converted in order: the name fails before params and matrix are looked at.
        ((1, "ab", 2), {}, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (("g", [], 2.5), {}, "argument 'matrix': 'ndarray' object cannot be converted to 'PyArray<T, D>'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as err:
            vd.Gate(*args, **kwargs)
        assert str(err.value) == message
    assert vd.Gate(name="g", params=[], matrix=eye) == vd.Gate.from_name("i")


def test_matrix_registration_dedupes(gates):
    np = pytest.importorskip("numpy")
    s = 1 / math.sqrt(2)
    foo = vd.Gate("foo", [], np.array([[s, s], [s, -s]], dtype=complex))
    assert foo == gates["h"] and foo.name == "h" and str(foo) == "h"
    rounded = vd.Gate("bar", [], [[0.70710678 + 0j, 0.70710678 + 0j], [0.70710678 + 0j, -0.70710678 + 0j]])
    assert rounded == gates["h"]
    assert vd.Gate("eye", [], np.eye(2, dtype=complex)) == gates["i"]
    zero = vd.Gate("zero0", [], np.zeros((1, 1), dtype=complex))
    assert zero.nqargs == 0


@pytest.mark.parametrize("shape, message", [
    ((2, 3), "Matrix must be squared"),
    ((4, 2), "Matrix must be squared"),
    ((3, 3), "Matrix must have a number of rows that is a power of two"),
    ((0, 0), "Matrix must have a number of rows that is a power of two"),
])
def test_matrix_shape_checks(shape, message):
    np = pytest.importorskip("numpy")
    name = "bad_shape_%dx%d" % shape
    panics(lambda: vd.Gate(name, [], np.ones(shape, dtype=complex)), message)
    assert vd.Gate.from_name(name) is None


@pytest.mark.parametrize("value", [
    lambda np: np.eye(2),                    # float64
    lambda np: np.ones(2, dtype=complex),    # 1-D
    lambda np: [[1, 0], [0, 1]],             # ints
    lambda np: np.ma.masked_array(np.eye(2)),  # a real ndarray subclass: asarray gives a plain ndarray
    lambda np: np.array([[0, 1], [1, 0]], dtype=">c16"),  # complex, but not native byte order
])
def test_matrix_type_checks(value):
    np = pytest.importorskip("numpy")
    with pytest.raises(TypeError) as err:
        vd.Gate("bad", [], value(np))
    assert str(err.value) == "argument 'matrix': 'ndarray' object cannot be converted to 'PyArray<T, D>'"


def test_matrix_views_are_read_through_their_strides():
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(7)
    base = rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2))
    for view in (base.T, base[::-1], base[:, ::-1], np.asfortranarray(base),
                 np.arange(16, dtype=complex).reshape(4, 4)[::2, 1::2]):
        g = vd.Gate("view", [], view)
        assert np.array_equal(g.matrix, np.ascontiguousarray(view))


def test_matrix_property_is_a_fresh_fortran_copy(gates):
    np = pytest.importorskip("numpy")
    m = gates["cx"].matrix
    assert m.shape == (4, 4) and m.dtype == np.complex128 and m.flags["F_CONTIGUOUS"]
    assert m[3, 2] == 1 + 0j and m[2, 2] == 0j
    m[0, 0] = 5
    assert gates["cx"].matrix[0, 0] == 1
    t = vd.Gate.from_name("t").matrix
    assert t[1, 1] == complex(0.7071067811865476, 0.7071067811865475)
    y = vd.Gate.from_name("y").matrix
    assert np.array_equal(y, np.array([[0, -1j], [1j, 0]]))


def test_new_gate_adjoint_and_params():
    np = pytest.importorskip("numpy")
    theta = 0.123456
    m = np.array([[1, 0], [0, cmath.exp(1j * theta)]], dtype=complex)
    foo = vd.Gate("foo", ["a"], m)
    adj = foo.adjoint()
    assert str(adj) == "foo\u2020(a)" and adj.name == "foo\u2020"
    assert adj.adjoint() == foo
    assert np.array_equal(adj.matrix, m.conj().T)
    with pytest.raises(ValueError, match="^a$"):  # the undefined variable
        foo.params_f
    div = vd.Gate("div", ["1/0"], np.array([[1, 0], [0, cmath.exp(0.987j)]], dtype=complex))
    with pytest.raises(ValueError, match="^DivisionByZero$"):
        div.params_f


def test_matrix_too_large_to_copy_is_a_memory_error():
    np = pytest.importorskip("numpy")
    huge = np.broadcast_to(np.complex128(0), (2**28, 2**28))  # a zero-stride view, no memory behind it
    with pytest.raises(MemoryError):
        vd.Gate("huge", [], huge)


def test_params_f_evaluates_in_order_and_stops_at_the_first_error():
    np = pytest.importorskip("numpy")
    cases = [
        (["pi/3", "-pi/16", "2*pi", "2pi"], [1.0471975511965976, -0.19634954084936207, 6.283185307179586, 2.0]),
        (["x"], "x"),
        (["1/0", "x"], "DivisionByZero"),
        (["x", "1/0"], "x"),
        (["1", "sqrt 4"], "sqrt"),
        (["1", ".5"], " --> 1:1\n  |\n1 | .5\n  | ^---\n  |\n  = "),
    ]
    for i, (params, expected) in enumerate(cases):
        # A distinct matrix each, so no registration dedupes into another's parameters.
        g = vd.Gate("pf%d" % i, params, np.diag([1, cmath.exp(1j * (0.5 + 0.0101 * i))]))
        assert g.params == params
        if isinstance(expected, list):
            assert g.params_f == expected
        else:
            with pytest.raises(ValueError) as err:
                g.params_f
            if expected.endswith("= "):  # a parse report: the rules it lists are the parser's choice
                assert str(err.value).startswith(expected)
            else:
                assert str(err.value) == expected


def test_from_name_finds_registered_gates():
    np = pytest.importorskip("numpy")
    first = vd.Gate("twin", ["a", "b"], np.diag([1, cmath.exp(0.2468j)]))
    second = vd.Gate("twin", ["a", "b"], np.diag([1, cmath.exp(0.3579j)]))
    assert first != second and str(first) == str(second) == "twin(a, b)"
    # Equal display texts: the lower index wins.
    assert vd.Gate.from_name("twin(a, b)") == first
    assert vd.Gate.from_name("twin(a,b)") is None and vd.Gate.from_name("twin") is None
    assert vd.Gate.from_name(str(first.adjoint())) == first.adjoint()
