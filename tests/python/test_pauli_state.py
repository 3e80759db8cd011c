"""Pauli operators on states from Python: expectation values (exact and under noise),
op|psi>, dense matrices and commuting groups, checked against numpy."""
from functools import reduce

import numpy as np
import pytest

import tarvex3 as tv
from pauli_dense import LETTERS, dense

def random_operator(rng, n, count):
    terms = {}
    for _ in range(count):
        s = " ".join(f"{'IXYZ'[rng.integers(4)]}{q}" for q in range(n))
        terms[s] = complex(rng.normal(), rng.normal())
    return tv.PauliOperator(terms)


def random_circuit(rng, n):
    c = tv.QCircuit()
    for q in range(n):
        c.append_gate(tv.RY(q, rng.uniform(0, 3))).append_gate(tv.RZ(q, rng.uniform(0, 3)))
    for q in range(n - 1):
        c.append_gate(tv.CNOT(q, q + 1))
    for q in range(n):
        c.append_gate(tv.RX(q, rng.uniform(0, 3)))
    return c


@pytest.mark.parametrize("n, count", [(1, 3), (3, 20), (5, 200)])
def test_exact_expectation_matches_numpy(n, count):
    rng = np.random.default_rng(n)
    c = random_circuit(rng, n)
    op = random_operator(rng, n, count)
    psi = c.matrix()[:, 0]
    h = dense(op, n)
    # Only the real parts of the coefficients count.
    want = np.vdot(psi, (h + h.conj().T) / 2 @ psi).real
    assert tv.expval_pauli_operator(c, op) == pytest.approx(want, abs=1e-10)
    assert tv.expval_hamiltonian(tv.QProg(c), tv.Hamiltonian(op), 10) == pytest.approx(want, abs=1e-10)
    assert tv.expval_hamiltonian(c, op) == pytest.approx(want, abs=1e-10)


def test_real_part_only_and_term_kernel():
    z = tv.PauliOperator({"Z0": 2 + 3j})
    c = tv.QCircuit()
    c.append_gate(tv.I(0))
    assert tv.expval_pauli_operator(c, z) == 2
    assert tv.pauli_term_expectation(np.array([1, 0], complex), tv.PauliTerm("Z0", 2 + 3j)) == 2
    # op|psi> keeps the full complex coefficient.
    assert np.allclose(tv.evolve_state_by_pauli_operator(np.array([1, 0], complex), z), [2 + 3j, 0])


# pauli_term_expectation is Re(coef) * <psi|P|psi> * factor with the whole complex factor,
# against numpy's dense Pauli string; the state need not be normalised.
@pytest.mark.parametrize("state, term, factor", [
    ([1, 0, 0, 1], "X0 X1", 1j),
    ([1, 0, 0, 1], "X0 X1", 2 - 3j),
    ([1, 1j, 0, 0.5], "Y0 Z1", -0.5 + 0.25j),
    ([0.6, 0.8j], "Y0", 1j),
    ([0.6, 0.8], "Z0", 1 + 1j),
    ([0.6, 0.8], "", 2j),
    ([3, 0], "", 0.5 - 1j),  # no factor to read: the coefficient times the factor
    ([1, 0, 0, 1], "X0 X1", 1),
])
def test_term_expectation_multiplies_by_the_whole_factor(state, term, factor):
    psi = np.array(state, complex)
    t = tv.PauliTerm(term, 0.5 + 7j)
    n = int(np.log2(len(psi)))
    if term:
        want = 0.5 * np.vdot(psi, dense(tv.PauliOperator({term: 1}), n) @ psi) * factor
    else:
        want = 0.5 * factor
    assert tv.pauli_term_expectation(psi, t, 1, factor) == pytest.approx(want, abs=1e-14)
    assert tv.pauli_term_expectation(state=psi, term=t, factor=factor) == pytest.approx(want, abs=1e-14)


# The calls that take a state as given hold one rule for a letter on a qubit the state
# lacks, whichever letter: refused, by both calls, where Z once read +1 and X raised.
@pytest.mark.parametrize("term", ["X5", "Y5", "Z5", "Z0 Z1", "X0 Y1"])
def test_letters_past_the_state_are_refused_alike(term):
    psi = np.array([0.6, 0.8j])
    with pytest.raises(IndexError, match=r"acts on qubit \d, outside a state of 1 qubits"):
        tv.pauli_term_expectation(psi, tv.PauliTerm(term))
    with pytest.raises(IndexError, match=r"acts on qubit \d, outside a state of 1 qubits"):
        tv.evolve_state_by_pauli_operator(psi, tv.PauliOperator({term: 1}))


