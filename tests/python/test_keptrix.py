"""The keptrix module from Python: matrices, states, unitaries, channels and distances."""
import math
import subprocess
import sys

import numpy as np
import pytest
import scipy.special
import scipy.stats

import keptrix as kx
import tarvex3 as tv

X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
H = np.array([[1, 1], [1, -1]]) / math.sqrt(2)


def random_cptp(d, k, seed):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(k * d, d)) + 1j * rng.normal(size=(k * d, d))
    q, _ = np.linalg.qr(a)
    return [q[i * d:(i + 1) * d] for i in range(k)]


def random_density(d, seed):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
    rho = a @ a.conj().T
    return rho / np.trace(rho)


# ------------------------------------------------------------------ module surface

def test_module_surface_and_registration_order():
    names = [n for n in vars(kx) if not n.startswith("_")]
    assert names == ["hellinger_distance", "hellinger_fidelity", "KL_divergence", "Matrix", "QuantumChannel", "Chi",
                     "Choi", "SuperOp", "PTM", "Kraus", "StateSystemType", "Unitary", "DensityMatrix", "StateVector"]
    assert not hasattr(kx, "Q2Q1Q0")
    assert kx.Matrix.__doc__ is None and kx.Matrix.__module__ == "keptrix"
    assert not isinstance(kx.DensityMatrix(), kx.Matrix)
    assert not issubclass(kx.Chi, kx.QuantumChannel)
    with pytest.raises(TypeError, match="keptrix.QuantumChannel: No constructor defined!"):
        kx.QuantumChannel()
    for obj in (kx.Matrix(), kx.StateVector(), kx.Chi(kx.Kraus(X))):
        with pytest.raises(TypeError, match="unhashable"):
            hash(obj)


