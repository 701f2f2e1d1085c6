"""The ECC file: ECCs.dump_postcard and ECCs.from_postcard. Files are pinned to bytes worked out by
hand from the format; a file is untrusted input, so malformed ones fail with ValueError."""
import os
import random
import stat
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd
from helpers import ecc_file, load_eccs, load_in_child, panics, read_varint, varint

END = "Failed to read postcard data: Hit the end of buffer, expected more data"
VARINT = "Failed to read postcard data: Found a varint that didn't terminate. Is the usize too big for this platform?"
UTF8 = "Failed to read postcard data: Tried to parse invalid utf-8"
SERDE = "Failed to read postcard data: Serde Deserialization Error"
MISSING = "No such file or directory (os error 2)"

# One class on one qubit: the empty circuit, then h(0) h(0), both with the identity (0).
WORKED = bytes.fromhex("01 02 00 80 80 80 08 02 01 68 00 ff 01 68 00 ff 80 80 80 08 01")


def dumped(eccs, path):
    eccs.dump_postcard(str(path))
    return path.read_bytes()


def test_worked_example_both_ways(tmp_path):
    eccs = load_eccs(tmp_path, WORKED)
    assert (len(eccs), eccs.nqubits) == (1, 1)
    assert str(eccs.to_list()[0]) == "ECC {\n\t,\n\th(0) h(0),\n}"
    assert dumped(eccs, tmp_path / "again") == WORKED


def test_classes_of_a_search_written_byte_by_byte(tmp_path):
    """h and x on one qubit up to size 2: whatever the evaluator, three circuits are the identity and
    the others are alone, in the class order (pair lists element by element, a prefix first)."""
    gates = [vd.Gate.from_name("x"), vd.Gate.from_name("h")]
    eccs = vd.RawECCs.generate(vd.Evaluator(1), gates, 2)[0].simplify()
    identity = "80 80 80 08"  # (0): 0x01000000
    h, x = "01 68 00 ff", "01 78 00 ff"  # text of length 1, qubit 0, no second qubit
    expected = bytes.fromhex(" ".join([
        "05",                                                              # five classes
        "03", "00", identity, "02", h, h, identity, "02", x, x, identity,  # [], h h, x x
        "01", "01", h, identity,                                           # h
        "01", "02", h, x, identity,                                        # h x
        "01", "01", x, identity,                                           # x
        "01", "02", x, h, identity,                                        # x h
        "01",                                                              # one qubit
    ]))
    assert dumped(eccs, tmp_path / "hx.ecc") == expected


@pytest.mark.parametrize("data, classes, nqubits, written", [
    (bytes([0x00, 0x03]), 0, 3, None),
    (bytes([0x01, 0x00, 0x03]), 1, 3, None),                       # a class without pairs
    (bytes([0x81, 0x00, 0x00, 0x80, 0x00]), 1, 0, "01 00 00"),     # counts longer than needed
    (WORKED + b"\xde\xad\x80", 1, 1, WORKED.hex()),               # bytes after the qubit count
    (bytes([0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F]), 0, 2**32 - 1, None),
    (bytes([0x00]) + b"\x80" * 9 + b"\x00", 0, 0, "00 00"),        # a ten-byte qubit count
])
def test_reader_takes_what_the_format_allows(tmp_path, data, classes, nqubits, written):
    eccs = load_eccs(tmp_path, data)
    assert (len(eccs), eccs.nqubits) == (classes, nqubits)
    # Written back in the shortest form, without what follows.
    assert dumped(eccs, tmp_path / "back") == (data if written is None else bytes.fromhex(written))


TEXT_8193 = bytes([0x01, 0x01, 0x01]) + varint(8193) + b"g" * 8193


@pytest.mark.parametrize("data, message", [
    (WORKED[:-1], END),                                             # no qubit count
    (b"", END),
    (bytes([0x01, 0x01, 0x01, 0x01, 0x68, 0x00]), END),             # second qubit byte missing
    (bytes([0x80, 0x80, 0x80, 0x80, 0x10]), VARINT),                # class count of 2^32
    (bytes([0x01, 0x80, 0x80, 0x80, 0x80, 0x80]), VARINT),          # pair count of six bytes
    (bytes([0x01, 0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x1F]), VARINT),  # text length
    (bytes([0x01, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x01]), VARINT),  # permutation word
    (bytes([0x00]) + b"\x80" * 9 + b"\x02", VARINT),                # qubit count: a tenth byte above 1
    (bytes([0x00]) + b"\x80" * 10 + b"\x00", VARINT),               # qubit count of eleven bytes
    (bytes([0x00, 0x80, 0x80, 0x80, 0x80, 0x10]), SERDE),           # 2^32 qubits
    (bytes([0x01, 0x01, 0x01, 0x02, 0xC3, 0x28, 0x00, 0xFF]), UTF8),
    (TEXT_8193, END),                                               # longer than any gate text may be
])
def test_every_decoding_error(tmp_path, data, message):
    with pytest.raises(ValueError) as err:
        load_eccs(tmp_path, data)
    assert type(err.value) is ValueError and str(err.value) == message


