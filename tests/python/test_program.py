"""Programs, branch and loop programs from Python."""
import copy
import pathlib
import re

import numpy as np
import pytest

import keptrix as kx
import tarvex3 as tv


def test_lshift_and_queries():
    circuit = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)
    p = tv.QProg(circuit)
    same = p << tv.X(2) << tv.QMeasure(2, 1) << tv.QMeasure(0, 0)
    assert same is p
    assert p.append_gate(tv.Y(3)) is p
    assert p.qubits() == [0, 1, 2, 3]
    assert (p.cbits(), p.cbits_num()) == ([1, 0], 2)
    assert p.depth() == 2
    assert p.count_ops() == {"H": 1, "CNOT": 1, "X": 1, "Y": 1}
    flat = p.flatten()
    assert len(flat) == 6 and flat.name() != p.name()
    assert (tv.QProg(3).qubits(), tv.QProg(3).qubits_num()) == ([0, 1, 2], 3)
    nested = tv.QProg() << p
    assert nested.gate_operations() == p.gate_operations()


def test_remap_forms_and_errors():
    p = tv.QProg() << tv.H(3) << tv.H(1) << tv.QMeasure(3, 0)
    moved = copy.copy(p).remap([7, 9], [4])
    assert moved.gate_operations() == [tv.H(9), tv.H(7)]
    assert moved.qubits_num() == 10
    assert moved.qubits() == [9, 7] and moved.cbits() == [4]  # the old numbers are gone
    with pytest.raises(ValueError, match="remap qubits size error."):
        p.remap([7])
    with pytest.raises(ValueError, match="remap_qubits contains duplicate values."):
        p.remap([7, 7], [0])
    with pytest.raises(ValueError, match="remap would put qubits 0 and 1 both on qubit 5"):
        p.remap({0: 5, 1: 5})
    assert p.gate_operations() == [tv.H(3), tv.H(1)]
    q = tv.QProg() << tv.H(0) << tv.CNOT(0, 1)
    q.remap({0: 3, 1: 5})
    assert (q.qubits(), q.qubits_num()) == ([3, 5], 6)


def measuring_program():
    return tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 3)


def two_qubit_circuit():
    return tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)


def readings(obj):
    """What a renumbering changes: the gates, the qubits (in order: both forms keep that of
    first appearance) and, for a program, its measurements."""
    out = [obj.gate_operations(), obj.qubits()]
    if isinstance(obj, tv.QProg):
        out += [obj.qubits_num(), obj.measure_qubits(), obj.cbits()]
    return out


# The list form reads qubit numbers as the dict form does (any 64-bit number; a negative
# one is no number), and a program's list form keeps the bits by its default, as an
# empty cbit map does.
@pytest.mark.parametrize("make", [measuring_program, two_qubit_circuit], ids=["program", "circuit"])
@pytest.mark.parametrize("to", [[2, 3], [3, 2], [2**31, 5], [2**40, 2**63]], ids=str)
def test_remap_by_list_gives_what_remap_by_dict_gives(make, to):
    by_list, by_dict = make().remap(to), make().remap({0: to[0], 1: to[1]})
    assert readings(by_list) == readings(by_dict)
    assert sorted(by_list.qubits()) == sorted(to)


# One order for both forms and both objects: that of first appearance, preset qubits first.
@pytest.mark.parametrize("make", [
    lambda: tv.QProg() << tv.H(2) << tv.CNOT(2, 0) << tv.X(1),
    lambda: tv.QCircuit() << tv.H(2) << tv.CNOT(2, 0) << tv.X(1),
    lambda: tv.QProg(1) << tv.H(2) << tv.QMeasure(1, 0) << tv.CNOT(2, 0),
], ids=["program", "circuit", "preset program"])
@pytest.mark.parametrize("new", [{0: 0, 1: 1, 2: 2}, {0: 5, 1: 6, 2: 7}, {0: 2, 1: 0, 2: 1}], ids=str)
def test_remap_keeps_the_order_of_first_appearance(make, new):
    first = make().qubits()
    expected = [new[q] for q in first]
    by_list, by_dict = make().remap([new[q] for q in sorted(first)]), make().remap(new)
    assert by_list.qubits() == by_dict.qubits() == expected
    read_first = make()
    read_first.qubits()
    assert read_first.remap(new).qubits() == expected


@pytest.mark.parametrize("make", [measuring_program, two_qubit_circuit], ids=["program", "circuit"])
@pytest.mark.parametrize("number, error", [(-1, TypeError), (2**64, TypeError), (2**64 - 1, ValueError)],
                         ids=["negative", "past 64 bits", "largest"])