@pytest.mark.parametrize("first, second", [("tarvex3", "keptrix"), ("keptrix", "tarvex3")])
def test_both_import_orders_share_the_circuit_type(first, second):
    code = (f"import sys, {first}, {second}\nimport keptrix as kx, tarvex3 as tv\n"
            "assert 'numpy' not in sys.modules\n"
            "u = kx.Unitary(tv.QCircuit() << tv.X(0))\n"
            "print(kx.StateVector().evolve(tv.QCircuit() << tv.X(0)).at(1) == 1, u.ndarray()[1, 0] == 1)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["True", "True"]


DOC_ENDINGS = [
    (kx.Matrix.at, 12), (kx.StateVector.evolve, 12), (kx.DensityMatrix.to_statevector, 12),
    (kx.Unitary.ndarray, 12), (kx.Kraus.left, 12), (kx.Choi.get_output_dim, 12),
    (kx.hellinger_distance, 8), (kx.KL_divergence, 8),
]


@pytest.mark.parametrize("func, blanks", DOC_ENDINGS, ids=[f[0].__name__ for f in DOC_ENDINGS])
def test_docstrings_end_with_a_newline_and_blanks(func, blanks):
    assert func.__doc__.endswith("\n" + " " * blanks + "\n") or func.__doc__.endswith("\n" + " " * blanks)
    assert not func.__doc__.endswith("\n" + " " * (blanks + 1))


def test_quoted_signatures_and_docstrings():
    assert kx.Chi.get_output_dim.__doc__.endswith("the output dimension of the QuantumChannel\n\n")
    assert "two distributions.\n        \n\n2. hellinger_fidelity(p: dict[str, float]" in kx.hellinger_fidelity.__doc__
    assert kx.StateVector.ndarray.__doc__ == (
        "ndarray(self: keptrix.StateVector) -> numpy.ndarray[numpy.complex128]\n\n\n"
        "@brief Generate a numpy.ndarray object using data in self\n\n@return  a numpy.ndarray object\n" + " " * 12 + "\n")
    assert "at(self: keptrix.DensityMatrix, row_idx: int, col_idx: int) -> complex" in kx.DensityMatrix.at.__doc__
    assert "dx: float = 0.0001" in kx.KL_divergence.__doc__
    assert kx.StateSystemType.Q2Q1Q0.__doc__ is not None
    assert "qubit 1 will be '1', and the qubit 0 will be '0" in kx.StateSystemType.__doc__
    assert "system_type: keptrix.StateSystemType = <StateSystemType.Q2Q1Q0: 1>" in kx.Unitary.__init__.__doc__


# --------------------------------------------------------------------------- Matrix

def test_matrix_arrays_and_shapes():
    empty = kx.Matrix()
    assert empty.ndarray().shape == (0, 0) and empty.ndarray().dtype == np.complex128
    assert empty.at(0, 0) == 0j and empty.L2() == 0j and str(empty) == str(empty.ndarray())
    m = kx.Matrix(np.arange(6, dtype=float).reshape(2, 3))
    assert (m.row_total(), m.col_total()) == (2, 3)
    np.testing.assert_array_equal(m.ndarray(), np.arange(6).reshape(2, 3))
    assert kx.Matrix(np.array([1, 2, 3])).ndarray().shape == (3, 1)
    a = m.ndarray()
    a[0, 0] = 99
    assert m.at(0, 0) == 0 and m.ndarray() is not m.ndarray()
    assert m.at(5, 5) == 0j
    with pytest.raises(TypeError):
        m.at(-1, 0)
    with pytest.raises(TypeError):
        kx.Matrix(np.zeros((2, 2, 2)))


@pytest.mark.parametrize("array", [
    np.asfortranarray(np.arange(12.0).reshape(3, 4)),
    np.arange(24.0).reshape(3, 8)[:, ::2],
    np.arange(12, dtype=np.int32).reshape(3, 4),
    np.arange(12, dtype=np.complex64).reshape(3, 4).T.copy().T,
], ids=["fortran", "strided", "int32", "complex64"])
def test_matrix_converts_any_layout_and_dtype(array):
    np.testing.assert_array_equal(kx.Matrix(array).ndarray(), np.asarray(array, dtype=complex))


def test_matrix_algebra_and_equality():
    s = kx.Matrix(np.array([[1, 2], [2, 3]], dtype=complex))
    assert s == s.transpose() and s.transpose() == s.T()  # symmetric
    assert s.is_hermitian() is True and isinstance(s.L2(), complex)
    h = kx.Matrix(np.array([[1, 1j], [-1j, 2]]))
    assert h == h.hermitian_conjugate() and h.adjoint() == h.hermitian_conjugate()
    for delta, equal in [(0.5e-4, True), (1e-4, False), (2e-4, False), (0.5e-4j, True), (1e-4j, False)]:
        b = np.array([[0, 1], [1, 0]], dtype=complex)
        b[0, 0] += delta
        assert (kx.Matrix(b) == kx.Matrix(X)) is equal, delta
    assert (s == 3) is False and (s == kx.DensityMatrix()) is False
    assert kx.Matrix(np.array([[3], [4]])).L2() == pytest.approx(5)


M = np.array([[1, 2j], [3, 4]])


# Equality is by value: the same numbers of rows and columns and every element within
# 1e-4, whichever operation made each matrix (each sets its own internal shape tag).
@pytest.mark.parametrize("a, b, equal", [
    (lambda: kx.Matrix(M).transpose().transpose(), lambda: kx.Matrix(M), True),
    (lambda: kx.Matrix(np.eye(2)), lambda: kx.Matrix(np.eye(2)).transpose(), True),
    (lambda: kx.Matrix(M).hermitian_conjugate(), lambda: kx.Matrix(M.conj().T), True),
    (lambda: kx.Matrix(M).transpose(), lambda: kx.Matrix(M), False),
    (lambda: kx.Matrix(np.array([[1, 2, 3]])), lambda: kx.Matrix(np.array([[1, 2, 3]])).transpose(), False),
    (lambda: kx.Matrix(np.eye(2)), lambda: kx.Matrix(np.eye(2, 3)), False),
], ids=["transposed twice", "identity and its transpose", "adjoint", "a transpose that differs", "row and column",
        "a zero column more"])
def test_matrix_equality_is_by_value(a, b, equal):
    first, second = a(), b()
    assert np.array_equal(first.ndarray(), second.ndarray()) is equal
    assert (first == second) is equal and (second == first) is equal


# ------------------------------------------------------------------------ distances

H2 = ("Error:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum should be 1\n"
      "\t<Problem> Here, the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n")


def test_hellinger_values_and_errors():
    half = {0: 0.5, 1: 0.5}
    assert kx.hellinger_distance(half, half) == 0.0
    assert kx.hellinger_distance({"0": 1.0}, {"1": 1.0}) == pytest.approx(1.0)
    assert kx.hellinger_distance(p=half, q={0: 1}) == pytest.approx(
        math.sqrt((math.sqrt(0.5) - 1) ** 2 + 0.5) / math.sqrt(2))
    assert kx.hellinger_fidelity({"a": 0.3, "b": 0.7}, {"a": 0.6, "b": 0.4}) == pytest.approx(
        kx.hellinger_fidelity({0: 0.3, 1: 0.7}, {0: 0.6, 1: 0.4}))
    with pytest.raises(RuntimeError) as err:
        kx.hellinger_distance({}, {})
    assert str(err.value) == H2
    with pytest.raises(TypeError):
        kx.hellinger_distance({0: 1.0}, {"0": 1.0})


def test_hellinger_of_large_dicts_against_numpy():
    # Partly overlapping supports, str and int keys, against the formula on dense arrays.
    rng = np.random.default_rng(5)
    size = 3000
    p, q = rng.random(2 * size), rng.random(2 * size)
    p[rng.random(2 * size) < 0.3] = 0
    q[rng.random(2 * size) < 0.3] = 0
    p, q = p / p.sum(), q / q.sum()
    expected = math.sqrt(0.5 * np.sum((np.sqrt(p) - np.sqrt(q)) ** 2))
    for key in (lambda k: format(k, "b"), lambda k: k):
        dp = {key(k): float(v) for k, v in enumerate(p) if v}
        dq = {key(k): float(v) for k, v in enumerate(q) if v}
        assert kx.hellinger_distance(dp, dq) == pytest.approx(expected, abs=1e-12)
        assert kx.hellinger_fidelity(dp, dq) == pytest.approx((1 - expected**2) ** 2, abs=1e-12)
    assert kx.hellinger_distance({"é": 1.0}, {"é": 0.5, "e": 0.5}) == pytest.approx(
        math.sqrt(0.5 * ((1 - math.sqrt(0.5)) ** 2 + 0.5)))


def test_kl_divergence_lists():
    assert kx.KL_divergence([0.5, 0.5], [0.25, 0.75]) == pytest.approx(0.5 * math.log(2) + 0.5 * math.log(2 / 3))
    assert kx.KL_divergence((0.5, 0.5), np.array([0.5, 0.5])) == 0.0
    p, q = np.random.default_rng(3).dirichlet(np.ones(1000), 2)
    assert kx.KL_divergence(p, q) == kx.KL_divergence(list(p), list(q)) == kx.KL_divergence(p[::-1][::-1], q.tolist())
    assert kx.KL_divergence(np.array([1, 0]), np.array([1, 0], dtype=np.int8)) == 0.0
    with pytest.raises(RuntimeError, match="the 3th probability value of q is negative"):
        kx.KL_divergence([0.25] * 4, [0.25, 0.25, 0.25, -0.25])
    with pytest.raises(ValueError, match="q should hold a probability value for every position of p"):
        kx.KL_divergence([0.5, 0.5], [1.0])


def scipy_kl(p, q):
    """scipy's divergence of p from q, p padded with the zeros of q's further outcomes."""
    return scipy.stats.entropy(np.pad(np.asarray(p, float), (0, len(q) - len(p))), q)


# The divergence sums over p's support: q = 0 there makes it infinite, and zeros of p
# count nothing; q's values past p's end are outcomes that p gives 0.
@pytest.mark.parametrize("p, q", [
    ([1, 0], [0.5, 0.5]),
    ([0.7, 0.3, 0, 0], [0.25] * 4),
    ([0.5, 0.5], [1, 0]),
    ([1 - 5e-7, 5e-7], [1, 0]),
    ([1, 0], [0, 1]),
    ([0.5, 0.5, 0], [0, 0.5, 0.5]),
    ([0.5, 0.5], [0.25, 0.25, 0.5]),
    ([1.0], [0.5, 0, 0.5]),
    ([0.6, 0.4], [0.6, 0.4, 0.0]),
], ids=["p inside q", "p inside q, 4 outcomes", "q inside p", "q inside p by 5e-7", "disjoint", "overlapping",
        "longer q", "longer q, p inside", "longer q of zeros"])
def test_kl_divergence_lists_match_scipy(p, q):
    got, want = kx.KL_divergence(p, q), scipy_kl(p, q)
    assert got == pytest.approx(want, rel=1e-12, abs=1e-15) and got >= 0


# p / q overflows once q is below p / DBL_MAX: the divergence stays finite for every
# positive q.
@pytest.mark.parametrize("p, q", [
    ([0.5, 0.5], [1.0, 1e-309]),
    ([0.5, 0.5], [1.0, 5e-324]),
    ([0.25, 0.25, 0.5], [0.5, 0.5 - 1e-300, 1e-300]),
], ids=["q subnormal", "q the least double", "q tiny and normal"])
def test_kl_divergence_of_lists_is_finite_for_every_positive_q(p, q):
    got = kx.KL_divergence(p, q)
    assert math.isfinite(got) and got == pytest.approx(scipy_kl(p, q), rel=1e-12, abs=1e-300)


def test_kl_divergence_of_densities_is_finite_for_every_positive_q():
    # Four points, each weighing 0.25, of ln(1 / 1e-309); and a tiny p over a large q.
    assert kx.KL_divergence(lambda x: 1.0, lambda x: 1e-309, 0, 1, 0.25) == pytest.approx(-math.log(1e-309), rel=1e-15)
    want = 4 * 0.25 * 1e-320 * (math.log(1e-320) - math.log(1e10))
    assert kx.KL_divergence(lambda x: 1e-320, lambda x: 1e10, 0, 1, 0.25) == pytest.approx(want, rel=1e-12)


def test_kl_divergence_of_random_lists_with_zeros_matches_scipy():
    rng = np.random.default_rng(84)
    infinite = 0
    for _ in range(200):
        n = int(rng.integers(2, 12))
        p, q = rng.random(n) * (rng.random(n) < 0.6), rng.random(n) * (rng.random(n) < 0.7)
        p[rng.integers(n)] += 0.1
        q[rng.integers(n)] += 0.1
        q = np.concatenate([q, rng.random(int(rng.integers(0, 3))) * (rng.random() < 0.5)])
        p, q = p / p.sum(), q / q.sum()
        got, want = kx.KL_divergence(p, q), scipy_kl(p, q)
        infinite += math.isinf(want)
        assert got == pytest.approx(want, rel=1e-12, abs=1e-15), (p, q)
    assert 0 < infinite < 200  # both kinds of pair were drawn


# Each side is checked whole, q's further outcomes included, and the message names the
# side whose sum is off.
@pytest.mark.parametrize("p, q, problem", [
    ([0.5, 0.5], [0.5, 0.4], "the probability values'sum of q is not 1"),
    ([0.5, 0.4], [0.5, 0.5], "the probability values'sum of p is not 1"),
    ([0.5, 0.5], [0.5, 0.5, 0.5], "the probability values'sum of q is not 1"),
    ([1.0], [1.0, 0.5, -0.5], "the 2th probability value of q is negative"),
    ([], [], "the probability values'sum of p is not 1"),
], ids=["q off", "p off", "q's further outcomes count", "negative in q's further outcomes", "empty"])
def test_kl_divergence_refuses_a_side_whose_whole_sum_is_off(p, q, problem):
    with pytest.raises(RuntimeError, match=problem):
        kx.KL_divergence(p, q)


def test_kl_divergence_refuses_a_value_past_p_that_is_not_finite():
    with pytest.raises(ValueError, match="the 1th probability value of q is nan"):
        kx.KL_divergence([1.0], [1.0, math.nan])


def test_kl_divergence_of_densities_is_infinite_where_q_rules_out_p():
    # The README's own example: q is 0 on [0.5, 1), where p is not.
    assert kx.KL_divergence(lambda x: 1.0, lambda x: 2.0 if x < .5 else 0.0, 0, 1, 1e-3) == math.inf
    assert kx.KL_divergence(lambda x: 1.0, lambda x: 2.0 if x < .5 else -1.0, 0, 1, 1e-3) == math.inf
    # Where p is 0, q may be 0 or negative: against scipy on the points the sum reads.
    points = []

    def p(x):
        points.append(x)
        return 2.0 if x < 0.5 else 0.0

    q = lambda x: 1.0 if x < 0.5 else -1.0  # noqa: E731
    got = kx.KL_divergence(p, q, 0, 1, 1e-3)
    xs = np.array(points)
    want = 1e-3 * scipy.special.rel_entr(np.vectorize(p)(xs), np.maximum(np.vectorize(q)(xs), 0.0)).sum()
    assert got == pytest.approx(want, rel=1e-12) and got == pytest.approx(math.log(2), abs=1e-3)


def test_kl_divergence_densities():
    calls = []

    def p(x):
        calls.append(x)
        return 1.0

    assert kx.KL_divergence(p, lambda x: 1.0, 0.0, 1.0) == 0.0
    assert len(calls) == 10001 and calls[-1] < 1.0
    calls.clear()
    assert kx.KL_divergence(p, p, 1.0, 0.0) == 0.0 and not calls
    assert kx.KL_divergence(lambda x: 2 * x, lambda x: 1.0, 0, 1, 1e-5) == pytest.approx(math.log(2) - 0.5, abs=1e-4)

    def boom(x):
        raise ValueError("from the callback")

    with pytest.raises(ValueError, match="from the callback"):
        kx.KL_divergence(boom, p, 0.0, 1.0)
    with pytest.raises(RuntimeError, match="^std::exception$"):
        kx.KL_divergence(None, p, 0.0, 1.0)
    with pytest.raises(RuntimeError, match="^std::exception$"):
        kx.KL_divergence(p, None, 0.0, 1.0)
    assert kx.KL_divergence(None, p, 1.0, 0.0) == 0.0
    for x_end, dx in [(1.0, 0.0), (1.0, -0.1), (math.inf, 0.1), (1e6 + 1, 1e-12)]:
        with pytest.raises(ValueError):
            kx.KL_divergence(p, p, 0.0 if x_end != 1e6 + 1 else 1e6, x_end, dx)


# The last point weighs the step that ends at x_end, not a whole dx past it: constant
# densities give the integral, (x_end - x_start) p ln(p/q), whether or not dx divides the
# interval (dx = 0.7 on [0, 1] weighed 1.4 of it, dx = 2 weighed 2).
@pytest.mark.parametrize("a, b, dx", [(0, 1, 0.7), (0, 1, 2.0), (0, 1, 0.3), (-2.5, 0.25, 0.4), (0, 1, 1e-3),
                                      (0, 3, 1.0)])
def test_kl_divergence_of_constant_densities_is_the_integral(a, b, dx):
    assert kx.KL_divergence(lambda x: 1.0, lambda x: 0.5, a, b, dx) == pytest.approx((b - a) * math.log(2), rel=1e-12)
    assert kx.KL_divergence(lambda x: 0.25, lambda x: 2.0, a, b, dx) == pytest.approx(
        (b - a) * 0.25 * math.log(0.125), rel=1e-12)


# Far from zero x += dx rounds to whole spacings of doubles (2**-13 at 1e12): the sum is
# still the integral over the interval, ln 2 for p = 1, q = 1/2 over a unit interval and
# ln 2 - 1/2 for p = 2(x - a), q = 1.
@pytest.mark.parametrize("a, dx", [(1e12, 1e-4), (1e12, 1.7e-4), (-1e12 - 1, 1e-4), (2.0**40, 3e-4), (1e15, 0.1)])
def test_kl_divergence_of_densities_far_from_zero_is_the_integral(a, dx):
    assert kx.KL_divergence(lambda x: 1.0, lambda x: 0.5, a, a + 1, dx) == pytest.approx(math.log(2), rel=1e-12)
    got = kx.KL_divergence(lambda x: 2 * (x - a), lambda x: 1.0, a, a + 1, dx)
    assert got == pytest.approx(math.log(2) - 0.5, abs=0.1)


# Near zero the steps are dx to rounding: the sum written here, each point weighing dx but
# the last, which weighs the step that ends at b.
@pytest.mark.parametrize("a, b, dx", [(0.0, 1.0, 1e-4), (-3.0, 2.0, 1e-3), (0.1, 0.7, 0.013)])
def test_kl_divergence_of_densities_near_zero_weighs_dx(a, b, dx):
    p = lambda x: 1.5 - x * x / 18  # noqa: E731
    q = lambda x: 0.4 + 0.1 * math.cos(x)  # noqa: E731
    want, x = 0.0, a
    while x < b:
        want += (min(x + dx, b) - x) * p(x) * math.log(p(x) / q(x))
        x += dx
    assert kx.KL_divergence(p, q, a, b, dx) == pytest.approx(want, rel=1e-12)


NAN_FROM_HALF = lambda x: 1.0 if x < 0.5 else math.nan  # noqa: E731
INF_FROM_HALF = lambda x: 1.0 if x < 0.5 else math.inf  # noqa: E731


# A NaN density value would drop out of the sum unseen and an infinite one make it
# infinite: either density is refused, also where the other one is 0.
@pytest.mark.parametrize("p_pdf, q_pdf, problem", [
    (NAN_FROM_HALF, lambda x: 1.0, "function p gives nan at x = 0.5"),
    (INF_FROM_HALF, lambda x: 1.0, "function p gives inf at x = 0.5"),
    (lambda x: 1.0, NAN_FROM_HALF, "function q gives nan at x = 0.5"),
    (lambda x: 1.0, INF_FROM_HALF, "function q gives inf at x = 0.5"),
    (lambda x: 0.0, NAN_FROM_HALF, "function q gives nan at x = 0.5"),
], ids=["p NaN", "p infinite", "q NaN", "q infinite", "q NaN where p is 0"])
def test_kl_divergence_refuses_a_density_that_is_not_finite(p_pdf, q_pdf, problem):
    with pytest.raises(ValueError, match=problem):
        kx.KL_divergence(p_pdf, q_pdf, 0.0, 1.0, 0.25)


# ---------------------------------------------------------------------- StateVector

@pytest.mark.parametrize("data", [
    {0: 1, 3: 1}, [1, 0, 0, 1], np.array([1, 0, 0, 1], dtype=complex), np.array([[1], [0], [0], [1]], dtype=complex),
    np.array([[1], [0], [0], [1]]), np.array([1, 0, 0, 1], dtype=np.complex64), np.array([1, 9, 0, 9, 0, 9, 1])[::2],
], ids=["dict", "list", "1d-array", "column-array", "int-column", "complex64", "strided"])
def test_state_vector_overloads_build_the_same_state(data):
    s = kx.StateVector(data)
    np.testing.assert_allclose(s.ndarray(), np.array([1, 0, 0, 1]) / math.sqrt(2))
    assert s.dim() == 4 and s.is_valid()


def test_state_vector_basics():
    s = kx.StateVector()
    assert s.dim() == 2 and s.ndarray().shape == (2,) and str(s) == str(np.array([1, 0], dtype=complex))
    assert kx.StateVector(3).at(0) == 1 and kx.StateVector(3).dim() == 8
    assert s.at(100) == 0j and (s == 3) is False and (s != s) is False
    assert kx.StateVector(s) == s
    rho = kx.StateVector([1, 1j]).get_density_matrix()
    assert isinstance(rho, kx.Matrix)
    np.testing.assert_allclose(rho.ndarray(), np.array([[1, -1j], [1j, 1]]) / 2)
    assert kx.StateVector([3, 4]).purity() == pytest.approx(1)
    for bad in ([], {}, np.zeros((0, 1), dtype=complex)):
        with pytest.raises(ValueError):
            kx.StateVector(bad)
    with pytest.raises(MemoryError):
        kx.StateVector(64)


@pytest.mark.parametrize("state", [kx.StateVector, kx.DensityMatrix])
@pytest.mark.parametrize("qubits", [64, 65, 2**40, 2**64 - 1])
def test_a_qubit_count_too_large_to_hold_is_named_as_given(state, qubits):
    with pytest.raises(MemoryError, match=f"^a state of {qubits} qubits cannot be held"):
        state(qubits)


@pytest.mark.parametrize("state", [kx.StateVector, kx.DensityMatrix])
def test_a_qubit_count_past_64_bits_matches_no_signature(state):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        state(2**70)


def test_state_vector_evolution():
    c = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1) << tv.RY(1, 0.3).dagger()
    s = kx.StateVector(2)
    out = s.evolve(c)
    np.testing.assert_allclose(out.ndarray(), kx.Unitary(c).ndarray()[:, 0], atol=1e-12)
    assert s == kx.StateVector(2)
    b = s.update_by_evolve(c)
    assert b is not s and b == s and s == out
    s.update_by_evolve(tv.QCircuit() << tv.X(1))
    assert b != s
    with pytest.raises(TypeError):
        s.evolve(tv.H(0))


