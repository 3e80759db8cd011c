"""Noisy runs that draw their shots from shared passes: read-out errors applied to outcomes
sampled from one final state, and Pauli errors drawn per shot and run once per pattern.
Counts are checked against an exact density-matrix reference of the same noise."""
import itertools

import numpy as np
import pytest
from scipy import stats

import tarvex3 as tv
from state_reference import reference_state

SIMULATORS = [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM]
PAULIS = {"I": np.eye(2), "X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]),
          "Z": np.diag([1, -1])}


def full_matrix(gate, n):
    return np.array([reference_state([gate], n, e) for e in np.eye(2 ** n, dtype=complex)]).T


def on_qubit(op, q, n):
    """`op` on qubit q of n (qubit q is bit q of an index)."""
    out = np.eye(1)
    for k in reversed(range(n)):
        out = np.kron(out, op if k == q else np.eye(2))
    return out


def exact_keys(gates, n, measures, read_out=None, errors=None):
    """The distribution of keys: `gates` with the one-qubit Pauli channel errors[kind] on each
    target after every gate of that kind, then `measures` ((qubit, cbit), all at the end), each
    cbit recorded through read_out[qubit] (row = outcome) independently. Projectors must
    shrink every error branch alike, since a shot draws from its own normalised state."""
    if errors:
        rho = np.zeros((2 ** n, 2 ** n), dtype=complex)
        rho[0, 0] = 1
        for g in gates:
            u = full_matrix(g, n)
            rho = u @ rho @ u.conj().T
            for q in g.qubits() if g.gate_type() in errors else []:
                if q in g.control_qubits():
                    continue
                ops = [(p, on_qubit(PAULIS[k], q, n)) for k, p in errors[g.gate_type()].items()]
                rho = sum(p * m @ rho @ m.conj().T for p, m in ops)
        probs = np.real(np.diag(rho))
    else:
        probs = np.abs(reference_state(gates, n)) ** 2
    probs = probs / probs.sum()  # after projectors, shots draw from the normalised state
    last = {c: q for q, c in measures}  # the last measurement of a cbit is what it holds
    cbits = sorted(last, reverse=True)
    identity = np.eye(2)
    out = {}
    for basis, p in enumerate(probs):
        if p < 1e-15:
            continue
        for recorded in itertools.product((0, 1), repeat=len(cbits)):
            w = p
            for c, r in zip(cbits, recorded):
                q = last[c]
                matrix = np.asarray((read_out or {}).get(q, identity))
                w *= matrix[(basis >> q) & 1][r]
            if w > 0:
                key = "".join(map(str, recorded))
                out[key] = out.get(key, 0.0) + w
    return out


def assert_counts_follow(counts, exact, shots):
    """Impossible keys never appear, each key within 5 standard deviations, and Pearson's
    chi-square over all keys below its 1e-6 tail: a whole distribution shifted by a little
    on every key fails, which no single key shows."""
    assert sum(counts.values()) == shots
    assert set(counts) <= {k for k, p in exact.items() if p > 1e-12}, (counts, exact)
    for key, p in exact.items():
        got = counts.get(key, 0) / shots
        assert abs(got - p) <= 5 * np.sqrt(p * (1 - p) / shots) + 1e-3, (key, got, p)
    expected = {k: p * shots for k, p in exact.items() if p * shots >= 5}
    statistic = sum((counts.get(k, 0) - e) ** 2 / e for k, e in expected.items())
    assert statistic <= stats.chi2.isf(1e-6, max(len(expected) - 1, 1)), (statistic, len(expected))


def program(gates, measures, own=None):
    prog = tv.QProg()
    for g in gates:
        prog << g
    for q, c in measures:
        m = tv.QMeasure(q, c)
        if own and q in own:
            m.set_read_out_error(own[q])
        prog << m
    return prog


def layered(n, layers):
    gates = []
    for layer in range(layers):
        gates += [tv.RY(q, 0.3 + 0.7 * q + 1.1 * layer) for q in range(n)]
        gates += [tv.CNOT(q, q + 1) for q in range(layer % 2, n - 1, 2)]
    return gates


READ_OUT = {0: [[0.9, 0.1], [0.25, 0.75]], 1: [[0.8, 0.2], [0.05, 0.95]], 2: [[0.6, 0.4], [0.3, 0.7]]}
# (program width, measurements (qubit, cbit)): qubit 1 goes to two bits, each with its own
# read-out draw, and bit 2 is written twice; 12 qubits take the fused path.
MEASURED = {
    "3 qubits": (3, [(0, 0), (1, 1), (1, 3), (0, 2), (2, 2)]),
    "12 qubits": (12, [(0, 0), (1, 1), (2, 2), (11, 3)]),
}


