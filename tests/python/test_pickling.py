"""Objects pickle and copy as values: each comes back equal to the last bit, in this
interpreter and in a fresh one, and a copy changed in place leaves its original alone.
Bytes that are not a stored object are refused with ValueError; simulators, which are no
values, with TypeError."""
import copy
import math
import pickle
import random
import subprocess
import sys

import numpy as np
import pytest

import keptrix as kx
import lorvane as lv
import tarvex3 as tv


def bits(a):
    """The exact bits of an array of numbers (NaN payloads and signed zeros included)."""
    a = np.ascontiguousarray(np.asarray(a))
    return (a.shape, a.dtype.str, a.tobytes())


def random_unitary(n, seed):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(2**n, 2**n)) + 1j * rng.normal(size=(2**n, 2**n))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / abs(np.diag(r)))


# Doubles whose last digits a text form would lose.
ANGLES = [0.1 + 0.2, math.pi / 3, -1e-300, 2.0**-1074, 1.0 / 3.0]


# ------------------------------------------------------------------ factories


def make_gates():
    return [
        tv.H(0),
        tv.RX(1, ANGLES[0]),
        tv.U3(2, *ANGLES[1:4]).dagger(),
        tv.X(2).control([0, 1]),
        tv.CRZ(3, 0, ANGLES[4]).add_control(5),
        tv.QOracle([0, 2], random_unitary(2, 1)),
        tv.QOracle([1], random_unitary(1, 2)).control([3]).dagger(),
        tv.IDLE(0, 7.0),
        tv.ECHO(1),
    ]


def gate_check(a, b):
    assert a == b
    assert repr(a) == repr(b)
    if a.name() != "Measure" and a.gate_type() not in (tv.GateType.ECHO, tv.GateType.IDLE, tv.GateType.BARRIER):
        assert bits(a.matrix()) == bits(b.matrix())
    assert bits(a.parameters()) == bits(b.parameters())


def make_circuit():
    inner = tv.QCircuit()
    inner << tv.RY(0, ANGLES[0]) << tv.CNOT(0, 1) << tv.QOracle([1, 2], random_unitary(2, 3))
    inner.dagger_in_place()
    c = tv.QCircuit(6)
    c << tv.H(0) << inner.control([4]) << tv.RZZ(1, 2, ANGLES[1])
    c.append_circuit(tv.QCircuit() << tv.T(3))
    return c


def circuit_check(a, b):
    assert a.name() == b.name()
    assert a.qubits() == b.qubits()
    assert a.control_qubits() == b.control_qubits()
    assert len(a) == len(b)
    ga, gb = a.gate_operations(), b.gate_operations()
    assert len(ga) == len(gb)
    for x, y in zip(ga, gb):
        gate_check(x, y)
    assert bits(a.matrix()) == bits(b.matrix())


def make_measure():
    m = tv.QMeasure(3, 5)
    m.set_read_out_error([[0.9, 0.1], [ANGLES[0] / 10, 1 - ANGLES[0] / 10]])
    return m


def measure_check(a, b):
    assert (a.get_qubit(), a.get_cbit()) == (b.get_qubit(), b.get_cbit())
    assert bits(a.get_read_out_probs()) == bits(b.get_read_out_probs())


def make_if_node():
    return tv.QIFNode([0], [tv.X(1), tv.QMeasure(1, 1)], [([1], [tv.H(2)])], [tv.RY(2, ANGLES[2])])


def make_while_node():
    return tv.QWhileNode([0], [tv.X(1), tv.QMeasure(1, 0)])


def make_prog():
    p = tv.QProg(7)
    p << tv.H(0) << make_circuit() << tv.RX(2, ANGLES[3])
    nested = tv.QProg()
    nested << tv.CNOT(0, 3) << make_measure()
    p << nested << tv.QMeasure(0, 0)
    p.from_qprog_nodes([make_if_node(), make_while_node()])
    return p


