"""Every measurement collapses its qubit, also one whose bit a later measurement writes again,
and draws from the normalised state, also after a projector: counts of random programs on
every simulator and path, against an exact enumeration of the measurement branches."""
import numpy as np
import pytest

import tarvex3 as tv

SIMULATORS = [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM]
SHOTS = 2000


def apply(psi, gate, n):
    """The gate's full matrix (qubits ascending, smallest = bit 0) applied with numpy."""
    qs = sorted(gate.qubits())
    k = len(qs)
    axes = [n - 1 - q for q in reversed(qs)]  # axis a of the tensor is qubit n-1-a
    t = np.moveaxis(psi.reshape([2] * n), axes, list(range(k))).reshape(2 ** k, -1)
    t = (gate.matrix(True) @ t).reshape([2] * n)
    return np.moveaxis(t, list(range(k)), axes).reshape(-1)


def exact_counts(ops, n):
    """The probability of every key: each measurement splits every branch into its two
    outcomes, weighed by the normalised state; the bit holds the last outcome written."""
    cbits = sorted({op[1] for op in ops if isinstance(op, tuple)}, reverse=True)
    psi = np.zeros(2 ** n, dtype=complex)
    psi[0] = 1
    branches = [(1.0, psi, {c: 0 for c in cbits})]
    index = np.arange(2 ** n)
    for op in ops:
        if not isinstance(op, tuple):
            branches = [(w, apply(s, op, n), bits) for w, s, bits in branches]
            continue
        q, c = op
        split = []
        for w, s, bits in branches:
            norm = np.vdot(s, s).real
            for b in (0, 1):
                part = np.where((index >> q) & 1 == b, s, 0)
                p = np.vdot(part, part).real / norm
                if p > 1e-14:
                    split.append((w * p, part / np.sqrt(p * norm), {**bits, c: b}))
        branches = split
    out = {}
    for w, _, bits in branches:
        key = "".join(str(bits[c]) for c in cbits)
        out[key] = out.get(key, 0.0) + w
    return out


def program(ops):
    prog = tv.QProg()
    for op in ops:
        prog << (tv.QMeasure(*op) if isinstance(op, tuple) else op)
    return prog


def projector(kind, qubits):
    return tv.QGate(kind, qubits, [], [])


def random_ops(rng, qubits, mid_circuit):
    """Gates, projectors (each after fresh rotations of its qubits, so that no branch is
    projected to zero) and measurements into three classical bits, so that bits are written
    again. With `mid_circuit` gates follow measurements of their qubits and projectors follow
    measurements; without, a measured qubit is left alone, no projector comes after a
    measurement, and every measurement can wait for the end."""
    ops, measured = [], set()

    def free(k):
        pool = [q for q in qubits if mid_circuit or q not in measured]
        return [int(q) for q in rng.choice(pool, k, replace=False)] if len(pool) >= k else None

    for _ in range(14):
        kind = rng.choice(["u3", "cnot", "proj1", "proj2", "measure"], p=[0.3, 0.2, 0.15, 0.1, 0.25])
        qs = free(2 if kind in ("cnot", "proj2") else 1)
        if qs is None or (kind.startswith("proj") and measured and not mid_circuit):
            continue
        if kind in ("u3", "proj1", "proj2"):
            ops += [tv.U3(q, *rng.uniform(-np.pi, np.pi, 3)) for q in qs]
        if kind == "cnot":
            ops.append(tv.CNOT(*qs))
        elif kind == "proj1":
            ops.append(projector(rng.choice([tv.GateType.P0, tv.GateType.P1]), qs))
        elif kind == "proj2":
            ops.append(projector(rng.choice([tv.GateType.P00, tv.GateType.P11]), qs))
        elif kind == "measure":
            ops.append((qs[0], int(rng.integers(3))))
            measured.add(qs[0])
    for q in qubits[:2]:
        ops.append((int(q), int(rng.integers(3))))
    return ops


