"""What a run's result reads: after a run of 0 shots, the final state of that run's own
program on every simulator, fresh or reused; and the distribution a measurement would draw
from, normalised after projectors, each qubit (or bit) listed once. Against hand values and
a numpy reference."""
import numpy as np
import pytest

import tarvex3 as tv
from state_reference import reference_state

SIMULATORS = [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM]
M = tv.QMeasure


def prog(*nodes):
    p = tv.QProg()
    for node in nodes:
        p << node
    return p


def projector(kind, *qubits):
    return tv.QGate(getattr(tv.GateType, kind), list(qubits))


def phase_flip_on_h():
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.pauli_z_error(0.5), tv.GateType.H)
    return model


# Programs with the distribution of qubits [0, 1] that their one pass leaves, whatever it
# draws. All but the last run shot by shot.
ZERO_SHOT_RUNS = {
    "QIF on an unset bit": (tv.QProg.from_qprog_qifnode(tv.QIFNode([3], [tv.X(1)], [], [tv.X(0)])), None,
                            [0, 1, 0, 0]),
    "noise": (prog(tv.H(0), tv.I(1)), phase_flip_on_h(), [0.5, 0.5, 0, 0]),
    "gate after its qubit's measurement": (prog(tv.X(0), M(0, 0), tv.X(0), tv.X(1)), None, [0, 0, 1, 0]),
    "projector after a measurement": (prog(tv.X(1), M(1, 1), tv.H(0), projector("P1", 0)), None, [0, 0, 0, 1]),
    "sampled at the end": (prog(tv.X(0), tv.I(1), M(0, 0)), None, [0, 1, 0, 0]),
}


# A reused simulator held another program's state (qubits 0 and 1 at |00>), which a run of
# no shots used to hand out again; a fresh one had none and its readings failed.
@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("reused", [False, True], ids=["fresh", "reused"])
@pytest.mark.parametrize("program, model, want", ZERO_SHOT_RUNS.values(), ids=ZERO_SHOT_RUNS.keys())
def test_a_run_of_no_shots_reads_its_own_program(simulator, reused, program, model, want):
    qvm = simulator()
    if reused:
        qvm.run(prog(tv.X(2), tv.H(3)), 0)
        earlier = qvm.result()
    qvm.run(program, 0, model if model else tv.NoiseModel())
    r = qvm.result()
    assert (r.shots, r.counts) == (0, {})
    np.testing.assert_allclose(r.get_prob_list([0, 1]), want, atol=1e-6)
    assert list(r.get_prob_dict([1, 0]).values()) == pytest.approx([want[0], want[2], want[1], want[3]], abs=1e-6)
    if reused:  # a result once handed out keeps its own program's state
        np.testing.assert_allclose(earlier.get_prob_list([2, 3]), [0, 0.5, 0, 0.5], atol=1e-6)


@pytest.mark.parametrize("simulator", SIMULATORS)
def test_the_one_pass_of_no_shots_draws_its_measurements(simulator):
    # The CNOT reads the measured qubit, so the run goes shot by shot: its one pass draws
    # qubit 0, and the state it leaves agrees with the bit it wrote.
    program = prog(tv.H(0), M(0, 0), tv.CNOT(0, 1))
    qvm = simulator()
    seen = set()
    for _ in range(40):
        qvm.run(program, 0)
        r = qvm.result()
        bit = int(r.cbit_values[0])
        np.testing.assert_allclose(r.get_prob_list([0, 1]), [1 - bit, 0, 0, bit], atol=1e-6)
        seen.add(bit)
    assert seen == {0, 1}


def projected_circuit(n, rng):
    """Random layers with P0 on qubit 0 and P11 on qubits 1, 2 between them."""
    c = tv.QCircuit()
    for layer in range(3):
        for q in range(n):
            c << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        for q in range(layer % 2, n - 1, 2):
            c << tv.CNOT(q, q + 1)
        if layer == 1:
            c << projector("P0", 0) << projector("P11", 1, 2)
    return c