def prog_check(a, b):
    assert a.name() == b.name()
    assert (a.kind(), a.has_control_flow(), len(a)) == (b.kind(), b.has_control_flow(), len(b))
    assert a.qubits() == b.qubits() and a.cbits() == b.cbits()
    assert a.to_nuvrelir(20) == b.to_nuvrelir(20)
    for x, y in zip(a.gate_operations(), b.gate_operations()):
        gate_check(x, y)


def node_check(a, b):
    assert a.cbits == b.cbits
    pa = tv.QProg.from_qprog_qifnode(a) if isinstance(a, tv.QIFNode) else tv.QProg.from_qprog_qwhilenode(a)
    pb = tv.QProg.from_qprog_qifnode(b) if isinstance(b, tv.QIFNode) else tv.QProg.from_qprog_qwhilenode(b)
    assert pa.to_nuvrelir(20) == pb.to_nuvrelir(20)
    if isinstance(a, tv.QIFNode):
        assert a.branch_kind == b.branch_kind and pa.branch_exps() == pb.branch_exps()


def make_noise():
    n = tv.NoiseModel()
    n.add_all_qubit_quantum_error(tv.depolarizing_error(ANGLES[0] / 10), tv.GateType.H)
    n.add_quantum_error(tv.amplitude_damping_error(ANGLES[1] / 10), tv.GateType.RX, [1, 2])
    n.add_quantum_error(tv.decoherence_error(5.0, 3.0, ANGLES[4]), tv.GateType.CNOT, [0, 1, 2])
    n.add_read_out_error([[0.97, 0.03], [0.1, 0.9]], 2)
    return n


NOISE_LOOKUPS = [(tv.GateType.H, [0]), (tv.GateType.H, [9]), (tv.GateType.RX, [2]), (tv.GateType.CNOT, [2, 0])]


def error_check(a, b):
    assert repr(a) == repr(b)
    assert bits(a.one_qubit_karus_matrices()) == bits(b.one_qubit_karus_matrices())


def noise_check(a, b):
    assert a.read_out_errors() == b.read_out_errors()
    assert a.is_enabled() == b.is_enabled()
    for kind, qubits in NOISE_LOOKUPS:
        assert a.check(kind, qubits) == b.check(kind, qubits)
        if a.check(kind, qubits):
            ea, eb = a.get_quantum_error(kind, qubits), b.get_quantum_error(kind, qubits)
            assert len(ea) == len(eb)
            for x, y in zip(ea, eb):
                error_check(x, y)


def make_operator():
    op = tv.PauliOperator({"X0 Z1": ANGLES[0], "Y2": 1j * ANGLES[1], "Z0 Z3": ANGLES[4]})
    # Removing a string frees its id: a later string takes it, which orders the terms.
    op.push_back(tv.PauliTerm("Y2", -1j * ANGLES[1]))
    return op


def operator_check(a, b):
    assert a.to_string_with_I() == b.to_string_with_I()
    assert [(t.paulis(), t.coef()) for t in a.terms()] == [(t.paulis(), t.coef()) for t in b.terms()]
    if not hasattr(a, "push_back"):
        return
    # Later sums number their terms as the original's would.
    a2, b2 = copy.copy(a), copy.copy(b)
    for op in (a2, b2):
        op.push_back(tv.PauliTerm("X5", ANGLES[2]))
        op.push_back(tv.PauliTerm("Z6", 2.0))
    assert [t.paulis() for t in a2.terms()] == [t.paulis() for t in b2.terms()]


def term_check(a, b):
    assert (a.paulis(), a.coef(), a.get_max_qbit_idx()) == (b.paulis(), b.coef(), b.get_max_qbit_idx())
    assert repr(a) == repr(b)


def make_result():
    q = tv.CPUQVM()
    p = tv.QProg() << tv.H(0) << tv.RY(1, ANGLES[0]) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
    q.run(p, 200)
    return q.result()


def result_check(a, b):
    assert (a.shots, a.counts, a.cbit_values, a.qubit_indices) == (b.shots, b.counts, b.cbit_values, b.qubit_indices)
    assert bits(a.state) == bits(b.state)
    assert a.get_prob_dict() == b.get_prob_dict()