# -------------------------------------------------------------------- DensityMatrix

def test_density_matrix_constructors_and_queries():
    d = kx.DensityMatrix()
    np.testing.assert_array_equal(d.ndarray(), [[1, 0], [0, 0]])
    assert d.dim() == 2 and d.at(5, 5) == 0j and kx.DensityMatrix(2).at(0, 0) == 1
    assert kx.DensityMatrix([[0.5, 0.5], [0.5, 0.5]]).is_valid()
    assert kx.DensityMatrix(np.eye(2) / 2).purity() == pytest.approx(0.5)
    assert kx.DensityMatrix(np.eye(2, dtype=complex) / 2).to_statevector() == []
    assert kx.DensityMatrix(kx.StateVector()) == d and kx.DensityMatrix(d) == d
    rho = random_density(4, 2)
    for data in (rho, rho.T.copy().T, np.asfortranarray(rho), rho.tolist(), rho.astype(np.complex64)):
        assert kx.DensityMatrix(data) == kx.DensityMatrix(rho)
    pure = kx.DensityMatrix([[1, 0], [0, 0]]).to_statevector()
    assert isinstance(pure, list) and len(pure) == 2 and abs(pure[0]) == pytest.approx(1)
    assert (d == "x") is False
    with pytest.raises(RuntimeError, match="The density matrix is invalid"):
        kx.DensityMatrix([[1, 0], [0, 1]])
    for bad in ([], [[]], [[1], []]):
        with pytest.raises(ValueError):
            kx.DensityMatrix(bad)


# What the state constructors take as it comes: the README's list of what keptrix checks.
TAKEN_AS_GIVEN = [
    ("density matrix that is not Hermitian", lambda: kx.DensityMatrix([[1, 1], [0, 0]]), [[1, 1], [0, 0]]),
    ("density matrix of ragged rows", lambda: kx.DensityMatrix([[1, 0], [0]]), [[1, 0], [0, 0]]),
    ("density matrix of one row of three", lambda: kx.DensityMatrix([[1, 0, 0]]), np.diag([1, 0, 0, 0])),
    ("density matrix of a 3 x 3 array", lambda: kx.DensityMatrix(np.diag([0.5, 0.5, 0])), np.diag([.5, .5, 0, 0])),
    ("state of three amplitudes", lambda: kx.StateVector([1, 0, 0]), [1, 0, 0, 0]),
    ("state of norm 2", lambda: kx.StateVector([1, 1]), [2 ** -0.5, 2 ** -0.5]),
]


@pytest.mark.parametrize("build, data", [row[1:] for row in TAKEN_AS_GIVEN], ids=[row[0] for row in TAKEN_AS_GIVEN])
def test_states_pad_to_a_power_of_two_and_check_only_norm_trace_and_eigenvalues(build, data):
    state = build()
    np.testing.assert_allclose(state.ndarray(), data, atol=1e-15)
    assert state.is_valid()
    assert state.at(*[len(data)] * (np.ndim(data))) == 0j  # past the end reads 0


def test_kraus_lists_are_not_checked_for_trace_preservation():
    empty = kx.Kraus([])
    assert empty.left() == [] and empty.get_input_dim() == empty.get_output_dim() == 0
    doubled = kx.Kraus([2 * np.eye(2)])
    np.testing.assert_allclose(doubled.evolve(kx.StateVector([1, 0])).ndarray(), [[4, 0], [0, 0]])


def test_pure_states_are_valid_density_matrices():
    rng = np.random.default_rng(4)
    for _ in range(10):
        psi = rng.normal(size=8) + 1j * rng.normal(size=8)
        psi /= np.linalg.norm(psi)
        assert kx.DensityMatrix(np.outer(psi, psi.conj())).is_valid()
        assert kx.DensityMatrix(kx.StateVector(psi)).is_valid()


# Structured states: many equal eigenvalues and entries of equal modulus, where a general
# eigen-solver can stall (|+><+| on six qubits did). Each is an amplitude array.
def dicke(n, k):
    psi = np.array([bin(i).count("1") == k for i in range(2**n)], dtype=complex)
    return psi / np.linalg.norm(psi)


def ghz(n):
    psi = np.zeros(2**n, dtype=complex)
    psi[0] = psi[-1] = 1
    return psi / np.sqrt(2)


STRUCTURED_STATES = {
    "plus": lambda n: np.ones(2**n, dtype=complex) / 2 ** (n / 2),
    "sign": lambda n: np.where(np.random.default_rng(n).random(2**n) < 0.5, -1, 1).astype(complex) / 2 ** (n / 2),
    "walsh row": lambda n: np.array([(-1) ** bin(i & 0b101).count("1") for i in range(2**n)], complex) / 2 ** (n / 2),
    "dicke": lambda n: dicke(n, n // 2),
    "plus3 x ghz": lambda n: np.kron(np.ones(8) / 8 ** 0.5, ghz(n - 3)) if n > 3 else ghz(n),
    "basis": lambda n: np.eye(2**n, dtype=complex)[2**n - 1],
}


def same_ray(a, b):
    return abs(np.vdot(a, b)) == pytest.approx(1, abs=1e-9) and np.linalg.norm(a) == pytest.approx(1)


@pytest.mark.parametrize("n", range(2, 9))
@pytest.mark.parametrize("name", STRUCTURED_STATES)
def test_structured_states_convert_at_every_width(name, n):
    psi = STRUCTURED_STATES[name](n)
    rho = np.outer(psi, psi.conj())
    for dm in (kx.DensityMatrix(kx.StateVector(psi)), kx.DensityMatrix(rho)):
        assert dm.is_valid() and dm.purity() == pytest.approx(1)
        assert same_ray(np.array(dm.to_statevector()), psi)
    # Mixtures sum_i w_i |v_i><v_i|, with repeated eigenvalues: their non-zero eigenvalues
    # are those of the small Gram matrix sqrt(w_i w_j) <v_i|v_j>. The maximally mixed
    # state has d of 1/d.
    d = 2**n
    basis = np.eye(d, dtype=complex)
    mixtures = [[(0.5, psi), (0.5, basis[0])], [(0.5, psi), (0.5, psi[::-1])],
                [(1 / 3, psi)] + [(2 / 9, basis[k]) for k in range(3)], [(1 / d, basis[k]) for k in range(d)]]
    for parts in mixtures:
        weights = np.array([w for w, _ in parts])
        vectors = np.array([v for _, v in parts])
        gram = np.sqrt(np.outer(weights, weights)) * (vectors.conj() @ vectors.T)
        spectrum = np.full(d, 1 / d) if len(parts) > 4 else np.linalg.eigvalsh(gram)
        dm = kx.DensityMatrix(sum(w * np.outer(v, v.conj()) for w, v in parts))
        assert dm.is_valid()
        assert dm.purity() == pytest.approx(np.sum(spectrum**2))
        assert (dm.to_statevector() != []) == (np.sum(spectrum > 1e-4) == 1)


# The README lets a density matrix be non-Hermitian: is_valid and to_statevector then read
# its general eigenvalues, with the same tolerance, at every width (six qubits failed).
# psi (psi + e w)^dagger, w orthogonal to psi, is off Hermitian by 3e-4 at most and keeps
# the eigenvalues 1, 0, ..., 0 and the eigenvector psi.
@pytest.mark.parametrize("n", [1, 4, 5, 6, 7])
@pytest.mark.parametrize("name", ["plus", "dicke", "sign"])
def test_slightly_non_hermitian_matrices_read_their_general_eigenvalues(name, n):
    psi = STRUCTURED_STATES[name](n)
    w = np.random.default_rng(n).normal(size=2**n).astype(complex)
    w -= np.vdot(psi, w) * psi
    off = np.outer(psi, w.conj())
    rho = np.outer(psi, psi.conj()) + 3e-4 / abs(off - off.conj().T).max() * off
    dm = kx.DensityMatrix(rho)
    assert not kx.Matrix(rho).is_hermitian() and dm.is_valid()
    assert same_ray(np.array(dm.to_statevector()), psi)


def test_a_non_hermitian_density_matrix_reads_as_its_eigenvalues_say():
    # Eigenvalues 1 and 0: valid, and its eigenvector of eigenvalue 1 is |0>.
    np.testing.assert_allclose(kx.DensityMatrix([[1, 1], [0, 0]]).to_statevector(), [1, 0])
    # Eigenvalues 0.5 and 0.5: valid, mixed.
    assert kx.DensityMatrix([[0.5, 0.3], [0, 0.5]]).to_statevector() == []
    # Eigenvalues 1.5 and -0.5: invalid.
    with pytest.raises(RuntimeError, match="The density matrix is invalid"):
        kx.DensityMatrix([[0.5, 2], [0.5, 0.5]])


def test_density_matrix_evolution():
    c = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)
    d = kx.DensityMatrix(2)
    u = kx.Unitary(c).ndarray()
    rho0 = d.ndarray()
    np.testing.assert_allclose(d.evolve(c).ndarray(), u @ rho0 @ u.conj().T, atol=1e-12)
    b = d.update_by_evolve(c)
    assert b is not d and b == d