def test_remap_refuses_a_number_alike_in_both_forms(make, number, error):
    obj = make()
    before = readings(obj)
    for mapping in ([number, 7], {0: number}):
        with pytest.raises(error):
            obj.remap(mapping)
        assert readings(obj) == before


def test_branch_and_loop_programs():
    node = tv.QIFNode([0], [tv.H(0)], elseifs=[([1], [tv.X(1)])], else_nodes=[tv.Y(2)])
    branch = tv.QProg.from_qprog_qifnode(node)
    assert branch.kind() == 0 and branch.has_control_flow()
    assert branch.branch_exps() == [([0], False), ([1], False), ([], True)]
    loop = tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([2], [tv.QIFNode([1], [tv.H(0)])]))
    assert (loop.kind(), loop.loop_condition(), len(loop)) == (1, [2], 1)

    p = tv.QProg() << tv.QMeasure(0, 0)
    assert not p.has_control_flow()
    assert p.from_qprog_nodes([node, tv.QWhileNode([1], [tv.Z(0)])]) is p
    assert p.has_control_flow()
    assert p.count_ops() == {"H": 1, "X": 1, "Y": 1, "Z": 1}

    with pytest.raises(ValueError, match="Shouldn't use same CBitConditionExpression"):
        tv.QProg.from_qprog_qifnode(tv.QIFNode([0, 1], [], elseifs=[([1, 0], [])]))
    with pytest.raises(TypeError, match="program nodes are"):
        tv.QIFNode([0], ["H"])
    with pytest.raises(TypeError):
        tv.QIFNode([-1], [])
    # A node list holds QIF/QWHILE nodes nested at most 1000 levels deep.
    deep = tv.QIFNode([0], [tv.X(0)])
    for _ in range(999):
        deep = tv.QWhileNode([0], [deep])
    assert tv.QProg().from_qprog_nodes([deep]).count_ops() == {"X": 1}
    too_deep = tv.QWhileNode([0], [deep])
    for build in (lambda: tv.QProg().from_qprog_nodes([too_deep]), lambda: tv.QIFNode([0], [too_deep])):
        with pytest.raises(ValueError, match=r"^QIF/QWHILE nodes nest deeper than 1000 levels$"):
            build()
    with pytest.raises(ValueError, match="not branch qprog"):
        tv.QProg().branch_exps()


def branch_program():
    # Runs X(0), then the if body X(1): |011>; the else body X(2) does not run.
    return tv.QProg().from_qprog_nodes([tv.X(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1)], [], [tv.X(2)])])


@pytest.mark.parametrize("make", [
    branch_program,
    lambda: tv.QProg() << tv.H(3) << branch_program(),
    lambda: tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.X(1)], [], [tv.X(2)])),
    lambda: tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([0], [tv.X(0), tv.QMeasure(0, 0)])),
], ids=["holds QIF", "holds it nested", "is QIF", "is QWHILE"])
def test_a_program_with_branches_or_loops_is_not_a_circuit(make):
    prog = make()
    with pytest.raises(ValueError, match=r"^to_circuit: the program holds branch or loop programs, which cannot be "
                                         r"flattened into straight-line code$"):
        prog.to_circuit()
    # The gates it holds are still listed, every body as written.
    assert prog.gate_operations()


@pytest.mark.parametrize("simulator", [tv.CPUQVM, tv.MPSQVM], ids=lambda s: s.__name__)
def test_a_branch_or_loop_program_runs_as_its_condition_says(simulator):
    # Its own node list holds every body: run as that list, the else body ran beside the
    # if body, and a loop's body once whatever its bit.
    cases = {
        "QIF on c0 = 0: the else body": (tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.X(1)], [], [tv.X(2)])),
                                          0b100),
        "QWHILE on c0 = 0: no pass": (tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([0], [tv.X(1)])), 0b00),
    }
    for name, (prog, index) in cases.items():
        qvm = simulator()
        qvm.run(prog, 1)
        state = np.asarray(qvm.result().state)
        np.testing.assert_allclose(state, np.eye(len(state))[index], atol=1e-12, err_msg=name)


