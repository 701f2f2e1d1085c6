"""The module entry and the conventions of the Python boundary."""
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd

ORDER = ["Argument", "Instruction", "Gate", "Instr", "StateVec", "ECC", "ECCs", "RawECCs",
         "Evaluator", "Circ", "IdentityCirc", "IdentityProver", "Proof"]


def test_all_lists_the_classes_in_table_order():
    assert vd.__all__ == [name for name in ORDER if name in vd.__all__]
    assert vd.__all__[:4] == ORDER[:4]
    for name in vd.__all__:
        cls = getattr(vd, name)
        assert cls.__module__ == "builtins"
        assert cls.__qualname__ == name


def test_module_docstring():
    assert vd.__doc__.startswith("Python extension module entrypoint.\n\n")


def test_module_has_only_the_classes():
    public = {name for name in dir(vd) if not name.startswith("__")}
    assert public == set(vd.__all__)
    assert len(vd.__all__) == len(set(vd.__all__))


@pytest.mark.parametrize("name", ORDER)
def test_classes_cannot_be_subclassed(name):
    if name not in vd.__all__:
        pytest.skip(f"{name} not built yet")
    with pytest.raises(TypeError):
        type("Sub", (getattr(vd, name),), {})


def test_text_signatures():
    assert vd.Instr.__text_signature__ == "(gate, qargs)"
    assert vd.Instruction.__text_signature__ == "(gate, qargs, cargs=...)"
    assert vd.Instr.adjoint.__text_signature__ == "($self)"
    assert vd.Instr.__doc__ == "A compact, index-only quantum instruction used internally by the search/prover."


