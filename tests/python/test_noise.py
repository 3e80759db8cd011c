"""Noise from Python: quantum errors, their factories and noise models."""
import copy
import math
import pathlib
import re

import numpy as np
import pytest

import tarvex3 as tv

I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Z = np.diag([1, -1]).astype(complex)


def completeness(mats):
    return sum(k.conj().T @ k for k in mats)


@pytest.mark.parametrize(
    "error",
    [
        tv.pauli_x_error(0.2),
        tv.pauli_y_error(0.7),
        tv.pauli_z_error(0.0),
        tv.depolarizing_error(0.4),
        tv.amplitude_damping_error(0.3),
        tv.phase_damping_error(0.5),
        tv.decoherence_error(5.0, 3.0, 1.0),
    ],
    ids=repr,
)
def test_factories_are_trace_preserving(error):
    mats = error.one_qubit_karus_matrices()
    assert all(m.shape == (2, 2) for m in mats)
    assert np.allclose(completeness(mats), I2)
    assert error.qubit_num == 1


@pytest.mark.parametrize(
    "make",
    [
        lambda: tv.pauli_x_error(-0.1),
        lambda: tv.pauli_y_error(1.01),
        lambda: tv.depolarizing_error(float("nan")),
        lambda: tv.amplitude_damping_error(2),
        lambda: tv.phase_damping_error(-1),
        lambda: tv.decoherence_error(1.0, 3.0, 0.5),  # T2 > 2 T1
        lambda: tv.decoherence_error(1.0, 1.0, -0.5),
        lambda: tv.decoherence_error(1.0, 0.0, 0.5),
        lambda: tv.decoherence_error(1.0, 1.0, float("inf")),
    ],
)
def test_factories_refuse_arguments_outside_their_domain(make):
    with pytest.raises(ValueError):
        make()


def test_pauli_form_and_its_tensor_product():
    e = tv.pauli_x_error(0.1)
    assert e.error_type == 2
    assert e.ops == pytest.approx({"X": 0.1, "I": 0.9})
    t = e.tensor(tv.pauli_z_error(0.3))
    assert t.qubit_num == 2
    assert t.ops == pytest.approx({"XZ": 0.03, "XI": 0.07, "IZ": 0.27, "II": 0.63})
    assert t.one_qubit_karus_matrices() == []


def test_kraus_form_from_numpy_and_composition_order():
    g = 0.4
    ad = tv.QuantumError([np.array([[1, 0], [0, math.sqrt(1 - g)]]), np.array([[0, math.sqrt(g)], [0, 0]])])
    assert ad.error_type == 1 and ad.qubit_num == 1
    flip = tv.QuantumError([X])
    rho = np.array([[0.3, 0.2j], [-0.2j, 0.7]])

    def apply(err, r):
        return sum(k @ r @ k.conj().T for k in err.one_qubit_karus_matrices())

    # compose: the other error acts first; expand: this error acts first.
    assert np.allclose(apply(ad.compose(flip), rho), apply(ad, apply(flip, rho)))
    assert np.allclose(apply(ad.expand(flip), rho), apply(flip, apply(ad, rho)))
    # tensor: Kronecker products of the operators.
    two = ad.tensor(flip)
    assert two.qubit_num == 2
    kron = [np.kron(a, X) for a in ad.one_qubit_karus_matrices()]
    rho2 = np.kron(rho, np.diag([1.0, 0.0]))
    got = sum(k @ rho2 @ k.conj().T for k in two.one_qubit_karus_matrices())
    assert np.allclose(got, sum(k @ rho2 @ k.conj().T for k in kron))


@pytest.mark.parametrize("gate", [tv.CZ(0, 1), tv.CZ(1, 0), tv.CNOT(0, 1)], ids=["CZ(0,1)", "CZ(1,0)", "CNOT(0,1)"])
def test_which_qubit_each_tensor_factor_acts_on(gate):
    # As the tensor docstring says: a Pauli string follows the gate's qubit order; a Kraus
    # product is read over ascending qubits with the higher-numbered qubit leading.
    first = gate.qubits()[0]
    for error, flipped in ((tv.QuantumError({"X": 1.0}).tensor(tv.QuantumError({"I": 1.0})), first),
                           (tv.QuantumError([X]).tensor(tv.QuantumError([I2.astype(complex)])), 1)):
        model = tv.NoiseModel()
        model.add_all_qubit_quantum_error(error, gate.gate_type())
        qvm = tv.CPUQVM()
        qvm.run(tv.QProg() << gate, 1, model)
        assert np.argmax(abs(qvm.current_state())) == 1 << flipped
    assert "higher-numbered qubit" in tv.QuantumError.tensor.__doc__


Y = np.array([[0, -1j], [1j, 0]])
RHO = np.array([[0.3, 0.2 - 0.1j], [0.2 + 0.1j, 0.7]])  # a state with populations and coherences


def channel(error, rho=RHO):
    return sum(k @ rho @ k.conj().T for k in error.one_qubit_karus_matrices())


def off_diagonal_times(factor, rho=RHO):
    return np.array([[rho[0, 0], factor * rho[0, 1]], [factor * rho[1, 0], rho[1, 1]]])


