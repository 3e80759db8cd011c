"""Unrolling from Python: plain circuits and DAGs through InitPass."""
import numpy as np
import pytest

import tarvex3 as tv
from test_shannon_synthesis import full_unitary


def test_unroll_circuit_and_dag_keep_the_unitary():
    c = tv.QCircuit()
    c << tv.SWAP(1, 2).control([0]) << tv.RY(2, 0.3).control([0, 1]) << tv.H(0)
    ref = full_unitary(c, 3)
    out = tv.unroll_quantum_circuit(c)
    assert max(len(g.qubits()) for g in out.gate_operations()) <= 2
    np.testing.assert_allclose(full_unitary(out, 3), ref, atol=1e-12)

    dag = tv.DAGQCircuit.from_circuit(c)
    init = tv.InitPass("default", 1)
    assert isinstance(init, tv.TranspilationPass) and init.name() == "default"
    init.operate(dag)
    unrolled = tv.QCircuit()
    for g in dag.gate_list():
        unrolled << g
    assert max(len(g.qubits()) for g in dag.gate_list()) <= 2
    np.testing.assert_allclose(full_unitary(unrolled, 3), ref, atol=1e-12)


def projector(kind, targets, controls):
    return tv.QGate(kind, targets, controls, [])


def unrolled_on_dag(c):
    dag = tv.DAGQCircuit.from_circuit(c)
    tv.unroll_quantum_circuit(dag)


def transpiled_at(level):
    return lambda c: tv.transpile(tv.QProg(c), optimization_level=level)


# A projector is not unitary: no unrolling may drop it or replace it by gates, so every
# entry that must take it apart refuses it with a ValueError that names it.
@pytest.mark.parametrize("unroll", [tv.unroll_quantum_circuit, unrolled_on_dag, transpiled_at(0), transpiled_at(1),
                                    transpiled_at(2)])
@pytest.mark.parametrize("gate, name", [
    (projector(tv.GateType.P0, [2], [0, 1]), "P0"),
    (projector(tv.GateType.P1, [0], [3, 1, 2]), "P1"),
    (projector(tv.GateType.P00, [1, 2], [0]), "P00"),
    (projector(tv.GateType.P11, [2, 0], [1]), "P11"),
])
def test_projectors_with_controls_are_refused_by_name(unroll, gate, name):
    c = tv.QCircuit() << tv.H(0) << gate
    with pytest.raises(ValueError, match=rf"{name} with controls \[.*\] is a projector"):
        unroll(c)
