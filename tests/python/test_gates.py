"""Gates from Python: the companion module, numpy matrices and the shared registry."""
import copy
import importlib
import pathlib
import re

import numpy as np
import pytest
import scipy.linalg
from scipy.stats import unitary_group

import tarvex3 as tv


def test_all_modules_import_and_share_the_registry():
    for name in ("tarvex3", "lorvane", "keptrix"):
        importlib.import_module(name)
    probe = importlib.import_module("_registry_probe")
    # The probe module registers no gate class of its own: the argument is found
    # through the companion's registration.
    assert probe.describe_gate(tv.TOFFOLI(0, 1, 2)) == ("X", [2], [0, 1])
    with pytest.raises(TypeError):
        probe.describe_gate("not a gate")


def test_matrix_is_complex_numpy_and_respects_qubit_order():
    m = tv.CNOT(3, 1).matrix(expanded=True)
    assert m.dtype == np.complex128 and m.shape == (4, 4)
    expected = np.eye(4)[[0, 1, 3, 2]]  # qubit 1 is bit 0, qubit 3 (control) bit 1
    np.testing.assert_allclose(m, expected)
    # Without an argument the same full form: qubit 0 (the control) is bit 0 here.
    np.testing.assert_allclose(tv.CNOT(0, 1).matrix(), np.eye(4)[[0, 3, 2, 1]])
    np.testing.assert_allclose(tv.S(0).dagger().matrix(True), np.diag([1, -1j]))
    rx = tv.RX(0, 0.3).power(2)
    np.testing.assert_allclose(rx.matrix(), tv.RX(0, 0.6).matrix(), atol=1e-12)


# ------------------------------------------------------------------ a gate's own operator

def rx(t):
    return np.array([[np.cos(t / 2), -1j * np.sin(t / 2)], [-1j * np.sin(t / 2), np.cos(t / 2)]])


def rphi(t, phi):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -1j * np.exp(-1j * phi) * s], [-1j * np.exp(1j * phi) * s, c]])


def ry(t):
    return np.array([[np.cos(t / 2), -np.sin(t / 2)], [np.sin(t / 2), np.cos(t / 2)]], dtype=complex)


S_MATRIX, T_MATRIX = np.diag([1, 1j]), np.diag([1, np.exp(1j * np.pi / 4)])
H_MATRIX = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)


def controlled(u, target, controls):
    """`u` on `target`, applied where every control is 1, over the gate's qubits in
    ascending order (the smallest qubit is bit 0 of the index)."""
    qs = sorted([target] + list(controls))
    bit = {q: 1 << k for k, q in enumerate(qs)}
    m = np.eye(2 ** len(qs), dtype=complex)
    on = sum(bit[c] for c in controls)
    for i in range(2 ** len(qs)):
        if i & on == on and not i & bit[target]:
            j = i | bit[target]
            m[np.ix_([i, j], [i, j])] = u
    return m


def principal_power(m, p):
    """m^p for a unitary m on the principal branch, angles in (-pi, pi], an eigenvalue on
    the negative real axis (within rounding) taking +pi. The complex Schur form of a unitary
    is diagonal with orthonormal vectors, also where eigenvalues coincide."""
    t, z = scipy.linalg.schur(np.asarray(m, dtype=complex), output="complex")
    w = np.diag(t)
    on_cut = (w.real < 0) & (np.abs(w.imag) <= 1e-13 * np.abs(w))
    angle = np.where(on_cut, np.pi, np.angle(w))
    return z @ np.diag(np.abs(w) ** p * np.exp(1j * p * angle)) @ z.conj().T