def relaxed(t, T1, T2, rho=RHO):
    one = rho[1, 1] * math.exp(-t / T1)
    return np.array([[1 - one, rho[0, 1] * math.exp(-t / T2)], [rho[1, 0] * math.exp(-t / T2), one]])


# The README's table of factories: form (2 Pauli, 1 Kraus), Pauli map, and the channel.
FACTORIES = {
    "pauli_x_error": (tv.pauli_x_error(0.3), 2, {"X": 0.3, "I": 0.7}, 0.7 * RHO + 0.3 * X @ RHO @ X),
    "pauli_y_error": (tv.pauli_y_error(0.3), 2, {"Y": 0.3, "I": 0.7}, 0.7 * RHO + 0.3 * Y @ RHO @ Y.conj().T),
    "pauli_z_error": (tv.pauli_z_error(0.3), 2, {"Z": 0.3, "I": 0.7}, 0.7 * RHO + 0.3 * Z @ RHO @ Z),
    "depolarizing_error": (tv.depolarizing_error(0.3), 2, {"X": 0.075, "Y": 0.075, "Z": 0.075, "I": 0.775},
                           0.7 * RHO + 0.3 * I2 / 2),
    "amplitude_damping_error": (tv.amplitude_damping_error(0.3), 1, {},
                                np.diag([1, math.sqrt(0.7)]) @ RHO @ np.diag([1, math.sqrt(0.7)])
                                + 0.3 * RHO[1, 1] * np.diag([1, 0])),
    "phase_damping_error": (tv.phase_damping_error(0.6), 2,
                            {"Z": (1 - math.sqrt(0.4)) / 2, "I": (1 + math.sqrt(0.4)) / 2},
                            off_diagonal_times(math.sqrt(0.4))),
    "decoherence_error": (tv.decoherence_error(5.0, 3.0, 1.0), 1, {}, relaxed(1.0, 5.0, 3.0)),
}


@pytest.mark.parametrize("error, form, ops, rho_after", FACTORIES.values(), ids=FACTORIES.keys())
def test_what_each_factory_applies(error, form, ops, rho_after):
    assert error.error_type == form
    assert error.ops == pytest.approx(ops)
    assert np.allclose(channel(error), rho_after)


def test_amplitude_damping_operators_and_decoherence_limits():
    k0, k1 = tv.amplitude_damping_error(0.3).one_qubit_karus_matrices()
    assert np.allclose(k0, [[1, 0], [0, math.sqrt(0.7)]]) and np.allclose(k1, [[0, math.sqrt(0.3)], [0, 0]])
    assert np.allclose(channel(tv.decoherence_error(1.0, 2.0, 0.7)), relaxed(0.7, 1.0, 2.0))  # T2 = 2 T1
    assert np.allclose(channel(tv.decoherence_error(1.0, 0.5, 0.0)), RHO)


# Times far apart (t / T2 and t / (2 T1) both past the range of a double, or subnormal
# times) are full relaxation, as (1, 1, 1e308) is: every state goes to |0>.
@pytest.mark.parametrize("T1, T2, t", [(0.1, 0.1, 1e308), (1e-200, 1e-200, 1e200), (1e-309, 1e-309, 1.0),
                                       (1e-309, 2e-309, 1.0), (1.0, 1.0, 1e308)])
def test_decoherence_at_the_edges_of_the_range_is_full_relaxation(T1, T2, t):
    error = tv.decoherence_error(T1, T2, t)
    superop = sum(np.kron(k, k.conj()) for k in error.one_qubit_karus_matrices())  # row-major vec(rho)
    reset = np.zeros((4, 4))
    reset[0, 0] = reset[0, 3] = 1
    np.testing.assert_allclose(superop, reset, rtol=0, atol=1e-15)


def test_error_widths_and_qubit_lists_of_a_model():
    m = tv.NoiseModel()
    m.add_quantum_error(tv.pauli_x_error(0.1), tv.GateType.CNOT, [0, 1])
    assert m.check(tv.GateType.CNOT, [1, 0]) and not m.check(tv.GateType.CNOT, [1, 2])
    two = tv.pauli_x_error(0.1).tensor(tv.pauli_z_error(0.2))
    m.add_all_qubit_quantum_error(two, tv.GateType.CZ)
    with pytest.raises(ValueError, match="a one-qubit gate kind takes a one-qubit error"):
        m.add_all_qubit_quantum_error(two, tv.GateType.X)


