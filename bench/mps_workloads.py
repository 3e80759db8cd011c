"""Workloads of the matrix-product-state benchmark as plain gate lists, so that the
toolkit and a peer library build the same circuits. Standard library only."""
import math
import random

# (label, qubits, depth or shots)
GHZ = [10, 50, 100, 200]
BRICKWORK = [(20, 4), (20, 8), (20, 12), (40, 4), (40, 8), (60, 4), (60, 8), (60, 12)]
LADDER = [16, 24, 30]
SHOTS = [1000, 10000, 100000]
NOISY = [10, 20, 30]
# Marginal of three qubits (first, middle, last) after brickwork of depth 12 (bond 64).
PMEASURE = [15, 30, 60, 120]
PMEASURE_DEPTH = 12
# Evolution alone: brickwork without measurements, a run of no shots (the peer saves its
# chain).
EVOLUTION = [(15, 12), (30, 12), (60, 12), (120, 12), (30, 14), (60, 14)]
NOISE_P = 0.01
NOISY_SHOTS = 100


def ghz(n):
    gates = [("h", (0,), ())]
    gates += [("cx", (q, q + 1), ()) for q in range(n - 1)]
    return gates


def brickwork(n, depth, seed=1):
    rng = random.Random(seed * 1000 + n)
    gates = []
    for layer in range(depth):
        for q in range(n):
            gates.append(("u", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))))
        for q in range(layer % 2, n - 1, 2):
            gates.append(("cz" if layer % 2 else "cx", (q, q + 1), ()))
    return gates


def ladder(n, seed=2):
    """A product state through the long-range controlled-phase ladder of a Fourier transform."""
    rng = random.Random(seed + n)
    gates = [("u", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))) for q in range(n)]
    for j in reversed(range(n)):
        gates.append(("h", (j,), ()))
        for k in reversed(range(j)):
            gates.append(("cp", (k, j), (math.pi / 2 ** (j - k),)))
    return gates


def noisy_chain(n):
    gates = [("h", (q,), ()) for q in range(n)]
    gates += [("cx", (q, q + 1), ()) for q in range(n - 1)]
    return gates


def pmeasured(n):
    return [0, n // 2, n - 1]
