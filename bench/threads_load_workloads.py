"""Workloads of bench_threads_load.py, as plain gate lists that both sides build from.

ROWS: name -> (kind, size). A layered circuit of `layers` layers: RY and RZ on every
qubit, then CNOTs down the line.
"""

ROWS = {
    "run 12": ("run", 12), "run 14": ("run", 14), "run 16": ("run", 16), "run 18": ("run", 18),
    "run 20": ("run", 20), "run 22": ("run", 22),
    "noisy shots 10": ("noisy", 10),
    "MPSQVM 24": ("mps", 24),
    "StateVector.evolve 14": ("sv", 14), "StateVector.evolve 16": ("sv", 16),
    "DensityMatrix.evolve 8": ("dm", 8),
    "Unitary 9": ("unitary", 9),
    "gradients 14": ("gradients", 14),
    "expval_hamiltonian 16": ("expval", 16),
    "transpile 16000 gates": ("transpile", 16),
}

# Layers per kind: the large runs take seconds on one thread, so they get fewer.
LAYERS = {"run": 6, "sv": 6, "dm": 4, "unitary": 4, "mps": 4, "gradients": 4, "expval": 6, "noisy": 2}
NOISY_SHOTS = 200
NOISE_P = 0.01
TRANSPILE_GATES = 16000


def layers_for(kind, n):
    if kind == "run" and n >= 20:
        return 2
    return LAYERS.get(kind, 6)


def layered(n, depth, shift=0.0):
    """[(name, qubits, angle)] of the layered circuit."""
    gates = []
    for d in range(depth):
        for q in range(n):
            gates.append(("ry", (q,), 0.1 * (q + d) + 0.3 + shift))
            gates.append(("rz", (q,), 0.07 * (q + 2 * d) + 0.1 + shift))
        for q in range(n - 1):
            gates.append(("cx", (q, q + 1), None))
    return gates


def transpile_gates(n, count):
    """`count` gates on `n` qubits: RY/RZ and CNOTs between any two qubits (fixed pattern)."""
    gates = []
    k = 0
    while len(gates) < count:
        a, b = k % n, (k * 7 + 3) % n
        if a == b:
            b = (b + 1) % n
        gates.append(("ry", (a,), 0.01 * k))
        gates.append(("cx", (a, b), None))
        gates.append(("rz", (b,), 0.02 * k))
        k += 1
    return gates[:count]


def grid_edges(n):
    """A square grid of (isqrt(n) + 1)^2 nodes, numbered row by row."""
    import math
    side = math.isqrt(n) + 1
    return [[r * side + c, r * side + c + 1] for r in range(side) for c in range(side - 1)] + \
           [[r * side + c, (r + 1) * side + c] for r in range(side - 1) for c in range(side)]


def hamiltonian_terms(n):
    """Three terms: Z0 Z1, X of the middle qubit, Y0 Z(n-1)."""
    return [({0: "Z", 1: "Z"}, 1.0), ({n // 2: "X"}, 0.5), ({0: "Y", n - 1: "Z"}, 0.25)]


def ising_terms(n):
    return [({q: "Z", q + 1: "Z"}, 1.0) for q in range(n - 1)] + [({q: "X"}, 0.5) for q in range(n)]
