"""The transpiler and decomposition entries from Python."""
import gc
import itertools
import re

import numpy as np
import pytest

import tarvex3 as tv
from test_pass_lists import bit_distribution as exact_bit_distribution, ops_of, random_program

LINE = [[0, 1], [1, 2]]


def measured(gates, n):
    prog = tv.QProg()
    for g in gates:
        prog << g
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


def test_custom_passes_are_kept_alive_and_locked_while_running():
    t = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass("mine", 3)])
    gc.collect()
    assert [p.name() for p in t.passes()] == ["default", "mine"]
    out = t.transpile(measured([tv.CNOT(0, 2)], 3), LINE, {0: 0, 1: 1, 2: 2}, 1, None)
    assert out.count_ops()["SWAP"] == 1
    routing = t.passes()[1]
    routing.skip = True  # idle passes may change; a transpilation routes all the same
    assert t.transpile(measured([tv.CNOT(0, 2)], 3), LINE, {0: 0, 1: 1, 2: 2}, 1).count_ops() == out.count_ops()
    with pytest.raises(TypeError, match="TranspilationPass"):
        tv.Transpiler([tv.LayoutPass(), "routing"])


@pytest.mark.parametrize("kwargs, message", [
    (dict(coupling_map=LINE, initial_layout={0: 5}), "The physical qubit 5 in init_mapping  are not in the chip_topology"),
    (dict(coupling_map=LINE, initial_layout={7: 1}), "The logic qubit 7 in init_mapping are not in the prog"),
    (dict(coupling_map=LINE, initial_layout={0: 1, 1: 2}), r"Error: init_mapping.size\(\) != prog.qubits_num\(\)"),
    (dict(basis_gates=["CNOT", "RX", "XYZ"]), "XYZ not supported by the basic_gates"),
    (dict(basis_gates=["cz", "rz", "sx"]), "cz not supported by the basic_gates; a basis takes the gate names .*CNOT, "),
    (dict(optimization_level=-1), "optimization_level only supports 0,1,2"),
    (dict(coupling_map=[[0, 0]]), None),
])
def test_entry_errors_are_value_errors(kwargs, message):
    t = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass()])
    with pytest.raises(ValueError, match=message):
        t.transpile(measured([tv.H(0)], 1), **kwargs)


def test_chip_backend_form():
    backend = tv.ChipBackend()
    backend.chip_topology = LINE
    backend.basic_gates = ["CZ", "RPHI"]
    t = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass()])
    out = t.transpile(measured([tv.H(0), tv.CNOT(0, 2)], 3), backend, optimization_level=1)
    assert set(out.count_ops()) <= {"CZ", "RPHI", "ECHO", "IDLE", "BARRIER"}
    with pytest.raises(ValueError, match="^The qubits in init_mapping  are not in the chip_topology$"):
        t.transpile(measured([tv.H(0)], 1), backend, {0: 9})


def measured_on(gates, qubits):
    """The gates, then qubit qubits[k] measured into bit k."""
    prog = tv.QProg()
    for g in gates:
        prog << g
    for c, q in enumerate(qubits):
        prog << tv.QMeasure(q, c)
    return prog


def chip_backend(edges):
    backend = tv.ChipBackend()
    backend.chip_topology = edges
    backend.basic_gates = ["CZ", "RPHI", "RZ"]
    return backend


# A mapping reads {logical: physical} in both forms: the keys are the program's qubits and
# the values chip nodes, whose numbers need not start at 0 nor resemble the program's.
@pytest.mark.parametrize("edges, gates, mapping", [
    ([[1, 2]], [tv.CNOT(0, 1)], {0: 1, 1: 2}),
    ([[1, 2]], [tv.CNOT(0, 1)], {0: 2, 1: 1}),
    ([[4, 7], [7, 9]], [tv.H(1), tv.CNOT(1, 3)], {1: 9, 3: 7}),
])
def test_a_mapping_onto_a_chip_numbered_its_own_way_is_kept_in_both_forms(edges, gates, mapping):
    qubits = sorted(mapping)
    prog = measured_on(gates, qubits)
    for level in (0, 1, 2):
        for out in (tv.transpile(prog, edges, mapping, level, ["CZ", "RPHI", "RZ"]),
                    tv.transpile(prog, chip_backend(edges), mapping, level)):
            read = sorted((int(c), int(q))
                          for q, c in re.findall(r"MEASURE q\[(\d+)\],c\[(\d+)\]", out.nuvrelir()))
            assert read == [(c, mapping[q]) for c, q in enumerate(qubits)]
            assert all(sorted(g.qubits()) in [sorted(e) for e in edges]
                       for g in out.gate_operations() if len(g.qubits()) == 2)


# Both forms refuse the same mappings; only a physical qubit off the chip is worded per form.
@pytest.mark.parametrize("edges, gates, mapping, message", [
    ([[1, 2]], [tv.CNOT(0, 1)], {0: 1, 7: 2}, "The logic qubit 7 in init_mapping are not in the prog"),
    (LINE, [tv.CNOT(1, 2)], {0: 0, 1: 1, 2: 2}, r"Error: init_mapping.size\(\) != prog.qubits_num\(\)"),
])
def test_both_forms_refuse_a_mapping_of_qubits_the_program_does_not_use(edges, gates, mapping, message):
    prog = measured_on(gates, [])
    for call in (lambda: tv.transpile(prog, edges, mapping, 1, ["CZ", "RPHI", "RZ"]),
                 lambda: tv.transpile(prog, chip_backend(edges), mapping, 1)):
        with pytest.raises(ValueError, match="^" + message + "$"):
            call()


def numpy_state(gates, n):
    """|0...0> taken through the gates' matrices (qubit q is bit q of the index)."""
    psi = np.zeros(2 ** n, complex)
    psi[0] = 1
    for g in gates:
        qs = sorted(g.qubits())
        k = len(qs)
        m = np.asarray(g.matrix(True)).reshape([2] * (2 * k))
        axes = [n - 1 - q for q in reversed(qs)]  # the matrix's axes run from its highest qubit down
        t = np.tensordot(m, psi.reshape([2] * n), axes=(list(range(k, 2 * k)), axes))
        psi = np.moveaxis(t, list(range(k)), axes).reshape(-1)
    return psi


def read_out(psi, measured):
    """The density matrix once the measured qubits are read (their outcomes kept apart)."""
    mask = sum(1 << q for q in measured)
    index = np.arange(len(psi))
    same = (index[:, None] & mask) == (index[None, :] & mask)
    return np.outer(psi, psi.conj()) * same


def random_chip_program(rng, n, measured):
    one = [lambda q: tv.H(q), lambda q: tv.S(q), lambda q: tv.T(q).dagger(),
           lambda q: tv.RX(q, rng.uniform(-3, 3)), lambda q: tv.RZ(q, rng.uniform(-3, 3)),
           lambda q: tv.U3(q, *rng.uniform(-3, 3, 3))]
    two = [lambda a, b: tv.CNOT(a, b), lambda a, b: tv.CZ(a, b), lambda a, b: tv.CP(a, b, rng.uniform(-3, 3)),
           lambda a, b: tv.RZZ(a, b, rng.uniform(-3, 3)), lambda a, b: tv.ISWAP(a, b)]
    gates = []
    for _ in range(30):
        if rng.random() < 0.6:
            gates.append(one[rng.integers(len(one))](int(rng.integers(n))))
        else:
            a, b = (int(q) for q in rng.choice(n, 2, replace=False))
            gates.append(two[rng.integers(len(two))](a, b))
    return gates, measured_on(gates, measured)