def reference_unitary(gates, n, start=None):
    """The gates' full matrices (qubits ascending, smallest = bit 0) multiplied with numpy
    onto `start` (the identity by default); ECHO and IDLE only take time."""
    u = np.eye(2**n, dtype=complex) if start is None else np.array(start, dtype=complex)
    for g in gates:
        if g.gate_type() in (tv.GateType.ECHO, tv.GateType.IDLE):
            continue
        qs = sorted(g.qubits())
        k = len(qs)
        axes = [n - 1 - q for q in reversed(qs)]  # axis a is qubit n-1-a
        t = np.moveaxis(u.reshape([2] * n + [-1]), axes, list(range(k))).reshape(2**k, -1)
        t = (g.matrix(True) @ t).reshape([2] * n + [-1])
        u = np.moveaxis(t, list(range(k)), axes).reshape(2**n, -1)
    return u


P0, P1, P00, P11 = (tv.GateType.P0, tv.GateType.P1, tv.GateType.P00, tv.GateType.P11)


def projected_circuit(kind, qubits, nested):
    c = tv.QCircuit() << tv.H(0) << tv.RY(1, 0.7) << tv.CNOT(0, 2)
    inner = tv.QCircuit() << tv.QGate(kind, qubits)
    c << (tv.QCircuit() << inner if nested else inner) << tv.RX(2, 0.4) << tv.H(1)
    return c


# Circuits whose projectors keep part of the state (at any depth, mid-circuit): evolve and
# update_by_evolve of both state classes give the normalised state, against numpy: psi'
# = M psi / |M psi| and rho' = M rho M^dagger / tr, M the product of the gates' matrices.
PROJECTED = [(P0, [0], False), (P1, [2], False), (P00, [0, 1], False), (P11, [1, 2], True), (P1, [1], True)]


@pytest.mark.parametrize("kind, qubits, nested", PROJECTED)
def test_projectors_leave_the_normalised_state(kind, qubits, nested):
    c = projected_circuit(kind, qubits, nested)
    n = 4
    m = reference_unitary(c.gate_operations(), n)
    rng = np.random.default_rng(len(qubits))
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    rho = random_density(2**n, 5)
    want_psi = m @ psi / np.linalg.norm(m @ psi)
    want_rho = m @ rho @ m.conj().T / np.trace(m @ rho @ m.conj().T)
    for make, want in ((lambda: kx.StateVector(psi), want_psi), (lambda: kx.DensityMatrix(rho), want_rho)):
        state = make()
        out = state.evolve(c)
        np.testing.assert_allclose(out.ndarray(), want, atol=1e-12)
        assert out.is_valid() and state == make()
        state.update_by_evolve(c)
        np.testing.assert_allclose(state.ndarray(), want, atol=1e-12)
    # The circuit's own matrix keeps the product, and Unitary refuses it, naming the projector.
    np.testing.assert_allclose(c.matrix(), reference_unitary(c.gate_operations(), 3), atol=1e-12)
    name = {P0: "P0", P1: "P1", P00: "P00", P11: "P11"}[kind]
    with pytest.raises(ValueError, match=f"^Unitary: the circuit holds a projector, {name} on qubits? "
                                         f"{', '.join(map(str, qubits))}, which is not unitary"):
        kx.Unitary(c)


# A state the projectors empty, exactly or up to rounding (H T^8 H is the identity only to
# rounding), is refused by every form, naming the call; a kept probability of 1e-20 is a
# state, normalised.
@pytest.mark.parametrize("method", ["evolve", "update_by_evolve"])
@pytest.mark.parametrize("make", [lambda: kx.StateVector(3), lambda: kx.DensityMatrix(3)], ids=["vector", "density"])
def test_a_state_the_projectors_empty_is_refused(make, method):
    t8 = tv.QCircuit() << tv.H(0)
    for _ in range(8):
        t8 << tv.T(0)
    t8 << tv.H(0) << tv.QGate(P1, [0])
    for emptying in (EMPTIED, t8, tv.QCircuit() << tv.X(1) << tv.X(2) << (tv.QCircuit() << tv.QGate(P00, [1, 2]))):
        with pytest.raises(ValueError, match=f"^{method}: the circuit's projectors leave no state"):
            getattr(make(), method)(emptying)
    tiny = tv.QCircuit() << tv.RY(2, 2e-10) << tv.QGate(P1, [2]) << tv.H(0)
    out = getattr(make(), method)(tiny)
    want = np.zeros(8)
    want[[4, 5]] = 2**-0.5
    np.testing.assert_allclose(out.ndarray(), want if out.ndarray().ndim == 1 else np.outer(want, want), atol=1e-12)


# ECHO and IDLE among other gates, also under a circuit's control and dagger marks: a
# state evolves as U rho U^dagger with those two as the identity. A gate on nine qubits is
# wider than the dense column kernels' matrices: its target's matrix acts where its eight
# controls are 1.
@pytest.mark.parametrize("n, wide", [(1, False), (3, False), (7, False), (9, True)])
def test_echo_and_idle_evolve_as_the_identity(n, wide):
    rng = np.random.default_rng(n)
    c = tv.QCircuit()
    for layer in range(3):
        for q in range(n):
            c << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        c << tv.ECHO(int(rng.integers(n))) << tv.IDLE(int(rng.integers(n)), 7)
        for q in range(layer % 2, n - 1, 2):
            c << tv.CNOT(q, q + 1)
    if n >= 3:
        sub = tv.QCircuit() << tv.ECHO(0) << tv.RX(1, 0.4) << tv.IDLE(0, 2)
        c << sub.control([2]) << sub.dagger()
    if wide:
        c << tv.RY(0, 0.7).control(list(range(1, n)))
    u = reference_unitary(c.gate_operations(), n)
    rho = random_density(2**n, n)
    want = u @ rho @ u.conj().T
    d = kx.DensityMatrix(rho)
    np.testing.assert_allclose(d.evolve(c).ndarray(), want, atol=1e-12)
    np.testing.assert_allclose(d.update_by_evolve(c).ndarray(), want, atol=1e-12)
    np.testing.assert_allclose(kx.Unitary(c).ndarray(), u, atol=1e-12)


# Every kind of gate the dense kernels combine columns for (dense, permutation with phases,
# diagonal, controlled, two-qubit permutations and rotations, a target under all the other
# qubits' controls), with its qubits low, in the middle and high, the control below or above
# the target: the pass over columns and the pass over rows reach the low bits differently.
# q is the target, p the other qubit.
KINDS_OF_GATES = {
    "H": lambda q, p, o: tv.H(q), "U3": lambda q, p, o: tv.U3(q, 0.3, -1.1, 2.5),
    "X": lambda q, p, o: tv.X(q), "Y": lambda q, p, o: tv.Y(q),
    "Z": lambda q, p, o: tv.Z(q), "S": lambda q, p, o: tv.S(q), "T": lambda q, p, o: tv.T(q),
    "RZ": lambda q, p, o: tv.RZ(q, 0.7), "P0": lambda q, p, o: tv.QGate(P0, [q]),
    "controlled U3": lambda q, p, o: tv.U3(q, 1.2, 0.4, -0.9).control([p]),
    "CNOT": lambda q, p, o: tv.CNOT(p, q), "CZ": lambda q, p, o: tv.CZ(p, q), "SWAP": lambda q, p, o: tv.SWAP(q, p),
    "RXX": lambda q, p, o: tv.RXX(q, p, 0.9),
    "X under all others": lambda q, p, o: tv.X(q).control(o),
    "RY under all others": lambda q, p, o: tv.RY(q, 0.4).control(o),
}