def test_noisy_expectation_estimates_the_channel():
    p = 0.2
    error = tv.depolarizing_error(p)
    model = tv.NoiseModel()
    # On RY, which the basis changes (H, RX) do not use, so only the preparation is noisy.
    model.add_all_qubit_quantum_error(error, tv.GateType.RY)
    c = tv.QCircuit()
    c.append_gate(tv.RY(0, np.pi / 2)).append_gate(tv.CNOT(0, 1))
    op = tv.PauliOperator({"X0 X1": 1.0, "Z0": 0.5, "Z0 Z1": -0.7, "": 0.1})

    # Exact channel: the Kraus operators act after RY, then CNOT.
    rho = np.zeros((4, 4), complex)
    rho[0, 0] = 1
    h = np.kron(np.eye(2), np.array([[1, -1], [1, 1]]) / np.sqrt(2))
    rho = h @ rho @ h.conj().T
    rho = sum(np.kron(np.eye(2), k) @ rho @ np.kron(np.eye(2), k).conj().T for k in error.one_qubit_karus_matrices())
    cnot = np.array([[1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0], [0, 1, 0, 0]])
    rho = cnot @ rho @ cnot.T
    want = np.trace(dense(op, 2) @ rho).real

    shots = 4000
    got = tv.expval_pauli_operator(c, op, shots, model)
    # Three sampled terms, each with a standard error of at most 1/sqrt(shots).
    assert got == pytest.approx(want, abs=5 * (1 + 0.5 + 0.7) / np.sqrt(shots))
    assert tv.expval_pauli_operator(c, op) != pytest.approx(want, abs=0.05)  # the noise shows


def test_noisy_warning_on_stderr(capfd):
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.pauli_x_error(0.0), tv.GateType.X)
    c = tv.QCircuit()
    c.append_gate(tv.X(0))
    assert tv.expval_pauli_operator(c, tv.PauliOperator("Z"), 10, model, backend="GPU") == -1
    assert capfd.readouterr().err == (
        "Warning: There is no measure nodes for excuting expectation with noise model. "
        "Here, append measure operations for all qubits\n"
    )


def branching(node):
    """H, a measurement into bit 0, then `node` (QIF or QWHILE on bit 0, X on qubit 1)
    inside a plain sub-program, and a measurement of qubit 1: flattened, the branch or loop
    body would always run."""
    inner = tv.QProg().from_qprog_nodes([node([0], [tv.X(1)])])
    return tv.QProg() << tv.H(0) << tv.QMeasure(0, 0) << inner << tv.QMeasure(1, 1)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"backend": "cpu"}, ValueError),
        ({"backend": "CPU "}, ValueError),
        ({"shots": 0, "noisy": True}, ValueError),
        ({"shots": -1}, TypeError),
        # the exact path reads one final state and the sampled one runs the gates as one
        # circuit: neither has a place for a branch or a loop
        ({"prog": branching(tv.QIFNode), "match": "QIF/QWHILE"}, ValueError),
        ({"prog": branching(tv.QWhileNode), "match": "QIF/QWHILE"}, ValueError),
        ({"prog": branching(tv.QIFNode), "noisy": True, "match": "noise model"}, ValueError),
        ({"prog": branching(tv.QWhileNode), "noisy": True, "match": "noise model"}, ValueError),
        # a program that is itself a branch, not only one that holds it
        ({"prog": tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.X(1)])), "match": "QIF/QWHILE"}, ValueError),
        ({"prog": tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.X(1)])), "noisy": True, "match": "noise model"},
         ValueError),
    ],
)
def test_expectation_refusals(kwargs, error):
    c = tv.QCircuit()
    c.append_gate(tv.H(0))
    prog, match = kwargs.pop("prog", c), kwargs.pop("match", None)
    model = tv.NoiseModel()
    if kwargs.pop("noisy", False):
        model.add_all_qubit_quantum_error(tv.pauli_x_error(0.1), tv.GateType.H)
    with pytest.raises(error, match=match):
        tv.expval_pauli_operator(prog, tv.PauliOperator("X"), noise_model=model, **kwargs)


