"""Seeded inputs of bench_multiplexor_synthesis.py, shared with its peer script."""
import numpy as np

DIAGONAL_QUBITS = (10, 12, 14, 16)
MUX_CONTROLS = (8, 10, 12, 14)


def diagonal(n):
    rng = np.random.default_rng(n)
    return np.exp(1j * rng.uniform(-np.pi, np.pi, 2**n))


def unitaries(k):
    """2^k Haar one-qubit unitaries (QR of complex Gaussians, phases fixed)."""
    rng = np.random.default_rng(100 + k)
    z = (rng.normal(size=(2**k, 2, 2)) + 1j * rng.normal(size=(2**k, 2, 2))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    d = np.diagonal(r, axis1=1, axis2=2)
    return list(q * (d / np.abs(d))[:, None, :])
