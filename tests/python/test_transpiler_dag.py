"""The circuit DAG and chip topologies from Python."""
import random
import re

import numpy as np
import pytest

import tarvex3 as tv


def circuit(*gates):
    c = tv.QCircuit()
    for g in gates:
        c << g
    return c


def test_dag_of_a_circuit():
    dag = tv.DAGQCircuit.from_circuit(circuit(tv.H(0), tv.H(1), tv.CNOT(0, 1), tv.RZ(1, 0.3), tv.CNOT(1, 2)))
    assert len(dag) == 5
    assert dag.edges() == [(0, 2), (1, 2), (2, 3), (3, 4)]
    assert dag.layers() == [[0, 1], [2], [3], [4]]
    assert dag.depth() == 4
    blocks = dag.collect_2q_blocks()
    assert [(b.qubits, b.nodes) for b in blocks] == [([0, 1], [1, 0, 2, 3]), ([1, 2], [4])]
    assert dag.longest_path() == [0, 2, 3, 4]
    assert [g.name() for g in dag.to_qprog().gate_operations()] == ["H", "H", "CNOT", "RZ", "CNOT"]


def test_measurements_cut_dependencies():
    prog = tv.QProg()
    prog << tv.H(0) << tv.QMeasure(0, 2) << tv.X(0)
    dag = tv.DAGQCircuit.from_qprog(prog)
    assert dag.edges() == []
    assert dag.depth() == 1
    back = dag.to_qprog()
    assert len(back) == 3
    assert back.measure_qubits() == [0] and back.measure_cbits() == [2]


# In a program's DAG each of these cuts every dependency on every qubit, its own or not:
# the gate after it starts again at layer 1.
@pytest.mark.parametrize("cut", [
    lambda: tv.QMeasure(1, 0), lambda: tv.QGate(tv.GateType.BARRIER, [1, 2]), lambda: tv.ECHO(1),
    lambda: tv.IDLE(1, 2.0), lambda: tv.TOFFOLI(1, 2, 3),
], ids=["measurement", "barrier", "ECHO", "IDLE", "three qubits"])
def test_every_cut_restarts_the_layers_on_every_qubit(cut):
    dag = tv.DAGQCircuit.from_qprog(tv.QProg() << tv.H(0) << cut() << tv.H(0))
    assert dag.edges() == [] and dag.depth() == 1 and dag.layers() == [[0, 1, 2]]


MEASURE_GATE = tv.QGate(tv.GateType.MEASURE, [1], [0.0])


# A Measure gate never vanishes: taken from a circuit, at any depth, it is refused as a
# program refuses it, pointing to QMeasure; the circuit without it still goes through.
@pytest.mark.parametrize("entry", [
    ("from_circuit", tv.DAGQCircuit.from_circuit),
    ("run", lambda c: tv.RoutingPass().run(c, [[0, 1], [1, 2]])),
    ("run", lambda c: tv.RoutingPass().run(c, [[0, 1], [1, 2]], {0: 0, 1: 1, 2: 2}, "default")),
], ids=["DAGQCircuit.from_circuit", "RoutingPass.run", "RoutingPass.run from a mapping"])
@pytest.mark.parametrize("wrap", [
    lambda m: circuit(tv.H(0), m, tv.CNOT(0, 2)),
    lambda m: circuit(tv.H(0), circuit(tv.X(2), circuit(m)), tv.CNOT(0, 2)),
    lambda m: circuit(tv.H(0), circuit(tv.CNOT(1, 2), circuit(tv.X(0), circuit(m))), tv.CNOT(0, 2)),
], ids=["top level", "two circuits deep", "three deep after a gate"])
def test_a_measure_gate_in_a_circuit_is_refused(entry, wrap):
    name, call = entry
    with pytest.raises(ValueError, match=f"^{name}: a Measure gate on qubit 1 would measure nothing in a program; "
                                         r"append QMeasure\(qubit, cbit\) instead$"):
        call(wrap(MEASURE_GATE))
    call(wrap(tv.I(1)))


def test_generate_topology(capfd):
    assert tv.generate_topology("linear", 3) == [[0, 1], [1, 2]]
    assert len(tv.generate_topology("square", 9)) == 24
    assert tv.generate_topology("all-to-all", 3) == [[0, 1], [0, 2], [1, 2]]
    with pytest.raises(ValueError, match='unknown topology type "ring"'):
        tv.generate_topology("ring", 4)
    assert capfd.readouterr().err == ""
    with pytest.raises(ValueError, match="at most 1024"):
        tv.generate_topology("square", 2**31 - 1)


def test_chip_backend_fields():
    backend = tv.ChipBackend()
    backend.chip_topology = tv.generate_topology("linear", 2)
    backend.basic_gates = ["RPHI", "CZ"]
    backend.cz_compensation = {(0, 1): (0.1, 0.2)}
    backend.qubit_pair_map = {(0, 1): 3}
    backend.echo_time, backend.rphi_time, backend.cz_time = 1, 2, 3
    assert backend.chip_topology == [[0, 1]]
    assert backend.cz_compensation == {(0, 1): (0.1, 0.2)}
    assert (backend.echo_time, backend.rphi_time, backend.cz_time) == (1, 2, 3)


