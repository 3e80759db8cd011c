"""What each module raises for a bad argument, and how many lines go to standard error
first, as the README's conventions state them: one row per call."""
import keptrix as kx
import lorvane
import numpy as np
import pytest

import tarvex3 as tv

NAN = float("nan")
X = np.array([[0, 1], [1, 0]], dtype=complex)
Z0 = tv.Hamiltonian({"Z0": 1.0})


def circuit_2x3():
    """A Lorvane circuit over a parameter of sizes [2, 3] with one RY on element [0, 0]."""
    c = lorvane.Lorvane()
    c.set_Param([2, 3])
    c << tv.RY(0, c.Param([0, 0]))
    return c


def gradients(params, groups=None):
    c = circuit_2x3()
    args = (groups,) if groups is not None else ()
    return c.get_gradients(np.asarray(params, dtype=float), Z0, *args, lorvane.ADJOINT_DIFF)


def overflowing_angle():
    c = lorvane.Lorvane()
    c.set_Param([1])
    c << tv.RY(0, c.Param([0]) * 1e10)
    return c


def on_threads(n, call):
    before = tv.get_num_threads()
    tv.set_num_threads(n)
    try:
        call()
    finally:
        tv.set_num_threads(before)


def depolarized_h():
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(0.1), tv.GateType.H)
    return model


def branching_program():
    """A QIF on a measured bit, then a measurement of the qubit it flips."""
    return tv.QProg().from_qprog_nodes([tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1)]), tv.QMeasure(1, 1)])


def noisy_branching_run():
    """Many shots of a program with a QIF under noise: shots run on several threads."""
    tv.CPUQVM().run(branching_program(), 200, depolarized_h())


# (call, exception, lines on standard error)
TARVEX3 = {
    # the core's report: one line, also where a gate factory wraps a check of the gate
    "gate on a repeated qubit": (lambda: tv.CNOT(0, 0), ValueError, 1),
    "gate angle NaN": (lambda: tv.RX(0, NAN), ValueError, 1),
    "three-qubit gate on a repeated control": (lambda: tv.TOFFOLI(0, 0, 1), ValueError, 1),
    "oracle of the wrong size": (lambda: tv.QOracle([0, 1, 2], np.eye(4)), ValueError, 1),
    "noise probability above 1": (lambda: tv.depolarizing_error(2.0), ValueError, 1),
    "marginal on a qubit of no state": (lambda: tv.CPUQVM().result().get_prob_dict([5]), ValueError, 1),
    "noise with a QIF, shots on threads": (lambda: on_threads(8, noisy_branching_run), ValueError, 1),
    "expectation under noise of a program with a QIF": (
        lambda: tv.expval_pauli_operator(branching_program(), tv.PauliOperator({"Z1": 1.0}), 100, depolarized_h()),
        ValueError, 1),
    "exact expectation of a program with a QIF": (
        lambda: tv.expval_pauli_operator(branching_program(), tv.PauliOperator({"Z1": 1.0})), ValueError, 1),
    "Pauli operator on a NaN amplitude": (
        lambda: tv.evolve_state_by_pauli_operator([NAN, 0], tv.PauliOperator({"X0": 1.0})), ValueError, 1),
    "MPS marginal past the qubits": (lambda: (lambda q: (q.run(tv.QProg() << tv.H(0), 0), q.pmeasure([5])))(
        tv.MPSQVM()), ValueError, 1),
    "state of 64 qubits": (lambda: tv.CPUQVM().run(tv.QProg() << tv.H(63), 1), MemoryError, 1),
    # limits of the simulator, not of the machine: bad arguments
    "MPS gate on 13 qubits": (lambda: tv.MPSQVM().run(tv.QProg() << tv.X(12).control(list(range(12))), 1),
                              ValueError, 1),
    "MPS marginal over 21 qubits": (lambda: (lambda q: (q.run(tv.QProg() << tv.H(20), 0), q.pmeasure(list(range(21)))))(
        tv.MPSQVM()), ValueError, 1),
    # failures that write nothing
    "gate built directly on a repeated qubit": (lambda: tv.QGate(tv.GateType.CNOT, [0, 0]), ValueError, 0),
    "control on the target": (lambda: tv.H(2).control([1, 2]), ValueError, 0),
    "NuvrelIR qubit past the register": (lambda: tv.QProg("QINIT 2\nCREG 2\nH q[5]\n"), ValueError, 0),
    "NuvrelIR file that cannot be opened": (lambda: tv.QProg("/nonexistent/bell.ir", True), ValueError, 1),
    # the reader's own reports, written as it reads
    "NuvrelIR register past the ceiling": (lambda: tv.QProg("QINIT 1048577\n"), ValueError, 1),
    "NuvrelIR syntax error": (lambda: tv.QProg("QINIT 2\nH q[0\n"), ValueError, 1),
    "NuvrelIR statement it cannot read": (lambda: tv.QProg("QINIT 2\nfoo\n"), ValueError, 4),
    "NuvrelIR character it cannot read": (lambda: tv.QProg("QINIT 2\nH q[0] $\n"), ValueError, 5),
    "NuvrelIR RESET": (lambda: tv.QProg("QINIT 2\nRESET q[0]\n"), ValueError, 1),
    "Pauli letter": (lambda: tv.PauliOperator({"Q0": 1.0}), ValueError, 0),
    "dense Pauli matrix of 15 qubits": (lambda: tv.transPauliOperatorToMatrix(tv.PauliOperator({"Z14": 1.0})),
                                        ValueError, 0),
    "chip edge to itself": (lambda: tv.transpile(tv.QProg() << tv.H(0), [[0, 0]]), ValueError, 0),
    "variational gate of a NaN angle": (lambda: tv.U3(0, circuit_2x3().Param([0, 0]), NAN, 0.0), ValueError, 0),
}

