"""The optimisation pass from Python: level dispatch, pair cancellation, one-qubit
fusion, block resynthesis and commutation cancellation."""
import numpy as np
import pytest

import tarvex3 as tv
from test_shannon_synthesis import full_unitary

SWAP = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], dtype=complex)


def circuit(*gates):
    c = tv.QCircuit()
    for g in gates:
        c << g
    return c


def dag_of(*gates):
    return tv.DAGQCircuit.from_circuit(circuit(*gates))


def names(dag):
    return [g.name() for g in dag.gate_list()]


def equal_up_to_phase(a, b):
    overlap = np.vdot(a, b)
    return abs(abs(overlap) / a.shape[0] - 1) < 1e-10


def mixed_circuit():
    return [tv.H(0), tv.T(1), tv.CNOT(0, 1), tv.CNOT(0, 1), tv.CNOT(0, 1), tv.RX(2, 0.4), tv.CZ(1, 2),
            tv.S(1), tv.S(1).dagger(), tv.CNOT(1, 2), tv.RY(1, 0.7), tv.CNOT(2, 1), tv.CNOT(1, 2), tv.U3(0, 0.1, 0.2, 0.3),
            tv.SWAP(0, 2), tv.H(2), tv.H(2)]


@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("name", ["pre", "post"])
def test_every_level_keeps_the_unitary(level, name):
    gates = mixed_circuit()
    ref = full_unitary(circuit(*gates), 3)
    dag = dag_of(*gates)
    tv.OptimizationPass(name, 1).operate(dag, level)
    out = full_unitary(circuit(*dag.gate_list()), 3)
    if level == 0:
        assert dag.gate_list() == gates
    assert equal_up_to_phase(out, ref)
    # Edges are rebuilt for Python callers, whatever the level left behind.
    assert len(dag.edges()) > 0


def test_level_two_leaves_oracles_and_their_decomposition_is_exact():
    gates = mixed_circuit()
    dag = dag_of(*gates)
    opt = tv.OptimizationPass("pre", 2)
    opt.operate(dag, 2)
    assert "ORACLE" in names(dag)
    assert opt.unitary_synthesis(dag) is False
    opt.decompose_oracle(dag)
    assert "ORACLE" not in names(dag) and set(names(dag)) <= {"CZ", "U4", "SWAP", "U3", "H", "RX", "T"}
    np.testing.assert_allclose(full_unitary(circuit(*dag.gate_list()), 3), full_unitary(circuit(*gates), 3),
                               atol=1e-9)


@pytest.mark.parametrize("level", [3, -1])
def test_unknown_level_refused_and_circuit_untouched(level):
    gates = [tv.CNOT(0, 1), tv.CNOT(0, 1), tv.X(0)]
    dag = dag_of(*gates)
    with pytest.raises(ValueError, match="optimization_level only supports 0,1,2"):
        tv.OptimizationPass("pre", 1).operate(dag, level)
    assert dag.gate_list() == gates


def test_only_the_exact_name_pre_is_the_pre_pass():
    assert tv.OptimizationPass("pre", 1).is_pre
    assert not any(tv.OptimizationPass(n, 1).is_pre for n in ["post", "Pre", "pre ", "default"])


# Level 2 resynthesises the blocks it finds along the DAG's edges. The pass named "pre"
# relied on the unrolling pass before it to build them, so alone in a list, or after
# routing, it found none and left the program as it was.
@pytest.mark.parametrize("passes", [
    lambda: [tv.OptimizationPass("pre")],
    lambda: [tv.OptimizationPass("post")],
    lambda: [tv.InitPass(), tv.OptimizationPass("pre")],
    lambda: [tv.LayoutPass(), tv.RoutingPass(), tv.OptimizationPass("pre")],
], ids=["pre alone", "post alone", "pre after unrolling", "pre after routing"])
def test_level_two_resynthesises_wherever_the_pass_stands(passes):
    prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.RZ(1, 0.3) << tv.CNOT(0, 1) << tv.CNOT(1, 0)
    out = tv.Transpiler(passes()).transpile(prog, [[0, 1]], {0: 0, 1: 1}, 2)
    assert out.count_ops() == {"ORACLE": 1}
    assert equal_up_to_phase(full_unitary(out.to_circuit(), 2), full_unitary(prog.to_circuit(), 2))


