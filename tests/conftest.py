import pytest

import vurn_dravnik as vd


@pytest.fixture
def gates():
    """Built-in gates by display text."""
    return {name: vd.Gate.from_name(name) for name in ("i", "h", "x", "z", "s", "sdg", "t", "tdg", "cx", "swap")}
