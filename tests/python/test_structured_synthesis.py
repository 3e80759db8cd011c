"""Structured unitaries, as users synthesise them, through every synthesis entry at 1-6
qubits: controlled gates with the target anywhere, permutations, diagonals, blocks,
tensor products, repeated eigenvalues, near-identities and the two-qubit gates on the
Weyl chamber's edges. Each circuit is rebuilt with numpy and must equal its input within
1e-9, global phase aside."""
import numpy as np
import pytest
from scipy.linalg import expm, sqrtm
from scipy.stats import unitary_group

import tarvex3 as tv
from test_near_unitary_synthesis import block_diag, dense
from test_transpiler import distribution

TOL = 1e-9
X, Z = np.array([[0, 1], [1, 0]], dtype=complex), np.diag([1, -1]).astype(complex)
SWAP = np.eye(4)[[0, 2, 1, 3]].astype(complex)


def haar(d, seed):
    return unitary_group.rvs(d, random_state=seed)


def controlled(u, controls, target, n):
    """u on `target` when every qubit of `controls` is 1 (qubit q is bit q)."""
    m = np.eye(2**n, dtype=complex)
    cmask = sum(1 << c for c in controls)
    for i in range(2**n):
        if i & cmask == cmask and not (i >> target) & 1:
            j = i | 1 << target
            m[np.ix_([i, j], [i, j])] = u
    return m


def permutation(images):
    m = np.zeros((len(images), len(images)), dtype=complex)
    m[images, np.arange(len(images))] = 1
    return m


def with_spectrum(phases, seed):
    q = haar(len(phases), seed)
    return q @ np.diag(np.exp(1j * np.asarray(phases))) @ q.conj().T


def near_identity(d, eps, seed):
    h = haar(d, seed)
    return expm(1j * eps * (h + h.conj().T))


def kron(*ms):
    out = np.eye(1)
    for m in ms:  # the first factor on the highest qubits
        out = np.kron(out, m)
    return out


def cases():
    out = {}
    # A random one-qubit gate under every other qubit, the target at every position; an X
    # and a Z so controlled are a permutation and a diagonal.
    for n in range(2, 7):
        for t in range(n):
            out[f"{n}q: U controlled, target {t}"] = controlled(haar(2, 10 * n + t), set(range(n)) - {t}, t, n)
    out["4q: X controlled, target 3"] = controlled(X, [0, 1, 2], 3, 4)
    out["6q: Z controlled, target 2"] = controlled(Z, [0, 1, 3, 4, 5], 2, 6)
    out["5q: U controlled by two, target 4"] = controlled(haar(2, 3), [0, 2], 4, 5)
    rng = np.random.default_rng(5)
    out["3q: random permutation"] = permutation(rng.permutation(8))
    out["5q: cyclic shift"] = permutation((np.arange(32) + 1) % 32)
    out["6q: bit reversal"] = permutation([int(format(i, "06b")[::-1], 2) for i in range(64)])
    out["4q: random diagonal"] = np.diag(np.exp(1j * rng.uniform(-np.pi, np.pi, 16)))
    out["6q: diagonal of few values"] = np.diag(np.exp(1j * np.pi / 2 * rng.integers(0, 3, 64)))
    out["3q: equal blocks"] = kron(np.eye(2), haar(4, 7))
    out["4q: identity block, random block"] = block_diag(np.eye(8), haar(8, 8))
    out["5q: two random blocks"] = block_diag(haar(16, 9), haar(16, 10))
    out["4q: tensor product"] = kron(haar(2, 11), haar(4, 12), haar(2, 13))
    out["6q: tensor product"] = kron(haar(4, 14), haar(4, 15), haar(4, 16))
    out["6q: local on every qubit"] = kron(*[haar(2, 20 + k) for k in range(6)])
    out["3q: eigenvalues 1 and i"] = with_spectrum([0] * 5 + [np.pi / 2] * 3, 17)
    out["5q: eigenvalues +-1 and +-i"] = with_spectrum(np.pi / 2 * (np.arange(32) % 4), 18)
    out["6q: one eigenvalue apart"] = with_spectrum([0.0] * 63 + [0.4], 19)
    out["3q: 1e-7 from identity"] = near_identity(8, 1e-7, 21)
    out["5q: 1e-11 from identity"] = near_identity(32, 1e-11, 22)
    out["1q: identity"] = np.eye(2, dtype=complex)
    out["1q: X"] = X
    out["1q: 1e-10 from identity"] = near_identity(2, 1e-10, 23)
    # The Weyl chamber's corners and edges.
    out["2q: identity"] = np.eye(4, dtype=complex)
    out["2q: local only"] = kron(haar(2, 24), haar(2, 25))
    out["2q: CNOT"] = controlled(X, [0], 1, 2)
    out["2q: CZ"] = controlled(Z, [0], 1, 2)
    out["2q: SWAP"] = SWAP
    out["2q: iSWAP"] = np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]])
    out["2q: sqrt(SWAP)"] = sqrtm(SWAP)
    out["2q: CZ x small rotation"] = controlled(Z, [0], 1, 2) @ expm(-1e-8j * kron(X, X))
    out["2q: controlled phase"] = np.diag([1, 1, 1, np.exp(0.3j)])
    out["2q: controlled phase 1e-9"] = np.diag([1, 1, 1, np.exp(1e-9j)])
    return out