def test_truncated_and_garbage_files_fail_cleanly(tmp_path):
    """Every cut of a real file fails with the end-of-buffer error; random bytes and random changes of
    a real file give an ECCs, a decoding ValueError or the unknown-gate failure, never a crash."""
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "cx")]
    whole = dumped(vd.RawECCs.generate(vd.Evaluator(2), gates, 3)[0].simplify(), tmp_path / "real")
    for cut in range(len(whole)):
        with pytest.raises(ValueError, match="^" + END + "$"):
            load_eccs(tmp_path, whole[:cut])
    rng = random.Random(10)
    outcomes = set()
    for attempt in range(600):
        if attempt % 2:
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
        else:
            data = bytearray(whole)
            for _ in range(rng.randrange(1, 4)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            data = bytes(data)
        try:
            load_eccs(tmp_path, data)
            outcomes.add("read")
        except ValueError as e:
            assert str(e) in (END, VARINT, UTF8, SERDE), str(e)
            outcomes.add(str(e))
        except BaseException as e:  # the unknown-gate internal failure
            assert type(e).__name__ == "PanicException" and str(e).startswith("Failed to deserialize Gate16 from ")
            outcomes.add("gate")
    assert {"read", END, "gate"} <= outcomes


def test_huge_counts_in_tiny_files_take_no_memory(tmp_path):
    """Counts of 2^32 - 1 classes, pairs and instructions in files of a few bytes: the end-of-buffer
    error, in a child whose peak resident set stays small (every count reserving its elements would
    take gigabytes)."""
    huge = bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x0F])
    cases = [huge + b"\x00", b"\x01" + huge + b"\x00\x00", b"\x01\x01" + huge + b"\x01\x68\x00\xff"]
    messages, peak_mib = load_in_child(tmp_path, cases, "ECCs.from_postcard")
    assert messages == [END] * 3
    assert peak_mib < 256


def test_unknown_gate_text_is_an_internal_failure(tmp_path):
    panics(lambda: load_eccs(tmp_path, ecc_file([[([("foo", 0, 255)], (0,))]], 1)),
           "Failed to deserialize Gate16 from foo")
    # The text must be the display text exactly, parameters included.
    panics(lambda: load_eccs(tmp_path, ecc_file([[([("rz", 0, 255)], (0,))]], 1)), "Failed to deserialize Gate16 from rz")
    eccs = load_eccs(tmp_path, ecc_file([[([("rz(pi/3)", 0, 255)], (0,))]], 1))
    assert str(eccs.to_list()[0]) == "ECC {\n\trz(pi/3)(0),\n}"


