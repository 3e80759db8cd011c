"""The matrix-product-state simulator from Python, beside CPUQVM."""
import subprocess
import sys

import numpy as np
import pytest
from scipy.stats import chisquare

import tarvex3 as tv
from sanitizer import UNDER_ASAN, child_env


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


def test_rank_deficient_splits_stay_exact():
    # 29 gates on 12 qubits whose chain meets a rank-deficient 32x16 split that the
    # divide-and-conquer decomposition alone gets wrong (marginals off by 0.046).
    c = tv.QCircuit()
    c << tv.RZZ(4, 11, 3.0824817842865686).dagger() << tv.CU(3, 6, -0.35966931657262036, -0.4426451435452905, 2.5412142597055247, -1.6455200771216356)
    c << tv.RPHI(8, -3.0586405894605715, -3.1006894438526387).dagger() << tv.RXX(2, 1, 0.46300114398198744) << tv.RX(5, 1.548659934203469).control([7, 1])
    c << tv.Y1(10) << tv.H(11) << tv.RYY(9, 4, 0.58418087019093434) << tv.RYY(3, 9, 0.70469898986684409).dagger() << tv.X(3)
    c << tv.RZ(1, 0.50462608239129425).control([4]) << tv.RX(0, 0.14090025626433933) << tv.P(4, 1.9771320409529514)
    c << tv.SQISWAP(2, 9).control([5]).dagger() << tv.RY(1, -3.0726181007642692).control([3]) << tv.Z(9).control([4]) << tv.Y(11)
    c << tv.U4(6, -2.4827379410137098, -1.1773501049249653, 1.2383732297697492, -2.8190148574730687) << tv.U2(7, 1.8248264504032816, 2.6865307681502486)
    c << tv.RYY(3, 2, 1.9490408751049939) << tv.ISWAP(11, 6).control([7]) << tv.RXX(11, 5, -0.19027753717005025).control([3])
    c << tv.RY(3, 2.794934381261732).control([4]).dagger() << tv.RPHI(11, -0.79246362566825779, -1.5430134449666018).control([7]).dagger()
    c << tv.CU(4, 5, 1.7388424535903084, -2.5901110717723346, 1.0025534499204616, 2.4907410828433116)
    c << tv.ISWAP(0, 6) << tv.ISWAP(10, 7).dagger() << tv.ISWAP(10, 5) << tv.SWAP(3, 10)
    mps, dense = tv.MPSQVM(), tv.CPUQVM()
    mps.run(c, 0)
    dense.run(c, 0)
    psi = np.asarray(dense.result().state)
    np.testing.assert_allclose(mps.result().state, psi, atol=1e-10)
    p = np.abs(psi.reshape([2] * 12)) ** 2  # axis 0 is qubit 11
    expected = p.sum(axis=tuple(a for a in range(12) if a not in (11 - 3, 11 - 10))).reshape(-1)  # (q10, q3)
    np.testing.assert_allclose(mps.pmeasure([3, 10]), expected, atol=1e-12)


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


def damped(gate, gamma):
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.amplitude_damping_error(gamma), gate)
    return model


def read_out_flip():
    model = tv.NoiseModel()
    model.add_read_out_error([[0.2, 0.8], [0.1, 0.9]], 1)
    return model