def test_compose_and_expand_multiply_kraus_lists():
    damp, flip = tv.amplitude_damping_error(0.3), tv.pauli_x_error(0.2)
    for error in (damp.compose(flip), damp.expand(flip)):
        assert error.error_type == 1 and error.ops == {}
    # An error from Pauli strings takes part as the channel it is, like the factory's;
    # it used to drop out of the product as if it were no error.
    from_strings = tv.QuantumError({"X": 0.2, "I": 0.8})
    assert np.allclose(channel(from_strings.compose(damp)), channel(flip.compose(damp)))
    assert np.allclose(channel(damp.compose(from_strings)), channel(damp, channel(flip)))
    assert np.allclose(channel(from_strings.expand(damp)), channel(damp, channel(flip)))
    assert np.allclose(channel(tv.QuantumError({"X": 1.0}).compose(tv.QuantumError({"Z": 1.0}))), X @ Z @ RHO @ Z @ X)
    # Two-qubit Pauli errors have no Kraus operators to multiply: refused, not dropped.
    assert flip.tensor(flip).one_qubit_karus_matrices() == []
    with pytest.raises(ValueError, match="compose needs Kraus operators, and a two-qubit error in Pauli form has none"):
        flip.tensor(flip).compose(damp.tensor(damp))
    with pytest.raises(ValueError, match="expand qubit num error"):
        damp.tensor(damp).expand(damp.tensor(damp))
    assert damp.tensor(damp).compose(damp.tensor(damp)).qubit_num == 2
    with pytest.raises(ValueError, match="tensor error_type error"):
        damp.tensor(flip)


def test_bad_errors_raise_clear_exceptions():
    with pytest.raises(ValueError, match="quantum error ops is empty."):
        tv.QuantumError({})
    with pytest.raises(ValueError, match=r"quantum error ops in \[X, Y, Z, I\]"):
        tv.QuantumError({"XQ": 1.0})
    with pytest.raises(ValueError, match="same length"):
        tv.QuantumError({"X": 0.5, "XX": 0.5})
    with pytest.raises(ValueError, match="matrices param error"):
        tv.QuantumError([I2, np.eye(4)])
    with pytest.raises(ValueError, match="square"):
        tv.QuantumError([np.ones((2, 3))])
    with pytest.raises(ValueError, match="tensor qubit num error"):
        tv.pauli_x_error(0.1).tensor(tv.QuantumError({"XX": 1.0}))
    with pytest.raises(ValueError, match="must sum to 1"):
        tv.QuantumError({"X": 0.5})
    with pytest.raises(ValueError, match="trace preserving"):
        tv.QuantumError([2 * I2])


# An error acts on one qubit or two, whichever form builds it: a Pauli string of another
# length is refused as a Kraus matrix of another size is.
@pytest.mark.parametrize("ops, matrix", [({"XXX": 1.0}, np.eye(8)), ({"": 1.0}, np.eye(1))], ids=["3 qubits", "none"])
def test_both_forms_refuse_an_error_on_other_than_one_or_two_qubits(ops, matrix):
    with pytest.raises(ValueError, match="Pauli strings must have 1 or 2 letters"):
        tv.QuantumError(ops)
    with pytest.raises(ValueError, match="Kraus matrices must be 2x2 or 4x4"):
        tv.QuantumError([matrix])


def test_in_place_products_take_what_their_value_forms_take():
    damp = tv.amplitude_damping_error(0.3)
    twice = damp.expand(damp)
    for inplace in ("compose_inplace", "expand_inplace"):
        e = copy.copy(damp)
        getattr(e, inplace)()
        assert np.allclose(channel(e), channel(twice))
    wide = damp.tensor(damp)
    with pytest.raises(ValueError, match="expand qubit num error"):
        wide.expand(wide)
    with pytest.raises(ValueError, match="expand qubit num error"):
        wide.expand_inplace()
    assert wide.qubit_num == 2 and len(wide.one_qubit_karus_matrices()) == len(damp.two_qubit_karus_matrices())


def test_a_pauli_dict_error_has_no_kraus_list_and_reads_as_ops():
    e = tv.QuantumError({"X": 0.2, "I": 0.8})
    assert e.one_qubit_karus_matrices() == [] and e.two_qubit_karus_matrices() == []
    assert e.ops == {"X": 0.2, "I": 0.8}
    doc = tv.QuantumError.one_qubit_karus_matrices.__doc__
    assert "returns []" in doc and "`ops`" in doc


def test_error_circuit_draws_pauli_gates():
    circuit = tv.pauli_x_error(1.0).error_circuit([2, 5])
    assert [(g.name(), g.target_qubits()) for g in circuit.gate_operations()] == [("X", [2]), ("X", [5])]
    with pytest.raises(ValueError, match="single gate quantum error qubits != 1."):
        tv.QuantumError({"XZ": 1.0}).error_circuit([0])


def test_noise_model_lookup_rules():
    m = tv.NoiseModel()
    assert not m.is_enabled()
    a, b = tv.pauli_x_error(0.1), tv.pauli_x_error(0.2)
    m.add_quantum_error(a, tv.GateType.X, [0])
    m.add_quantum_error(b, tv.GateType.X, [1])
    assert m.is_enabled()
    assert [e.ops["X"] for e in m.get_quantum_error(tv.GateType.X, [0])] == pytest.approx([0.1])
    assert [e.ops["X"] for e in m.get_quantum_error(tv.GateType.X, [1])] == pytest.approx([0.2])
    assert not m.check(tv.GateType.X, [2])

    m.add_quantum_error(a, [tv.GateType.CNOT, tv.GateType.CZ], [0, 1, 2])
    assert m.check(tv.GateType.CNOT, [2, 0]) and m.check(tv.GateType.CZ, [1, 2])
    with pytest.raises(ValueError, match="double gate error at least 2 qubits."):
        m.add_quantum_error(a, tv.GateType.CNOT, [3])
    with pytest.raises(ValueError, match="add_quantum_error gate type error."):
        m.add_all_qubit_quantum_error(a, tv.GateType.TOFFOLI)
    with pytest.raises(ValueError, match="get_quantum_error"):
        m.get_quantum_error(tv.GateType.X, [7])
    with pytest.raises(TypeError):
        m.add_quantum_error(a, tv.GateType.X, [-1])


