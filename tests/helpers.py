"""Shared test helpers."""
import pytest


def panics(fn, message=None):
    """Runs `fn`, which must fail with PanicException; returns its message."""
    with pytest.raises(BaseException) as err:
        fn()
    assert type(err.value).__name__ == "PanicException", repr(err.value)
    assert not isinstance(err.value, Exception)
    if message is not None:
        assert str(err.value) == message
    return str(err.value)


def py_hash(stable):
    """A 64-bit stable hash as the interpreter's hash value."""
    value = stable - 2**64 if stable >= 2**63 else stable
    return -2 if value == -1 else value
