"""Dense numpy reference for Pauli operators in tests."""
from functools import reduce

import numpy as np

LETTERS = {
    "I": np.eye(2),
    "X": np.array([[0, 1], [1, 0]], dtype=complex),
    "Y": np.array([[0, -1j], [1j, 0]]),
    "Z": np.diag([1.0, -1.0]).astype(complex),
}


def dense(op, n):
    """Sum of coef * P over the terms, qubit 0 the least significant index bit."""
    out = np.zeros((2**n, 2**n), dtype=complex)
    for term in op.terms():
        letters = dict(term.paulis())
        out += term.coef() * reduce(np.kron, [LETTERS[letters.get(q, "I")] for q in reversed(range(n))])
    return out
