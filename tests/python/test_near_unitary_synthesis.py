"""Every synthesis entry on matrices as users hold them: rounded to 8 decimals, or off by
up to 1e-7 in every entry. Each result is rebuilt with a dense numpy product and compared
with the input's nearest unitary (scipy's polar factor) at 1e-9, and with the input
itself within the input's own distance from that unitary."""
import numpy as np
import pytest
from scipy.linalg import expm, polar
from scipy.stats import unitary_group

import tarvex3 as tv

TOL = 1e-9
PAULI = [np.array(m, dtype=complex) for m in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]])]
CZ = np.diag([1, 1, 1, -1]).astype(complex)
SWAP = np.eye(4)[[0, 2, 1, 3]].astype(complex)


def haar(d, seed):
    return unitary_group.rvs(d, random_state=seed)


def local(seed):
    return np.kron(haar(2, seed), haar(2, seed + 1))


def canonical(a, b, c):
    return expm(1j * sum(w * np.kron(p, p) for w, p in zip((a, b, c), PAULI)))


def phases(d, seed):
    return np.diag(np.exp(1j * np.random.default_rng(seed).uniform(-np.pi, np.pi, d)))


def block_diag(*blocks):
    out = np.zeros((sum(len(b) for b in blocks),) * 2, dtype=complex)
    at = 0
    for b in blocks:
        out[at:at + len(b), at:at + len(b)] = b
        at += len(b)
    return out


def nudged(u, seed):
    """u moved by 1e-8 in every entry: no longer unitary, within the accepted defect."""
    rng = np.random.default_rng(seed)
    return u + 1e-8 * (rng.uniform(-1, 1, u.shape) + 1j * rng.uniform(-1, 1, u.shape))


TWO_QUBIT = {
    "haar": haar(4, 1),
    "identity": np.eye(4, dtype=complex),
    "CZ class": local(2) @ CZ @ local(4),
    "CNOT": np.eye(4)[[0, 3, 2, 1]].astype(complex),
    "SWAP class": local(6) @ SWAP @ local(8),
    "diagonal": phases(4, 3),
    "near aab": local(10) @ canonical(0.6 + 3e-8, 0.6 - 3e-8, 0.1) @ local(12),
    "near controlled": local(14) @ canonical(np.pi / 4, 2e-8, -1e-8) @ local(16),
    "near identity": local(18) @ canonical(3e-8, 1e-8, 0) @ local(18).conj().T,
}
THREE_QUBIT = {
    "haar": haar(8, 5),
    "identity": np.eye(8, dtype=complex),
    "diagonal": phases(8, 7),
    "equal blocks": np.kron(np.eye(2), haar(4, 9)),
    "blocks 1e-8 apart": block_diag(haar(4, 11), nudged(haar(4, 11), 12)),
    "CZ class x one qubit": np.kron(local(20) @ CZ, haar(2, 22)),
}
# Four qubits: the cosine-sine steps nest twice, the multiplexors hold more blocks.
FOUR_QUBIT = {"haar": haar(16, 13), "identity": np.eye(16, dtype=complex), "equal blocks": np.kron(np.eye(4), haar(4, 14))}
FAMILIES = {2: TWO_QUBIT, 3: THREE_QUBIT, 4: FOUR_QUBIT}


def held(u, how, seed=0):
    if how == "rounded":
        return np.round(u, 8)
    rng = np.random.default_rng(seed)
    return u + 1e-7 * np.exp(2j * np.pi * rng.uniform(size=u.shape)) * rng.uniform(size=u.shape)