# The chip form keeps the program: with no CZ compensation, every qubit that no measurement
# ends holds the program's state up to a global phase, the Z rotations left on the qubits'
# frames written as RZ or, without RZ in the basis, as RPHI pulses. A measured qubit's last
# rotation changes no outcome, so the states are compared as read out.
@pytest.mark.parametrize("basis", [["CZ", "RPHI", "RZ"], ["CZ", "RPHI"]])
@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("n, measured", [(3, []), (3, [1]), (4, [0, 3]), (4, [2, 1, 0, 3])])
def test_the_chip_form_keeps_the_state_of_unmeasured_qubits(basis, level, n, measured):
    backend = tv.ChipBackend()
    backend.chip_topology, backend.basic_gates = tv.generate_topology("all-to-all", n), basis
    rng = np.random.default_rng([level, n, len(measured)])
    for _ in range(3):
        gates, prog = random_chip_program(rng, n, measured)
        out = tv.transpile(prog, backend, {q: q for q in range(n)}, level)
        assert set(out.count_ops()) <= set(basis)
        assert sorted(map(int, re.findall(r"MEASURE q\[(\d+)\]", out.nuvrelir()))) == sorted(measured)
        want = read_out(numpy_state(gates, n), measured)
        got = read_out(numpy_state(out.gate_operations(), n), measured)
        np.testing.assert_allclose(got, want, atol=1e-9, err_msg=out.nuvrelir())


# Routing moves one or two qubits per gate, controls counted, so a wider gate is refused
# wherever it stands, also where the layout pass finds an exact placement for the
# two-qubit gates around it.
FIVE_LINE = [[0, 1], [1, 2], [2, 3], [3, 4]]
TOFFOLI_TEXT = "QGate(X, targets=[2], controls=[0, 1])"
WIDE_GATE_PROGRAMS = {  # (program, the refused gate as the message names it)
    "first": (lambda: tv.QProg() << tv.TOFFOLI(0, 1, 2) << tv.CNOT(0, 2), TOFFOLI_TEXT),
    "later": (lambda: tv.QProg() << tv.CNOT(0, 2) << tv.TOFFOLI(0, 1, 2), TOFFOLI_TEXT),
    "nested circuit": (lambda: tv.QProg() << tv.CNOT(0, 2) << (tv.QCircuit() << (tv.QCircuit() << tv.TOFFOLI(0, 1, 2))),
                       TOFFOLI_TEXT),
    "circuit control on a CNOT": (lambda: tv.QProg() << tv.CNOT(0, 2) << (tv.QCircuit() << tv.CNOT(0, 1)).control([2]),
                                  "QGate(CNOT, targets=[0, 1], controls=[2])"),
    "circuit controls on an X": (lambda: tv.QProg() << tv.CNOT(0, 2) << (tv.QCircuit() << tv.X(1)).control([0, 2]),
                                 "QGate(X, targets=[1], controls=[0, 2])"),
    "first of two": (lambda: tv.QProg() << tv.CNOT(0, 2) << tv.TOFFOLI(0, 1, 2) << tv.TOFFOLI(3, 4, 0), TOFFOLI_TEXT),
}


@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("program", WIDE_GATE_PROGRAMS)
@pytest.mark.parametrize("passes", [[tv.LayoutPass(), tv.RoutingPass()], [tv.RoutingPass()]], ids=["layout", "search"])
def test_routing_refuses_a_gate_on_three_qubits_wherever_it_stands(program, level, passes):
    make, gate = WIDE_GATE_PROGRAMS[program]
    message = (f"You must send single/double quantum gates into this pass: RoutingPass got {gate} on 3 qubits; "
               "InitPass before it unrolls such gates")
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        tv.Transpiler(passes).transpile(make(), FIVE_LINE, None, level)


def coupler_free_backend():
    backend = tv.ChipBackend()
    backend.basic_gates = ["CZ", "RPHI", "RZ"]
    return backend


def beyond_chip(qubits, nodes):
    """The refusal of a program wider than the largest connected part of the chip, as a pattern."""
    return "^" + re.escape(f"Your circuit contains {qubits} qubits that exceed the topology's range {nodes}: routing "
                           f"by search keeps a program within one connected part of the chip, and the largest has "
                           f"{nodes} nodes") + "$"


# A chip given without couplers ([], or a backend with no edges) runs one-qubit gates only;
# None (or no argument) is no chip, which leaves gates unrouted.
NO_COUPLERS = [
    lambda p: tv.transpile(p, []),
    lambda p: tv.transpile(p, [], None, 2, ["CZ", "RZ", "X1"]),
    lambda p: tv.Transpiler().transpile(p, []),
    lambda p: tv.transpile(p, coupler_free_backend()),
    lambda p: tv.RoutingPass().run(p, []).prog,
    lambda p: tv.RoutingPass().run(p.to_circuit(), []).prog,
]


@pytest.mark.parametrize("entry", NO_COUPLERS)
def test_a_chip_without_couplers_takes_one_qubit_gates_only(entry):
    with pytest.raises(ValueError, match=beyond_chip(2, 0)):
        entry(measured([tv.H(0), tv.CZ(0, 3), tv.X(5)], 1))
    with pytest.raises(ValueError, match=beyond_chip(3, 0)):
        entry(measured([tv.TOFFOLI(0, 1, 2)], 1))
    out = entry(measured([tv.H(0), tv.X(5), tv.RX(3, 0.2)], 1))
    assert {len(g.qubits()) for g in out.gate_operations()} == {1}
    assert sorted({q for g in out.gate_operations() for q in g.qubits()}) == [0, 3, 5]


def test_a_chip_without_couplers_refuses_two_qubit_gates_in_any_body():
    loop = tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([0], [tv.H(1), tv.CZ(1, 2)]))
    with pytest.raises(ValueError, match=beyond_chip(2, 0)):
        tv.transpile(loop, [])
    assert tv.transpile(loop).kind() == loop.kind()  # no chip: bodies transpiled unrouted
    assert tv.transpile(measured([tv.CZ(0, 3)], 1)).count_ops() == {"CZ": 1}


def two_qubit_unitary(gates):
    """The 4x4 matrix of gates on qubits 0 and 1 (qubit 0 the least significant bit)."""
    u = np.eye(4, dtype=complex)
    for g in gates:
        m = np.asarray(g.matrix(True))
        if len(g.qubits()) == 1:
            m = np.kron(np.eye(2), m) if g.qubits() == [0] else np.kron(m, np.eye(2))
        u = m @ u
    return u


