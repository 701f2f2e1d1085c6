"""The prover file: IdentityProver.dump_postcard and IdentityProver.from_postcard. Small files are pinned to
bytes worked out by hand; a loaded prover answers like the one written; a file is untrusted input, so
malformed ones fail with ValueError (or, for a gate no one registered, the internal failure)."""
import json
import os
import stat
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd
from helpers import load_in_child, packed, panics, read_varint, varint

END = "Failed to read postcard data: Hit the end of buffer, expected more data"
VARINT = "Failed to read postcard data: Found a varint that didn't terminate. Is the usize too big for this platform?"
UTF8 = "Failed to read postcard data: Tried to parse invalid utf-8"
MISSING = "No such file or directory (os error 2)"

# h(0) h(0) with the identity (0), assumed and proved; nothing in the map.
EXAMPLE = bytes.fromhex("01 02 01 68 00 ff 01 68 00 ff 80 80 80 08 01 02 01 68 00 ff 01 68 00 ff 80 80 80 08 00")
# Nothing assumed or proved; x(0) maps to h(0) z(0) h(0).
ONE_ENTRY = bytes.fromhex("00 00 01"
                          "01 01 78 00 ff 80 80 80 08"                           # x(0) (0)
                          "01 03 01 68 00 ff 01 7a 00 ff 01 68 00 ff 80 80 80 08")  # one circuit: h(0) z(0) h(0) (0)


def circuit(instrs, images):
    """A stored circuit: instruction count, instructions (text, first qubit, second qubit), permutation word."""
    out = bytearray(varint(len(instrs)))
    for text, q0, q1 in instrs:
        raw = text.encode()
        out += varint(len(raw)) + raw + bytes([q0, q1])
    return bytes(out + varint(packed(images)))


def prover_file(assume, proved, entries):
    out = bytearray(varint(len(assume)) + b"".join(circuit(*c) for c in assume))
    out += varint(len(proved)) + b"".join(circuit(*c) for c in proved)
    out += varint(len(entries))
    for key, circuits in entries:
        out += circuit(*key) + varint(len(circuits)) + b"".join(circuit(*c) for c in circuits)
    return bytes(out)


def load(tmp_path, data, name="hand.prover"):
    path = tmp_path / name
    path.write_bytes(data)
    return vd.IdentityProver.from_postcard(str(path))


def dumped(prover, path):
    prover.dump_postcard(str(path))
    return path.read_bytes()


def ident(*names, perm=(0,)):
    return vd.IdentityCirc.from_python({"instrs": [(n, (0, 255)) for n in names], "perm": {"raw": packed(perm)}})


_built = {}


def clifford_t(size):
    """(classes, prover) of Clifford+T on 3 qubits, made once per session."""
    if size not in _built:
        gates = [vd.Gate.from_name(n) for n in ("h", "t", "x", "cx")]
        eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, size)[0].simplify()
        _built[size] = (eccs, vd.IdentityProver.build_from_eccs(eccs))
    return _built[size]


def test_small_files_both_ways(tmp_path):
    hh = [("h", 0, 255)] * 2
    assert prover_file([(hh, (0,))], [(hh, (0,))], []) == EXAMPLE
    p = load(tmp_path, EXAMPLE)
    assert type(p) is vd.IdentityProver and p.get_assumed() == [ident("h", "h")]
    assert dumped(p, tmp_path / "again") == EXAMPLE
    # Bytes after the map are never read.
    assert dumped(load(tmp_path, EXAMPLE + b"\xde\xad\x80"), tmp_path / "trailing") == EXAMPLE

    assert prover_file([], [], [(([("x", 0, 255)], (0,)), [([("h", 0, 255), ("z", 0, 255), ("h", 0, 255)], (0,))])]) \
        == ONE_ENTRY
    q = load(tmp_path, ONE_ENTRY)
    assert q.get_assumed() == [] and dumped(q, tmp_path / "entry") == ONE_ENTRY
    # Its entry could rewrite x h z h, but nothing is proved, so no rule applies.
    xhzh = ident("x", "h", "z", "h").inner.rotate_representative()
    assert q.par_apply_rules(xhzh, 2) == []
    result, visited = q.prove_identity_with_visited(xhzh, 2, 100)
    assert result == xhzh and visited == {xhzh}
    assert q.export_proof(xhzh, 2, 100) is None
    # Added, it becomes an assumption; the rule of that rewrite, h z h x, is a rotation of it, so
    # the rewrite now applies, though it proves nothing.
    assert q.add_identity(xhzh, 2, 100) is True and q.get_assumed() == [xhzh]
    assert q.par_apply_rules(xhzh, 2) == [ident(*"hzhhzh").inner.rotate_representative()]
    assert q.export_proof(xhzh, 2, 100) is None