M = tv.QMeasure
# Programs that run once per shot (a branch, a loop, a gate after a measurement, noise),
# the exact distribution of their keys and the noise they run under. Every shot starts
# with all classical bits at 0, and keys carry every bit the program measures: a branch
# taken in one shot must not be taken in the next because of it, and a bit measured only
# inside a branch is '0' in the shots that skip it.
PER_SHOT = [
    ("QIF not taken", lambda: [tv.QIFNode([0], [tv.X(1)]), tv.X(0), M(0, 0), M(1, 1)], {"01": 1}, None),
    ("QIF taken", lambda: [tv.X(0), M(0, 0), tv.QIFNode([0], [tv.X(1)]), M(1, 1)], {"11": 1}, None),
    ("QIF else", lambda: [tv.QIFNode([0], [tv.X(1)], else_nodes=[tv.X(2)]), tv.X(0), M(0, 0), M(1, 1), M(2, 2)],
     {"101": 1}, None),
    ("QWHILE not entered", lambda: [tv.QWhileNode([0], [tv.X(1), M(2, 0)]), tv.X(0), M(0, 0), M(1, 1)],
     {"01": 1}, None),
    ("QWHILE entered", lambda: [tv.X(0), M(0, 0), tv.QWhileNode([0], [tv.X(0), tv.X(1), M(0, 0)]), M(1, 1)],
     {"10": 1}, None),
    ("measurement in a QIF never taken", lambda: [M(0, 0), tv.QIFNode([0], [tv.X(1), M(1, 1)])], {"00": 1}, None),
    ("measurement in a QIF", lambda: [tv.H(0), M(0, 0), tv.QIFNode([0], [tv.X(1), M(1, 1)])],
     {"00": 0.5, "11": 0.5}, None),
    ("bit written in a QIF", lambda: [tv.H(0), M(0, 0), tv.QIFNode([0], [M(0, 2)]), tv.X(1), M(1, 1)],
     {"010": 0.5, "111": 0.5}, None),
    ("gate after a measurement", lambda: [tv.X(0), M(0, 0), tv.X(0), M(0, 1)], {"01": 1}, None),
    ("random gate after a measurement", lambda: [tv.H(0), M(0, 0), tv.CNOT(0, 1), M(1, 1)],
     {"00": 0.5, "11": 0.5}, None),
    ("damping, gate after a measurement", lambda: [tv.X(0), M(0, 0), tv.CNOT(0, 1), M(1, 1)],
     {"00": 0.3, "11": 0.7}, lambda: damped(tv.GateType.X, 0.3)),
    ("read-out error", lambda: [tv.X(0), M(0, 0), tv.CNOT(0, 1), M(1, 1)],
     {"01": 0.1, "11": 0.9}, read_out_flip),
]


@pytest.mark.parametrize("nodes, expected, model", [case[1:] for case in PER_SHOT], ids=[c[0] for c in PER_SHOT])
@pytest.mark.parametrize("qvm_class", ["CPUQVM", "CPUQVMFloat", "MPSQVM"])
def test_per_shot_runs_give_the_same_keys_on_every_simulator(qvm_class, nodes, expected, model):
    shots = 400
    qvm = getattr(tv, qvm_class)()
    args = (model(),) if model else ()
    qvm.run(tv.QProg().from_qprog_nodes(nodes()), shots, *args)
    counts = qvm.result().counts
    assert sum(counts.values()) == shots and set(counts) == set(expected)
    if len(expected) == 1:
        return
    keys = sorted(expected)
    # Counts that follow the distribution fail this one time in a million.
    assert chisquare([counts[k] for k in keys], [shots * expected[k] for k in keys]).pvalue > 1e-6


def test_noise_is_refused_with_branches_on_every_simulator():
    prog = tv.QProg().from_qprog_nodes([tv.H(0), M(0, 0), tv.QIFNode([0], [tv.X(1)]), M(1, 1)])
    for qvm in (tv.CPUQVM(), tv.CPUQVMFloat(), tv.MPSQVM()):
        with pytest.raises(ValueError, match="QIF/QWHILE"):
            qvm.run(prog, 5, damped(tv.GateType.H, 0.3))


@pytest.mark.parametrize("start", [None, [0.6, 0.8j]], ids=["from zero", "from kept amplitudes"])
def test_a_program_without_qubits_gives_what_cpuqvm_gives(start):
    def outcome(qvm):
        if start:
            qvm.init_state(start)
        qvm.run(tv.QProg(), 3)
        return qvm.result().counts, np.asarray(qvm.result().state)

    (mps_counts, mps_state), (counts, state) = outcome(tv.MPSQVM()), outcome(tv.CPUQVM())
    assert mps_counts == counts
    np.testing.assert_allclose(mps_state, state, atol=1e-12)


