"""A worker pool the process cannot run: refused before any worker starts, as a PanicException on
every call that needs the pool, naming the variable, its value and the limit; the interpreter lives
on. Sizes within the limits run as asked. Each case runs in a child, whose pool is its own."""
import json
import os
import re
import subprocess
import sys
import textwrap
import uuid

import pytest

import vurn_dravnik as vd

MODULE_PATH = os.path.dirname(vd.__file__)
NOBODY = 65534
REFUSAL = (r"RAYON_NUM_THREADS={} asks for more worker threads than this process can run: the pool may "
           r"have at most (\d+), since (.+)")
SEARCH = ("h", "t", "cx")  # on 3 qubits up to size 5

CHILD = """
import json, os, resource, sys
{setup}
import vurn_dravnik as vd

def threads():
    return len(os.listdir("/proc/self/task"))

def attempt(call):
    try:
        call()
        return ["ok"]
    except BaseException as e:
        return [type(e).__name__, str(e)]

def search():
    ev = vd.Evaluator(3)
    raw, counters = vd.RawECCs.generate(ev, [vd.Gate.from_name(n) for n in {search!r}], 5)
    raw.check_identity_subset(raw, ev)
    return list(counters), len(raw.simplify().to_list())
"""


def run_child(size, body, setup="", **kwargs):
    code = CHILD.format(setup=textwrap.dedent(setup), search=SEARCH) + textwrap.dedent(body)
    env = dict(os.environ, PYTHONPATH=MODULE_PATH, RAYON_NUM_THREADS=str(size))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=600,
                          **kwargs)


def last_json(done):
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def assert_refused(got, size, reason):
    """`got` is [exception type, message]: the refusal of `size`, for `reason` (a regex)."""
    assert got[0] == "PanicException", got
    m = re.fullmatch(REFUSAL.format(size), got[1])
    assert m, got[1]
    assert 1 <= int(m[1]) < size
    assert re.fullmatch(reason, m[2]), m[2]


def search_under(size, refused, reason, usual, setup, **kwargs):
    """Runs the search in a child set up by `setup`: refused before any worker starts for `reason`
    (a regex), or run with the usual result and nothing on stderr."""
    done = run_child(size, """
        result = attempt(lambda: print(json.dumps(search())))
        print(json.dumps([result, threads()]))
    """, setup=setup, **kwargs)
    result, threads = last_json(done)
    if refused:
        assert_refused(result, size, reason)
        assert threads == 1
    else:
        assert result == ["ok"]
        assert json.loads(done.stdout.splitlines()[-2]) == usual
        assert done.stderr == ""


@pytest.fixture(scope="module")
def usual():
    """The counters and class count of the search on this process's own pool."""
    ev = vd.Evaluator(3)
    raw, counters = vd.RawECCs.generate(ev, [vd.Gate.from_name(n) for n in SEARCH], 5)
    return [list(counters), len(raw.simplify().to_list())]


@pytest.mark.parametrize("size", [2**31, 2**32, 2**32 + 1, 99999999999])
def test_a_size_no_pool_can_have_ends_in_the_exception(size):
    # These wrapped in a cast to int: an abort, a pool of one, or MemoryError.
    done = run_child(size, "search()")
    assert done.returncode == 1
    assert "MemoryError" not in done.stderr and "terminate called" not in done.stderr
    last = done.stderr.splitlines()[-1]
    prefix = "pyo3_runtime.PanicException: "
    assert last.startswith(prefix)
    assert_refused(["PanicException", last[len(prefix):]], size, ".+")
    # Reported where it happens, as every internal failure is.
    assert re.match(r"thread '<unnamed>' panicked at .+\n" + REFUSAL.format(size), done.stderr)