@pytest.mark.parametrize("gates, expected", [
    ([tv.CNOT(0, 1)] * 3, ["CNOT"]),
    ([tv.CNOT(0, 1)] * 4, []),
    ([tv.CNOT(0, 1), tv.CNOT(1, 0)], ["CNOT", "CNOT"]),
    ([tv.X(0), tv.X(0)], []),
    ([tv.T(0)], ["U4"]),
    ([tv.T(0), tv.CNOT(0, 1)], ["U4", "CNOT"]),
    ([tv.S(0), tv.S(0).dagger()], []),
])
def test_level_one(gates, expected):
    dag = dag_of(*gates)
    tv.OptimizationPass("post", 1).operate(dag, 1)
    assert names(dag) == expected


def test_level_one_flushes_trailing_runs_in_qubit_order_and_before_measurements():
    dag = dag_of(tv.CNOT(0, 2), tv.H(2), tv.T(0))
    tv.OptimizationPass("pre", 1).operate(dag, 1)
    assert [(g.name(), g.qubits()) for g in dag.gate_list()] == [("CNOT", [0, 2]), ("U4", [0]), ("U4", [2])]

    prog = tv.QProg()
    prog << tv.H(0) << tv.T(0) << tv.QMeasure(0, 0) << tv.X(1)
    dag = tv.DAGQCircuit.from_qprog(prog)
    tv.OptimizationPass("pre", 1).merge_q1_gate(dag)
    assert [(g.name(), g.qubits()) for g in dag.gate_list()] == [("U4", [0]), ("Measure", [0]), ("U4", [1])]


def test_remove_h_and_rotation_merging():
    opt = tv.OptimizationPass()
    for count, left in [(4, 0), (3, 1)]:
        dag = dag_of(*[tv.H(0)] * count)
        opt.remove_h(dag)
        assert names(dag) == ["H"] * left

    dag = dag_of(tv.X(1), tv.RZ(0, 0.1), tv.RZ(0, 0.2), tv.RZ(0, 0.3), tv.RZ(1, 0.5))
    opt.merge_rz(dag)
    assert dag.nodes() == [0, 1, 4]
    assert [(g.name(), g.qubits(), g.parameters()) for g in dag.gate_list()][1] == ("RZ", [0], [pytest.approx(0.6)])

    # A daggered rotation turns the other way.
    gates = [tv.RX(0, 0.4), tv.RX(0, 0.1).dagger(), tv.RY(1, 0.2), tv.RY(1, 0.3)]
    dag = dag_of(*gates)
    opt.merge_rx(dag)
    opt.merge_ry(dag)
    assert len(dag) == 2
    np.testing.assert_allclose(full_unitary(circuit(*dag.gate_list()), 2), full_unitary(circuit(*gates), 2),
                               atol=1e-12)


def test_list_fusion_writes_every_product_and_checks_the_qubit_limit():
    opt = tv.OptimizationPass()
    gates = [tv.X(0), tv.X(0)]
    out = opt.merge_q1_gate(gates, 0)
    assert [g.name() for g in out] == ["U4"] and [g.name() for g in gates] == ["X", "X"]
    out = opt.merge_q1_gate([tv.H(1), tv.CNOT(0, 1), tv.T(0)], 3)
    assert [(g.name(), g.qubits()) for g in out] == [("U4", [1]), ("CNOT", [0, 1]), ("U4", [0])]
    with pytest.raises(IndexError):
        opt.merge_q1_gate([tv.X(5)], 2)