@pytest.mark.parametrize("qvm_class", SIMULATORS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("where", ["model", "measurement"])
@pytest.mark.parametrize("n, measures", MEASURED.values(), ids=MEASURED.keys())
def test_read_out_errors_are_applied_to_outcomes_sampled_from_one_pass(qvm_class, where, n, measures):
    if qvm_class is tv.MPSQVM and n > 3:
        pytest.skip("the chain takes no fused path")
    gates = layered(n, 4)
    read_out = {**READ_OUT, 11: READ_OUT[2]}
    model = tv.NoiseModel()
    if where == "model":
        for q, probs in read_out.items():
            model.add_read_out_error(probs, q)
    prog = program(gates, measures, own=read_out if where == "measurement" else None)
    shots = 20000
    qvm = qvm_class()
    qvm.run(prog, shots, model)
    assert_counts_follow(qvm.result().counts, exact_keys(gates, n, measures, read_out), shots)
    # One pass: the state is the program's, never collapsed by a shot.
    noiseless = qvm_class()
    noiseless.run(program(gates, []), 1)
    np.testing.assert_allclose(qvm.result().state, noiseless.result().state, atol=1e-6)


def ghz(n):
    return [tv.H(0)] + [tv.CNOT(q, q + 1) for q in range(n - 1)]


def depolarizing(p_h, p_cnot):
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(p_h), tv.GateType.H)
    model.add_all_qubit_quantum_error(tv.depolarizing_error(p_cnot), tv.GateType.CNOT)
    return model


def depolarizing_channel(p):
    return {"I": 1 - 3 * p / 4, "X": p / 4, "Y": p / 4, "Z": p / 4}


# (gates, width, model, the errors it puts after each kind, read-out per qubit): Pauli errors
# after the gates, alone, with read-out errors, and on a state projectors leave unnormalised.
PAULI_CASES = {
    "GHZ 3": (ghz(3), 3, lambda: depolarizing(0.2, 0.3),
              {tv.GateType.H: depolarizing_channel(0.2), tv.GateType.CNOT: depolarizing_channel(0.3)}, None),
    "GHZ 4, read-out": (ghz(4), 4, lambda: depolarizing(0.1, 0.25),
                        {tv.GateType.H: depolarizing_channel(0.1), tv.GateType.CNOT: depolarizing_channel(0.25)},
                        READ_OUT),
    "rotations and a projector": (
        [tv.RY(0, 1.1), tv.RY(1, 0.4), tv.RY(2, 0.9), tv.CNOT(0, 1), tv.QGate(tv.GateType.P0, [2], [], []),
         tv.RY(2, 0.7), tv.CNOT(1, 2)], 3, lambda: depolarizing(0.0, 0.4), {tv.GateType.CNOT: depolarizing_channel(0.4)}, None),
}


@pytest.mark.parametrize("qvm_class", SIMULATORS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("gates, n, model, errors, read_out", PAULI_CASES.values(), ids=PAULI_CASES.keys())
def test_pauli_errors_give_the_density_matrix_distribution(qvm_class, gates, n, model, errors, read_out):
    measures = [(q, q) for q in range(n)]
    m = model()
    for q, probs in (read_out or {}).items():
        m.add_read_out_error(probs, q)
    shots = 20000
    qvm = qvm_class()
    qvm.run(program(gates, measures), shots, m)
    assert_counts_follow(qvm.result().counts, exact_keys(gates, n, measures, read_out, errors), shots)


@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.CPUQVMFloat], ids=lambda c: c.__name__)
def test_errors_that_never_act_leave_the_noiseless_state_exactly(qvm_class):
    gates = layered(6, 3)
    prog = program(gates, [(q, q) for q in range(6)])
    never = tv.NoiseModel()
    never.add_all_qubit_quantum_error(tv.depolarizing_error(0.0), [tv.GateType.RY, tv.GateType.CNOT])
    noisy, noiseless = qvm_class(), qvm_class()
    noisy.run(prog, 500, never)
    noiseless.run(prog, 500)
    assert np.array_equal(noisy.result().state, noiseless.result().state)
    assert sum(noisy.result().counts.values()) == 500