# (gate, bare matrix of its kind, target, controls, daggered)
OWN_OPERATOR_CASES = {
    "S dagger": (lambda: tv.S(0).dagger(), S_MATRIX, 0, [], True),
    "RX dagger": (lambda: tv.RX(0, 0.3).dagger(), rx(0.3), 0, [], True),
    "CRX": (lambda: tv.CRX(0, 1, 0.3), rx(0.3), 1, [0], False),
    "CRX dagger": (lambda: tv.CRX(2, 0, 1.1).dagger(), rx(1.1), 0, [2], True),
    "RY, two controls, dagger": (lambda: tv.RY(2, 0.7).control([3, 0]).dagger(), ry(0.7), 2, [3, 0], True),
    "H controlled": (lambda: tv.H(1).control([0]), H_MATRIX, 1, [0], False),
    "T plain": (lambda: tv.T(1), T_MATRIX, 1, [], False),
}


@pytest.mark.parametrize("make, bare, target, controls, dagger", OWN_OPERATOR_CASES.values(),
                         ids=OWN_OPERATOR_CASES.keys())
def test_matrix_is_the_gates_own_operator(make, bare, target, controls, dagger):
    g = make()
    want = controlled(bare.conj().T if dagger else bare, target, controls)
    np.testing.assert_allclose(g.matrix(), want, atol=1e-15)
    np.testing.assert_allclose(g.matrix(expanded=False), bare, atol=1e-15)


@pytest.mark.parametrize("p", [1, 0.5, 2.5, -1])
@pytest.mark.parametrize("make, bare, target, controls, dagger", OWN_OPERATOR_CASES.values(),
                         ids=OWN_OPERATOR_CASES.keys())
def test_power_raises_the_gates_own_operator(make, bare, target, controls, dagger, p):
    g = make()
    pw = g.power(p)
    assert pw.name() == "U4" and pw.target_qubits() == [target] and pw.control_qubits() == controls
    want = principal_power(controlled(bare.conj().T if dagger else bare, target, controls), p)
    np.testing.assert_allclose(pw.matrix(), want, atol=1e-12)


Z_MATRIX, X_MATRIX = np.diag([1, -1]).astype(complex), np.array([[0, 1], [1, 0]], dtype=complex)
# (gate, its operator built here, exponents applied one after another): operators at +-I,
# where the eigenvalue repeats, and -1 on the branch cut.
COINCIDING_CASES = {
    "RX(2pi)^1": (lambda: tv.RX(0, 2 * np.pi), rx(2 * np.pi), [1]),
    "RY(2pi)^0.5": (lambda: tv.RY(1, 2 * np.pi), ry(2 * np.pi), [0.5]),
    "RPHI(2pi, 0.3)^-0.5": (lambda: tv.RPHI(0, 2 * np.pi, 0.3), rphi(2 * np.pi, 0.3), [-0.5]),
    "(X^2)^0.5": (lambda: tv.X(0), X_MATRIX, [2, 0.5]),
    "((H^2)^0.5)^3": (lambda: tv.H(0), H_MATRIX, [2, 0.5, 3]),
    "((S^4)^0.25)^0.5": (lambda: tv.S(0), S_MATRIX, [4, 0.25, 0.5]),
    "CRX(1, 0, 2pi)^0.5": (lambda: tv.CRX(1, 0, 2 * np.pi), controlled(rx(2 * np.pi), 0, [1]), [0.5]),
    "Z^0.5": (lambda: tv.Z(0), Z_MATRIX, [0.5]),
    "Z dagger^0.5": (lambda: tv.Z(0).dagger(), Z_MATRIX, [0.5]),
    "(S dagger^2)^0.5": (lambda: tv.S(0).dagger(), S_MATRIX.conj(), [2, 0.5]),
    "controlled Z dagger^1.5": (lambda: tv.Z(2).control([0, 3]).dagger(), controlled(Z_MATRIX, 2, [0, 3]), [1.5]),
    "controlled RX(-2pi) dagger, chain": (lambda: tv.RX(1, -2 * np.pi).control([0]).dagger(),
                                          controlled(rx(-2 * np.pi).conj().T, 1, [0]), [0.5, 2, -1]),
}