@pytest.mark.parametrize("gates, changed, expected", [
    ([tv.CNOT(0, 1), tv.CNOT(0, 1)], True, []),
    ([tv.H(1), tv.CZ(0, 1), tv.CZ(0, 1)], True, [("U4", [1])]),
    ([tv.H(0), tv.CNOT(0, 1), tv.T(1)], False, [("H", [0]), ("CNOT", [0, 1]), ("T", [1])]),
    # The replacement stands where the block's last two-qubit gate stood.
    ([tv.CNOT(0, 1), tv.CZ(0, 1), tv.H(2), tv.X(0)], True, [("ORACLE", [0, 1]), ("H", [2])]),
])
def test_unitary_synthesis_blocks(gates, changed, expected):
    dag = dag_of(*gates)
    ref = full_unitary(circuit(*gates), 3)
    assert tv.OptimizationPass("pre", 2).unitary_synthesis(dag) is changed
    assert [(g.name(), g.qubits()) for g in dag.gate_list()] == expected
    assert equal_up_to_phase(full_unitary(circuit(*dag.gate_list()), 3), ref)


def test_swap_block_becomes_one_oracle_carrying_the_swap():
    dag = dag_of(tv.CNOT(0, 1), tv.CNOT(1, 0), tv.CNOT(0, 1))
    assert tv.OptimizationPass("pre", 2).unitary_synthesis(dag)
    (g,) = dag.gate_list()
    assert g.name() == "ORACLE" and g.qubits() == [0, 1]
    np.testing.assert_allclose(g.matrix(True), SWAP, atol=1e-12)


@pytest.mark.parametrize("blocks", [999, 1003])
def test_many_blocks_on_the_thread_path_match(blocks):
    # Alternating qubit pairs: every three-CNOT swap is its own block.
    gates = []
    for k in range(blocks):
        a, b = (0, 1) if k % 2 == 0 else (1, 2)
        gates += [tv.CNOT(a, b), tv.CNOT(b, a), tv.RZ(b, 0.01 * k), tv.CNOT(a, b)]
    dag = dag_of(*gates)
    assert tv.OptimizationPass("pre", 2).unitary_synthesis(dag)
    out = dag.gate_list()
    assert [g.name() for g in out] == ["ORACLE"] * blocks
    assert [g.qubits() for g in out[:2]] == [[0, 1], [1, 2]]
    assert equal_up_to_phase(full_unitary(circuit(*out), 3), full_unitary(circuit(*gates), 3))


@pytest.mark.parametrize("blocks", [10, 1003])
def test_a_failing_block_leaves_the_circuit_unchanged_on_both_paths(blocks):
    gates = []
    for k in range(blocks):
        gates += [tv.CNOT(0, 1), tv.CNOT(1, 0)] if k % 2 == 0 else [tv.CZ(1, 2), tv.CNOT(2, 1)]
    gates[-1:-1] = [tv.QGate(tv.GateType.GATE_UNDEFINED, [1], [], [])]  # no matrix, in the last block
    dag = dag_of(*gates)
    with pytest.raises(ValueError, match="QGate::matrix\\(\\): .* has no matrix"):
        tv.OptimizationPass("pre", 2).unitary_synthesis(dag)
    assert dag.gate_list() == gates


def test_a_block_with_a_projector_is_left_alone():
    # P0 is not unitary: its block has no ORACLE form, and a projector is no error.
    gates = [tv.CNOT(0, 1), tv.QGate(tv.GateType.P0, [1], [], []), tv.CZ(0, 1), tv.CNOT(1, 0), tv.CZ(0, 1)]
    dag = dag_of(*gates)
    assert not tv.OptimizationPass("pre", 2).unitary_synthesis(dag)
    assert dag.gate_list() == gates


