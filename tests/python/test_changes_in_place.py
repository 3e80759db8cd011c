"""Circuits, programs and Lorvane circuits changed in place, read between the changes or
not, against the same object built afresh: every reading a cache serves (qubits, bits,
their numbers, counts, depth, the width of the matrix) follows every change."""
import copy
from collections import Counter

import numpy as np
import pytest

import tarvex3 as tv
from lorvane import ADJOINT_DIFF, Lorvane

STEPS = 300
GATE_QUBITS = 4  # gates act on 0 .. 3; controls and renumbering reach 0 .. 5
QUBITS = 6


def distinct(qubits):
    return list(dict.fromkeys(qubits))


def gate_counts(gates):
    """count_ops from the flattened gates: one "C" per control before the name."""
    return dict(Counter("C" * len(g.control_qubits()) + g.name() for g in gates))


def drive(rng, obj, make, change_of, readings, check=lambda obj, step: None, steps=STEPS):
    """Changes `obj` by `steps` random changes, reading it after about half of them against
    a fresh object from make() given the same changes, and checking it (check)."""
    done = []
    for step in range(steps):
        change = change_of(rng)
        change(obj)
        done.append(change)
        if rng.random() < 0.5:
            continue  # the next change comes before any reading
        fresh = make()
        for change in done:
            change(fresh)
        assert readings(obj) == readings(fresh), f"step {step}"
        check(obj, step)


def random_gate(rng, width=GATE_QUBITS):
    a, b, c = (int(q) for q in rng.choice(width, 3, replace=False))
    t = float(rng.uniform(-np.pi, np.pi))
    return [tv.H(a), tv.X(b), tv.CNOT(a, b), tv.CZ(b, c), tv.RX(a, t), tv.TOFFOLI(a, b, c)][rng.integers(6)]


def random_circuit(rng, plain_gates=False):
    """A few gates, daggered or not, controlled or not by a qubit no gate acts on.
    `plain_gates`: no gate with controls of its own."""
    c = tv.QCircuit()
    for _ in range(rng.integers(1, 4)):
        g = random_gate(rng)
        while plain_gates and g.control_qubits():
            g = random_gate(rng)
        c << g
    if rng.random() < 0.4:
        c.dagger_in_place()
    if rng.random() < 0.3:
        c.control_in_place([int(rng.integers(GATE_QUBITS, QUBITS))])
    return c


def renumbering(rng, qubits, limit=QUBITS):
    """New numbers below `limit` for the sorted `qubits`, as a list and as the same dict."""
    used = sorted(set(qubits))  # a circuit lists a control that later gates use twice
    to = [int(q) for q in rng.choice(limit, len(used), replace=False)]
    return to, dict(zip(used, to))


def circuit_readings(c):
    out = [c.qubits(), c.target_qubits(), c.control_qubits(), c.count_ops(), c.depth(), len(c), c.to_nuvrelir()]
    qubits = c.qubits()
    if qubits:
        out.append(np.round(np.asarray(c.matrix()), 10).tolist())
    return out


def circuit_changes(rng):
    """A random change of a circuit, as a function of it; None for no change."""
    kind = rng.choice(["<<", "append_gate", "<< circuit", "append_circuit", "clear", "dagger", "control",
                       "clear_control", "remap list", "remap dict", "fusion"],
                      p=[0.25, 0.1, 0.1, 0.05, 0.07, 0.1, 0.1, 0.03, 0.08, 0.08, 0.04])
    if kind in ("<<", "append_gate"):
        g = random_gate(rng)
        return (lambda c: c << g) if kind == "<<" else (lambda c: c.append_gate(g))
    if kind in ("<< circuit", "append_circuit"):
        sub = random_circuit(rng)
        return (lambda c: c << sub) if kind == "<< circuit" else (lambda c: c.append_circuit(sub))
    if kind == "clear":
        return lambda c: c.clear()
    if kind == "dagger":
        return lambda c: c.dagger_in_place()
    if kind == "clear_control":
        return lambda c: c.clear_control()
    if kind == "fusion":
        return lambda c: c.fusion()
    seed = int(rng.integers(2**31))

    def draw(c):  # the numbers depend on the circuit's qubits: drawn when applied, alike in both
        return np.random.default_rng(seed)

    if kind == "control":
        def control(c):
            free = sorted(set(range(QUBITS)) - set(c.qubits()))
            if free and len(c):  # a control over no operation controls nothing
                c.control_in_place([int(draw(c).choice(free))])
        return control

    def remap(c):
        as_list, as_dict = renumbering(draw(c), c.qubits())
        # The list form numbers qubits() by rank: one listed twice takes two ranks.
        by_list = kind == "remap list" and len(set(c.qubits())) == len(c.qubits())
        c.remap(as_list if by_list else as_dict)
    return remap


