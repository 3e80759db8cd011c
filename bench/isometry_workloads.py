"""Isometries shared by bench_isometry.py and its peer script: Haar-random columns."""
import numpy as np

SHAPES = [(3, 1), (4, 2), (5, 3), (6, 1)]


def isometry(n, m):
    rng = np.random.default_rng(1000 * n + m)
    z = rng.normal(size=(2**n, 2**n)) + 1j * rng.normal(size=(2**n, 2**n))
    q, r = np.linalg.qr(z)
    return (q * (np.diag(r) / np.abs(np.diag(r))))[:, :2**m]


def column_error(U, M):
    """max |U[:, i] - e^{i phi} M[:, i]| with one phase for every column."""
    got = U[:, :M.shape[1]]
    phase = np.vdot(got[:, 0], M[:, 0])
    return float(np.abs(got * phase / abs(phase) - M).max())
