"""Two-qubit synthesis from Python: numpy in, CZ/U4 circuits out, clear errors."""
import numpy as np
import pytest
from scipy.stats import unitary_group

import tarvex3 as tv


def circuit_unitary(circuit, qubits=(0, 1)):
    """4x4 matrix of a one-qubit/CZ circuit; qubits[0] is bit 0."""
    u = np.eye(4, dtype=complex)
    for g in circuit.gate_operations():
        if g.gate_type() == tv.GateType.CZ:
            u = np.diag([1, 1, 1, -1]) @ u
        else:
            m = g.matrix(True)
            low = g.target_qubits()[0] == qubits[0]
            u = (np.kron(np.eye(2), m) if low else np.kron(m, np.eye(2))) @ u
    return u


def test_random_unitaries_rebuild_exactly_with_at_most_three_cz():
    dec = tv.TwoQubitBasisDecomposer()
    for seed in range(20):
        u = unitary_group.rvs(4, random_state=seed)
        c = dec(u, [4, 7])
        kinds = [g.gate_type() for g in c.gate_operations()]
        assert set(kinds) <= {tv.GateType.CZ, tv.GateType.U4}
        assert kinds.count(tv.GateType.CZ) == dec.num_basis_gates(u) == 3
        np.testing.assert_allclose(circuit_unitary(c, (4, 7)), u, atol=1e-12)


def test_weyl_record_and_coordinates():
    w = tv.TwoQubitWeylDecomposition(tv.SWAP(0, 1).matrix(True))
    assert w.specialization == "SWAPEquiv"
    np.testing.assert_allclose([w.a, w.b, w.c], [np.pi / 4] * 3, atol=1e-12)
    assert w.K1l.shape == (2, 2) and w.K2r.dtype == np.complex128
    cnot = tv.CNOT(1, 0).matrix(True)
    np.testing.assert_allclose(tv.weyl_coordinates(cnot), (np.pi / 4, 0, 0), atol=1e-12)
    np.testing.assert_allclose(tv.weyl_coordinates(np.exp(0.4j) * cnot), (np.pi / 4, 0, 0), atol=1e-12)


@pytest.mark.parametrize(
    "matrix, qubits, message",
    [
        (np.eye(3), [0, 1], "Expected a 4x4 matrix for target."),
        (np.eye(4), [0], "two qubits, got 1"),
        (np.eye(4), [], "two qubits, got 0"),
        (np.eye(4), [5, 3, 9], "two qubits, got 3"),
        (np.eye(4), [1, 1], "distinct"),
        (2 * np.eye(4), [0, 1], "unitary"),
        (np.full((4, 4), np.nan), [0, 1], "unitary"),
    ],
)
def test_bad_input_is_a_value_error(matrix, qubits, message):
    with pytest.raises(ValueError, match=message):
        tv.TwoQubitBasisDecomposer()(matrix, qubits)


def test_coordinate_functions_refuse_bad_input():
    for bad in (np.eye(2), 2 * np.eye(4), np.full((4, 4), np.nan)):
        with pytest.raises(ValueError):
            tv.weyl_coordinates(bad)
        with pytest.raises(ValueError):
            tv.TwoQubitBasisDecomposer().num_basis_gates(bad)
        with pytest.raises(ValueError):
            tv.TwoQubitWeylDecomposition(bad)


PAULI = [np.array(m, dtype=complex) for m in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]])]


def canonical(a, b, c):
    """exp(i(a XX + b YY + c ZZ)) by its eigen-decomposition (the three terms commute)."""
    h = sum(w * np.kron(p, p) for w, p in zip((a, b, c), PAULI))
    vals, vecs = np.linalg.eigh(h)
    return vecs @ np.diag(np.exp(1j * vals)) @ vecs.conj().T


# Classes whose exact members need fewer than three CZ gates, moved off them by a seeded
# perturbation of every entry: at 1e-9 the smaller count no longer rebuilds the unitary.
SPECIAL = {"near identity": (0, 0, 0), "controlled (a, 0, 0)": (0.4, 0, 0), "c = 0 (a, b, 0)": (0.5, 0.2, 0),
           "CZ": (np.pi / 4, 0, 0)}


@pytest.mark.parametrize("name", SPECIAL)
@pytest.mark.parametrize("scale", [0, 1e-13, 1e-11, 1e-9])
def test_count_is_the_count_decompose_emits(name, scale):
    dec = tv.TwoQubitBasisDecomposer()
    for seed in range(12):
        rng = np.random.default_rng(seed)
        k1, k2 = (np.kron(unitary_group.rvs(2, random_state=rng), unitary_group.rvs(2, random_state=rng))
                  for _ in range(2))
        u = k1 @ canonical(*SPECIAL[name]) @ k2
        u = u + scale * (rng.standard_normal((4, 4)) + 1j * rng.standard_normal((4, 4)))
        emitted = [g.gate_type() for g in dec(u).gate_operations()].count(tv.GateType.CZ)
        assert dec.num_basis_gates(u) == emitted, f"seed {seed}"