# At level 2 with a chip, a block is replaced by its one-qubit factors only when they
# rebuild it within 1e-9 in every entry: a controlled phase alone in its block goes up to
# an angle of exactly 2e-9 (its split misses by half the angle), and stays above it.
@pytest.mark.parametrize("theta, two_qubit_gates", [
    (1e-12, 0), (1e-9, 0), (2e-9, 0), (-2e-9, 0), (np.nextafter(2e-9, 1), 1), (-np.nextafter(2e-9, 1), 1),
    (3e-9, 1), (2e-6, 1),
])
@pytest.mark.parametrize("spelling", ["CP", "CR"])
def test_a_tiny_controlled_phase_leaves_no_two_qubit_gate(theta, two_qubit_gates, spelling):
    prog = tv.QProg("QINIT 2\n%s q[0],q[1],(%r)" % (spelling, float(theta)))
    out = tv.transpile(prog, [[0, 1]], {0: 0, 1: 1}, 2).gate_operations()
    assert sum(len(g.qubits()) == 2 for g in out) == two_qubit_gates
    expected = np.diag([1, 1, 1, np.exp(1j * theta)])
    got = two_qubit_unitary(out)
    phase = np.vdot(expected.ravel(), got.ravel())
    assert np.abs(got - phase / abs(phase) * expected).max() <= 1e-9 * (1 + 1e-6)


@pytest.mark.parametrize("matrix, qubits, message", [
    (np.eye(3), None, "decompose: Matrix dimension must be a positive power of 2."),
    (np.eye(4)[:, :2], None, "decompose: The matrix must be a square matrix."),
    (np.eye(4), [0, 1, 2], "decompose: The number of qubits: 3,but the number corresponding to the matrix is 2"),
    (np.eye(4), [1, 1], "input repeated qubits, need check"),
    (np.eye(8), [2, 0, 2], "input repeated qubits, need check"),
    (np.full((2, 2), np.nan), None, "is not a unitary matrix"),
])
def test_decompose_matrix_errors(matrix, qubits, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        tv.decompose(matrix, ["CNOT", "RZ", "X1"], qubits)


def test_decompose_matrix_on_given_qubits():
    rng = np.random.default_rng(3)
    q, r = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))
    u = q * (np.diag(r) / abs(np.diag(r)))
    c = tv.decompose(u, ["CZ", "RZ", "X1"], [3, 1])
    assert set(c.qubits()) == {1, 3}
    assert {g.name() for g in c.gate_operations()} <= {"CZ", "RZ", "X1"}


def haar_unitary(dim, seed):
    rng = np.random.default_rng(seed)
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / abs(np.diag(r)))


def placed(u, qubits):
    """`u` with bit k of its index on qubits[k], over the qubits 0 .. n-1 they list."""
    local = [sum(((i >> q) & 1) << k for k, q in enumerate(qubits)) for i in range(len(u))]
    return u[np.ix_(local, local)]


CNOT_0_1 = np.eye(4)[[0, 3, 2, 1]]  # control qubit 0 (bit 0), target qubit 1


# Bit k of the matrix goes to qubits[k], whatever the order of the list; checked against
# the matrix moved onto the qubits by numpy (the basis rules may leave a global phase).
@pytest.mark.parametrize("u, qubits", [
    (haar_unitary(8, 80), [2, 0, 1]),
    (haar_unitary(8, 81), [1, 2, 0]),
    (haar_unitary(8, 82), [0, 1, 2]),
    (CNOT_0_1, [1, 0]),
], ids=["random on 2, 0, 1", "random on 1, 2, 0", "random sorted", "CNOT reversed"])
@pytest.mark.parametrize("basis", [["CNOT", "U3"], ["CZ", "RZ", "X1"], ["CZ", "U4"]], ids=str)
def test_decompose_matrix_keeps_the_qubit_order(u, qubits, basis):
    got = tv.decompose(u, basis, qubits).matrix()
    want = placed(u, qubits)
    assert abs(np.vdot(want, got)) / len(u) == pytest.approx(1, abs=1e-9)


# A basis that names no gate reaches none: every form that translates refuses it as it
# refuses a basis that cannot reach U4. transpile's None alone leaves the gates untranslated.
EMPTY_BASIS = {
    "decompose program": lambda p: tv.decompose(p, []),
    "decompose circuit": lambda p: tv.decompose(p.to_circuit(), []),
    "decompose matrix": lambda p: tv.decompose(np.eye(4), []),
    "transpile": lambda p: tv.transpile(p, LINE, None, 1, []),
    "transpile without a chip": lambda p: tv.transpile(p, None, None, 2, []),
    "Transpiler list": lambda p: tv.Transpiler([]).transpile(p, None, None, 0, []),
    "backend": lambda p: tv.transpile(p, tv.ChipBackend()),
    "rule search": lambda p: tv.basic_search(["H"], []),
}


@pytest.mark.parametrize("entry", EMPTY_BASIS.values(), ids=EMPTY_BASIS.keys())
def test_an_empty_basis_is_refused_in_every_form(entry):
    prog = tv.QProg() << tv.TOFFOLI(0, 1, 2) << tv.CNOT(0, 2)
    with pytest.raises(ValueError, match="^Cannot convert to the current basic gates$"):
        entry(prog)


def test_none_leaves_a_transpiled_program_untranslated():
    prog = tv.QProg() << tv.TOFFOLI(0, 1, 2)
    assert set(tv.transpile(prog, None, None, 0, None).count_ops()) == {"CNOT", "H", "T"}


def qft(n):
    prog = tv.QProg()
    for i in range(n):
        prog << tv.H(i)
        for j in range(i + 1, n):
            prog << tv.CP(j, i, np.pi / 2 ** (j - i))
    return prog


def ghz_toffoli(n):
    prog = tv.QProg()
    prog << tv.H(0) << tv.RY(1, 0.7)
    for q in range(n - 1):
        prog << tv.CNOT(q, q + 1)
    prog << tv.TOFFOLI(0, 1, n - 1) << tv.ECHO(2)
    return prog


def oracle_layers(n):
    rng = np.random.default_rng(n)
    prog = tv.QProg()
    for layer in range(2):
        for q in range(layer, n - 1, 2):
            z = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
            u, r = np.linalg.qr(z)
            prog << tv.QOracle([q, q + 1], u * (np.diag(r) / abs(np.diag(r))))
    prog << tv.QOracle([0, 2, 4], np.linalg.qr(rng.normal(size=(8, 8)))[0].astype(complex))
    return prog


def distribution(prog):
    """Exact distribution of the classical bits from the final state."""
    qvm = tv.CPUQVM()
    qvm.run(prog, 0)
    probs = np.abs(qvm.result().state) ** 2
    pairs = sorted((int(c), int(q)) for q, c in re.findall(r"MEASURE q\[(\d+)\],c\[(\d+)\]", prog.nuvrelir()))
    out = {}
    for i, p in enumerate(probs):
        key = tuple((i >> q) & 1 for _, q in pairs)
        out[key] = out.get(key, 0.0) + p
    return {k: v for k, v in out.items() if v > 1e-12}


def zz_phase(a, b, theta, spelling):
    """exp(-i theta/2 Z_a Z_b) as one RZZ or as CNOT, RZ, CNOT."""
    if spelling == "rzz":
        return [tv.RZZ(a, b, theta)]
    return [tv.CNOT(a, b), tv.RZ(b, theta), tv.CNOT(a, b)]