def marginal(psi, qubits):
    """Normalised distribution of the listed qubits; bit k of an index is qubits[k]."""
    idx = np.arange(len(psi))
    outcome = sum(((idx >> q) & 1) << k for k, q in enumerate(qubits))
    out = np.zeros(2 ** len(qubits))
    np.add.at(out, outcome, np.abs(psi) ** 2)
    return out / out.sum()


# After projectors the state is shorter than norm 1 and a measurement draws from it
# normalised: so does every reading. At 14 qubits a run fuses its gates and each outcome
# of one qubit sums its amplitudes in several chunks.
@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("n", [3, 14])
def test_distributions_after_projectors_are_those_a_measurement_draws(simulator, n):
    rng = np.random.default_rng(n)
    c = projected_circuit(n, rng)
    psi = reference_state(c.gate_operations(), n)
    norm2 = np.vdot(psi, psi).real
    assert 0.01 < norm2 < 0.9
    qvm = simulator()
    qvm.run(tv.QProg(c), 0)
    r = qvm.result()
    # The state as it stands: its squared norm is what the projectors kept.
    assert np.vdot(r.state, r.state).real == pytest.approx(norm2, rel=1e-5)
    for qubits in ([0], [n - 1, 0, 1], list(range(n))):
        want = marginal(psi, qubits)
        np.testing.assert_allclose(r.get_prob_list(qubits), want, atol=1e-6)
        dict_values = [p for _, p in sorted(r.get_prob_dict(qubits).items())]
        np.testing.assert_allclose(dict_values, want, atol=1e-6)
        if simulator is tv.MPSQVM:
            np.testing.assert_allclose(qvm.pmeasure(qubits), want, atol=1e-6)
    np.testing.assert_allclose(r.get_prob_list([]), marginal(psi, list(range(n))), atol=1e-6)


def readings(qvm, qubits):
    calls = [lambda: qvm.result().get_prob_list(qubits), lambda: qvm.result().get_prob_dict(qubits)]
    if isinstance(qvm, tv.MPSQVM):
        calls.append(lambda: qvm.pmeasure(qubits))
    return calls


@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("kind, qubits", [("P0", [0]), ("P11", [0, 1])])
def test_a_state_of_norm_zero_has_no_distribution(simulator, kind, qubits):
    qvm = simulator()
    qvm.run(prog(tv.X(0), tv.I(1), projector(kind, *qubits)), 0)
    for read in readings(qvm, [0]) + readings(qvm, [])[:2]:
        with pytest.raises(ValueError, match="norm 0"):
            read()


@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("qubits, twice", [([0, 0], 0), ([1, 0, 1], 1)])
def test_an_entry_listed_twice_is_refused_by_every_reading(simulator, qubits, twice):
    qvm = simulator()
    qvm.run(prog(tv.X(0), tv.H(1)), 0)  # read from the state
    for read in readings(qvm, qubits):
        with pytest.raises(ValueError, match=f"qubit {twice} is listed twice"):
            read()
    qvm.run(prog(tv.X(0), tv.H(1), M(0, 0), M(1, 1)), 100)  # read from the counts
    for read in readings(qvm, qubits)[:2]:
        with pytest.raises(ValueError, match=f"classical bit {twice} is listed twice"):
            read()


# ------------------------------------------------- states that projectors left empty

def t8_program():
    """H T^8 H is the identity up to rounding: P1 after it keeps only that residue."""
    p = prog(tv.H(0))
    for _ in range(8):
        p << tv.T(0)
    return p << tv.H(0) << projector("P1", 0)