def test_routing_pass_reports_layout_and_swaps():
    line = tv.generate_topology("linear", 4)
    c = circuit(tv.H(0), tv.CNOT(0, 3), tv.CNOT(1, 2))
    result = tv.RoutingPass().run(c, line, {0: 0, 1: 1, 2: 2, 3: 3}, routing_method="default")
    assert result.swap_count == 2
    assert [(g.name(), g.target_qubits()) for g in result.prog.gate_operations()] == [
        ("CNOT", [1, 2]), ("SWAP", [3, 2]), ("SWAP", [2, 1]), ("H", [0]), ("CNOT", [0, 1])]
    assert result.final_layout == {0: 0, 1: 2, 2: 3, 3: 1}
    for g in result.prog.gate_operations(True):
        assert sorted(g.qubits()) in line
    raced = tv.RoutingPass().run(c, tv.generate_topology("square", 4))
    assert sorted(raced.final_layout) == list(range(9))
    for bad in ({0: 0, 1: 0, 2: 2, 3: 3}, {0: 0, 1: 1, 2: 2}, {0: 9, 1: 1, 2: 2, 3: 3}):
        with pytest.raises(ValueError):
            tv.RoutingPass().run(c, line, bad)
    with pytest.raises(ValueError, match="exceed the topology's range 2"):
        tv.RoutingPass().run(c, [[0, 1]])
    skipped = tv.RoutingPass()
    skipped.skip = True
    assert skipped.run(c, line).swap_count == 0
    # The weighted search relabels instead of moving for a SWAP of the input: the one SWAP
    # left is the one it inserted.
    relabelled = tv.RoutingPass().run(circuit(tv.SWAP(0, 3), tv.CNOT(0, 1)), line, {0: 0, 1: 1, 3: 3})
    assert relabelled.swap_count == 1
    assert [g.name() for g in relabelled.prog.gate_operations()] == ["SWAP", "CNOT"]


@pytest.mark.parametrize("method", ["default", "decay", "lookahead"])
def test_each_routing_method_keeps_the_state_on_the_chip(method):
    rng = random.Random(5)
    c = tv.QCircuit()
    for _ in range(30):
        a, b = rng.sample(range(5), 2)
        c << tv.RY(a, rng.uniform(0, 3)) << tv.CNOT(a, b)
    line = tv.generate_topology("linear", 5)
    routed = tv.RoutingPass().run(c, line, routing_method=method)
    assert all(sorted(g.qubits()) in line for g in routed.prog.gate_operations() if len(g.qubits()) == 2)
    qvm = tv.CPUQVM()
    qvm.run(routed.prog, 1)
    # From |00000> the starting layout does not show; logical qubit l ends on node final_layout[l].
    moved = [sum((i >> l & 1) << routed.final_layout[l] for l in range(5)) for i in range(32)]
    assert np.allclose(np.array(qvm.result().state)[moved], np.array(c.matrix())[:, 0], atol=1e-12)


# A caller's placement is checked by one rule, whether it goes to routing alone or to
# either form of transpile: routing alone used to take a qubit the program does not use.
BAD_PLACEMENTS = {
    "a qubit the program does not use": ({0: 0, 1: 1, 2: 2, 7: 3}, "Error: init_mapping.size() != prog.qubits_num()"),
    "in place of a used qubit": ({0: 0, 1: 1, 7: 3}, "The logic qubit 7 in init_mapping are not in the prog"),
    "a negative key": ({0: 0, 1: 1, -2: 3}, "The logic qubit -2 in init_mapping are not in the prog"),
    "a negative value": ({0: 0, 1: 1, 2: -1}, "The physical qubit -1 in init_mapping  are not in the chip_topology"),
    "two qubits on one node": ({0: 0, 1: 0, 2: 2}, "same physical qubit 0"),
}


@pytest.mark.parametrize("mapping, message", BAD_PLACEMENTS.values(), ids=BAD_PLACEMENTS.keys())
def test_placements_follow_one_rule_everywhere(mapping, message):
    c = circuit(tv.CNOT(0, 2), tv.H(1))
    line = tv.generate_topology("linear", 4)
    for call in (lambda: tv.RoutingPass().run(c, line, mapping), lambda: tv.RoutingPass().run(tv.QProg(c), line, mapping),
                 lambda: tv.transpile(tv.QProg(c), line, mapping)):
        with pytest.raises(ValueError, match=re.escape(message)):
            call()


def test_an_empty_placement_is_none():
    c = circuit(tv.CNOT(0, 2), tv.H(1))
    line = tv.generate_topology("linear", 4)
    routed = tv.RoutingPass().run(c, line)
    assert tv.RoutingPass().run(c, line, {}).final_layout == routed.final_layout
    assert tv.transpile(tv.QProg(c), line, {}).to_nuvrelir() == tv.transpile(tv.QProg(c), line).to_nuvrelir()
    # Nodes without a program qubit are keyed by chip node numbers the program does not use.
    assert sorted(routed.final_layout.values()) == [0, 1, 2, 3]
    assert sorted(routed.final_layout) == [0, 1, 2, 3]