@pytest.mark.parametrize("make, op, exponents", COINCIDING_CASES.values(), ids=COINCIDING_CASES.keys())
def test_power_where_eigenvalues_coincide_or_lie_on_the_cut(make, op, exponents):
    g, want = make(), op
    for p in exponents:
        g, want = g.power(p), principal_power(want, p)
    np.testing.assert_allclose(g.matrix(), want, atol=1e-12)


def test_power_examples_at_the_identity_and_on_the_cut():
    np.testing.assert_allclose(tv.RX(0, 2 * np.pi).power(1).matrix(), -np.eye(2), atol=1e-15)
    np.testing.assert_allclose(tv.X(0).power(2).power(0.5).matrix(), np.eye(2), atol=1e-15)
    np.testing.assert_allclose(tv.CRX(1, 0, 2 * np.pi).power(0.5).matrix(), np.diag([1, 1, 1j, 1j]), atol=1e-15)
    for z in (tv.Z(0), tv.Z(0).dagger()):
        np.testing.assert_allclose(z.power(0.5).matrix(), S_MATRIX, atol=1e-15)


def test_power_of_random_gates_daggered_and_controlled():
    rng = np.random.default_rng(84)
    for _ in range(300):
        target = int(rng.integers(0, 3))
        if rng.random() < 0.5:
            g = tv.U4(target, *rng.uniform(-2 * np.pi, 2 * np.pi, 4))
        else:
            g = tv.QOracle([target], unitary_group.rvs(2, random_state=rng))
        if rng.random() < 0.5:
            g = g.dagger()
        controls = [int(q) for q in rng.choice([q for q in range(4) if q != target], int(rng.integers(0, 3)),
                                               replace=False)]
        if controls:
            g = g.control(controls)
        p = float(rng.choice([rng.uniform(-3, 3), 0.5, -1, 2, 1 / 3]))
        pw = g.power(p)
        assert pw.control_qubits() == g.control_qubits()
        np.testing.assert_allclose(pw.matrix(), principal_power(g.matrix(), p), atol=1e-12)


@pytest.mark.parametrize("kind", [tv.GateType.P0, tv.GateType.P1], ids=str)
def test_projectors_have_only_the_first_power(kind):
    for g in (tv.QGate(kind, [0]), tv.QGate(kind, [1]).control([0]), tv.QGate(kind, [0]).dagger()):
        assert g.power(1) == g
        for p in (2, 0.5, 0, -1):
            with pytest.raises(ValueError, match="is not unitary; only a unitary gate can be raised to a power other than 1"):
                g.power(p)


def test_controlled_power_leaves_the_target_alone_while_the_control_is_zero():
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg() << tv.CRX(0, 1, np.pi).power(1), 1)
    np.testing.assert_allclose(qvm.result().state, [1, 0, 0, 0], atol=1e-15)


@pytest.mark.parametrize("gate", [tv.SWAP(0, 1), tv.CNOT(0, 1), tv.RXX(2, 0, 0.3), tv.CZ(1, 0).add_control(2),
                                  tv.QOracle([0, 1], np.eye(4))], ids=lambda g: g.name())
def test_power_of_a_gate_on_several_targets(gate):
    for p in (2, 0.5, 0):
        with pytest.raises(ValueError, match="only a one-target gate can be raised to a power other than 1"):
            gate.power(p)
    assert gate.power(1) == gate


# BARRIER, Measure, ECHO and IDLE order, measure or time their own qubits and have no
# matrix: their power 1 is the gate itself, any other power is refused.
NO_GATE_KINDS = {
    "BARRIER": lambda: tv.QGate(tv.GateType.BARRIER, [0]),
    "BARRIER on two": lambda: tv.QGate(tv.GateType.BARRIER, [0, 1]),
    "Measure": lambda: tv.QGate(tv.GateType.MEASURE, [0], [0.0]),
    "ECHO": lambda: tv.ECHO(0),
    "IDLE": lambda: tv.IDLE(0, 2.0),
}


