"""Dense numpy reference states for tests: each gate's full matrix applied in turn."""
import numpy as np


def reference_state(gates, n, psi=None):
    """Applies each gate's full matrix (qubits ascending, smallest = bit 0) with numpy."""
    if psi is None:
        psi = np.zeros(2 ** n, dtype=complex)
        psi[0] = 1
    for g in gates:
        qs = sorted(g.qubits())
        m = g.matrix(True)
        k = len(qs)
        t = psi.reshape([2] * n)  # axis a is qubit n-1-a
        axes = [n - 1 - q for q in reversed(qs)]  # most significant local bit first
        t = np.moveaxis(t, axes, list(range(k))).reshape(2 ** k, -1)
        t = (m @ t).reshape([2] * n)
        psi = np.moveaxis(t, list(range(k)), axes).reshape(-1)
    return psi
