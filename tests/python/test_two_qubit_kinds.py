"""Two-qubit gates at the count their Weyl class needs, bases on every two-qubit kind that
can express a CNOT, and small routed programs that stay as narrow as they came."""
import numpy as np
import pytest
from scipy.linalg import expm
from scipy.stats import unitary_group

import tarvex3 as tv
from test_near_unitary_synthesis import dense
from test_transpiler import distribution, heavy_hex_127

PI = np.pi


def aligned_error(got, want):
    t = np.vdot(got.ravel(), want.ravel())
    return np.max(np.abs(got * (t / abs(t)) - want))


def two_qubit_count(gates):
    return sum(len(g.qubits()) == 2 for g in gates)


def circuit_of(prog):
    c = tv.QCircuit()
    for g in prog.gate_operations():
        c << g
    return c


RANDOM = unitary_group.rvs(4, random_state=11)
# gate -> two-qubit gates its class needs
LONE = {
    "CP(pi)": (lambda: tv.CP(0, 1, PI), 1),
    "CRZ(pi)": (lambda: tv.CRZ(0, 1, PI), 1),
    "RZZ(pi/2)": (lambda: tv.RZZ(0, 1, PI / 2), 1),
    "CRX(pi)": (lambda: tv.CRX(0, 1, PI), 1),
    "CRY(-pi)": (lambda: tv.CRY(1, 0, -PI), 1),
    "CRZ(0)": (lambda: tv.CRZ(0, 1, 0.0), 0),
    "CP(2pi)": (lambda: tv.CP(0, 1, 2 * PI), 0),
    "RZZ(pi)": (lambda: tv.RZZ(0, 1, PI), 0),
    "CNOT": (lambda: tv.CNOT(1, 0), 1),
    "CP(0.7)": (lambda: tv.CP(0, 1, 0.7), 2),
    "ISWAP": (lambda: tv.ISWAP(0, 1), 2),
    "random": (lambda: tv.QOracle([0, 1], RANDOM), 3),
}
ENTRIES = {
    "transpile": lambda p: tv.transpile(p, None, None, 2, ["CNOT", "U3"]),
    "transpile on a coupler": lambda p: tv.transpile(p, [[0, 1]], {0: 0, 1: 1}, 2, ["CNOT", "U3"]),
    "decompose program": lambda p: tv.decompose(p, ["CNOT", "U3"]),
    "decompose circuit": lambda p: tv.decompose(circuit_of(p), ["CNOT", "U3"]),
}


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("name", LONE)
def test_a_two_qubit_gate_takes_the_cnots_its_class_needs(name, entry):
    make, needed = LONE[name]
    prog = tv.QProg() << tv.H(0) << tv.H(1) << make() << tv.H(0)
    out = ENTRIES[entry](prog)
    assert two_qubit_count(out.gate_operations()) == needed
    assert {g.name() for g in out.gate_operations()} <= {"CNOT", "U3"}
    assert aligned_error(dense(circuit_of(out), 2), dense(circuit_of(prog), 2)) <= 1e-9


# basis kind -> (two-qubit gates for a CNOT, for a generic unitary)
KINDS = {
    "ISWAP": (2, 3), "SQISWAP": (2, 3), "RXX": (1, 3), "RYY": (1, 3), "RZZ": (1, 3), "RZX": (1, 3),
    "CU": (1, 3), "CRZ": (1, 3), "CRX": (1, 3), "CRY": (1, 3), "CY": (1, 3), "CH": (1, 3), "CS": (2, 6),
    "CNOT": (1, 3), "CZ": (1, 3),
}
def in_basis(g, kind):
    """A controlled kind (CRZ) is written as its one-qubit gate under a control, as callers build it."""
    if len(g.qubits()) == 1:
        return g.name() == "U3"
    return "C" * len(g.control_qubits()) + g.name() == kind


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_that_expresses_a_cnot_writes_each_class_at_its_count(kind):
    cnot, generic = KINDS[kind]
    for gate, count in ((tv.CNOT(0, 1), cnot), (tv.QOracle([0, 1], RANDOM), generic), (tv.CZ(0, 1), cnot)):
        prog = tv.QProg() << tv.H(0) << gate
        for entry in (lambda p: tv.transpile(p, None, None, 2, [kind, "U3"]),
                      lambda p: circuit_of(tv.decompose(p, [kind, "U3"]))):
            out = entry(prog)
            assert all(in_basis(g, kind) for g in out.gate_operations()), [g.name() for g in out.gate_operations()]
            assert two_qubit_count(out.gate_operations()) == count
            assert aligned_error(dense(circuit_of(out), 2), dense(circuit_of(prog), 2)) <= 1e-9


