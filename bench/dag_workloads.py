"""Gate lists shared by bench_dag.py and its peer script (standard library only)."""
import random

SIZES = [10_000, 100_000, 1_000_000]
QUBITS = 20


def random_gates(count, qubits=QUBITS, seed=7):
    """(name, qubits, angle) triples: h, rz and cx in equal parts."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        kind = rng.randrange(3)
        a = rng.randrange(qubits)
        if kind == 0:
            out.append(("h", (a,), 0.0))
        elif kind == 1:
            out.append(("rz", (a,), rng.uniform(-3, 3)))
        else:
            b = (a + 1 + rng.randrange(qubits - 1)) % qubits
            out.append(("cx", (a, b), 0.0))
    return out