@pytest.mark.parametrize("n", [3, 9])
def test_density_matrices_evolve_by_each_kind_of_gate_anywhere(n):
    rho = random_density(2**n, n)
    state = kx.DensityMatrix(rho)
    for name, make in KINDS_OF_GATES.items():
        for q, p in [(0, 1), (n // 2, n - 1), (n - 1, 0)]:
            c = tv.QCircuit() << make(q, p, [k for k in range(n) if k != q])
            left = reference_unitary(c.gate_operations(), n, rho)  # U rho
            want = reference_unitary(c.gate_operations(), n, left.conj().T).conj().T
            if name == "P0":
                want /= np.trace(want)
            np.testing.assert_allclose(state.evolve(c).ndarray(), want, atol=1e-12, err_msg=f"{name} on {q}, {p}")


def random_circuit(qubits, layers, rng):
    c = tv.QCircuit()
    for _ in range(layers):
        for q in qubits:
            c << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        for a, b in zip(qubits[::2], qubits[1::2]):
            c << tv.CNOT(a, b)
    return c


def evolutions(state, c):
    """What evolve and update_by_evolve give for the circuit, and the state after both."""
    before = state.ndarray()
    out = state.evolve(c)
    assert np.array_equal(state.ndarray(), before)
    returned = state.update_by_evolve(c)
    return out.ndarray(), returned.ndarray(), state.ndarray()


# A circuit acts on the qubits it names and as the identity on the rest of a state, whatever
# their place: the state evolves by the gates' matrices embedded in all its qubits. Where a
# path switches: above ten qubits a state vector's circuit is transpiled and fused first; a
# density matrix takes a narrow circuit of more gates than 2^(its qubits) as one unitary; a
# gate on nine qubits is its target's matrix where its controls are 1 in the dense kernels.
NARROWER = {
    "H(0) on two": (2, lambda rng: tv.QCircuit() << tv.H(0)),
    "X(0), CNOT(0, 1) on three": (3, lambda rng: tv.QCircuit() << tv.X(0) << tv.CNOT(0, 1)),
    "qubits 0 and 2 of four": (4, lambda rng: tv.QCircuit() << tv.RY(0, 0.3) << tv.CZ(0, 2) << tv.H(2)),
    "only the middle qubit of three": (3, lambda rng: tv.QCircuit() << tv.RX(1, 0.4)),
    "marked sub-circuit": (4, lambda rng: tv.QCircuit() << (random_circuit([0, 1], 1, rng)).control([2]).dagger()),
    "many gates on two of six": (6, lambda rng: random_circuit([0, 1], 4, rng)),
    "many gates on qubits 1 and 3 of nine": (9, lambda rng: random_circuit([3, 1], 6, rng) << tv.SWAP(1, 3)),
    "full width": (3, lambda rng: random_circuit([0, 1, 2], 2, rng)),
    "empty": (3, lambda rng: tv.QCircuit()),
    "five of eleven (fused)": (11, lambda rng: random_circuit([0, 1, 2, 3, 4], 3, rng)),
    "nine-qubit gate of ten": (10, lambda rng: tv.QCircuit() << tv.H(3) << tv.RY(0, 0.7).control(list(range(1, 9)))),
}


@pytest.mark.parametrize("n, make", NARROWER.values(), ids=NARROWER.keys())
def test_states_evolve_by_circuits_on_fewer_qubits(n, make):
    rng = np.random.default_rng(n)
    c = make(rng)
    u = reference_unitary(c.gate_operations(), n)
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    for got in evolutions(kx.StateVector(psi), c):
        np.testing.assert_allclose(got, u @ psi, atol=1e-12)
    if n <= 10:
        rho = random_density(2**n, n) if n <= 6 else np.outer(psi, psi.conj())
        for got in evolutions(kx.DensityMatrix(rho), c):
            np.testing.assert_allclose(got, u @ rho @ u.conj().T, atol=1e-12)


# From 2^16 entries the memory of a state that goes is handed to the next of its size, and
# the simulator runs on a state's own copy: every object keeps its own amplitudes through
# later evolutions of the one it came from and objects dropped meanwhile.
@pytest.mark.parametrize("cls, n", [(kx.StateVector, 16), (kx.DensityMatrix, 8)])
def test_evolved_states_keep_their_own_amplitudes(cls, n):
    x, h = tv.QCircuit() << tv.X(0), tv.QCircuit() << tv.H(1)
    one, h_one = np.zeros(2**n), np.zeros(2**n)
    one[1] = 1
    h_one[[1, 3]] = np.sqrt(0.5)  # H on qubit 1 of |...01>
    if cls is kx.DensityMatrix:
        one, h_one = np.outer(one, one), np.outer(h_one, h_one)
    s = cls(n)
    a = s.update_by_evolve(x)
    b = s.evolve(h)
    dropped = s.evolve(x)
    del dropped
    c = s.update_by_evolve(h)
    s.update_by_evolve(x)
    for got, want in [(a, one), (b, h_one), (c, h_one)]:
        np.testing.assert_allclose(got.ndarray().reshape(want.shape), want, atol=1e-15)
    np.testing.assert_allclose(s.evolve(x).ndarray().reshape(h_one.shape), h_one, atol=1e-15)


@pytest.mark.parametrize("state", [kx.StateVector, kx.DensityMatrix])
@pytest.mark.parametrize("method", ["evolve", "update_by_evolve"])
def test_a_circuit_wider_than_the_state_is_refused(state, method):
    s = state(2)
    with pytest.raises(ValueError, match=rf"^{method}: the circuit spans 3 qubits \(0 to 2\), wider than the state's 2$"):
        getattr(s, method)(tv.QCircuit() << tv.H(0) << tv.CNOT(0, 2))
    assert s == state(2)


def dense_unitary(n, rng):
    """A unitary with no zero entry: the Fourier matrix's rows shuffled, between random
    phases (a QR of 2^10 x 2^10 can take a minute on a busy machine)."""
    d = 2**n
    f = np.fft.fft(np.eye(d), norm="ortho")[rng.permutation(d)]
    return np.exp(1j * rng.uniform(0, 2 * np.pi, d))[:, None] * f * np.exp(1j * rng.uniform(0, 2 * np.pi, d))


def apply_oracle(u, matrix, targets, controls=(), dagger=False):
    """numpy's G @ u for an oracle G: bit k of `matrix`'s index is qubit targets[k], bit q
    of u's row index is qubit q; rows where a control is 0 stay as they are."""
    m = matrix.conj().T if dagger else matrix
    i = np.arange(len(u))
    need = sum(1 << q for q in controls)
    bases = i[(i & sum(1 << q for q in targets)) == 0]
    bases = bases[(bases & need) == need]
    j = np.arange(len(m))
    rows = bases[:, None] | sum(((j >> k) & 1) << q for k, q in enumerate(targets))[None, :]
    out = u.copy()
    out[rows] = m @ u[rows]
    return out


# A random circuit of one- to three-qubit oracles around one wide oracle, against numpy.
# Up to eight qubits (controls included) a gate is one matrix of the dense column
# kernels; a wider one acts by its targets' matrix where its controls are 1, and from nine
# targets on through BLAS products of strips of columns. Case: (n, targets, controls,
# dagger, whether the wide gate sits in a sub-circuit whose marks add a control and a dagger).
WIDE_CASES = {
    "8 targets, kernels": (9, [7, 0, 5, 2, 8, 1, 6, 3], [], False, False),
    "8 targets and a control": (9, [7, 0, 5, 2, 8, 1, 6, 3], [4], True, False),
    "9 targets unordered, dagger": (9, [3, 8, 0, 6, 1, 7, 2, 5, 4], [], True, False),
    "9 targets with a gap": (10, [0, 1, 2, 3, 5, 6, 7, 8, 9], [], False, False),
    "9 targets, controls from a sub-circuit": (10, [9, 2, 7, 0, 5, 8, 1, 6, 4], [], False, True),
    "10 targets unordered, dagger": (10, [5, 9, 0, 3, 8, 1, 7, 4, 2, 6], [], True, False),
}


@pytest.mark.parametrize("case", list(WIDE_CASES))
def test_wide_gates_match_numpy(case):
    n, targets, controls, dagger, marked = WIDE_CASES[case]
    rng = np.random.default_rng(len(case))
    c, want = tv.QCircuit(), np.eye(2**n, dtype=complex)

    def small_oracles(count):
        nonlocal want
        for _ in range(count):
            qs = [int(q) for q in rng.choice(n, int(rng.integers(1, 4)), replace=False)]
            m = dense_unitary(len(qs), rng)
            c << tv.QOracle(qs, m)
            want = apply_oracle(want, m, qs)

    small_oracles(6)
    m = dense_unitary(len(targets), rng)
    gate = tv.QOracle(targets, m)
    if controls:
        gate = gate.control(controls)
    if dagger:
        gate = gate.dagger()
    if marked:  # the sub-circuit's marks: a control on the qubit left out, then a dagger
        spare = next(q for q in range(n) if q not in targets)
        c << (tv.QCircuit() << gate).control([spare]).dagger()
        want = apply_oracle(want, m, targets, [spare], not dagger)
    else:
        c << gate
        want = apply_oracle(want, m, targets, controls, dagger)
    small_oracles(6)

    np.testing.assert_allclose(kx.Unitary(c).ndarray(), want, atol=1e-12)
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    out = want @ psi
    np.testing.assert_allclose(kx.StateVector(psi).evolve(c).ndarray(), out, atol=1e-12)
    np.testing.assert_allclose(kx.DensityMatrix(kx.StateVector(psi)).evolve(c).ndarray(), np.outer(out, out.conj()),
                               atol=1e-12)


# -------------------------------------------------------------------------- Unitary

def test_unitary_and_system_type():
    q = kx.StateSystemType.Q2Q1Q0
    assert q.value == 1 and int(q) == 1 and q == 1
    c = tv.QCircuit() << tv.H(0)
    assert kx.Unitary(c) == kx.Unitary(c, q) == kx.Unitary(qcircuit=c, system_type=q)
    np.testing.assert_allclose(kx.Unitary(c).ndarray(), H, atol=1e-15)
    assert kx.Unitary(tv.QCircuit() << tv.X(2)).ndarray().shape == (8, 8)
    with pytest.raises(TypeError):
        kx.Unitary(c, 1)
    assert (kx.Unitary(c) == 0) is False
    rz = lambda theta: kx.Unitary(tv.QCircuit() << tv.RZ(0, theta))
    assert rz(0.0) == rz(1e-4) and rz(0.0) != rz(4e-4)


# ------------------------------------------------------------------------- channels

def test_kraus_lists_text_and_operators():
    assert str(kx.Kraus()) == "[Kraus:\n[Kraus_left:\n]\n[Kraus_right:\n]\n]\n"
    k0 = kx.Kraus()
    assert (k0.get_input_dim(), k0.get_output_dim()) == (0, 0)
    a, b = kx.Matrix(X), kx.Matrix(Y)
    k = kx.Kraus([a, b])
    assert k.left() == [a, b] and k.right() == [] and k.left()[0] is not k.left()[0]
    assert kx.Kraus(left=[X]) == kx.Kraus(matrix=X) == kx.Kraus(X)
    with pytest.raises(RuntimeError, match="right Kraus operators should be as many as the left ones"):
        kx.Kraus(left=[X], right=[Y, Y])
    with pytest.raises(RuntimeError, match="should have the dims of the first left one"):
        kx.Kraus([X, np.eye(4)])
    with pytest.raises(RuntimeError, match="Dim of input is different from existing Kraus"):
        k.left_push_back(kx.Matrix(np.eye(4)))
    assert len(k.left()) == 2
    k.right_push_back(Y)
    assert len(k.right()) == 1
    assert k.append(k) is True and len(k.left()) == 4 and len(k.right()) == 2
    k.clear()
    assert k.left() == [] and k.get_input_dim() == 0
    assert (kx.Kraus(X) == 3) is False


CHANNELS = [kx.Kraus, kx.Choi, kx.SuperOp, kx.Chi, kx.PTM]

# With a right list, Kraus, SuperOp and PTM apply rho -> sum R rho L^dagger, Choi and Chi
# rho -> sum L rho R^dagger (see the conversion test below); without one, R = L.
APPLIES_R_RHO_L = {kx.Kraus: True, kx.Choi: False, kx.SuperOp: True, kx.Chi: False, kx.PTM: True}


def kraus_map(left, right, rho, r_rho_l=True):
    right = right or left
    return sum(r @ rho @ l.conj().T if r_rho_l else l @ rho @ r.conj().T for l, r in zip(left, right))


# append keeps the sum of the two maps: where only one side has a right list, the other
# side's operators serve as its right operators (K alone acts as K rho K^dagger), on
# either side of the call; every form of the result applies the sum.
@pytest.mark.parametrize("first_right, second_right", [(True, False), (False, True), (False, False), (True, True)])
def test_kraus_append_keeps_the_sum_of_both_maps(first_right, second_right):
    rng = np.random.default_rng(7)
    ops = list(rng.normal(size=(6, 2, 2)) + 1j * rng.normal(size=(6, 2, 2)))
    first = (ops[0:2], ops[2:4] if first_right else [])
    second = (ops[4:5], ops[5:6] if second_right else [])
    rho = random_density(2, 8)
    k = kx.Kraus(*first) if first_right else kx.Kraus(first[0])
    assert k.append(kx.Kraus(*second) if second_right else kx.Kraus(second[0])) is True
    assert len(k.left()) == 3 and len(k.right()) == (3 if first_right or second_right else 0)
    for cls, r_rho_l in APPLIES_R_RHO_L.items():
        want = kraus_map(*first, rho, r_rho_l) + kraus_map(*second, rho, r_rho_l)
        np.testing.assert_allclose(cls(k).evolve(kx.DensityMatrix(rho)).ndarray(), want, atol=1e-12,
                                   err_msg=cls.__name__)


def cleared():
    k = kx.Kraus([X, Y])
    k.clear()
    return k


def operators(k):
    return [m.ndarray() for m in k.left()], [m.ndarray() for m in k.right()]


# A channel without operators is the zero map: appending onto it gives the other channel,
# its dimensions and both its lists, whose map numpy applies.
@pytest.mark.parametrize("empty", [kx.Kraus, lambda: kx.Kraus([]), cleared], ids=["Kraus()", "Kraus([])", "cleared"])
@pytest.mark.parametrize("shape, count, with_right", [((2, 2), 3, False), ((4, 4), 2, True), ((2, 4), 2, True)],
                         ids=["2x2", "4x4 with a right list", "2x4 with a right list"])
def test_kraus_append_onto_an_empty_channel_gives_the_other(empty, shape, count, with_right):
    rng = np.random.default_rng(85)
    ops = list(rng.normal(size=(2 * count, *shape)) + 1j * rng.normal(size=(2 * count, *shape)))
    left, right = ops[:count], ops[count:] if with_right else []
    other = kx.Kraus(left, right) if with_right else kx.Kraus(left)
    k = empty()
    assert k.append(other) is True
    assert (k.get_output_dim(), k.get_input_dim()) == shape
    got_left, got_right = operators(k)
    np.testing.assert_array_equal(got_left, left)
    np.testing.assert_array_equal(got_right, right)
    assert k == other
    # and appending the zero map changes nothing
    before = by_value(k)
    assert k.append(empty()) is True
    assert by_value(k) == before
    if shape[0] == shape[1]:
        rho = random_density(shape[0], 9)
        np.testing.assert_allclose(k.evolve(kx.DensityMatrix(rho)).ndarray(), kraus_map(left, right, rho),
                                   atol=1e-12)


def kraus_pushed(*steps):
    """A Kraus channel filled by the push functions, in order: the first operator sets
    the dimensions."""
    k = kx.Kraus()
    for side, op in steps:
        (k.left_push_back if side == "left" else k.right_push_back)(op)
    return k


def by_value(x):
    if isinstance(x, kx.Kraus):
        return (x.get_output_dim(), x.get_input_dim()) + tuple([m.ndarray().tolist() for m in ops]
                                                               for ops in (x.left(), x.right()))
    return x.dim(), x.ndarray().tolist()


I4 = np.eye(4, dtype=complex)
NAN_OPERATOR = np.full((2, 2), np.nan, dtype=complex)
OUTSIDE = tv.QCircuit() << tv.H(2)  # a circuit on more qubits than the state has
EMPTIED = tv.QCircuit() << tv.QGate(tv.GateType.P0, [0]) << tv.QGate(tv.GateType.P1, [0])  # keeps nothing

# Every in-place call of keptrix that can refuse, refused: the object keeps its value.
# (Kraus.clear cannot refuse; no other class of the module changes in place.)
REFUSED_IN_PLACE = {
    "Kraus.append, other dims": (lambda: kx.Kraus([X, Y]), lambda k: k.append(kx.Kraus(I4)), RuntimeError),
    "Kraus.left_push_back, Matrix": (lambda: kx.Kraus([X, Y]), lambda k: k.left_push_back(kx.Matrix(I4)), RuntimeError),
    "Kraus.left_push_back, array": (lambda: kx.Kraus([X, Y]), lambda k: k.left_push_back(I4), RuntimeError),
    "Kraus.left_push_back, NaN": (lambda: kx.Kraus([X, Y]), lambda k: k.left_push_back(NAN_OPERATOR), ValueError),
    "Kraus.right_push_back, Matrix": (lambda: kx.Kraus([X], [Y]), lambda k: k.right_push_back(kx.Matrix(I4)),
                                      RuntimeError),
    "Kraus.right_push_back, array": (lambda: kx.Kraus([X], [Y]), lambda k: k.right_push_back(I4), RuntimeError),
    "Kraus.right_push_back, NaN": (lambda: kx.Kraus([X], [Y]), lambda k: k.right_push_back(NAN_OPERATOR),
                                   ValueError),
    # The channel's own dims hold on both sides, whichever list is still empty.
    "Kraus.right_push_back onto left operators only, Matrix": (
        lambda: kx.Kraus([X]), lambda k: k.right_push_back(kx.Matrix(I4)), RuntimeError),
    "Kraus.right_push_back onto left operators only, array": (
        lambda: kx.Kraus([X, Y]), lambda k: k.right_push_back(I4), RuntimeError),
    "Kraus.left_push_back onto right operators only": (
        lambda: kraus_pushed(("right", X)), lambda k: k.left_push_back(np.ones((2, 4))), RuntimeError),
    "StateVector.update_by_evolve": (lambda: kx.StateVector([0.6, 0.8j]), lambda s: s.update_by_evolve(OUTSIDE),
                                     ValueError),
    "DensityMatrix.update_by_evolve": (lambda: kx.DensityMatrix(random_density(2, 4)),
                                       lambda d: d.update_by_evolve(OUTSIDE), ValueError),
    "StateVector.update_by_evolve, projected away": (lambda: kx.StateVector([0.6, 0.8j]),
                                                     lambda s: s.update_by_evolve(EMPTIED), ValueError),
    "DensityMatrix.update_by_evolve, projected away": (lambda: kx.DensityMatrix(random_density(2, 4)),
                                                       lambda d: d.update_by_evolve(EMPTIED), ValueError),
}


@pytest.mark.parametrize("make, call, error", REFUSED_IN_PLACE.values(), ids=REFUSED_IN_PLACE.keys())
def test_a_refused_in_place_call_changes_nothing(make, call, error):
    x = make()
    before = by_value(x)
    with pytest.raises(error):
        call(x)
    assert by_value(x) == before


# The push functions may leave the lists of unequal length on the way; evolve and every
# conversion refuse such a channel as the constructor does, and take it once it is even.
def test_uneven_kraus_lists_are_refused_where_they_are_used():
    z = np.diag([1.0, -1.0]).astype(complex)
    k = kx.Kraus([X], [z])
    k.left_push_back(Y)  # left X, Y; right Z
    rho = random_density(2, 3)
    for use in [lambda: k.evolve(kx.DensityMatrix(rho))] + [lambda cls=cls: cls(k) for cls in CHANNELS[1:]]:
        with pytest.raises(RuntimeError, match="The right Kraus operators should be as many as the left ones.\n"
                                               "\t<Problem> Here, there are 2 left and 1 right operators."):
            use()
    assert kx.Kraus(k).right() == [kx.Matrix(z)]  # a copy is no conversion: it keeps the lists
    k.right_push_back(kx.Matrix(X))
    for cls, r_rho_l in APPLIES_R_RHO_L.items():
        np.testing.assert_allclose(cls(k).evolve(kx.DensityMatrix(rho)).ndarray(),
                                   kraus_map([X, Y], [z, X], rho, r_rho_l), atol=1e-12, err_msg=cls.__name__)


@pytest.mark.parametrize("qubits, ops", [(1, 2), (2, 3)])
def test_channels_convert_and_evolve_alike(qubits, ops):
    d = 2 ** qubits
    kraus_ops = random_cptp(d, ops, qubits)
    rho = random_density(d, 1)
    expected = sum(k @ rho @ k.conj().T for k in kraus_ops)
    source = kx.Kraus(kraus_ops)
    forms = {cls: cls(source) for cls in CHANNELS}
    for cls, form in forms.items():
        np.testing.assert_allclose(form.evolve(kx.DensityMatrix(rho)).ndarray(), expected, atol=1e-10)
        assert (form.get_input_dim(), form.get_output_dim()) == (d, d)
        for target in CHANNELS[1:]:
            assert target(form) == forms[target], (cls.__name__, target.__name__)
    psi = kx.StateVector(list(rho[:, 0]))
    for form in forms.values():
        assert form.evolve(psi) == source.evolve(kx.DensityMatrix(psi))


def stacked(ops):  # column-stacked operators side by side: their Choi matrix is V V^dagger
    return np.stack([np.asarray(k).reshape(-1, order="F") for k in ops], axis=1)


# The Kraus operators of a Hermitian Choi matrix are its eigenvectors scaled by sqrt(lambda),
# for every positive eigenvalue in ascending order (only rounding is dropped, however small
# a weight is), against numpy's eigenvalues: at ranks on both sides of the low-rank
# shortcut (up to an eighth of the dimension) and at full rank, degenerate and
# rank-deficient spectra, an eigenvalue below -1e-4 m, m the Choi matrix's largest real or
# imaginary part (only the zero operator is left; -1.09e-4 m, at m = 0.085, passed an
# absolute -1e-4 and was skipped), and one between -1e-4 m and 0 (skipped).
def pauli_strings(qubits):
    paulis = [np.eye(2), X, Y, np.diag([1.0, -1.0])]
    out = [np.eye(1)]
    for _ in range(qubits):
        out = [np.kron(a, p) for a in out for p in paulis]
    return out


def choi_sources(qubits, case, seed):
    d = 2 ** qubits
    if case == "depolarizing":  # every eigenvalue equal
        return [p / d for p in pauli_strings(qubits)], None
    if case.startswith("rank "):
        return random_cptp(d, int(case.split()[1]), seed), None
    a, b, c = random_cptp(d, 3, seed)
    weight = {"negative": 0.5, "just refused": 0.5e-2 / math.sqrt(d),
              "slightly negative": 0.2e-2 / math.sqrt(d)}[case]
    # beside the negative eigenvalue, a positive one of about 1e-7 that stays
    return [a, weight * b, 1e-3 / math.sqrt(d) * c], [a, -weight * b, 1e-3 / math.sqrt(d) * c]


@pytest.mark.parametrize("qubits, case", [
    (1, "rank 3"), (2, "rank 2"), (2, "rank 16"), (3, "rank 8"), (3, "rank 9"), (3, "depolarizing"),
    (4, "rank 32"), (4, "rank 33"), (4, "rank 256"), (5, "rank 16"), (5, "rank 300"),
    (2, "negative"), (4, "negative"), (4, "just refused"), (4, "slightly negative")])
def test_kraus_of_a_hermitian_choi_matrix_are_its_scaled_eigenvectors(qubits, case):
    left, right = choi_sources(qubits, case, seed=qubits)
    source = kx.Kraus(left) if right is None else kx.Kraus(left, right)
    v_left, v_right = stacked(left), stacked(right if right is not None else left)
    choi = v_left @ v_right.conj().T
    # Its non-zero eigenvalues are those of the small V_right^dagger V_left; the rest are 0.
    values = np.sort(np.linalg.eigvals(v_right.conj().T @ v_left).real)
    d = 2 ** qubits
    largest = max(np.abs(choi.real).max(), np.abs(choi.imag).max())
    for form in (kx.Choi(source), kx.Chi(source)):
        k = kx.Kraus(form)
        assert k.right() == []
        ops = [m.ndarray() for m in k.left()]
        if values[0] < -1e-4 * largest:
            assert len(ops) == 1 and not ops[0].any() and ops[0].shape == (d, d)
            continue
        v = stacked(ops)
        np.testing.assert_allclose(v.conj().T @ v, np.diag(values[values > 0]), atol=1e-10)
        dropped = np.abs(values[values < 0]).sum()
        np.testing.assert_allclose(v @ v.conj().T, choi, atol=1e-10 + dropped)


def depolarizing(qubits, p):  # rho -> (1 - p) rho + p tr(rho) I / d: a weight for every Pauli string
    strings = pauli_strings(qubits)
    return ([math.sqrt(1 - p + p / len(strings)) * strings[0]]
            + [math.sqrt(p / len(strings)) * s for s in strings[1:]])


# Small error rates through each matrix form and back to Kraus operators: every Pauli
# string's operator is kept (its Choi eigenvalue, p / d, was below the fixed 1e-4 cut that
# this replaced, except at 1 qubit and p = 1e-3), the map on random states and the trace
# are the original's to rounding. Four qubits take the whole decomposition, with a
# 255-fold eigenvalue.
@pytest.mark.parametrize("form", [kx.Choi, kx.Chi, kx.SuperOp, kx.PTM], ids=lambda c: c.__name__)
@pytest.mark.parametrize("qubits, p", [(1, 1e-3), (1, 2e-4), (1, 1e-4), (1, 1e-5), (4, 1e-3), (4, 1e-5)])
def test_small_channel_weights_survive_a_round_trip(form, qubits, p):
    d = 2 ** qubits
    ops = depolarizing(qubits, p)
    back = [m.ndarray() for m in kx.Kraus(form(kx.Kraus(ops))).left()]
    assert len(back) == d * d
    for seed in range(5):
        rho = random_density(d, seed)
        np.testing.assert_allclose(sum(k @ rho @ k.conj().T for k in back), sum(k @ rho @ k.conj().T for k in ops),
                                   rtol=0, atol=1e-13)
    np.testing.assert_allclose(sum(k.conj().T @ k for k in back), np.eye(d), rtol=0, atol=1e-13)


# Kraus.evolve is the sum of the operators' images, sum R rho L^dagger (L on both sides
# without a right list), against numpy; 8 qubits once needed the 4 GiB superoperator.
@pytest.mark.parametrize("qubits, count, with_right", [(1, 3, False), (2, 2, True), (4, 5, False), (6, 3, True),
                                                       (8, 2, False)])
def test_kraus_evolve_is_the_sum_of_the_operator_images(qubits, count, with_right):
    d = 2 ** qubits
    rng = np.random.default_rng(qubits)
    ops = rng.normal(size=(2, count, d, d)) + 1j * rng.normal(size=(2, count, d, d))
    left, right = list(ops[0]), list(ops[1] if with_right else ops[0])
    rho = random_density(d, qubits)
    channel = kx.Kraus(left, right) if with_right else kx.Kraus(left)
    expected = sum(r @ rho @ l.conj().T for l, r in zip(left, right))
    np.testing.assert_allclose(channel.evolve(kx.DensityMatrix(rho)).ndarray(), expected, atol=1e-9)
    psi = rng.normal(size=d) + 1j * rng.normal(size=d)
    psi /= np.linalg.norm(psi)
    np.testing.assert_allclose(channel.evolve(kx.StateVector(list(psi))).ndarray(),
                               sum(r @ np.outer(psi, psi.conj()) @ l.conj().T for l, r in zip(left, right)),
                               atol=1e-9)


def test_channel_pinned_entries():
    xy = kx.Kraus([X], [Y])
    chi = kx.Chi(kx.Kraus(np.eye(2)))
    np.testing.assert_allclose(chi.ndarray(), np.diag([2, 0, 0, 0]))
    assert chi.ndarray().shape == (4, 4) and str(chi) == str(chi.ndarray())
    np.testing.assert_allclose(kx.PTM(kx.Kraus(X)).evolve(kx.DensityMatrix()).ndarray(), [[0, 0], [0, 1]], atol=1e-15)
    assert kx.SuperOp(xy).evolve(kx.DensityMatrix()).at(1, 1) == pytest.approx(1j)
    assert kx.Choi(xy).evolve(kx.DensityMatrix()).at(1, 1) == pytest.approx(-1j)
    assert not hasattr(kx.Choi(xy), "ndarray")


# With a right list each form applies one of two maps (the README's list): the Kraus form,
# and the superoperator and Pauli-transfer forms made from it, rho -> sum R rho L^dagger; the
# Choi and Chi forms rho -> sum L rho R^dagger. Conversions among the matrix forms keep the
# map; back to Kraus form, singular-value pairs apply the conjugate transpose of the matrix
# form's result.
def test_which_conversion_keeps_which_map_with_a_right_list():
    rng = np.random.default_rng(3)
    left, right = (list(rng.normal(size=(2, 2, 2)) + 1j * rng.normal(size=(2, 2, 2))) for _ in range(2))
    k = kx.Kraus(left, right)
    rho = random_density(2, 4)
    maps = {"R rho L+": sum(r @ rho @ l.conj().T for l, r in zip(left, right)),
            "L rho R+": sum(l @ rho @ r.conj().T for l, r in zip(left, right))}

    def applies(channel):
        out = channel.evolve(kx.DensityMatrix(rho)).ndarray()
        return next(name for name, image in maps.items() if np.allclose(out, image, atol=1e-12))

    forms = {"Choi": "L rho R+", "Chi": "L rho R+", "SuperOp": "R rho L+", "PTM": "R rho L+"}
    assert applies(k) == "R rho L+"
    for name, expected in forms.items():
        form = getattr(kx, name)(k)
        assert applies(form) == expected, name
        for other in forms:
            if other != name:
                assert applies(getattr(kx, other)(form)) == expected, (name, other)
        back = kx.Kraus(form)
        assert len(back.left()) == len(back.right()) == 4
        assert applies(back) == ("R rho L+" if expected == "L rho R+" else "L rho R+"), name
    # Operators that are not square: Kraus.evolve refuses them, Choi and SuperOp evolve them.
    wide = kx.Kraus([rng.normal(size=(2, 4)) / 3 + 0j])
    with pytest.raises(RuntimeError, match="src_total must equal dst_total"):
        wide.evolve(kx.DensityMatrix(2))
    for cls in (kx.Choi, kx.SuperOp):
        assert cls(wide).evolve(kx.DensityMatrix(2)).ndarray().shape == (2, 2)


def test_channel_comparisons_and_errors():
    k = kx.Kraus(X)
    chi, ptm = kx.Chi(k), kx.PTM(k)
    assert chi == kx.Chi(k) and (chi == ptm) is False and (chi == 1) is False
    assert ptm.__eq__(state=kx.PTM(k)) is True
    assert ptm.__eq__(other=kx.PTM(k)) is NotImplemented
    with pytest.raises(RuntimeError, match="The count of state's qbits should be same with Chi's input dim."):
        chi.evolve(kx.StateVector(2))
    not_n = "Not an n-qubit channel."
    for source in (kx.Kraus(), kx.Kraus(np.zeros((2, 1024))), kx.Kraus(np.ones((2, 4)))):
        for cls in (kx.Chi, kx.PTM):
            with pytest.raises(RuntimeError, match=not_n):
                cls(source)
    with pytest.raises(RuntimeError, match="src_total must equal dst_total"):
        kx.Kraus(np.ones((4, 2))).evolve(kx.StateVector())


# ------------------------------------------------------------------- hostile inputs

HOSTILE = [None, [], {}, [[]], [[1], []], np.zeros((0, 0)), np.zeros((0,)), np.zeros((2, 0)), -1, 2 ** 64, 64, 1.5,
           "x", np.zeros((2, 2, 2)), np.array([[np.nan, 0], [0, 1]]), [np.zeros((0, 0))], [np.eye(2), np.eye(4)]]
CLEAR = (TypeError, ValueError, RuntimeError, MemoryError, IndexError)


@pytest.mark.parametrize("cls", [kx.Matrix, kx.StateVector, kx.DensityMatrix, kx.Kraus, kx.Chi, kx.Choi, kx.SuperOp,
                                 kx.PTM, kx.Unitary], ids=lambda c: c.__name__)
def test_bad_arguments_raise_clear_exceptions(cls):
    for value in HOSTILE:
        try:
            obj = cls(value)
        except CLEAR:
            continue
        for name in ("ndarray", "L2", "purity", "is_valid", "to_statevector", "get_input_dim", "__str__"):
            if hasattr(obj, name):
                try:
                    getattr(obj, name)()
                except CLEAR:
                    pass
    for a, b in [(None, None), ([], []), ({}, None), ([0.5, 0.5], []), ({0: 1.0}, {"0": 1.0})]:
        for func in (kx.hellinger_distance, kx.hellinger_fidelity, kx.KL_divergence):
            with pytest.raises(CLEAR):
                func(a, b)


# ------------------------------------------------------- Kraus operators at their limits

def fourier(d):
    k = np.arange(d)
    return np.exp(2j * np.pi * np.outer(k, k) / d) / math.sqrt(d)


def with_weights_near_the_cut(qubits, base, extra, multiples, seed):
    """The operators of `base` ("reset": |0><i| for every i, whose Choi matrix has its
    weight on d diagonal entries; "rank r": a random channel of r operators), then
    operators of the unitary `extra` ("fourier", every entry of one modulus, or "random")
    whose Choi eigenvalues are m times the cut for m in `multiples`; and that cut,
    16 D eps ||C||_F."""
    d = 2 ** qubits
    if base == "reset":
        ops = [np.outer(np.eye(d)[0], np.eye(d)[i]) for i in range(d)]
    else:
        ops = random_cptp(d, int(base.split()[1]), seed)
    v = stacked(ops)
    cut = 16 * d * d * np.finfo(float).eps * np.linalg.norm(v.conj().T @ v)  # ||V V^dagger||_F
    rng = np.random.default_rng(seed)
    u = fourier(d) if extra == "fourier" else np.linalg.qr(rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d)))[0]
    return ops + [math.sqrt(m * cut / d) * np.roll(u, k, axis=1) for k, m in enumerate(multiples)], cut


