"""IdentityProver: the build from classes, one rewriting step, the bounded searches, their
results against exact unitaries and across worker counts, and the build's progress output."""
import json
import os
import pty
import struct
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd
from helpers import packed, panics
from unitaries import is_identity_up_to_phase, requires_numpy, unitary

MODULE_PATH = os.path.dirname(vd.__file__)
BUILD_LIMITS = (3, 50_000_000)

_classes = {}


def classes(names, nqubits, size):
    """The simplified classes of a search over the named gates, made once per session."""
    key = (names, nqubits, size)
    if key not in _classes:
        gates = [vd.Gate.from_name(n) for n in names]
        _classes[key] = vd.RawECCs.generate(vd.Evaluator(nqubits), gates, size)[0].simplify()
    return _classes[key]


def clifford_t(size):
    return classes(("h", "t", "x", "cx"), 3, size)


def class_identities(eccs):
    return [identity for identity, _, _ in eccs.to_identity_circuits()]


def identity(*instrs, perm=(0,)):
    """An IdentityCirc taken as given (unchecked), each instruction (gate text, qubit)."""
    return vd.IdentityCirc.from_python({"instrs": [(g, (q, 255)) for g, q in instrs], "perm": {"raw": packed(perm)}})


def run_child(script, *args, threads=None, **kwargs):
    env = dict(os.environ, PYTHONPATH=MODULE_PATH)
    if threads is not None:
        env["RAYON_NUM_THREADS"] = str(threads)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], env=env, capture_output=True,
                          check=True, **kwargs)


# --------------------------------------------------------------------------- the Python surface

def test_made_only_by_the_build():
    with pytest.raises(TypeError):
        vd.IdentityProver()
    eccs = clifford_t(3)
    before = eccs.to_list()
    p = vd.IdentityProver.build_from_eccs(eccs)
    assert type(p) is vd.IdentityProver
    assert eccs.to_list() == before  # the build works on a copy
    assumed = p.get_assumed()
    assert assumed and all(type(a) is vd.IdentityCirc for a in assumed)
    assumed.clear()
    assert p.get_assumed()  # a new list each time


def test_results_and_arguments():
    p = vd.IdentityProver.build_from_eccs(clifford_t(3))
    target = next(i for i in reversed(class_identities(clifford_t(3))) if i not in p.get_assumed())
    rewritten = p.par_apply_rules(target, 2)
    assert type(rewritten) is list and rewritten and all(type(r) is vd.IdentityCirc for r in rewritten)
    assert p.par_apply_rules(identity=target, additional_size=2) == rewritten
    visited, assumed = p.add_identity_search(target, 3, 1000)
    assert type(visited) is set and target in visited and assumed is False
    assert p.add_identity(target, 3, 1000) is False  # already proved: no search
    assert p.prove_identity(target, 3, 1000) is None
    result, visited = p.prove_identity_with_visited(target, 3, 1000)
    assert result is None and type(visited) is set and target in visited
    # Not proved: a new object equal to the argument.
    stuck = identity(("t", 0), ("t", 0), ("t", 0), ("t", 0), ("t", 0), ("t", 0), ("t", 0), ("t", 0))
    none = vd.IdentityProver.build_from_eccs(classes(("h", "cx"), 2, 2))
    back = none.prove_identity(stuck, 1, 10)
    assert back == stuck and back is not stuck
    result, visited = none.prove_identity_with_visited(stuck, 1, 10)
    assert result == stuck and visited == {stuck}

    for bad in (-1, 2**32):
        with pytest.raises(OverflowError):
            p.par_apply_rules(target, bad)
        with pytest.raises(OverflowError):
            p.prove_identity(target, 1, bad)
    with pytest.raises(TypeError, match="argument 'identity'"):
        p.add_identity(target.inner, 1, 1)


def test_limits_at_the_edges():
    p = vd.IdentityProver.build_from_eccs(clifford_t(3))
    assumed = p.get_assumed()
    fresh = identity(("h", 0), ("h", 0), ("h", 1), ("h", 1), perm=(0, 1))
    # The queue count additional_size + 1 wraps to zero: the first queue access fails, and
    # nothing changes.
    for call in (p.add_identity, p.add_identity_search, p.prove_identity):
        panics(lambda: call(fresh, 2**32 - 1, 10), "index out of bounds: the len is 0 but the index is 0")
    assert p.get_assumed() == assumed
    # A huge budget that does not wrap allocates nothing up front.
    assert p.prove_identity_with_visited(fresh, 2**30, 100)[1]
    # Twenty gates have no subset table.
    long = identity(*[("h", 0)] * 20)
    panics(lambda: p.par_apply_rules(long, 0), "index out of bounds: the len is 20 but the index is 20")


def test_a_failure_on_the_workers_is_one_panic(capfd):
    """x equals h z h, but x^7 t is no identity: the rewritten identities fail their check on the
    workers, in several chunks; the caller gets one PanicException, reported once."""
    p = vd.IdentityProver.build_from_eccs(clifford_t(3))
    capfd.readouterr()
    bogus = identity(*[("x", 0)] * 7, ("t", 0))
    message = panics(lambda: p.par_apply_rules(bogus, 2))
    assert message.startswith("IdentityCirc: circuit is not identity ")
    assert capfd.readouterr().err.count("panicked at") == 1


