"""A failed write leaves the file it would have replaced as it was. ECCs.dump_postcard,
IdentityProver.dump_postcard and ECCs.dump_quartz write a regular file whole or not at all: a gate
the file cannot name is refused before anything is opened, and a full disk leaves the old bytes and no
new file behind. What succeeds looks as a truncating write made it: a new file's mode comes from the
umask, an existing file keeps its mode, a symbolic link stays one; FIFOs are written directly."""
import os
import stat
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd
from helpers import panics

OLD = b"the previous good file"
WRITERS = ("ecc", "prover", "quartz")
_made = {}


def classes_and_prover():
    """Clifford+T on 3 qubits up to size 3, and the prover built from it; files of several KiB."""
    if "search" not in _made:
        gates = [vd.Gate.from_name(n) for n in ("h", "t", "x", "cx")]
        eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, 3)[0].simplify()
        _made["search"] = (eccs, vd.IdentityProver.build_from_eccs(eccs))
    return _made["search"]


def writer(kind, eccs, prover):
    return {"ecc": eccs.dump_postcard, "prover": prover.dump_postcard, "quartz": eccs.dump_quartz}[kind]


def fresh(kind, tmp_path):
    """The bytes `kind` writes to a path where nothing was."""
    out = tmp_path / "fresh"
    out.mkdir(exist_ok=True)
    writer(kind, *classes_and_prover())(str(out / kind))
    return (out / kind).read_bytes()


def refused_gate(which):
    """A gate no file may name: one whose display text loads as another gate, or one of 8,193 bytes."""
    np = pytest.importorskip("numpy")

    def phase(name, angle):
        return vd.Gate(name, [], np.array([[1, 0], [0, np.exp(1j * angle)]]))

    if which == "twin":
        phase("failed-write-twin", 0.21)
        return phase("failed-write-twin", 0.22), "its text failed-write-twin loads as "
    return phase("w" * 8193, 0.23), "its text of 8193 bytes is longer than the 8192 bytes a file may hold"


class FifoReader:
    """Reads everything written to a FIFO, in a child process: the writers keep the interpreter lock
    while they wait for room in the pipe, so no thread of this interpreter could read it."""

    def __init__(self, path):
        self.path = path
        self.child = subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE)

    def received(self, written=True):
        """The bytes that came through; when no writer came, an empty one stands in for it."""
        if not written:
            os.close(os.open(self.path, os.O_WRONLY))
        return self.child.communicate(timeout=60)[0]


def prepare(target, state):
    if state == "existing":
        target.write_bytes(OLD)
    elif state == "fifo":
        os.mkfifo(target)
        return FifoReader(target)
    return None


def expect_untouched(target, state, reader):
    if state == "existing":
        assert target.read_bytes() == OLD
    elif state == "absent":
        assert not target.exists()
    else:
        assert reader.received(written=False) == b"" and stat.S_ISFIFO(target.lstat().st_mode)
    names = [] if state == "absent" else [target.name]
    assert sorted(os.listdir(target.parent)) == names


@pytest.mark.parametrize("state", ["existing", "absent", "fifo"])
@pytest.mark.parametrize("which", ["twin", "long"])
@pytest.mark.parametrize("kind", ["ecc", "prover"])
def test_refused_gate_touches_nothing(tmp_path, kind, which, state):
    """The gate is refused before the file is opened: not even a FIFO receives a byte."""
    gate, reason = refused_gate(which)
    eccs = vd.RawECCs.generate(vd.Evaluator(1), [gate], 2)[0].simplify()
    prover = vd.IdentityProver.build_from_eccs(eccs)
    (tmp_path / "dir").mkdir()
    target = tmp_path / "dir" / "target"
    reader = prepare(target, state)
    message = panics(lambda: writer(kind, eccs, prover)(str(target)))
    assert message.startswith("Cannot store ") and reason in message
    expect_untouched(target, state, reader)


FULL_DISK_CHILD = textwrap.dedent("""
    import resource, signal, sys, vurn_dravnik as vd
    kind, source, target = sys.argv[1:]
    obj = vd.IdentityProver.from_postcard(source) if kind == "prover" else vd.ECCs.from_postcard(source)
    write = obj.dump_quartz if kind == "quartz" else obj.dump_postcard
    # No file may grow past 1,000 bytes: a write beyond fails as on a full disk.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
    try:
        write(target)
        print("written")
    except ValueError as e:
        print(e)
""")


@pytest.mark.parametrize("state", ["existing", "absent"])
@pytest.mark.parametrize("kind", WRITERS)
def test_full_disk_leaves_the_old_file(tmp_path, kind, state):
    eccs, prover = classes_and_prover()
    source = tmp_path / "source"
    (prover.dump_postcard if kind == "prover" else eccs.dump_postcard)(str(source))
    assert len(fresh(kind, tmp_path)) > 1000
    (tmp_path / "dir").mkdir()
    target = tmp_path / "dir" / "target"
    prepare(target, state)
    done = subprocess.run([sys.executable, "-c", FULL_DISK_CHILD, kind, str(source), str(target)],
                          capture_output=True, text=True, check=True,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(vd.__file__), PYTHONDONTWRITEBYTECODE="1"))
    expected = ("Failed to write JSON: File too large (os error 27)" if kind == "quartz"
                else "Failed to write postcard data: The serialize buffer is full")
    assert done.stdout.strip() == expected
    expect_untouched(target, state, None)


@pytest.mark.parametrize("kind", WRITERS)
def test_what_succeeds_looks_as_a_truncating_write_made_it(tmp_path, kind):
    write = writer(kind, *classes_and_prover())
    whole = fresh(kind, tmp_path)
    d = tmp_path / "dir"
    d.mkdir()
    (d / "kept").write_bytes(OLD)
    (d / "kept").chmod(0o604)
    (d / "linked").write_bytes(OLD)
    (d / "linked").chmod(0o660)
    (d / "link").symlink_to("linked")
    old_mask = os.umask(0o027)
    try:
        for name, mode in (("new", 0o640), ("kept", 0o604), ("link", 0o660)):
            write(str(d / name))
            assert (d / name).read_bytes() == whole
            assert stat.S_IMODE((d / name).stat().st_mode) == mode
    finally:
        os.umask(old_mask)
    assert (d / "link").is_symlink() and os.readlink(d / "link") == "linked"
    assert sorted(os.listdir(d)) == ["kept", "link", "linked", "new"]

    # A FIFO is written directly and stays one.
    reader = prepare(d / "fifo", "fifo")
    write(str(d / "fifo"))
    assert reader.received() == whole and stat.S_ISFIFO((d / "fifo").lstat().st_mode)
