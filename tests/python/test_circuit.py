"""Circuits and measurement nodes from Python."""
import copy

import numpy as np
import pytest

import tarvex3 as tv


def describe(gates):
    return [(g.name(), g.control_qubits(), g.target_qubits(), g.is_dagger()) for g in gates]


def test_lshift_appends_and_returns_the_same_circuit():
    inner = tv.QCircuit()
    same = inner << tv.H(0) << tv.CNOT(0, 1)
    assert same is inner
    outer = tv.QCircuit()
    assert (outer << inner << tv.X(2)) is outer
    assert outer.append_gate(tv.Y(3)) is outer
    assert len(outer) == 3
    assert outer.qubits() == [0, 1, 2, 3]
    assert outer.depth() == 2
    assert outer.count_ops() == {"H": 1, "CNOT": 1, "X": 1, "Y": 1}


def test_dagger_and_control_flatten_into_the_gates():
    c = tv.QCircuit() << tv.H(0) << tv.S(1)
    d = c.dagger().control([4])
    assert c.gate_operations() == [tv.H(0), tv.S(1)]  # the source is unchanged
    assert describe(d.gate_operations()) == [("S", [4], [1], True), ("H", [4], [0], True)]
    assert d.qubits() == [4, 1, 0]
    assert d.control_qubits() == [4]
    with pytest.raises(ValueError, match="qubit 4 is already a control"):
        d.control([4])
    # A nested circuit covered by two control marks flattens without complaint.
    outer = tv.QCircuit() << c
    outer.control_in_place([2])
    outer << tv.X(0)
    outer.control_in_place([3])
    assert describe(outer.gate_operations()) == [
        ("H", [2, 3], [0], False), ("S", [2, 3], [1], False), ("X", [3], [0], False)]


def test_remap_forms_and_errors():
    c = tv.QCircuit() << tv.H(3) << tv.CNOT(3, 4)
    assert copy.copy(c).remap([5, 6]).gate_operations() == [tv.H(5), tv.CNOT(5, 6)]
    assert copy.copy(c).remap({3: 0}).gate_operations() == [tv.H(0), tv.CNOT(0, 4)]
    with pytest.raises(ValueError, match="remap qubits size error."):
        c.remap([1])
    with pytest.raises(ValueError, match="duplicate"):
        c.remap([1, 1])
    with pytest.raises(TypeError):  # no qubit number, in either form
        c.remap([-1, 2])
    with pytest.raises(TypeError):
        c.remap({-1: 2})
    assert c.gate_operations() == [tv.H(3), tv.CNOT(3, 4)]


def test_names_and_bad_sizes():
    a, b = tv.QCircuit(), tv.QCircuit()
    assert a.name().startswith("QCircuit_")
    assert int(b.name().split("_")[1]) == int(a.name().split("_")[1]) + 1
    assert copy.deepcopy(a).name() == a.name()
    assert tv.QCircuit(3).qubits() == [0, 1, 2]
    with pytest.raises(TypeError):
        tv.QCircuit(-1)
    with pytest.raises(ValueError, match="exceeds the limit"):
        tv.QCircuit(2**40)
    with pytest.raises(TypeError):
        tv.QCircuit() << "H"


def control_levels():
    """Controls at three levels: a mark over part of the innermost circuit, then one over
    each enclosing circuit."""
    inner = tv.QCircuit() << tv.H(0)
    inner.control_in_place([1])
    inner << tv.X(2)                      # CH(1; 0), X(2)
    middle = tv.QCircuit() << inner << tv.RZ(4, 0.1)
    middle.control_in_place([3])          # H(0) on 1, 3; CX(3; 2); CRZ(3; 4)
    outer = tv.QCircuit() << middle << tv.Y(6) << tv.CNOT(6, 7)
    outer.control_in_place([5])           # all of the above gain 5; CY(5; 6); CNOT(6, 7) on 5
    return {"inner": inner, "middle": middle, "outer": outer, "outer daggered": outer.dagger()}


# Two-qubit gates counted by hand, each gate with the controls of every circuit around it.
@pytest.mark.parametrize("make, count", [
    (lambda: (tv.QCircuit() << tv.H(0)).control([1]), 1),
    (lambda: (tv.QCircuit() << tv.CNOT(0, 1)).control([2]), 0),
    (lambda: control_levels()["inner"], 1),
    (lambda: control_levels()["middle"], 2),
    (lambda: control_levels()["outer"], 1),
    (lambda: control_levels()["outer daggered"], 1),
], ids=["controlled H", "controlled CNOT", "inner", "middle", "outer", "outer daggered"])
def test_two_qubit_count_includes_enclosing_controls(make, count):
    c = make()
    assert c.num_2q_gate() == count
    assert sum(len(g.qubits()) == 2 for g in c.gate_operations()) == count


