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


# Both writers of the instruction list, on one chip. The list holds every measurement at
# its end, so a program is taken only where measuring there reads what the program reads.
def chip():
    backend = tv.ChipBackend()
    backend.basic_gates = ["RPHI", "RZ", "CZ"]
    backend.rphi_time, backend.cz_time, backend.echo_time = 30, 40, 10
    return backend


WRITERS = {
    "to_instruction": lambda prog: prog.to_instruction(chip()),
    "chip_instruction": lambda prog: tv.chip_instruction(prog, chip()),
}


def flip(q):
    return tv.RPHI(q, math.pi, 0)  # X up to a phase


def program(*ops):
    """The program of `ops`, where a pair (q, c) measures qubit q into bit c, and its
    measurements as those pairs in order."""
    prog, measures = tv.QProg(), []
    for op in ops:
        if isinstance(op, tuple):
            prog << tv.QMeasure(*op)
            measures.append(op)
        else:
            prog << op
    return prog, measures


def replayed(text, measures):
    """What a chip runs from the list: its RPHI and CZ pulses in time order, then the
    measurements, on the program's bits (the list names the qubits alone)."""
    entries = json.loads(text)
    assert entries[-1]["Measure"][0] == sorted(q + 1 for q, _ in measures)
    prog = tv.QProg()
    for entry in entries[:-1]:
        (kind, args), = entry.items()
        if kind == "RPhi":
            prog << tv.RPHI(args[0] - 1, math.radians(args[2]), math.radians(args[1]))
        elif kind == "CZ":
            prog << tv.CZ(args[0] - 1, args[1] - 1)
    for q, c in measures:
        prog << tv.QMeasure(q, c)
    return prog


def counts(prog, shots=64):
    qvm = tv.CPUQVM()
    qvm.run(prog, shots)
    return qvm.result().counts


def barrier(*qubits):
    return tv.QGate(tv.GateType.BARRIER, list(qubits))


TAKEN = {
    "measured at the end": lambda: program(flip(0), tv.CZ(0, 1), flip(1), (0, 0), (1, 1)),
    "other qubits after a measurement": lambda: program(flip(0), (0, 0), flip(1), tv.CZ(1, 2), flip(2), (1, 1), (2, 2)),
    "a barrier over a measured qubit": lambda: program(flip(0), (0, 0), barrier(0, 1), flip(1), (1, 1)),
    "a qubit measured twice": lambda: program(flip(0), (0, 0), (0, 1)),
}


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
@pytest.mark.parametrize("make", TAKEN.values(), ids=TAKEN.keys())
def test_instruction_list_reads_what_the_program_reads(write, make):
    prog, measures = make()
    want = counts(prog)
    assert len(want) == 1  # every program here reads one outcome
    assert counts(replayed(write(prog), measures)) == want


REFUSED = {
    # X, measure, X: the program reads 1, the list measured after both flips and read 0.
    "the same qubit again": (lambda: program(flip(0), (0, 0), flip(0)), 0),
    "a CZ's second qubit": (lambda: program(flip(0), (0, 0), tv.CZ(1, 0)), 0),
    "an earlier measured qubit": (lambda: program((1, 1), flip(0), tv.CZ(0, 1), (0, 0)), 1),
    # ECHO and IDLE are written as timed operations on the qubit: they would come before
    # its measurement on the chip, not after it.
    "ECHO": (lambda: program(flip(0), (0, 0), tv.ECHO(0)), 0),
    "IDLE": (lambda: program((0, 0), tv.IDLE(0, 20)), 0),
}


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
@pytest.mark.parametrize("make, qubit", REFUSED.values(), ids=REFUSED.keys())
def test_instruction_list_refuses_a_gate_after_its_qubits_measurement(write, make, qubit):
    prog, _ = make()
    with pytest.raises(ValueError, match=rf"acts on qubit {qubit} after its measurement"):
        write(prog)


# The chip's translation may leave no pulse behind a gate; the program is refused all the same.
@pytest.mark.parametrize("after", [
    [tv.RZ(0, 0.3)],             # only turns the qubit's frame
    [tv.H(0), tv.H(0)],          # fused into nothing
    [tv.X(1).control([0])],      # the measured qubit as a control
], ids=["frame turn", "fused away", "control"])
def test_chip_instruction_judges_the_gates_as_given(after):
    prog, _ = program(tv.X(0), (0, 0), *after)
    with pytest.raises(ValueError, match="acts on qubit 0 after its measurement"):
        tv.chip_instruction(prog, chip(), 1)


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