def apply_gate(state, g, n):
    """state: (2,)*n + (cols,), axis n-1-q is qubit q."""
    qs = sorted(g.qubits())
    k = len(qs)
    m = g.matrix(True).reshape((2,) * (2 * k))
    axes = [n - 1 - q for q in reversed(qs)]
    state = np.tensordot(m, state, axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(state, list(range(k)), axes)


def dense(circuit, n, columns=None):
    """The circuit's matrix over qubits 0..n-1 (qubit q is bit q), or its first `columns` columns."""
    dim = 2**n
    cols = dim if columns is None else columns
    state = np.eye(dim, cols, dtype=complex).reshape((2,) * n + (cols,))
    for g in circuit.gate_operations():
        state = apply_gate(state, g, n)
    return state.reshape(dim, cols)


def assert_rebuilds(rebuilt, given, phase_exact=True):
    target = polar(given)[0]
    if not phase_exact:
        t = np.vdot(rebuilt.ravel(), target.ravel())
        rebuilt = rebuilt * (t / abs(t))
    assert np.max(np.abs(rebuilt - target)) <= TOL
    assert np.max(np.abs(rebuilt - given)) <= TOL + np.max(np.abs(given - target))


def weyl_matrix(w):
    return np.exp(1j * w.global_phase) * np.kron(w.K1l, w.K1r) @ canonical(w.a, w.b, w.c) @ np.kron(w.K2l, w.K2r)


def controlled(u, n_controls):
    """u on qubit 0 under controls on qubits 1..n_controls."""
    out = np.eye(2 ** (n_controls + 1), dtype=complex)
    out[-2:, -2:] = u
    return out


# entry -> (sizes it takes, how its result is rebuilt, phase exact)
ENTRIES = {
    "two-qubit decomposer": (2, lambda u: dense(tv.TwoQubitBasisDecomposer()(u, [0, 1]), 2), True),
    "Weyl decomposition": (2, lambda u: weyl_matrix(tv.TwoQubitWeylDecomposition(u)), True),
    "qsd": ((2, 3, 4), lambda u: dense(tv.qs_decomposition(u), int(np.log2(len(u)))), True),
    "csd": ((2, 3, 4), lambda u: dense(tv.qs_decomposition(u, mode="csd"), int(np.log2(len(u)))), False),
    "unrolled oracle": (3, lambda u: dense(tv.unroll_quantum_circuit(tv.QCircuit() << tv.QOracle([0, 1, 2], u)), 3),
                        True),
    "isometry ccd": (3, lambda u: dense(tv.isometry_decomposition(u[:, :4], scheme="ccd"), 3, 4), False),
    "isometry knill": (3, lambda u: dense(tv.isometry_decomposition(u[:, :4], scheme="knill"), 3, 4), False),
}
CASES = [(entry, size, name, how)
         for entry, (sizes, _, _) in ENTRIES.items()
         for size in np.atleast_1d(sizes)
         for name in FAMILIES[size]
         for how in ("rounded", "perturbed")]


@pytest.mark.parametrize("entry, size, name, how", CASES)
def test_entries_rebuild_the_nearest_unitary(entry, size, name, how):
    _, rebuild, phase_exact = ENTRIES[entry]
    given = held(FAMILIES[size][name], how)
    # The isometries take the first four columns.
    assert_rebuilds(rebuild(given), given[:, :4] if entry.startswith("isometry") else given, phase_exact)


MULTIPLEXORS = {
    "haar": [haar(2, s) for s in range(4)],
    "equal blocks": [haar(2, 30)] * 4,
    "blocks 1e-8 apart": [haar(2, 31), nudged(haar(2, 31), 1), haar(2, 32), nudged(haar(2, 32), 2)],
    "identity and a near rotation": [np.eye(2), np.array([[0.6 + 1e-8, -0.8], [0.8, 0.6]]), np.eye(2), np.eye(2)],
}


@pytest.mark.parametrize("name", MULTIPLEXORS)
@pytest.mark.parametrize("how", ["rounded", "perturbed"])
def test_multiplexors_and_diagonals_rebuild_their_blocks(name, how):
    blocks = [held(b, how, s) for s, b in enumerate(MULTIPLEXORS[name])]
    assert_rebuilds(dense(tv.uc_decomposition([1, 2], 0, blocks), 3), block_diag(*blocks), phase_exact=False)
    d = np.diag(held(phases(8, 40), how))
    assert_rebuilds(dense(tv.diagonal_decomposition([0, 1, 2], list(d)), 3), np.diag(d), phase_exact=False)
    u = held(blocks[1], how)
    gate = tv.QOracle([0], u).control([1, 2])
    assert_rebuilds(dense(tv.mc_unitary_decomposition(gate), 3), controlled(u, 2))


def oracle_program(how):
    prog = tv.QProg()
    prog << tv.QOracle([0, 1], held(TWO_QUBIT["haar"], how, 1))
    prog << tv.QOracle([1, 2], held(TWO_QUBIT["CZ class"], how, 2))
    prog << tv.QOracle([0, 2, 3], held(THREE_QUBIT["haar"], how, 3))
    prog << tv.CZ(2, 3) << tv.QOracle([2], held(haar(2, 50), how, 4)).control([0, 1])
    return prog


def projected(prog_builder, how):
    """The same program with every oracle replaced by its nearest unitary."""
    prog = tv.QProg()
    for g in prog_builder(how).to_circuit().gate_operations():
        if g.name() == "ORACLE":
            base = tv.QOracle(g.target_qubits(), polar(g.matrix(False))[0])
            base = base.dagger() if g.is_dagger() else base
            prog << (base.control(g.control_qubits()) if g.control_qubits() else base)
        else:
            prog << g
    return prog


@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("how", ["rounded", "perturbed"])
def test_transpiled_oracles_keep_the_program(level, how):
    out = tv.transpile(oracle_program(how), None, None, level, ["CZ", "U4"])
    assert set(out.count_ops()) <= {"CZ", "U4"}
    got = dense(out.to_circuit(), 4)
    want = dense(projected(oracle_program, how).to_circuit(), 4)
    t = np.vdot(got.ravel(), want.ravel())
    assert np.max(np.abs(got * (t / abs(t)) - want)) <= TOL


def one_qubit_oracles(how, seed):
    """Random one-qubit oracles (one daggered) between two-qubit gates on three qubits."""
    def oracle(q, k):
        u = haar(2, 100 * seed + k)
        return tv.QOracle([q], u if how == "exact" else held(u, how, 100 * seed + k))

    prog = tv.QProg() << tv.H(1) << tv.QOracle([0], PAULI[0]) << tv.CNOT(0, 1)
    prog << oracle(2, 1) << oracle(0, 2) << tv.CZ(1, 2) << oracle(1, 3).dagger() << oracle(1, 4)
    return prog << tv.CNOT(2, 0) << oracle(2, 5)


# Every level and both decompose forms take one-qubit oracles, into a basis that holds the
# fused kind and into one that does not.
ONE_QUBIT_ORACLE_ENTRIES = {
    **{f"level {lv}": (lambda lv: lambda p, basis: tv.transpile(p, None, None, lv, basis).to_circuit())(lv)
       for lv in (0, 1, 2)},
    "decompose program": lambda p, basis: tv.decompose(p, basis).to_circuit(),
    "decompose circuit": lambda p, basis: tv.decompose(p.to_circuit(), basis),
}


@pytest.mark.parametrize("entry", ONE_QUBIT_ORACLE_ENTRIES)
@pytest.mark.parametrize("basis", [["CZ", "U4"], ["CNOT", "U3"]])
@pytest.mark.parametrize("how", ["exact", "rounded", "perturbed"])
def test_one_qubit_oracles_in_programs(entry, basis, how):
    for seed in range(3):
        out = ONE_QUBIT_ORACLE_ENTRIES[entry](one_qubit_oracles(how, seed), basis)
        assert {g.name() for g in out.gate_operations()} <= set(basis)
        got = dense(out, 3)
        want = dense(projected(lambda h: one_qubit_oracles(h, seed), how).to_circuit(), 3)
        t = np.vdot(got.ravel(), want.ravel())
        assert np.max(np.abs(got * (t / abs(t)) - want)) <= TOL, f"seed {seed}"


# ------------------------------------------------------------- near-product blocks

def _rotation(axis):
    return lambda t: np.cos(t / 2) * np.eye(2) - 1j * np.sin(t / 2) * PAULI[axis]


def _u3(t, p, l):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -np.exp(1j * l) * s], [np.exp(1j * p) * s, np.exp(1j * (p + l)) * c]])