def test_a_calibration_table_gives_each_qubit_its_own_error():
    m = tv.NoiseModel()
    for q, p in enumerate([0.01, 0.02, 0.03, 0.04]):
        m.add_quantum_error(tv.depolarizing_error(p), tv.GateType.H, [q])
    got = [[4 * e.ops["X"] for e in m.get_quantum_error(tv.GateType.H, [q])] for q in range(4)]
    assert got == [pytest.approx([p]) for p in (0.01, 0.02, 0.03, 0.04)]


FLIP = tv.pauli_x_error(1.0)
G = tv.GateType


def measured(prog, n):
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


# Each error acts after each gate of its kind on exactly the qubits (pairs) its call
# named, all-qubit calls naming every one; a gate named by several calls takes them all.
PLACEMENTS = {
    "X on 0, then on 1": ([lambda m: m.add_quantum_error(FLIP, G.X, [0]),
                           lambda m: m.add_quantum_error(FLIP, G.X, [1])], "xx", "00"),
    "X on all, then on 0": ([lambda m: m.add_all_qubit_quantum_error(FLIP, G.X),
                             lambda m: m.add_quantum_error(FLIP, G.X, [0])], "xx", "01"),
    "X on 0, then on all": ([lambda m: m.add_quantum_error(FLIP, G.X, [0]),
                             lambda m: m.add_all_qubit_quantum_error(FLIP, G.X)], "xx", "01"),
    "CNOT on (0, 1), then on (1, 2)": ([lambda m: m.add_quantum_error(FLIP, G.CNOT, [0, 1]),
                                        lambda m: m.add_quantum_error(FLIP, G.CNOT, [1, 2])], "cnot", "101"),
    "CNOT on (0, 1), then on every pair": ([lambda m: m.add_quantum_error(FLIP, G.CNOT, [0, 1]),
                                            lambda m: m.add_all_qubit_quantum_error(FLIP, G.CNOT)], "cnot", "000"),
    "CNOT on 0, 1, 2": ([lambda m: m.add_quantum_error(FLIP, G.CNOT, [0, 1, 2])], "cnot", "000"),
    "set on 1, update every qubit": ([lambda m: m.set_single_gate_error(G.X, FLIP, [1]),
                                      lambda m: m.update_error_tuple(G.X, -1, FLIP)], "xx", "10"),
    "update pair (2, 0)": ([lambda m: m.update_error_tuple(G.CNOT, 2, 0, FLIP)], "cnot", "000"),
    "set on the pair (1, 2)": ([lambda m: m.set_double_gate_error(G.CNOT, FLIP, [1, 2])], "cnot", "101"),
}
PROGRAMS = {
    "xx": lambda: measured(tv.QProg() << tv.X(0) << tv.X(1), 2),
    "cnot": lambda: measured(tv.QProg() << tv.X(0) << tv.CNOT(0, 2), 3),
}


def _counts(qvm, prog, shots, model):
    qvm.run(prog, shots, model)
    return qvm.result().counts


@pytest.mark.parametrize("calls, program, key", PLACEMENTS.values(), ids=PLACEMENTS.keys())
@pytest.mark.parametrize("simulator", [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM], ids=lambda s: s.__name__)
def test_each_error_acts_where_its_call_puts_it(calls, program, key, simulator):
    m = tv.NoiseModel()
    for call in calls:
        call(m)
    assert _counts(simulator(), PROGRAMS[program](), 8, m) == {key: 8}


def test_the_expectation_path_places_errors_the_same_way():
    m = tv.NoiseModel()
    m.add_all_qubit_quantum_error(FLIP, G.X)
    m.add_quantum_error(FLIP, G.X, [0])  # qubit 0 flipped twice, qubit 1 once
    prog = tv.QProg() << tv.X(0) << tv.X(1)
    # X, then two flips on qubit 0; X, then one flip on qubit 1.
    assert tv.expval_pauli_operator(prog, tv.PauliOperator({"Z0": 1.0}), 20, m) == pytest.approx(-1.0)
    assert tv.expval_pauli_operator(prog, tv.PauliOperator({"Z1": 1.0}), 20, m) == pytest.approx(1.0)


# A gate built with controls keeps its kind: its errors are found and act on its targets.
CONTROLLED = {
    "RX error on the rotated qubit": (lambda m: m.add_quantum_error(FLIP, G.RX, [1]), "01"),
    "RX error on the control": (lambda m: m.add_quantum_error(FLIP, G.RX, [0]), "11"),
}


@pytest.mark.parametrize("add, key", CONTROLLED.values(), ids=CONTROLLED.keys())
@pytest.mark.parametrize("simulator", [tv.CPUQVM, tv.MPSQVM], ids=lambda s: s.__name__)
def test_controlled_gates_take_errors_on_their_targets(add, key, simulator):
    m = tv.NoiseModel()
    add(m)
    prog = measured(tv.QProg() << tv.X(0) << tv.CRX(0, 1, np.pi), 2)
    assert _counts(simulator(), prog, 8, m) == {key: 8}