@pytest.mark.parametrize("seed, preset", [(1, 0), (2, 0), (3, 3)])
def test_a_circuit_reads_as_built_afresh_after_every_change(seed, preset):
    def check(c, step):
        gates = c.gate_operations()
        assert c.count_ops() == gate_counts(gates)
        touched = {q for g in gates for q in g.qubits()} | set(c.control_qubits())
        if preset == 0:
            assert set(c.qubits()) == touched, f"step {step}"
        if c.qubits():
            assert np.asarray(c.matrix()).shape == (2 ** (max(c.qubits()) + 1),) * 2

    drive(np.random.default_rng(seed), tv.QCircuit(preset), lambda: tv.QCircuit(preset), circuit_changes,
          circuit_readings, check)


def test_a_cleared_circuit_forgets_its_qubits():
    c = tv.QCircuit() << tv.H(0) << tv.CNOT(1, 2)
    assert c.qubits() == [0, 1, 2]
    c.clear()
    c << tv.X(0)
    assert c.qubits() == [0] and np.asarray(c.matrix()).shape == (2, 2)
    assert c.remap([5]).qubits() == [5]


# Preset qubits belong to the object: they outlive clear() and fusion(), which keeps the
# object's name too.
@pytest.mark.parametrize("make, change", [
    (tv.QCircuit, lambda c: c.clear()),
    (tv.QCircuit, lambda c: c.fusion()),
    (tv.QProg, lambda p: p.fusion()),
], ids=["QCircuit.clear", "QCircuit.fusion", "QProg.fusion"])
def test_preset_qubits_outlive_every_change(make, change):
    obj = make(3) << tv.H(4) << tv.CNOT(4, 0)
    name = obj.name()
    assert obj.qubits() == [0, 1, 2, 4]
    change(obj)
    assert obj.qubits()[:3] == [0, 1, 2] and obj.name() == name


def program_readings(p):
    return [p.qubits(), p.qubits_num(), p.cbits(), p.cbits_num(), p.count_ops(), p.depth(), p.measure_qubits(),
            p.measure_cbits(), len(p), p.to_nuvrelir()]


