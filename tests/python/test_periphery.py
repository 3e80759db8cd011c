"""Isometry synthesis, pre-translation, one-qubit run optimisation and the chip
instruction list from Python."""
import json

import numpy as np
import pytest
from scipy.stats import unitary_group

import tarvex3 as tv


def columns_match(circuit, M, n):
    U = np.array(circuit.matrix())
    U = np.kron(np.eye(2**n // U.shape[0]), U)
    got = U[:, :M.shape[1]]
    phase = np.vdot(got[:, 0], M[:, 0])
    return np.abs(got * phase / abs(phase) - M).max()


@pytest.mark.parametrize("scheme", ["ccd", "knill", "CCD"])
@pytest.mark.parametrize("n, m", [(2, 1), (3, 2)])
def test_isometry_reproduces_columns(n, m, scheme):
    M = unitary_group.rvs(2**n, random_state=n + m)[:, :2**m]
    assert columns_match(tv.isometry_decomposition(M, scheme=scheme), M, n) < 1e-9


@pytest.mark.parametrize("args, message", [
    ((np.eye(3)[:, :1],), "row count 3"),
    ((np.eye(2, 4),), "exceed"),
    ((np.eye(4)[:, :2], [0, 0]), "twice"),
    ((np.ones((4, 1)),), "not orthonormal"),
    ((np.ones((4, 1)), None, "knill"), "is not a unitary matrix"),
    ((np.eye(4)[:, :2], None, "QSD"), '^scheme must be "ccd" or "knill" in any letter case, not "QSD"$'),
])
def test_isometry_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        tv.isometry_decomposition(*args)


def test_pre_handle_rewrites_in_place():
    prog = tv.QProg() << tv.SWAP(0, 1) << tv.H(0) << tv.RXX(0, 1, 0.5)
    dag = tv.DAGQCircuit.from_qprog(prog)
    tv.pre_handle(dag)
    names = [g.name() for g in dag.gate_list()]
    assert set(names) <= {"CNOT", "H", "RZ"} and names[:3] == ["CNOT"] * 3
    assert dag.nodes() == list(range(len(names)))
    assert dag.depth() > 0
    bad = tv.DAGQCircuit.from_qprog(tv.QProg() << tv.ECHO(0))
    with pytest.raises(ValueError, match="^gate typeECHO cannot convert to the current basic gates$"):
        tv.pre_handle(bad)
    assert len(bad) == 1


def test_optimization_q1_gate():
    prog = tv.QProg() << tv.H(0) << tv.H(0) << tv.T(1) << tv.CNOT(0, 1) << tv.S(1)
    tv.optimization_q1_gate(prog, ["U4"])
    assert [g.name() for g in prog.gate_operations()] == ["U4", "CNOT", "U4"]
    with pytest.raises(ValueError, match="unknown gate name"):
        tv.optimization_q1_gate(prog, ["NOPE"])
    nested = tv.QProg() << tv.H(0) << (tv.QCircuit() << tv.H(0))
    with pytest.raises(ValueError, match="circuit, noise or sub-program"):
        tv.optimization_q1_gate(nested, ["U4"])


def test_chip_instruction():
    backend = tv.ChipBackend()
    backend.basic_gates = ["RPHI", "RZ", "CZ"]
    backend.rphi_time, backend.cz_time = 30, 40
    prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.QMeasure(1, 0)
    listed = json.loads(tv.chip_instruction(prog, backend))
    kinds = [next(iter(entry)) for entry in listed]
    assert "CZ" in kinds and "RPhi" in kinds and kinds[-1] == "Measure"
    assert listed[-1]["Measure"][0] == [2]
    assert tv.chip_instruction(tv.QProg() << tv.H(0) << tv.H(0), backend) == '[{"Measure":[[],0]}]'
    backend.basic_gates = []
    assert tv.chip_instruction(prog, backend) == ""
    with pytest.raises(ValueError, match="unknown gate name"):
        backend.basic_gates = ["RPHI", "RZ", "XX"]
        tv.chip_instruction(prog, backend)


# The list holds RPHI and CZ pulses, Z rotations kept as frame phases: a basis without both
# RPHI and RZ has no list to give, whatever else it holds.
@pytest.mark.parametrize("basis", [["CZ", "U3"], ["CZ", "RPHI"], ["RPHI", "CZ", "U3"], ["CZ", "RZ", "X1"], ["RZ"]])
@pytest.mark.parametrize("level", [0, 1])
def test_chip_instruction_refuses_a_basis_it_cannot_write(basis, level):
    backend = tv.ChipBackend()
    backend.chip_topology, backend.basic_gates = [[0, 1]], basis
    prog = tv.QProg() << tv.H(0) << tv.CZ(0, 1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
    with pytest.raises(ValueError, match="needs a basis that holds both RPHI and RZ"):
        tv.chip_instruction(prog, backend, level=level)