LORVANE = {
    # the module's own checks and the variational code: RuntimeError, nothing written
    "Param without indices": (lambda: circuit_2x3().Param([]), RuntimeError, 0),
    "Param of too few indices": (lambda: circuit_2x3().Param([1]), RuntimeError, 0),
    "Param index out of range": (lambda: circuit_2x3().Param([1, 3]), RuntimeError, 0),
    "Param label not found": (lambda: circuit_2x3().Param("b"), RuntimeError, 0),
    "get_gradients, wrong parameter count": (lambda: gradients(np.zeros(4)), RuntimeError, 0),
    "get_gradients of groups, wrong parameter count": (lambda: gradients(np.zeros(4), 2), RuntimeError, 0),
    "set_Param, sizes and labels of different lengths": (lambda: circuit_2x3().set_Param([2, 3], ["x"]),
                                                         RuntimeError, 0),
    "set_Param, sizes whose product passes 2**64": (lambda: lorvane.Lorvane().set_Param([2**32, 2**32]),
                                                    RuntimeError, 0),
    "expressions of two circuits": (lambda: circuit_2x3().Param([0, 0]) + circuit_2x3().Param([0, 0]),
                                    RuntimeError, 0),
    "placeholder map missing an element": (lambda: circuit_2x3().append(circuit_2x3(), []), RuntimeError, 0),
    "group past the end": (lambda: gradients(np.zeros(6), 1).at(1), RuntimeError, 0),
    "multi-index past the shape": (lambda: gradients(np.zeros(6)).at([2, 9]), RuntimeError, 0),
    "gradient past the end": (lambda: gradients(np.zeros(6)).at(6), IndexError, 0),
    "values of fewer dimensions than the parameter": (lambda: circuit_2x3()(np.zeros(6)), IndexError, 0),
    "values not a whole parameter set": (lambda: circuit_2x3()(np.zeros((2, 4))), ValueError, 0),
    "angle evaluating to infinity": (lambda: overflowing_angle()(np.array([1e300])), ValueError, 0),
    # the core's checks it calls: one line
    "parameter value NaN": (lambda: gradients([NAN] + [0.0] * 5), ValueError, 1),
    "expression constant NaN": (lambda: circuit_2x3().Param([0, 0]) * NAN, ValueError, 1),
    "parameter of 2**40 elements": (lambda: lorvane.Lorvane().set_Param([2**40]), MemoryError, 1),
}

