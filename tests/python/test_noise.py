"""Noise from Python: quantum errors, their factories and noise models."""
import math

import numpy as np
import pytest

import tarvex3 as tv

I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Z = np.diag([1, -1]).astype(complex)


def completeness(mats):
    return sum(k.conj().T @ k for k in mats)


@pytest.mark.parametrize(
    "error",
    [
        tv.pauli_x_error(0.2),
        tv.pauli_y_error(0.7),
        tv.pauli_z_error(0.0),
        tv.depolarizing_error(0.4),
        tv.amplitude_damping_error(0.3),
        tv.phase_damping_error(0.5),
        tv.decoherence_error(5.0, 3.0, 1.0),
    ],
    ids=repr,
)
def test_factories_are_trace_preserving(error):
    mats = error.one_qubit_karus_matrices()
    assert all(m.shape == (2, 2) for m in mats)
    assert np.allclose(completeness(mats), I2)
    assert error.qubit_num == 1


@pytest.mark.parametrize(
    "make",
    [
        lambda: tv.pauli_x_error(-0.1),
        lambda: tv.pauli_y_error(1.01),
        lambda: tv.depolarizing_error(float("nan")),
        lambda: tv.amplitude_damping_error(2),
        lambda: tv.phase_damping_error(-1),
        lambda: tv.decoherence_error(1.0, 3.0, 0.5),  # T2 > 2 T1
        lambda: tv.decoherence_error(1.0, 1.0, -0.5),
    ],
)
def test_factories_refuse_arguments_outside_their_domain(make):
    with pytest.raises(ValueError):
        make()


def test_pauli_form_and_its_tensor_product():
    e = tv.pauli_x_error(0.1)
    assert e.error_type == 2
    assert e.ops == pytest.approx({"X": 0.1, "I": 0.9})
    t = e.tensor(tv.pauli_z_error(0.3))
    assert t.qubit_num == 2
    assert t.ops == pytest.approx({"XZ": 0.03, "XI": 0.07, "IZ": 0.27, "II": 0.63})
    assert t.one_qubit_karus_matrices() == []


def test_kraus_form_from_numpy_and_composition_order():
    g = 0.4
    ad = tv.QuantumError([np.array([[1, 0], [0, math.sqrt(1 - g)]]), np.array([[0, math.sqrt(g)], [0, 0]])])
    assert ad.error_type == 1 and ad.qubit_num == 1
    flip = tv.QuantumError([X])
    rho = np.array([[0.3, 0.2j], [-0.2j, 0.7]])

    def apply(err, r):
        return sum(k @ r @ k.conj().T for k in err.one_qubit_karus_matrices())

    # compose: the other error acts first; expand: this error acts first.
    assert np.allclose(apply(ad.compose(flip), rho), apply(ad, apply(flip, rho)))
    assert np.allclose(apply(ad.expand(flip), rho), apply(flip, apply(ad, rho)))
    # tensor: Kronecker products of the operators.
    two = ad.tensor(flip)
    assert two.qubit_num == 2
    kron = [np.kron(a, X) for a in ad.one_qubit_karus_matrices()]
    rho2 = np.kron(rho, np.diag([1.0, 0.0]))
    got = sum(k @ rho2 @ k.conj().T for k in two.one_qubit_karus_matrices())
    assert np.allclose(got, sum(k @ rho2 @ k.conj().T for k in kron))


@pytest.mark.parametrize("gate", [tv.CZ(0, 1), tv.CZ(1, 0)], ids=["CZ(0,1)", "CZ(1,0)"])
def test_which_qubit_each_tensor_factor_acts_on(gate):
    # As the tensor docstring says: a Pauli string follows the gate's qubit order; a Kraus
    # product is read over ascending qubits with the higher-numbered qubit leading.
    first = gate.qubits()[0]
    for error, flipped in ((tv.QuantumError({"X": 1.0}).tensor(tv.QuantumError({"I": 1.0})), first),
                           (tv.QuantumError([X]).tensor(tv.QuantumError([I2.astype(complex)])), 1)):
        model = tv.NoiseModel()
        model.add_all_qubit_quantum_error(error, tv.GateType.CZ)
        qvm = tv.CPUQVM()
        qvm.run(tv.QProg() << gate, 1, model)
        assert np.argmax(abs(qvm.current_state())) == 1 << flipped
    assert "higher-numbered qubit" in tv.QuantumError.tensor.__doc__


