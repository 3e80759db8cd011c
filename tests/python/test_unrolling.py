"""Unrolling from Python: plain circuits and DAGs through InitPass."""
import numpy as np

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
