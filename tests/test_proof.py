"""Proof and IdentityProver.export_proof: the class surface, every exported proof of generated classes
checked independently of the export, the search's lines on file descriptor 1 and its limit."""
import json
import os
import re
import subprocess
import sys
import textwrap
from collections import Counter

import pytest

import vurn_dravnik as vd
from helpers import panics
from unitaries import np, is_identity_up_to_phase, unitary

BUILD_LIMITS = (3, 50_000_000)
MODULE_PATH = os.path.dirname(vd.__file__)

_provers = {}


def prover(names, size):
    """(classes, prover) of a search over the named gates on 3 qubits, made once per session."""
    key = (names, size)
    if key not in _provers:
        gates = [vd.Gate.from_name(n) for n in names]
        eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, size)[0].simplify()
        _provers[key] = (eccs, vd.IdentityProver.build_from_eccs(eccs))
    return _provers[key]


def identities(eccs):
    """The distinct identities of the classes, shortest first."""
    return sorted({i for i, _, _ in eccs.to_identity_circuits()})


def hh():
    h = vd.Gate.from_name("h")
    return vd.Circ([h(0), h(0)]).rotate_representative()


def xx():
    x = vd.Gate.from_name("x")
    return vd.Circ([x(0), x(0)]).rotate_representative()


# --------------------------------------------------------------------------- the class

def test_entries_in_and_out():
    a, b = hh(), xx()
    p = vd.Proof([(a, (1, 1)), (b, None)])
    assert str(p) == "0: Identity { h(0) h(0) (0) } <- 1, 1\n1: Identity { x(0) x(0) (0) } <- ASSUME\n"
    assert repr(p) == "2"
    raw = p.raw
    assert raw == [(a, (1, 1)), (b, None)]
    assert type(raw[0]) is tuple and type(raw[0][1]) is tuple
    assert raw[0][0] is not p.raw[0][0]  # new objects on every call
    assert vd.Proof(raw) == p and vd.Proof(data=tuple(raw)) == p
    # Nothing is checked: indices out of range or pointing at themselves print back.
    odd = vd.Proof([(a, (7, 0)), (a, None), (b, (2**32 - 1, 1))])
    assert str(odd).splitlines() == ["0: Identity { h(0) h(0) (0) } <- 7, 0", "1: Identity { h(0) h(0) (0) } <- ASSUME",
                                     "2: Identity { x(0) x(0) (0) } <- 4294967295, 1"]
    empty = vd.Proof([])
    assert (str(empty), repr(empty), empty.raw) == ("", "0", [])
    assert type(p).__module__ == "builtins" and vd.Proof.__hash__ is None
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(AttributeError):
        p.raw = []


def test_order():
    a, b = hh(), xx()
    assert a < b
    ascending = [vd.Proof([]), vd.Proof([(a, None)]), vd.Proof([(a, None), (a, None)]), vd.Proof([(a, (0, 5))]),
                 vd.Proof([(a, (1, 0))]), vd.Proof([(a, (1, 2))]), vd.Proof([(b, None)])]
    for i, x in enumerate(ascending):
        for j, y in enumerate(ascending):
            assert (x < y, x <= y, x == y, x != y, x > y, x >= y) == (i < j, i <= j, i == j, i != j, i > j, i >= j)
    p = ascending[1]
    assert (p == [(a, None)]) is False and (p != None) is True  # noqa: E711
    for other in ([(a, None)], None, 3):
        with pytest.raises(TypeError):
            p < other


@pytest.mark.parametrize("data, error, message", [
    ("abc", TypeError, "argument 'data': Can't extract `str` to `Vec`"),
    (5, TypeError, "argument 'data': 'int' object cannot be converted to 'Sequence'"),
    ([1], TypeError, "argument 'data': 'int' object cannot be converted to 'PyTuple'"),
    ([[None, None]], TypeError, "argument 'data': 'list' object cannot be converted to 'PyTuple'"),
    ([("ID",)], TypeError, "argument 'data': expected tuple of length 2, but got tuple of length 1"),
    ([("CIRC", None)], TypeError, "argument 'data': 'Circ' object cannot be converted to 'IdentityCirc'"),
    ([("ID", 5)], TypeError, "argument 'data': 'int' object cannot be converted to 'PyTuple'"),
    ([("ID", [0, 1])], TypeError, "argument 'data': 'list' object cannot be converted to 'PyTuple'"),
    ([("ID", (1, 2, 3))], TypeError, "argument 'data': expected tuple of length 2, but got tuple of length 3"),
    ([("ID", ("a", 0))], TypeError, "argument 'data': 'str' object cannot be interpreted as an integer"),
    ([("ID", (-1, 0))], OverflowError, "can't convert negative int to unsigned"),
    ([("ID", (0, 2**32))], OverflowError, "out of range integral type conversion attempted"),
])
def test_constructor_errors(data, error, message):
    def fill(x):
        if isinstance(x, list):
            return [fill(y) for y in x]
        if isinstance(x, tuple):
            return tuple(fill(y) for y in x)
        return {"ID": hh(), "CIRC": hh().inner}.get(x, x) if isinstance(x, str) and x.isupper() else x

    with pytest.raises(error) as err:
        vd.Proof(fill(data))
    assert type(err.value) is error and str(err.value) == message
    with pytest.raises(TypeError):
        vd.Proof()


