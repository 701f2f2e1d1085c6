"""Exact unitaries of circuits, built with numpy from the gates' matrices alone: the answer the
circuit operations are checked against. A gate matrix takes its first listed qubit as its most
significant bit; qubit q is bit q of a state index; after the instructions, the trailing
permutation moves wire k to wire perm[k]."""
import pytest

try:
    import numpy as np
except ImportError:
    np = None

requires_numpy = pytest.mark.skipif(np is None, reason="needs numpy")


def embed(matrix, qubits, n):
    """The gate's matrix acting on `qubits` of n qubits."""
    k = len(qubits)
    full = np.zeros((2**n, 2**n), dtype=complex)
    for col in range(2**n):
        sub_col = sum(((col >> q) & 1) << (k - 1 - t) for t, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for sub_row in range(2**k):
            row = rest | sum(((sub_row >> (k - 1 - t)) & 1) << q for t, q in enumerate(qubits))
            full[row, col] += matrix[sub_row, sub_col]
    return full


def wire_move(perm, n):
    """The permutation matrix that carries wire k to wire perm[k]; wires beyond perm stay."""
    images = list(perm) + list(range(len(perm), n))
    full = np.zeros((2**n, 2**n), dtype=complex)
    for i in range(2**n):
        full[sum(((i >> k) & 1) << images[k] for k in range(n)), i] = 1
    return full


def unitary(circ, n=None):
    """The circuit's unitary on n qubits (at least its own)."""
    n = circ.nqubits() if n is None else n
    assert n >= circ.nqubits()
    u = np.eye(2**n, dtype=complex)
    for ins in circ.instrs:
        u = embed(ins.gate.matrix, list(ins.qargs), n) @ u
    return wire_move(circ.perm, n) @ u


def is_identity_up_to_phase(u):
    phase = u[0, 0]
    return abs(abs(phase) - 1) < 1e-9 and np.allclose(u / phase, np.eye(len(u)), atol=1e-9)