# --------------------------------------------------------------------------- soundness

@requires_numpy
@pytest.mark.parametrize("names, size", [(("h", "cx"), 3), (("h", "t", "x", "cx"), 3)])
def test_sound_on_generated_classes(names, size):
    """Every identity of the classes follows within the build's limits without a new assumption;
    every assumption is its own canonical form; assumptions and every rewritten identity act as
    the identity up to a global phase."""
    eccs = classes(names, 3, size)
    p = vd.IdentityProver.build_from_eccs(eccs)
    assumed = p.get_assumed()
    ids = class_identities(eccs)
    assert len(ids) > len(assumed) > 0
    for a in assumed:
        assert a.inner.rotate_representative() == a
        assert is_identity_up_to_phase(unitary(a.inner, 3)), str(a)
    rewritten = 0
    for i in ids:
        if i not in assumed:
            assert p.prove_identity(i, *BUILD_LIMITS) is None, str(i)
        for r in p.par_apply_rules(i, 2):
            assert is_identity_up_to_phase(unitary(r.inner, 3)), str(r)
            rewritten += 1
        assert p.add_identity(i, *BUILD_LIMITS) is False
    assert rewritten > 100
    assert p.get_assumed() == assumed


# --------------------------------------------------------------------------- worker counts

def test_results_do_not_depend_on_the_number_of_workers(tmp_path):
    path = tmp_path / "classes.ecc"
    clifford_t(4).dump_postcard(str(path))
    script = """
        import json, sys
        import vurn_dravnik as vd
        eccs = vd.ECCs.from_postcard(sys.argv[1])
        p = vd.IdentityProver.build_from_eccs(eccs)
        ids = [i for i, _, _ in eccs.to_identity_circuits()]
        text = lambda x: None if x is None else str(x)
        print(json.dumps({
            "assumed": [str(a) for a in p.get_assumed()],
            "rewrites": [[str(r) for r in p.par_apply_rules(i, 2)] for i in ids],
            "proved": [text(p.prove_identity(i, 1, 30)) for i in ids],
            "visited": [sorted(map(str, p.prove_identity_with_visited(i, 1, 30)[1])) for i in ids],
        }))
    """
    one, eight = (json.loads(run_child(script, str(path), threads=n).stdout) for n in (1, 8))
    assert one == eight
    assert one["assumed"] and sum(map(len, one["rewrites"])) > 100
    assert None in one["proved"] and any(x is not None for x in one["proved"])


# --------------------------------------------------------------------------- progress output

BUILD_SCRIPT = """
    import sys, time
    import vurn_dravnik as vd
    eccs = vd.ECCs.from_postcard(sys.argv[1])
    start = time.monotonic()
    vd.IdentityProver.build_from_eccs(eccs)
    print(time.monotonic() - start, len(eccs), flush=True)
"""


def test_two_lines_and_no_bar_off_a_terminal(tmp_path):
    path = tmp_path / "classes.ecc"
    clifford_t(3).dump_postcard(str(path))
    child = run_child(BUILD_SCRIPT, str(path))
    n = len(clifford_t(3))
    assert child.stderr == f"Building identity prover from {n} ECCs\nProving Identities\n".encode()
    empty = tmp_path / "empty.ecc"
    empty.write_bytes(bytes([0, 3]))  # no classes, 3 qubits
    assert run_child(BUILD_SCRIPT, str(empty)).stderr == b"Building identity prover from 0 ECCs\nProving Identities\n"


def test_bars_on_a_terminal(tmp_path):
    """Standard error on a terminal 60 columns wide: each line is followed by its bar, redrawn at
    most 20 times a second and left full at the end."""
    path = tmp_path / "classes.ecc"
    eccs = clifford_t(4)
    eccs.dump_postcard(str(path))
    import fcntl
    import termios
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 60, 0, 0))
    env = dict(os.environ, PYTHONPATH=MODULE_PATH)
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(BUILD_SCRIPT), str(path)], stderr=slave,
                            stdout=subprocess.PIPE, env=env)
    os.close(slave)
    data = b""
    while True:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:  # the terminal closed with the child
            break
        if not chunk:
            break
        data += chunk
    os.close(master)
    elapsed, n = proc.stdout.read().decode().split()
    assert proc.wait() == 0
    text = data.decode().replace("\r\n", "\n")
    building, proving = text.split("Proving Identities\n")
    assert building.startswith(f"Building identity prover from {n} ECCs\n")
    # Each draw clears the line and writes the bar; the last one of each phase, the full bar, ends
    # its line.
    draws = text.split("\r\x1b[2K")[1:]
    finals = [d.split("\n")[0] for d in draws if "\n" in d]
    assert len(finals) == 2 and proving.startswith("\r\x1b[2K")
    nids = int(finals[1].split("/")[-1])
    for line, count in zip(finals, (int(n), nids)):
        assert line.endswith(f" {count}/{count}") and len(line) == 60
        assert set(line[: 60 - len(f" {count}/{count}")]) == {"\u2588"}
    for d in draws:
        bar, counts = d.split("\n")[0].split(" ")
        assert set(bar) <= {"\u2588", "\u2591"} and len(bar) + 1 + len(counts) == 60
    # Thousands of classes, but a handful of draws: at most 20 a second, plus the final ones.
    assert int(n) > 1000 and len(draws) <= 20 * float(elapsed) + 4
