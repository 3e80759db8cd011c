"""Bad input from Python: a clear exception of the right type, never a crash, a hang
or a silent wrong answer. One table across the companion module's types."""
import keptrix as kp
import lorvane
import numpy as np
import pytest

import tarvex3 as tv

NAN, INF = float("nan"), float("inf")
NAN_2X2 = np.full((2, 2), NAN)


def run(prog, shots=1, model=None, qvm=None):
    qvm = qvm or tv.CPUQVM()
    qvm.run(prog, shots, model or tv.NoiseModel())
    return qvm.result()


def counted_result():
    prog = tv.QProg() << tv.H(0) << tv.QMeasure(0, 0) << tv.X(0) << tv.QMeasure(0, 2)
    return run(prog, 20)


def depolarized_h():
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(0.1), tv.GateType.H)
    return model


def qif_program():
    p = tv.QProg()
    return p.from_qprog_nodes([tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1)])])


def three_node_backend():
    backend = tv.ChipBackend()
    backend.chip_topology = [[0, 1, 2]]
    backend.basic_gates = ["CZ", "RPHI"]
    return backend


def gradients_with(angle, method=lorvane.ADJOINT_DIFF):
    """Gradient and expectation of Z0 after RX(0, angle(x)) at x = 0.3."""
    c = lorvane.Lorvane()
    c.set_Param([1])
    c << tv.RX(0, angle(c.Param([0])))
    return c.get_gradients_and_expectation(np.array([0.3]), tv.Hamiltonian({"Z0": 1.0}), method)