def _u4(a, b, g, d):
    return np.exp(1j * a) * np.diag(np.exp([-0.5j * b, 0.5j * b])) @ _rotation(1)(g) @ np.diag(
        np.exp([-0.5j * d, 0.5j * d]))


# Matrices written out here, not asked of the gates, for every kind the inputs and the
# bases below hold.
ONE_QUBIT = {"H": lambda: np.array([[1, 1], [1, -1]]) / np.sqrt(2), "X": lambda: PAULI[0], "RX": _rotation(0),
             "RY": _rotation(1), "U3": _u3, "U4": _u4}
CONTROLLED = {"CZ": PAULI[2], "CNOT": PAULI[0]}


def numpy_matrix(circuit, n):
    """The product of the gates' textbook matrices over qubits 0..n-1 (qubit q is bit q)."""
    def on(m, q):
        out = np.eye(1)
        for k in reversed(range(n)):
            out = np.kron(out, m if k == q else np.eye(2))
        return out

    u = np.eye(2**n, dtype=complex)
    for g in circuit.gate_operations():
        qs = g.qubits()
        if g.name() in CONTROLLED:
            m = on(np.diag([1, 0]), qs[0]) + on(np.diag([0, 1]), qs[0]) @ on(CONTROLLED[g.name()], qs[1])
        else:
            m = on(ONE_QUBIT[g.name()](*g.parameters()), qs[0])
        u = (m.conj().T if g.is_dagger() else m) @ u
    return u


