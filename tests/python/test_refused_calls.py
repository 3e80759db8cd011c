"""A refused in-place call changes nothing: the object after it equals a copy taken before."""
import copy

import numpy as np
import pytest

import tarvex3 as tv

BARRIER = tv.GateType.BARRIER


def measure_gate(q):
    return tv.QGate(tv.GateType.MEASURE, [q], [0.0])


def circuit_state(c):
    return (c.to_nuvrelir(), c.qubits(), c.control_qubits(), len(c), c.gate_operations(), c.matrix().tolist())


def program_state(p):
    return (p.to_nuvrelir(), p.qubits(), p.cbits(), len(p), p.kind(), p.has_control_flow(), p.total_time())


def operator_state(o):
    return (repr(o), str(o), o.max_qbit_idx(), len(o))


def dag_state(d):
    return (d.gate_list(), d.edges())


def cpu_state(q):
    r = q.result()
    return (q.current_state().tolist(), r.counts, list(r.state))


def mps_state(q):
    r = q.result()
    return (r.counts, list(r.state), q.pmeasure([0]))


def two_gates():
    return tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)


def partly_controlled():
    """A mark over the first two operations; a further control makes a second mark."""
    return two_gates().control([3]) << tv.X(1)


def nested_daggered():
    c = tv.QCircuit() << tv.H(5) << partly_controlled()
    return c.dagger_in_place()


def plain_program():
    return tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.QMeasure(0, 0)


def two_bits_program():
    return tv.QProg() << tv.X(0) << tv.H(1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)


def measuring_circuit():
    return tv.QCircuit() << tv.X(0) << (tv.QCircuit() << measure_gate(0))


def branch_program():
    return tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.CNOT(0, 1)], else_nodes=[tv.Y(1)]))


def loop_program():
    return tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([0], [tv.CNOT(0, 1)]))


def repeated_condition():
    return tv.QIFNode([0], [tv.X(1)], [([0], [tv.Y(1)])])


def chip_program():
    p = tv.QProg() << tv.RPHI(0, 0.5, 0.1) << tv.CZ(0, 1)
    p.to_instruction(chip())
    return p << tv.H(0)


def chip():
    b = tv.ChipBackend()
    b.chip_topology, b.basic_gates = [[0, 1]], ["CZ", "RPHI"]
    b.rphi_time, b.cz_time, b.echo_time = 2, 3, 1
    return b


def dag(*gates):
    c = tv.QCircuit()
    for g in gates:
        c << g
    return tv.DAGQCircuit.from_circuit(c)


def ran(simulator):
    q = simulator()
    q.run(tv.QProg() << tv.H(0) << tv.QMeasure(0, 0), 10)
    return q


def noise():
    m = tv.NoiseModel()
    m.add_quantum_error(tv.pauli_x_error(0.1), tv.GateType.H)
    return m


def tensor_power(o, n):
    o ^= n


def divide(o, scalar):
    o /= scalar


def error_state(e):
    return (e.qubit_num, e.error_type, e.ops, [m.tolist() for m in e.one_qubit_karus_matrices()])


def two_qubit_error(kraus):
    make = tv.amplitude_damping_error if kraus else tv.pauli_x_error
    return make(0.3).tensor(make(0.2))


