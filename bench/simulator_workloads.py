"""Circuits shared by bench_simulator.py and its peer script (standard library only): gate
lists of (name, qubits, params) as in routing_workloads."""
import math
import random

from routing_workloads import qaoa, qft

FAMILIES = ["layered", "qft"]
# Wide gates on wide states: dense oracles the simulator applies as they are, and Toffolis.
WIDE_FAMILIES = ["oracle5", "oracles", "toffoli"]
DEPTH = 10


def layered(n, depth=DEPTH, seed=1):
    """Random U3 on every qubit, then CNOT (even layers) or CZ (odd layers) on neighbours."""
    rng = random.Random(seed)
    out = []
    for layer in range(depth):
        out += [("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))) for q in range(n)]
        out += [("cz" if layer % 2 else "cx", (q, q + 1), ()) for q in range(layer % 2, n - 1, 2)]
    return out


def haar_unitary(k, rng):
    """A random unitary on k qubits as rows of (re, im) pairs: complex Gaussian columns made
    orthonormal in plain floats, so both interpreters build the very same matrix."""
    d = 2**k
    cols = []
    for _ in range(d):
        v = [complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(d)]
        for _ in range(2):  # twice, so that the columns are orthogonal to rounding
            for u in cols:
                dot = sum(a.conjugate() * b for a, b in zip(u, v))
                v = [b - dot * a for a, b in zip(u, v)]
        norm = math.sqrt(sum(abs(b) ** 2 for b in v))
        cols.append([b / norm for b in v])
    return tuple(tuple((cols[c][r].real, cols[c][r].imag) for c in range(d)) for r in range(d))


def oracles(n, count, sizes, seed):
    """`count` random unitaries, each on a random set of k qubits, k drawn from `sizes`."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        k = rng.choice(sizes)
        out.append(("unitary", tuple(rng.sample(range(n), k)), haar_unitary(k, rng)))
    return out


def toffolis(n, count=400, seed=5):
    """A random U3 on every qubit, then `count` Toffolis on random triples."""
    rng = random.Random(seed)
    out = [("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))) for q in range(n)]
    return out + [("ccx", tuple(rng.sample(range(n), 3)), ()) for _ in range(count)]


def circuit(kind, n):
    return {"layered": layered, "qft": qft, "qaoa": qaoa,
            "oracle5": lambda m: oracles(m, 40, [5], 3),
            "oracles": lambda m: oracles(m, 100, [3, 4, 5], 4),
            "toffoli": toffolis}[kind](n)
