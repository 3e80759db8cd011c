"""The transpiler and decomposition entries from Python."""
import gc

import numpy as np
import pytest

import tarvex3 as tv

LINE = [[0, 1], [1, 2]]


def measured(gates, n):
    prog = tv.QProg()
    for g in gates:
        prog << g
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


def test_custom_passes_are_kept_alive_and_locked_while_running():
    t = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass("mine", 3)])
    gc.collect()
    assert [p.name() for p in t.passes()] == ["default", "mine"]
    out = t.transpile(measured([tv.CNOT(0, 2)], 3), LINE, {0: 0, 1: 1, 2: 2}, 1, None)
    assert out.count_ops()["SWAP"] == 1
    routing = t.passes()[1]
    routing.skip = True  # idle passes may change
    assert t.transpile(measured([tv.CNOT(0, 2)], 3), LINE, {0: 0, 1: 1, 2: 2}, 1).count_ops() == {"CNOT": 1}
    with pytest.raises(TypeError, match="TranspilationPass"):
        tv.Transpiler([tv.LayoutPass(), "routing"])


@pytest.mark.parametrize("kwargs, message", [
    (dict(coupling_map=LINE, initial_layout={0: 5}), "The physical qubit 5 in init_mapping  are not in the chip_topology"),
    (dict(coupling_map=LINE, initial_layout={7: 1}), "The logic qubit 7 in init_mapping are not in the prog"),
    (dict(coupling_map=LINE, initial_layout={0: 1, 1: 2}), r"Error: init_mapping.size\(\) != prog.qubits_num\(\)"),
    (dict(basis_gates=["CNOT", "RX", "XYZ"]), "XYZ not supported by the basic_gates"),
    (dict(optimization_level=-1), "optimization_level only supports 0,1,2"),
    (dict(coupling_map=[[0, 0]]), None),
])
def test_entry_errors_are_value_errors(kwargs, message):
    t = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass()])
    with pytest.raises(ValueError, match=message):
        t.transpile(measured([tv.H(0)], 1), **kwargs)


def test_chip_backend_form():
    backend = tv.ChipBackend()
    backend.chip_topology = LINE
    backend.basic_gates = ["CZ", "RPHI"]
    t = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass()])
    out = t.transpile(measured([tv.H(0), tv.CNOT(0, 2)], 3), backend, optimization_level=1)
    assert set(out.count_ops()) <= {"CZ", "RPHI", "ECHO", "IDLE", "BARRIER"}
    with pytest.raises(ValueError, match="^The qubits in init_mapping  are not in the chip_topology$"):
        t.transpile(measured([tv.H(0)], 1), backend, {0: 9})


@pytest.mark.parametrize("matrix, qubits, message", [
    (np.eye(3), None, "decompose: Matrix dimension must be a positive power of 2."),
    (np.eye(4)[:, :2], None, "decompose: The matrix must be a square matrix."),
    (np.eye(4), [0, 1, 2], "decompose: The number of qubits: 3,but the number corresponding to the matrix is 2"),
    (np.eye(4), [1, 1], "input repeated qubits, need check"),
    (np.full((2, 2), np.nan), None, "is not a unitary matrix"),
])
def test_decompose_matrix_errors(matrix, qubits, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        tv.decompose(matrix, ["CNOT", "RZ", "X1"], qubits)


def test_decompose_matrix_on_given_qubits():
    rng = np.random.default_rng(3)
    q, r = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))
    u = q * (np.diag(r) / abs(np.diag(r)))
    c = tv.decompose(u, ["CZ", "RZ", "X1"], [3, 1])
    assert set(c.qubits()) == {1, 3}
    assert {g.name() for g in c.gate_operations()} <= {"CZ", "RZ", "X1"}
    m = tv.decompose(u, []).matrix()
    np.testing.assert_allclose(m, u, atol=1e-9)