def start_state(rng, qubits):
    """Random amplitudes; past 9 qubits, a product of random two-qubit states (a chain of bond 2)."""
    def random(k):
        v = rng.normal(size=2 ** k) + 1j * rng.normal(size=2 ** k)
        return v / np.linalg.norm(v)
    if qubits <= 9:
        return random(qubits)
    state = np.ones(1, dtype=complex)
    for k in [2] * (qubits // 2) + [1] * (qubits % 2):
        state = np.kron(random(k), state)
    return state


def narrow_gates(rng, qubits, count=30):
    gates = [tv.I(qubits - 1)]
    for _ in range(count):
        q = [int(x) for x in rng.permutation(qubits)]
        angles = [float(a) for a in rng.uniform(-np.pi, np.pi, 3)]
        if qubits >= 3 and rng.random() < 0.2:
            gates.append(tv.TOFFOLI(*q[:3]))
        elif qubits >= 2 and rng.random() < 0.4:
            gates.append(tv.CNOT(*q[:2]) if rng.random() < 0.5 else tv.RZZ(*q[:2], angles[0]))
        else:
            gates.append(tv.U3(q[0], *angles))
    return gates


# (qubits of the start state, of the program): the chain takes the start state's width,
# also past the 16 qubits whose results carry amplitudes.
@pytest.mark.parametrize("start_qubits, prog_qubits", [(2, 1), (5, 2), (9, 3), (9, 8), (16, 2), (17, 3)])
def test_a_start_state_wider_than_the_program_gives_what_cpuqvm_gives(start_qubits, prog_qubits):
    rng = np.random.default_rng(100 * start_qubits + prog_qubits)
    start = start_state(rng, start_qubits)
    gates = narrow_gates(rng, prog_qubits)
    prog = tv.QProg().from_qprog_nodes(gates)
    mps, dense = tv.MPSQVM(), tv.CPUQVM()
    for qvm in (mps, dense):
        qvm.init_state(start)
        qvm.run(prog, 0)
    got, want = mps.result(), dense.result()
    psi = np.asarray(want.state)
    assert len(psi) == 2 ** start_qubits
    if start_qubits <= 16:
        np.testing.assert_allclose(got.state, psi, atol=1e-10)
    else:
        assert len(got.state) == 0
    assert list(got.qubit_indices) == list(want.qubit_indices) == list(range(prog_qubits))
    np.testing.assert_allclose(mps.pmeasure(list(range(start_qubits))), np.abs(psi) ** 2, atol=1e-10)

    # Measured, sampled from the final chain: the program's qubits read as CPUQVM's state says.
    measured = tv.QProg().from_qprog_nodes(gates + [M(q, q) for q in range(prog_qubits)])
    mps.run(measured, 4000)
    expected = want.get_prob_dict(list(range(prog_qubits)))
    counts = mps.result().counts
    assert set(counts) <= {k for k, p in expected.items() if p > 1e-12}
    keys = sorted(expected)
    if len(keys) > 1:
        assert chisquare([counts.get(k, 0) for k in keys], [4000 * expected[k] for k in keys]).pvalue > 1e-6


@pytest.mark.parametrize("start_qubits, prog_qubits", [(4, 2), (12, 3)])
@pytest.mark.parametrize("per_shot", [False, True], ids=["sampled", "per shot"])
def test_measurements_from_a_wider_basis_state_match_cpuqvm(start_qubits, prog_qubits, per_shot):
    rng = np.random.default_rng(start_qubits)
    start = np.zeros(2 ** start_qubits)
    start[rng.integers(2 ** start_qubits)] = 1
    prog = tv.QProg() << tv.CNOT(0, prog_qubits - 1) << tv.X(1)
    if per_shot:  # a gate on a measured qubit
        prog << M(0, 0) << tv.CNOT(0, prog_qubits - 1) << tv.X(0) << M(1, 2)
    for q in range(prog_qubits):
        prog << M(q, q + 3)
    outcomes = []
    for qvm in (tv.MPSQVM(), tv.CPUQVM()):
        qvm.init_state(start)
        qvm.run(prog, 20)
        outcomes.append(qvm.result().counts)
    assert outcomes[0] == outcomes[1] and sum(outcomes[0].values()) == 20


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda q: q.init_state([1, 0, 0]), ValueError),
        (lambda q: q.init_state([1, 1]), ValueError),
        (lambda q: q.pmeasure([7]), ValueError),
        (lambda q: q.pmeasure([0, 0]), ValueError),
        (lambda q: q.run(tv.QProg() << tv.H(1 << 21), 10), MemoryError),
    ],
)
def test_bad_input_is_refused(call, error):
    qvm = tv.MPSQVM()
    qvm.run(tv.QProg() << tv.H(0) << tv.H(1), 0)
    with pytest.raises(error):
        call(qvm)