def make_backend():
    b = tv.ChipBackend()
    b.chip_topology = [[0, 1], [1, 2]]
    b.basic_gates = ["RPHI", "CZ"]
    b.cz_compensation = {(0, 1): (ANGLES[0], ANGLES[1])}
    b.qubit_pair_map = {(0, 1): 3}
    b.echo_time, b.reserved_time, b.rphi_time, b.cz_time = 10, 11, 12, 13
    return b


def backend_check(a, b):
    fields = ["chip_topology", "basic_gates", "qubit_pair_map", "echo_time", "reserved_time", "rphi_time", "cz_time"]
    assert [getattr(a, f) for f in fields] == [getattr(b, f) for f in fields]
    assert bits(list(a.cz_compensation.values())) == bits(list(b.cz_compensation.values()))
    assert list(a.cz_compensation) == list(b.cz_compensation)


def matrix_check(a, b):
    assert bits(a.ndarray()) == bits(b.ndarray())
    assert str(a) == str(b)


def make_kraus():
    k = kx.Kraus([random_unitary(1, 4) * 0.6, random_unitary(1, 5) * 0.8])
    k.right_push_back(kx.Matrix(random_unitary(1, 6)))
    return k


def make_channel_kraus():
    return kx.Kraus([random_unitary(1, 4) * 0.6, random_unitary(1, 5) * 0.8],
                    [random_unitary(1, 6) * 0.6, random_unitary(1, 7) * 0.8])


def kraus_check(a, b):
    assert (a.get_input_dim(), a.get_output_dim()) == (b.get_input_dim(), b.get_output_dim())
    for la, lb in ((a.left(), b.left()), (a.right(), b.right())):
        assert [bits(m.ndarray()) for m in la] == [bits(m.ndarray()) for m in lb]
    assert str(a) == str(b)


def channel_check(a, b):
    assert (a.get_input_dim(), a.get_output_dim()) == (b.get_input_dim(), b.get_output_dim())
    assert str(a) == str(b)
    rho = kx.DensityMatrix(kx.StateVector([0.6, 0.8j]))
    assert bits(a.evolve(rho).ndarray()) == bits(b.evolve(rho).ndarray())


def amplitude_vector():
    rng = np.random.default_rng(7)
    v = rng.normal(size=8) + 1j * rng.normal(size=8)
    return v / np.linalg.norm(v)


def make_passes():
    routing = tv.RoutingPass("mine", 3)
    routing.skip = True
    return [tv.InitPass("i", 0), tv.LayoutPass(), routing, tv.BasicTranslationPass("b", 2),
            tv.OptimizationPass("pre", 1), tv.SchedulingPass("s", 5)]


def pass_check(a, b):
    assert (type(a), a.name(), a.level()) == (type(b), b.name(), b.level())
    assert getattr(a, "skip", None) == getattr(b, "skip", None)
    assert getattr(a, "is_pre", None) == getattr(b, "is_pre", None)


def skip_flip(p):
    p.skip = not p.skip


TRANSPILE_INPUT = tv.QProg() << tv.H(0) << tv.CNOT(0, 2) << tv.RZ(2, ANGLES[0]) << tv.CNOT(2, 1)


def transpiler_check(a, b):
    chip = [[0, 1], [1, 2]]
    ta = a.transpile(TRANSPILE_INPUT, chip, None, 1, ["RZ", "RX", "CZ"])
    tb = b.transpile(TRANSPILE_INPUT, chip, None, 1, ["RZ", "RX", "CZ"])
    assert ta.to_nuvrelir(20) == tb.to_nuvrelir(20)


def make_routing_result():
    return tv.RoutingPass().run(TRANSPILE_INPUT, [[0, 1], [1, 2]])


def routing_check(a, b):
    assert (a.final_layout, a.swap_count) == (b.final_layout, b.swap_count)
    prog_check(a.prog, b.prog)


def block_check(a, b):
    assert (a.qubits, a.nodes) == (b.qubits, b.nodes)


