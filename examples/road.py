"""The main road: enumerate the equivalence classes of small circuits over a gate set.

    PYTHONPATH=build/release/python python3 examples/road.py [SIZE]

The search writes its own progress lines to standard output as it goes.
"""
import sys
import time

import vurn_dravnik as vd

size = int(sys.argv[1]) if len(sys.argv) > 1 else 4
gates = [vd.Gate.from_name(name) for name in ("h", "t", "cx")]
evaluator = vd.Evaluator(3)

print(f"Searching circuits of up to {size} instructions over h, t, cx (tdg added) on 3 qubits", flush=True)
start = time.perf_counter()
raw, (explored, evaluated, pairs) = vd.RawECCs.generate(evaluator, gates, size)
seconds = time.perf_counter() - start

print(f"classes of circuits below size {size} (circuits explored): {explored}")
print(f"circuits evaluated: {evaluated}, permutation pairs offered: {pairs}")
print(f"time: {seconds:.3f} s")