def qaoa(n, spelling, layers=2, seed=6):
    """QAOA on a ring with chords: H, then per layer a ZZ phase on every edge and RX on every qubit."""
    rng = np.random.default_rng(seed)
    edges = [(q, (q + 1) % n) for q in range(n)] + [(q, (q + n // 2) % n) for q in range(0, n // 2, 2)]
    prog = tv.QProg()
    for q in range(n):
        prog << tv.H(q)
    for _ in range(layers):
        for a, b in edges:
            for g in zz_phase(a, b, float(rng.uniform(0, np.pi)), spelling):
                prog << g
        for q in range(n):
            prog << tv.RX(q, float(rng.uniform(0, np.pi)))
    return prog


def tied_and_free(n):
    """A triangle of two-qubit gates on 0, 1, 2, which routing must search for, and qubits
    3 .. n-1 that no two-qubit gate ties to, turned before and after it."""
    prog = tv.QProg()
    for q in range(n):
        prog << tv.RY(q, 0.3 + 0.4 * q)
    prog << tv.CNOT(0, 1) << tv.RX(3, 0.5) << tv.CNOT(1, 2) << tv.CNOT(2, 0) << tv.H(n - 1) << tv.CP(0, 1, 0.7)
    for q in range(3, n):
        prog << tv.RY(q, 1.1 * q)
    return prog


FAMILIES = {"qft": qft, "ghz_toffoli": ghz_toffoli, "oracles": oracle_layers, "tied_and_free": tied_and_free,
            "qaoa_rzz": lambda n: qaoa(n, "rzz"), "qaoa_cx": lambda n: qaoa(n, "cx")}
# A heavy-hex cell with a tail: five-qubit programs occupy part of it.
HEAVY = [[q, (q + 1) % 6] for q in range(6)] + [[2, 6], [6, 7], [7, 8]]
TOPOLOGIES = {"none": None, "line": [[q, q + 1] for q in range(4)], "grid": tv.generate_topology("square", 4),
              "heavy": HEAVY}
BASES = {"untranslated": None, "cx": ["CNOT", "RZ", "X1"], "cz": ["CZ", "RZ", "X1"]}
PASS_THROUGH = {"BARRIER", "ECHO", "IDLE"}
UNOPTIMISED = tv.Transpiler([tv.InitPass(), tv.LayoutPass(), tv.RoutingPass()])


@pytest.mark.parametrize("transpiler", ["default", "unoptimised"])
@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("topology", TOPOLOGIES)
@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("basis", BASES)
def test_transpiled_programs_fit_the_chip_and_keep_the_distribution(transpiler, family, topology, level, basis):
    prog = FAMILIES[family](5)
    for q in range(5):
        prog << tv.QMeasure(q, q)
    edges = TOPOLOGIES[topology]
    t = tv.Transpiler() if transpiler == "default" else UNOPTIMISED
    out = t.transpile(prog, edges, None, level, BASES[basis])
    coupled = {tuple(sorted(e)) for e in edges} if edges else None
    for g in out.gate_operations():
        qubits = g.qubits()
        assert len(qubits) <= 2 or g.name() in PASS_THROUGH, g.name()
        if len(qubits) == 2 and coupled is not None:
            assert tuple(sorted(qubits)) in coupled
        if BASES[basis] is not None:
            assert g.name() in set(BASES[basis]) | PASS_THROUGH
    assert len(out.measure_qubits()) == 5
    expect, got = distribution(prog), distribution(out)
    assert expect.keys() == got.keys()
    for k in expect:
        assert got[k] == pytest.approx(expect[k], abs=1e-9)


def random_network(pairs, n=5, seed=9):
    """`pairs` CNOTs on random pairs of n qubits, each qubit turned by a random RX, RY or RZ
    before each of its CNOTs, then every qubit measured."""
    rng = np.random.default_rng([seed, pairs])
    turns = [tv.RX, tv.RY, tv.RZ]
    prog = tv.QProg()
    for _ in range(pairs):
        a, b = (int(q) for q in rng.choice(n, 2, replace=False))
        for q in (a, b):
            prog << turns[rng.integers(3)](q, float(rng.uniform(-np.pi, np.pi)))
        prog << tv.CNOT(a, b)
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


# Long programs at level 2 take other paths of the routing search: past 150 two-qubit
# gates it routes the program again segment by segment, past 1000 its layout refinement
# reads the opening gates alone. The result fits the chip, keeps the distribution and is
# the same on one thread as on several.
@pytest.mark.parametrize("pairs", [160, 1100])
@pytest.mark.parametrize("topology", ["line", "heavy"])
def test_long_programs_route_to_the_chip_alike_on_any_thread_count(pairs, topology):
    prog, edges = random_network(pairs), TOPOLOGIES[topology]
    outs = []
    before = tv.get_num_threads()
    try:
        for threads in (1, 4):
            tv.set_num_threads(threads)
            outs.append(tv.transpile(prog, edges, None, 2, ["CNOT", "U3"]))
    finally:
        tv.set_num_threads(before)
    assert outs[0].nuvrelir() == outs[1].nuvrelir()
    coupled = {tuple(sorted(e)) for e in edges}
    assert all(tuple(sorted(g.qubits())) in coupled for g in outs[0].gate_operations() if len(g.qubits()) == 2)
    expect, got = distribution(prog), distribution(outs[0])
    assert expect.keys() == got.keys()
    for k in expect:
        assert got[k] == pytest.approx(expect[k], abs=1e-9)


# A heavy-hex chip of two rows of seven joined by three bridges, listed three ways: each
# coupler once, each both ways (reversed ones first, shuffled), each two or three times
# either way round in a shuffled order. The same chip must give the same gates.
HEAVY_ROWS = [[r * 7 + c, r * 7 + c + 1] for r in range(2) for c in range(6)] + \
    [[c, 14 + k] for k, c in enumerate((0, 3, 6))] + [[14 + k, 7 + c] for k, c in enumerate((0, 3, 6))]


def chip_listings(edges, seed=4):
    rng = np.random.default_rng(seed)
    reversed_first = [[b, a] for a, b in edges]
    rng.shuffle(reversed_first)
    repeats = [[a, b] if rng.random() < 0.5 else [b, a] for a, b in edges for _ in range(rng.integers(2, 4))]
    rng.shuffle(repeats)
    return {"once": edges, "both": reversed_first + edges, "repeats": repeats}


def two_qubit_gates(prog):
    return [(g.name(), g.qubits()) for g in prog.gate_operations() if len(g.qubits()) == 2]


@pytest.mark.parametrize("level", [0, 1, 2])
def test_every_listing_of_a_chip_gives_the_same_two_qubit_gates(level):
    rng = np.random.default_rng(8)
    prog = tv.QProg()
    for _ in range(40):
        a, b = rng.choice(10, 2, replace=False)
        prog << tv.RY(int(a), float(rng.uniform(-3, 3))) << tv.CNOT(int(a), int(b))
    outs = {name: two_qubit_gates(tv.transpile(prog, edges, None, level, ["CZ", "RZ", "X1"]))
            for name, edges in chip_listings(HEAVY_ROWS).items()}
    assert outs["both"] == outs["once"]
    assert outs["repeats"] == outs["once"]


# Gates on one pair in a run are one interaction however they are spelled: a ZZ phase as
# RZZ or as CNOT, RZ, CNOT routes to the same two-qubit gates on the same pairs, in the same
# order, whatever one-qubit gates lie between (so not only where ties happen to fall alike).
@pytest.mark.parametrize("n", [6, 8, 10, 12, 14])
def test_both_spellings_of_a_zz_phase_route_to_the_same_two_qubit_gates(n):
    gates = {spelling: [(name, sorted(qubits)) for name, qubits in
                        two_qubit_gates(tv.transpile(qaoa(n, spelling), HEAVY_ROWS, None, 2, ["CZ", "RZ", "X1"]))]
             for spelling in ("rzz", "cx")}
    assert gates["cx"] == gates["rzz"]


# Branch and loop bodies routed for a chip must start and end on one placement, so that a
# second and third run of a body (or the other branch) finds its qubits where the last
# run left them. Qubits: data 0 and 1, a two-bit counter 2 (low) and 3, flag 4 read into
# bit 4. The placements put the data qubits far apart and the counter's Toffoli on a
# bent path, so every body needs SWAPs.
PLACEMENTS = {"none": None, "line": {0: 0, 1: 4, 2: 2, 3: 1, 4: 3}, "grid": {0: 0, 1: 8, 2: 4, 3: 1, 4: 7},
              "heavy": {0: 0, 1: 8, 2: 3, 3: 1, 4: 6}}
# The branches leave the flag alone: its node is one the transpiler sees as spare.


def flag_or_counter():
    """flag ^= (counter != 0)"""
    return [tv.X(2), tv.X(3), tv.TOFFOLI(2, 3, 4), tv.X(4), tv.X(2), tv.X(3)]


def counted_loop(runs, spelling):
    """A loop whose body runs `runs` times: it counts down and reads counter != 0 into the flag bit."""
    body = [tv.CNOT(0, 1), tv.RY(1, 0.3), *zz_phase(0, 1, 0.8, spelling), tv.CZ(1, 0), tv.SWAP(0, 1), tv.T(0),
            tv.X(2), tv.CNOT(2, 3)]
    body += flag_or_counter() + [tv.QMeasure(4, 4)] + flag_or_counter()
    prep = [("x", 4), ("measure", 4), ("x", 4)] + [("x", 2 + k) for k in range(2) if runs >> k & 1]
    return prep, tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([4], body)), [[]]


def alternating_branch(runs, spelling):
    """A QIF/QELSE run `runs` times, taking the two branches in turn (the flag flips before each)."""
    branch = tv.QProg.from_qprog_qifnode(tv.QIFNode(
        [4], [tv.CNOT(0, 1), tv.RX(1, 0.7), *zz_phase(1, 0, 0.5, spelling), tv.CNOT(2, 3)],
        else_nodes=[tv.CZ(1, 0), tv.H(1), *zz_phase(3, 0, 1.1, spelling), tv.CNOT(3, 0)]))
    return [], branch, [[("x", 4), ("measure", 4)]] * runs


def final_state(prep, control, between, placement):
    """The state after prep, then `control` once after each step of `between`; prep and
    steps act on the qubits where `placement` puts them."""
    at = (lambda q: q) if placement is None else placement.__getitem__
    build = {"x": lambda q: tv.X(at(q)), "measure": lambda q: tv.QMeasure(at(q), q)}
    prog = tv.QProg()
    prog << tv.RY(at(0), 0.9) << tv.RY(at(1), 2.1)
    for kind, q in prep:
        prog << build[kind](q)
    for step in between:
        for kind, q in step:
            prog << build[kind](q)
        prog << control
    qvm = tv.CPUQVM()
    qvm.run(prog, 1)  # every measurement reads a definite bit: one shot is the exact outcome
    return np.asarray(qvm.result().state)


@pytest.mark.parametrize("runs", [2, 3])
@pytest.mark.parametrize("make", [counted_loop, alternating_branch])
@pytest.mark.parametrize("spelling", ["rzz", "cx"])
@pytest.mark.parametrize("topology", TOPOLOGIES)
@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("basis", BASES)
def test_branch_and_loop_bodies_keep_their_placement(runs, make, spelling, topology, level, basis):
    prep, control, between = make(runs, spelling)
    placement = PLACEMENTS[topology]
    given = placement and {q: p for q, p in placement.items() if q in control.qubits()}
    out = tv.Transpiler().transpile(control, TOPOLOGIES[topology], given, level, BASES[basis])
    assert out.kind() == control.kind()
    expect = final_state(prep, control, between, None)
    got = final_state(prep, out, between, placement)
    placed = np.zeros(max(len(got), 32), complex)  # the expected state on the placement's qubits
    for x, amplitude in enumerate(expect):
        placed[sum((x >> q & 1) << p for q, p in (placement or {q: q for q in range(5)}).items())] = amplitude
    assert abs(np.vdot(placed[:len(got)], got)) == pytest.approx(1, abs=1e-9)


def test_chip_backend_and_decompose_of_programs():
    prog = qft(4)
    prog << tv.TOFFOLI(0, 1, 3)
    backend = tv.ChipBackend()
    backend.chip_topology = [[0, 1], [1, 2], [2, 3]]
    backend.basic_gates = ["CZ", "RPHI"]
    out = UNOPTIMISED.transpile(prog, backend)
    assert set(out.count_ops()) <= {"CZ", "RPHI"}
    d = tv.decompose(prog, ["CNOT", "RZ", "X1"])
    assert isinstance(d, tv.QProg) and set(d.count_ops()) <= {"CNOT", "RZ", "X1"}
    loop = tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([0], [tv.H(0)]))
    with pytest.raises(ValueError, match="branch or loop"):
        tv.decompose(loop, ["CNOT"])
    holder = tv.QProg()
    holder << tv.H(0) << loop
    for call in (lambda: UNOPTIMISED.transpile(holder), lambda: UNOPTIMISED.transpile(loop, backend)):
        with pytest.raises(ValueError, match="branch or loop"):
            call()
    # The loop itself is transpiled body by body.
    assert UNOPTIMISED.transpile(loop, None, None, 1, ["CZ", "RZ", "X1"]).kind() == 1


def test_default_entries_and_circuit_decomposition():
    prog = qft(4)
    prog << tv.TOFFOLI(0, 1, 3)
    backend = tv.ChipBackend()
    backend.chip_topology = [[0, 1], [1, 2], [2, 3]]
    backend.basic_gates = ["CZ", "RPHI"]
    assert set(tv.transpile(prog, backend).count_ops()) <= {"CZ", "RPHI"}
    assert set(tv.transpile(prog, None, None, 2, ["CNOT", "RZ", "X1"]).count_ops()) <= {"CNOT", "RZ", "X1"}
    with pytest.raises(ValueError, match="optimization_level only supports 0,1,2"):
        tv.transpile(prog, optimization_level=3)
    # Placements that do not fit and bases that cannot be reached are bad input too.
    with pytest.raises(ValueError, match=beyond_chip(4, 3)):
        tv.transpile(prog, LINE)
    for call in (lambda: tv.transpile(measured([tv.U1(0, 0.1)], 1), None, None, 1, ["RZ"]),
                 lambda: tv.decompose(measured([tv.U1(0, 0.1)], 1), ["RZ"])):
        with pytest.raises(ValueError, match="^Cannot convert to the current basic gates$"):
            call()
    circuit = prog.to_circuit()
    c = tv.decompose(circuit, ["CZ", "RZ", "X1"])
    assert isinstance(c, tv.QCircuit) and set(c.count_ops()) <= {"CZ", "RZ", "X1"}
    np.testing.assert_allclose(abs(np.trace(c.matrix().conj().T @ circuit.matrix())) / 16, 1, atol=1e-9)


@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("basis", [["CNOT", "U3"], ["CZ", "RZ", "X1"], ["CZ", "RPHI", "RZ"]])
@pytest.mark.parametrize("control, target, dagger", [(1, 0, False), (0, 1, True)])
def test_controlled_one_qubit_oracle_is_translated(level, basis, control, target, dagger):
    rng = np.random.default_rng(level)
    u, r = np.linalg.qr(rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2)))
    gate = tv.QOracle([target], u * (np.diag(r) / abs(np.diag(r)))).control([control])
    circuit = tv.QCircuit()
    circuit << (gate.dagger() if dagger else gate)
    out = tv.transpile(tv.QProg(circuit), None, None, level, basis).to_circuit()
    assert set(out.count_ops()) <= set(basis)
    np.testing.assert_allclose(abs(np.trace(out.matrix().conj().T @ circuit.matrix())) / 4, 1, atol=1e-9)