def make_dag():
    p = tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.CNOT(0, 1) << tv.RZ(1, ANGLES[0]) << tv.X(2) << tv.X(2)
    p << tv.CNOT(1, 2) << tv.QOracle([0, 2], random_unitary(2, 15)) << tv.QMeasure(2, 0) << tv.RY(0, ANGLES[1])
    d = tv.DAGQCircuit.from_qprog(p)
    assert tv.OptimizationPass().commutation_cancel(d)  # leaves gaps in the node numbers
    return d


def dag_check(a, b):
    assert (a.nodes(), a.edges(), a.layers(), a.depth(), a.longest_path()) == \
        (b.nodes(), b.edges(), b.layers(), b.depth(), b.longest_path())
    assert [(k.qubits, k.nodes) for k in a.collect_2q_blocks()] == [(k.qubits, k.nodes) for k in b.collect_2q_blocks()]
    for x, y in zip(a.gate_list(), b.gate_list(), strict=True):
        gate_check(x, y)
    assert a.to_qprog().to_nuvrelir(20) == b.to_qprog().to_nuvrelir(20)
    # Nodes a later rewrite adds are numbered past the gaps alike.
    a2, b2 = copy.copy(a), copy.copy(b)
    for d in (a2, b2):
        tv.OptimizationPass().unitary_synthesis(d)
    assert (a2.nodes(), a2.edges()) == (b2.nodes(), b2.edges())


def weyl_check(a, b):
    assert (a.a, a.b, a.c, a.global_phase, a.specialization) == (b.a, b.b, b.c, b.global_phase, b.specialization)
    for m in ("K1l", "K1r", "K2l", "K2r"):
        assert bits(getattr(a, m)) == bits(getattr(b, m))


def decomposer_check(a, b):
    u = random_unitary(2, 12)
    assert a(u).to_nuvrelir(20) == b(u).to_nuvrelir(20)


def library_check(a, b):
    assert a.rules() == b.rules()


def make_lorvane():
    c = lv.Lorvane()
    c.set_Param([2, 2], ["layer", "qubit"])
    first = c.Param([0, 0], "first")
    for q in range(2):
        c << tv.RY(q, c.Param([0, q]))
    c << tv.CNOT(0, 1) << tv.QOracle([0], random_unitary(1, 13))
    shared = c.Param([1, 0]) * ANGLES[0] + first
    c << tv.RZ(0, shared * shared) << tv.RX(1, c.Param([1, 1]) + ANGLES[4])
    return c


THETA = np.array([[0.1, ANGLES[0]], [ANGLES[1], -0.4]])
LORVANE_H = tv.Hamiltonian({"Z0 Z1": 1.0, "X0": ANGLES[2] + 0.5})


def lorvane_check(a, b):
    assert a.get_Param_dims() == b.get_Param_dims()
    assert str(a.Param("first")) == str(b.Param("first"))
    ga, gb = a(THETA).at([]).gate_operations(), b(THETA).at([]).gate_operations()
    assert len(ga) == len(gb)
    for x, y in zip(ga, gb):
        gate_check(x, y)
    ga = a.get_gradients_and_expectation(THETA.ravel(), LORVANE_H, lv.ADJOINT_DIFF)
    gb = b.get_gradients_and_expectation(THETA.ravel(), LORVANE_H, lv.ADJOINT_DIFF)
    assert bits(ga.gradients()) == bits(gb.gradients()) and ga.expectation_val() == gb.expectation_val()


def make_expression():
    c = make_lorvane()
    e = (c.Param([0, 1]) + 0.25) * c.Param("first") * ANGLES[1]
    c(THETA)  # binds values; the expression reads them
    e.calculate_expression_val()
    return e


def expression_check(a, b):
    assert str(a) == str(b)
    assert a.get_expression_val() == b.get_expression_val()
    a.calculate_expression_val()
    b.calculate_expression_val()
    assert a.get_expression_val() == b.get_expression_val()


def make_vqgate():
    c = make_lorvane()
    return tv.U3(2, c.Param([1, 0]) * 2.0, ANGLES[0], c.Param([0, 1]))


