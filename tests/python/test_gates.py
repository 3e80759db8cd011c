"""Gates from Python: the companion module, numpy matrices and the shared registry."""
import importlib

import numpy as np
import pytest

import tarvex3 as tv


def test_all_modules_import_and_share_the_registry():
    for name in ("tarvex3", "lorvane", "keptrix"):
        importlib.import_module(name)
    probe = importlib.import_module("_registry_probe")
    # The probe module registers no gate class of its own: the argument is found
    # through the companion's registration.
    assert probe.describe_gate(tv.TOFFOLI(0, 1, 2)) == ("X", [2], [0, 1])
    with pytest.raises(TypeError):
        probe.describe_gate("not a gate")


def test_matrix_is_complex_numpy_and_respects_qubit_order():
    m = tv.CNOT(3, 1).matrix(expanded=True)
    assert m.dtype == np.complex128 and m.shape == (4, 4)
    expected = np.eye(4)[[0, 1, 3, 2]]  # qubit 1 is bit 0, qubit 3 (control) bit 1
    np.testing.assert_allclose(m, expected)
    np.testing.assert_allclose(tv.S(0).dagger().matrix(True), np.diag([1, -1j]))
    rx = tv.RX(0, 0.3).power(2)
    np.testing.assert_allclose(rx.matrix(), tv.RX(0, 0.6).matrix(), atol=1e-12)


def test_oracle_from_numpy_and_its_size_check():
    u = np.kron(tv.H(0).matrix(), tv.X(0).matrix())
    g = tv.QOracle([0, 1], u)
    assert g.gate_type() == tv.GateType.ORACLE
    np.testing.assert_allclose(g.matrix(), u)
    with pytest.raises(ValueError, match="Oracle gate arg error."):
        tv.QOracle([0, 1, 2], u)


def test_create_gate_and_name_tables():
    g = tv.create_gate("CRZ", [3, 1], [0.5])
    assert (g.gate_type(), g.target_qubits(), g.control_qubits(), g.parameters()) == (
        tv.GateType.RZ, [1], [3], [0.5])
    assert tv.gate_type_to_name[tv.GateType.MEASURE] == "Measure"
    assert tv.gate_name_to_type["RPhi"] == tv.GateType.RPHI
    assert len(tv.gate_type_to_name) == 43 and len(tv.gate_name_to_type) == 44


@pytest.mark.parametrize("call, exc, text", [
    (lambda: tv.create_gate("U3", [0], [0.1]), ValueError, "needs 1 qubits and 3 parameters"),
    (lambda: tv.QGate(tv.GateType.BARRIER, [0]).add_control(1), ValueError, "Gate BARRIER not support control."),
    (lambda: tv.H(2).control(2), ValueError, "Control error!!!!"),
    (lambda: tv.CNOT(0, 1).control(1), ValueError, "Control error!!!!"),
    (lambda: tv.QGate(tv.GateType.CY, [1], []), ValueError, "gate kind 40 has no name"),
    (lambda: tv.QGate(tv.GateType.CU3, [1], [0], [0.1, 0.2, 0.3]), ValueError, "gate kind 54 has no name"),
    (lambda: tv.QGate(tv.GateType.U3, [0], [0.1]), ValueError, "takes 3 parameters, got 1"),
    (lambda: tv.H(-1), TypeError, None),
    (lambda: tv.QGate(tv.GateType.BARRIER, [0]).matrix(True), ValueError,
     r"QGate::matrix\(\) error gate identifier."),
])
def test_bad_input_gives_python_exceptions(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_in_place_operations_return_the_same_object():
    g = tv.RX(0, 0.2)
    assert g.dagger_in_place() is g and g.is_dagger()
    assert g.add_control_in_place([3, 1, 3]) is g
    assert g.control_qubits() == [3, 1]
    assert g.qubits() == [3, 1, 0]