@pytest.mark.parametrize("make", NO_GATE_KINDS.values(), ids=NO_GATE_KINDS.keys())
def test_power_of_a_gate_without_a_matrix(make):
    g = make()
    assert g.power(1) == g
    for p in (2, 0.5, 0, -1):
        with pytest.raises(ValueError, match=f"power: {g.name()} has no matrix to raise"):
            g.power(p)


# The eigenvalues' angles are known to about 1e-15 rad; an exponent beyond 2^48 would
# multiply that into a whole radian, and near 1e19 their moduli overflow into NaN.
@pytest.mark.parametrize("p", [-1e20, 1e19, 2.0 ** 48 * (1 + 2 ** -52), -1e300])
def test_an_exponent_too_large_to_compute_is_refused_by_name(p):
    for g in (tv.RX(0, 0.3), tv.Z(0), tv.H(1).control([0])):
        with pytest.raises(ValueError, match=re.escape(f"power: exponent {p!r} ")):
            g.power(p)


def test_the_largest_exponent_still_gives_a_unitary_power():
    p = 2.0 ** 48
    # RZ(t)^p is RZ(p t) while p t/2 stays the angle taken; 2^-40 * 2^48 is exact.
    np.testing.assert_allclose(tv.RZ(0, 2.0 ** -40).power(p).matrix(), tv.RZ(0, 256.0).matrix(), atol=1e-12)
    m = tv.RX(0, 0.3).power(-p).matrix()
    np.testing.assert_allclose(m.conj().T @ m, np.eye(2), atol=1e-12)


# Every control call refuses the kinds that are no gate on the state, as control(list)
# always did, and leaves the gate as it was.
CONTROL_CALLS = {
    "control(int)": lambda g: g.control(2),
    "control(list)": lambda g: g.control([2]),
    "control_in_place": lambda g: g.control_in_place([2]),
    "add_control": lambda g: g.add_control(2),
    "add_control_in_place(int)": lambda g: g.add_control_in_place(2),
    "add_control_in_place(list)": lambda g: g.add_control_in_place([2]),
    "QGate with controls": lambda g: tv.QGate(g.gate_type(), g.target_qubits(), [2], g.parameters()),
}


@pytest.mark.parametrize("call", CONTROL_CALLS.values(), ids=CONTROL_CALLS.keys())
@pytest.mark.parametrize("make", NO_GATE_KINDS.values(), ids=NO_GATE_KINDS.keys())
def test_no_control_reaches_a_kind_that_is_no_gate(make, call):
    g = make()
    before = copy.copy(g)
    with pytest.raises(ValueError, match=f"Gate {g.name()} not support control."):
        call(g)
    assert g == before and g.control_qubits() == []


# A qubit listed twice is refused by every call that takes a list of controls, whichever
# path the list takes (past 16 controls a set replaces the scan), the gate left as it was;
# a control the gate holds already stays once.
REPEATED_CONTROLS = {
    "control(list)": lambda g, qs: g.control(qs),
    "control_in_place": lambda g, qs: g.control_in_place(qs),
    "add_control_in_place(list)": lambda g, qs: g.add_control_in_place(qs),
    "QGate with controls": lambda g, qs: tv.QGate(g.gate_type(), g.target_qubits(), qs, g.parameters()),
}


@pytest.mark.parametrize("call", REPEATED_CONTROLS.values(), ids=REPEATED_CONTROLS.keys())
@pytest.mark.parametrize("controls", [[5, 5], [1, 5, 2, 5], list(range(1, 21)) + [5]], ids=["two", "four", "21"])
def test_a_control_listed_twice_is_refused_by_every_list_form(call, controls):
    g = tv.RX(0, 0.3).add_control(7)
    before = copy.copy(g)
    with pytest.raises(ValueError, match="qubit 5 appears more than once"):
        call(g, controls)
    assert g == before
    assert g.add_control_in_place([7, 8]).control_qubits() == [7, 8]