def canonical(a, b, c):
    """exp(i (a XX + b YY + c ZZ))."""
    x, y, z = np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])
    return expm(1j * (a * np.kron(x, x) + b * np.kron(y, y) + c * np.kron(z, z)))


# Two SQISWAPs with one-qubit gates between reach the classes whose Weyl coordinates have
# a >= b + |c|, three reach every class.
SQISWAP_COUNTS = {
    "SQISWAP": (lambda: tv.SQISWAP(0, 1), 1), "ISWAP": (lambda: tv.ISWAP(0, 1), 2),
    "CNOT": (lambda: tv.CNOT(0, 1), 2), "CP(0.2)": (lambda: tv.CP(0, 1, 0.2), 2),
    "SWAP": (lambda: tv.SWAP(1, 0), 3), "identity": (lambda: tv.QOracle([0, 1], np.eye(4)), 0),
    "(pi/4, pi/8, 0)": (lambda: tv.QOracle([0, 1], canonical(PI / 4, PI / 8, 0)), 2),
    "(pi/8, pi/8, pi/8)": (lambda: tv.QOracle([0, 1], canonical(PI / 8, PI / 8, PI / 8)), 3),
}


@pytest.mark.parametrize("name", SQISWAP_COUNTS)
def test_sqiswap_writes_each_class_in_at_most_three(name):
    make, count = SQISWAP_COUNTS[name]
    prog = tv.QProg() << tv.H(0) << make()
    out = tv.decompose(prog, ["SQISWAP", "U3"])
    assert all(in_basis(g, "SQISWAP") for g in out.gate_operations())
    assert two_qubit_count(out.gate_operations()) == count
    assert aligned_error(dense(circuit_of(out), 2), dense(circuit_of(prog), 2)) <= 1e-9


def test_sqiswap_writes_random_unitaries_in_two_or_three():
    counts = []
    for seed in range(12):
        u = unitary_group.rvs(4, random_state=100 + seed)
        prog = tv.QProg() << tv.QOracle([0, 1], u)
        out = tv.decompose(prog, ["SQISWAP", "U3"])
        counts.append(two_qubit_count(out.gate_operations()))
        assert aligned_error(dense(circuit_of(out), 2), u) <= 1e-9
    assert set(counts) == {2, 3}  # most classes take two, the rest three


def mixed_program(n, seed):
    rng = np.random.default_rng(seed)
    two = [lambda a, b: tv.CNOT(a, b), lambda a, b: tv.CZ(a, b), lambda a, b: tv.CP(a, b, rng.uniform(-3, 3)),
           lambda a, b: tv.SWAP(a, b), lambda a, b: tv.RZZ(a, b, rng.uniform(-3, 3)),
           lambda a, b: tv.ISWAP(a, b), lambda a, b: tv.CRX(a, b, rng.uniform(-3, 3))]
    prog = tv.QProg()
    for _ in range(14):
        if rng.random() < 0.4:
            prog << tv.U3(int(rng.integers(n)), *rng.uniform(-3, 3, 3))
        else:
            a, b = (int(q) for q in rng.choice(n, 2, replace=False))
            prog << two[rng.integers(len(two))](a, b)
    return prog


@pytest.mark.parametrize("kind", ["ISWAP", "SQISWAP", "RXX", "RZZ", "CU", "CRZ", "CH"])
@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("chip", [None, [[0, 1], [1, 2]]])
def test_programs_transpile_exactly_into_every_kind_at_every_level(kind, level, chip):
    prog = mixed_program(3, 5)
    measured = tv.QProg() << prog
    for q in range(3):
        measured << tv.QMeasure(q, q)
    out = tv.transpile(measured, chip, None, level, [kind, "U3"])
    assert all(in_basis(g, kind) for g in out.gate_operations())
    if chip is None:  # no routing: the matrix itself, up to the global phase
        assert aligned_error(dense(circuit_of(out), 3), dense(circuit_of(prog), 3)) <= 1e-8
    expect, got = distribution(measured), distribution(out)
    assert expect.keys() == got.keys()
    for k in expect:
        assert got[k] == pytest.approx(expect[k], abs=1e-9)