def program_changes(rng):
    kind = rng.choice(["<< gate", "append_gate", "<< circuit", "append_circuit", "<< measure", "append_measure",
                       "<< program", "from_qprog_nodes", "remap list", "remap dict", "fusion"],
                      p=[0.2, 0.05, 0.1, 0.05, 0.15, 0.05, 0.1, 0.1, 0.08, 0.08, 0.04])
    a, b = (int(x) for x in rng.integers(0, QUBITS, 2))
    if kind in ("<< gate", "append_gate"):
        g = random_gate(rng)
        return (lambda p: p << g) if kind == "<< gate" else (lambda p: p.append_gate(g))
    if kind in ("<< circuit", "append_circuit"):
        sub = random_circuit(rng, plain_gates=True)
        return (lambda p: p << sub) if kind == "<< circuit" else (lambda p: p.append_circuit(sub))
    if kind in ("<< measure", "append_measure"):
        return (lambda p: p << tv.QMeasure(a, b)) if kind == "<< measure" else (
            lambda p: p.append_measure(tv.QMeasure(a, b)))
    if kind == "<< program":
        nested = tv.QProg() << random_gate(rng) << tv.QMeasure(b, a)
        return lambda p: p << nested
    if kind == "fusion":
        return lambda p: p.fusion()
    if kind == "from_qprog_nodes":
        nodes = [random_gate(rng), tv.QMeasure(a, b)]
        return lambda p: p.from_qprog_nodes(nodes)
    seed = int(rng.integers(2**31))

    def remap(p):
        r = np.random.default_rng(seed)
        qubits, qubit_map = renumbering(r, p.qubits(), limit=QUBITS + 2)
        cbits, cbit_map = renumbering(r, p.cbits(), limit=QUBITS + 2)
        if kind == "remap list":
            p.remap(qubits, cbits)
        else:
            p.remap(qubit_map, cbit_map)
    return remap


@pytest.mark.parametrize("seed, preset", [(4, 0), (5, 0), (6, 2)])
def test_a_program_reads_as_built_afresh_after_every_change(seed, preset):
    def check(p, step):
        assert p.count_ops() == gate_counts(p.gate_operations())
        if preset == 0:
            # flatten() builds a new program of the same nodes in the same order.
            flat = p.flatten()
            assert (p.qubits(), p.cbits()) == (flat.qubits(), flat.cbits()), f"step {step}"

    drive(np.random.default_rng(seed), tv.QProg(preset), lambda: tv.QProg(preset), program_changes,
          program_readings, check)


def lorvane_changes(rng, lv, held):
    """A change of a Lorvane circuit over the 4 elements of its parameter. `held`: the
    circuit it may append, changed in place afterwards: the Lorvane keeps what it took."""
    kind = rng.choice(["<< gate", "<< vqgate", "<< circuit", "change the circuit", "append"])
    a, b = (int(q) for q in rng.choice(4, 2, replace=False))
    k = int(rng.integers(4))
    if kind == "<< gate":
        g = random_gate(rng, width=4)
        return lambda c: c << g
    if kind == "<< vqgate":
        return lambda c: c << [tv.RX, tv.RY, tv.RZ][k % 3](a, c.Param([k]))
    if kind == "<< circuit":
        snapshot = copy.copy(held)  # what the Lorvane takes now
        return lambda c: c << (held if c is lv else snapshot)
    if kind == "change the circuit":
        held.clear()
        held << random_gate(rng, width=4)
        return lambda c: None
    sub = Lorvane()
    sub.set_Param([1])
    sub << tv.RY(b, sub.Param([0])) << tv.CZ(a, b)
    return lambda c: c.append(sub, [(sub.Param([0]), c.Param([k]))])


def lorvane_readings(lv, x, h):
    circuit = lv(x).at([0])
    return [lv.display_ansatz(), lv.mutable_parameter_total(), circuit.qubits(), circuit.count_ops(),
            np.round(np.asarray(circuit.matrix()), 10).tolist(),
            np.round(lv.get_gradients_and_expectation(x, h, ADJOINT_DIFF).gradients(), 10).tolist()]


def test_a_lorvane_circuit_reads_as_built_afresh_after_every_change(capsys):
    rng = np.random.default_rng(7)
    x = rng.uniform(-np.pi, np.pi, 4)
    h = tv.Hamiltonian({"Z0 Z1": 0.5, "X2": -0.3, "Y3": 0.2})

    def new():
        c = Lorvane()
        c.set_Param([4])
        return c << tv.H(0) << tv.H(1) << tv.H(2) << tv.H(3)

    lv, held = new(), tv.QCircuit() << tv.X(0)
    drive(rng, lv, new, lambda rng: lorvane_changes(rng, lv, held), lambda c: lorvane_readings(c, x, h), steps=60)
    capsys.readouterr()  # display_ansatz writes its text too
