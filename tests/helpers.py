"""Shared test helpers."""
import json
import os
import subprocess
import sys
import textwrap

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


def siphash13(data, k0=0, k1=0):
    """SipHash-1-3 of `data` under the keys (k0, k1), as an unsigned 64-bit int."""
    mask = 2**64 - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & mask; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask; v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask; v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)

    whole = len(data) - len(data) % 8
    blocks = [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)]
    blocks.append((len(data) & 0xFF) << 56 | int.from_bytes(data[whole:], "little"))
    for m in blocks:
        v[3] ^= m
        sip_round()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3):
        sip_round()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


# --------------------------------------------------------------------------- ECC files by hand

def varint(n):
    """An unsigned integer in 7-bit groups, least significant first, bit 7 set on all but the last byte."""
    out = bytearray()
    while True:
        low, n = n & 0x7F, n >> 7
        out.append(low | (0x80 if n else 0))
        if not n:
            return bytes(out)


def inverse_perm(p):
    """The inverse of a permutation given as its tuple of images."""
    inv = [0] * len(p)
    for i, image in enumerate(p):
        inv[image] = i
    return tuple(inv)


def read_varint(data, at):
    """The unsigned integer in 7-bit groups that starts at `data[at]`, and the position after it."""
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def packed(images):
    """A permutation's packed word: image i in the 3 bits from bit 3*i, the length from bit 24."""
    return sum(p << 3 * i for i, p in enumerate(images)) | len(images) << 24


def ecc_file(classes, nqubits):
    """The ECC file of `classes`: each class a list of (instructions, permutation images), each
    instruction (gate text, first qubit, second qubit or 255)."""
    out = bytearray(varint(len(classes)))
    for pairs in classes:
        out += varint(len(pairs))
        for instrs, images in pairs:
            out += varint(len(instrs))
            for text, q0, q1 in instrs:
                raw = text.encode()
                out += varint(len(raw)) + raw + bytes([q0, q1])
            out += varint(packed(images))
    return bytes(out + varint(nqubits))


def load_eccs(tmp_path, data, name="hand.ecc"):
    """The ECCs read from a file holding `data`."""
    import vurn_dravnik as vd
    path = tmp_path / name
    path.write_bytes(data)
    return vd.ECCs.from_postcard(str(path))


def load_in_child(tmp_path, cases, load):
    """Writes each byte string of `cases` to a file and loads it with `vurn_dravnik.<load>` in a child
    interpreter; returns the messages of the ValueErrors and the child's peak resident set in MiB."""
    import vurn_dravnik as vd
    code = textwrap.dedent(f"""
        import json, vurn_dravnik as vd
        messages = []
        for i, data in enumerate({cases!r}):
            path = {str(tmp_path)!r} + f"/huge{{i}}"
            open(path, "wb").write(data)
            try:
                vd.{load}(path)
            except ValueError as e:
                messages.append(str(e))
        with open("/proc/self/status") as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        print(json.dumps([messages, peak / 1024]))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(vd.__file__)))
    return json.loads(done.stdout)