# Rounding leaves some 1e-32 of squared norm in double precision and 1e-15 in single: no
# simulator reads that as a state, whatever reads it (a run of 0 shots, sampled shots, shots
# run one by one, the expectation value).
@pytest.mark.parametrize("simulator", SIMULATORS)
def test_a_rounding_residue_is_no_state(simulator):
    qvm = simulator()
    qvm.run(t8_program(), 0)
    for read in readings(qvm, [0]) + readings(qvm, [])[:2]:
        with pytest.raises(ValueError, match="the state has norm"):
            read()
    sampled = t8_program() << M(0, 0)
    shot_by_shot = t8_program() << M(0, 0) << tv.X(0)
    for program in (sampled, shot_by_shot):
        with pytest.raises(RuntimeError, match="no probability distribution to sample"):
            qvm.run(program, 100)
    with pytest.raises(ValueError, match="projectors leave no state"):
        tv.expval_pauli_operator(t8_program(), tv.PauliOperator({"Z0": 1.0}))


# Above ten qubits a run multiplies its gates into blocks first; a block carries the rounding
# of every gate it holds, so the rule counts the gates as written at every width, as the
# expectation value and the gradient do. 300 rotations that add up to none, then P1.
@pytest.mark.parametrize("width", [1, 11, 12])
def test_the_residue_of_many_gates_is_no_state_at_every_width(width):
    import lorvane as lv
    rng = np.random.default_rng(width)
    h = tv.Hamiltonian({"Z0": 1.0})
    for _ in range(4):
        angles = rng.uniform(-3, 3, 300)
        angles[-1] = -angles[:-1].sum()
        p = prog(*[tv.RY(0, float(a)) for a in angles], projector("P1", 0), tv.I(width - 1))
        for simulator in SIMULATORS:
            qvm = simulator()
            qvm.run(p, 0)
            with pytest.raises(ValueError, match="the state has norm"):
                qvm.result().get_prob_list([0])
        with pytest.raises(ValueError, match="projectors leave no state"):
            tv.expval_hamiltonian(p, h)
        c = lv.Lorvane()
        c.set_Param([1])
        c << tv.RY(0, c.Param([0]))
        for a in angles[1:]:
            c << tv.RY(0, float(a))
        c << tv.QGate(tv.GateType.P1, [0]) << tv.I(width - 1)
        with pytest.raises(ValueError, match="projectors leave no state"):
            c.get_gradients_and_expectation(angles[:1], h, lv.ADJOINT_DIFF)


def kept_probability_program(p):
    """Qubit 0 kept at 1 with probability p before P1; qubit 1 in |+>."""
    return prog(tv.RY(0, 2 * np.arcsin(np.sqrt(p))), projector("P1", 0), tv.H(1), M(0, 0), M(1, 1))


# A kept probability far above the rounding residue of the gates applied is a state, read
# alike by every simulator; in single precision a probability of 1e-24 is within the
# residue of three gates (about 1e-13), and the same rule refuses it.
@pytest.mark.parametrize("simulator, p, kept", [
    (tv.CPUQVM, 1e-8, True), (tv.CPUQVM, 1e-12, True), (tv.CPUQVM, 1e-24, True),
    (tv.CPUQVMFloat, 1e-8, True), (tv.CPUQVMFloat, 1e-12, True), (tv.CPUQVMFloat, 1e-24, False),
    (tv.MPSQVM, 1e-8, True), (tv.MPSQVM, 1e-12, True), (tv.MPSQVM, 1e-24, True),
])
def test_a_small_kept_probability_is_a_state(simulator, p, kept):
    qvm = simulator()
    qvm.run(kept_probability_program(p), 0)
    r = qvm.result()
    if not kept:
        with pytest.raises(ValueError, match="the state has norm"):
            r.get_prob_list([])
        with pytest.raises(RuntimeError, match="no probability distribution to sample"):
            qvm.run(kept_probability_program(p), 10)
        return
    np.testing.assert_allclose(r.get_prob_list([0, 1]), [0, 0.5, 0, 0.5], atol=1e-6)
    if simulator is tv.MPSQVM:
        np.testing.assert_allclose(qvm.pmeasure([0, 1]), [0, 0.5, 0, 0.5], atol=1e-6)
    qvm.run(kept_probability_program(p), 2000)
    counts = qvm.result().counts
    assert set(counts) <= {"01", "11"} and sum(counts.values()) == 2000 and min(counts.values()) > 800
    if simulator is tv.CPUQVM:
        z0 = tv.expval_pauli_operator(kept_probability_program(p), tv.PauliOperator({"Z0": 1.0, "X1": 0.5}))
        assert z0 == pytest.approx(-0.5, abs=1e-9)


