"""NuvrelIR text, fusion, block fusion and the JSON instruction list from Python."""
import json
import math

import numpy as np
import pytest

import tarvex3 as tv


def bell_program():
    return tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.RX(1, math.pi / 2) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)


def test_nuvrelir_text():
    text = bell_program().to_nuvrelir(8)
    assert text == ("QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nRX q[1],(1.57079633)\n"
                    "MEASURE q[0],c[0]\nMEASURE q[1],c[1]\n")
    assert bell_program().to_nuvrelir() == text  # default precision 8
    circuit = tv.QCircuit() << tv.H(0) << tv.T(0)
    assert circuit.dagger().to_nuvrelir(2) == "QINIT 1\nCREG 1\nDAGGER\nH q[0]\nT q[0]\nENDDAGGER\n\n"


@pytest.mark.parametrize("precision, error", [(-1, TypeError), (65, ValueError), (2**40, TypeError)])
def test_nuvrelir_rejects_bad_precision(precision, error):
    with pytest.raises(error):
        bell_program().to_nuvrelir(precision)


def test_fusion_keeps_the_unitary_and_other_nodes():
    circuit = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1) << tv.RY(1, 0.3) << tv.T(0) << tv.CZ(1, 2)
    before = circuit.matrix()
    fused = tv.QCircuit() << circuit
    assert fused.fusion() is fused
    assert len(fused.gate_operations()) < len(circuit.gate_operations())
    np.testing.assert_allclose(fused.matrix(), before, atol=1e-10)

    prog = tv.QProg() << tv.H(0) << tv.T(0) << tv.QMeasure(0, 0)
    prog.fusion()
    assert len(prog) == 2 and prog.measure_qubits() == [0]


def test_collect_nq_blocks():
    prog = tv.QProg() << tv.H(0) << tv.H(1) << tv.H(2) << tv.H(3) << tv.QMeasure(0, 0)
    blocked = prog.collect_nq_blocks(2)
    assert len(blocked) == 3 and len(prog) == 5
    assert [len(g.target_qubits()) for g in blocked.gate_operations()] == [2, 2]
    with pytest.raises(ValueError, match="more than two qubits"):
        (tv.QProg() << tv.TOFFOLI(0, 1, 2)).collect_nq_blocks(4)


def test_to_instruction():
    backend = tv.ChipBackend()
    backend.rphi_time, backend.cz_time = 30, 40
    prog = tv.QProg() << tv.RPHI(0, math.pi / 2, 0) << tv.CZ(0, 1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
    text = prog.to_instruction(backend, 1, False)
    assert text == '[{"RPhi":[1,0.0,90.0,0]},{"CZ":[1,2,30]},{"Measure":[[1,2],70]}]'
    assert json.loads(text)[-1] == {"Measure": [[1, 2], 70]}
    assert prog.total_time() == 70

    backend.qubit_pair_map = {(0, 1): 1, (2, 3): 2}
    grouped = tv.QProg() << tv.CZ(0, 1) << tv.CZ(2, 3)
    assert grouped.to_instruction(backend, separate=True) == \
        '[{"CZ":[1,2,0]},{"CZ":[3,4,40]},{"Measure":[[],80]}]'


@pytest.mark.parametrize("prog, message", [
    (tv.QProg() << tv.H(0), "other than RPHI and CZ"),
])
def test_to_instruction_failures(prog, message):
    with pytest.raises(ValueError, match=message):
        prog.to_instruction(tv.ChipBackend())


# The largest index has no "one more" (it wraps to 0): every per-qubit table used to be
# sized 0 and then indexed, which crashed the interpreter. Tables are sized by the qubits
# in use now; only what counts the qubits from 0 (the programs' qubit caches among them)
# refuses it.
LARGEST = 2**64 - 1


@pytest.mark.parametrize("use, expected", [
    (lambda c, p: c.depth(), 1),
    (lambda c, p: c.layers_of_gate(), [[0]]),
    (lambda c, p: p.depth(), 2),
    (lambda c, p: [g.target_qubits() for g in p.collect_nq_blocks(4).gate_operations()], [[LARGEST]]),
])
def test_largest_index_works_where_nothing_counts_to_it(use, expected):
    c = tv.QCircuit() << tv.H(LARGEST)
    p = tv.QProg() << tv.H(LARGEST) << tv.T(LARGEST)
    assert use(c, p) == expected


@pytest.mark.parametrize("use, message", [
    (lambda c, p: c.remap([1]), "too large"),
    (lambda c, p: p.qubits_num(), "too large"),
    (lambda c, p: p.to_nuvrelir(), "too large"),
    (lambda c, p: p.fusion(), "too large"),
    (lambda c, p: (tv.QProg() << tv.QMeasure(0, LARGEST)).cbits_num(), "too large"),
    (lambda c, p: (tv.QProg() << tv.create_gate("RPHI", [LARGEST], [0.1, 0.2])).to_instruction(tv.ChipBackend()),
     "too large"),
])
def test_largest_index_is_refused_where_it_is_counted(use, message):
    c = tv.QCircuit() << tv.H(LARGEST)
    p = tv.QProg() << tv.H(LARGEST) << tv.T(LARGEST)
    with pytest.raises(ValueError, match=message):
        use(c, p)


def test_collect_nq_blocks_refuses_a_repeated_qubit():
    # Such a gate can no longer be built at all.
    with pytest.raises(ValueError, match="qubit 1 appears more than once"):
        tv.SWAP(1, 1)