@pytest.mark.parametrize("call, message", [
    (lambda g: vd.Instr(g), "Instr.__new__() missing 1 required positional argument: 'qargs'"),
    (lambda g: vd.Instr(), "Instr.__new__() missing 2 required positional arguments: 'gate' and 'qargs'"),
    (lambda g: vd.Instr(g, [0], 1), "Instr.__new__() takes 2 positional arguments but 3 were given"),
    (lambda g: vd.Instruction(g, [], [], 4),
     "Instruction.__new__() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda g: vd.Instr(g, qargs=[0], foo=1), "Instr.__new__() got an unexpected keyword argument 'foo'"),
    (lambda g: vd.Instr(g, [0], gate=g), "Instr.__new__() got multiple values for argument 'gate'"),
    (lambda g: vd.Instr(g, "01"), "argument 'qargs': Can't extract `str` to `Vec`"),
    (lambda g: vd.Instr(1, [0]), "argument 'gate': 'int' object cannot be converted to 'Gate'"),
    (lambda g: vd.Instr(g, 5), "argument 'qargs': 'int' object cannot be converted to 'Sequence'"),
    (lambda g: g.adjoint(1), None),
])
def test_binding_errors(gates, call, message):
    with pytest.raises(TypeError) as err:
        call(gates["h"])
    if message is not None:
        assert str(err.value) == message


def test_missing_three_names_use_oxford_comma():
    with pytest.raises(TypeError, match=r"missing 3 required positional arguments: 'name', 'params', and 'matrix'"):
        vd.Gate()


def test_overflow_is_not_prefixed(gates):
    with pytest.raises(OverflowError) as err:
        vd.Instr(gates["h"], [256])
    assert str(err.value) == "out of range integral type conversion attempted"
    with pytest.raises(OverflowError):
        vd.Argument("q", -1)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        vd.Argument("q", 2**32)


def test_internal_failure_is_a_base_exception(gates):
    with pytest.raises(BaseException) as err:
        try:
            vd.Instr(gates["h"], [0, 1])
        except Exception:  # must not catch it
            pytest.fail("PanicException was caught as Exception")
    assert type(err.value).__name__ == "PanicException"
    assert type(err.value).__module__ == "pyo3_runtime"
    assert not isinstance(err.value, Exception)
    assert str(err.value) == "Number of qubit arguments does not match gate arity"
    panic_type = type(err.value)
    assert panic_type.__bases__ == (BaseException,)
    assert err.value.args == ("Number of qubit arguments does not match gate arity",)
    assert not hasattr(vd, "PanicException")
    # One class for every failure.
    with pytest.raises(BaseException) as again:
        vd.Instr(gates["cx"], [1, 1])
    assert type(again.value) is panic_type


def test_internal_failure_message_goes_to_stderr():
    code = textwrap.dedent("""
        import vurn_dravnik as vd
        try:
            vd.Instr(vd.Gate.from_name("cx"), [2, 2])
        except BaseException as e:
            print(type(e).__name__, e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "PanicException Qubit arguments must be unique"
    assert "Qubit arguments must be unique" in out.stderr


def test_attributes_cannot_be_added(gates):
    for obj in (gates["h"], vd.Instr(gates["h"], [0]), vd.Argument("q", 0),
                vd.Instruction(gates["h"], [])):
        with pytest.raises(AttributeError):
            obj.something = 1


def test_reimport_returns_the_same_module():
    code = textwrap.dedent("""
        import sys, importlib
        import vurn_dravnik as a
        del sys.modules["vurn_dravnik"]
        import vurn_dravnik as b
        print(a is b)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"


def test_second_interpreter_cannot_import():
    interpreters = None
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            interpreters = __import__(name)
            break
        except ImportError:
            pass
    if interpreters is None:
        pytest.skip("no subinterpreter support")
    code = textwrap.dedent(f"""
        import {interpreters.__name__} as interpreters
        import vurn_dravnik
        interp = interpreters.create()
        try:
            result = interpreters.run_string(interp, "import vurn_dravnik")
        except Exception as e:
            result = e
        print(repr(result))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "ImportError" in out.stdout
    assert "subinterpreters" in out.stdout


def test_panic_raised_by_python_code_during_a_call_is_resumed():
    code = textwrap.dedent("""
        import vurn_dravnik as vd
        h = vd.Gate.from_name("h")
        try:
            vd.Instr(h, [0, 1])
        except BaseException as e:
            Panic = type(e)
        class Bad(list):
            def __iter__(self):
                raise Panic("boom from python")
        try:
            vd.Instr(h, Bad([0]))
        except BaseException as e:
            print(type(e).__name__, e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "PanicException boom from python"
    assert "Python stack trace below:" in out.stderr


def test_type_error_cause_is_kept():
    class Seq(list):
        def __iter__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("outer") from inner
    with pytest.raises(TypeError) as err:
        vd.Instr(vd.Gate.from_name("h"), Seq([0]))
    assert str(err.value) == "argument 'qargs': outer"
    assert isinstance(err.value.__cause__, KeyError)


def test_only_an_exact_type_error_gets_the_argument_prefix():
    class NarrowError(TypeError):
        pass

    class Seq(list):
        def __iter__(self):
            raise NarrowError("narrow")

    with pytest.raises(NarrowError) as err:
        vd.Instr(vd.Gate.from_name("h"), Seq([0]))
    assert str(err.value) == "narrow"


class Boastful:
    """A sequence whose length claims far more items than it yields."""

    def __init__(self, items, claimed):
        self.items, self.claimed = items, claimed

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        return iter(self.items)


@pytest.mark.parametrize("claimed", [2**62, 2**63 - 1])
def test_a_sequence_length_is_only_a_hint(gates, claimed):
    h0 = vd.Instr(gates["h"], Boastful([0], claimed))
    assert h0.qargs == b"\x00"
    ev = vd.Evaluator(1)
    assert ev.evaluate(Boastful([h0, h0], claimed))[0] == ev.evaluate([h0, h0])[0]
    assert str(vd.Instruction(gates["h"], Boastful([("q", 0)], claimed))) == "h q[0];"
    assert vd.StateVec(Boastful([1.0, 0.0], claimed), [0.0, 0.0]).len() == 2
