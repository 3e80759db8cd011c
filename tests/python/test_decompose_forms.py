"""The forms of decompose (program, circuit, matrix) write one operation as the same
gates: one path unrolls, resynthesises two-qubit blocks and fuses one-qubit runs."""
import numpy as np
import pytest
from scipy.stats import unitary_group

import tarvex3 as tv
from test_near_unitary_synthesis import dense


def gates_of(circuit):
    return [(g.name(), g.qubits(), g.is_dagger(), np.round(g.parameters(), 10).tolist())
            for g in circuit.gate_operations()]


def runs_between_cnots():
    return (tv.QCircuit() << tv.H(0) << tv.T(0) << tv.CNOT(0, 1) << tv.S(1) << tv.H(1) << tv.RZ(1, 0.3)
            << tv.CNOT(1, 2) << tv.X(0) << tv.RY(2, 0.2) << tv.T(2).dagger())


# name -> (circuit, n, matrix form's input or None, counts into CNOT/U3 or None)
CASES = {
    "H T H S": (tv.QCircuit() << tv.H(0) << tv.T(0) << tv.H(0) << tv.S(0), 1, True, {"U3": 1}),
    "runs between CNOTs": (runs_between_cnots(), 3, False, None),
    "random 4x4": (tv.QCircuit() << tv.QOracle([0, 1], unitary_group.rvs(4, random_state=3)), 2, True,
                   {"CNOT": 3, "U3": 8}),
    "CP(0.7)": (tv.QCircuit() << tv.CP(0, 1, 0.7), 2, True, None),
    "CZ class": (tv.QCircuit() << tv.H(1) << tv.CRX(1, 0, np.pi), 2, True, None),
    "controlled gate on 3 qubits": (tv.QCircuit() << tv.QOracle([2], unitary_group.rvs(2, random_state=4))
                                    .control([0, 1]), 3, True, None),
}


@pytest.mark.parametrize("basis", [["CNOT", "U3"], ["CZ", "RZ", "X1"]])
@pytest.mark.parametrize("name", CASES)
def test_every_form_gives_the_same_gates(name, basis):
    circuit, n, as_matrix, counts = CASES[name]
    from_circuit = tv.decompose(circuit, basis)
    forms = {"program": tv.decompose(tv.QProg() << circuit, basis).to_circuit()}
    for form, out in forms.items():
        assert gates_of(out) == gates_of(from_circuit), form
    if as_matrix:  # a matrix is the operation of its oracle
        u = dense(circuit, n)
        oracle = tv.QCircuit() << tv.QOracle(list(range(n)), u)
        assert gates_of(tv.decompose(u, basis)) == gates_of(tv.decompose(oracle, basis))
    if counts and basis == ["CNOT", "U3"]:
        assert from_circuit.count_ops() == counts
        if n == 2:  # as the two-qubit decomposer writes it: one CZ for each CNOT, U4 for each U3
            want = tv.TwoQubitBasisDecomposer()(dense(circuit, n)).count_ops()
            assert (want["CZ"], want["U4"]) == (counts["CNOT"], counts["U3"])
    got, want = dense(from_circuit, n), dense(circuit, n)
    t = np.vdot(got.ravel(), want.ravel())
    assert np.max(np.abs(got * (t / abs(t)) - want)) <= 1e-9


def test_the_program_form_keeps_measurements_after_the_fused_runs():
    prog = tv.QProg() << tv.H(0) << tv.T(0) << tv.H(0) << tv.S(0) << tv.QMeasure(0, 0) << tv.H(0)
    out = tv.decompose(prog, ["CNOT", "U3"])
    assert [line.split()[0] for line in out.to_nuvrelir().splitlines()[2:]] == ["U3", "MEASURE", "U3"]
