"""End-to-end benchmark of the cross-checks on raw maps: RawECCs.check_identity_subset (a map against
itself) and RawECCs.switch_evaluator, beside the RawECCs.generate that made the map.

Each workload runs in a child interpreter of its own (bench/harness.py) with the worker pool sized by
RAYON_NUM_THREADS, once with 1 thread and once with 8:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/queries_bench.py [--quick] [--max-size N] [--repeat K]

Every map must pass its own check, whatever evaluator the child draws: a failure is a fault, shown in
its row, and the benchmark exits non-zero. With --repeat K each workload runs K times and the fastest
check is reported.
"""
import argparse
import json
import sys

from harness import best_of, run_child

CLIFFORD_T = ("h", "t", "x", "cx")  # generate adds tdg, the adjoint of t
THREADS = (1, 8)

CHILD = r"""
import vurn_dravnik as vd
gates, nqubits, size = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
gate_list = [vd.Gate.from_name(name) for name in gates]
evaluator = vd.Evaluator(nqubits)
start = time.perf_counter()
raw, counters = vd.RawECCs.generate(evaluator, gate_list, size)
generated = time.perf_counter()
try:
    raw.check_identity_subset(raw, evaluator)
    failure = None
except BaseException as err:
    failure = str(err)
checked = time.perf_counter()
other = vd.Evaluator(nqubits)
switch_start = time.perf_counter()
switched = raw.switch_evaluator(other)
switch_end = time.perf_counter()
report(generate=generated - start, seconds=checked - generated, switch=switch_end - switch_start,
       failure=failure, counters=counters)
"""


def workloads(max_size, quick):
    top = min(max_size, 7) if quick else max_size
    for size in range(6, top + 1):
        yield "Clifford+T", CLIFFORD_T, 3, size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--max-size", type=int, default=9, help="largest size (default 9)")
    parser.add_argument("--quick", action="store_true", help="sizes 6 and 7 only")
    parser.add_argument("--timeout", type=float, default=1800.0, help="seconds per run (default 1800)")
    parser.add_argument("--repeat", type=int, default=1, help="runs per row; the fastest check is reported")
    args = parser.parse_args()

    print("| workload | qubits | size | threads | generate (s) | check (s) | switch (s) | check / generate "
          "| check speed-up 1 → 8 | peak RSS (MiB) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    failures = 0
    for label, gates, nqubits, size in workloads(args.max_size, args.quick):
        single = None
        for threads in THREADS:
            env = {"RAYON_NUM_THREADS": str(threads)}
            result = best_of(args.repeat, lambda: run_child(
                CHILD, (json.dumps(list(gates)), nqubits, size), args.timeout, env))
            row = f"| {label} | {nqubits} | {size} | {threads} |"
            if isinstance(result, str):
                failures += 1
                print(f"{row} {result} | | | | | |", flush=True)
                continue
            if result["failure"] is not None:
                failures += 1
                print(f"{row} {result['generate']:.3f} | failed: {result['failure']} | | | | |", flush=True)
                continue
            check = result["seconds"]
            speedup = ""
            if threads == 1:
                single = check
            elif single is not None and check > 0:
                speedup = f"{single / check:.1f}×"
            print(f"{row} {result['generate']:.3f} | {check:.3f} | {result['switch']:.3f} | "
                  f"{check / result['generate']:.2f} | {speedup} | {result['rss_kib'] / 1024:.1f} |", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