@pytest.mark.parametrize("n", [3, 10])
def test_evolve_sums_terms_that_flip_the_same_qubits(n):
    # Terms flipping the same qubits share one pass, their signs taken per block of 256
    # amplitudes: a few flip patterns, each with many Z/Y variations, against numpy.
    rng = np.random.default_rng(n)
    flips = [rng.integers(2, size=n) for _ in range(3)] + [np.zeros(n, int)]
    terms = {}
    for _ in range(40):
        flip = flips[rng.integers(len(flips))]
        letters = ["XY"[rng.integers(2)] if f else "IZ"[rng.integers(2)] for f in flip]
        terms[" ".join(f"{p}{q}" for q, p in enumerate(letters))] = complex(rng.normal(), rng.normal())
    op = tv.PauliOperator(terms)
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    np.testing.assert_allclose(tv.evolve_state_by_pauli_operator(psi, op), dense(op, n) @ psi, rtol=0, atol=1e-12)


# A state of no amplitudes is not one of no qubits: like any length that is not a power
# of two it is refused, also by an operator without terms.
@pytest.mark.parametrize("state", [[], [1, 0, 0]], ids=["empty", "three amplitudes"])
@pytest.mark.parametrize("terms", [{"X0": 1}, {}], ids=["X0", "no terms"])
def test_evolve_refuses_a_state_that_is_not_2_to_the_n_amplitudes(state, terms):
    with pytest.raises(ValueError, match=rf"state needs 2\^n amplitudes, got {len(state)}$"):
        tv.evolve_state_by_pauli_operator(state, tv.PauliOperator(terms))


def test_evolve_and_dense_matrix_against_numpy():
    rng = np.random.default_rng(11)
    n = 4
    op = random_operator(rng, n, 30)
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    assert np.allclose(tv.evolve_state_by_pauli_operator(psi, op), dense(op, n) @ psi)
    # The dense form is transposed: X0 Y1 comes out as minus its Kronecker matrix.
    assert np.allclose(tv.transPauliOperatorToMatrix(op), dense(op, n).T)
    xy = tv.PauliOperator({"X0 Y1": 1})
    assert np.allclose(tv.transPauliOperatorToMatrix(xy), -np.kron(LETTERS["Y"], LETTERS["X"]))
    with pytest.raises(IndexError):
        tv.evolve_state_by_pauli_operator(psi, tv.PauliOperator({"X4": 1}))
    with pytest.raises(ValueError):
        tv.evolve_state_by_pauli_operator(psi[:3], op)
    swapped = tv.reverse_qbit_order(dense(tv.PauliOperator({"X0": 1}), 2))
    assert np.allclose(swapped, np.kron(LETTERS["X"], np.eye(2)))
    with pytest.raises(ValueError, match="src'shape isn't"):
        tv.reverse_qbit_order(np.zeros((3, 3)))


def _single(term, n):
    op = tv.PauliOperator()
    op.push_back(term)
    op.set_max_qbit_idx(n - 1)
    return op


@pytest.mark.parametrize("qubit_wise", [True, False])
def test_commuting_groups_commute_and_cover_the_operator(qubit_wise):
    rng = np.random.default_rng(5)
    n = 3
    op = random_operator(rng, n, 25)
    groups = op.group_commuting(qubit_wise)
    assert sum(len(g) for g in groups) == len(op)
    total = tv.PauliOperator()
    for g in groups:
        terms = g.terms()
        mats = [dense(_single(t, n), n) for t in terms]
        assert all(np.allclose(a @ b, b @ a) for a in mats for b in mats)
        if qubit_wise:
            letters = [dict(t.paulis()) for t in terms]
            assert all(a[q] == b[q] for a in letters for b in letters for q in a.keys() & b.keys())
        total += g
    assert total == op
    assert op.group_commuting(qubit_wise)[0].max_qbit_idx() == n - 1


# The graph reads Pauli letters only: read as I, a stray letter (lower case, a digit,
# a blank) would drop the edges of its string unseen.
@pytest.mark.parametrize("strings, bad, index", [
    (["Q", "X"], "Q", 0), (["x", "Z"], "x", 0), (["XZ", "Z1"], "1", 1), (["X Z", "ZZ"], " ", 0),
    (["XX", "ZZ", "IZ", "Iz"], "z", 3),
], ids=["Q", "lower case", "digit", "blank", "last string"])
@pytest.mark.parametrize("qubit_wise", [True, False])
def test_noncommutation_graph_refuses_letters_that_are_not_pauli(strings, bad, index, qubit_wise):
    with pytest.raises(ValueError, match=f'pauli char must be .*\n.*Here,the char is {bad} in string {index} '):
        tv.noncommutation_graph(strings, qubit_wise)