CASES = cases()


def width(u):
    return int(np.log2(len(u)))


def oracle(u):
    return tv.QOracle(list(range(width(u))), u)


ENTRIES = {
    "qsd": lambda u: tv.qs_decomposition(u),
    "csd": lambda u: tv.qs_decomposition(u, mode="csd"),
    "unroll": lambda u: tv.unroll_quantum_circuit(tv.QCircuit() << oracle(u)),
    "decompose matrix": lambda u: tv.decompose(u, ["CNOT", "U3"]),
    "decompose circuit": lambda u: tv.decompose(tv.QCircuit() << oracle(u), ["CNOT", "U3"]),
    "decompose program": lambda u: tv.decompose(tv.QProg() << oracle(u), ["CZ", "U4"]).to_circuit(),
    "isometry ccd": lambda u: tv.isometry_decomposition(u, scheme="ccd"),
    "isometry knill": lambda u: tv.isometry_decomposition(u, scheme="knill"),
    "two-qubit decomposer": lambda u: tv.TwoQubitBasisDecomposer()(u, [0, 1]),
}


def assert_equal_up_to_phase(got, want):
    t = np.vdot(got.ravel(), want.ravel())
    assert np.max(np.abs(got * (t / abs(t)) - want)) <= TOL


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("name", CASES)
def test_structured_unitaries_synthesise_exactly(entry, name):
    u = CASES[name]
    if entry == "two-qubit decomposer" and len(u) != 4:
        pytest.skip("the two-qubit decomposer takes 4x4 unitaries")
    assert_equal_up_to_phase(dense(ENTRIES[entry](u), width(u)), u)


# Controlled one-qubit gates through the entries that take the gate or its blocks.
@pytest.mark.parametrize("n, target", [(2, 0), (3, 1), (4, 3), (5, 0), (6, 2), (6, 5)])
def test_controlled_gates_through_gate_and_multiplexor_entries(n, target):
    u = haar(2, 100 + n + target)
    controls = [q for q in range(n) if q != target]
    want = controlled(u, controls, target, n)
    gate = tv.QOracle([target], u).control(controls)
    np.testing.assert_allclose(dense(tv.mc_unitary_decomposition(gate), n), want, atol=TOL)
    blocks = [np.eye(2)] * (2 ** (n - 1) - 1) + [u]
    assert_equal_up_to_phase(dense(tv.uc_decomposition(controls, target, blocks), n), want)


# The checks of the input stay: a block scaled off the unit circle is refused by name.
@pytest.mark.parametrize("entry", ["qsd", "csd", "decompose matrix", "isometry knill", "unroll"])
def test_structured_matrices_that_are_not_unitary_are_refused(entry):
    u = controlled(1.01 * haar(2, 1), [0, 1, 2], 3, 4)
    with pytest.raises(ValueError, match="unitary"):
        ENTRIES[entry](u)


