"""Circuits shared by bench_routing.py and its peer script (standard library only):
gate lists of (name, qubits, params) with one- and two-qubit gates only."""
import math
import random

CASES = [("qft", 20), ("qft", 50), ("qv", 20), ("qv", 50), ("qaoa", 20), ("qaoa", 50)]


def qft(n):
    out = []
    for j in reversed(range(n)):
        out.append(("h", (j,), ()))
        for k in reversed(range(j)):
            out.append(("cp", (k, j), (math.pi / 2 ** (j - k),)))
    for q in range(n // 2):
        out.append(("swap", (q, n - 1 - q), ()))
    return out


def u3_cx_block(rng, a, b):
    """A generic two-qubit block: u3 on both qubits, cx, u3 on both, cx, u3 on both (random angles)."""
    out = []
    for _ in range(2):
        for q in (a, b):
            out.append(("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))))
        out.append(("cx", (a, b), ()))
    for q in (a, b):
        out.append(("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))))
    return out


def quantum_volume(n, seed=11, block=u3_cx_block):
    """n layers; each pairs the qubits at random and applies block(rng, a, b) to every pair."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        perm = list(range(n))
        rng.shuffle(perm)
        for a, b in zip(perm[0::2], perm[1::2]):
            out += block(rng, a, b)
    return out


def qaoa(n, layers=2, seed=5):
    """Max-cut QAOA on a random 3-regular-ish graph: rzz per edge, rx per qubit."""
    rng = random.Random(seed)
    edges = set()
    for a in range(n):
        while sum(1 for e in edges if a in e) < 3:
            b = rng.randrange(n)
            if b != a and len([e for e in edges if b in e]) < 3:
                edges.add((min(a, b), max(a, b)))
            elif all(len([e for e in edges if c in e]) >= 3 or c == a for c in range(n)):
                break
    out = [("h", (q,), ()) for q in range(n)]
    for _ in range(layers):
        for a, b in sorted(edges):
            out.append(("rzz", (a, b), (rng.uniform(0, math.pi),)))
        for q in range(n):
            out.append(("rx", (q,), (rng.uniform(0, math.pi),)))
    return out


def circuit(kind, n):
    return {"qft": qft, "qv": quantum_volume, "qaoa": qaoa}[kind](n)