# A barrier in a controlled circuit takes none of the circuit's controls: it is no gate.
# Such a program then goes every route as its twin does, whose gates carry the controls
# themselves beside a bare barrier: the same gates, barrier kept or dropped alike, and the
# circuit's unitary up to a global phase and the wires the placement and routing choose.
BARRIER_0 = tv.QGate(tv.GateType.BARRIER, [0])
CONTROLLED_BLOCK = np.eye(8, dtype=complex)  # RX(0.4) H on qubit 0 when qubits 1 and 2 are 1
CONTROLLED_BLOCK[6:, 6:] = np.array([[np.cos(0.2), -1j * np.sin(0.2)], [-1j * np.sin(0.2), np.cos(0.2)]]) @ \
    np.array([[1, 1], [1, -1]]) / np.sqrt(2)


def on_wires(u, starts, ends):
    """u on qubits that start on the wires `starts` (qubit q on starts[q]) and end on `ends`."""
    def moved(wires):
        return [sum(((i >> q) & 1) << w for q, w in enumerate(wires)) for i in range(len(u))]
    out = np.empty_like(u)
    out[np.ix_(moved(ends), moved(starts))] = u
    return out


# id: (the route, whether it keeps a barrier of an uncontrolled circuit)
BARRIER_ROUTES = {
    "no chip": (lambda p: tv.transpile(p, None, None, 1, ["CNOT", "U3"]), True),
    "no chip, untranslated": (lambda p: tv.transpile(p, None, None, 2, None), True),
    "all-to-all": (lambda p: tv.transpile(p, tv.generate_topology("all-to-all", 3), None, 1, ["CZ", "RZ", "X1"]),
                   True),
    "line": (lambda p: tv.transpile(p, LINE, None, 1, ["CNOT", "U3"]), False),
    "line, level 2": (lambda p: tv.transpile(p, LINE, None, 2, ["CZ", "RZ", "X1"]), False),
    "chip backend": (lambda p: tv.transpile(p, chip_backend(tv.generate_topology("all-to-all", 3))), True),
    "chip backend, line": (lambda p: tv.transpile(p, chip_backend(LINE)), False),
    "decompose": (lambda p: tv.decompose(p, ["CNOT", "U3"]), True),
    "decompose circuit": (lambda p: tv.QProg(tv.decompose(p.to_circuit(), ["CNOT", "U3"])), False),
}


