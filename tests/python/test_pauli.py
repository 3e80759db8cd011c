"""Pauli operators and Hamiltonians from Python: construction, arithmetic against numpy,
matrix decomposition and input errors."""
import copy
from functools import reduce

import numpy as np
import pytest

import tarvex3 as tv
from pauli_dense import LETTERS, dense

A = tv.PauliOperator({"X0 Z1": 0.5, "Y1": 1j, "Z0": -2.0, "": 0.25})
B = tv.PauliOperator({"Y0 Y1": 1.5, "X1": 0.3 - 0.1j, "Z0 X1": 1.0})


def test_constructors_agree():
    ref = tv.PauliOperator({"X0 Z1": 1, "Y2": 0.5})
    assert tv.PauliOperator(["X0 Z1", "Y2"], [1, 0.5]) == ref
    assert tv.PauliOperator([("X0 Z1", 1), ("Y2", 0.25), ("Y2 ", 0.25)]) == ref
    assert tv.PauliOperator(["XZ", "IIY"], [1, 0.5], False) == ref
    assert tv.PauliOperator(["ZX", "YII"], [1, 0.5], True) == ref
    assert tv.PauliOperator([("XZ", [0, 1], 1), ("Y", [2], 0.5)]) == ref
    assert repr(ref) == "{ qbit_totql = 3, paulis = [ 'XZI', 'IIY', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }"
    assert str(ref) == "{ qbit_total = 3, pauli_with_coef_s = { 'X0 Z1 ':1 + 0j, 'Y2 ':0.5 + 0j, } }"
    # A dict is merged in insertion order.
    assert str(tv.PauliOperator({"Z0": 1, "X0": 2})).index("Z0") < str(tv.PauliOperator({"Z0": 1, "X0": 2})).index("X0")
    assert len(ref) == 2 and ref.max_qbit_idx() == 2
    assert [t.paulis() for t in ref.terms()] == [[(0, "X"), (1, "Z")], [(2, "Y")]]
    assert ref.tarvex2_QHamiltonian()[1] == ({0: "I", 1: "I", 2: "Y"}, 0.5)
    circuits = ref.to_qcircuits()
    assert [c for _, c in circuits] == [1, 0.5]
    assert [g.name() for g in circuits[0][0].gate_operations()] == ["X", "Z", "I"]


@pytest.mark.parametrize(
    "args, error",
    [
        (({"x0": 1},), ValueError),
        (({"X0,Z1": 1},), ValueError),
        (({"X18446744073709551617": 1},), ValueError),
        (({"X4000000000": 1},), ValueError),
        (("XY",), ValueError),
        ((["XQ"], [1], False), ValueError),
        (([("XY", [3], 1)],), IndexError),
        (([("X", [70000], 1)],), ValueError),
        ((np.zeros((3, 3)),), ValueError),
        ((np.zeros((1, 1)),), ValueError),
        ((np.zeros((0, 0)),), ValueError),
        ((np.array([["a", "b"], ["c", "d"]]),), TypeError),
        (([1, 2],), TypeError),
        ((np.zeros((2, 2, 2)),), ValueError),
        ((np.zeros((2, 2), dtype=complex),), ValueError),
        (({"X0": "a"},), TypeError),
    ],
)
def test_bad_input_raises(args, error):
    with pytest.raises(error):
        tv.PauliOperator(*args)


def test_arithmetic_matches_numpy():
    n = 2
    da, db = dense(A, n), dense(B, n)
    assert np.allclose(dense(A + B, n), da + db)
    assert np.allclose(dense(A - B, n), da - db)
    assert np.allclose(dense(A * B, n), da @ db)
    assert np.allclose(dense(B * A, n), db @ da)
    assert np.allclose(dense((2 - 1j) * A, n), (2 - 1j) * da)
    assert np.allclose(dense(A / 4j, n), da / 4j)
    # B lands on the qubits after A's; a power stacks copies.
    assert np.allclose(dense(A ^ B, 4), np.kron(db, da))
    assert np.allclose(dense(A ^ 3, 6), reduce(np.kron, [da, da, da]))
    assert (A ^ 0) == A and (A ^ 1) == A