def test_a_huge_qubit_index_is_refused_before_anything_is_allocated():
    # A fresh interpreter, so that its peak memory is this call's alone. Its peak is VmHWM:
    # ru_maxrss also counts the pages the test process held when it forked the child.
    child = """
import tarvex3 as tv
try:
    tv.MPSQVM().run(tv.QProg() << tv.H(2**28), 10)
except MemoryError as e:
    print(e)
print(next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:")) // 1024)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120,
                         env=child_env(256))
    message, peak_mib = out.stdout.splitlines()
    assert "268435457 qubits" in message
    if not UNDER_ASAN:  # whose shadow and quarantine stay resident; there one allocation is capped
        assert int(peak_mib) < 400


def projected_away(q):  # P0 then P1: the state keeps norm zero from here on
    return [tv.QGate(tv.GateType.P0, [q], [], []), tv.QGate(tv.GateType.P1, [q], [], [])]


def vanishing(*after, measure=()):
    prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 2)
    for g in projected_away(0) + list(after):
        prog << g
    for q in measure:
        prog << tv.QMeasure(q, q)
    return prog


@pytest.mark.parametrize("prog, shots", [
    (vanishing(tv.CNOT(0, 1)), 0),  # the neighbours' split
    (vanishing(tv.CNOT(3, 0)), 0),  # the far qubit's swaps
    (vanishing(tv.TOFFOLI(0, 1, 3)), 0),  # the split of a block
    (vanishing(tv.CNOT(0, 1), measure=[1, 3]), 5),  # sampled at the end
    (vanishing(tv.CNOT(0, 1), tv.QMeasure(1, 1), tv.H(1), tv.CZ(1, 2)), 3),  # collapsed shot by shot
], ids=["two-qubit gate", "distant two-qubit gate", "three-qubit gate", "sampling", "mid-circuit"])
def test_a_state_of_norm_zero_gives_what_cpuqvm_gives(prog, shots):
    def outcome(qvm):
        try:
            qvm.run(prog, shots)
        except RuntimeError as e:
            return str(e)
        return qvm.result().counts, np.asarray(qvm.result().state)

    mps, dense = outcome(tv.MPSQVM()), outcome(tv.CPUQVM())
    if isinstance(dense, str):
        assert mps == dense
    else:
        assert not isinstance(mps, str), mps
        assert mps[0] == dense[0]
        np.testing.assert_array_equal(mps[1], np.zeros_like(dense[1]))
        np.testing.assert_array_equal(dense[1], np.zeros_like(dense[1]))


def kept_little(angle, measure=False):
    """RY(0, angle) and P1 on qubit 0 keep a squared norm of sin^2(angle / 2); H(1) and an RY(2, 0.2)
    controlled by qubit 1 then split what is kept into bonds far below the chain's first norm."""
    prog = tv.QProg() << tv.RY(0, angle) << tv.QGate(tv.GateType.P1, [0]) << tv.H(1) << tv.RY(2, 0.2).control([1])
    if measure:
        prog << tv.QMeasure(1, 0) << tv.QMeasure(2, 1)
    return prog


@pytest.mark.parametrize("angle", [2e-8, 2e-9])
def test_what_projectors_keep_of_a_state_reads_as_on_cpuqvm(angle):
    # Over qubits 1, 2 (qubit 1 the low bit): 1/2 at |00>, cos^2(0.1) / 2 at |01>, sin^2(0.1) / 2 at |11>.
    exact = [0.5, np.cos(0.1) ** 2 / 2, 0, np.sin(0.1) ** 2 / 2]
    for qvm in (tv.MPSQVM(), tv.CPUQVM()):
        qvm.run(kept_little(angle), 0)
        np.testing.assert_allclose(qvm.result().get_prob_list([1, 2]), exact, atol=1e-9, err_msg=type(qvm).__name__)
    mps = tv.MPSQVM()
    mps.run(kept_little(angle, measure=True), 20000)
    counts = mps.result().counts
    assert sum(counts.values()) == 20000 and "10" not in counts  # qubit 2 at 1 needs qubit 1 at 1


def test_56_projectors_on_a_58_qubit_chain_keep_what_they_select():
    # RY(1.65) on every qubit, CZ along the chain, P0 on qubits 0 .. 55: the squared norm kept is
    # cos^2(0.825)^56, some 1e-19, and qubits 56, 57 are left as RY(1.65)|0> each (CZ is diagonal,
    # and qubit 55 is at 0), so they read the product of one qubit's weights.
    n, theta = 58, 1.65
    prog = tv.QProg()
    for q in range(n):
        prog << tv.RY(q, theta)
    for q in range(n - 1):
        prog << tv.CZ(q, q + 1)
    for q in range(56):
        prog << tv.QGate(tv.GateType.P0, [q])
    qvm = tv.MPSQVM()
    qvm.run(prog, 0)
    w = np.array([np.cos(theta / 2) ** 2, np.sin(theta / 2) ** 2])
    got = np.asarray(qvm.pmeasure([56, 57]))
    np.testing.assert_allclose(got / got.sum(), np.kron(w, w), atol=1e-9)