def test_a_refused_pool_fails_every_call_that_needs_it_and_touches_nothing(tmp_path):
    raw = vd.RawECCs.generate(vd.Evaluator(3), [vd.Gate.from_name(n) for n in ("h", "cx")], 3)[0]
    eccs = raw.simplify()
    eccs.dump_postcard(str(tmp_path / "in.ecc"))
    vd.IdentityProver.build_from_eccs(eccs).dump_postcard(str(tmp_path / "in.prover"))
    (tmp_path / "out.json").write_text("kept")
    done = run_child(2**32, f"""
        results = {{"search": attempt(search), "again": attempt(search)}}
        eccs = vd.ECCs.from_postcard({str(tmp_path / "in.ecc")!r})
        results["quartz"] = attempt(lambda: eccs.dump_quartz({str(tmp_path / "out.json")!r}))
        results["identities"] = attempt(eccs.to_identity_circuits)
        results["build"] = attempt(lambda: vd.IdentityProver.build_from_eccs(eccs))
        results["load"] = attempt(lambda: vd.IdentityProver.from_postcard({str(tmp_path / "in.prover")!r}))
        results["classes"] = len(eccs.to_list())
        results["threads"] = threads()
        print(json.dumps(results))
    """)
    got = last_json(done)
    assert_refused(got["search"], 2**32, ".+")
    for call in ("again", "quartz", "identities", "build", "load"):
        assert got[call] == got["search"], call
    assert got["classes"] == len(eccs.to_list())
    assert got["threads"] == 1
    assert (tmp_path / "out.json").read_text() == "kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ecc", "in.prover", "out.json"]


@pytest.fixture(scope="module")
def unprivileged():
    """Keyword arguments that run a child as an unprivileged user: as root, whom the kernel does not
    hold to the process limit, the child becomes nobody."""
    if os.geteuid() != 0:
        return {}
    kwargs = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
    try:
        probe = subprocess.run([sys.executable, "-c", "import vurn_dravnik"], capture_output=True, text=True,
                               env=dict(os.environ, PYTHONPATH=MODULE_PATH), **kwargs)
        why = probe.stderr.strip()[-200:] if probe.returncode else None
    except OSError as e:  # the interpreter itself cannot be run
        why = str(e)
    if why:
        pytest.skip(f"nobody cannot run this interpreter with the module: {why}")
    return kwargs


NPROC = r"the user's process limit \(RLIMIT_NPROC\) allows 1500 threads, this process runs \d+ and \d+ are kept " \
        r"for other uses"


@pytest.mark.parametrize("size, refused", [(100000, True), (3000, True), (1000, False)])
def test_process_limit_of_an_unprivileged_user(unprivileged, usual, size, refused):
    search_under(size, refused, NPROC, usual, "resource.setrlimit(resource.RLIMIT_NPROC, (1500, 1500))",
                 **unprivileged)


def pids_hierarchy():
    """A cgroup hierarchy with the pids controller that this process may make groups in, or None."""
    if os.geteuid() != 0:
        return None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            head, _, tail = line.partition(" - ")
            point = head.split()[4]
            fstype, _, options = tail.split()[:3]
            if fstype == "cgroup" and "pids" in options.split(","):
                return point
            if fstype == "cgroup2":
                try:
                    with open(os.path.join(point, "cgroup.subtree_control")) as c:
                        if "pids" in c.read().split():
                            return point
                except OSError:
                    pass
    return None


@pytest.fixture
def pids_cgroup():
    """A new cgroup whose pids.max is 600."""
    root = pids_hierarchy()
    if root is None:
        pytest.skip("no cgroup pids controller this process may make groups under")
    path = os.path.join(root, f"vd-pool-{uuid.uuid4().hex[:8]}")
    try:
        os.mkdir(path)
    except OSError as e:
        pytest.skip(f"cannot make a pids cgroup: {e}")
    try:
        with open(os.path.join(path, "pids.max"), "w") as f:
            f.write("600")
        yield path
    finally:
        os.rmdir(path)


@pytest.mark.parametrize("size, refused", [(2000, True), (400, False)])
def test_pids_limit_of_the_cgroup(pids_cgroup, usual, size, refused):
    setup = f"""
        with open({os.path.join(pids_cgroup, "cgroup.procs")!r}, "w") as f:
            f.write(str(os.getpid()))
    """
    reason = rf"the pids\.max of cgroup {re.escape(pids_cgroup)} allows 600 threads, the cgroup runs 1 and \d+ " \
             r"are kept for other uses"
    search_under(size, refused, reason, usual, setup)