def test_the_listing_of_a_branch_program_is_as_written_not_as_run():
    prog = branch_program()
    assert prog.gate_operations() == [tv.X(0), tv.X(1), tv.X(2)]
    assert prog.count_ops() == {"X": 3}
    qvm = tv.CPUQVM()
    qvm.run(prog, 1)
    np.testing.assert_allclose(qvm.result().state, np.eye(8)[0b011], atol=1e-15)
    for method in (tv.QProg.gate_operations, tv.QProg.count_ops):
        assert "as written, not as run" in method.__doc__
    assert (tv.QProg() << tv.CNOT(0, 1) << tv.QMeasure(1, 0)).to_circuit().gate_operations() == [tv.CNOT(0, 1)]


def test_node_constructors_document_themselves():
    assert "QWHILE" not in tv.QIFNode.__init__.__doc__ and "elseifs" in tv.QIFNode.__init__.__doc__
    assert "QWHILE statement" in tv.QWhileNode.__init__.__doc__
    assert "An empty program." in tv.QProg.__init__.__doc__


def test_remap_renumbers_conditions():
    p = tv.QProg() << tv.QMeasure(0, 3)
    p.from_qprog_nodes([tv.QWhileNode([3], [tv.X(0), tv.QMeasure(0, 3)])])
    p.remap({0: 2}, {3: 6})
    assert (p.qubits(), p.cbits()) == ([2], [6])
    p.remap([4], [1])
    flat = p.flatten()
    assert flat.has_control_flow()
    assert flat.qubits() == [4] and flat.cbits() == [1]
    assert flat.gate_operations() == [tv.X(4)]


def test_measured_qubits_and_bits_are_sorted_sets_and_the_pairs_come_from_the_dag():
    # Qubit 1 into bit 0, qubit 0 into bits 1 and 2: the sorted lists zip into wrong pairs.
    nested = tv.QProg() << tv.X(2) << tv.QMeasure(2, 5)
    prog = tv.QProg() << tv.H(0) << tv.QMeasure(1, 0) << nested << tv.QMeasure(0, 1) << tv.QMeasure(0, 2)
    prog.from_qprog_nodes([tv.QIFNode([0], [tv.QMeasure(3, 4)])])
    assert (prog.measure_qubits(), prog.measure_cbits()) == ([0, 1], [0, 1, 2])
    for method in (tv.QProg.measure_qubits, tv.QProg.measure_cbits):
        assert "each once, in ascending order" in method.__doc__
    assert "DAGQCircuit.from_qprog(prog).gate_list()" in tv.QProg.measure_qubits.__doc__

    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    recipe = re.search(r"`(\[\(g\.target_qubits\(\).*?DAGQCircuit\.from_qprog\(prog\).*?\])`", readme).group(1)
    assert eval(recipe, {"tv": tv, "prog": prog}) == [(1, 0), (2, 5), (0, 1), (0, 2)]


def counts_of(prog, shots=100):
    qvm = tv.CPUQVM()
    qvm.run(prog, shots)
    return qvm.result().counts


# Two qubits or two bits made one would lose an outcome: every form refuses it (see
# test_refused_calls), while a permutation, which keeps them apart, still renumbers.
def test_remap_permutes_but_never_merges():
    p = tv.QProg() << tv.X(0) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
    assert counts_of(p) == {"01": 100}
    swapped = copy.copy(p).remap({0: 1, 1: 0})
    assert swapped.gate_operations() == [tv.X(1)] and counts_of(swapped) == {"01": 100}
    assert counts_of(copy.copy(p).remap({}, {0: 1, 1: 0})) == {"10": 100}
    assert counts_of(copy.copy(p).remap([1, 0], [1, 0])) == {"10": 100}
    for qubits, bits in [({0: 1}, {}), ({}, {0: 1}), ({1: 0}, {}), ({}, {1: 0}), ({0: 2, 1: 2}, {})]:
        with pytest.raises(ValueError, match="remap"):
            p.remap(qubits, bits)
    assert counts_of(p) == {"01": 100}
    # The qubits of QProg(n) are its own, used or not.
    with pytest.raises(ValueError, match="remap would put qubits 0 and 2 both on qubit 2"):
        (tv.QProg(3) << tv.X(0)).remap({0: 2})


def measuring(circuit):
    """`circuit` ending in a Measure gate, nested one level down."""
    return circuit << (tv.QCircuit() << tv.QGate(tv.GateType.MEASURE, [0], [0.0]))