HOSTILE = [
    # gates: counts, ranges, repeated qubits, matrices
    ("non-finite angle", lambda: tv.RX(0, NAN), ValueError, "gate parameter must be finite"),
    ("infinite angle", lambda: tv.U3(0, 0.1, INF, 0), ValueError, "must be finite"),
    ("non-finite power", lambda: tv.RX(0, 0.1).power(NAN), ValueError, "power exponent must be finite"),
    ("direct gate, wrong qubit count", lambda: tv.QGate(tv.GateType.CNOT, [0]), ValueError,
     "CNOT acts on 2 target qubits, got 1"),
    ("direct gate, wrong parameter count", lambda: tv.QGate(tv.GateType.RX, [0]), ValueError,
     "RX takes 1 parameter, got 0"),
    ("direct gate, repeated control", lambda: tv.QGate(tv.GateType.X, [2], [0, 0], []), ValueError,
     "qubit 0 appears more than once"),
    ("toffoli on a repeated qubit", lambda: tv.TOFFOLI(0, 0, 1), ValueError, "appears more than once"),
    ("controlled rotation on its own target", lambda: tv.CRX(1, 1, 0.5), ValueError,
     "both a target and a control"),
    ("control list with a repeat", lambda: tv.H(2).control([0, 0]), ValueError, "appears more than once"),
    ("control on the target", lambda: tv.H(2).control([1, 2]), ValueError, "both a target and a control"),
    ("oracle of the wrong size", lambda: tv.QOracle([0, 1, 2], np.eye(4)), ValueError, "Oracle gate arg error."),
    ("oracle of a non power-of-two side", lambda: tv.QOracle([0], np.eye(3)), ValueError,
     "Oracle gate arg error."),
    ("oracle not unitary", lambda: tv.QOracle([0], np.array([[1, 1], [0, 1]])), ValueError,
     r"not unitary \(within 1e-6\)"),
    ("oracle with NaN", lambda: tv.QOracle([0], np.array([[NAN, 0], [0, 1]])), ValueError, "finite"),
    ("oracle on a repeated qubit", lambda: tv.QOracle([0, 0], np.eye(4)), ValueError, "appears more than once"),
    ("unknown gate name", lambda: tv.create_gate("rx", [4], [1.0]), ValueError, 'unknown gate name "rx"'),
    ("IDLE past the stored range", lambda: tv.IDLE(0, 1e300), ValueError, r"\[0, 2\^64\)"),
    ("IDLE of 2**70", lambda: tv.create_gate("IDLE", [0], [2.0**70]), ValueError, r"\[0, 2\^64\)"),
    ("control on a barrier", lambda: tv.QGate(tv.GateType.BARRIER, [0]).add_control(1), ValueError,
     "Gate BARRIER not support control."),
    ("Measure gate in a program", lambda: tv.QProg() << tv.H(0) << tv.QGate(tv.GateType.MEASURE, [0]), ValueError,
     r"Measure gate on qubit 0 would measure nothing in a program; append QMeasure\(qubit, cbit\)"),
    # circuits and programs
    ("remap onto a gate's other qubit", lambda: (tv.QCircuit() << tv.CNOT(0, 1)).remap({0: 1}), ValueError,
     "remap would put qubits 0 and 1 both on qubit 1"),
    ("program remap collision", lambda: (tv.QProg() << tv.CZ(0, 1)).remap([3, 3], []), ValueError,
     "duplicate values"),
    ("blocks of no qubit", lambda: (tv.QProg() << tv.H(0)).collect_nq_blocks(0), ValueError,
     "at least 1 qubit"),
    ("negative instruction offset", lambda: (tv.QProg() << tv.CZ(0, 1)).to_instruction(tv.ChipBackend(), -1),
     ValueError, "qubit_offset must not be negative"),
    ("read-out matrix not stochastic", lambda: tv.QMeasure(0, 0).set_read_out_error([[0.9, 0.2], [0, 1]]),
     ValueError, "read-out matrix"),
    # noise
    ("Pauli probabilities not summing to 1", lambda: tv.QuantumError({"X": 0.6, "I": 1.4}), ValueError,
     "sum to 1"),
    ("negative Pauli probability", lambda: tv.QuantumError({"X": -0.1, "I": 1.1}), ValueError, "non-negative"),
    ("Kraus list not trace preserving", lambda: tv.QuantumError([np.diag([1, 0.5])]), ValueError,
     "trace preserving"),
    ("Kraus list with NaN", lambda: tv.QuantumError([np.array([[1, 0], [0, NAN]])]), ValueError, "finite"),
    ("error circuit of a Kraus error", lambda: tv.amplitude_damping_error(0.5).error_circuit([0]), ValueError,
     "needs an error in Pauli form"),
    ("probability out of range", lambda: tv.depolarizing_error(NAN), ValueError, r"must lie in \[0, 1\]"),
    ("two-qubit error on a one-qubit kind",
     lambda: tv.NoiseModel().add_all_qubit_quantum_error(tv.pauli_x_error(0.1).tensor(tv.pauli_x_error(0.1)),
                                                         tv.GateType.H),
     ValueError, "one-qubit gate kind takes a one-qubit error"),
    ("pair tuple for a one-qubit kind", lambda: tv.NoiseModel().update_error_tuple(tv.GateType.H, 0, 1,
                                                                                    tv.pauli_x_error(0.1)),
     ValueError, "update_error_tuple: H is not a two-qubit gate kind"),
    ("read-out error not stochastic", lambda: tv.NoiseModel().add_read_out_error([[1.2, -0.2], [0, 1]], 0),
     ValueError, "single qubit read out arg error."),
    ("noise with QIF", lambda: run(qif_program(), 5, depolarized_h()), ValueError, "QIF/QWHILE"),
    # transpiler passes given gates they do not take
    ("routing a three-qubit gate",
     lambda: tv.RoutingPass().run(tv.QCircuit() << tv.TOFFOLI(0, 1, 2), [[0, 1], [1, 2]], {}), ValueError,
     "You must send single/double quantum gates into this pass"),
    ("commutation over a three-qubit gate",
     lambda: tv.OptimizationPass().commutation_cancel(tv.DAGQCircuit.from_circuit(tv.QCircuit() << tv.TOFFOLI(0, 1, 2))),
     ValueError, "commutation_cancel: only support 1q_gate and 2q_gate"),
    # coupling maps: every entry that takes one refuses an edge of other than two nodes
    ("edge of three nodes", lambda: tv.transpile(tv.QProg() << tv.CNOT(1, 2), [[1, 2, 3]]), ValueError,
     r"chip topology: edge \[1, 2, 3\] needs exactly two node numbers"),
    ("edge of one node", lambda: tv.transpile(tv.QProg() << tv.H(0), [[0, 1], [2]]), ValueError,
     r"edge \[2\] needs exactly two"),
    ("routing on a three-node edge",
     lambda: tv.RoutingPass().run(tv.QCircuit() << tv.CNOT(0, 1) << tv.CNOT(1, 2), [[0, 1, 2], [2, 3]], {}),
     ValueError, r"edge \[0, 1, 2\] needs exactly two"),
    ("layout on a three-node edge",
     lambda: tv.Transpiler([tv.LayoutPass()]).transpile(tv.QProg() << tv.CNOT(0, 1), [[0, 1, 2]]), ValueError,
     "needs exactly two"),
    ("backend with a three-node edge", lambda: tv.transpile(tv.QProg() << tv.CZ(0, 1), three_node_backend()),
     ValueError, "needs exactly two"),
    # simulator: user amplitudes, memory checked before allocation
    ("init_state of odd length", lambda: tv.CPUQVM().init_state([1, 0, 0]), ValueError, "power-of-two length"),
    ("init_state of one amplitude", lambda: tv.CPUQVM().init_state([1]), ValueError, "power-of-two length"),
    ("init_state not normalised", lambda: tv.CPUQVM().init_state([1, 1]), ValueError, "norm 1"),
    ("init_state with NaN", lambda: tv.CPUQVM().init_state([NAN, 0]), ValueError, "finite"),
    ("init_state of a matrix", lambda: tv.CPUQVMFloat().init_state(np.eye(2)), TypeError,
     "one-dimensional list or array of complex numbers, got 2 dimensions"),
    ("init_state of None", lambda: tv.CPUQVM().init_state(None), TypeError, "one-dimensional"),
    ("MPS init_state with NaN", lambda: tv.MPSQVM().init_state([NAN, 0]), ValueError,
     r"init_state amplitudes must be finite, got \(nan, 0\)"),
    ("MPS init_state of no amplitude", lambda: tv.MPSQVM().init_state([]), ValueError,
     "power-of-two length of at least 2, got 0"),
    ("evolve amplitudes not normalised",
     lambda: (lambda q: (q.init_state([1, 0, 0, 0]), q.evolve(tv.QCircuit() << tv.H(0), [1, 1])))(tv.CPUQVM()),
     ValueError, "norm 1"),
    ("evolve amplitudes longer than the state, sized before they are read",
     lambda: (lambda q: (q.init_state([1, 0, 0, 0]),
                         q.evolve(tv.QCircuit() << tv.H(0), np.broadcast_to(complex(NAN), 2**20))))(tv.CPUQVM()),
     ValueError, "evolve: 1048576 amplitudes given for a state of 4"),
    ("state of 46 qubits", lambda: run(tv.QProg() << tv.H(45)), MemoryError,
     r"46 qubits \(largest qubit index 45\) needs 1.0 PiB"),
    ("qubit 2**29", lambda: run(tv.QProg() << tv.H(2**29)), MemoryError, "largest qubit index 536870912"),
    ("qubit 2**63", lambda: run(tv.QProg() << tv.H(2**63)), MemoryError, "largest qubit index 9223372036854775808"),
    ("2**40 sampled shots", lambda: run(tv.QProg() << tv.H(0) << tv.QMeasure(0, 0), 2**40), MemoryError,
     "24.0 TiB for 1099511627776 shots"),
    ("per-qubit table of a huge index", lambda: (tv.QCircuit() << tv.H(2**62)).remap([0]), MemoryError,
     "table for qubit index"),
    # Pauli operators: coefficients and the states they act on
    ("Pauli term with a NaN coefficient", lambda: tv.PauliTerm("X0", NAN), ValueError, "must be finite"),
    ("Pauli operator from a dict", lambda: tv.PauliOperator({"X0": NAN}), ValueError, "must be finite"),
    ("Pauli operator from strings", lambda: tv.PauliOperator(["X0", "Z1"], [1, INF]), ValueError, "must be finite"),
    ("Pauli operator from positional letters", lambda: tv.PauliOperator(["XZ"], [NAN], True), ValueError,
     "must be finite"),
    ("Pauli operator from pairs", lambda: tv.PauliOperator([("X0", NAN)]), ValueError, "must be finite"),
    ("Pauli operator from tuples", lambda: tv.PauliOperator([("XZ", [0, 3], NAN)]), ValueError, "must be finite"),
    ("Pauli operator from a matrix", lambda: tv.PauliOperator(NAN_2X2.real), ValueError, "must be finite"),
    ("Hamiltonian from a dict", lambda: tv.Hamiltonian({"X0": NAN}), ValueError, "must be finite"),
    ("Hamiltonian from a matrix", lambda: tv.Hamiltonian(np.diag([1, INF])), ValueError, "must be finite"),
    ("Pauli operator times NaN", lambda: tv.PauliOperator({"Z0": 1.0}) * NAN, ValueError,
     r"scalar must be finite, got \(nan, 0\)"),
    ("Hamiltonian scaled by infinity", lambda: tv.Hamiltonian({"Z0": 1.0}).update_by_multiply(INF), ValueError,
     "scalar must be finite"),
    ("Pauli operator over a divisor whose inverse overflows", lambda: tv.PauliOperator({"Z0": 1.0}) / 1e-320,
     ValueError, "1/scalar must be finite"),
    ("Pauli operator on a NaN amplitude",
     lambda: tv.evolve_state_by_pauli_operator([NAN, 0], tv.PauliOperator({"X0": 1})), ValueError, "must be finite"),
    ("term expectation of an infinite amplitude",
     lambda: tv.pauli_term_expectation(np.array([1, complex(0, INF)]), tv.PauliTerm("Z0")), ValueError,
     "must be finite"),
    ("term expectation scaled by NaN",
     lambda: tv.pauli_term_expectation(np.array([1, 0], complex), tv.PauliTerm("Z0"), 1, NAN), ValueError,
     "factor must be finite"),
    ("term expectation outside the state",
     lambda: tv.pauli_term_expectation(np.array([1, 0], complex), tv.PauliTerm("X1")), IndexError,
     "outside a state of 1 qubits"),
    # quantum information: amplitudes and matrices
    ("state vector of norm zero", lambda: kp.StateVector([0, 0]), ValueError, "norm zero"),
    ("state vector of norm zero from a dict", lambda: kp.StateVector({0: 0, 3: 0}), ValueError, "norm zero"),
    ("state vector with NaN", lambda: kp.StateVector([NAN, 1]), ValueError, "must be finite"),
    ("state vector column with an infinity", lambda: kp.StateVector(np.array([[INF], [1]], complex)), ValueError,
     "must be finite"),
    ("density matrix rows with NaN", lambda: kp.DensityMatrix([[NAN, 0], [0, 1]]), ValueError, "must be finite"),
    ("density matrix array with NaN", lambda: kp.DensityMatrix(NAN_2X2), ValueError, "must be finite"),
    ("matrix with NaN", lambda: kp.Matrix(NAN_2X2), ValueError, "must be finite"),
    ("Kraus operator with NaN", lambda: kp.Kraus(NAN_2X2), ValueError, "must be finite"),
    ("keptrix Kraus list with NaN", lambda: kp.Kraus([np.eye(2), NAN_2X2]), ValueError, "must be finite"),
    ("Kraus right list with NaN", lambda: kp.Kraus([np.eye(2)], [NAN_2X2]), ValueError, "must be finite"),
    ("Kraus operator pushed with NaN", lambda: kp.Kraus().right_push_back(NAN_2X2), ValueError, "must be finite"),
    ("Hellinger distance with NaN", lambda: kp.hellinger_distance({"0": NAN}, {"0": 1.0}), ValueError,
     "a probability value of p is nan"),
    # variational circuits: constants of expressions, angles, methods, parameter sizes
    ("parameter expression times NaN", lambda: gradients_with(lambda x: x * NAN), ValueError,
     "ParamExpression factor must be finite, got nan"),
    ("infinity added to a parameter expression", lambda: gradients_with(lambda x: x + INF), ValueError,
     "ParamExpression constant must be finite, got inf"),
    ("expression overflowing as an angle", lambda: gradients_with(lambda x: x * 1e300 * 1e300), ValueError,
     "variational gate RX: angle 0 evaluates to inf"),
    ("unknown differentiation method", lambda: gradients_with(lambda x: x, lorvane.DiffMethod(7)), ValueError,
     "diff_method 7 is not a differentiation method"),
    ("parameter of 2**40 elements", lambda: lorvane.Lorvane().set_Param([2**40]), MemoryError,
     r"set_Param: a parameter of dims \[1099511627776\] of 1099511627776 entries needs 16.0 TiB"),
    # results of counts: the list names recorded classical bits
    ("marginal on a bit never recorded", lambda: counted_result().get_prob_dict([1]), ValueError,
     r"get_prob_dict: 1 names no classical bit the run recorded; a result of counts is read by classical bits, "
     r"and this one recorded 0, 2"),
]


@pytest.mark.parametrize("call, exc, text", [case[1:] for case in HOSTILE], ids=[case[0] for case in HOSTILE])
def test_hostile_input_raises_a_clear_python_exception(call, exc, text):
    with pytest.raises(exc, match=text):
        call()
