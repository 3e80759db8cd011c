"""Circuits and chips shared by bench_transpile.py and its peer script (standard library
only): gate lists of (name, qubits, params) as in routing_workloads, where a "unitary"
entry carries its 4x4 matrix as rows of (re, im) pairs on two ascending qubits, bit 0
of the matrix on the smaller."""
import math
import random

import routing_workloads
from routing_workloads import qaoa, qft

SIZES = [20, 50]
FAMILIES = ["qft", "qv", "qaoa"]
# Small instances whose transpiled outputs are simulated and compared.
CHECK_SIZE = 10
BASES = {"cx": (["CNOT", "RZ", "X1"], ["cx", "rz", "sx"]), "cz": (["CZ", "RZ", "X1"], ["cz", "rz", "sx"])}


def haar_unitary(rng, dim):
    """A Haar-random unitary: Gram-Schmidt on complex Gaussian columns."""
    cols = []
    for _ in range(dim):
        v = [complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(dim)]
        for u in cols:
            dot = sum(a.conjugate() * b for a, b in zip(u, v))
            v = [b - dot * a for a, b in zip(u, v)]
        norm = math.sqrt(sum(abs(b) ** 2 for b in v))
        cols.append([b / norm for b in v])
    return [[(cols[c][r].real, cols[c][r].imag) for c in range(dim)] for r in range(dim)]


def quantum_volume(n, seed=11):
    """Quantum volume with a Haar-random two-qubit unitary on every pair."""
    return routing_workloads.quantum_volume(
        n, seed, lambda rng, a, b: [("unitary", (min(a, b), max(a, b)), haar_unitary(rng, 4))])


def circuit(kind, n):
    return {"qft": qft, "qv": quantum_volume, "qaoa": qaoa}[kind](n)


def checked_circuit(kind, n, seed=3):
    """The circuit after a layer of random rotations, so that permuted or dephased outputs
    change the measured distribution (the QFT of |0...0> alone is uniform)."""
    rng = random.Random(seed)
    return [("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))) for q in range(n)] + circuit(kind, n)


def heavy_hex(rows, width):
    """Heavy-hex chip: `rows` lines of `width` nodes; neighbouring lines joined through a
    bridge node at every fourth column, offset by two on alternate gaps."""
    edges = [[r * width + c, r * width + c + 1] for r in range(rows) for c in range(width - 1)]
    bridge = rows * width
    for r in range(rows - 1):
        for c in range(0 if r % 2 == 0 else 2, width, 4):
            edges += [[r * width + c, bridge], [bridge, (r + 1) * width + c]]
            bridge += 1
    return edges


HEAVY_HEX = heavy_hex(4, 11)  # 53 nodes
HEAVY_HEX_SMALL = heavy_hex(2, 7)  # 16 nodes