def ghz_with_a_tiny_branch(n, projectors):
    """GHZ on n qubits, then RY on the last by 2 arcsin(1e-12): P1 on the last qubit keeps a
    branch 1e-12 times the other, which P0 on qubit 0 then keeps alone (|0...01>)."""
    prog = tv.QProg() << tv.H(0)
    for q in range(n - 1):
        prog << tv.CNOT(q, q + 1)
    prog << tv.RY(n - 1, 2 * np.arcsin(1e-12))
    for kind, q in projectors:
        prog << tv.QGate(kind, [q if q >= 0 else n + q])
    return prog


# Two commuting projectors keep the same state in either order; the chain's re-splits after
# the first must not drop the small branch the second keeps.
@pytest.mark.parametrize("n", [3, 4, 12, 30, 60])
def test_commuting_projectors_keep_the_same_state_in_either_order(n):
    P0, P1 = tv.GateType.P0, tv.GateType.P1
    readings = []
    for order in ([(P1, -1), (P0, 0)], [(P0, 0), (P1, -1)]):
        qvm = tv.MPSQVM()
        qvm.run(ghz_with_a_tiny_branch(n, order), 0)
        readings.append(qvm.pmeasure([0, 1, n - 1]))
        if n <= 12:
            dense = tv.CPUQVM()
            dense.run(ghz_with_a_tiny_branch(n, order), 0)
            np.testing.assert_allclose(readings[-1], dense.result().get_prob_list([0, 1, n - 1]), atol=1e-12)
    for reading in readings:  # qubit n - 1 listed last: the high bit
        np.testing.assert_allclose(reading, [0, 0, 0, 0, 1, 0, 0, 0], atol=1e-12)


def random_program(n, layers, long_range, seed):
    """Layers of random one-qubit rotations and two-qubit gates between neighbours, or
    between any two qubits."""
    rng = np.random.default_rng(seed)
    prog = tv.QProg()
    for layer in range(layers):
        for q in range(n):
            prog << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        if long_range:
            for _ in range(n // 2):
                a, b = (int(x) for x in rng.choice(n, 2, replace=False))
                prog << [tv.CNOT(a, b), tv.CP(a, b, float(rng.uniform(0, np.pi))), tv.RXX(a, b, 0.7)][layer % 3]
        else:
            for q in range(layer % 2, n - 1, 2):
                prog << (tv.CZ(q, q + 1) if layer % 3 else tv.CNOT(q + 1, q))
    return prog


def marginal(state, n, qubits):
    p = np.abs(np.asarray(state).reshape([2] * n)) ** 2  # axis a is qubit n - 1 - a
    axes = [n - 1 - q for q in qubits]
    kept = p.sum(axis=tuple(a for a in range(n) if a not in axes))
    # the kept axes in ascending order; put qubits[-1] first so that qubits[0] is bit 0
    order = sorted(axes)
    return np.transpose(kept, [order.index(a) for a in reversed(axes)]).reshape(-1)


@pytest.mark.parametrize("n, layers, long_range, projected", [
    (6, 4, False, False), (13, 10, False, False), (18, 14, False, False), (12, 6, True, False), (15, 6, True, False),
    (14, 12, False, True),  # a chain that a projector left shorter than norm 1
])
def test_marginals_agree_with_the_state_vector_simulator(n, layers, long_range, projected):
    prog = random_program(n, layers, long_range, seed=n)
    if projected:
        prog << tv.QGate(tv.GateType.P0, [n // 2], [], [])
    mps, dense = tv.MPSQVM(), tv.CPUQVM()
    mps.run(prog, 0)
    dense.run(prog, 0)
    psi = np.asarray(dense.result().state)
    psi = psi / np.linalg.norm(psi)
    cases = [[0], [n - 1], [n // 2], [0, 1, 2], [n // 2 - 1, n // 2, n // 2 + 1], [0, n - 1], [n - 1, 0],
             [2, n // 2, n - 2], [n - 1, 1, n // 2, 0], list(range(n)), list(reversed(range(n))),
             list(range(0, n, 3)), list(range(1, n, 2))]
    # The chain drops singular values at 1e-9 of its norm, about 1e-12 of a probability
    # over the deepest of these runs.
    for qubits in cases:
        np.testing.assert_allclose(mps.pmeasure(qubits), marginal(psi, n, qubits), rtol=0, atol=1e-11,
                                   err_msg=str(qubits))