def test_a_toffoli_takes_the_x_errors_of_its_target():
    m = tv.NoiseModel()
    m.add_all_qubit_quantum_error(FLIP, G.X)
    # The controls are set without X gates; the flip undoes the TOFFOLI on its target only.
    prog = tv.QProg() << tv.RY(0, np.pi) << tv.RY(1, np.pi) << tv.TOFFOLI(0, 1, 2)
    assert _counts(tv.CPUQVM(), measured(prog, 3), 8, m) == {"011": 8}


def test_read_out_errors():
    m = tv.NoiseModel()
    m.add_read_out_error([[0.9, 0.1], [0.2, 0.8]], 0)
    assert m.is_enabled()
    with pytest.raises(ValueError, match="single qubit read out arg error."):
        m.add_read_out_error([[0.9, 0.2], [0.1, 0.9]], 1)
    with pytest.raises(ValueError, match="add_read_out_error arg error."):
        m.add_all_qubit_read_out_error([[1.0, 0.0]])
    m.add_all_qubit_read_out_error([[0.95, 0.05], [0.05, 0.95]])
    assert m.read_out_errors()[-1] == [[0.95, 0.05], [0.05, 0.95]]


def test_qubit_numbers_never_reach_the_wildcard_key():
    # The model keeps its all-qubit matrix and its wildcard tuples under -1: a negative
    # qubit, or one that wraps to a negative int, used to replace or hide them silently.
    m = tv.NoiseModel()
    m.add_all_qubit_read_out_error([[1.0, 0.0], [0.0, 1.0]])
    inverting = [[0.0, 1.0], [1.0, 0.0]]
    for qubit in (-1, -2):
        with pytest.raises(TypeError):
            m.add_read_out_error(inverting, qubit)
    for qubit in (2**31, 2**32 - 1):
        with pytest.raises(ValueError, match=f"qubit {qubit} is past the largest qubit"):
            m.add_read_out_error(inverting, qubit)
    assert m.read_out_errors() == {-1: [[1.0, 0.0], [0.0, 1.0]]}
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg() << tv.QMeasure(0, 0) << tv.QMeasure(1, 1) << tv.QMeasure(2, 2), 20, m)
    assert qvm.result().counts == {"000": 20}

    flip = tv.pauli_x_error(1.0)
    for call in (lambda: m.update_error_tuple(tv.GateType.X, -2, flip),
                 lambda: m.update_error_tuple(tv.GateType.CNOT, -1, 3, flip),
                 lambda: m.update_error_tuple(tv.GateType.CNOT, -3, -3, flip)):
        with pytest.raises(ValueError, match="-1"):
            call()
    assert not m.check(tv.GateType.X, [0]) and not m.check(tv.GateType.CNOT, [0, 3])


def model_contents(m):
    """What a model answers for small gates: its errors' tags, per kind and qubits."""
    out = {}
    for kind, places in ((G.X, [[q] for q in range(4)]), (G.CNOT, [[a, b] for a in range(4) for b in range(a)])):
        for qubits in places:
            if m.check(kind, qubits):
                out[(kind.name, *qubits)] = [e.ops.get("X") for e in m.get_quantum_error(kind, qubits)]
    return out, m.read_out_errors()


# Numbers that cannot name a qubit, and two-qubit lists of one qubit, used to wrap onto
# other qubits or the every-qubit entry, or to stand for a pair no gate has.
BIG = 2**32
REFUSED_NUMBERS = {
    "2**32 - 1 in add": (lambda m: m.add_quantum_error(FLIP, G.X, [BIG - 1]), "past the largest qubit"),
    "2**32 in add": (lambda m: m.add_quantum_error(FLIP, G.X, [BIG]), "past the largest qubit"),
    "2**31 in a list of kinds": (lambda m: m.add_quantum_error(FLIP, [G.H, G.X], [2**31]), "past the largest qubit"),
    "2**31, no kinds": (lambda m: m.add_quantum_error(FLIP, [], [2**31]), "past the largest qubit"),
    "2**31 in set_single": (lambda m: m.set_single_gate_error(G.X, FLIP, [0, 2**31]), "past the largest qubit"),
    "pair wrapping onto (1, 2)": (lambda m: m.set_double_gate_error(G.CNOT, FLIP, [1, BIG + 2]),
                                  "past the largest qubit"),
    "update 2**32 - 1": (lambda m: m.update_error_tuple(G.X, BIG - 1, FLIP), "past the largest qubit"),
    "update pair with 2**32": (lambda m: m.update_error_tuple(G.CNOT, 1, BIG + 2, FLIP), "past the largest qubit"),
    "set_double on [1]": (lambda m: m.set_double_gate_error(G.CNOT, FLIP, [1]), "double gate error at least 2 qubits."),
    "update pair (1, 1)": (lambda m: m.update_error_tuple(G.CNOT, 1, 1, FLIP), "double gate error at least 2 qubits."),
}


