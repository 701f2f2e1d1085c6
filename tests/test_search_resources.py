"""Memory the search and the evaluator take, measured as the peak resident set of a child process,
and the worker pool the search runs on."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

import vurn_dravnik as vd

from test_search import PROGRESS

# The peak is read from /proc: getrusage's figure carries over the parent's across exec.
CHILD_PRELUDE = """
import json, sys
import vurn_dravnik as vd

def report(**fields):
    with open("/proc/self/status") as status:
        peak_kib = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    fields["peak_mib"] = peak_kib / 1024
    print(json.dumps(fields), file=sys.stderr)
"""


def run_child(body):
    """Runs `body` after the prelude in a fresh interpreter; returns (its standard output, the
    fields it reported)."""
    code = CHILD_PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return done.stdout, json.loads(done.stderr.strip().splitlines()[-1])


@pytest.mark.parametrize("n", [9, 20, 27])
def test_evaluators_too_large_to_key_fail_before_allocating(n):
    # A 27-qubit state takes 2 GiB; the evaluator would make two of them.
    _, got = run_child(f"""
        try:
            vd.Evaluator({n})
            report(error=None)
        except BaseException as e:
            report(error=type(e).__name__, message=str(e))
    """)
    assert got["error"] == "PanicException"
    assert got["message"] == "Permutation length must be less than or equal to 8"
    assert got["peak_mib"] < 256


def test_long_instruction_list_searches_in_bounded_memory():
    """Clifford+T on 3 qubits, the list given 100 times over: the classes, the explored circuits
    and the progress lines of the list given once, in a fraction of the memory that buffering
    whole rounds of 2,048 circuits would take (some 430 MiB)."""
    out, got = run_child("""
        names = [("h", 1), ("t", 1), ("tdg", 1), ("x", 1), ("cx", 2)]
        once = [vd.Instr(vd.Gate.from_name(g), [q]) for g, k in names if k == 1 for q in range(3)]
        once += [vd.Instr(vd.Gate.from_name("cx"), [a, b]) for a in range(3) for b in range(3) if a != b]
        ev = vd.Evaluator(3)
        single = vd.RawECCs.search(ev, once, 5)[1]
        sys.stdout.flush()
        print("--", flush=True)
        repeated = vd.RawECCs.search(ev, once * 100, 5)[1]
        report(single=single, repeated=repeated, ninstrs=len(once))
    """)
    ninstrs, single, repeated = got["ninstrs"], got["single"], got["repeated"]
    assert ninstrs == 18
    assert repeated[0] == single[0] > 2048
    assert repeated[1] == single[0] * ninstrs * 100
    first, second = out.split("--\n")
    rows = [[PROGRESS.fullmatch(line).groups() for line in part.splitlines()] for part in (first, second)]
    assert len(rows[0]) == len(rows[1]) == (single[0] + 399) // 400
    for a, b in zip(*rows):
        assert a[:4] == b[:4]  # explored, circuit, queued, classes
        assert int(b[4]) == int(a[0]) * ninstrs * 100
    assert got["peak_mib"] < 256


def test_pool_larger_than_the_machine_has_its_size_and_stays_silent(gates, capfd):
    """RAYON_NUM_THREADS at four times the processors: that many threads run the search and the
    identity-subset check, the classes are those of the usual pool, and nothing reaches stderr."""
    names = ("h", "t", "cx")
    size = 4 * len(os.sched_getaffinity(0))
    code = textwrap.dedent(f"""
        import json, os
        import vurn_dravnik as vd
        ev = vd.Evaluator(3)
        raw, counters = vd.RawECCs.generate(ev, [vd.Gate.from_name(n) for n in {names!r}], 5)
        raw.check_identity_subset(raw, ev)
        print(json.dumps([counters, len(raw.simplify().to_list()), len(os.listdir("/proc/self/task"))]))
    """)
    env = dict(os.environ, RAYON_NUM_THREADS=str(size))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, check=True)
    assert done.stderr == b""
    counters, nclasses, threads = json.loads(done.stdout.splitlines()[-1])
    raw, expected = vd.RawECCs.generate(vd.Evaluator(3), [gates[n] for n in names], 5)
    capfd.readouterr()
    assert counters == list(expected)
    assert nclasses == len(raw.simplify().to_list())
    assert threads >= size  # the calling thread and size - 1 workers