# --------------------------------------------------------------------------- the checker

ADJOINT = {"h": "h", "x": "x", "z": "z", "cx": "cx", "t": "tdg", "tdg": "t", "s": "sdg", "sdg": "s"}


def gates_of(identity):
    return Counter(str(i.gate) for i in identity.inner.instrs)


def one_rewrite_balances(derived, rewritten, rule):
    """A rewrite replaces a group c1 of `derived` by a circuit c: the rewritten identity holds c and the
    rest, the rule c and the adjoints of c1. So the gates of rule + derived - rewritten are those of c1
    and their adjoints, c1 non-empty and drawn from `derived`."""
    got, d, n = gates_of(rule), gates_of(derived), gates_of(rewritten)
    balance = {g: got[g] + d[g] - n[g] for g in set(got) | set(d) | set(n)}
    if any(v < 0 for v in balance.values()) or not any(balance.values()):
        return False
    for g, v in balance.items():
        a = ADJOINT[g]
        if a == g:
            if v % 2 or v // 2 > d[g]:
                return False
        elif v != balance.get(a, 0) or v > d[g] + d[a]:
            return False
    return True


def check_proof(proof, target, assumed):
    """What makes a proof, checked on its raw entries alone: entry 0 is the target; every index is in
    range; each identity occurs once; a walk from entry 0 meets every entry, in the order of the
    numbering (depth first, first premise first), and never an entry whose premises it is still
    walking (no cycle); an entry without premises is an assumption; an entry with premises (a, b) is
    one rewrite away from them, taking either as the rule; and, with numpy, every entry's exact
    unitary is the identity up to a global phase."""
    raw = proof.raw
    assert raw and raw[0][0] == target
    n = len(raw)
    assert len({identity for identity, _ in raw}) == n
    for _, pair in raw:
        assert pair is None or all(0 <= k < n for k in pair)
    order, seen, walking = [0], {0}, {0}
    stack = [(0, 0)]
    while stack:
        i, stage = stack.pop()
        pair = raw[i][1]
        if pair is None or stage == 2:
            walking.discard(i)
            continue
        stack.append((i, stage + 1))
        nxt = pair[stage]
        assert nxt not in walking, f"cycle through {nxt}"
        if nxt not in seen:
            seen.add(nxt)
            walking.add(nxt)
            order.append(nxt)
            stack.append((nxt, 0))
    assert order == list(range(n))
    for identity, pair in raw:
        if pair is None:
            assert identity in assumed, str(identity)
        else:
            a, b = raw[pair[0]][0], raw[pair[1]][0]
            assert one_rewrite_balances(identity, a, b) or one_rewrite_balances(identity, b, a), str(identity)
        if np is not None:
            assert is_identity_up_to_phase(unitary(identity.inner, 3)), str(identity)


@pytest.mark.parametrize("names, size", [(("h", "cx"), 4), (("h", "t", "x", "cx"), 3), (("h", "t", "x", "cx"), 4)])
def test_every_identity_of_generated_classes(names, size, capfd):
    eccs, p = prover(names, size)
    assumed = p.get_assumed()
    derived = 0
    for i in identities(eccs):
        proof = p.export_proof(i, *BUILD_LIMITS)
        if proof is None:
            # Out of the bounded search's reach: only an assumption can be.
            assert i in assumed and p.prove_identity(i, *BUILD_LIMITS) is not None
            continue
        check_proof(proof, i, assumed)
        if i in assumed:
            assert str(proof) == f"0: {i} <- ASSUME\n"
        derived += len(proof.raw) > 1
    assert derived >= 10
    capfd.readouterr()


def test_balance_of_one_rewrite():
    """x h z h: x replaced by h z h gives h z h h z h by the rule h z h x."""
    def ident(*names):
        return vd.IdentityCirc.from_python({"instrs": [(n, (0, 255)) for n in names], "perm": {"raw": 1 << 24}})

    derived, rewritten, rule = ident("x", "h", "z", "h"), ident(*"hzhhzh"), ident("h", "z", "h", "x")
    assert one_rewrite_balances(derived, rewritten, rule)
    assert one_rewrite_balances(derived, rule, rewritten)  # h z h replaced by x, the other way round
    assert not one_rewrite_balances(derived, ident("t", "tdg"), ident("x", "x"))
    assert not one_rewrite_balances(derived, derived, derived)  # half an x replaced
    assert not one_rewrite_balances(ident("t", "tdg"), ident("t", "tdg"), ident("t", "t"))  # a t without its adjoint