def near_product(eps, seed):
    """Random one-qubit gates, then CZ X RY(eps) CZ on qubit 1 (seed 0: H and RX(pi - eps)):
    within about eps of a tensor product, and one exactly at eps = 0. The small rotation is
    two of ordinary angles, so that no translation rule takes it for a special angle."""
    if seed == 0:
        return tv.QProg() << tv.H(1) << tv.CZ(0, 1) << tv.RX(1, 1.0) << tv.RX(1, np.pi - eps - 1.0) << tv.CZ(0, 1)
    a = np.random.default_rng(seed).uniform(-np.pi, np.pi, 6)
    prog = tv.QProg() << tv.U3(0, *a[:3]) << tv.U3(1, *a[3:]) << tv.CZ(0, 1)
    return prog << tv.RY(1, 1.0) << tv.RY(1, eps - 1.0) << tv.X(1) << tv.CZ(0, 1)


# Level 2 and the circuit form of decompose resynthesise blocks; the program form only
# translates, and stands beside them as the plain reading of the same program.
NEAR_PRODUCT_ENTRIES = {
    "level 2": lambda p, basis: tv.transpile(p, None, None, 2, basis).to_circuit(),
    "decompose circuit": lambda p, basis: tv.decompose(p.to_circuit(), basis),
    "decompose program": lambda p, basis: tv.decompose(p, basis).to_circuit(),
}


# Bases whose rules are exact at every angle: the RZ/X1 rules take an angle within 1e-6 of
# a multiple of pi/2 for that multiple, and so miss by more than the tolerance here.
@pytest.mark.parametrize("entry", NEAR_PRODUCT_ENTRIES)
@pytest.mark.parametrize("basis", [["CZ", "U4"], ["CNOT", "U3"]])
@pytest.mark.parametrize("eps", [0, 1e-12, 1e-10, 1e-8, 1e-6, 1e-5, 1e-3])
def test_blocks_near_a_tensor_product_keep_their_unitary(entry, basis, eps):
    for seed in range(4):
        prog = near_product(eps, seed)
        out = NEAR_PRODUCT_ENTRIES[entry](prog, basis)
        assert {g.name() for g in out.gate_operations()} <= set(basis)
        got, want = numpy_matrix(out, 2), numpy_matrix(prog.to_circuit(), 2)
        t = np.vdot(got.ravel(), want.ravel())
        assert np.max(np.abs(got * (t / abs(t)) - want)) <= TOL, f"seed {seed}"