# `^ n` as the docstrings say: the operator and the Hamiltonian take n = 0 as a copy, as
# n = 1, not as the scalar 1 of a 0-fold power; a term takes no `^` at all.
@pytest.mark.parametrize("wrap", [copy.deepcopy, tv.Hamiltonian], ids=["PauliOperator", "Hamiltonian"])
def test_tensor_power_zero_is_a_copy(wrap):
    x = wrap(A)
    assert (x ^ 0) == x and (x ^ 1) == x and (x ^ 2) == wrap(A ^ A)
    y = copy.deepcopy(x)
    y ^= 0
    assert y == x
    assert "n = 0 gives a copy" in type(x).__xor__.__doc__
    with pytest.raises(TypeError):
        tv.PauliTerm("X0 Z1", 2) ^ 2


def test_in_place_forms_change_the_same_object():
    op = copy.deepcopy(A)
    alias = op
    op += B
    op -= B
    assert op is alias and op == A
    op *= 2
    op /= 2
    assert op is alias and op == A
    assert op.update_by_multiply(0) is alias and len(op) == 0
    with pytest.raises(ZeroDivisionError):
        A / 0
    with pytest.raises(ValueError, match="Can't divide 0"):
        copy.copy(A).update_by_divide(-0.0)


def exact(op):
    """Everything an operator shows, bit for bit: its text, width and terms in order."""
    return (repr(op), op.max_qbit_idx(),
            [(t.paulis_str(), t.coef(), t.get_max_qbit_idx()) for t in op.terms()])


def iadd(a, b):
    a += b


def isub(a, b):
    a -= b


# A loop of in-place sums gives what the list constructor gives (each string pushed in
# list order, then every term aligned to the width): the same terms, ids, order and
# widths, also where a string cancels and its id is taken again, and where the width
# grows on the way.
@pytest.mark.parametrize("kind", [tv.PauliOperator, tv.Hamiltonian])
@pytest.mark.parametrize("step, sign", [(iadd, 1), (lambda a, b: a.update_by_add(b), 1), (isub, -1),
                                        (lambda a, b: a.update_by_sub(b), -1)],
                         ids=["+=", "update_by_add", "-=", "update_by_sub"])
def test_a_loop_of_in_place_sums_gives_the_constructors_operator(kind, step, sign):
    rng = np.random.default_rng(94)
    pairs = []
    for k in range(300):
        n = int(rng.integers(1, 4 + k // 30))  # the width grows now and then
        text = " ".join(f"{'XYZ'[int(rng.integers(3))]}{q}" for q in sorted(rng.choice(n + 2, size=min(n, 3),
                                                                                       replace=False)))
        pairs.append((text, complex(rng.normal(), rng.normal())))
        if rng.random() < 0.2:
            pairs.append((text, -pairs[-1][1]))  # cancels: the id is freed and taken again
    acc = kind()
    for text, coef in pairs:
        step(acc, kind({text: sign * coef}))
    assert exact(acc) == exact(kind(pairs))


# An operator whose terms are of different widths (push_back does not align) is aligned
# whole by an in-place sum, whether or not the sum widens it.
@pytest.mark.parametrize("right, width", [({"Y1": 1}, 3), ({"Y5": 1}, 5), ({"X3": -1}, 3)],
                         ids=["narrower", "wider", "cancelling the widest term"])
@pytest.mark.parametrize("step", [iadd, isub])
def test_an_in_place_sum_aligns_every_term(right, width, step):
    op = tv.PauliOperator(tv.PauliTerm("Z0"))
    op.push_back(tv.PauliTerm("X3"))
    assert [t.get_max_qbit_idx() for t in op.terms()] == [0, 3]
    step(op, tv.PauliOperator(right if step is iadd else {k: -v for k, v in right.items()}))
    assert op.max_qbit_idx() == width and all(t.get_max_qbit_idx() == width for t in op.terms())


def test_equality_and_width():
    a = tv.PauliOperator({"X0": 1, "Z1": 2})
    b = tv.PauliOperator({"Z1": 2, "X0": 1.00001})
    assert a == b
    b.set_max_qbit_idx(5)
    assert a != b
    x = tv.PauliOperator("X")
    x.set_max_qbit_idx(2)
    assert str(x ^ tv.PauliOperator("Y")) == "{ qbit_total = 4, pauli_with_coef_s = { 'X0 Y3 ':1 + 0j, } }"
    with pytest.raises(ValueError):
        x.set_max_qbit_idx(1)
    with pytest.raises(ValueError):
        x.set_max_qbit_idx(1 << 20)
    with pytest.raises(MemoryError):
        tv.PauliOperator({"X0": 1, "Z0": 1}) ^ 30


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 6])
def test_symmetric_matrix_round_trip(n):
    rng = np.random.default_rng(n)
    m = rng.normal(size=(2**n, 2**n))
    m = m + m.T
    assert np.allclose(dense(tv.PauliOperator(m), n), m)