def test_measure_node():
    m = tv.QMeasure(2, 5)
    assert (m.get_qubit(), m.get_cbit(), m.qubits()) == (2, 5, [2])
    assert m.get_read_out_probs() == [[1.0, 0.0], [0.0, 1.0]]
    m.set_read_out_error([[0.9, 0.1], [0.2, 0.8]])
    assert copy.copy(m).get_read_out_probs() == [[0.9, 0.1], [0.2, 0.8]]


# ------------------------------------------------------------------ marks against a numpy reference

N_QUBITS = 4


def embed(m, qubits, n=N_QUBITS):
    """`m` over `qubits` (smallest = bit 0 of its index) as a 2^n matrix, qubit 0 = bit 0."""
    qs = sorted(qubits)
    full = np.eye(2 ** n, dtype=complex).reshape([2] * n + [2 ** n])
    axes = [n - 1 - q for q in reversed(qs)]  # tensor axis a is qubit n-1-a
    t = np.moveaxis(full, axes, list(range(len(qs)))).reshape(2 ** len(qs), -1)
    t = (m @ t).reshape([2] * n + [2 ** n])
    return np.moveaxis(t, list(range(len(qs))), axes).reshape(2 ** n, 2 ** n)


def controlled_on(u, c, n=N_QUBITS):
    """|0><0|_c (x) I + |1><1|_c (x) u, for a u that leaves qubit c alone."""
    on = np.diag([(i >> c) & 1 for i in range(2 ** n)]).astype(complex)
    return np.eye(2 ** n) - on + on @ u


def random_gate(rng):
    a, b = (int(q) for q in rng.choice(N_QUBITS, 2, replace=False))
    t = float(rng.uniform(-np.pi, np.pi))
    return [tv.H(a), tv.T(a), tv.S(a), tv.RX(a, t), tv.RY(a, t), tv.U3(a, t, t / 2, -t),
            tv.CNOT(a, b), tv.CZ(a, b), tv.RZ(a, t).control([b])][rng.integers(9)]


def random_marked_circuit(rng, depth=0):
    """A circuit built by random appends, nested circuits, controls and daggers, with its
    unitary over N_QUBITS qubits kept step by step from the definitions of the steps."""
    c, u = tv.QCircuit(), np.eye(2 ** N_QUBITS, dtype=complex)
    weights = [0.4, 0.2, 0.2, 0.2] if depth < 2 else [0.4, 0, 0.2, 0.4]  # gate, nested, control, dagger
    for step in range(rng.integers(1, 7)):
        kind = 0 if step == 0 else rng.choice(4, p=weights)
        if kind == 0:
            g = random_gate(rng)
            c << g
            u = embed(g.matrix(True), g.qubits()) @ u
        elif kind == 1:
            nested, v = random_marked_circuit(rng, depth + 1)
            c << nested
            u = v @ u
        elif kind == 2:
            free = sorted(set(range(N_QUBITS)) - set(c.qubits()))
            if free:
                q = int(rng.choice(free))
                c.control_in_place([q])
                u = controlled_on(u, q)
        else:
            c.dagger_in_place()
            u = u.conj().T
    return c, u