def unchanging_models():
    """Enabled models that change nothing, each sending a run down another path: identity
    read-out matrices (shots sampled where the noiseless run samples them), Pauli errors of
    probability 0 (a pass per drawn error pattern) and a Kraus error that keeps every state
    (shot by shot)."""
    read_out = tv.NoiseModel()
    read_out.add_all_qubit_read_out_error([[1, 0], [0, 1]])
    pauli = tv.NoiseModel()
    pauli.add_all_qubit_quantum_error(tv.depolarizing_error(0.0), [tv.GateType.U3, tv.GateType.CNOT])
    kraus = tv.NoiseModel()
    kraus.add_all_qubit_quantum_error(tv.amplitude_damping_error(0.0), tv.GateType.U3)
    return [read_out, pauli, kraus]


def assert_counts_match(counts, exact, shots, context):
    assert sum(counts.values()) == shots, context
    # Impossible outcomes never appear; the others within 5 standard deviations.
    assert set(counts) <= {k for k, p in exact.items() if p > 1e-12}, (context, counts, exact)
    for key, p in exact.items():
        got = counts.get(key, 0) / shots
        assert abs(got - p) <= 5 * np.sqrt(p * (1 - p) / shots) + 1e-3, (context, key, got, p)


def fixed_cases():
    h, m = tv.H, (lambda q, c: (q, c))
    return {
        # The first measurement of qubit 0 collapses it although c0 is written again.
        "bit written again": ([h(0), m(0, 0), m(1, 0), h(0), m(0, 1)], 2),
        "bit written again, wide": ([h(0), m(0, 0), m(10, 0), tv.RZ(0, np.pi), h(0), m(0, 1)], 11),
        "projector then measurement": ([h(0), projector(tv.GateType.P0, [0]), m(0, 0)], 1),
        # Each measurement draws from the state as it stands; a later projector on another
        # qubit shrinks the two branches unequally and must not weigh them afterwards.
        "projector after a measurement elsewhere": ([h(0), tv.CNOT(0, 1), m(0, 0), tv.RY(1, 1.0),
                                                     projector(tv.GateType.P0, [1]), m(1, 1)], 2),
        "two-qubit projector": ([h(0), h(1), projector(tv.GateType.P11, [0, 1]), m(0, 0), m(1, 1)], 2),
        "controlled projector, wide": ([h(0), h(11), projector(tv.GateType.P1, [0]).control([11]), m(0, 0),
                                        m(11, 1)], 12),
    }


def random_cases():
    cases = {}
    for seed in range(3):
        for width in (4, 12):  # the sampled path transpiles and fuses above 10 qubits
            rng = np.random.default_rng(100 * seed + width)
            # The highest qubit is one of the four: the program spans the whole width.
            qubits = [width - 1] + [int(q) for q in rng.choice(width - 1, 3, replace=False)]
            for mid in (True, False):
                cases[f"random {seed}, {width} qubits, {'mid-circuit' if mid else 'at the end'}"] = (
                    random_ops(rng, qubits, mid), width)
    return cases


CASES = {**fixed_cases(), **random_cases()}


@pytest.mark.parametrize("qvm_class", SIMULATORS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("ops, n", CASES.values(), ids=CASES.keys())
def test_counts_follow_the_measurement_branches(qvm_class, ops, n):
    prog = program(ops)
    exact = exact_counts(ops, n)
    for path, model in enumerate([tv.NoiseModel(), *unchanging_models()]):
        qvm = qvm_class()
        qvm.run(prog, SHOTS, model)
        assert_counts_match(qvm.result().counts, exact, SHOTS, path)


@pytest.mark.parametrize("qvm_class", SIMULATORS, ids=lambda c: c.__name__)
def test_a_kraus_operator_after_a_projector_is_drawn_from_the_normalised_state(qvm_class):
    # After H and P0 the qubit is |0>, X makes it |1>, and damping leaves it there with
    # probability 1 - gamma.
    gamma = 0.3
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.amplitude_damping_error(gamma), tv.GateType.X)
    prog = program([tv.H(0), projector(tv.GateType.P0, [0]), tv.X(0), (0, 0)])
    qvm = qvm_class()
    qvm.run(prog, SHOTS, model)
    assert_counts_match(qvm.result().counts, {"0": gamma, "1": 1 - gamma}, SHOTS, "damping")