def test_non_symmetric_matrix_is_read_transposed():
    op = tv.PauliOperator(np.array([[0.0, 1.0], [0.0, 0.0]]))
    assert [(t.paulis(), t.coef()) for t in op.terms()] == [([(0, "X")], 0.5), ([(0, "Y")], -0.5j)]
    rng = np.random.default_rng(3)
    m = rng.normal(size=(8, 8))
    assert np.allclose(dense(tv.PauliOperator(m), 3), m.T)


def test_hamiltonian_wraps_an_operator():
    h = tv.Hamiltonian(A)
    assert h.paulis() == A and str(h) == str(A)
    assert tv.Hamiltonian({"X0 Z1": 0.5, "Y1": 1j, "Z0": -2.0, "": 0.25}) == h
    s = h + tv.Hamiltonian(B)
    assert h.paulis() == A
    h += B  # a PauliOperator converts to a Hamiltonian
    assert h == s
    assert 2j * h == h * 2j
    assert np.allclose(dense(tv.Hamiltonian(np.eye(4)).paulis(), 2), np.eye(4))
    assert str(tv.Hamiltonian()) == "{ qbit_total = 1, pauli_with_coef_s = { } }"


def labelled(n, count, seed):
    """(label, coef) pairs with distinct labels (at most 4^n), character j the letter of qubit j."""
    rng = np.random.default_rng(seed)
    count = min(count, 4**n)
    terms = {}
    while len(terms) < count:
        terms["".join(rng.choice(list("IXYZ"), n))] = complex(rng.normal(), rng.normal())
    return list(terms.items())


def operator(pairs):
    return tv.PauliOperator([label for label, _ in pairs], [coef for _, coef in pairs], False)


def listing(op):
    return [(t.paulis_str("", True, False), t.coef()) for t in op.terms()]


# Products are built from whole words of letters: widths that end inside a word, on its
# edge and past it, against the labels put side by side (the left operand's terms
# outermost, as the terms come out).
@pytest.mark.parametrize("left, right", [(3, 2), (16, 16), (1, 31), (31, 33), (32, 32), (40, 70), (1, 64)])
def test_tensor_products_place_the_right_operand_after_the_left(left, right):
    a, b = labelled(left, 7, left), labelled(right, 5, right + 100)
    expected = [(la + lb, ca * cb) for la, ca in a for lb, cb in b]
    got = listing(operator(a) ^ operator(b))
    assert [s for s, _ in got] == [s for s, _ in expected]
    assert np.allclose([c for _, c in got], [c for _, c in expected], rtol=1e-15, atol=0)
    x = operator(a)
    x ^= operator(b)
    assert listing(x) == got
    assert listing(operator(a) ^ operator(a)) == listing(operator(a) ^ copy.deepcopy(operator(a)))


@pytest.mark.parametrize("width, count, n", [(1, 1, 2000), (3, 1, 50), (33, 1, 4), (2, 3, 4), (1, 4, 3)])
def test_a_tensor_power_is_the_labels_repeated(width, count, n):
    pairs = labelled(width, count, width * count)
    expected = [("", 1)]
    for _ in range(n):
        expected = [(s + label, c * coef) for s, c in expected for label, coef in pairs]
    got = listing(operator(pairs) ^ n)
    assert [s for s, _ in got] == [s for s, _ in expected]
    assert np.allclose([c for _, c in got], [c for _, c in expected], rtol=1e-12, atol=0)
    assert (operator(pairs) ^ n).max_qbit_idx() == width * n - 1


def test_a_power_leaves_out_products_that_come_to_zero():
    tiny = tv.PauliOperator({"X0": 1e-200, "Z0": 1.0})
    assert listing(tiny ^ 2) == [("XZ", 1e-200), ("ZX", 1e-200), ("ZZ", 1)]
    assert listing(tiny ^ 3) == listing((tiny ^ 2) ^ tiny)


# Strings of one X/Y pattern are summed apart from the others: patterns holding a few
# strings and patterns holding every one, against the Kronecker sum. The dense form is
# the transpose of it.
@pytest.mark.parametrize("n, share", [(1, 1.0), (3, 0.5), (4, 1.0), (5, 0.1), (6, 0.6)])
def test_dense_matrix_of_sparse_and_full_operators(n, share):
    pairs = labelled(n, max(1, int(share * 4**n)), n)
    op = operator(pairs)
    assert np.allclose(tv.transPauliOperatorToMatrix(op), dense(op, n).T, rtol=0, atol=1e-12)