# A kind or a qubit named twice in one call is refused, as a gate refuses a qubit twice: a
# kind named twice took the error twice, a qubit named twice took it once.
REPEATS = {
    "qubit twice": (lambda m: m.add_quantum_error(FLIP, G.X, [2, 2]), "qubit 2 appears more than once"),
    "qubit twice, kinds": (lambda m: m.add_quantum_error(FLIP, [G.H, G.X], [0, 2, 0]),
                           "qubit 0 appears more than once"),
    "qubit twice, no kinds": (lambda m: m.add_quantum_error(FLIP, [], [0, 0]), "qubit 0 appears more than once"),
    "CNOT on [1, 1]": (lambda m: m.add_quantum_error(FLIP, G.CNOT, [1, 1]), "qubit 1 appears more than once"),
    "pair qubit twice": (lambda m: m.add_quantum_error(FLIP, G.CNOT, [0, 2, 0]), "qubit 0 appears more than once"),
    "kind twice": (lambda m: m.add_quantum_error(FLIP, [G.X, G.H, G.X], [2]), "X appears more than once"),
    "kind twice, all qubits": (lambda m: m.add_all_qubit_quantum_error(FLIP, [G.CNOT, G.CNOT]),
                               "CNOT appears more than once"),
    "set_single": (lambda m: m.set_single_gate_error(G.X, FLIP, [3, 3]), "qubit 3 appears more than once"),
    "set_double": (lambda m: m.set_double_gate_error(G.CNOT, FLIP, [1, 2, 1]), "qubit 1 appears more than once"),
}


# A call that names no kind would return as if it had added the error; a setter of one
# width says of a kind of the other what it is, in one wording.
KINDS = {
    "no kinds": (lambda m: m.add_quantum_error(FLIP, [], [0]), "add_quantum_error: gate_types is empty"),
    "no kinds, all qubits": (lambda m: m.add_all_qubit_quantum_error(FLIP, []), "add_quantum_error: gate_types is empty"),
    "set_single a pair kind": (lambda m: m.set_single_gate_error(G.CNOT, FLIP, [0]),
                               "set_single_gate_error: CNOT is not a one-qubit gate kind"),
    "set_double a one-qubit kind": (lambda m: m.set_double_gate_error(G.X, FLIP, [0, 1]),
                                    "set_double_gate_error: X is not a two-qubit gate kind"),
    "update a pair kind on one qubit": (lambda m: m.update_error_tuple(G.CZ, 0, FLIP),
                                        "update_error_tuple: CZ is not a one-qubit gate kind"),
}


@pytest.mark.parametrize("call, message", {**REFUSED_NUMBERS, **REPEATS, **KINDS}.values(),
                         ids={**REFUSED_NUMBERS, **REPEATS, **KINDS}.keys())
def test_refused_qubit_and_kind_lists_change_nothing(call, message):
    m = tv.NoiseModel()
    m.add_quantum_error(tv.pauli_x_error(0.5), G.X, [1])
    m.add_quantum_error(tv.pauli_x_error(0.25), G.CNOT, [0, 3])
    before = model_contents(m)
    with pytest.raises(ValueError, match=re.escape(message)):
        call(m)
    assert model_contents(m) == before


# A million qubits make 5e11 pairs, each with an error of its own: refused at once, before
# any is stored, where it ran until the memory was gone.
@pytest.mark.parametrize("call", [
    lambda m, qubits: m.add_quantum_error(FLIP, G.CNOT, qubits),
    lambda m, qubits: m.add_quantum_error(FLIP, [G.X, G.CZ], qubits),
    lambda m, qubits: m.set_double_gate_error(G.SWAP, FLIP, qubits),
], ids=["one kind", "kinds", "set_double_gate_error"])
def test_pairs_that_cannot_fit_are_refused_before_any_is_stored(call):
    m = tv.NoiseModel()
    m.add_quantum_error(tv.pauli_x_error(0.5), G.X, [1])
    before = model_contents(m)
    with pytest.raises(MemoryError, match="noise model qubit pairs of 499999500000 entries"):
        call(m, list(range(10**6)))
    assert model_contents(m) == before


ONE_QUBIT_KINDS, TWO_QUBIT_KINDS = [G.X, G.H], [G.CNOT, G.CZ]