# Every Choi eigenvalue above the cut gives an operator, wherever the decomposition ends
# (the low-rank shortcut up to an eighth of the dimension, the whole decomposition past
# it): the operators' count is numpy's count of eigenvalues above the cut, and their
# weights are those eigenvalues. Weights a few times the cut beside a reset channel leave
# no diagonal entry above rounding, and the shortcut once dropped them (at 5 qubits those
# at 4.5 and 9 times the cut on a Fourier matrix).
@pytest.mark.parametrize("qubits, base, extra, multiples", [
    (3, "rank 4", "random", [0.1, 3, 30]), (3, "rank 8", "random", [0.1]), (3, "rank 8", "random", [3]),
    (4, "rank 28", "random", [0.1, 3, 9, 30]), (4, "reset", "fourier", [9]), (4, "reset", "random", [0.1, 2, 5]),
    (5, "rank 16", "random", [0.1, 2, 9, 100]), (5, "reset", "fourier", [4.5]), (5, "reset", "fourier", [9]),
    (5, "reset", "random", [0.1, 2, 4, 16]), (5, "rank 127", "fourier", [16]), (5, "rank 128", "random", [3])])
def test_kraus_of_a_choi_matrix_keeps_every_eigenvalue_above_the_cut(qubits, base, extra, multiples):
    ops, cut = with_weights_near_the_cut(qubits, base, extra, multiples, seed=qubits + len(base))
    v = stacked(ops)
    values = np.linalg.eigvalsh(v.conj().T @ v)  # the non-zero eigenvalues of the Choi matrix V V^dagger
    kept = values[values > cut]
    back = stacked([m.ndarray() for m in kx.Kraus(kx.Choi(kx.Kraus(ops))).left()])
    assert back.shape[1] == len(kept)
    np.testing.assert_allclose(np.sort(np.linalg.eigvalsh(back.conj().T @ back)), kept, rtol=1e-6, atol=cut / 4)