KEPTRIX = {
    # the quantum-information library: RuntimeError, nothing written
    "density matrix of trace 2": (lambda: kx.DensityMatrix([[1, 0], [0, 1]]), RuntimeError, 0),
    "Kraus operators of two sizes": (lambda: kx.Kraus([X, np.eye(4)]), RuntimeError, 0),
    "Kraus operator pushed of another size": (lambda: kx.Kraus([X]).left_push_back(kx.Matrix(np.eye(4))),
                                              RuntimeError, 0),
    "Kraus channel on another qubit count": (lambda: kx.Kraus([X]).evolve(kx.StateVector(2)), RuntimeError, 0),
    "Chi of a channel not on qubits": (lambda: kx.Chi(kx.Kraus([np.eye(3)])), RuntimeError, 0),
    "Hellinger, negative p": (lambda: kx.hellinger_distance({0: -0.5, 1: 1.5}, {0: 1.0}), RuntimeError, 0),
    "Hellinger, p off 1": (lambda: kx.hellinger_distance({0: 0.5}, {0: 1.0}), RuntimeError, 0),
    "Hellinger, negative q": (lambda: kx.hellinger_distance({0: 1.0}, {0: -0.5, 1: 1.5}), RuntimeError, 0),
    "Hellinger fidelity, q off 1": (lambda: kx.hellinger_fidelity({"0": 1.0}, {"0": 0.5}), RuntimeError, 0),
    "KL, negative p": (lambda: kx.KL_divergence([-0.5, 1.5], [0.5, 0.5]), RuntimeError, 0),
    "KL, q off 1": (lambda: kx.KL_divergence([0.5, 0.5], [0.5, 0.4]), RuntimeError, 0),
    "KL, negative density": (lambda: kx.KL_divergence(lambda x: -1.0, lambda x: 1.0, 0.0, 1.0), RuntimeError, 0),
    "KL, density None": (lambda: kx.KL_divergence(None, lambda x: 1.0, 0.0, 1.0), RuntimeError, 0),
    # Empty distributions sum to 0, not 1.
    "KL, empty distributions": (lambda: kx.KL_divergence([], []), RuntimeError, 0),
    "Hellinger, empty distributions": (lambda: kx.hellinger_distance({}, {}), RuntimeError, 0),
    # the module's added checks
    "amplitudes of norm zero": (lambda: kx.StateVector([0, 0]), ValueError, 0),
    "amplitudes, empty list": (lambda: kx.StateVector([]), ValueError, 0),
    "density matrix of no data": (lambda: kx.DensityMatrix([]), ValueError, 0),
    "density matrix with an empty row": (lambda: kx.DensityMatrix([[1], []]), ValueError, 0),
    "KL, q shorter than p": (lambda: kx.KL_divergence([0.5, 0.5], [1.0]), ValueError, 0),
    "KL, NaN in p": (lambda: kx.KL_divergence([NAN, 1.0], [0.5, 0.5]), ValueError, 0),
    "KL, infinity in q where p is 0": (lambda: kx.KL_divergence([1.0, 0.0], [1.0, np.inf]), ValueError, 0),
    "KL, NaN density": (lambda: kx.KL_divergence(lambda x: NAN, lambda x: 1.0, 0.0, 1.0), ValueError, 0),
    "Hellinger, infinite p": (lambda: kx.hellinger_distance({0: np.inf}, {0: 1.0}), ValueError, 0),
    "Hellinger fidelity, q of minus infinity": (lambda: kx.hellinger_fidelity({"0": 1.0}, {"0": 1.0, "1": -np.inf}),
                                                ValueError, 0),
    "unitary of 15 qubits": (lambda: kx.Unitary(tv.QCircuit() << tv.H(14)), ValueError, 0),
    "matrix above 2**28 entries": (lambda: kx.DensityMatrix(20), MemoryError, 0),
    # a circuit wider than the state, refused as a circuit's unitary refuses what it cannot read
    "state evolved past its qubits": (lambda: kx.StateVector(2).evolve(tv.QCircuit() << tv.H(2)), ValueError, 0),
    "update past its qubits": (lambda: kx.StateVector(2).update_by_evolve(tv.QCircuit() << tv.H(2)), ValueError, 0),
    "density matrix evolved past its qubits": (lambda: kx.DensityMatrix(1).evolve(tv.QCircuit() << tv.H(3)),
                                               ValueError, 0),
    # the core's check of finite numbers: one line
    "amplitude NaN": (lambda: kx.StateVector([NAN, 1]), ValueError, 1),
    "Kraus operator NaN": (lambda: kx.Kraus([np.full((2, 2), NAN)]), ValueError, 1),
}

ROWS = [(module, name, *row) for module, table in (("tarvex3", TARVEX3), ("lorvane", LORVANE),
                                                   ("keptrix", KEPTRIX)) for name, row in table.items()]


@pytest.mark.parametrize("call, exc, lines", [row[2:] for row in ROWS], ids=[f"{m}: {n}" for m, n, *_ in ROWS])
def test_a_bad_argument_raises_its_type_and_writes_its_lines(capfd, call, exc, lines):
    capfd.readouterr()
    with pytest.raises(exc):
        call()
    err = capfd.readouterr().err
    assert len(err.splitlines()) == lines, err


