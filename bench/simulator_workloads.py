"""Circuits shared by bench_simulator.py and its peer script (standard library only): gate
lists of (name, qubits, params) as in routing_workloads."""
import math
import random

from routing_workloads import qaoa, qft

FAMILIES = ["layered", "qft"]
DEPTH = 10


def layered(n, depth=DEPTH, seed=1):
    """Random U3 on every qubit, then CNOT (even layers) or CZ (odd layers) on neighbours."""
    rng = random.Random(seed)
    out = []
    for layer in range(depth):
        out += [("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))) for q in range(n)]
        out += [("cz" if layer % 2 else "cx", (q, q + 1), ()) for q in range(layer % 2, n - 1, 2)]
    return out


def circuit(kind, n):
    return {"layered": layered, "qft": qft, "qaoa": qaoa}[kind](n)