def test_loaded_prover_answers_like_the_one_written(tmp_path):
    eccs, p = clifford_t(4)
    q = load(tmp_path, dumped(p, tmp_path / "p"))
    assert q.get_assumed() == p.get_assumed()
    ids = sorted({i for i, _, _ in eccs.to_identity_circuits()})
    exported = 0
    for i in ids:
        assert q.par_apply_rules(i, 2) == p.par_apply_rules(i, 2)
        assert q.prove_identity_with_visited(i, 1, 40) == p.prove_identity_with_visited(i, 1, 40)
        proof = p.export_proof(i, 3, 1000)
        assert q.export_proof(i, 3, 1000) == proof
        exported += proof is not None
    assert exported > 100
    # Growing both alike.
    bigger = sorted({i for i, _, _ in clifford_t(5)[0].to_identity_circuits()})
    for i in bigger[:300]:
        assert q.add_identity(i, 1, 200) == p.add_identity(i, 1, 200)
        assert q.add_identity_search(i, 1, 50) == p.add_identity_search(i, 1, 50)
    assert q.get_assumed() == p.get_assumed()


def read_circuit(data, at):
    n, at = read_varint(data, at)
    instrs = []
    for _ in range(n):
        k, at = read_varint(data, at)
        instrs.append((data[at:at + k].decode(), (data[at + k], data[at + k + 1])))
        at += k + 2
    perm, at = read_varint(data, at)
    return {"instrs": instrs, "perm": {"raw": perm}}, at


def test_a_written_prover_reads_as_the_format_says(tmp_path):
    """The bytes of a built prover decoded by hand: its assumptions in order, a set of distinct proved
    identities holding them, and a map whose keys are distinct and whose entries rewrite."""
    eccs, p = clifford_t(4)
    data = dumped(p, tmp_path / "p")
    at = 0
    sections = []
    for _ in range(2):
        n, at = read_varint(data, at)
        section = []
        for _ in range(n):
            c, at = read_circuit(data, at)
            section.append(vd.IdentityCirc.from_python(c))
        sections.append(section)
    assume, proved = sections
    assert assume == p.get_assumed()
    assert len(set(proved)) == len(proved) and set(assume) <= set(proved)
    n, at = read_varint(data, at)
    keys = []
    for _ in range(n):
        key, at = read_circuit(data, at)
        keys.append(json.dumps(key))
        k, at = read_varint(data, at)
        for _ in range(k):
            _, at = read_circuit(data, at)
    assert at == len(data) and len(set(keys)) == len(keys) > len(eccs)
    # Written again from the loaded prover: the same parts, perhaps in another order.
    again = dumped(load(tmp_path, data), tmp_path / "again")
    assert len(again) == len(data) and sorted(again) == sorted(data)


def test_every_cut_and_decoding_error(tmp_path):
    whole = dumped(clifford_t(3)[1], tmp_path / "p")
    step = max(1, len(whole) // 400)
    for cut in list(range(0, len(whole), step)) + [len(whole) - 1]:
        with pytest.raises(ValueError) as err:
            load(tmp_path, whole[:cut])
        assert type(err.value) is ValueError and str(err.value) == END
    for data, message in [
        (b"", END),
        (bytes([0x80, 0x80, 0x80, 0x80, 0x10]), VARINT),                 # an assumption count of 2^32
        (bytes([0x00, 0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80]), VARINT),  # an instruction count of six bytes
        (bytes([0x01, 0x01, 0x02, 0xC3, 0x28, 0x00, 0xFF]), UTF8),
        (bytes([0x01, 0x01]) + varint(8193) + b"g" * 8193, END),        # longer than a gate text may be
    ]:
        with pytest.raises(ValueError) as err:
            load(tmp_path, data)
        assert str(err.value) == message
    panics(lambda: load(tmp_path, prover_file([([("foo", 0, 255)], (0,))], [], [])),
           "Failed to deserialize Gate16 from foo")


def test_huge_counts_in_tiny_files_take_no_memory(tmp_path):
    """Counts of 2^32 - 1 assumptions, proved identities, entries, circuits and instructions in files of
    a few bytes: the end-of-buffer error, in a child whose peak resident set stays small."""
    huge = bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x0F])
    empty = circuit([], ())
    cases = [huge, b"\x00" + huge, b"\x00\x00" + huge, b"\x00\x00\x01" + empty + huge, b"\x01" + huge + b"\x01h"]
    messages, peak_mib = load_in_child(tmp_path, cases, "IdentityProver.from_postcard")
    assert messages == [END] * len(cases)
    assert peak_mib < 256