def random_calls(rng, count, width):
    """`count` random adding calls on qubits below `width`, each with its own error, as
    (call on a model, what it names: (kind, place) pairs, a place None for every one)."""
    def some_qubits(least):
        k = rng.choice([0, least, least + 1, width])
        return [int(q) for q in rng.permutation(width)[:k]]

    def places(kind, qubits):
        if not qubits:
            return [(kind, None)]
        if kind in ONE_QUBIT_KINDS:
            return [(kind, (q,)) for q in qubits]
        return [(kind, (a, b)) for a in qubits for b in qubits if a < b]

    calls = []
    for i in range(count):
        err = tv.pauli_x_error((i + 1) / (count + 1))
        two = bool(rng.integers(2))
        kinds = TWO_QUBIT_KINDS if two else ONE_QUBIT_KINDS
        kind = kinds[rng.integers(2)]
        form = rng.integers(5)
        if form == 0:
            qubits = some_qubits(2 if two else 1)
            call = lambda m, e=err, k=kind, q=qubits: m.add_quantum_error(e, k, q)
            named = places(kind, qubits)
        elif form == 1:
            qubits, chosen = some_qubits(2), [k for k in kinds if rng.integers(2)] or kinds[:1]  # one kind at least
            call = lambda m, e=err, ks=chosen, q=qubits: m.add_quantum_error(e, ks, q)
            named = [p for k in chosen for p in places(k, qubits)]
        elif form == 2:
            call = lambda m, e=err, k=kind: m.add_all_qubit_quantum_error(e, k)
            named = places(kind, [])
        elif form == 3:
            qubits = some_qubits(2 if two else 1)
            setter = "set_double_gate_error" if two else "set_single_gate_error"
            call = lambda m, e=err, k=kind, q=qubits, s=setter: getattr(m, s)(k, e, q)
            named = places(kind, qubits)
        elif two:
            a, b = (int(q) for q in rng.permutation(width)[:2])
            pair = (-1, -1) if rng.integers(3) == 0 else (a, b)
            call = lambda m, e=err, k=kind, p=pair: m.update_error_tuple(k, *p, e)
            named = places(kind, [] if pair[0] == -1 else list(pair))
        else:
            q = int(rng.integers(-1, width))
            call = lambda m, e=err, k=kind, q=q: m.update_error_tuple(k, q, e)
            named = places(kind, [] if q == -1 else [q])
        calls.append((call, [(k, None if p is None else tuple(sorted(p))) for k, p in named], err.ops["X"]))
    return calls


def reference_answers(calls, width):
    """Every gate's errors by the rule alone: the errors of the calls that named its kind
    on its qubits (or on every qubit), in call order."""
    out = {}
    for kind in ONE_QUBIT_KINDS + TWO_QUBIT_KINDS:
        width_of = 1 if kind in ONE_QUBIT_KINDS else 2
        for place in [(q,) for q in range(width)] if width_of == 1 else \
                [(a, b) for a in range(width) for b in range(a + 1, width)]:
            tags = [tag for _, named, tag in calls if (kind, None) in named or (kind, place) in named]
            if tags:
                out[(kind.name, *place)] = tags
    return out


def model_answers(m, width):
    out = {}
    for kind in ONE_QUBIT_KINDS + TWO_QUBIT_KINDS:
        for qubits in [[q] for q in range(width)] if kind in ONE_QUBIT_KINDS else \
                [[b, a] for a in range(width) for b in range(a + 1, width)]:
            if m.check(kind, qubits):
                out[(kind.name, *sorted(qubits))] = [e.ops["X"] for e in m.get_quantum_error(kind, qubits)]
    return out


@pytest.mark.parametrize("seed", range(6))
def test_random_calls_give_every_gate_the_errors_of_the_calls_that_named_it(seed):
    # Mixed all-qubit and one-place calls of every form, in random order; a copy taken
    # half-way keeps answering for the calls before it while the model goes on.
    rng, width = np.random.default_rng(seed), 6
    calls = random_calls(rng, 40, width)
    m = tv.NoiseModel()
    for call, _, _ in calls[:20]:
        call(m)
    half = copy.copy(m)
    for call, _, _ in calls[20:]:
        call(m)
    assert model_answers(m, width) == reference_answers(calls, width)
    assert model_answers(half, width) == reference_answers(calls[:20], width)


# A lookup names the targets of one gate, as the adding calls take them: further qubits
# were ignored (X on [1, 2] had the noise of X on [1]), a short list answered no noise.
@pytest.mark.parametrize("kind, qubits, message", [
    (G.X, [1, 2], "a one-qubit gate kind needs one qubit, got 2."),
    (G.X, [], "a one-qubit gate kind needs one qubit, got 0."),
    (G.CNOT, [0, 3, 5], "a two-qubit gate kind needs two qubits, got 3."),
    (G.CNOT, [0], "a two-qubit gate kind needs two qubits, got 1."),
    (G.CNOT, [3, 3], "double gate error at least 2 qubits."),
], ids=["one-qubit kind, two", "one-qubit kind, none", "two-qubit kind, three", "two-qubit kind, one",
        "two-qubit kind, one qubit twice"])
@pytest.mark.parametrize("lookup", ["check", "get_quantum_error"])
def test_a_lookup_takes_the_qubits_of_one_gate_of_the_kind(kind, qubits, message, lookup):
    m = tv.NoiseModel()
    m.add_quantum_error(tv.pauli_x_error(0.5), G.X, [1])
    m.add_quantum_error(tv.pauli_x_error(0.25), G.CNOT, [0, 3])
    with pytest.raises(ValueError, match=re.escape(f"{lookup}: {message}" if "kind" in message else message)):
        getattr(m, lookup)(kind, qubits)
    assert m.check(G.X, [1]) and m.check(G.CNOT, [3, 0]) and not m.check(G.TOFFOLI, [0])