def two_qubit_gates(circuit):
    return sum(1 for g in circuit.gate_operations() if g.qubits_num() == 2)


def bit_reversal(n):
    return permutation([int(format(i, f"0{n}b")[::-1], 2) for i in range(2**n)])


def controlled_swap(a, b, controls, n):
    """SWAP of qubits a and b when every qubit of `controls` is 1."""
    images = []
    cmask = sum(1 << c for c in controls)
    for i in range(2**n):
        if i & cmask == cmask and ((i >> a) & 1) != ((i >> b) & 1):
            i ^= (1 << a) | (1 << b)
        images.append(i)
    return permutation(images)


# Multi-controlled gates as a controlled diagonal between one-qubit gates (2^(k+1) - 2
# CNOTs for k controls), a controlled SWAP as one multi-controlled X between two CNOTs
# (seven for one control: the first CNOT merges with the Toffoli's).
@pytest.mark.parametrize("gate, n, want, most", [
    (lambda: tv.SWAP(1, 2).control([0]), 3, controlled_swap(1, 2, [0], 3), 7),
    (lambda: tv.SWAP(0, 2).control([1]), 3, controlled_swap(0, 2, [1], 3), 7),
    (lambda: tv.SWAP(3, 1).control([0, 2]), 4, controlled_swap(3, 1, [0, 2], 4), 16),
    (lambda: tv.Z(3).control([0, 1, 2]), 4, controlled(Z, [0, 1, 2], 3, 4), 14),
    (lambda: tv.X(4).control([0, 1, 2, 3]), 5, controlled(X, [0, 1, 2, 3], 4, 5), 30),
    (lambda: tv.Z(0).control([1, 2, 3, 4]), 5, controlled(Z, [1, 2, 3, 4], 0, 5), 30),
    (lambda: tv.QOracle([2], haar(2, 5)).control([0, 1, 3]), 4, controlled(haar(2, 5), [0, 1, 3], 2, 4), 14),
], ids=["fredkin", "fredkin targets apart", "swap two controls", "ccc-z", "cccc-x", "cccc-z", "ccc-u"])
def test_multi_controlled_gates_decompose_to_their_cheap_forms(gate, n, want, most):
    c = tv.decompose(tv.QCircuit() << gate(), ["CNOT", "U3"])
    assert two_qubit_gates(c) <= most
    assert_equal_up_to_phase(dense(c, n), want)


# From six controls the singly controlled roots around a ladder of controlled rotations
# (4k(k - 1) CNOTs) undercut the controlled diagonal.
@pytest.mark.parametrize("k", [1, 2, 3, 5, 6, 7, 8])
@pytest.mark.parametrize("u", [X, haar(2, 31), np.diag([1, np.exp(0.7j)]), np.exp(0.4j) * np.eye(2)],
                         ids=["X", "random", "phase", "scalar"])
def test_mc_unitary_decomposition_is_exact_within_the_diagonal_cost(k, u):
    controls = list(range(1, k + 1))
    c = tv.mc_unitary_decomposition(tv.QOracle([0], u).control(controls))
    np.testing.assert_allclose(dense(c, k + 1), controlled(u, controls, 0, k + 1), atol=TOL)
    assert two_qubit_gates(c) <= (2 ** (k + 1) - 2 if k < 6 else 4 * k * (k - 1))


# Controls in any order and the target below them; at most the other SDK's default counts
# (36, 80, 120, 168, 224 from four to eight controls).
@pytest.mark.parametrize("controls, target, most", [
    ([3, 0, 2, 1], 4, 30),
    ([5, 1, 3, 0, 2], 4, 62),
    ([0, 1, 2, 3, 4, 5], 6, 118),
    ([6, 5, 4, 3, 2, 1, 0], 7, 168),
    ([1, 2, 3, 4, 5, 6, 7, 8], 0, 224),
])
def test_mcx_decomposition_of_many_controls(controls, target, most):
    n = len(controls) + 1
    c = tv.mcx_decomposition(controls, target)
    np.testing.assert_allclose(dense(c, n), controlled(X, controls, target, n), atol=TOL)
    assert two_qubit_gates(c) <= most