@pytest.mark.parametrize("gates, removed", [
    ([tv.H(0), tv.Z(0), tv.H(0)], []),
    ([tv.X(0), tv.Z(0), tv.X(0)], [0, 2]),
    ([tv.X(0), tv.RZ(0, 0.3), tv.X(0)], []),
    ([tv.CNOT(0, 1), tv.Z(0), tv.CNOT(0, 1)], [0, 2]),
    ([tv.CNOT(0, 1), tv.X(0), tv.CNOT(0, 1)], []),
    ([tv.CNOT(0, 1), tv.CNOT(1, 0)], []),
    ([tv.RX(0, 0.1), tv.RX(0, -0.1)], []),
    ([tv.H(0), tv.U3(0, 0.1, 0.2, 0.3), tv.H(0)], []),
    ([tv.X(0), tv.X(0), tv.X(0)], [1, 2]),
    ([tv.CZ(0, 1), tv.Z(1), tv.T(0), tv.CZ(0, 1)], [0, 3]),
    # Not self-inverse: two S gates make Z.
    ([tv.S(0), tv.S(0)], []),
    # X does not commute with S, so the outer X gates cannot meet.
    ([tv.X(0), tv.Z(0), tv.S(0), tv.Z(0), tv.X(0)], []),
])
def test_commutation_cancel(gates, removed):
    dag = dag_of(*gates)
    n = len(gates)
    ref = full_unitary(circuit(*gates), 2)
    assert tv.OptimizationPass().commutation_cancel(dag) is bool(removed)
    assert dag.nodes() == [i for i in range(n) if i not in removed]
    assert equal_up_to_phase(full_unitary(circuit(*dag.gate_list()), 2), ref)


def test_check_commutation():
    opt = tv.OptimizationPass()
    dag = dag_of(tv.X(0), tv.Z(0), tv.CNOT(0, 1), tv.CNOT(0, 2), tv.X(3), tv.Z(1), tv.CNOT(0, 1).dagger(),
                 tv.CZ(0, 1).control([2]))
    assert opt.check_commutation(dag, 0, 1)      # anticommuting: equal up to phase
    assert opt.check_commutation(dag, 0, 4)      # disjoint
    assert not opt.check_commutation(dag, 2, 3)  # share one qubit only
    assert not opt.check_commutation(dag, 2, 5)  # Z on the target
    assert opt.check_commutation(dag, 2, 6)
    with pytest.raises(ValueError, match="only supports single and double gate"):
        opt.check_commutation(dag, 7, 0)
    with pytest.raises(IndexError):
        opt.check_commutation(dag, 0, 99)
    with pytest.raises(ValueError, match="only support 1q_gate and 2q_gate"):
        opt.commutation_cancel(dag_of(tv.CZ(0, 1).control([2])))


def test_decompose_oracle_refuses_wide_oracles_and_keeps_the_circuit():
    gates = [tv.H(0), tv.QOracle([0, 1, 2], np.eye(8))]
    dag = dag_of(*gates)
    with pytest.raises(ValueError, match="Expected a 4x4 matrix for target."):
        tv.OptimizationPass().decompose_oracle(dag)
    assert dag.gate_list() == gates



def random_gates(n, count, seed):
    rng = np.random.default_rng(seed)
    one = [tv.H, tv.T, tv.S, tv.X]
    gates = []
    for _ in range(count):
        k = rng.integers(0, 5)
        a, b = (int(q) for q in rng.choice(n, 2, replace=False))
        if k == 0:
            gates.append(tv.CNOT(a, b))
        elif k == 1:
            gates.append(tv.CZ(a, b))
        elif k == 2:
            gates.append(tv.SWAP(a, b))
        elif k == 3:
            gates.append(one[rng.integers(0, 4)](a))
        else:
            gates.append(tv.RY(a, float(rng.uniform(0, 6.28))))
    return gates


# Fused groups leave the program from the middle of long runs: the fused gates must act
# as the gates they replace, the program's measurement must stay between its two halves,
# and the program and the circuit of the same gates must fuse alike.
@pytest.mark.parametrize("n, count", [(3, 300), (6, 500), (5, 2000)])
def test_fusion_of_long_random_runs_keeps_the_unitary(n, count):
    gates = random_gates(n, count, n)
    c = circuit(*gates)
    ref = full_unitary(c, n)
    fused = circuit(*gates)
    fused.fusion()
    assert len(fused.gate_operations()) < count
    assert np.allclose(full_unitary(fused, n), ref, atol=1e-9)
    half = count // 2
    prog = tv.QProg() << circuit(*gates[:half]) << tv.QMeasure(0, 0) << circuit(*gates[half:])
    prog.fusion()
    first, second = circuit(*gates[:half]), circuit(*gates[half:])
    first.fusion()
    second.fusion()
    text = (tv.QProg() << first << tv.QMeasure(0, 0) << second).to_nuvrelir()
    assert prog.to_nuvrelir() == text