def test_a_refused_call_naming_several_kinds_adds_to_none():
    two = tv.pauli_x_error(1.0).tensor(tv.pauli_x_error(1.0))
    refused = {
        "two-qubit error, X second": lambda m: m.add_quantum_error(two, [tv.GateType.CNOT, tv.GateType.X], [0, 1]),
        "two-qubit error, X first": lambda m: m.add_quantum_error(two, [tv.GateType.X, tv.GateType.CNOT], [0, 1]),
        "all qubits": lambda m: m.add_all_qubit_quantum_error(two, [tv.GateType.CNOT, tv.GateType.H]),
        "TOFFOLI": lambda m: m.add_all_qubit_quantum_error(tv.pauli_x_error(1.0), [tv.GateType.X, tv.GateType.TOFFOLI]),
    }
    prog = tv.QProg() << tv.CNOT(0, 1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
    for name, call in refused.items():
        m = tv.NoiseModel()
        with pytest.raises(ValueError):
            call(m)
        assert not m.is_enabled(), name
        qvm = tv.CPUQVM()
        qvm.run(prog, 10, m)
        assert qvm.result().counts == {"00": 10}, name


ROW_COUNT = "add_read_out_error arg error."
ROWS = "single qubit read out arg error."
MEASURE_MESSAGE = "a read-out matrix is 2x2 with rows of two non-negative probabilities summing to 1"
MALFORMED_READ_OUT = {
    "no rows": ([], ROW_COUNT),
    "one row": ([[1.0, 0.0]], ROW_COUNT),
    "three rows": ([[1, 0], [0, 1], [1, 0]], ROW_COUNT),
    "row of three": ([[0.5, 0.5, 0.0], [0, 1]], ROWS),
    "row of one": ([[1.0], [0, 1]], ROWS),
    "rows summing to 1.1 and 1.0": ([[0.9, 0.2], [0.1, 0.9]], ROWS),
    "second row off by 2e-6": ([[1, 0], [0.5, 0.5 + 2e-6]], ROWS),
    "negative entry": ([[1.2, -0.2], [0, 1]], ROWS),
    "NaN": ([[float("nan"), 1], [0, 1]], ROWS),
    "infinity": ([[float("inf"), 1], [0, 1]], ROWS),
}


@pytest.mark.parametrize("probs, model_message", MALFORMED_READ_OUT.values(), ids=MALFORMED_READ_OUT.keys())
def test_malformed_read_out_matrices_and_their_messages(probs, model_message):
    with pytest.raises(ValueError, match=f"^{re.escape(model_message)}$"):
        tv.NoiseModel().add_read_out_error(probs, 0)
    with pytest.raises(ValueError, match=f"^{re.escape(model_message)}$"):
        tv.NoiseModel().add_all_qubit_read_out_error(probs)
    with pytest.raises(ValueError, match=f"^{re.escape(MEASURE_MESSAGE)}$"):
        tv.QMeasure(0, 0).set_read_out_error(probs)


def test_the_readme_noise_section_lists_these_factories_and_messages():
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = re.search(r"^### Noise\n(.*?)^##", readme, re.S | re.M).group(1)
    table = " ".join(line for line in section.splitlines() if line.startswith("| `"))
    assert set(re.findall(r"`(\w+_error)\(", table)) == set(FACTORIES)
    quoted = re.findall(r'"([^"]+)"', section)
    assert {ROW_COUNT, ROWS, MEASURE_MESSAGE, "add_quantum_error gate type error."} <= set(quoted)
    # Each column of the read-out table spells its message out.
    rows_ = [line for line in section.splitlines() if line.startswith("| not two rows") or line.startswith("| a row")]
    assert [re.findall(r'"([^"]+)"', row) for row in rows_] == [[ROW_COUNT, MEASURE_MESSAGE], [ROWS, MEASURE_MESSAGE]]


def test_which_read_out_matrix_a_run_applies():
    def recorded(prog, model=None):
        qvm = tv.CPUQVM()
        if model is None:
            qvm.run(prog, 20)
        else:
            qvm.run(prog, 20, model)
        return qvm.result().counts

    inverting = tv.QMeasure(0, 0)
    inverting.set_read_out_error([[0.0, 1.0], [1.0, 0.0]])
    # Its own matrix applies in every run: it used to be skipped where shots are sampled.
    assert recorded(tv.QProg() << inverting) == {"1": 20}
    assert recorded(tv.QProg() << tv.X(0) << inverting) == {"0": 20}
    assert recorded(tv.QProg() << inverting << tv.X(0) << tv.QMeasure(0, 1)) == {"11": 20}  # shot by shot
    unrelated = tv.NoiseModel()
    unrelated.add_read_out_error([[1.0, 0.0], [0.0, 1.0]], 5)
    assert recorded(tv.QProg() << inverting, unrelated) == {"1": 20}
    exact = tv.NoiseModel()
    exact.add_all_qubit_read_out_error([[1.0, 0.0], [0.0, 1.0]])
    assert recorded(tv.QProg() << inverting, exact) == {"0": 20}
    # Row r is the outcome r: a matrix that always records 1 is [[0, 1], [0, 1]].
    always_one = tv.NoiseModel()
    always_one.add_read_out_error([[0.0, 1.0], [0.0, 1.0]], 0)
    assert recorded(tv.QProg() << tv.H(0) << tv.QMeasure(0, 0), always_one) == {"1": 20}