# A Choi matrix that holds an infinity or a NaN (Kraus entries of 1e200 overflow its sums)
# has no Kraus operators: ValueError from every form, whichever decomposition the matrix
# would take.
def non_finite_sources():
    big = 1e200 * random_cptp(16, 1, 1)[0]  # 4 qubits, rank 1: the low-rank shortcut's size
    return {"Hermitian": kx.Kraus([1e200 * np.eye(2), 1e200 * X]), "low rank": kx.Kraus([big]),
            "right list": kx.Kraus([1e200 * np.eye(2)], [1e200 * X])}


@pytest.mark.parametrize("form", [kx.Choi, kx.SuperOp, kx.Chi, kx.PTM], ids=lambda c: c.__name__)
@pytest.mark.parametrize("source", ["Hermitian", "low rank", "right list"])
def test_kraus_of_a_non_finite_channel_raises_value_error(form, source):
    matrix = form(non_finite_sources()[source])
    with pytest.raises(ValueError, match="Kraus: the Choi matrix must be finite"):
        kx.Kraus(matrix)


# Finite entries of any size give the channel's operators through every form: one per
# operator of a source without a right list, d^2 pairs with one, applying its map. Choi
# entries past 2^256 (1e300) and the rounding of the Pauli basis change at that size,
# which leaves the Chi form's Choi matrix of Kraus entries of 1e7 further from Hermitian
# than 1e-4 (it gave d^2 pairs); entries of 1e-100, whose squares leave the range of
# doubles; and Choi entries below the normal range (Kraus entries of 1e-155 and less),
# which raised the eigen-solver error. Those are rounded to the spacing of subnormals,
# 2^-1074, which the map keeps to and which gives no operator of its own. A right list of
# small entries (1e-3 and less) keeps its pairs: an absolute 1e-4 took its Choi matrix as
# Hermitian and gave the operators of its Hermitian part, another map.
@pytest.mark.parametrize("form", [kx.Choi, kx.SuperOp, kx.Chi, kx.PTM], ids=lambda c: c.__name__)
@pytest.mark.parametrize("scale, qubits, count, with_right", [
    (1, 2, 5, False), (1e3, 2, 1, False), (1e7, 1, 1, False), (1e7, 2, 1, False), (1e10, 2, 5, False),
    (1e50, 1, 1, False), (1e150, 1, 1, False), (1e150, 2, 5, False), (1e150, 4, 2, False),
    (1e7, 1, 2, True), (1e150, 1, 2, True), (1e-3, 1, 2, True), (1e-8, 1, 2, True), (1e-150, 1, 2, True),
    (1e-100, 1, 1, False), (1e-100, 2, 5, False), (1e-100, 4, 2, False), (1e-150, 2, 5, False),
    (1e-155, 1, 1, False), (1e-155, 4, 2, False), (1e-158, 2, 5, False), (1e-158, 4, 2, False),
    (1e-160, 1, 1, False), (1e-160, 3, 3, False)])
