"""The matrix-product-state simulator from Python, beside CPUQVM."""
import numpy as np
import pytest

import tarvex3 as tv


def ghz(n):
    prog = tv.QProg() << tv.H(0)
    for q in range(n - 1):
        prog << tv.CNOT(q, q + 1)
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


def test_ghz_sampling_on_many_qubits():
    qvm = tv.MPSQVM()
    qvm.run(ghz(60), 1000)
    result = qvm.result()
    assert set(result.counts) == {"0" * 60, "1" * 60}
    assert sum(result.counts.values()) == 1000 and 400 < result.counts["0" * 60] < 600
    assert len(result.state) == 0  # no dense state for wide programs
    assert qvm.max_bond_dimension() == 2
    assert qvm.pmeasure([0, 59]) == pytest.approx([0.5, 0, 0, 0.5])


def test_same_state_and_probabilities_as_cpuqvm():
    circuit = tv.QCircuit()
    for q in range(5):
        circuit << tv.H(q) << tv.RZ(q, 0.3 * q + 0.1)
    circuit << tv.RZX(3, 0, 0.7) << tv.CU(4, 1, 0.1, 0.2, 0.3, 0.4) << tv.SWAP(0, 4) << tv.TOFFOLI(2, 0, 3)
    circuit << tv.RXX(1, 4, 0.5).dagger() << tv.CNOT(2, 1).control([0])
    mps, dense = tv.MPSQVM(), tv.CPUQVM()
    mps.run(circuit, 0)
    dense.run(circuit, 0)
    np.testing.assert_allclose(mps.result().state, dense.result().state, atol=1e-10)
    prog = tv.QProg(circuit) << tv.QMeasure(3, 0) << tv.QMeasure(1, 1)
    mps.run(prog, 4000)
    dense.run(prog, 0)
    expected = dense.result().get_prob_dict([3, 1])
    measured = mps.result().get_prob_dict([])
    for key, p in expected.items():
        assert measured.get(key, 0) == pytest.approx(p, abs=0.04)


def test_noise_and_mid_circuit_measurement():
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.amplitude_damping_error(0.3), tv.GateType.X)
    prog = tv.QProg() << tv.X(0) << tv.QMeasure(0, 0)
    qvm = tv.MPSQVM()
    qvm.run(prog, 2000, model)
    assert qvm.result().counts.get("0", 0) / 2000 == pytest.approx(0.3, abs=0.05)
    # A gate after a measurement: per-shot runs; the second bit copies the first.
    prog = tv.QProg() << tv.H(0) << tv.QMeasure(0, 0) << tv.CNOT(0, 1) << tv.QMeasure(1, 1)
    qvm.run(prog, 300)
    assert set(qvm.result().counts) <= {"00", "11"}


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda q: q.init_state([1, 0, 0]), ValueError),
        (lambda q: q.init_state([1, 1]), ValueError),
        (lambda q: q.pmeasure([7]), IndexError),
        (lambda q: q.pmeasure([0, 0]), ValueError),
        (lambda q: q.pmeasure([]), ValueError),
        (lambda q: q.run(tv.QProg() << tv.H(1 << 21), 10), MemoryError),
    ],
)
def test_bad_input_is_refused(call, error):
    qvm = tv.MPSQVM()
    qvm.run(tv.QProg() << tv.H(0) << tv.H(1), 0)
    with pytest.raises(error):
        call(qvm)