def vqgate_check(a, b):
    assert str(a) == str(b)
    assert (a.gate_type(), a.qubits(), a.has_mutable_param()) == (b.gate_type(), b.qubits(), b.has_mutable_param())
    gate_check(a.to_qgate(), b.to_qgate())


def make_gradient_results():
    c = make_lorvane()
    flat = np.concatenate([THETA.ravel(), 2 * THETA.ravel()])
    return [c.get_gradients(THETA.ravel(), LORVANE_H, lv.ADJOINT_DIFF),
            c.get_gradients(flat, LORVANE_H, 2, lv.ADJOINT_DIFF),
            c.get_gradients_and_expectation(THETA.ravel(), LORVANE_H, lv.ADJOINT_DIFF),
            c.get_gradients_and_expectation(flat, LORVANE_H, 2, lv.ADJOINT_DIFF)]


def gradients_check(a, b):
    assert str(a) == str(b)
    if hasattr(a, "data"):
        assert repr(a.data()) == repr(b.data())
    if hasattr(a, "gradients"):
        assert bits(a.gradients()) == bits(b.gradients())


def make_batch():
    r = make_lorvane()(np.stack([THETA, 2 * THETA]))
    r.expval_hamiltonian(LORVANE_H)
    return r


def batch_check(a, b):
    for i in range(2):
        circuit_check(a.at([i]), b.at([i]))
    assert bits(a.expval_hamiltonian(LORVANE_H)) == bits(b.expval_hamiltonian(LORVANE_H))


