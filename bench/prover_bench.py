"""End-to-end benchmark of IdentityProver.build_from_eccs on the classes of fixed searches.

The classes of each workload are made once (in a child) and stored in an ECC file; each build
then runs in a child interpreter of its own (bench/harness.py) with the worker pool sized by
RAYON_NUM_THREADS, so its peak RSS is its own and every thread count builds from the same classes.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/prover_bench.py [--threads 1,4,8] [--repeat K]

Columns: classes is the number of classes; identities the distinct identities the build adds
(shortest first), and identities/s their number over the build's time; assumptions the
identities it could not derive.
"""
import argparse
import json
import sys
import tempfile
from pathlib import Path

from harness import best_of, run_child

CLIFFORD_T = ("h", "t", "x", "cx")  # generate adds tdg, the adjoint of t
H_CX = ("h", "cx")

MAKE_CLASSES = r"""
import vurn_dravnik as vd
gates, nqubits, size, path = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
raw, _ = vd.RawECCs.generate(vd.Evaluator(nqubits), [vd.Gate.from_name(g) for g in gates], size)
raw.simplify().dump_postcard(path)
report()
"""

BUILD = r"""
import vurn_dravnik as vd
eccs = vd.ECCs.from_postcard(sys.argv[1])
identities = len({i for i, _, _ in eccs.to_identity_circuits()})
start = time.perf_counter()
prover = vd.IdentityProver.build_from_eccs(eccs)
seconds = time.perf_counter() - start
report(seconds=seconds, classes=len(eccs), identities=identities, assumptions=len(prover.get_assumed()))
"""

WORKLOADS = [("h, cx", H_CX, 3, size) for size in (3, 4, 5)] + [("Clifford+T", CLIFFORD_T, 3, size)
                                                                for size in (3, 4, 5)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", default="1,4,8", help="worker counts, comma-separated (default 1,4,8)")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per build (default 600)")
    parser.add_argument("--repeat", type=int, default=1, help="runs per build; the fastest is reported")
    args = parser.parse_args()
    threads = [int(t) for t in args.threads.split(",")]

    print("| workload | qubits | size | threads | classes | identities | time (s) | identities/s | assumptions "
          "| peak RSS (MiB) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for label, gates, nqubits, size in WORKLOADS:
            path = Path(tmp) / f"{len(gates)}-{nqubits}-{size}.ecc"
            made = run_child(MAKE_CLASSES, (json.dumps(list(gates)), nqubits, size, path), args.timeout)
            for n in threads:
                result = made if isinstance(made, str) else best_of(
                    args.repeat, lambda: run_child(BUILD, (path,), args.timeout, env={"RAYON_NUM_THREADS": str(n)}))
                if isinstance(result, str):
                    failures += 1
                    print(f"| {label} | {nqubits} | {size} | {n} | {result} | | | | | |", flush=True)
                    continue
                seconds = result["seconds"]
                rate = result["identities"] / seconds if seconds > 0 else float("inf")
                print(f"| {label} | {nqubits} | {size} | {n} | {result['classes']:,} | {result['identities']:,} | "
                      f"{seconds:.3f} | {rate:,.0f} | {result['assumptions']:,} | {result['rss_kib'] / 1024:.1f} |",
                      flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
