"""Shared by bench_gradients.py and its peer script: hardware-efficient ansatz shapes
(RY/RZ layers, CNOT ladder) and the observable, in plain Python data."""
import random

# (qubits, parameters)
SHAPES = [(12, 20), (12, 500), (16, 20), (16, 192), (20, 20), (20, 500)]


def ansatz_gates(n, params):
    """("ry"|"rz", qubit, parameter index) and ("cx", control, target), in circuit order."""
    gates, k = [], 0
    while k < params:
        for q in range(n):
            for name in ("ry", "rz"):
                if k < params:
                    gates.append((name, q, k))
                    k += 1
        gates.extend(("cx", q, q + 1) for q in range(n - 1))
    return gates


def observable(n):
    """Z_q Z_q+1 couplings and one X field, as ("Z0 Z1", coefficient) pairs."""
    return [(f"Z{q} Z{q + 1}", 0.5) for q in range(n - 1)] + [("X0", 0.25)]


def angles(params, seed=1):
    rng = random.Random(seed)
    return [rng.uniform(-3, 3) for _ in range(params)]