# (name, factory, equality check, in-place change or None)
CASES = [
    *[(f"QGate-{i}", (lambda i=i: make_gates()[i]), gate_check, lambda g: g.dagger_in_place())
      for i in range(len(make_gates()))],
    ("QCircuit", make_circuit, circuit_check, lambda c: c << tv.X(0)),
    ("QCircuit-empty-preset", lambda: tv.QCircuit(3), circuit_check, lambda c: c.remap([4, 5, 6])),
    ("QMeasure", make_measure, measure_check, lambda m: m.set_read_out_error([[1.0, 0.0], [0.5, 0.5]])),
    ("QProg", make_prog, prog_check, lambda p: p << tv.Z(4)),
    ("QProg-branch", lambda: tv.QProg.from_qprog_qifnode(make_if_node()), prog_check, None),
    ("QProg-loop", lambda: tv.QProg.from_qprog_qwhilenode(make_while_node()), prog_check, None),
    ("QIFNode", make_if_node, node_check, None),
    ("QWhileNode", make_while_node, node_check, None),
    ("QuantumError", lambda: tv.amplitude_damping_error(ANGLES[0]), error_check, lambda e: e.tensor_inplace()),
    ("QuantumError-pauli", lambda: tv.pauli_y_error(ANGLES[1] / 2), error_check, lambda e: e.compose_inplace()),
    ("NoiseModel", make_noise, noise_check,
     lambda n: n.add_all_qubit_quantum_error(tv.pauli_x_error(0.5), tv.GateType.RX)),
    ("PauliTerm", lambda: tv.PauliTerm("X0 Y3", ANGLES[0] + 1j * ANGLES[3]), term_check, None),
    ("PauliOperator", make_operator, operator_check, lambda o: o.push_back(tv.PauliTerm("X9", 1.0))),
    ("Hamiltonian", lambda: tv.Hamiltonian(make_operator()), operator_check, None),
    ("QResult", make_result, result_check, None),
    ("ChipBackend", make_backend, backend_check, lambda b: setattr(b, "basic_gates", b.basic_gates + ["X"])),
    ("Matrix", lambda: kx.Matrix(random_unitary(2, 8)[:, :3]), matrix_check, None),
    ("StateVector", lambda: kx.StateVector(amplitude_vector()), matrix_check,
     lambda s: s.update_by_evolve(tv.QCircuit() << tv.H(0))),
    ("DensityMatrix", lambda: kx.DensityMatrix(kx.StateVector(amplitude_vector())), matrix_check,
     lambda d: d.update_by_evolve(tv.QCircuit() << tv.H(1))),
    ("Unitary", lambda: kx.Unitary(tv.QCircuit() << tv.RX(0, ANGLES[0]) << tv.CNOT(0, 1)), matrix_check, None),
    ("Kraus", make_kraus, kraus_check, lambda k: k.left_push_back(kx.Matrix(np.eye(2)))),
    ("Kraus-empty", kx.Kraus, kraus_check, lambda k: k.left_push_back(kx.Matrix(np.eye(2)))),
    ("Choi", lambda: kx.Choi(make_channel_kraus()), channel_check, None),
    ("SuperOp", lambda: kx.SuperOp(make_channel_kraus()), channel_check, None),
    ("Chi", lambda: kx.Chi(kx.Kraus([random_unitary(1, 9)])), channel_check, None),
    ("PTM", lambda: kx.PTM(make_channel_kraus()), channel_check, None),
    *[(f"pass-{i}", (lambda i=i: make_passes()[i]), pass_check, skip_flip if i == 2 else None)
      for i in range(len(make_passes()))],
    ("Transpiler-default", tv.Transpiler, transpiler_check, None),
    ("Transpiler-passes", lambda: tv.Transpiler(make_passes()[:3]), transpiler_check, None),
    ("RoutingResult", make_routing_result, routing_check, None),
    ("Block2q", lambda: tv.DAGQCircuit.from_circuit(make_circuit()).collect_2q_blocks()[0], block_check, None),
    ("DAGQCircuit", make_dag, dag_check, lambda d: tv.OptimizationPass().merge_q1_gate(d)),
    ("TwoQubitWeylDecomposition", lambda: tv.TwoQubitWeylDecomposition(random_unitary(2, 14)), weyl_check, None),
    ("TwoQubitBasisDecomposer", tv.TwoQubitBasisDecomposer, decomposer_check, None),
    ("EquivalenceLibrary", tv.EquivalenceLibrary.std_library, library_check, None),
    ("Lorvane", make_lorvane, lorvane_check, lambda c: c << tv.RY(0, c.Param([1, 1]))),
    ("ParamExpression", make_expression, expression_check, None),
    ("VariationalQuantumGate", make_vqgate, vqgate_check, lambda g: g.dagger_in_place()),
    *[(f"gradients-{i}", (lambda i=i: make_gradient_results()[i]), gradients_check, None) for i in range(4)],
    ("VQCResult", make_batch, batch_check, None),
]
IDS = [c[0] for c in CASES]


@pytest.mark.parametrize("name,make,check,change", CASES, ids=IDS)
def test_round_trips_are_exact(name, make, check, change):
    obj = make()
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(obj, protocol=protocol))
        assert type(back) is type(obj)
        check(obj, back)
    check(obj, pickle.loads(pickle.dumps(obj)))
    for dup in (copy.copy(obj), copy.deepcopy(obj), copy.deepcopy([obj, obj])[1]):
        assert dup is not obj
        check(obj, dup)


@pytest.mark.parametrize("name,make,check,change", [c for c in CASES if c[3]], ids=[c[0] for c in CASES if c[3]])
def test_a_changed_copy_leaves_its_original(name, make, check, change):
    obj = make()
    reference = pickle.loads(pickle.dumps(obj))
    for dup in (copy.copy(obj), copy.deepcopy(obj), pickle.loads(pickle.dumps(obj))):
        change(dup)
        check(obj, reference)
        with pytest.raises(AssertionError):
            check(obj, dup)


def test_a_fresh_interpreter_rebuilds_the_same_objects(tmp_path):
    objects = [make() for _, make, _, _ in CASES]
    path = tmp_path / "objects.pickle"
    path.write_bytes(pickle.dumps(objects))
    script = (
        "import pickle, sys\n"
        "objects = pickle.loads(open(sys.argv[1], 'rb').read())\n"
        "open(sys.argv[1], 'wb').write(pickle.dumps(objects))\n"
    )
    subprocess.run([sys.executable, "-c", script, str(path)], check=True, timeout=120)
    back = pickle.loads(path.read_bytes())
    for (_, _, check, _), a, b in zip(CASES, objects, back, strict=True):
        check(a, b)