@pytest.mark.parametrize("route, keeps", BARRIER_ROUTES.values(), ids=BARRIER_ROUTES.keys())
def test_a_barrier_in_a_controlled_circuit_takes_no_controls(route, keeps):
    inner = tv.QCircuit() << tv.H(0) << BARRIER_0 << tv.RX(0, 0.4)
    prog = tv.QProg() << inner.control([1, 2])
    twin = tv.QProg() << tv.H(0).control([1, 2]) << BARRIER_0 << tv.RX(0, 0.4).control([1, 2])
    out = route(prog)
    assert out.to_nuvrelir() == route(twin).to_nuvrelir()
    barriers = [g.qubits() for g in out.gate_operations() if g.gate_type() == tv.GateType.BARRIER]
    if keeps:
        assert [len(b) for b in barriers] == [1]  # on the wire of qubit 0 alone
    got = out.to_circuit().matrix()
    wires = list(itertools.permutations(range(3)))
    assert max(abs(np.vdot(on_wires(CONTROLLED_BLOCK, a, b), got)) / 8
               for a in wires for b in wires) == pytest.approx(1, abs=1e-9)


def test_a_controlled_barrier_keeps_the_circuits_matrix_and_simulation():
    c = (tv.QCircuit() << tv.H(0) << BARRIER_0 << tv.RX(0, 0.4)).control([1, 2])
    np.testing.assert_allclose(c.matrix(), CONTROLLED_BLOCK, atol=1e-12)
    rng = np.random.default_rng(84)
    psi = rng.normal(size=8) + 1j * rng.normal(size=8)
    psi /= np.linalg.norm(psi)
    qvm = tv.CPUQVM()
    qvm.init_state(psi)
    np.testing.assert_allclose(qvm.evolve(c), CONTROLLED_BLOCK @ psi, atol=1e-12)


def certain_program(rng, n, length, bits):
    """X, CNOT and SWAP gates and measurements into `bits` bits all along: every outcome is
    certain, and most bits are written several times from several qubits."""
    prog = tv.QProg()
    for _ in range(length):
        r = rng.random()
        if r < 0.15:
            prog << tv.X(int(rng.integers(n)))
        elif r < 0.5:
            prog << tv.CNOT(*map(int, rng.choice(n, 2, replace=False)))
        elif r < 0.6:
            prog << tv.SWAP(*map(int, rng.choice(n, 2, replace=False)))
        else:
            prog << tv.QMeasure(int(rng.integers(n)), int(rng.integers(bits)))
    return prog


def certain_counts(prog):
    qvm = tv.CPUQVM()
    qvm.run(prog, 4)
    return qvm.result().counts


SEVEN = [[q, q + 1] for q in range(6)]
MEASURED_ROUTES = {
    **{f"run {method}": (lambda method: lambda p, m: tv.RoutingPass().run(p, SEVEN, m or {}, method).prog)(method)
       for method in ("default", "lookahead", "decay")},
    **{f"transpile {level}": (lambda level: lambda p, m: tv.transpile(p, SEVEN, m, level, ["CNOT", "U3"]))(level)
       for level in (0, 1, 2)},
    **{f"backend {level}": (lambda level: lambda p, m: tv.transpile(p, chip_backend(SEVEN), m, level))(level)
       for level in (0, 1, 2)},
}


