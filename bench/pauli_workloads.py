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


def power_label(n_qubits, seed):
    """One dense label whose letters are all X, Y or Z, so that its powers span every qubit."""
    rng = np.random.default_rng(seed)
    return "".join(rng.choice(list("XYZ"), n_qubits))


def every_label(n_qubits):
    """All 4^n labels in order, with random coefficients: the densest operator on n qubits."""
    labels = [""]
    for _ in range(n_qubits):
        labels = [a + b for a in labels for b in "IXYZ"]
    rng = np.random.default_rng(n_qubits)
    return labels, rng.normal(size=len(labels)) + 1j * rng.normal(size=len(labels))


SIZES = {
    "build": [(20, 10_000), (20, 100_000)],
    "multiply": [(20, 1_000), (10, 250), (10, 500), (10, 1_000)],
    # (qubits, terms) of each side of a tensor product
    "tensor": [(10, 250), (10, 500), (10, 1_000)],
    # one 1-qubit term to the power n
    "power": [2_000, 4_000, 8_000, 16_000],
    "to_matrix": [6, 8, 10],
    "decompose": [6, 7, 8],
    "expval": [(16, 10_000), (20, 1_000), (24, 100)],
}
