"""End-to-end benchmark of the proof export and the prover file.

- export: IdentityProver.export_proof (build limits: additional size 3, count limit 50,000,000) for
  every identity of the classes that is not an assumption, Clifford+T (h, t, x, cx; generate adds tdg)
  on 3 qubits up to size 4; proofs per second, and states per second, a state being an identity the
  bounded search visits (the size of prove_identity_with_visited's set, counted in a separate run),
  which the best-first search then retraces.
- file: IdentityProver.dump_postcard and IdentityProver.from_postcard of the prover built on Clifford+T
  on 3 qubits up to size 5: the file's size and MB/s (10^6 bytes per second) each way, the read
  timed twice: right after the write in the child that built the prover (as a program that builds,
  stores and reloads does; held to 200 MB/s with the write), and alone in a fresh child, where the
  first touch of the loaded prover's memory (some 13 MB of hash tables) is part of the time; peak
  resident memory of both children.

Each measurement runs in a child interpreter of its own (bench/harness.py); the classes are made once
and stored in an ECC file. The search lines of export_proof go to /dev/null with the child's output.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/proof_bench.py [--repeat K]
"""
import argparse
import json
import sys
import tempfile
from pathlib import Path

from harness import best_of, run_child

CLIFFORD_T = ("h", "t", "x", "cx")

MAKE_CLASSES = r"""
import vurn_dravnik as vd
gates, size, path = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
raw, _ = vd.RawECCs.generate(vd.Evaluator(3), [vd.Gate.from_name(g) for g in gates], size)
raw.simplify().dump_postcard(path)
report()
"""

EXPORT = r"""
import vurn_dravnik as vd
eccs = vd.ECCs.from_postcard(sys.argv[1])
prover = vd.IdentityProver.build_from_eccs(eccs)
assumed = set(prover.get_assumed())
ids = sorted({i for i, _, _ in eccs.to_identity_circuits()} - assumed)
start = time.perf_counter()
proofs = [prover.export_proof(i, 3, 50000000) for i in ids]
seconds = time.perf_counter() - start
states = sum(len(prover.prove_identity_with_visited(i, 3, 50000000)[1]) for i in ids)
sizes = [len(p.raw) for p in proofs if p is not None]
slowest = 0.0
for i in ids:
    t = time.perf_counter()
    prover.export_proof(i, 3, 50000000)
    slowest = max(slowest, time.perf_counter() - t)
report(seconds=seconds, identities=len(ids), proofs=len(sizes), states=states, entries=sum(sizes),
       largest=max(sizes), slowest=slowest)
"""

WRITE = r"""
import vurn_dravnik as vd
eccs = vd.ECCs.from_postcard(sys.argv[1])
prover = vd.IdentityProver.build_from_eccs(eccs)
start = time.perf_counter()
prover.dump_postcard(sys.argv[2])
seconds = time.perf_counter() - start
start = time.perf_counter()
back = vd.IdentityProver.from_postcard(sys.argv[2])
read_seconds = time.perf_counter() - start
assert back.get_assumed() == prover.get_assumed()
report(seconds=seconds, read_seconds=read_seconds, bytes=os.path.getsize(sys.argv[2]),
       assumptions=len(prover.get_assumed()))
"""

READ = r"""
import vurn_dravnik as vd
start = time.perf_counter()
prover = vd.IdentityProver.from_postcard(sys.argv[1])
seconds = time.perf_counter() - start
report(seconds=seconds, bytes=os.path.getsize(sys.argv[1]), assumptions=len(prover.get_assumed()))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per child (default 600)")
    parser.add_argument("--repeat", type=int, default=1, help="children per measurement; the fastest is reported")
    args = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        classes = {}
        for size in (4, 5):
            classes[size] = Path(tmp) / f"clifford_t_{size}.ecc"
            made = run_child(MAKE_CLASSES, (json.dumps(CLIFFORD_T), size, classes[size]), args.timeout)
            if isinstance(made, str):
                print(f"classes of size {size}: {made}")
                return 1

        print("| export_proof | qubits | size | identities | proofs | time (s) | proofs/s | states | states/s "
              "| entries (mean) | slowest (ms) | peak RSS (MiB) |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        r = best_of(args.repeat, lambda: run_child(EXPORT, (classes[4],), args.timeout))
        if isinstance(r, str):
            failures += 1
            print(f"| Clifford+T | 3 | 4 | {r} | | | | | | | | |")
        else:
            s = r["seconds"]
            print(f"| Clifford+T | 3 | 4 | {r['identities']:,} | {r['proofs']:,} | {s:.3f} | {r['proofs'] / s:,.0f} | "
                  f"{r['states']:,} | {r['states'] / s:,.0f} | {r['entries'] / r['proofs']:.1f} | "
                  f"{r['slowest'] * 1000:.2f} | {r['rss_kib'] / 1024:.1f} |", flush=True)

        print()
        print("| prover file | qubits | size | assumptions | file (MB) | write (s) | write MB/s | read (s) | read MB/s "
              "| read, fresh process (s) | read MB/s, fresh | peak RSS write (MiB) | peak RSS read, fresh (MiB) |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        path = Path(tmp) / "clifford_t_5.prover"
        writes = [run_child(WRITE, (classes[5], path), args.timeout) for _ in range(max(1, args.repeat))]
        w = next((x for x in writes if isinstance(x, str)), None)
        if w is None:  # each step's fastest run; the largest peak memory
            w = min(writes, key=lambda x: x["seconds"])
            w["read_seconds"] = min(x["read_seconds"] for x in writes)
            w["rss_kib"] = max(x["rss_kib"] for x in writes)
        rd = w if isinstance(w, str) else best_of(args.repeat, lambda: run_child(READ, (path,), args.timeout))
        if isinstance(rd, str):
            failures += 1
            print(f"| Clifford+T | 3 | 5 | {rd} | | | | | | | | | |")
        else:
            mb = w["bytes"] / 1e6
            rates = mb / w["seconds"], mb / w["read_seconds"], mb / rd["seconds"]
            print(f"| Clifford+T | 3 | 5 | {w['assumptions']} | {mb:.2f} | {w['seconds']:.4f} | {rates[0]:,.0f} | "
                  f"{w['read_seconds']:.4f} | {rates[1]:,.0f} | {rd['seconds']:.4f} | {rates[2]:,.0f} | "
                  f"{w['rss_kib'] / 1024:.1f} | {rd['rss_kib'] / 1024:.1f} |", flush=True)
            if min(rates[:2]) < 200:
                print("the prover file moved below 200 MB/s", file=sys.stderr)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