def test_oracle_from_numpy_and_its_size_check():
    u = np.kron(tv.H(0).matrix(), tv.X(0).matrix())
    g = tv.QOracle([0, 1], u)
    assert g.gate_type() == tv.GateType.ORACLE
    np.testing.assert_allclose(g.matrix(), u)
    with pytest.raises(ValueError, match="Oracle gate arg error."):
        tv.QOracle([0, 1, 2], u)


def test_create_gate_and_name_tables():
    g = tv.create_gate("CRZ", [3, 1], [0.5])
    assert (g.gate_type(), g.target_qubits(), g.control_qubits(), g.parameters()) == (
        tv.GateType.RZ, [1], [3], [0.5])
    assert tv.gate_type_to_name[tv.GateType.MEASURE] == "Measure"
    assert tv.gate_name_to_type["RPhi"] == tv.GateType.RPHI
    assert len(tv.gate_type_to_name) == 43 and len(tv.gate_name_to_type) == 44


# A surplus qubit or parameter would vanish from the gate: create_gate takes the exact
# counts, as QGate(GateType.RX, ...) does.
@pytest.mark.parametrize("name, qubits, params", [
    ("RX", [0, 1], [0.1, 0.2]), ("RX", [0], [0.1, 0.2]), ("RX", [0, 1], [0.1]), ("H", [0], [0.5]),
    ("CNOT", [0, 1, 2], []), ("CRZ", [3, 1, 2], [0.5]), ("TOFFOLI", [0, 1, 2, 3], []), ("IDLE", [0], [3, 4]),
    ("U3", [0], [0.1]),
])
def test_create_gate_takes_exact_counts(name, qubits, params):
    with pytest.raises(ValueError, match=f"gate {name} needs"):
        tv.create_gate(name, qubits, params)


# Every control call, on a gate or a circuit, value or in-place form, takes one qubit or a
# list, and refuses the same fault with the same ValueError, changing nothing.
CONTROL_CALLS = {
    "QGate.control": (lambda: tv.X(0), lambda g, c: g.control(c)),
    "QGate.control_in_place": (lambda: tv.X(0), lambda g, c: g.control_in_place(c)),
    "QGate.add_control": (lambda: tv.X(0), lambda g, c: g.add_control(c)),
    "QGate.add_control_in_place": (lambda: tv.X(0), lambda g, c: g.add_control_in_place(c)),
    "QCircuit.control": (lambda: tv.QCircuit() << tv.X(0) << tv.H(1), lambda g, c: g.control(c)),
    "QCircuit.control_in_place": (lambda: tv.QCircuit() << tv.X(0) << tv.H(1), lambda g, c: g.control_in_place(c)),
}


def control_state(obj):
    return obj.gate_operations() if isinstance(obj, tv.QCircuit) else obj


@pytest.mark.parametrize("controls, message", [
    (0, "qubit 0 is both a target and a control"),
    ([0], "qubit 0 is both a target and a control"),
    ([3, 0], "qubit 0 is both a target and a control"),
    ([2, 2], "controls: qubit 2 appears more than once"),
], ids=["one target", "a list of a target", "a target after a control", "twice"])
@pytest.mark.parametrize("make, call", CONTROL_CALLS.values(), ids=CONTROL_CALLS.keys())
def test_every_control_call_refuses_a_fault_alike(make, call, controls, message):
    obj = make()
    before = control_state(copy.copy(obj))
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        call(obj, controls)
    assert control_state(obj) == before


@pytest.mark.parametrize("make, call", CONTROL_CALLS.values(), ids=CONTROL_CALLS.keys())
def test_every_control_call_takes_one_qubit_as_its_list(make, call):
    one, listed = make(), make()
    assert control_state(call(one, 2)) == control_state(call(listed, [2]))
    assert control_state(one) == control_state(listed)


