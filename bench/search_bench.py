"""End-to-end benchmark of RawECCs.generate on fixed workloads.

Each workload runs in a child interpreter of its own (bench/harness.py), so its peak RSS is its
own; the search's progress lines go to /dev/null.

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
import sys

from harness import best_of, run_child

CLIFFORD_T = ("h", "t", "x", "cx")  # generate adds tdg, the adjoint of t
H_CX = ("h", "cx")

CHILD = r"""
import vurn_dravnik as vd
gates, nqubits, size = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
gate_list = [vd.Gate.from_name(name) for name in gates]
evaluator = vd.Evaluator(nqubits)
start = time.perf_counter()
raw, counters = vd.RawECCs.generate(evaluator, gate_list, size)
report(seconds=time.perf_counter() - start, counters=counters)
"""


def workloads(max_size, quick):
    clifford_top = min(max_size, 6) if quick else max_size
    for size in range(4, clifford_top + 1):
        yield "Clifford+T", CLIFFORD_T, 3, size
    for size in (4, 5):
        yield "h, cx", H_CX, 3, size
    yield "h, cx", H_CX, 4, 5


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
            result = best_of(args.repeat, lambda: run_child(CHILD, (json.dumps(list(gates)), nqubits, size), args.timeout))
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