# ---------------------------------------------------- one reading of the same qubits

def read_every_way(qvm, qubits):
    """Each reading of the listed qubits, as a list indexed by outcome."""
    r = qvm.result()
    listed = qubits if qubits else list(range(int(np.log2(len(r.state)))))
    by_key = r.get_prob_dict(qubits)
    as_list = [by_key[format(o, f"0{len(listed)}b")] for o in range(2 ** len(listed))]
    out = {"get_prob_list": r.get_prob_list(qubits), "get_prob_dict": as_list}
    if isinstance(qvm, tv.MPSQVM):
        out["pmeasure"] = qvm.pmeasure(qubits)
    return out


# A state set with init_state wider than the program gives the run its width: an empty
# list reads all of its qubits in every reading.
@pytest.mark.parametrize("simulator", SIMULATORS)
def test_every_reading_of_an_empty_list_reads_every_qubit_of_the_state(simulator):
    start = np.zeros(8, complex)
    start[4] = 1  # qubit 2 at 1
    qvm = simulator()
    qvm.init_state(start)
    qvm.run(prog(tv.H(0)), 0)
    want = [0, 0, 0, 0, 0.5, 0.5, 0, 0]
    for name, got in read_every_way(qvm, []).items():
        np.testing.assert_allclose(got, want, atol=1e-6, err_msg=name)


# Before any run, past the state and on a result without amplitudes, every reading raises
# ValueError naming the call and what is wrong.
@pytest.mark.parametrize("simulator", SIMULATORS)
def test_every_reading_refuses_alike(simulator):
    qvm = simulator()
    qvm.init_state([0, 1])  # keeps amplitudes; nothing has run
    for read in readings(qvm, [0]) + readings(qvm, []):
        with pytest.raises(ValueError, match="nothing has run yet"):
            read()
    qvm.run(prog(tv.H(0)), 0)
    names = ["get_prob_list", "get_prob_dict", "pmeasure"]
    for name, read in zip(names, readings(qvm, [0, 3])):
        with pytest.raises(ValueError, match=f"^{name}: qubit 3 is out of range for 1 qubits"):
            read()


def test_a_result_without_amplitudes_says_so_for_a_valid_qubit():
    qvm = tv.MPSQVM()
    qvm.run(prog(tv.H(0), tv.I(19)), 0)
    for name, read in zip(["get_prob_list", "get_prob_dict"], readings(qvm, [0])):
        with pytest.raises(ValueError, match=f"{name}: the result holds no amplitudes"):
            read()
    assert qvm.pmeasure([0]) == pytest.approx([0.5, 0.5])


@pytest.mark.parametrize("simulator", SIMULATORS)
def test_a_result_of_a_refused_run_says_it_did_not_finish(simulator):
    qvm = simulator()
    with pytest.raises(RuntimeError, match="no probability distribution to sample"):
        qvm.run(t8_program() << M(0, 0) << tv.X(0), 10)
    for name, read in zip(["get_prob_list", "get_prob_dict"], readings(qvm, [0])):
        with pytest.raises(ValueError, match=f"^{name}: the result holds no amplitudes: the run that made it did not"):
            read()


def test_a_program_wider_than_the_kept_state_is_refused_saying_so():
    qvm = tv.MPSQVM()
    qvm.init_state([1, 0, 0, 0])
    with pytest.raises(ValueError, match="run: the program uses 4 qubits, more than the 2 of the state given to "
                                         "init_state"):
        qvm.run(prog(tv.H(3)), 0)
