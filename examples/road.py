"""The main road: enumerate the equivalence classes of small circuits over a gate set, simplify them,
store them as an ECC file and as Quartz JSON, read the file back, turn the classes into canonical
identity circuits, build the identity prover from the classes, store it and read it back, prove a
few identities and export the proof of one.

    PYTHONPATH=build/release/python python3 examples/road.py [SIZE] [DIRECTORY]

SIZE is the largest circuit size (default 4). The three files are written into DIRECTORY when one
is given (it must exist), else into a temporary directory that is removed at the end. The search
and the proof export write their own progress lines to standard output as they go, the prover's
build its two lines to standard error.
"""
import os
import sys
import tempfile
import time

import vurn_dravnik as vd


def timed(label, step):
    start = time.perf_counter()
    result = step()
    print(f"{label:<34} {time.perf_counter() - start:8.3f} s", flush=True)
    return result


def road(size, directory):
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "cx")]
    evaluator = vd.Evaluator(3)
    ecc_path = os.path.join(directory, f"clifford_t_3q_{size}.ecc")
    json_path = os.path.join(directory, f"clifford_t_3q_{size}.json")
    prover_path = os.path.join(directory, f"clifford_t_3q_{size}.prover")

    print(f"Searching circuits of up to {size} instructions over h, t, cx (tdg added) on 3 qubits", flush=True)
    raw, (explored, evaluated, pairs) = timed("search", lambda: vd.RawECCs.generate(evaluator, gates, size))
    eccs = timed("simplify", raw.simplify)
    timed("write the ECC file", lambda: eccs.dump_postcard(ecc_path))
    timed("write the Quartz JSON", lambda: eccs.dump_quartz(json_path))
    back = timed("read the ECC file", lambda: vd.ECCs.from_postcard(ecc_path))
    if back != eccs:
        print("the classes read back differ from those written", file=sys.stderr)
        return 1
    identities = timed("identity circuits", eccs.to_identity_circuits)

    multi = eccs.filter_single()
    circuits = sum(len(ecc.circuits()) for ecc in multi.to_list())
    print(f"circuits explored (classes below size {size}, and the empty circuit): {explored:,}")
    print(f"circuits evaluated: {evaluated:,}, permutation pairs offered: {pairs:,}")
    print(f"classes: {len(eccs):,}; with two or more circuits: {len(multi):,} ({circuits:,} circuits)")
    print(f"ECC file: {ecc_path} ({os.path.getsize(ecc_path):,} bytes), read back equal")
    print(f"Quartz JSON: {json_path} ({os.path.getsize(json_path):,} bytes)")
    distinct = len({identity for identity, _, _ in identities})
    print(f"identity circuits: {len(identities):,}, of them distinct: {distinct:,}")
    if identities:
        print(f"the smallest: {identities[0][0]}")

    # The prover keeps the identities it cannot derive from shorter ones as assumptions.
    limits = (3, 50_000_000)  # additional size and count limit, as the build's own
    prover = timed("build the prover", lambda: vd.IdentityProver.build_from_eccs(eccs))
    timed("write the prover file", lambda: prover.dump_postcard(prover_path))
    loaded = timed("read the prover file", lambda: vd.IdentityProver.from_postcard(prover_path))
    assumed = prover.get_assumed()
    if loaded.get_assumed() != assumed:
        print("the prover read back differs from the one written", file=sys.stderr)
        return 1
    print(f"prover: {len(assumed):,} assumptions; file {prover_path} ({os.path.getsize(prover_path):,} bytes)")
    derived = sorted({identity for identity, _, _ in identities} - set(assumed))
    if not derived:
        return 0
    few = derived[-3:]  # the longest ones
    results = timed(f"prove {len(few)} identities", lambda: [loaded.prove_identity(i, *limits) for i in few])
    for identity, result in zip(few, results):
        print(f"  {identity}: {'proved' if result is None else 'not proved'}")
    proof = timed("export one proof", lambda: loaded.export_proof(few[-1], *limits))
    if proof is None:
        print("the proved identity has no proof", file=sys.stderr)
        return 1
    print(f"proof of {few[-1]} ({repr(proof)} entries):")
    print(proof, end="")
    return 0


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    if len(sys.argv) > 2:
        return road(size, sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="vurn_dravnik_road") as directory:
        status = road(size, directory)
        print(f"(the temporary directory {directory} is removed now; name a directory to keep the files)")
        return status


if __name__ == "__main__":
    sys.exit(main())