def test_loaded_entries_are_checked_when_used(tmp_path):
    """Entries no build makes load as they are; using them fails with an internal failure."""
    data = prover_file(
        [([("x", 0, 255), ("x", 3, 255)], (0,)),                  # a qubit beyond the permutation
         ([("x", 0, 255), ("x", 0, 255)], (0,) * 0)],             # no permutation at all
        [],
        [(([("x", 0, 255)], (0,)), [([("x", 5, 255)], (0,))])])  # a stored circuit on qubit 5
    p = load(tmp_path, data)
    first, second = p.get_assumed()
    for identity in (first, second, ident("x", "x")):
        panics(lambda: p.par_apply_rules(identity, 2))
        panics(lambda: p.export_proof(identity, 2, 100))
    panics(lambda: p.add_identity(ident("x", "x"), 2, 100))
    assert p.get_assumed() == [first, second]


def test_gate_made_in_another_process(tmp_path):
    np = pytest.importorskip("numpy")
    matrix = [[0.96, 0.28], [0.28, -0.96]]  # self-adjoint, equal to no other gate of the tests
    path = tmp_path / "own.prover"
    subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import numpy as np, vurn_dravnik as vd
        g = vd.Gate("prover-file-own", [], np.array({matrix!r}, dtype=complex))
        eccs = vd.RawECCs.generate(vd.Evaluator(1), [g, vd.Gate.from_name("h")], 2)[0].simplify()
        vd.IdentityProver.build_from_eccs(eccs).dump_postcard({str(path)!r})
    """)], check=True, capture_output=True, env=dict(os.environ, PYTHONPATH=os.path.dirname(vd.__file__)))
    panics(lambda: vd.IdentityProver.from_postcard(str(path)), "Failed to deserialize Gate16 from prover-file-own")
    vd.Gate("prover-file-own", [], np.array(matrix, dtype=complex))
    assumed = vd.IdentityProver.from_postcard(str(path)).get_assumed()
    assert "Identity { prover-file-own(0) prover-file-own(0) (0) }" in map(str, assumed)


def test_os_errors_and_arguments(tmp_path):
    p = load(tmp_path, EXAMPLE)
    missing = str(tmp_path / "no" / "such.prover")
    with pytest.raises(OSError) as err:
        vd.IdentityProver.from_postcard(missing)
    assert type(err.value) is OSError and str(err.value) == "Failed to open file: " + MISSING
    with pytest.raises(OSError) as err:
        p.dump_postcard(missing)
    assert type(err.value) is OSError and str(err.value) == "Failed to create file: " + MISSING
    with pytest.raises(OSError, match=r"^Failed to create file: Is a directory \(os error 21\)$"):
        p.dump_postcard(str(tmp_path))
    with pytest.raises(ValueError, match="^" + END + "$"):
        vd.IdentityProver.from_postcard(str(tmp_path))
    with pytest.raises(ValueError, match="^Failed to write postcard data: The serialize buffer is full$"):
        p.dump_postcard("/dev/full")
    for call in (p.dump_postcard, vd.IdentityProver.from_postcard):
        with pytest.raises(TypeError, match="^argument 'filepath': "):
            call(tmp_path / "path-object")
    assert p.dump_postcard(filepath=str(tmp_path / "keyword")) is None
    assert vd.IdentityProver.from_postcard(filepath=str(tmp_path / "keyword")).get_assumed() == p.get_assumed()


@pytest.mark.parametrize("umask", [0o022, 0o077, 0])
def test_mode_0666_before_umask_and_truncated(tmp_path, umask):
    p = load(tmp_path, EXAMPLE)
    old = os.umask(umask)
    try:
        path = tmp_path / "f.prover"
        p.dump_postcard(str(path))
        assert stat.S_IMODE(path.stat().st_mode) == 0o666 & ~umask
        path.write_bytes(b"x" * 10000)
        p.dump_postcard(str(path))
    finally:
        os.umask(old)
    assert path.read_bytes() == EXAMPLE