# A bit holds the outcome of the last measurement into it. Routing places a one-qubit gate
# only where the next gate on its qubit needs it, and used to let a measurement overtake an
# earlier one into the same bit on another qubit, so the bit read the wrong one.
@pytest.mark.parametrize("route", MEASURED_ROUTES.values(), ids=MEASURED_ROUTES.keys())
def test_measurements_into_one_bit_keep_their_order_through_routing(route):
    rng = np.random.default_rng(90)
    for _ in range(30):
        prog = certain_program(rng, int(rng.integers(3, 7)), int(rng.choice([8, 16, 24])), int(rng.integers(1, 3)))
        want = certain_counts(prog)
        for mapping in (None, {q: q for q in prog.qubits()}):
            assert certain_counts(route(prog, mapping)) == want, (prog.to_nuvrelir(), mapping)


def cnot_count(prog):
    return prog.count_ops().get("CNOT", 0)


def program_of(ops):
    prog = tv.QProg()
    for op in ops:
        prog << (op[1] if op[0] == "gate" else tv.QMeasure(op[1], op[2]))
    return prog


def g(gate):
    return ("gate", gate)


def bit_distribution(ops, n, bits):
    """Exact distribution of the classical bits after ops (barriers read as nothing)."""
    return exact_bit_distribution([op for op in ops if op[0] != "gate" or op[1].name() != "BARRIER"], n, bits)


def m(q, c=None):
    return ("measure", q, q if c is None else c)


# At the default level a program's SWAP is a relabelling wherever routing runs, and a
# diagonal gate whose qubits are all measured next goes: the counts stay. Each row: the
# program, then the two-qubit gates left on a 3-node line and without a chip (where no
# routing runs and the SWAP stays, three CNOTs, unless block resynthesis takes it).
MEASURED_ENDS = {
    "H, SWAP, CNOT": ([g(tv.H(0)), g(tv.SWAP(0, 1)), g(tv.CNOT(1, 2)), m(0), m(1), m(2)], 1, 4),
    "swap then its pair measured": ([g(tv.H(0)), g(tv.CNOT(0, 1)), g(tv.SWAP(0, 1)), m(0), m(1)], 1, 2),
    "diagonals on both qubits": ([g(tv.H(0)), g(tv.H(1)), g(tv.CZ(0, 1)), g(tv.CP(1, 2, 0.4)),
                                  g(tv.RZZ(0, 2, 0.7)), m(0), m(1), m(2)], 0, 0),
    "one-qubit diagonals behind": ([g(tv.H(0)), g(tv.CNOT(0, 1)), g(tv.T(0)), g(tv.CZ(0, 1)), g(tv.S(1)),
                                    g(tv.RZ(0, 0.3)), g(tv.P(1, 0.2)), g(tv.U1(0, 0.1)), g(tv.Z(1)), m(0), m(1)],
                                   1, 1),
    "swap in front of a diagonal": ([g(tv.H(0)), g(tv.H(2)), g(tv.CZ(0, 2)), g(tv.SWAP(0, 1)), g(tv.CP(1, 2, 0.9)),
                                     m(0), m(1), m(2)], 0, 4),
    "a gate after on one qubit": ([g(tv.H(0)), g(tv.H(1)), g(tv.CZ(0, 1)), g(tv.H(1)), m(0), m(1)], 1, 1),
    "partially measured": ([g(tv.H(0)), g(tv.H(1)), g(tv.RZZ(0, 1, 0.8)), m(0)], 2, 2),
    "measured between": ([g(tv.H(0)), g(tv.H(1)), g(tv.CZ(0, 1)), m(0), g(tv.H(1)), m(1)], 1, 1),
    "measured, a gate, measured again": ([g(tv.H(0)), g(tv.H(1)), g(tv.CP(0, 1, 1.2)), m(0), m(1), g(tv.H(0)),
                                          g(tv.CNOT(0, 1)), m(0, 2), m(1, 3)], 1, 1),
    "a barrier between": ([g(tv.H(0)), g(tv.H(1)), g(tv.CZ(0, 1)), g(tv.QGate(tv.GateType.BARRIER, [0, 1])),
                           m(0), m(1)], 1, 1),
    "controlled diagonal": ([g(tv.H(0)), g(tv.H(1)), g(tv.RZ(1, 0.5).control([0])), m(0), m(1)], 0, 0),
    "not diagonal": ([g(tv.H(0)), g(tv.CNOT(0, 1)), g(tv.RX(1, 0.3)), m(0), m(1)], 1, 1),
}


@pytest.mark.parametrize("ops, on_line, unrouted", MEASURED_ENDS.values(), ids=MEASURED_ENDS.keys())
@pytest.mark.parametrize("form", ["coupling map", "backend"])
def test_default_level_relabels_swaps_and_drops_diagonals_before_measurements(ops, on_line, unrouted, form):
    prog = program_of(ops)
    bits = 1 + max(op[2] for op in ops if op[0] == "measure")
    want = bit_distribution(ops, 3, bits)
    line = [[0, 1], [1, 2]]
    if form == "backend":
        chip = tv.ChipBackend()
        chip.chip_topology, chip.basic_gates = line, ["CNOT", "U3"]
        outs = [(tv.transpile(prog, chip), on_line)]
    else:
        outs = [(tv.transpile(prog, line, None, 2, ["CNOT", "U3"]), on_line),
                (tv.transpile(prog, None, None, 2, ["CNOT", "U3"]), unrouted)]
    for out, pairs in outs:
        assert cnot_count(out) == pairs, out.to_nuvrelir()
        assert_same_distribution(want, bit_distribution(ops_of(out), 3, bits))


def assert_same_distribution(want, got):
    assert got.keys() == want.keys()
    for key in want:
        assert got[key] == pytest.approx(want[key], abs=1e-9)


# Random programs of SWAPs, diagonal and other gates with measurements along the way, each
# ending in a layer of diagonal gates (some on pairs) before its final measurements,
# through the default call on small chips, into a basis and untranslated: the counts stay.
@pytest.mark.parametrize("chip", ["line", "grid", "heavy"])
@pytest.mark.parametrize("basis", [None, ["CNOT", "U3"]], ids=["untranslated", "cx"])
def test_the_default_call_keeps_the_counts_of_random_measured_programs(chip, basis):
    rng = np.random.default_rng([len(chip), basis is None])
    edges = TOPOLOGIES[chip]
    nodes = 1 + max(max(e) for e in edges)
    diagonal = [lambda a, b: tv.CZ(a, b), lambda a, b: tv.CP(a, b, rng.uniform(-3, 3)),
                lambda a, b: tv.RZZ(a, b, rng.uniform(-3, 3)), lambda a, b: tv.T(a), lambda a, b: tv.RZ(b, 0.4)]
    for _ in range(12):
        n = int(rng.integers(3, 6))
        _, ops = random_program(rng, n, False, rng.random() < 0.5)
        layer = [("gate", diagonal[rng.integers(len(diagonal))](*map(int, rng.choice(n, 2, replace=False))))
                 for _ in range(int(rng.integers(1, 4)))]
        ops = ops[:-n] + layer + ops[-n:]
        out = tv.transpile(program_of(ops), edges, None, 2, basis)
        assert all(sorted(g.qubits()) in map(sorted, edges) for g in out.gate_operations(True)), out.to_nuvrelir()
        assert_same_distribution(bit_distribution(ops, n, n + 2), bit_distribution(ops_of(out), nodes, n + 2))