@pytest.mark.parametrize("kind", ["RZZ", "CP", "CRZ"])
@pytest.mark.parametrize("seed", [5, 6])
def test_z_rotations_pass_diagonal_kinds_into_the_next_u3(kind, seed):
    prog = mixed_program(3, seed)
    out = tv.transpile(prog, None, None, 2, [kind, "U3"])
    gates = out.gate_operations()
    assert aligned_error(dense(circuit_of(out), 3), dense(circuit_of(prog), 3)) <= 1e-8
    since = {}  # qubit -> U3s on it since its last two-qubit gate
    carried = {}  # qubit -> whether a Z rotation waits on it, past diagonal gates only
    for g in gates:
        q = g.qubits()
        if len(q) == 2:
            for x in q:
                since[x] = 0
            continue
        theta, phi, lam = g.parameters()
        z_only = abs(theta) <= 1e-12
        assert not (z_only and abs(np.exp(1j * (phi + lam)) - 1) <= 1e-12), "an identity U3"
        since[q[0]] = since.get(q[0], 0) + 1
        assert since[q[0]] == 1, "two U3s in a row on one qubit"
        assert not carried.get(q[0]), "a Z rotation written before a U3 it could join"
        carried[q[0]] = z_only


@pytest.mark.parametrize("basis", [["SWAP", "U3"], ["SWAP", "RZ", "X1"]])
@pytest.mark.parametrize("level", [0, 2])
def test_a_kind_that_cannot_express_a_cnot_is_refused_by_name(basis, level):
    prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 1)
    message = "SWAP cannot serve as the two-qubit gate of a basis: it cannot express a CNOT"
    for entry in (lambda: tv.transpile(prog, None, None, level, basis), lambda: tv.decompose(prog, basis)):
        with pytest.raises(ValueError, match="^" + message + "$"):
            entry()
    # beside a kind that serves, a SWAP of the basis stays as it is
    out = tv.transpile(tv.QProg() << tv.SWAP(0, 1) << tv.CZ(1, 2), None, None, level, ["CNOT", "SWAP", "U3"])
    assert out.count_ops().get("SWAP") == 1


def width(prog):
    return max(q for g in prog.gate_operations() for q in g.qubits()) + 1


def small_program(rng, n):
    prog = tv.QProg()
    for _ in range(3 * n):
        if rng.random() < 0.4:
            prog << tv.U3(int(rng.integers(n)), *rng.uniform(-3, 3, 3))
        else:
            a, b = (int(q) for q in rng.choice(n, 2, replace=False))
            prog << [tv.CZ, tv.CNOT, lambda a, b: tv.RZZ(a, b, 0.4)][rng.integers(3)](a, b)
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


CHIPS = {"line64": [[q, q + 1] for q in range(63)], "grid8x8": tv.generate_topology("square", 49),
         "heavy127": heavy_hex_127()}


# Level 2 searches many starting layouts; on the grid the cheapest is often a patch across
# two rows where level 1 keeps to one: the patch may win only where it is no wider.
@pytest.mark.parametrize("chip", CHIPS)
def test_small_programs_on_a_large_chip_are_no_wider_at_level_2_than_at_level_1(chip):
    rng = np.random.default_rng(8)
    for _ in range(12):
        prog = small_program(rng, int(rng.integers(4, 8)))
        out = {level: tv.transpile(prog, CHIPS[chip], None, level, ["CNOT", "U3"]) for level in (1, 2)}
        assert width(out[2]) <= width(out[1]), prog.to_nuvrelir()
        expect, got = distribution(prog), distribution(out[2])
        assert expect.keys() == got.keys()
        for k in expect:
            assert got[k] == pytest.approx(expect[k], abs=1e-9)


def test_the_issues_programs_stay_on_the_low_nodes():
    p = (tv.QProg() << tv.CZ(3, 0) << tv.U3(2, 1.646, 2.069, -2.086) << tv.CZ(6, 5) << tv.CZ(2, 0) << tv.S(3)
         << tv.Y(6) << tv.CZ(2, 5) << tv.CP(6, 4, -1.704) << tv.Y(0) << tv.Z(0) << tv.RY(1, 1.282) << tv.CZ(6, 2)
         << tv.RZZ(2, 5, -0.425) << tv.CP(1, 2, 1.647) << tv.RZZ(6, 4, -1.322) << tv.T(1) << tv.Z(2) << tv.Z(6)
         << tv.QMeasure(6, 5))
    assert [tv.transpile(p, CHIPS["line64"], None, level).qubits_num() for level in (0, 1, 2)] == [7, 7, 7]
    star = tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.CNOT(0, 2) << tv.CNOT(0, 3)
    for level in (0, 1, 2):  # the centre needs three couplers: node 1 of the grid, with 0, 2 and 9
        assert width(tv.transpile(star, CHIPS["grid8x8"], None, level)) == 10