# A Measure gate measures nothing in a program (simulators pass over it): every way a
# circuit holding one becomes part of a program refuses it, as appending the gate does.
MEASURE_GATE_ENTRIES = {
    "<<": lambda c: tv.QProg() << c,
    "append_circuit": lambda c: tv.QProg().append_circuit(c),
    "QProg(circuit)": tv.QProg,
    "from_qprog_nodes": lambda c: tv.QProg().from_qprog_nodes([tv.H(1), c]),
    "QIF body": lambda c: tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.H(1)], else_nodes=[c])),
    "QWHILE body": lambda c: tv.QProg().from_qprog_nodes([tv.QWhileNode([0], [c])]),
    "CPUQVM.run": lambda c: tv.CPUQVM().run(c, 10),
    "MPSQVM.run": lambda c: tv.MPSQVM().run(c, 10),
    "decompose": lambda c: tv.decompose(c, ["CNOT", "U3"]),
}


@pytest.mark.parametrize("make", [lambda: measuring(tv.QCircuit() << tv.X(0)),
                                  lambda: measuring((tv.QCircuit() << tv.X(0)).dagger()).control([2])],
                         ids=["plain", "daggered and controlled"])
@pytest.mark.parametrize("enter", MEASURE_GATE_ENTRIES.values(), ids=MEASURE_GATE_ENTRIES.keys())
def test_a_measure_gate_in_a_circuit_never_vanishes_from_a_program(enter, make):
    with pytest.raises(ValueError, match="a Measure gate on qubit 0 would measure nothing in a program"):
        enter(make())


def started(qvm):
    qvm.init_state(np.full(8, 8 ** -0.5))
    return qvm


Z0 = tv.PauliOperator({"Z0": 1})

# Read as one unitary, a Measure gate would be the identity: every call that reads a
# circuit so refuses it as the programs do, and what it would have changed keeps its
# value. Entries: (the object the call may change, the call, that object's value).
UNITARY_READERS = {
    "expval_pauli_operator": (None, lambda _, c: tv.expval_pauli_operator(c, Z0), None),
    "expval_hamiltonian": (None, lambda _, c: tv.expval_hamiltonian(c, tv.Hamiltonian(Z0)), None),
    "QCircuit.matrix": (None, lambda _, c: c.matrix(), None),
    "Unitary": (None, lambda _, c: kx.Unitary(c), None),
    "StateVector.evolve": (None, lambda _, c: kx.StateVector(3).evolve(c), None),
    "DensityMatrix.evolve": (None, lambda _, c: kx.DensityMatrix(3).evolve(c), None),
    "StateVector.update_by_evolve": (lambda: kx.StateVector(3), lambda s, c: s.update_by_evolve(c),
                                     lambda s: s.ndarray()),
    "DensityMatrix.update_by_evolve": (lambda: kx.DensityMatrix(3), lambda d, c: d.update_by_evolve(c),
                                       lambda d: d.ndarray()),
    "CPUQVM.evolve": (lambda: started(tv.CPUQVM()), lambda q, c: q.evolve(c), lambda q: q.current_state()),
    "CPUQVMFloat.evolve": (lambda: started(tv.CPUQVMFloat()), lambda q, c: q.evolve(c), lambda q: q.current_state()),
    "CPUQVM.evolve with amplitudes": (lambda: started(tv.CPUQVM()), lambda q, c: q.evolve(c, [1, 0]),
                                      lambda q: q.current_state()),
}


@pytest.mark.parametrize("make", [lambda: measuring(tv.QCircuit() << tv.X(0)),
                                  lambda: measuring((tv.QCircuit() << tv.X(0)).dagger()).control([2])],
                         ids=["plain", "daggered and controlled"])
@pytest.mark.parametrize("target, call, value", UNITARY_READERS.values(), ids=UNITARY_READERS.keys())
def test_a_measure_gate_in_a_circuit_never_vanishes_from_its_unitary(target, call, value, make):
    obj = target() if target else None
    before = value(obj) if value else None
    with pytest.raises(ValueError, match="a Measure gate on qubit 0 would measure nothing in a program"):
        call(obj, make())
    if value:
        np.testing.assert_array_equal(value(obj), before)


BELL = "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\n"


# A file is named by a str or a path object, with is_file=True; named without the flag it
# is not read as text without saying which flag reads it.
def test_a_file_is_read_by_path_and_the_flag_is_named_when_missing(tmp_path):
    path = tmp_path / "bell.ir"
    path.write_text(BELL)
    for name in (path, str(path)):
        assert tv.QProg(name, True).gate_operations() == [tv.H(0), tv.CNOT(0, 1)]
        assert tv.QProg(name, is_file=True).measure_qubits() == [0]
        with pytest.raises(ValueError, match="pass is_file=True"):
            tv.QProg(name)
    assert tv.QProg(BELL).gate_operations() == [tv.H(0), tv.CNOT(0, 1)]