def full_matrix(c):
    m = c.matrix()
    return np.kron(np.eye(2 ** N_QUBITS // m.shape[0]), m)


def evolved(c, psi):
    qvm = tv.CPUQVM()
    qvm.init_state(psi)
    return qvm.evolve(c)


def run_state(prog, psi):
    qvm = tv.CPUQVM()
    qvm.init_state(psi)
    qvm.run(prog, 0)
    return qvm.result().state


# Controls added part way (a mark over the operations held then), daggers, nested circuits
# and further appends in any order: the flattened circuit, its dagger, the simulation and
# the NuvrelIR text read back all act as the unitary the steps define.
def test_random_marked_circuits_match_their_unitary():
    rng = np.random.default_rng(2024)
    for case in range(300):
        c, u = random_marked_circuit(rng)
        psi = rng.normal(size=2 ** N_QUBITS) + 1j * rng.normal(size=2 ** N_QUBITS)
        psi /= np.linalg.norm(psi)
        where = f"case {case}: {c.to_nuvrelir(17)}"
        np.testing.assert_allclose(full_matrix(c), u, atol=1e-9, err_msg=where)
        np.testing.assert_allclose(full_matrix(c.dagger()), u.conj().T, atol=1e-9, err_msg=where)
        np.testing.assert_allclose(evolved(c, psi), u @ psi, atol=1e-9, err_msg=where)
        np.testing.assert_allclose(run_state(tv.QProg(c), psi), u @ psi, atol=1e-9, err_msg=where)
        for text, want in [(c.to_nuvrelir(17), u), (c.dagger().to_nuvrelir(17), u.conj().T),
                           (tv.QProg(c.dagger()).to_nuvrelir(17), u.conj().T)]:
            np.testing.assert_allclose(run_state(tv.QProg(text), psi), want @ psi, atol=1e-9, err_msg=where + text)


def deep_nest(rng, levels):
    """Circuits nested `levels` deep, each level a gate beside the level inside, now and
    then controlled on a free qubit (at most three levels take a control) or daggered;
    with its unitary from the definitions of the steps."""
    c, u = tv.QCircuit() << tv.H(0), embed(np.array([[1, 1], [1, -1]]) / np.sqrt(2), [0])
    for _ in range(levels):
        g = random_gate(rng)
        outer = tv.QCircuit()
        if rng.random() < 0.5:
            outer << g << c
            c, u = outer, u @ embed(g.matrix(True), g.qubits())
        else:
            outer << c << g
            c, u = outer, embed(g.matrix(True), g.qubits()) @ u
        free = sorted(set(range(N_QUBITS)) - set(c.qubits()))
        if free and rng.random() < 0.1:
            q = int(rng.choice(free))
            c.control_in_place([q])
            u = controlled_on(u, q)
        if rng.random() < 0.3:
            c.dagger_in_place()
            u = u.conj().T
    return c, u


# The walk of a program over a deep nest, where most levels give their gates no control
# and a few do: the program's gates, DAG and text act as the nest's unitary.
def test_a_program_walks_a_deep_nest_as_its_unitary():
    rng = np.random.default_rng(105)
    for case in range(40):
        c, u = deep_nest(rng, 60)
        prog = tv.QProg(c)
        flat = tv.QCircuit()
        for g in prog.gate_operations():
            flat << g
        psi = rng.normal(size=2 ** N_QUBITS) + 1j * rng.normal(size=2 ** N_QUBITS)
        psi /= np.linalg.norm(psi)
        np.testing.assert_allclose(full_matrix(flat), u, atol=1e-9, err_msg=f"case {case}")
        np.testing.assert_allclose(run_state(tv.QProg(prog.to_nuvrelir(17)), psi), u @ psi, atol=1e-9,
                                   err_msg=f"case {case}")
        assert [g.gate_type() for g in prog.gate_operations()] == [g.gate_type() for g in c.gate_operations()]
        assert len(tv.DAGQCircuit.from_qprog(prog).gate_list()) == len(flat)


def test_two_qubit_count_is_that_of_the_flattened_gates():
    rng = np.random.default_rng(80)
    for case in range(200):
        c, _ = random_marked_circuit(rng)
        assert c.num_2q_gate() == len(c.gate_operations(True)), f"case {case}: {c.to_nuvrelir(17)}"


# ------------------------------------------------------------------ controls pass over timing

def timed_circuit(timing):
    """H, RX and CNOT under two controls, with ECHO, IDLE and a barrier between them when
    `timing`: those time or order their own qubits and take none of the controls."""
    c = tv.QCircuit() << tv.H(0)
    if timing:
        c << tv.ECHO(0) << tv.IDLE(1, 2) << tv.QGate(tv.GateType.BARRIER, [0, 1])
    c << tv.RX(1, 0.3) << tv.CNOT(0, 1)
    return c.control([2, 3])


def timing_of(gates):
    return [(g.name(), g.qubits(), g.parameters()) for g in gates if g.name() in ("ECHO", "IDLE", "BARRIER")]


def same_state(a, b):
    """Equal up to one global phase."""
    assert abs(abs(np.vdot(a, b)) - 1) < 1e-10


# A controlled circuit holding ECHO and IDLE runs on every path and at every width as its
# gates with their controls beside a bare ECHO and IDLE (the simulator switches to fused
# blocks above 10 qubits).
@pytest.mark.parametrize("width", [4, 12])
def test_controls_pass_over_echo_and_idle_on_every_path(width):
    timed, bare = timed_circuit(True), timed_circuit(False)
    assert timing_of(timed.gate_operations()) == [("ECHO", [0], []), ("IDLE", [1], [2.0]),
                                                  ("BARRIER", [0, 1], [])]
    assert [g for g in timed.gate_operations() if timing_of([g]) == []] == bare.gate_operations()

    def program(c):
        return tv.QProg() << tv.H(2) << tv.H(3) << tv.X(width - 1) << c

    def state(prog):
        qvm = tv.CPUQVM()
        qvm.run(prog, 0)
        return np.asarray(qvm.result().state)

    want = state(program(bare))
    np.testing.assert_allclose(state(program(timed)), want, atol=1e-12)
    np.testing.assert_allclose(state(tv.prepare_large_program(program(timed))), want, atol=1e-12)
    basis = ["CNOT", "U3"]
    for level in (0, 1, 2):
        out = tv.transpile(program(timed), None, None, level, basis)
        assert timing_of(out.gate_operations())[:2] == [("ECHO", [0], []), ("IDLE", [1], [2.0])]
        same_state(state(out), want)
    out = tv.decompose(program(timed), basis)
    assert timing_of(out.gate_operations())[:2] == [("ECHO", [0], []), ("IDLE", [1], [2.0])]
    same_state(state(out), want)
    # The circuit form keeps ECHO and IDLE too (barriers it drops).
    out = tv.decompose(timed, basis)
    assert timing_of(out.gate_operations()) == [("ECHO", [0], []), ("IDLE", [1], [2.0])]
    same_state(state(program(out)), want)


def first_appearance(gates):
    seen = []
    for g in gates:
        seen += [q for q in g.qubits() if q not in seen]
    return seen


def nested_chain():
    inner = tv.QCircuit() << tv.H(2) << tv.CNOT(3, 0)
    middle = tv.QCircuit() << tv.X(5) << inner.dagger() << tv.CZ(1, 5)
    return tv.QCircuit() << tv.H(4) << middle << tv.Y(6)


# After a dagger the operations run reversed, nested circuits daggered with them: qubits()
# follows the gates as they now run (a circuit built afresh from them lists the same).
@pytest.mark.parametrize("make", [
    lambda: tv.QCircuit() << tv.H(4) << (tv.QCircuit() << tv.H(2) << tv.CNOT(3, 0)),
    nested_chain,
    lambda: nested_chain() << tv.T(7),  # appended after no dagger: not daggered
    lambda: tv.QCircuit() << nested_chain().dagger() << tv.X(0),
], ids=["one level", "nested daggers", "appended", "daggered inside"])
@pytest.mark.parametrize("daggers", [1, 2, 3])
def test_qubits_after_a_dagger_follow_the_daggered_gates(make, daggers):
    c = make()
    for _ in range(daggers):
        c = c.dagger()
        assert c.qubits() == first_appearance(c.gate_operations())
    outer = tv.QCircuit() << tv.Z(9) << c
    assert outer.dagger().qubits() == first_appearance(outer.dagger().gate_operations())


def over_nothing():
    return tv.QCircuit()


def over_a_barrier():
    return tv.QCircuit() << tv.QGate(tv.GateType.BARRIER, [0])


# A control given to a circuit that holds no gate it could control stays the circuit's:
# listed by qubits(), the identity on its qubit in matrix(), kept by a dagger, also when
# gates were appended after it.
@pytest.mark.parametrize("body", [over_nothing, over_a_barrier], ids=["empty", "barrier only"])
@pytest.mark.parametrize("appended", [False, True], ids=["alone", "gate appended"])
def test_a_control_over_no_gate_is_kept_by_every_reading(body, appended):
    c = body().control([1])
    if appended:
        c << tv.H(0)
    gate_part = tv.H(0).matrix() if appended else np.eye(2)
    expected = np.kron(np.eye(2), gate_part)  # qubit 1, untouched, is the high bit
    for form in (c, c.dagger().dagger(), tv.QCircuit() << c):
        assert 1 in form.qubits()
        assert np.allclose(form.matrix(), expected)
    for form in (c.dagger(), (tv.QCircuit() << c).dagger()):
        assert 1 in form.qubits()
        assert np.allclose(form.matrix(), expected.conj().T)


# The reader puts a barrier written inside a CONTROL block outside it: the writer leaves
# gates that take no control out of the block, between the gates they order.
@pytest.mark.parametrize("uncontrolled", [
    tv.QGate(tv.GateType.BARRIER, [0, 1]), tv.ECHO(1), tv.IDLE(0, 3)], ids=["barrier", "ECHO", "IDLE"])
def test_a_gate_without_controls_is_written_outside_the_control_block(uncontrolled):
    c = (tv.QCircuit() << tv.H(0) << uncontrolled << tv.X(1)).control([2])
    text = c.to_nuvrelir()
    lines = [line for line in text.splitlines() if line]
    at = next(i for i, line in enumerate(lines) if line.startswith(uncontrolled.name()))
    assert lines[at - 1] == "ENDCONTROL" and lines[at + 1].startswith("CONTROL")
    read = tv.QProg(text)
    assert read.gate_operations() == tv.QProg(c).gate_operations()