def multiplexor_on(select, n, seed):
    """Two random blocks selected by qubit `select`."""
    m = np.zeros((2**n, 2**n), dtype=complex)
    rest = [i for i in range(2**n) if not (i >> select) & 1]
    for b, block in enumerate((haar(2 ** (n - 1), seed), haar(2 ** (n - 1), seed + 1))):
        idx = [i | (b << select) for i in rest]
        m[np.ix_(idx, idx)] = block
    return m


# Counts of the Shannon synthesis, exact with the global phase: generic matrices at the
# block ZXZ count, structure at what it needs.
@pytest.mark.parametrize("u, most", [
    (haar(8, 41), 19),
    (haar(32, 42), 423),
    (haar(64, 43), 1783),
    (controlled(X, [0, 1, 2, 3], 4, 5), 30),
    (controlled(X, [1, 2, 3, 4], 0, 5), 30),
    (controlled(X, [0, 1, 2, 3, 4], 5, 6), 62),
    (bit_reversal(5), 6),
    (bit_reversal(6), 9),
    (np.diag(np.exp(1j * np.linspace(0, 3, 32))), 30),
    (kron(haar(4, 44), np.eye(2), haar(4, 45)), 95),
    (multiplexor_on(1, 4, 46), 2 * 19 + 8),
], ids=["3q", "5q", "6q", "5q cccc-x on 4", "5q cccc-x on 0", "6q ccccc-x", "5q bit reversal", "6q bit reversal",
        "5q diagonal", "5q idle middle qubit", "4q multiplexor on 1"])
def test_shannon_counts_generic_and_structured(u, most):
    n = width(u)
    c = tv.qs_decomposition(u)
    np.testing.assert_allclose(dense(c, n), u, atol=TOL)
    assert two_qubit_gates(c) <= most


@pytest.mark.parametrize("entry", ["qsd", "unroll", "decompose matrix", "decompose circuit", "decompose program"])
@pytest.mark.parametrize("n", [3, 5])
def test_a_phase_alone_needs_no_two_qubit_gate(entry, n):
    u = np.exp(0.3j) * np.eye(2**n)
    c = ENTRIES[entry](u)
    assert two_qubit_gates(c) == 0
    assert_equal_up_to_phase(dense(c, n), u)


# On a sparse chip the form of a gate under five or six controls is the one that routes to
# fewer CNOTs: the controlled diagonal piles them onto one target, the root ladder spreads
# them. A line takes the ladder (the other SDK: 136 for five controls; the diagonal routes
# to 145, and to 287 for six), a grid keeps the diagonal. Random one-qubit gates around the gate make its phases show in the outcomes.
@pytest.mark.parametrize("gate, n, chip, most", [
    (lambda: tv.X(5).control([0, 1, 2, 3, 4]), 6, [[q, q + 1] for q in range(5)], 136),
    (lambda: tv.Z(0).control([1, 2, 3, 4, 5]), 6, [[q, q + 1] for q in range(5)], 136),
    (lambda: tv.CP(6, 2, 0.7).control([0, 1, 3, 4, 5]), 7, [[q, q + 1] for q in range(6)], 230),
    (lambda: tv.X(5).control([0, 1, 2, 3, 4]), 6, [[0, 1], [1, 2], [3, 4], [4, 5], [0, 3], [1, 4], [2, 5]], 98),
], ids=["c5x line", "c5z line", "c6p line", "c5x grid"])
def test_many_controls_on_a_chip_take_the_form_that_routes_cheaper(gate, n, chip, most):
    rng = np.random.default_rng(n)
    prog = tv.QProg()
    for q in range(n):
        prog << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
    prog << gate()
    for q in range(n):
        prog << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
    for q in range(n):
        prog << tv.QMeasure(q, q)
    out = tv.transpile(prog, chip, basis_gates=["CNOT", "U3"])
    assert two_qubit_gates(out.to_circuit()) <= most
    expect, got = distribution(prog), distribution(out)
    assert expect.keys() == got.keys()
    for k in expect:
        assert got[k] == pytest.approx(expect[k], abs=1e-9)
