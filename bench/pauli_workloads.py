"""Shared, seeded workloads for the Pauli benchmarks: the toolkit's script and the peer
script build the same random operators, matrices and circuits from these (numpy only)."""
import numpy as np


def random_labels(n_qubits, n_terms, seed):
    """Dense labels, qubit 0 the last letter, with random complex coefficients."""
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 4, size=(n_terms, n_qubits))
    letters = np.array(list("IXYZ"))
    labels = ["".join(row) for row in letters[codes]]
    coefs = rng.normal(size=n_terms) + 1j * rng.normal(size=n_terms)
    return labels, coefs


def sparse_text(label):
    """'XIZ' -> 'Z0 X2' (letters with their qubits)."""
    n = len(label)
    return " ".join(f"{c}{n - 1 - k}" for k, c in enumerate(label) if c != "I")


def symmetric_matrix(n_qubits, seed):
    rng = np.random.default_rng(seed)
    m = rng.normal(size=(2**n_qubits, 2**n_qubits))
    return m + m.T


def layered_gates(n_qubits, depth, seed):
    """(name, qubits, angle) triples: RY/RZ layers with a CNOT ladder."""
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(depth):
        for q in range(n_qubits):
            gates.append(("ry", (q,), rng.uniform(0, np.pi)))
            gates.append(("rz", (q,), rng.uniform(0, np.pi)))
        for q in range(n_qubits - 1):
            gates.append(("cx", (q, q + 1), 0.0))
    return gates


SIZES = {
    "build": [(20, 10_000), (20, 100_000)],
    "multiply": [(20, 1_000)],
    "decompose": [8],
    "expval": [(16, 10_000), (20, 1_000), (24, 100)],
}
