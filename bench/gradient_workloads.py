"""Shared by bench_gradients.py and its peer script: hardware-efficient ansatz shapes
(RY/RZ layers, CNOT ladder) and the observable, and the line of rotations whose length
grows, in plain Python data."""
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


# The line: gate k is RY on qubit k % 4 with parameter k, observable Z0 Z1; gate counts in
# steps of 4x.
LINE_QUBITS = 4
LINE_GATES = [1024, 4096, 16384, 65536]
LINE_OBSERVABLE = "Z0 Z1"


def line_gates(count):
    """("ry", qubit, parameter index) in circuit order."""
    return [("ry", k % LINE_QUBITS, k) for k in range(count)]


def checksum(gradients):
    """One number that two gradient vectors of the same workload share to rounding."""
    return sum(g * (1 + (k % 7)) for k, g in enumerate(gradients))


def angles(params, seed=1):
    rng = random.Random(seed)
    return [rng.uniform(-3, 3) for _ in range(params)]
