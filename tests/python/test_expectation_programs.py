"""Which state an expectation value of a program reads: the state before its measurements,
which only mark the qubits read (so a gate after a qubit's measurement is refused), found
at any depth of nesting, and the normalised state after a projector. Checked against hand
values, a numpy simulation and the counts of a run."""
import numpy as np
import pytest

import tarvex3 as tv


def zero_error_model():
    """Enabled, so the sampled path runs, but without any effect on the state."""
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(0.0), tv.GateType.H)
    return model


def prog(*nodes):
    p = tv.QProg()
    for node in nodes:
        p << node
    return p


M = tv.QMeasure
BARRIER_01 = tv.QGate(tv.GateType.BARRIER, [0, 1])

# Every way of asking: the operator and the Hamiltonian, exact and under a model.
CALLS = {
    "pauli exact": lambda p, op: tv.expval_pauli_operator(p, op),
    "pauli noisy": lambda p, op: tv.expval_pauli_operator(p, op, 200, zero_error_model()),
    "hamiltonian exact": lambda p, op: tv.expval_hamiltonian(p, tv.Hamiltonian(op)),
    "hamiltonian noisy": lambda p, op: tv.expval_hamiltonian(p, tv.Hamiltonian(op), 200, zero_error_model()),
}

# A gate on a qubit, as target or control, after that qubit's measurement: the value
# belongs to the collapsed (mixed) state, which neither path forms.
MID_WAY = {
    "H after the measurement of its qubit": (prog(tv.H(0), M(0, 0), tv.H(0), M(0, 0)), "gate H acts on qubit 0"),
    "CNOT whose control was measured": (prog(tv.H(0), M(0, 0), tv.CNOT(0, 1), M(1, 1)), "gate CNOT acts on qubit 0"),
    "CNOT whose target was measured": (prog(tv.H(1), M(1, 1), tv.CNOT(0, 1)), "gate CNOT acts on qubit 1"),
    "measurement in a nested program": (prog(tv.H(0), prog(M(0, 0)), tv.RY(0, 0.3)), "gate RY acts on qubit 0"),
    "gate in a circuit": (prog(tv.H(0), M(0, 0), tv.QCircuit() << tv.X(1) << tv.X(0)), "gate X acts on qubit 0"),
    "control of a circuit": (prog(tv.H(0), M(0, 0), (tv.QCircuit() << tv.X(1)).control([0])),
                             "gate X acts on qubit 0"),
    "projector": (prog(tv.H(0), M(0, 0), tv.QGate(tv.GateType.P0, [0])), "gate P0 acts on qubit 0"),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("program, gate", MID_WAY.values(), ids=MID_WAY.keys())
def test_a_gate_after_its_qubits_measurement_is_refused(program, gate, call):
    with pytest.raises(ValueError, match=gate + r" after its measurement.*counts of a simulator's run"):
        call(program, tv.PauliOperator({"Z0": 1}))


def z_from_counts(counts, qubits):
    """<Z...Z> over `qubits`, each measured into the bit of its own number; the key's last
    character is bit 0."""
    shots = sum(counts.values())
    return sum(n * (-1) ** sum(int(key[-1 - q]) for q in qubits) for key, n in counts.items()) / shots


# Programs whose measurements no gate follows on their qubits, every qubit measured into
# the bit of its number, with Z strings and their value by hand.
ACCEPTED = {
    "measurements at the end": (prog(tv.H(0), tv.CNOT(0, 1), M(0, 0), M(1, 1)), {"Z0 Z1": 1, "Z1": 0.5}, 1),
    "another qubit's gates after a measurement": (
        prog(tv.X(0), M(0, 0), tv.X(1), tv.CNOT(1, 2), M(1, 1), M(2, 2)), {"Z0": 1, "Z1 Z2": 2, "Z2": 0.5}, 0.5),
    "barrier, ECHO and IDLE after a measurement": (
        prog(tv.X(0), M(0, 0), BARRIER_01, tv.ECHO(0), tv.IDLE(0, 3), tv.X(1), M(1, 1)), {"Z0": 1, "Z0 Z1": 3}, 2),
    "measurement in a nested program": (
        prog(tv.H(0), tv.X(1), M(0, 0), prog(M(1, 1))), {"Z1": 1, "Z0": 0.5}, -1),
    "only nested measurements, two deep": (prog(tv.X(0), prog(tv.X(1), prog(M(0, 0), M(1, 1)))), {"Z0 Z1": 1}, 1),
    "measured twice, nothing between": (prog(tv.X(1), M(1, 1), M(1, 1), tv.H(0), M(0, 0)), {"Z1": 1}, -1),
}


@pytest.mark.parametrize("program, terms, want", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_measurements_that_end_their_qubits_mark_the_qubits_read(program, terms, want, capfd):
    op = tv.PauliOperator(terms)
    shots = 4000
    tolerance = 5 * sum(abs(c) for c in terms.values()) / np.sqrt(shots)
    assert tv.expval_pauli_operator(program, op) == pytest.approx(want, abs=1e-12)
    # Found at any depth, the program's own measurements are read: none is added.
    assert tv.expval_pauli_operator(program, op, shots, zero_error_model()) == pytest.approx(want, abs=tolerance)
    assert capfd.readouterr().err == ""
    qvm = tv.CPUQVM()
    qvm.run(program, shots)
    counts = qvm.result().counts
    from_counts = sum(c * z_from_counts(counts, [int(f[1:]) for f in s.split()]) for s, c in terms.items())
    assert from_counts == pytest.approx(want, abs=tolerance)


def test_end_measurements_do_not_collapse_what_an_expectation_reads():
    # A Bell pair measured at the end: <X0 X1> is that of the pair, as if unmeasured.
    bell = prog(tv.H(0), tv.CNOT(0, 1), M(0, 0), M(1, 1))
    xx = tv.PauliOperator({"X0 X1": 1})
    assert tv.expval_pauli_operator(bell, xx) == pytest.approx(1, abs=1e-12)
    assert tv.expval_pauli_operator(bell, xx, 100, zero_error_model()) == 1


# ------------------------------------------------------------ projectors


def simulate(n, gates):
    """numpy state vector of (kind, qubits, angle) gates from |0...0>; qubit q is bit q."""
    psi = np.zeros(2**n, complex)
    psi[0] = 1
    idx = np.arange(2**n)
    bit = lambda q: (idx >> q) & 1
    for kind, qs, angle in gates:
        if kind == "RY":
            (q,) = qs
            lo = idx[bit(q) == 0]
            hi = lo | (1 << q)
            c, s = np.cos(angle / 2), np.sin(angle / 2)
            psi[lo], psi[hi] = c * psi[lo] - s * psi[hi], s * psi[lo] + c * psi[hi]
        elif kind == "CNOT":
            c, t = qs
            lo = idx[(bit(c) == 1) & (bit(t) == 0)]
            psi[lo], psi[lo | (1 << t)] = psi[lo | (1 << t)].copy(), psi[lo].copy()
        elif kind == "P0":
            psi[bit(qs[0]) == 1] = 0
        elif kind == "P11":
            psi[(bit(qs[0]) & bit(qs[1])) == 0] = 0
    return psi


def pauli_value(psi, letters):
    """<psi|P|psi> for {qubit: letter}; Y|0> = i|1>, Y|1> = -i|0>."""
    idx = np.arange(len(psi))
    x = sum(1 << q for q, p in letters.items() if p in "XY")
    phase = np.ones(len(psi), complex)
    for q, p in letters.items():
        b = (idx >> q) & 1
        if p == "Z":
            phase *= 1 - 2 * b
        elif p == "Y":
            phase *= 1j * (1 - 2 * b)
    return np.vdot(psi[idx ^ x], phase * psi).real


def projector_program(n, rng):
    """Random rotations and a CNOT chain around P0 on qubit 0 and P11 on qubits 1, 2."""
    gates = [("RY", [q], rng.uniform(0.3, 2.8)) for q in range(n)]
    gates += [("CNOT", [q, q + 1], None) for q in range(n - 1)]
    gates += [("P0", [0], None), ("P11", [1, 2], None)]
    gates += [("RY", [q], rng.uniform(0.3, 2.8)) for q in range(n)]
    gates += [("CNOT", [q + 1, q], None) for q in range(n - 1)]
    p = tv.QProg()
    for kind, qs, angle in gates:
        if kind == "RY":
            p << tv.RY(qs[0], angle)
        elif kind == "CNOT":
            p << tv.CNOT(*qs)
        else:
            p << tv.QGate(getattr(tv.GateType, kind), qs)
    return p, simulate(n, gates)


# An expectation of a program holding projectors is that of the normalised state the
# projectors leave, the state a run draws its outcomes from; on both sides of 10 qubits,
# where a run starts fusing gates.
@pytest.mark.parametrize("n", [3, 12])
def test_projector_programs_are_valued_in_the_normalised_state(n):
    rng = np.random.default_rng(n)
    p, psi = projector_program(n, rng)
    norm2 = np.vdot(psi, psi).real
    assert 0.01 < norm2 < 0.9
    terms = {}
    for _ in range(6):
        qubits = rng.choice(n, size=3, replace=False)
        terms[" ".join(f"{'XYZ'[rng.integers(3)]}{q}" for q in sorted(qubits))] = rng.normal()
    terms["Z0"], terms["Z1 Z2"], terms[""] = 0.5, -0.25, 0.75
    op = tv.PauliOperator(terms)
    want = 0.75 + sum(
        c * pauli_value(psi, {int(f[1:]): f[0] for f in s.split()}) for s, c in terms.items() if s
    ) / norm2
    assert tv.expval_pauli_operator(p, op) == pytest.approx(want, abs=1e-10)

    # The counts of a run, drawn from the normalised state, agree on a Z string.
    z = {f"Z{n - 1} Z{n - 2}": 1.0}
    measured = tv.QProg() << p
    for q in range(n):
        measured << M(q, q)
    qvm = tv.CPUQVM()
    qvm.run(measured, 4000)
    exact = tv.expval_pauli_operator(p, tv.PauliOperator(z))
    assert exact == pytest.approx(pauli_value(psi, {n - 1: "Z", n - 2: "Z"}) / norm2, abs=1e-10)
    assert z_from_counts(qvm.result().counts, [n - 1, n - 2]) == pytest.approx(exact, abs=0.08)


def test_projector_programs_sampled_under_a_model_agree_with_the_exact_value():
    half = tv.QProg() << tv.H(0) << tv.H(1) << tv.QGate(tv.GateType.P0, [0])
    op = tv.PauliOperator({"Z0": 1, "X1": 0.5})
    assert tv.expval_pauli_operator(half, op) == pytest.approx(1.5, abs=1e-12)
    assert tv.expval_pauli_operator(half, op, 4000, zero_error_model()) == pytest.approx(1.5, abs=0.1)


def t8_residue():
    """H T^8 H is the identity up to rounding, which is all that P1 keeps after it."""
    p = tv.QProg() << tv.H(0) << tv.I(1)
    for _ in range(8):
        p << tv.T(0)
    return p << tv.H(0) << tv.QGate(tv.GateType.P1, [0])


# Qubit 0 in |1>, qubit 1 in |0>: P0 and P11 leave nothing to normalise, and P1 after
# H T^8 H only the rounding residue. Each refusal names the call the user made.
@pytest.mark.parametrize("name, call", CALLS.items(), ids=CALLS.keys())
@pytest.mark.parametrize("program", [
    tv.QProg() << tv.X(0) << tv.I(1) << tv.QGate(tv.GateType.P0, [0]),
    tv.QProg() << tv.X(0) << tv.I(1) << tv.QGate(tv.GateType.P11, [0, 1]),
    t8_residue(),
], ids=["P0", "P11", "rounding residue"])
def test_a_projector_that_leaves_no_state_is_refused(program, name, call):
    who = "expval_pauli_operator" if name.startswith("pauli") else "expval_hamiltonian"
    with pytest.raises(ValueError, match=f"^{who}: the program's projectors leave no state"):
        call(program, tv.PauliOperator({"Z0": 1}))
    circuit = tv.QCircuit() << tv.X(0) << tv.QGate(tv.GateType.P0, [0])
    with pytest.raises(ValueError, match=f"^{who}: the program's projectors leave no state"):
        call(circuit, tv.PauliOperator({"Z0": 1}))


# A projector after a measurement of another qubit: a run draws that measurement first,
# and the projector then only renormalises each branch, while an expectation read before
# the measurements would let it reweigh them. Where it stands is what sends a run shot by
# shot; the expectation calls refuse it wherever it stands and point to the run's counts.
A, B = 1.1, 0.7
PROJECTED_AFTER = {
    "P0 on the other qubit": prog(tv.RY(0, A), tv.CNOT(0, 1), tv.RY(1, B), M(0, 0), tv.QGate(tv.GateType.P0, [1]),
                                  M(1, 1)),
    "P11 in a circuit": prog(tv.H(0), tv.H(1), tv.H(2), M(2, 2), tv.QCircuit() << tv.QGate(tv.GateType.P11, [0, 1])),
    "after a nested measurement": prog(tv.H(0), tv.H(1), prog(M(1, 1)), tv.QGate(tv.GateType.P1, [0])),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("program", PROJECTED_AFTER.values(), ids=PROJECTED_AFTER.keys())
def test_a_projector_after_any_measurement_is_refused(program, call):
    with pytest.raises(ValueError, match=r"projector P\d+ follows a measurement.*counts of a simulator's run"):
        call(program, tv.PauliOperator({"Z0": 1}))


@pytest.mark.parametrize("simulator", [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM])
def test_the_counts_of_a_projector_after_a_measurement_keep_the_drawn_branches(simulator):
    # Qubit 0 is drawn before P0 acts on qubit 1, so <Z0> stays cos(A): the value the
    # expectation calls gave before they refused (0.9046) belongs to no run.
    qvm = simulator()
    qvm.run(PROJECTED_AFTER["P0 on the other qubit"], 4000)
    counts = qvm.result().counts
    assert z_from_counts(counts, [0]) == pytest.approx(np.cos(A), abs=0.06)
    assert all(key[0] == "0" for key in counts)  # qubit 1 always reads 0 after P0