def test_kraus_of_a_channel_of_huge_or_tiny_entries_keeps_its_map(form, scale, qubits, count, with_right):
    d = 2 ** qubits
    rng = np.random.default_rng(count)
    ops = rng.normal(size=(2, count, d, d)) + 1j * rng.normal(size=(2, count, d, d))
    left, right = list(scale * ops[0]), list(scale * ops[1 if with_right else 0])
    k = kx.Kraus(form(kx.Kraus(left, right) if with_right else kx.Kraus(left)))
    assert (len(k.left()), len(k.right())) == ((d * d, d * d) if with_right else (count, 0))
    back_left = [m.ndarray() / scale for m in k.left()]
    back_right = [m.ndarray() / scale for m in k.right()] or back_left
    rho = random_density(d, 2)
    # With a right list, Kraus(Choi) and Kraus(Chi) apply k's map, Kraus(SuperOp) and
    # Kraus(PTM) its conjugate transpose (the README's list).
    a, b = ops[0], ops[1 if with_right else 0]
    x, y = (a, b) if form in (kx.SuperOp, kx.PTM) else (b, a)
    np.testing.assert_allclose(sum(r @ rho @ l.conj().T for l, r in zip(back_left, back_right)),
                               sum(p @ rho @ q.conj().T for p, q in zip(x, y)),
                               rtol=0, atol=count * d * (1e-12 + 2.0 ** -1074 / scale ** 2))


# Where every eigenvalue is dropped (a zero matrix, rounding only) or one refuses the map
# (below -1e-4 m, m the largest real or imaginary part of an entry), the Kraus form is one
# zero operator of the channel's shape, out x in: 4 x 2 for a channel from 2 to 4
# dimensions, 0 x 0 for the channel without operators. A map that is not completely
# positive is refused at every scale through every form: an absolute -1e-4 dropped the
# eigenvalue -2 s^2 of left [s I, s X], right [s X, s I] below s of about 7e-3 and gave
# the operator of its positive part.
def not_completely_positive(form, s):
    return pytest.param(lambda: form(kx.Kraus([s * np.eye(2), s * X], [s * X, s * np.eye(2)])), (2, 2),
                        id=f"{form.__name__}-{s:g}")


@pytest.mark.parametrize("make, shape", [
    (lambda: kx.Choi(kx.Kraus([np.zeros((4, 2))])), (4, 2)),
    (lambda: kx.SuperOp(kx.Kraus([np.zeros((4, 2))])), (4, 2)),
    (lambda: kx.Choi(kx.Kraus([np.ones((4, 2)), np.eye(4, 2)], [np.eye(4, 2), np.ones((4, 2))])), (4, 2)),
    (lambda: kx.SuperOp(kx.Kraus([np.ones((2, 4))], [-np.ones((2, 4))])), (2, 4)),
    (lambda: kx.Choi(kx.Kraus([np.zeros((2, 2))])), (2, 2)),
    (lambda: kx.Choi(kx.Kraus([np.ones((1, 1))], [np.full((1, 1), -1e-5)])), (1, 1)),  # [[-1e-5]]: refused
    # entries of 2^-1074, the smallest double: within the rounding of subnormals
    (lambda: kx.Choi(kx.Kraus([2.0 ** -537 * np.eye(2)])), (2, 2)),
    (lambda: kx.PTM(kx.Kraus([2.0 ** -537 * np.eye(2)])), (2, 2)),
    (lambda: kx.Choi(kx.Kraus([])), (0, 0)),
    *[not_completely_positive(form, s) for form in (kx.Choi, kx.SuperOp, kx.Chi, kx.PTM)
      for s in (1, 1e-3, 1e-8, 1e-150, 1e8)]])
def test_kraus_of_a_channel_whose_every_eigenvalue_is_dropped_is_one_zero_operator(make, shape):
    k = kx.Kraus(make())
    ops = [m.ndarray() for m in k.left()]
    assert len(ops) == 1 and ops[0].shape == shape and not ops[0].any() and k.right() == []
    assert (k.get_output_dim(), k.get_input_dim()) == shape