# A measurement has no adjoint: every dagger call refuses a Measure gate, alone or in a
# circuit at any depth, in the words of the control calls' refusal, changing nothing.
MEASURE = tv.QGate(tv.GateType.MEASURE, [0], [1.0])
DAGGER_CALLS = {
    "QGate.dagger": (lambda: copy.copy(MEASURE), lambda g: g.dagger()),
    "QGate.dagger_in_place": (lambda: copy.copy(MEASURE), lambda g: g.dagger_in_place()),
    "QGate.set_dagger": (lambda: copy.copy(MEASURE), lambda g: g.set_dagger(True)),
    "QCircuit.dagger": (lambda: tv.QCircuit() << tv.H(1) << MEASURE, lambda c: c.dagger()),
    "QCircuit.dagger_in_place nested": (lambda: tv.QCircuit() << tv.X(2) << (tv.QCircuit() << tv.H(1) << MEASURE),
                                        lambda c: c.dagger_in_place()),
}


@pytest.mark.parametrize("make, call", DAGGER_CALLS.values(), ids=DAGGER_CALLS.keys())
def test_every_dagger_call_refuses_a_measure_gate(make, call):
    obj = make()
    before = control_state(copy.copy(obj))
    with pytest.raises(ValueError, match=r"^Gate Measure not support dagger\.$"):
        call(obj)
    assert control_state(obj) == before
    assert not copy.copy(MEASURE).set_dagger(False).is_dagger()


@pytest.mark.parametrize("call, exc, text", [
    (lambda: tv.QGate(tv.GateType.BARRIER, [0]).add_control(1), ValueError, "Gate BARRIER not support control."),
    (lambda: tv.H(2).control(2), ValueError, "qubit 2 is both a target and a control"),
    (lambda: tv.CNOT(0, 1).control(1), ValueError, "qubit 1 is both a target and a control"),
    (lambda: tv.QGate(tv.GateType.CY, [1], []), ValueError, "gate kind 40 has no name"),
    (lambda: tv.QGate(tv.GateType.CU3, [1], [0], [0.1, 0.2, 0.3]), ValueError, "gate kind 54 has no name"),
    (lambda: tv.QGate(tv.GateType.U3, [0], [0.1]), ValueError, "takes 3 parameters, got 1"),
    (lambda: tv.H(-1), TypeError, None),
    (lambda: tv.QGate(tv.GateType.BARRIER, [0]).matrix(True), ValueError,
     r"QGate::matrix\(\): BARRIER \(kind 55\) has no matrix"),
    (lambda: tv.QGate(tv.GateType.BARRIER, [1]).matrix(False), ValueError,
     r"QGate::matrix\(\): BARRIER \(kind 55\) has no matrix"),
    (lambda: tv.ECHO(0).matrix(False), ValueError, r"QGate::matrix\(\): ECHO \(kind 57\) has no matrix"),
])
def test_bad_input_gives_python_exceptions(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_in_place_operations_return_the_same_object():
    g = tv.RX(0, 0.2)
    assert g.dagger_in_place() is g and g.is_dagger()
    assert g.add_control_in_place([3, 1]) is g
    assert g.control_qubits() == [3, 1]
    assert g.qubits() == [3, 1, 0]


def test_the_readme_gate_table_names_every_kind_a_gate_can_have():
    # Kinds 40 to 54 are translation's names, which no gate has; the rest have a row.
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme.split("\n## Gate kinds\n", 1)[1].split("\n## ", 1)[0]
    listed = {name for row in section.splitlines() if row.startswith("| `")
              for name in re.findall(r"`([^`]+)`", row.split("|")[1])}
    kinds = {"Measure" if k == tv.GateType.MEASURE else name for name, k in tv.GateType.__members__.items()
             if 2 <= int(k) < 40 or int(k) > 54}
    assert listed == kinds


# A flag set from any object's truth value let None, 0.5 or 2**64 through.
@pytest.mark.parametrize("value", [None, 0.5, -1, 1, 2**64, "no"], ids=repr)
def test_set_dagger_takes_only_a_bool(value):
    g = tv.H(0)
    with pytest.raises(TypeError, match="set_dagger"):
        g.set_dagger(value)
    assert not g.is_dagger()
    assert g.set_dagger(np.bool_(True)).is_dagger() and not g.set_dagger(False).is_dagger()