# A negative count or index matches no signature: pybind11's TypeError, which lists the
# signatures, and nothing written.
NEGATIVE = {
    "qubit": lambda: tv.H(-1),
    "shot count": lambda: tv.CPUQVM().run(tv.QProg() << tv.H(0), -1),
    "parameter size": lambda: lorvane.Lorvane().set_Param([-1]),
    "Param index": lambda: circuit_2x3().Param([-1, 0]),
    "amplitude index": lambda: kx.StateVector(1).at(-1),
}


@pytest.mark.parametrize("call", NEGATIVE.values(), ids=NEGATIVE.keys())
def test_a_negative_count_or_index_matches_no_signature(capfd, call):
    capfd.readouterr()
    with pytest.raises(TypeError, match="incompatible (function|constructor) arguments"):
        call()
    assert capfd.readouterr().err == ""


# Every call that takes a method, scheme or backend by name refuses a name it does not
# know with ValueError naming those it takes: a misspelt routing method used to route by
# the basic cost, and an unknown chip shape to give an empty chip, without a word.
ROUTED = tv.QCircuit() << tv.CNOT(0, 2) << tv.H(1) << tv.CNOT(1, 2)
LINE = [[0, 1], [1, 2]]


def skipped_routing(name):
    routing = tv.RoutingPass()
    routing.skip = True
    return routing.run(ROUTED, LINE, routing_method=name)


NAMED = {
    "RoutingPass.run, a circuit": (lambda name: tv.RoutingPass().run(ROUTED, LINE, routing_method=name),
                                   ["default", "decay", "lookahead"]),
    "RoutingPass.run, a program": (lambda name: tv.RoutingPass().run(tv.QProg(ROUTED), LINE, {0: 0, 1: 1, 2: 2}, name),
                                   ["default", "decay", "lookahead"]),
    "RoutingPass.run, skipped": (skipped_routing, ["default", "decay", "lookahead"]),
    "generate_topology": (lambda name: tv.generate_topology(name, 4), ["square", "linear", "all-to-all"]),
    "isometry_decomposition": (lambda name: tv.isometry_decomposition(np.eye(2), scheme=name), ["ccd", "knill"]),
    "qs_decomposition": (lambda name: tv.qs_decomposition(np.eye(4), mode=name), ["qsd", "csd"]),
    "expval_pauli_operator": (lambda name: tv.expval_pauli_operator(ROUTED, tv.PauliOperator({"Z0": 1}), backend=name),
                              ["CPU", "GPU"]),
    "VQCResult.expval_hamiltonian, no circuits": (lambda name: lorvane.VQCResult().expval_hamiltonian(Z0, backend=name),
                                                  ["CPU", "GPU"]),
}
NAMED_ROWS = [(call, known, bad) for call, known in NAMED.values() for bad in ("foo", "", known[0].upper() + " ")]


@pytest.mark.parametrize("call, known, bad", NAMED_ROWS,
                         ids=[f"{name}: {bad!r}" for name, (_, known) in NAMED.items()
                              for bad in ("foo", "", known[0].upper() + " ")])
def test_an_unknown_name_is_refused_naming_the_known_ones(call, known, bad):
    with pytest.raises(ValueError) as info:
        call(bad)
    for name in known:
        assert f'"{name}"' in str(info.value)


@pytest.mark.parametrize("call, known", NAMED.values(), ids=NAMED.keys())
def test_every_known_name_is_taken(call, known):
    for name in known:
        call(name)


# A refusal of a gate on more than two qubits names the gate.
def chip_instruction(prog):
    backend = tv.ChipBackend()
    backend.basic_gates = ["CZ", "RPHI", "RZ"]
    return tv.chip_instruction(prog, backend)


WIDE = tv.QProg() << tv.H(0) << tv.RX(2, 0.5).control([0, 1]) << tv.QMeasure(0, 0)
WIDE_REFUSALS = {
    "collect_nq_blocks": (lambda: WIDE.collect_nq_blocks(4), "QProg::collect_nq_blocks not support circuits with "
                          "more than two qubits: QGate(RX, targets=[2], controls=[0, 1], params=[0.5])"),
    "chip_instruction": (lambda: chip_instruction(WIDE), "BasicTranslationPass only supports one and two qubit "
                         "gates. It got QGate(RX, targets=[2], controls=[0, 1], params=[0.5]) on 3 qubits; InitPass "
                         "before it unrolls such gates"),
}


@pytest.mark.parametrize("call, message", WIDE_REFUSALS.values(), ids=WIDE_REFUSALS.keys())
def test_a_refused_wide_gate_is_named(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message
