"""End-to-end benchmark of RawECCs.generate on fixed workloads.

Each workload runs in a subprocess of its own, so its peak RSS is its own. The child's
standard output (the search's progress lines on file descriptor 1) goes to /dev/null; the
child reports its results as one JSON line on a separate pipe.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/search_bench.py [--quick] [--max-size N] [--repeat K]

With --repeat K each workload runs K times (each in a fresh child) and the fastest run is
reported, which tames the noise of shared machines; peak RSS is the largest of the runs.

Columns: explored, evaluated and pairs are the three counters that generate returns
(circuits taken from the queue, circuits evaluated, permutation pairs offered to the map).
Explored is the empty circuit plus every class opened below the size limit, so it counts the
classes of circuits with fewer instructions than the size; evaluated / time is the rate.
"""
import argparse
import json
import os
import subprocess
import sys

CLIFFORD_T = ("h", "t", "x", "cx")  # generate adds tdg, the adjoint of t
H_CX = ("h", "cx")

CHILD = r"""
import json, os, resource, sys, time
import vurn_dravnik as vd
gates, nqubits, size, report = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
gate_list = [vd.Gate.from_name(name) for name in gates]
evaluator = vd.Evaluator(nqubits)
start = time.perf_counter()
raw, counters = vd.RawECCs.generate(evaluator, gate_list, size)
seconds = time.perf_counter() - start
rss_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
os.write(report, (json.dumps({"seconds": seconds, "counters": counters, "rss_kib": rss_kib}) + "\n").encode())
"""


def workloads(max_size, quick):
    clifford_top = min(max_size, 6) if quick else max_size
    for size in range(4, clifford_top + 1):
        yield "Clifford+T", CLIFFORD_T, 3, size
    for size in (4, 5):
        yield "h, cx", H_CX, 3, size
    yield "h, cx", H_CX, 4, 5


def run_one(gates, nqubits, size, timeout):
    """Runs one workload in a child; returns its report, or a string saying why there is none."""
    read_end, write_end = os.pipe()
    args = [sys.executable, "-c", CHILD, json.dumps(list(gates)), str(nqubits), str(size), str(write_end)]
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(write_end,))
    os.close(write_end)
    try:
        _, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        os.close(read_end)
        return f"timed out after {timeout:g} s"
    with os.fdopen(read_end) as report:
        text = report.read()
    if child.returncode != 0 or not text:
        last = stderr.decode(errors="replace").strip().splitlines()[-1:] or ["no output"]
        return f"failed (exit {child.returncode}): {last[0]}"
    return json.loads(text)


def best_of(repeat, gates, nqubits, size, timeout):
    """The fastest of `repeat` runs, with the largest peak RSS; a failed run ends the series."""
    best = None
    for _ in range(max(1, repeat)):
        result = run_one(gates, nqubits, size, timeout)
        if isinstance(result, str):
            return result
        if best is None or result["seconds"] < best["seconds"]:
            best = dict(result, rss_kib=max(result["rss_kib"], best["rss_kib"] if best else 0))
        else:
            best["rss_kib"] = max(best["rss_kib"], result["rss_kib"])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--max-size", type=int, default=9, help="largest size of the Clifford+T series (default 9)")
    parser.add_argument("--quick", action="store_true", help="CI-sized run: Clifford+T sizes up to 6")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per workload (default 600)")
    parser.add_argument("--repeat", type=int, default=1, help="runs per workload; the fastest is reported")
    args = parser.parse_args()

    print("| workload | qubits | size | time (s) | evaluations/s | explored | evaluated | pairs | peak RSS (MiB) |")
    print("|---|---|---|---|---|---|---|---|---|")
    failures, timed_out = 0, set()
    for label, gates, nqubits, size in workloads(args.max_size, args.quick):
        if (label, nqubits) in timed_out:
            # A larger size of a series whose smaller size timed out would time out too.
            result = "skipped: a smaller size timed out"
        else:
            result = best_of(args.repeat, gates, nqubits, size, args.timeout)
        if isinstance(result, str):
            if result.startswith("timed out"):
                timed_out.add((label, nqubits))
            elif not result.startswith("skipped"):
                failures += 1
            print(f"| {label} | {nqubits} | {size} | {result} | | | | | |", flush=True)
            continue
        seconds, counters = result["seconds"], result["counters"]
        rate = counters[1] / seconds if seconds > 0 else float("inf")
        print(f"| {label} | {nqubits} | {size} | {seconds:.3f} | {rate:,.0f} | {counters[0]:,} | "
              f"{counters[1]:,} | {counters[2]:,} | {result['rss_kib'] / 1024:.1f} |", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