def test_the_checker_catches_broken_proofs():
    eccs, p = prover(("h", "t", "x", "cx"), 4)
    target = identities(eccs)[-1]
    raw = p.export_proof(target, *BUILD_LIMITS).raw
    assumed = p.get_assumed()
    check_proof(vd.Proof(raw), target, assumed)
    derived = next(k for k, (_, pair) in enumerate(raw) if pair is not None and k > 0)
    broken = [
        raw[1:] + raw[:1],                                                     # not the target first
        [(i, None if k == 0 else pair) for k, (i, pair) in enumerate(raw)],   # the target assumed
        [(i, (pair[0], len(raw)) if pair else pair) for i, pair in raw],      # out of range
        [(i, (0, 0) if k == derived else pair) for k, (i, pair) in enumerate(raw)],  # a cycle
        raw + [raw[-1]],                                                       # unreached, repeated
        [(i, (pair[1], pair[0]) if pair and pair[0] != pair[1] else pair) for i, pair in raw],  # renumbered
    ]
    for entries in broken:
        with pytest.raises(AssertionError):
            check_proof(vd.Proof(entries), target, assumed)


def test_proofs_do_not_depend_on_the_number_of_workers(tmp_path):
    eccs, _ = prover(("h", "t", "x", "cx"), 4)
    path = tmp_path / "classes.ecc"
    eccs.dump_postcard(str(path))
    script = textwrap.dedent("""
        import json, sys
        import vurn_dravnik as vd
        eccs = vd.ECCs.from_postcard(sys.argv[1])
        p = vd.IdentityProver.build_from_eccs(eccs)
        ids = sorted({i for i, _, _ in eccs.to_identity_circuits()})
        print(json.dumps([str(p.export_proof(i, 3, 50000000)) for i in ids]), file=sys.stderr)
    """)

    def run(threads):
        env = dict(os.environ, PYTHONPATH=MODULE_PATH, RAYON_NUM_THREADS=str(threads))
        done = subprocess.run([sys.executable, "-c", script, str(path)], env=env, capture_output=True, check=True,
                              text=True)
        return done.stdout, json.loads(done.stderr.splitlines()[-1])

    (out1, proofs1), (out8, proofs8) = run(1), run(8)
    assert proofs1 == proofs8 and out1 == out8
    assert sum(p.count("\n") > 1 for p in proofs1) >= 10


# --------------------------------------------------------------------------- the search's output

LINE = re.compile(r"^Exploring ([0-9a-f]+) (\d+) (Identity \{ .* \}) \((\d+) queued\)$")


def test_exploring_lines_on_standard_output(capfd):
    eccs, p = prover(("h", "t", "x", "cx"), 4)
    assumed = p.get_assumed()
    capfd.readouterr()
    lines_seen = 0
    for i in identities(eccs):
        proof = p.export_proof(i, *BUILD_LIMITS)
        out, err = capfd.readouterr()
        assert err == ""
        if proof is None:
            assert out == ""
            continue
        lines = out.splitlines()
        if i in assumed:
            assert out == ""  # proved at once
            continue
        # The first line is the root, exploring nothing queued before it.
        assert lines[0] == f"Exploring {i.hash_value():x} {len(i)} {i} (0 queued)"
        for line in lines:
            assert LINE.match(line), line
        lines_seen += len(lines)
    assert lines_seen > 0


def test_search_past_its_limit(capfd):
    """A limit of 0: the bounded search proves an identity reached in one step, but the table already
    holds the root: the limit line, then the failure. The table also counts rules and assumptions, so
    it can outgrow a limit that the bounded search kept to."""
    eccs, p = prover(("h", "t", "x", "cx"), 4)
    assumed = p.get_assumed()
    target = next(i for i in identities(eccs) if i not in assumed and p.prove_identity(i, 3, 0) is None)
    capfd.readouterr()
    panics(lambda: p.export_proof(target, 3, 0), "Failed to export proof for proved identity")
    assert capfd.readouterr().out == "Proof search exceeded limit of 0 states.\n"
    outgrown = 0
    for i in identities(eccs):
        if i in assumed:
            continue
        for limit in range(1, 40):
            if p.prove_identity(i, 3, limit) is not None:
                continue
            capfd.readouterr()
            try:
                p.export_proof(i, 3, limit)
                assert "exceeded" not in capfd.readouterr().out
            except BaseException as e:
                assert str(e) == "Failed to export proof for proved identity"
                lines = capfd.readouterr().out.splitlines()
                assert lines[-1] == f"Proof search exceeded limit of {limit} states."
                assert lines[0].startswith(f"Exploring {i.hash_value():x} ")
                assert all(LINE.match(line) for line in lines[:-1])
                outgrown += 1
            break
    assert outgrown > 0