# The bodies of branch and loop programs keep their SWAPs and their diagonal gates before
# measurements, with or without a chip: each body starts and ends on one placement, and a
# later iteration may read what the next one would have dropped. Without a chip SWAPs stay
# anyway, and the CZ alone shows it.
BODY_FORMS = {"loop": lambda body: tv.QProg.from_qprog_qwhilenode(tv.QWhileNode([2], body)),
              "branch": lambda body: tv.QProg.from_qprog_qifnode(tv.QIFNode([2], body))}


@pytest.mark.parametrize("make", BODY_FORMS.values(), ids=BODY_FORMS.keys())
@pytest.mark.parametrize("chip, swap, cnots", [([[0, 1], [1, 2]], True, 2), (None, False, 1)], ids=["chip", "no chip"])
def test_bodies_of_branches_and_loops_keep_swaps_and_diagonals(make, chip, swap, cnots):
    body = [tv.H(0), tv.H(1)] + [tv.SWAP(0, 1)] * swap + [tv.CZ(0, 1), tv.QMeasure(0, 0), tv.QMeasure(1, 1)]
    out = tv.transpile(make(body), chip, None, 2, ["CNOT", "U3"])
    assert out.count_ops().get("CNOT", 0) >= cnots, out.to_nuvrelir()  # relabelled and dropped: none


def heavy_hex_127():
    """A 127-node heavy-hex chip: seven lines of nodes, each followed by the bridges that join
    it to the next, at every fourth column from column 0 below even lines and 2 below odd."""
    spans = [(0, 13)] + [(0, 14)] * 5 + [(1, 14)]
    places = []
    for r, (first, last) in enumerate(spans):
        places += [(2 * r, c) for c in range(first, last + 1)]
        if r + 1 < len(spans):
            places += [(2 * r + 1, c) for c in range(max(first, spans[r + 1][0]), min(last, spans[r + 1][1]) + 1)
                       if c % 4 == 2 * (r % 2)]
    ids = {p: k for k, p in enumerate(places)}
    edges = [[ids[r, c], ids[r, c + 1]] for r, c in ids if r % 2 == 0 and (r, c + 1) in ids]
    return edges + [[ids[r + s, c], ids[r, c]] for r, c in ids if r % 2 for s in (-1, 1)]


WIDE_CHIPS = {"line40": [[q, q + 1] for q in range(39)], "grid121": tv.generate_topology("square", 100),
              "heavy127": heavy_hex_127()}


def classical_bits(gates):
    """Qubit values after X and CNOT gates from all zeros."""
    bits = {}
    for name, qubits in gates:
        if name == "X":
            bits[qubits[0]] = 1 - bits.get(qubits[0], 0)
        else:
            bits[qubits[1]] = bits.get(qubits[1], 0) ^ bits.get(qubits[0], 0)
    return bits


# (gates, {qubit: node} where the placement is fixed). Qubits 0-1-2 sit on couplers on
# every chip; 0 and 2 do not share one. A triangle needs a SWAP: where routing places it,
# the narrowest of the routings of least cost wins.
NARROW_PLACEMENTS = {
    "one-qubit gates": ([("X", [0]), ("X", [2]), ("H", [1])], {0: 0, 1: 1, 2: 2}),
    "one qubit far along": ([("X", [5])], {5: 5}),
    "pairs on couplers and a free qubit": ([("X", [0]), ("CNOT", [0, 1]), ("CNOT", [1, 2]), ("X", [7])],
                                           {0: 0, 1: 1, 2: 2, 7: 7}),
    "a free qubit whose node a pair needs": ([("X", [0]), ("CNOT", [0, 2]), ("X", [1])], {0: 0, 2: 1, 1: 2}),
    "a routed triangle and a free qubit": ([("X", [0]), ("CNOT", [0, 1]), ("CNOT", [1, 2]), ("CNOT", [2, 0]),
                                            ("X", [4])], {}),
}


def measured_program_of(gates):
    prog = tv.QProg()
    for name, qubits in gates:
        prog << (tv.X(*qubits) if name == "X" else tv.H(*qubits) if name == "H" else tv.CNOT(*qubits))
    qubits = sorted({q for _, qs in gates for q in qs})
    for bit, q in enumerate(qubits):
        prog << tv.QMeasure(q, bit)
    return prog, qubits


@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("chip", WIDE_CHIPS)
@pytest.mark.parametrize("case", NARROW_PLACEMENTS)
def test_qubits_that_cost_the_same_anywhere_keep_their_numbers_on_wide_chips(case, chip, level):
    gates, placed = NARROW_PLACEMENTS[case]
    prog, qubits = measured_program_of(gates)
    out = tv.transpile(prog, WIDE_CHIPS[chip], None, level)
    # The node each qubit's measurement reads.
    bit_node = {int(c): int(q) for q, c in re.findall(r"MEASURE q\[(\d+)\],c\[(\d+)\]", out.nuvrelir())}
    node_of = {q: bit_node[bit] for bit, q in enumerate(qubits)}
    assert {q: node_of[q] for q in placed} == placed
    if "routed" in case:
        assert out.qubits_num() <= 8
    else:
        pairs = {frozenset((placed[a], placed[b])) for name, (a, *b) in gates if name == "CNOT" for b in b}
        assert all(frozenset(g.qubits()) in pairs for g in out.gate_operations() if len(g.qubits()) == 2)
        assert out.qubits_num() == max(placed.values()) + 1
    qvm = tv.CPUQVM()
    qvm.run(out, 20)  # narrow enough to simulate
    bits = classical_bits([(n, q) for n, q in gates if n != "H"])
    for key in qvm.result().counts:
        for bit, q in enumerate(qubits):
            if ("H", [q]) not in gates:
                assert int(key[-1 - bit]) == bits.get(q, 0), (key, q)


@pytest.mark.parametrize("edges, gates, expected", [
    ([[0, 1], [1, 2]], [tv.H(0), tv.S(0)], [0]),
    ([[0, 1], [1, 2]], [tv.H(7), tv.S(7)], [0]),               # not a chip node: the lowest free one
    ([[1, 2], [2, 3]], [tv.H(0), tv.X(2), tv.Y(9)], [1, 2, 3]),  # 2 keeps its node, 0 and 9 the lowest free
])
@pytest.mark.parametrize("level", [0, 1, 2])
def test_the_backend_form_keeps_one_qubit_programs_narrow(edges, gates, expected, level):
    prog = tv.QProg()
    for g in gates:
        prog << g
    out = tv.transpile(prog, chip_backend(edges), None, level)
    assert sorted({q for g in out.gate_operations() for q in g.qubits()}) == expected