def test_bad_errors_raise_clear_exceptions():
    with pytest.raises(ValueError, match="quantum error ops is empty."):
        tv.QuantumError({})
    with pytest.raises(ValueError, match=r"quantum error ops in \[X, Y, Z, I\]"):
        tv.QuantumError({"XQ": 1.0})
    with pytest.raises(ValueError, match="same length"):
        tv.QuantumError({"X": 0.5, "XX": 0.5})
    with pytest.raises(ValueError, match="matrices param error"):
        tv.QuantumError([I2, np.eye(4)])
    with pytest.raises(ValueError, match="square"):
        tv.QuantumError([np.ones((2, 3))])
    with pytest.raises(ValueError, match="tensor qubit num error"):
        tv.pauli_x_error(0.1).tensor(tv.QuantumError({"XX": 1.0}))


def test_error_circuit_draws_pauli_gates():
    circuit = tv.pauli_x_error(1.0).error_circuit([2, 5])
    assert [(g.name(), g.target_qubits()) for g in circuit.gate_operations()] == [("X", [2]), ("X", [5])]
    with pytest.raises(ValueError, match="single gate quantum error qubits != 1."):
        tv.QuantumError({"XZ": 1.0}).error_circuit([0])


def test_noise_model_lookup_rules():
    m = tv.NoiseModel()
    assert not m.is_enabled()
    a, b = tv.pauli_x_error(0.1), tv.pauli_x_error(0.2)
    m.add_quantum_error(a, tv.GateType.X, [0])
    m.add_quantum_error(b, tv.GateType.X, [1])
    assert m.is_enabled()
    assert [e.ops["X"] for e in m.get_quantum_error(tv.GateType.X, [0])] == pytest.approx([0.1, 0.2])
    assert not m.check(tv.GateType.X, [2])

    m.add_quantum_error(a, [tv.GateType.CNOT, tv.GateType.CZ], [0, 1, 2])
    assert m.check(tv.GateType.CNOT, [2, 0]) and m.check(tv.GateType.CZ, [1, 2])
    assert not m.check(tv.GateType.CZ, [0])  # too few qubits: no noise, no crash
    with pytest.raises(ValueError, match="double gate error at least 2 qubits."):
        m.add_quantum_error(a, tv.GateType.CNOT, [3])
    with pytest.raises(ValueError, match="add_quantum_error gate type error."):
        m.add_all_qubit_quantum_error(a, tv.GateType.TOFFOLI)
    with pytest.raises(ValueError, match="get_quantum_error"):
        m.get_quantum_error(tv.GateType.X, [7])
    with pytest.raises(TypeError):
        m.add_quantum_error(a, tv.GateType.X, [-1])


def test_read_out_errors():
    m = tv.NoiseModel()
    m.add_read_out_error([[0.9, 0.1], [0.2, 0.8]], 0)
    assert m.is_enabled()
    with pytest.raises(ValueError, match="single qubit read out arg error."):
        m.add_read_out_error([[0.9, 0.2], [0.1, 0.9]], 1)
    with pytest.raises(ValueError, match="add_read_out_error arg error."):
        m.add_all_qubit_read_out_error([[1.0, 0.0]])
    m.add_all_qubit_read_out_error([[0.95, 0.05], [0.05, 0.95]])
    assert m.read_out_errors()[-1] == [[0.95, 0.05], [0.05, 0.95]]