def test_a_program_runs_the_same_after_a_round_trip():
    p = tv.QProg() << make_circuit() << tv.QOracle([0, 1, 2], random_unitary(3, 11))
    back = pickle.loads(pickle.dumps(p))
    q = tv.CPUQVM()
    q.run(p, 0)
    first = np.array(q.result().state)
    q.run(back, 0)
    assert bits(first) == bits(np.array(q.result().state))


def test_parameters_keep_every_bit():
    weird = [ANGLES[0], -0.0, 2.0**-1074, np.nextafter(1.0, 2.0), 1e308]
    for value in weird:
        g = pickle.loads(pickle.dumps(tv.RZ(0, value)))
        assert np.float64(g.parameters()[0]).tobytes() == np.float64(value).tobytes()


@pytest.mark.parametrize("cls", [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM])
def test_simulators_refuse_with_a_reason(cls):
    sim = cls()
    for action in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match="simulator is a handle"):
            action(sim)


def state_of(obj):
    return obj.__reduce_ex__(2)[2][0]


@pytest.mark.parametrize("name,make", [(c[0], c[1]) for c in CASES if c[0] in
                                       ("QProg", "NoiseModel", "PauliOperator", "Kraus", "StateVector", "QResult")])
def test_damaged_bytes_are_refused(name, make):
    obj = make()
    data = state_of(obj)
    cls = type(obj)
    # Every truncation.
    for n in range(0, len(data), max(1, len(data) // 400)):
        with pytest.raises(ValueError):
            cls.__new__(cls).__setstate__((data[:n],))
    with pytest.raises(ValueError, match="follow the object"):
        cls.__new__(cls).__setstate__((data + b"\0",))
    # Random damage: refused, or (a changed number, say) some object, never a crash.
    rng = random.Random(5)
    for _ in range(300):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        try:
            cls.__new__(cls).__setstate__((bytes(damaged),))
        except ValueError:
            pass


def test_state_of_another_class_or_shape_is_refused():
    with pytest.raises(ValueError, match="hold a QGate"):
        tv.QProg.__new__(tv.QProg).__setstate__((state_of(tv.H(0)),))
    with pytest.raises(ValueError, match="tuple of one bytes"):
        tv.QGate.__new__(tv.QGate).__setstate__(("text",))
    with pytest.raises(ValueError, match="not a stored object"):
        tv.QGate.__new__(tv.QGate).__setstate__((b"\x80abc" * 8,))
    huge = bytearray(state_of(tv.QProg()))
    huge[-10:-2] = (2**62).to_bytes(8, "little")  # an operation count no input holds
    with pytest.raises(ValueError):
        tv.QProg.__new__(tv.QProg).__setstate__((bytes(huge),))


def test_bytes_pass_the_checks_of_the_building_calls():
    # An H gate whose bytes claim a second target is refused as its constructor refuses it.
    data = bytearray(state_of(tv.H(0)))
    at = data.index((1).to_bytes(8, "little") + (0).to_bytes(8, "little"))  # targets [0]
    data[at:at + 8] = (2).to_bytes(8, "little")
    data[at + 16:at + 16] = (1).to_bytes(8, "little")  # targets [0, 1]
    with pytest.raises(ValueError, match="target"):
        tv.QGate.__new__(tv.QGate).__setstate__((bytes(data),))


def test_nesting_beyond_the_reader_depth_is_refused_not_a_crash():
    c = tv.QCircuit() << tv.H(0)
    for depth in range(2, 2002):
        c = tv.QCircuit() << c
        if depth == 1000:
            assert pickle.loads(pickle.dumps(c)).gate_operations() == c.gate_operations()
    with pytest.raises(ValueError, match="nesting deeper"):
        pickle.loads(pickle.dumps(c))