# id: (a fresh object, its state for comparison, the refused call, the exception and its message)
ROWS = {
    # Gates
    "QGate.control_in_place a target": (lambda: tv.CNOT(0, 1), copy.copy, lambda g: g.control_in_place([2, 1]),
                                        ValueError, "qubit 1 is both a target and a control"),
    "QGate.control_in_place a barrier": (lambda: tv.QGate(BARRIER, [0]), copy.copy, lambda g: g.control_in_place([2]),
                                         ValueError, "Gate BARRIER not support control."),
    "QGate.add_control_in_place": (lambda: tv.H(0).control([3]), copy.copy, lambda g: g.add_control_in_place([2, 0]),
                                   ValueError, "qubit 0 is both a target and a control"),
    "QGate.add_control_in_place a barrier": (lambda: tv.QGate(BARRIER, [0, 1]), copy.copy,
                                             lambda g: g.add_control_in_place(2), ValueError,
                                             "Gate BARRIER not support control."),
    "QGate.add_control_in_place a Measure gate": (lambda: measure_gate(0), copy.copy,
                                                  lambda g: g.add_control_in_place([2]), ValueError,
                                                  "Gate Measure not support control."),
    "QGate.add_control_in_place an ECHO": (lambda: tv.ECHO(0), copy.copy, lambda g: g.add_control_in_place(1),
                                           ValueError, "Gate ECHO not support control."),
    "QGate.control_in_place an IDLE": (lambda: tv.IDLE(0, 2), copy.copy, lambda g: g.control_in_place([1]),
                                       ValueError, "Gate IDLE not support control."),
    # Circuits: a list refused at its end kept its first controls and a new mark
    "QCircuit.control_in_place after a legal one": (two_gates, circuit_state, lambda c: c.control_in_place([2, 0]),
                                                    ValueError, "qubit 0 is both a target and a control"),
    "QCircuit.control_in_place alone": (two_gates, circuit_state, lambda c: c.control_in_place([0]),
                                        ValueError, "qubit 0 is both a target and a control"),
    "QCircuit.control_in_place twice in a list": (two_gates, circuit_state, lambda c: c.control_in_place([2, 2]),
                                                  ValueError, "controls: qubit 2 appears more than once"),
    "QCircuit.control_in_place a held control": (partly_controlled, circuit_state,
                                                 lambda c: c.control_in_place([4, 3]),
                                                 ValueError, "qubit 3 is already a control"),
    "QCircuit.control_in_place a nested qubit": (nested_daggered, circuit_state,
                                                 lambda c: c.control_in_place([4, 6, 5]),
                                                 ValueError, "qubit 5 is both a target and a control"),
    "QCircuit.remap short": (two_gates, circuit_state, lambda c: c.remap([5]), ValueError, "remap qubits size error."),
    # A longer list was written for another object: its extra entries renumbered nothing.
    "QCircuit.remap long": (two_gates, circuit_state, lambda c: c.remap([5, 6, 7, 8]), ValueError,
                            r"remap qubits size error.: 4 entries given for 2 qubits"),
    "QProg.remap long": (plain_program, program_state, lambda p: p.remap([5, 6, 7]), ValueError,
                         r"remap qubits size error.: 3 entries given for 2 qubits"),
    "QProg.remap long bits": (two_bits_program, program_state, lambda p: p.remap([5, 6], [0, 1, 2]), ValueError,
                              r"remap cbits size error.: 3 entries given for 2 bits"),
    # A circuit counts its qubits, controls included: the last number has no count.
    "QCircuit.control_in_place the last qubit number": (two_gates, circuit_state,
                                                        lambda c: c.control_in_place(2**64 - 1), ValueError,
                                                        "index 18446744073709551615 is too large to be counted"),
    "QCircuit.control_in_place a list ending in it": (partly_controlled, circuit_state,
                                                      lambda c: c.control_in_place([5, 2**64 - 1]), ValueError,
                                                      "index 18446744073709551615 is too large to be counted"),
    # Two qubits made one: one message whatever the form and the object.
    "QCircuit.remap a gate's qubits onto one": (lambda: tv.QCircuit() << tv.CZ(0, 1), circuit_state,
                                                lambda c: c.remap({0: 5, 1: 5}), ValueError,
                                                "remap would put qubits 0 and 1 both on qubit 5"),
    "QProg.remap a gate's qubits onto one": (lambda: tv.QProg() << tv.CZ(0, 1), program_state,
                                             lambda p: p.remap({0: 5, 1: 5}), ValueError,
                                             "remap would put qubits 0 and 1 both on qubit 5"),
    "QCircuit.remap a gate's qubit onto its other": (lambda: tv.QCircuit() << tv.CZ(5, 6), circuit_state,
                                                     lambda c: c.remap({6: 5}), ValueError,
                                                     "remap would put qubits 5 and 6 both on qubit 5"),
    "QProg.remap a gate's qubit onto its other": (lambda: tv.QProg() << tv.CZ(5, 6), program_state,
                                                  lambda p: p.remap({6: 5}), ValueError,
                                                  "remap would put qubits 5 and 6 both on qubit 5"),
    "QCircuit.remap onto a control": (partly_controlled, circuit_state, lambda c: c.remap({3: 0}),
                                      ValueError, "remap would put qubits 0 and 3 both on qubit 0"),
    "QCircuit.remap two qubits onto one": (lambda: tv.QCircuit() << tv.H(0) << tv.X(1), circuit_state,
                                           lambda c: c.remap({0: 3, 1: 3}), ValueError,
                                           "remap would put qubits 0 and 1 both on qubit 3"),
    "QCircuit.remap onto a kept qubit": (lambda: tv.QCircuit() << tv.H(0) << tv.X(1), circuit_state,
                                         lambda c: c.remap({0: 1}), ValueError,
                                         "remap would put qubits 0 and 1 both on qubit 1"),
    # Measurements
    "QMeasure.set_read_out_error": (lambda: tv.QMeasure(0, 0),
                                    lambda m: (m.get_qubit(), m.get_cbit(), m.get_read_out_probs()),
                                    lambda m: m.set_read_out_error([[0.5, 0.6], [0, 1]]), ValueError, "read-out"),
    # Programs, branch and loop programs among them
    "QProg.append_gate a Measure gate": (plain_program, program_state, lambda p: p << measure_gate(1),
                                         ValueError, "would measure nothing"),
    "QProg.from_qprog_nodes a repeated condition": (plain_program, program_state,
                                                    lambda p: p.from_qprog_nodes([tv.H(2), repeated_condition()]),
                                                    ValueError, "Shouldn't use same CBitConditionExpression"),
    "QProg.from_qprog_nodes a Measure gate": (plain_program, program_state,
                                              lambda p: p.from_qprog_nodes([tv.H(2), measure_gate(1)]),
                                              ValueError, "would measure nothing"),
    "loop QProg.from_qprog_nodes": (loop_program, program_state,
                                    lambda p: p.from_qprog_nodes([tv.X(3), repeated_condition()]),
                                    ValueError, "Shouldn't use same CBitConditionExpression"),
    "QProg.remap colliding": (plain_program, program_state, lambda p: p.remap({0: 1}),
                              ValueError, "remap would put qubits 0 and 1 both on qubit 1"),
    "QProg.remap onto a kept qubit": (two_bits_program, program_state, lambda p: p.remap({0: 1}),
                                      ValueError, "remap would put qubits 0 and 1 both on qubit 1"),
    "QProg.remap two qubits onto one": (two_bits_program, program_state, lambda p: p.remap({0: 3, 1: 3}),
                                        ValueError, "remap would put qubits 0 and 1 both on qubit 3"),
    "QProg.remap onto a kept bit": (two_bits_program, program_state, lambda p: p.remap({}, {0: 1}),
                                    ValueError, "remap would put bits 0 and 1 both on bit 1"),
    "QProg.remap two bits onto one": (two_bits_program, program_state, lambda p: p.remap({}, {0: 2, 1: 2}),
                                      ValueError, "remap would put bits 0 and 1 both on bit 2"),
    "QProg.append_circuit a Measure gate": (plain_program, program_state, lambda p: p << measuring_circuit(),
                                            ValueError, "would measure nothing"),
    "QProg.from_qprog_nodes a circuit with a Measure gate": (
        plain_program, program_state, lambda p: p.from_qprog_nodes([tv.H(2), measuring_circuit()]),
        ValueError, "would measure nothing"),
    "branch QProg.remap colliding": (branch_program, program_state, lambda p: p.remap({0: 1}),
                                     ValueError, "remap would put qubits 0 and 1 both on qubit 1"),
    "QProg.to_instruction": (chip_program, program_state, lambda p: p.to_instruction(chip()),
                             ValueError, "other than RPHI and CZ"),
    # Quantum errors: a product of two one-qubit errors is the widest a gate kind takes
    "QuantumError.tensor_inplace a two-qubit Pauli error": (lambda: two_qubit_error(False), error_state,
                                                           lambda e: e.tensor_inplace(), ValueError,
                                                           "tensor qubit num error"),
    "QuantumError.tensor_inplace a two-qubit Kraus error": (lambda: two_qubit_error(True), error_state,
                                                           lambda e: e.tensor_inplace(), ValueError,
                                                           "tensor qubit num error"),
    # Pauli operators and Hamiltonians
    "PauliOperator.set_max_qbit_idx": (lambda: tv.PauliOperator({"X0 Z3": 1}), operator_state,
                                       lambda o: o.set_max_qbit_idx(1), ValueError, "set_max_qbit_idx"),
    "PauliOperator ^= n": (lambda: tv.PauliOperator({"X0 Z3": 1, "Y1": 2}), operator_state,
                           lambda o: tensor_power(o, 40), MemoryError, "tensor product"),
    "Hamiltonian /= 0": (lambda: tv.Hamiltonian(tv.PauliOperator({"X0": 2})), operator_state,
                         lambda o: divide(o, 0), ZeroDivisionError, "by zero"),
    "Hamiltonian.update_by_divide": (lambda: tv.Hamiltonian(tv.PauliOperator({"X0": 2})), operator_state,
                                     lambda o: o.update_by_divide(0), ValueError, "divide 0"),
    # Passes on a DAG
    "OptimizationPass.operate": (lambda: dag(tv.H(0), tv.H(0)), dag_state,
                                 lambda d: tv.OptimizationPass().operate(d, 7), ValueError, "0,1,2"),
    "OptimizationPass.decompose_oracle": (lambda: dag(tv.H(0), tv.QOracle([0, 1, 2], np.eye(8)), tv.CNOT(0, 1)),
                                          dag_state, lambda d: tv.OptimizationPass().decompose_oracle(d),
                                          ValueError, "4x4"),
    "unroll_quantum_circuit": (lambda: dag(tv.H(0), tv.QGate(tv.GateType.P0, [2], [0, 1], [])), dag_state,
                               tv.unroll_quantum_circuit, ValueError, "projector"),
    # Simulators
    "CPUQVM.run noise and a branch": (lambda: ran(tv.CPUQVM), cpu_state, lambda q: q.run(branch_program(), 5, noise()),
                                      ValueError, "QIF/QWHILE"),
    "CPUQVM.evolve too wide": (lambda: ran(tv.CPUQVM), cpu_state, lambda q: q.evolve(tv.QCircuit() << tv.H(5)),
                               ValueError, "uses qubit 5"),
    "CPUQVM.init_state": (lambda: ran(tv.CPUQVM), cpu_state, lambda q: q.init_state([1, 1]), ValueError, "norm 1"),
    "MPSQVM.run noise and a branch": (lambda: ran(tv.MPSQVM), mps_state, lambda q: q.run(branch_program(), 5, noise()),
                                      ValueError, "QIF/QWHILE"),
    "MPSQVM.init_state": (lambda: ran(tv.MPSQVM), mps_state, lambda q: q.init_state([1, 1]), ValueError, "norm 1"),
}


@pytest.mark.parametrize("make, state, call, error, message", ROWS.values(), ids=ROWS.keys())
def test_a_refused_call_changes_nothing(make, state, call, error, message):
    obj = make()
    before = state(obj)
    with pytest.raises(error, match=message):
        call(obj)
    assert state(obj) == before


def test_refused_print_options_change_nothing():
    before = tv.get_print_options()
    with pytest.raises(ValueError, match="linewidth"):
        tv.set_print_options(precision=3, linewidth=-1)
    assert tv.get_print_options() == before