def test_gate_made_in_another_process(tmp_path):
    """A file naming a gate created elsewhere loads once the same gate exists in this process."""
    np = pytest.importorskip("numpy")
    matrix = [[0.28, 0.96], [0.96, -0.28]]  # self-adjoint, equal to no built-in gate
    path = tmp_path / "own.ecc"
    subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import numpy as np, vurn_dravnik as vd
        g = vd.Gate("ecc-file-own", [], np.array({matrix!r}, dtype=complex))
        vd.RawECCs.generate(vd.Evaluator(1), [g], 2)[0].simplify().dump_postcard({str(path)!r})
    """)], check=True, capture_output=True)
    panics(lambda: vd.ECCs.from_postcard(str(path)), "Failed to deserialize Gate16 from ecc-file-own")
    vd.Gate("ecc-file-own", [], np.array(matrix, dtype=complex))
    assert "ecc-file-own(0) ecc-file-own(0)" in str(vd.ECCs.from_postcard(str(path)))


def test_gate_whose_text_loads_as_another_is_not_written(tmp_path):
    """Two gates with one display text: a file naming the second would load as the first."""
    np = pytest.importorskip("numpy")
    first = vd.Gate("ecc-file-twin", [], np.array([[0.6, 0.8], [0.8, -0.6]], dtype=complex))
    second = vd.Gate("ecc-file-twin", [], np.array([[0.8, 0.6], [0.6, -0.8]], dtype=complex))
    assert first != second
    eccs = vd.RawECCs.generate(vd.Evaluator(1), [second], 2)[0].simplify()
    message = panics(lambda: eccs.dump_postcard(str(tmp_path / "twin.ecc")))
    assert message.startswith("Cannot store ") and "its text ecc-file-twin loads as " in message
    # Classes of the first twin are written and load as they were.
    fine = vd.RawECCs.generate(vd.Evaluator(1), [first], 2)[0].simplify()
    fine.dump_postcard(str(tmp_path / "first.ecc"))
    assert vd.ECCs.from_postcard(str(tmp_path / "first.ecc")) == fine


def test_round_trip_of_a_search(tmp_path):
    """Clifford+T (h, t, x, cx; tdg added) on 3 qubits up to size 5: simplified, written, read back
    and written again gives the same bytes and equal classes."""
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "x", "cx")]
    eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, 5)[0].simplify()
    first = dumped(eccs, tmp_path / "first")
    assert dumped(eccs, tmp_path / "twice") == first
    back = vd.ECCs.from_postcard(str(tmp_path / "first"))
    assert back == eccs and back.nqubits == 3 and len(back) == len(eccs)
    assert dumped(back, tmp_path / "second") == first
    # The bytes read the way the format says: counts, then the first circuit of each class as it prints.
    at = 0

    def take_varint():
        nonlocal at
        value, at = read_varint(first, at)
        return value

    assert take_varint() == len(eccs)
    for ecc in eccs.to_list():
        circuits = ecc.circuits()
        assert take_varint() == len(circuits)
        for index in range(len(circuits)):
            words = []
            for _ in range(take_varint()):
                n = take_varint()
                text = first[at:at + n].decode()
                q = [b for b in first[at + n:at + n + 2] if b != 255]
                at += n + 2
                words.append(f"{text}({', '.join(map(str, q))})")
            perm = take_varint()
            assert perm >> 24 == 3
            if index == 0:
                assert " ".join(words) == " ".join(map(str, circuits[0]))
    assert take_varint() == 3 and at == len(first)


def test_os_errors(tmp_path):
    eccs = load_eccs(tmp_path, WORKED)
    missing = str(tmp_path / "no" / "such.ecc")
    with pytest.raises(OSError) as err:
        vd.ECCs.from_postcard(missing)
    assert type(err.value) is OSError and str(err.value) == "Failed to open file: " + MISSING
    for write in (eccs.dump_postcard, eccs.dump_quartz):
        with pytest.raises(OSError) as err:
            write(missing)
        assert type(err.value) is OSError and str(err.value) == "Failed to create file: " + MISSING
        with pytest.raises(OSError, match=r"^Failed to create file: Is a directory \(os error 21\)$"):
            write(str(tmp_path))
        with pytest.raises(OSError, match="^Failed to create file: file name contained an unexpected NUL byte$"):
            write(str(tmp_path / "a\0b"))
    assert not (tmp_path / "no").exists()
    # A directory opens, but reading it fails: the end of the data.
    with pytest.raises(ValueError, match="^" + END + "$"):
        vd.ECCs.from_postcard(str(tmp_path))
    with pytest.raises(ValueError, match="^Failed to write postcard data: The serialize buffer is full$"):
        eccs.dump_postcard("/dev/full")
    with pytest.raises(ValueError, match=r"^Failed to write JSON: No space left on device \(os error 28\)$"):
        eccs.dump_quartz("/dev/full")
    # The path must be a str.
    for call in (eccs.dump_postcard, vd.ECCs.from_postcard, eccs.dump_quartz):
        with pytest.raises(TypeError, match="^argument 'filepath': "):
            call(tmp_path / "path-object")
    assert eccs.dump_postcard(filepath=str(tmp_path / "keyword")) is None


@pytest.mark.parametrize("umask", [0o022, 0o077, 0])
def test_files_made_with_mode_0666_before_umask_and_truncated(tmp_path, umask):
    eccs = load_eccs(tmp_path, WORKED)
    old = os.umask(umask)
    try:
        for name, write in (("f.ecc", eccs.dump_postcard), ("f.json", eccs.dump_quartz)):
            path = tmp_path / name
            write(str(path))
            assert stat.S_IMODE(path.stat().st_mode) == 0o666 & ~umask
            path.write_bytes(b"x" * 10000)
            write(str(path))
            assert path.stat().st_size < 10000
    finally:
        os.umask(old)
    assert (tmp_path / "f.ecc").read_bytes() == WORKED
