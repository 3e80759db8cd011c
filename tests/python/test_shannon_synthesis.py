"""Shannon synthesis, multi-controlled gates and multiplexors from Python."""
import numpy as np
import pytest
from scipy.stats import unitary_group

import tarvex3 as tv


def full_unitary(circuit, n):
    """Unitary over qubits 0..n-1 (qubit q is bit q) of a flattened circuit."""
    dim = 2**n
    u = np.eye(dim, dtype=complex)
    for g in circuit.gate_operations():
        qs = sorted(g.qubits())
        m = g.matrix(True)
        step = np.zeros((dim, dim), dtype=complex)
        for col in range(dim):
            sub_in = sum(((col >> q) & 1) << k for k, q in enumerate(qs))
            rest = col & ~sum(1 << q for q in qs)
            for sub_out in range(2 ** len(qs)):
                row = rest | sum(((sub_out >> k) & 1) << q for k, q in enumerate(qs))
                step[row, col] += m[sub_out, sub_in]
        u = step @ u
    return u


@pytest.mark.parametrize("n", [1, 2, 3])
def test_qs_decomposition_is_exact_with_phase(n):
    u = unitary_group.rvs(2**n, random_state=n)
    np.testing.assert_allclose(full_unitary(tv.qs_decomposition(u), n), u, atol=1e-9)
    c = tv.qs_decomposition(u, list(range(n))[::-1], mode="csd")
    perm = full_unitary(c, n)
    # Reversed qubit list: compare after reversing the bit order of the indices.
    idx = [int(format(i, f"0{n}b")[::-1], 2) for i in range(2**n)]
    ref = u[np.ix_(idx, idx)]
    phase = np.vdot(ref.ravel(), perm.ravel())
    np.testing.assert_allclose(perm, phase / abs(phase) * ref, atol=1e-9)


def test_qs_decomposition_errors():
    with pytest.raises(ValueError, match="is not a unitary matrix"):
        tv.qs_decomposition(2 * np.eye(4))
    with pytest.raises(ValueError, match="input repeated qubits"):
        tv.qs_decomposition(np.eye(4), [1, 1])
    with pytest.raises(ValueError, match="mode"):
        tv.qs_decomposition(np.eye(4), mode="svd")


def test_controlled_gates_and_multiplexors():
    toffoli = np.eye(8)[[0, 1, 2, 7, 4, 5, 6, 3]]
    c = tv.mcx_decomposition([0, 1], 2)
    assert len(c.gate_operations()) == 15
    np.testing.assert_allclose(full_unitary(c, 3), toffoli, atol=1e-12)

    g = tv.RY(2, 0.7).control([0, 1])
    np.testing.assert_allclose(full_unitary(tv.mc_unitary_decomposition(g), 3), g.matrix(True), atol=1e-12)

    us = [unitary_group.rvs(2, random_state=s) for s in range(2)]
    mux = full_unitary(tv.uc_decomposition([1], 0, us), 2)
    ref = np.zeros((4, 4), dtype=complex)
    ref[:2, :2], ref[2:, 2:] = us
    phase = np.vdot(ref.ravel(), mux.ravel())
    np.testing.assert_allclose(mux, phase / abs(phase) * ref, atol=1e-12)
    with pytest.raises(ValueError, match="not correspond  ctrl qubits size"):
        tv.uc_decomposition([1, 2], 0, us)

    d = np.exp(1j * np.array([0.1, 0.5, -0.7, 1.2]))
    diag = full_unitary(tv.diagonal_decomposition([0, 1], list(d)), 2)
    np.testing.assert_allclose(np.abs(np.diag(diag)), 1, atol=1e-12)
    np.testing.assert_allclose(np.diag(diag) / diag[0, 0], d / d[0], atol=1e-12)
    with pytest.raises(ValueError, match="val error"):
        tv.diagonal_decomposition([0], [1.0, 1.000001])


# The diagonal spans every qubit listed: a shorter one is not read over the first few.
@pytest.mark.parametrize("qubits, diagonal", [
    ([0, 1], [1, -1]),
    ([0, 1], [1, 1, 1]),
    ([0], [1, 1, 1, 1]),
    ([0], []),
    ([], []),
])
def test_diagonal_decomposition_refuses_a_diagonal_of_another_size(qubits, diagonal):
    n = len(qubits)
    with pytest.raises(ValueError, match=rf"^diagonal_decomposition: diagonal over {n} qubits needs 2\^{n} entries, "
                                         rf"got {len(diagonal)}$"):
        tv.diagonal_decomposition(qubits, diagonal)
