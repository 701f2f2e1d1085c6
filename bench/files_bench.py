"""End-to-end benchmark of the road after the search: RawECCs.simplify, ECCs.dump_postcard,
ECCs.from_postcard and ECCs.dump_quartz on the classes of Clifford+T (h, t, x, cx; generate adds
tdg) on 3 qubits, against the search that produced them.

Each size runs in a child interpreter of its own (bench/harness.py), so its peak RSS is its own;
the search's progress lines go to /dev/null. Files go to a temporary directory.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/files_bench.py [--min-size N] [--max-size N] [--repeat K]

With --repeat K every size runs K times (each in a fresh child) and each step's fastest time is
reported; peak RSS is the largest of the runs. MB/s is the ECC file's size (10^6 bytes) over the
time to write or read it. "steps" is simplify + write + read + Quartz, which must stay below the
search time; the check at the end holds it to that from size 6 on, and the file to 200 MB/s.
The last columns time ECCs.to_identity_circuits (Python objects included), the next step of the
road, on its own.
"""
import argparse
import json
import sys
import tempfile

from harness import run_child

GATES = ("h", "t", "x", "cx")
STEPS = ("search", "simplify", "write", "read", "quartz", "identities")

CHILD = r"""
import vurn_dravnik as vd
size, directory = int(sys.argv[1]), sys.argv[2]
gates = [vd.Gate.from_name(name) for name in json.loads(sys.argv[3])]
ecc_path, json_path = f"{directory}/classes-{size}.ecc", f"{directory}/classes-{size}.json"
times = {}
start = time.perf_counter()
raw, _ = vd.RawECCs.generate(vd.Evaluator(3), gates, size)
times["search"] = time.perf_counter() - start
start = time.perf_counter()
eccs = raw.simplify()
times["simplify"] = time.perf_counter() - start
start = time.perf_counter()
eccs.dump_postcard(ecc_path)
times["write"] = time.perf_counter() - start
start = time.perf_counter()
back = vd.ECCs.from_postcard(ecc_path)
times["read"] = time.perf_counter() - start
start = time.perf_counter()
eccs.dump_quartz(json_path)
times["quartz"] = time.perf_counter() - start
start = time.perf_counter()
identities = eccs.to_identity_circuits()
times["identities"] = time.perf_counter() - start
assert back == eccs
report(times=times, classes=len(eccs), multi=len(eccs.filter_single()), identities=len(identities),
       ecc_bytes=os.path.getsize(ecc_path), json_bytes=os.path.getsize(json_path))
"""


def measure(size, directory, repeat, timeout):
    """Each step's fastest time over `repeat` children, the largest peak RSS; or why there is none."""
    best = None
    for _ in range(max(1, repeat)):
        result = run_child(CHILD, (size, directory, json.dumps(GATES)), timeout)
        if isinstance(result, str):
            return result
        if best is None:
            best = result
        else:
            best["times"] = {k: min(best["times"][k], result["times"][k]) for k in STEPS}
            best["rss_kib"] = max(best["rss_kib"], result["rss_kib"])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--min-size", type=int, default=5)
    parser.add_argument("--max-size", type=int, default=8)
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per child (default 600)")
    parser.add_argument("--repeat", type=int, default=1, help="children per size; each step's fastest time")
    args = parser.parse_args()

    print("| size | classes | with 2+ circuits | search (s) | simplify (s) | write (s) | read (s) | Quartz (s) "
          "| steps / search | ECC file (MB) | write MB/s | read MB/s | Quartz JSON (MB) | peak RSS (MiB) "
          "| identities | identities (s) |")
    print("|" + "---|" * 16)
    failures = []
    with tempfile.TemporaryDirectory(prefix="files_bench") as directory:
        for size in range(args.min_size, args.max_size + 1):
            result = measure(size, directory, args.repeat, args.timeout)
            if isinstance(result, str):
                failures.append(f"size {size}: {result}")
                print(f"| {size} | {result} |" + " |" * 15, flush=True)
                continue
            t = result["times"]
            steps = t["simplify"] + t["write"] + t["read"] + t["quartz"]
            mb = result["ecc_bytes"] / 1e6
            write_rate, read_rate = mb / t["write"], mb / t["read"]
            print(f"| {size} | {result['classes']:,} | {result['multi']:,} | {t['search']:.3f} | "
                  f"{t['simplify']:.3f} | {t['write']:.3f} | {t['read']:.3f} | {t['quartz']:.3f} | "
                  f"{steps / t['search']:.2f} | {mb:.2f} | {write_rate:,.0f} | {read_rate:,.0f} | "
                  f"{result['json_bytes'] / 1e6:.2f} | {result['rss_kib'] / 1024:.1f} | "
                  f"{result['identities']:,} | {t['identities']:.3f} |", flush=True)
            if size >= 6 and steps >= t["search"]:
                failures.append(f"size {size}: the steps take {steps:.3f} s, the search {t['search']:.3f} s")
            if size >= 6 and min(write_rate, read_rate) < 200:
                failures.append(f"size {size}: the file moves at {min(write_rate, read_rate):.0f} MB/s")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
