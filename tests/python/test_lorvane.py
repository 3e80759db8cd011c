"""The lorvane module: variational circuits, parameter expressions, adjoint gradients
and result objects, with the core types of the companion module."""
import subprocess
import sys
import warnings

import numpy as np
import pytest

import lorvane
import tarvex3
from lorvane import ADJOINT_DIFF, Lorvane, ParamExpression, VQCResult
from sanitizer import UNDER_ASAN

BLANKS = " " * 25


def ham(terms):
    return tarvex3.Hamiltonian(terms)


def ansatz(n=4, layers=2):
    """Hardware-efficient ansatz: RY/RZ layers and a CNOT ladder."""
    c = Lorvane()
    c.set_Param([layers, n, 2])
    for layer in range(layers):
        for q in range(n):
            c << tarvex3.RY(q, c.Param([layer, q, 0])) << tarvex3.RZ(q, c.Param([layer, q, 1]))
        for q in range(n - 1):
            c << tarvex3.CNOT(q, q + 1)
    return c


H4 = {"Z0 Z1": 0.5, "X1 X2": -0.3, "Y2 Y3": 0.2, "Z3": 0.7, "X0": 0.1}


# ------------------------------------------------------------------ module surface

def test_module_surface():
    names = ["Parameter", "ResGradients", "ResNGradients", "DiffMethod", "ResGradientsAndExpectation",
             "ResNResGradientsAndExpectation", "Lorvane", "VQCResult", "ParamExpression", "ADJOINT_DIFF"]
    assert all(hasattr(lorvane, n) for n in names)
    assert lorvane.ADJOINT_DIFF is lorvane.DiffMethod.ADJOINT_DIFF
    assert int(ADJOINT_DIFF) == 1 and ADJOINT_DIFF == 1 and ADJOINT_DIFF.name == "ADJOINT_DIFF"
    assert lorvane.__doc__ is None and Lorvane.__doc__ is None
    assert lorvane.ResGradients.__doc__.startswith("A class dedicated to managing gradient values.")
    assert Lorvane.__module__ == "lorvane"
    assert Lorvane.__call__.__doc__.splitlines()[0].endswith("Tarvex3::LorvaneResultOld")
    assert Lorvane.display_ansatz.__doc__.rstrip("\n").endswith("\n" + " " * 12)
    assert ParamExpression.calculate_gradient_val.__doc__.rstrip("\n").endswith("\n" + " " * 16)
    for cls in (lorvane.Parameter, lorvane.ResGradients, lorvane.ResNGradients):
        with pytest.raises(TypeError, match=f"lorvane.{cls.__name__}: No constructor defined!"):
            cls()
    with pytest.raises(TypeError):
        Lorvane() << 5
    with pytest.raises(TypeError):
        Lorvane("no")
    lazy = subprocess.run([sys.executable, "-c", "import sys, lorvane; print('numpy' in sys.modules)"],
                          capture_output=True, text=True, check=True)
    assert lazy.stdout == "False\n"


def test_companion_types_in_both_import_orders():
    code = """
import {first}, {second}
import tarvex3, lorvane
c = lorvane.Lorvane()
c.set_Param([1])
g = tarvex3.CRX(2, 5, c.Param([0]))
assert type(g).__name__ == "VariationalQuantumGate" and g.gate_type() == tarvex3.GateType.CRX
assert type(tarvex3.RX(0, 0.5)).__name__ == "QGate"
c << g << tarvex3.H(0)
print(c.display_ansatz().count("CONTROL"))
"""
    for first, second in (("tarvex3", "lorvane"), ("lorvane", "tarvex3")):
        out = subprocess.run([sys.executable, "-c", code.format(first=first, second=second)],
                             capture_output=True, text=True, check=True)
        assert out.stdout.endswith("2\n")


def test_variational_gates_from_python():
    c = Lorvane()
    c.set_Param([2])
    a, b = c.Param([0]), c.Param([1])
    g = tarvex3.U3(1, a, 0.5, b)
    assert [type(p).__name__ for p in g.get_params()] == ["ParamExpression", "float", "ParamExpression"]
    assert str(tarvex3.CR(0, 1, a)) == "CR q[0],q[1],(Param([0]))\n"
    with pytest.raises(ValueError, match="must differ"):
        tarvex3.CRX(3, 3, a)
    other = Lorvane()
    other.set_Param([1])
    with pytest.raises(RuntimeError, match="mutalbe params has different parameter"):
        tarvex3.U2(0, a, other.Param([0]))
    with pytest.raises(RuntimeError, match="LorvaneTemplate::append : parameters should be same. $"):
        other << tarvex3.RX(0, a)
    # The daggered controlled form from Python: dagger_in_place() returns the gate, as a QGate's does.
    crx = tarvex3.CRX(0, 1, a)
    assert crx.dagger_in_place() is crx
    assert "DAGGER" in str(crx) and "DAGGER" not in str(crx.dagger_in_place())


# A Lorvane circuit's expectation values and gradients are those of its state: a Measure
# gate, alone or in a circuit, would be passed over, so it is refused and nothing is added.
@pytest.mark.parametrize("node", [
    tarvex3.QGate(tarvex3.GateType.MEASURE, [0], [0.0]),
    tarvex3.QCircuit() << tarvex3.X(1) << (tarvex3.QCircuit() << tarvex3.QGate(tarvex3.GateType.MEASURE, [0], [0.0])),
], ids=["gate", "nested in a circuit"])
def test_a_measure_gate_is_refused(node):
    c = Lorvane()
    c << tarvex3.H(0)
    with pytest.raises(ValueError, match="a Measure gate on qubit 0 would measure nothing"):
        c << node
    assert c.display_ansatz() == (Lorvane() << tarvex3.H(0)).display_ansatz()


# ----------------------------------------------------------------- expressions

def test_param_expression_arithmetic_and_texts():
    c = Lorvane()
    c.set_Param([2])
    a, b = c.Param([0]), c.Param([1])
    assert str(a + b) == "(Param([0])+Param([1]))" and str(a * b) == "Param([0])*Param([1])"
    assert str(2 * a) == str(a * 2) == "2*Param([0])"
    assert str(1 + a) == str(a + 1) == "(Param([0])+1)"
    assert str(a + 0.0).endswith("+0)")
    assert str(a * 0.0) == str(a * 1e-16) == "0" and str(a * 1e-15) == "1e-15*Param([0])"
    with pytest.raises(TypeError):
        a - 1
    with pytest.raises(TypeError):
        -a
    with pytest.raises(TypeError):
        a + "x"
    other = Lorvane()
    other.set_Param([1])
    with pytest.raises(RuntimeError, match="AddParamExpression : left operand and right operand should have same"):
        a + other.Param([0])
    with pytest.raises(RuntimeError, match="MulParamExpression : left operand and right operand should have same"):
        a * other.Param([0])


def test_empty_expression_raises_on_every_use():
    e = ParamExpression()
    for use in (e.calculate_expression_val, e.get_expression_val, lambda: e.calculate_gradient_val(1.0),
                lambda: str(e), lambda: e + 1.0, lambda: e * e, lambda: 2 * e):
        with pytest.raises(RuntimeError, match="the expression is empty"):
            use()


def test_bound_values_outlive_the_array():
    c = Lorvane()
    c.set_Param([2])
    p = c.Param([1]) * 3
    shared = ParamExpression(p)
    c(np.array([0.25, 0.5]))  # the array is gone after the call
    p.calculate_expression_val()
    assert shared.get_expression_val() == 1.5


# ---------------------------------------------------------- circuits and Param

def test_param_checks():
    c = Lorvane()
    assert c.mutable_parameter_total() == 0 and c.get_Param_dims() == []
    c.set_Param([2, 3])
    c.Param([1, 2])
    cases = [([], "idxs shouldn't be without data."),
             ([1], "the dims of idxs should be same with the parameter."),
             ([1, 3], "the 1th idx out of the range of the parameter's 1th dim .Please check."),
             ([2, 0], "the 0th idx out of the range of the parameter's 0th dim .Please check.")]
    for idxs, text in cases:
        with pytest.raises(RuntimeError) as err:
            c.Param(idxs)
        assert str(err.value) == "Error. Lorvane.Param : " + text
    with pytest.raises(RuntimeError, match="Can't set '' as label"):
        c.Param([0, 0], "")
    assert str(c.Param([0, 0], "a")) == str(c.Param("a")) == "a"
    with pytest.raises(RuntimeError, match="not found a data with label 'b' in the parameter"):
        c.Param("b")
    with pytest.raises(RuntimeError, match="Can't set same label to different data element"):
        c.Param(idxs=[0, 1], emement_label="a")
    with pytest.raises(RuntimeError, match="should be same with dim_label_s.size"):
        c.set_Param([2, 3], ["x"])
    c.set_Param([])
    assert c.get_Param_dims() == [2, 3] and c.mutable_parameter_total() == 6


def test_call_generates_batches_and_refuses_misreads():
    c = Lorvane(pre_split=False)
    c.set_Param([2, 3])
    assert (c << tarvex3.RY(0, c.Param([1, 2]))) is c
    r = c(np.arange(24.0).reshape(4, 2, 3))
    assert isinstance(r, VQCResult)
    assert r.at([3]).gate_operations(False)[0].parameters() == [23.0]
    assert c(np.arange(6).reshape(2, 3)).at([0]).gate_operations(False)[0].parameters() == [5.0]
    assert c([[0, 1, 2], [3, 4, 9]]).at([]).gate_operations(False)[0].parameters() == [9.0]
    with pytest.raises(IndexError):
        c(np.zeros(6))
    # Beyond the batch dimensions only the number of values counts, not their shape.
    for shape in ((3, 2), (1, 6)):
        assert c(np.arange(6.0).reshape(shape)).at([0]).gate_operations(False)[0].parameters() == [5.0]
    with pytest.raises(ValueError, match="8 values given for 1 parameter set"):
        c(np.zeros((2, 4)))
    # A parameter without elements makes one circuit at most.
    e = Lorvane()
    e.set_Param([0])
    with pytest.raises(ValueError):
        e(np.zeros((10 ** 6, 0)))


def test_append_returns_self_and_refuses_bad_maps():
    sub = Lorvane()
    sub.set_Param([2])
    sub << tarvex3.RX(0, sub.Param([0])) << tarvex3.RZ(1, sub.Param([1]))
    main = Lorvane()
    main.set_Param([2])
    with pytest.raises(RuntimeError, match="Should set all placeholders of subvqc$"):
        main.append(sub, [(sub.Param([0]), main.Param([1]))])
    assert main.display_ansatz() == ""
    assert main.append(sub, [(sub.Param([0]), main.Param([1])), (sub.Param([1]), main.Param([0]))]) is main
    assert main.append(main, [(main.Param([0]), main.Param([0])), (main.Param([1]), main.Param([1]))]) is main
    assert main.display_ansatz().count("\n") == 4


# ----------------------------------------------------------------- gradients

def test_gradients_match_finite_differences():
    c = ansatz()
    h = ham(H4)
    rng = np.random.default_rng(5)
    x = rng.uniform(-np.pi, np.pi, c.mutable_parameter_total())
    r = c.get_gradients_and_expectation(x, h, ADJOINT_DIFF)
    g = np.array(r.gradients())
    fd = np.empty_like(x)
    for k in range(len(x)):
        up, down = x.copy(), x.copy()
        up[k] += 1e-6
        down[k] -= 1e-6
        fd[k] = (c.get_gradients_and_expectation(up, h, ADJOINT_DIFF).expectation_val()
                 - c.get_gradients_and_expectation(down, h, ADJOINT_DIFF).expectation_val()) / 2e-6
    np.testing.assert_allclose(g, fd, atol=1e-7)
    assert c.get_gradients(x, h, ADJOINT_DIFF).gradients() == r.gradients()
    # The result's shape is the parameter's: at([layer, qubit, k]) is Param([layer, qubit, k]).
    assert r.at([1, 2, 1]) == r.gradients()[1 * 8 + 2 * 2 + 1]


@pytest.mark.parametrize("n, terms", [
    (1, {"Z5": 1.0}),
    (1, {"X5": 0.5, "Y2": 2.0, "Z0": 1.0}),
    (2, {"Z0 Z7": 1.0, "X1 Z3": -0.5, "Y6": 0.25}),
    (11, {"Z0 Z13": 0.7, "X12": 0.3, "Z5 X1": -0.4}),  # the fused run of wide circuits
    (2, {"Z0": 1.0, "Z40": 0.5, "X45 Z1": 2.0}),  # a state of 46 qubits would not fit in memory
], ids=["Z alone", "X and Y beside Z0", "products", "wide circuit", "far past the circuit"])
def test_qubits_that_only_the_observable_names_are_in_zero_everywhere(n, terms):
    # The gradients, their expectation value and the batch result's expectation agree:
    # Z on such a qubit counts 1, X and Y count 0, and nothing there depends on a parameter.
    c = ansatz(n, 1)
    h = ham(terms)
    x = np.random.default_rng(n).uniform(-np.pi, np.pi, c.mutable_parameter_total())
    expval = lambda values: c(values.reshape(1, n, 2)).expval_hamiltonian(h)[0]
    r = c.get_gradients_and_expectation(x, h, ADJOINT_DIFF)
    assert r.expectation_val() == pytest.approx(expval(x), abs=1e-12)
    fd = [(expval(x + step) - expval(x - step)) / 2e-6 for step in np.eye(len(x)) * 1e-6]
    np.testing.assert_allclose(r.gradients(), fd, atol=1e-7)
    assert c.get_gradients(x, h, ADJOINT_DIFF).gradients() == r.gradients()



def projector(kind, *qubits):
    return tarvex3.QGate(getattr(tarvex3.GateType, kind), list(qubits))


# Circuits with projectors first, in the middle, last and on several qubits, as builders of
# (circuit, parameter count): after projectors the value every reader reports is that of the
# normalised state, and the gradient is its derivative.
PROJECTED = {
    "last": lambda c: (c << tarvex3.RY(0, c.Param([0])) << tarvex3.RY(1, c.Param([1])) << projector("P0", 1)),
    "first": lambda c: (c << tarvex3.H(1) << projector("P0", 1) << tarvex3.RY(0, c.Param([0]))
                        << tarvex3.RY(1, c.Param([1]))),
    "middle, two-qubit": lambda c: (c << tarvex3.RY(0, c.Param([0])) << tarvex3.CNOT(0, 1) << tarvex3.RX(2, c.Param([1]))
                                    << projector("P11", 0, 2) << tarvex3.RY(1, c.Param([2])) << tarvex3.CNOT(1, 2)
                                    << tarvex3.RZ(2, c.Param([3]))),
    "several": lambda c: (c << tarvex3.RY(0, c.Param([0])) << projector("P1", 0) << tarvex3.RX(1, c.Param([1]))
                          << tarvex3.CRY(0, 2, c.Param([2])) << projector("P0", 1) << tarvex3.RY(1, c.Param([3]))
                          << projector("P00", 1, 2)),
}


def wide_projected(c):
    """14 qubits: the forward pass fuses its gates, the sweep runs chunk by chunk."""
    for q in range(14):
        c << tarvex3.RY(q, c.Param([q % 4]))
    for q in range(13):
        c << tarvex3.CNOT(q, q + 1)
    c << projector("P0", 13) << projector("P11", 2, 9)
    for q in range(0, 14, 3):
        c << tarvex3.RX(q, c.Param([(q + 1) % 4]))
    return c


PROJECTED["wide"] = wide_projected


@pytest.mark.parametrize("build", PROJECTED.values(), ids=PROJECTED.keys())
def test_gradients_after_projectors_are_those_of_the_normalised_state(build, one_thread):
    c = Lorvane()
    c.set_Param([4])
    build(c)
    h = ham({"Z0": 1.0, "X1": 0.5, "Z1": 0.3, "Y2 Z0": 0.4, "X2": -0.2, "Z13 X12": 0.6})
    x = np.random.default_rng(7).uniform(0.3, 1.2, 4)
    expval = lambda values: c(values).expval_hamiltonian(h)[0]
    r = c.get_gradients_and_expectation(x, h, ADJOINT_DIFF)
    assert r.expectation_val() == pytest.approx(expval(x), abs=1e-12)
    fd = [(expval(x + step) - expval(x - step)) / 2e-6 for step in np.eye(4) * 1e-6]
    np.testing.assert_allclose(r.gradients(), fd, atol=1e-7)
    assert c.get_gradients(x, h, ADJOINT_DIFF).gradients() == r.gradients()


def test_the_projected_example_reads_its_hand_value():
    c = Lorvane()
    c.set_Param([2])
    PROJECTED["last"](c)
    r = c.get_gradients_and_expectation(np.array([0.7, 1.1]), ham({"Z0": 1.0, "X1": 0.5, "Z1": 0.3}), ADJOINT_DIFF)
    # Qubit 1 is |0> after P0 whatever its angle: <Z0> + 0.3 = cos(0.7) + 0.3.
    assert r.expectation_val() == pytest.approx(np.cos(0.7) + 0.3, abs=1e-12)
    np.testing.assert_allclose(r.gradients(), [-np.sin(0.7), 0.0], atol=1e-12)


def t8_then(c):
    c << tarvex3.H(1)
    for _ in range(8):
        c << tarvex3.T(1)
    return c << tarvex3.H(1) << projector("P1", 1)


# Projectors that leave nothing, exactly or up to rounding, leave no value to
# differentiate: refused as VQCResult refuses their expectation value.
@pytest.mark.parametrize("build", [
    lambda c: c << tarvex3.RY(0, c.Param([0])) << projector("P0", 1) << projector("P1", 1),
    lambda c: t8_then(c << tarvex3.RY(0, c.Param([0]))),
], ids=["exactly", "up to rounding"])
def test_gradients_of_no_state_are_refused(build):
    c = Lorvane()
    c.set_Param([1])
    build(c)
    h = ham({"Z0": 1.0})
    with pytest.raises(ValueError, match="^expval_hamiltonian: the program's projectors leave no state"):
        c(np.array([0.3])).expval_hamiltonian(h)
    with pytest.raises(ValueError, match="^expval_hamiltonian: the program's projectors leave no state"):
        c(np.array([0.3])).expval_hamiltonian(h, [0])
    for name in ("get_gradients", "get_gradients_and_expectation"):
        with pytest.raises(ValueError, match=f"^{name}: the circuit's projectors leave no state"):
            getattr(c, name)(np.array([0.3]), h, ADJOINT_DIFF)


def test_a_gate_without_a_gradient_rule_is_named_whichever_angle_holds_the_expression():
    for angles in (lambda p: (p, 0.1, 0.2), lambda p: (0.1, p, 0.2)):
        c = Lorvane()
        c.set_Param([1])
        c << tarvex3.U3(0, *angles(c.Param([0])))
        with pytest.raises(RuntimeError, match="^Cannot implement gradient for GateType:U3$"):
            c.get_gradients(np.array([0.3]), ham({"Z0": 1.0}), ADJOINT_DIFF)

# Dense numpy reference for the adjoint sweep: gates as matrices on |q0 q1 ...> with the
# first listed qubit most significant; the state's index has qubit q at bit q.
_I2 = np.eye(2)
_P = {"X": np.array([[0, 1], [1, 0]], complex), "Y": np.array([[0, -1j], [1j, 0]]), "Z": np.diag([1.0 + 0j, -1])}
_FIXED = {"H": np.array([[1, 1], [1, -1]]) / np.sqrt(2), "S": np.diag([1, 1j]), "Tdg": np.diag([1, np.exp(-0.25j * np.pi)]),
          "CNOT": np.eye(4)[[0, 1, 3, 2]], "CZ": np.diag([1, 1, 1, -1.0]), "SWAP": np.eye(4)[[0, 2, 1, 3]],
          "TOFFOLI": np.eye(8)[[0, 1, 2, 3, 4, 5, 7, 6]]}


def _apply(psi, n, m, qubits):
    k = len(qubits)
    axes = [n - 1 - q for q in qubits]
    t = np.tensordot(m.reshape([2] * 2 * k), psi.reshape([2] * n), axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(t, list(range(k)), axes).reshape(-1)


def _controlled(m, controls, rest=1.0):
    """m on the target under `controls` all 1, `rest` times the identity elsewhere, on
    (controls..., target)."""
    full = rest * np.eye(2 ** (controls + 1), dtype=complex)
    full[-2:, -2:] = m
    return full


def _rotation(letter, angle):
    return np.cos(angle / 2) * _I2 - 1j * np.sin(angle / 2) * _P[letter]


def _random_sweep_circuit(rng, n, params):
    """(our circuit, [(kind, qubits, letter, parameter, daggered)]) mixing fixed gates and
    rotations on low qubits (inside one chunk of the sweep) and high ones."""
    c = Lorvane()
    c.set_Param([params])
    ops = []
    for q in range(n):
        c << tarvex3.H(q)
        ops.append(("fixed", [q], "H", None, False))
    for g in range(6 * params):
        qs = [int(q) for q in rng.choice(n, 3, replace=False)]
        if rng.random() < 0.5:  # keep long stretches on the low qubits
            qs = [int(q) for q in rng.choice(min(n, 8), 3, replace=False)]
        if g % 2:
            name = ["H", "S", "Tdg", "CNOT", "CZ", "SWAP", "TOFFOLI"][rng.integers(7)]
            k = 1 if name in ("H", "S", "Tdg") else 3 if name == "TOFFOLI" else 2
            gate = tarvex3.T(qs[0]).dagger() if name == "Tdg" else getattr(tarvex3, name)(*qs[:k])
            c << gate
            ops.append(("fixed", qs[:k], name, None, False))
            continue
        letter, controls = "XYZ"[rng.integers(3)], int(rng.integers(2))
        p = int(rng.integers(params))
        gate = getattr(tarvex3, ("CR" if controls else "R") + letter)(*qs[:controls + 1], c.Param([p]))
        daggered = bool(rng.random() < 0.3)
        if daggered:
            gate.dagger_in_place()
        c << gate
        ops.append(("rotation", qs[:controls + 1], letter, p, daggered))
    return c, ops


def _reference_gradient(ops, n, x, terms):
    """Dense adjoint sweep: dE/dx = 2 Re <H psi| ... dU ... |0>, each gate's matrix its own."""
    def matrix(op, derivative=False):
        kind, qubits, letter, p, daggered = op
        if kind == "fixed":
            return _FIXED[letter]
        s = -1 if daggered else 1
        m = _rotation(letter, s * x[p])
        if derivative:  # d/dx exp(-i s x P/2) = -i s/2 P exp(...); zero where a control is 0
            return _controlled(-0.5j * s * _P[letter] @ m, len(qubits) - 1, rest=0.0)
        return _controlled(m, len(qubits) - 1)

    psi = np.zeros(2 ** n, complex)
    psi[0] = 1
    for op in ops:
        psi = _apply(psi, n, matrix(op), op[1])
    lam = np.zeros_like(psi)
    for text, coef in terms.items():
        phi = psi
        for factor in text.split():
            phi = _apply(phi, n, _P[factor[0]], [int(factor[1:])])
        lam += coef * phi
    grad = np.zeros(len(x))
    for op in reversed(ops):
        back = matrix(op).conj().T
        psi = _apply(psi, n, back, op[1])
        if op[0] == "rotation":
            grad[op[3]] += 2 * np.vdot(lam, _apply(psi, n, matrix(op, True), op[1])).real
        lam = _apply(lam, n, back, op[1])
    return grad


@pytest.mark.parametrize("n, params", [(6, 8), (13, 8), (14, 8), (15, 8), (6, 1024)])
def test_gradients_match_a_dense_reference_across_the_sweep_chunks(n, params):
    # The sweep takes its stretches chunk by chunk in cache: the whole state is one chunk up
    # to 13 qubits, above that qubits 13 and up leave the chunk. Fixed gates and rotations
    # on both sides of that line, daggered and controlled, against a dense reference, and
    # the same bits on one thread and four; and a long circuit of some 3,000 rotations.
    rng = np.random.default_rng(n)
    c, ops = _random_sweep_circuit(rng, n, params)
    terms = {f"Z0 Z{n - 1}": 0.7, "X1": -0.4, f"Y{n - 2} Y3": 0.3, "X5 Z2": 0.5}
    x = rng.uniform(-3, 3, params)
    threads = tarvex3.get_num_threads()
    try:
        tarvex3.set_num_threads(1)
        one = c.get_gradients(x, ham(terms), ADJOINT_DIFF).gradients()
        tarvex3.set_num_threads(4)
        four = c.get_gradients(x, ham(terms), ADJOINT_DIFF).gradients()
    finally:
        tarvex3.set_num_threads(threads)
    np.testing.assert_allclose(one, _reference_gradient(ops, n, x, terms), rtol=0, atol=1e-12)
    assert four == one


# The sweep's segments live with the circuit between calls. Each used to carry the
# variables of every segment before it, so a line of rotations each on its own parameter
# took memory (and time) quadratic in its length. In a fresh interpreter the peak of one
# call above the memory before it is its own.
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's shadow and quarantine are resident memory of their own")
def test_a_gradient_takes_memory_linear_in_the_gates():
    child = """
import numpy as np
import lorvane, tarvex3

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

gates = 4096
c = lorvane.Lorvane()
c.set_Param([gates])
for k in range(gates):
    c << tarvex3.RY(k % 4, c.Param([k]))
h, x = tarvex3.Hamiltonian({"Z0 Z1": 1.0}), np.linspace(-3, 3, gates)
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
c.get_gradients(x, h, lorvane.ADJOINT_DIFF)
print((status("VmHWM") - before) / gates)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < 8192  # bytes per gate: a few copies of the gate list


def _random_complex_operator(rng, n, terms=6):
    """Pauli strings of one to three letters with complex coefficients, one of them
    purely imaginary."""
    ops = {}
    while len(ops) < terms:
        qubits = sorted(int(q) for q in rng.choice(n, int(rng.integers(1, 4)), replace=False))
        key = " ".join(f"{'XYZ'[rng.integers(3)]}{q}" for q in qubits)
        re, im = rng.normal(size=2)
        ops[key] = complex(0.0 if not ops else re, im)
    return ops


@pytest.fixture
def one_thread():
    # Many small calls on a shared, busy machine: threads would only wait for each other.
    threads = tarvex3.get_num_threads()
    tarvex3.set_num_threads(1)
    yield
    tarvex3.set_num_threads(threads)


@pytest.mark.parametrize("n", [5, 13, 14])
def test_gradients_of_complex_coefficients_are_those_of_the_reported_expectation(n, one_thread):
    # The reported value counts each coefficient by its real part; every gradient entry,
    # single and grouped, must be the derivative of that value, on both sides of the
    # qubit count (13) above which the sweep runs chunk by chunk.
    rng = np.random.default_rng(50 + n)
    c, _ = _random_sweep_circuit(rng, n, 4)
    h = ham(_random_complex_operator(rng, n))
    xs = rng.uniform(-3, 3, (2, 4))

    def value(x):
        return c.get_gradients_and_expectation(x, h, ADJOINT_DIFF).expectation_val()

    grouped = c.get_gradients_and_expectation(xs.ravel(), h, 2, ADJOINT_DIFF).data()
    grouped_alone = c.get_gradients(xs.ravel(), h, 2, ADJOINT_DIFF).data()
    for g, x in enumerate(xs):
        r = c.get_gradients_and_expectation(x, h, ADJOINT_DIFF)
        assert r.expectation_val() == pytest.approx(c(x).expval_hamiltonian(h)[0], abs=1e-12)
        fd = [(value(x + 1e-6 * e) - value(x - 1e-6 * e)) / 2e-6 for e in np.eye(len(x))]
        np.testing.assert_allclose(r.gradients(), fd, rtol=0, atol=1e-6)
        assert grouped[g] == (r.expectation_val(), r.gradients())
        assert grouped_alone[g] == r.gradients() == c.get_gradients(x, h, ADJOINT_DIFF).gradients()


def test_gradient_argument_checks_and_warning():
    c = Lorvane()
    c.set_Param([3])
    c << tarvex3.RX(0, c.Param([0])) << tarvex3.RY(0, c.Param([1])) << tarvex3.RX(0, c.Param([2]))
    h = ham({"Z0": 1.0})
    x = np.array([0.1, 0.2, 0.3])
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        flat = c.get_gradients(x, h, ADJOINT_DIFF).gradients()
        assert seen == []
        assert c.get_gradients(x.reshape(1, 3), h, ADJOINT_DIFF).gradients() == flat
    assert len(seen) == 1 and seen[0].category is UserWarning
    assert str(seen[0].message) == ("Lorvane.get_gradients : The input parameter A is not a one-dimensional array."
                                    + BLANKS + "The elements of A will be processed in row-major order.")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            c.get_gradients_and_expectation(x.reshape(3, 1), h, ADJOINT_DIFF)
    for method, args in (("get_gradients", (x[:2], h, ADJOINT_DIFF)), ("get_gradients", (x, h, 2, ADJOINT_DIFF)),
                         ("get_gradients_and_expectation", (np.zeros(4), h, ADJOINT_DIFF))):
        with pytest.raises(RuntimeError) as err:
            getattr(c, method)(*args)
        assert str(err.value) == f"Lorvane.{method} : total of params should be same with total of parameter which self used."
    with pytest.raises(TypeError):
        c.get_gradients(x, h, 1)
    # The observable is a Hamiltonian, not anything that converts to one.
    for method, args in (("get_gradients", (ADJOINT_DIFF,)), ("get_gradients", (1, ADJOINT_DIFF)),
                         ("get_gradients_and_expectation", (ADJOINT_DIFF,)),
                         ("get_gradients_and_expectation", (1, ADJOINT_DIFF))):
        with pytest.raises(TypeError):
            getattr(c, method)(x, h.paulis(), *args)
    # Groups, non-contiguous input and casts.
    six = np.arange(6, dtype=np.int64)
    groups = c.get_gradients(six, h, 2, ADJOINT_DIFF)
    assert len(groups) == 2 and groups.at(1).gradients() == c.get_gradients(np.arange(3.0, 6.0), h, ADJOINT_DIFF).gradients()
    rev = np.arange(6.0)[::-1]
    assert c.get_gradients(rev, h, 2, ADJOINT_DIFF).data() == c.get_gradients(rev.copy(), h, 2, ADJOINT_DIFF).data()
    t = np.arange(6.0).reshape(3, 2).T
    with pytest.warns(UserWarning):
        assert c.get_gradients(t, h, 2, ADJOINT_DIFF).data() == c.get_gradients(np.ascontiguousarray(t), h, 2, ADJOINT_DIFF).data()
    assert len(c.get_gradients(np.empty(0), h, 0, ADJOINT_DIFF)) == 0
    # A parameter without elements: no group count runs away.
    e = Lorvane()
    e.set_Param([0])
    e << tarvex3.H(0)
    with pytest.raises(ValueError):
        e.get_gradients(np.empty(0), h, 10 ** 15, ADJOINT_DIFF)
    with pytest.raises(RuntimeError, match="NdArray: Before bind data,should set dims first"):
        Lorvane().get_gradients(np.empty(0), h, ADJOINT_DIFF)


@pytest.mark.parametrize("call, bad_at", [
    (lambda c, x, h: c(x), 1),
    (lambda c, x, h: c(np.stack([np.zeros(2), x])), 3),
    (lambda c, x, h: c.get_gradients(x, h, ADJOINT_DIFF), 1),
    (lambda c, x, h: c.get_gradients(np.concatenate([np.zeros(2), x]), h, 2, ADJOINT_DIFF), 3),
    (lambda c, x, h: c.get_gradients_and_expectation(x, h, ADJOINT_DIFF), 1),
    (lambda c, x, h: c.get_gradients_and_expectation(np.concatenate([x, np.zeros(2)]), h, 2, ADJOINT_DIFF), 1),
], ids=["call", "call batch", "gradients", "gradients grouped", "with expectation", "with expectation grouped"])
def test_non_finite_parameter_values_are_refused(call, bad_at):
    c = Lorvane()
    c.set_Param([2])
    c << tarvex3.RX(0, c.Param([0])) << tarvex3.RY(1, c.Param([1])) << tarvex3.CNOT(0, 1)
    h = ham({"Z0 Z1": 1.0, "X1": 0.5})
    before = c.get_gradients_and_expectation(np.array([0.3, -0.4]), h, ADJOINT_DIFF).data()
    for bad in (np.nan, np.inf, -np.inf):
        with pytest.raises(ValueError, match=rf"params at flat position {bad_at} must be finite"):
            call(c, np.array([0.3, bad]), h)
    assert c.get_gradients_and_expectation(np.array([0.3, -0.4]), h, ADJOINT_DIFF).data() == before


def test_result_objects():
    c = Lorvane()
    c.set_Param([2])
    c << tarvex3.RX(0, c.Param([0])) << tarvex3.RY(0, c.Param([1]))
    h = ham({"Z0": 1.0})
    r = c.get_gradients(np.array([0.3, 0.4]), h, ADJOINT_DIFF)
    assert len(r) == len(r.gradients()) == 2
    assert r.at([]) == r.at(0) == r.gradients()[0] and r.at([1]) == r.at(1)
    assert str(r).startswith("{gradient(double):{Parameter.at([0]):")
    with pytest.raises(IndexError, match="^vector$"):
        r.at(2)
    with pytest.raises(IndexError, match="^vector$"):
        r.at([2])  # equal to the total passes the total test, then no gradient 2
    with pytest.raises(RuntimeError, match="^std::exception$"):
        r.at([3])
    with pytest.raises(IndexError, match="^vector$"):
        r.at([0, 0])
    with pytest.raises(TypeError):
        r.at(-1)
    ge = c.get_gradients_and_expectation(np.array([0.3, 0.4]), h, ADJOINT_DIFF)
    assert ge.data() == (ge.expectation_val(), ge.gradients())
    assert not isinstance(ge, lorvane.ResGradients)
    assert str(ge).startswith('(gradient and expectation){"expectation":')
    n = c.get_gradients_and_expectation(np.arange(4.0), h, 2, ADJOINT_DIFF)
    assert len(n) == len(n.data()) == 2
    assert n.at(0) is not n.at(0) and n.at(0).data() == n.at(0).data()
    with pytest.raises(RuntimeError) as err:
        n.at(2)
    assert str(err.value) == "ResN<ResGradientsAndExpectation>::at : idx out of range\n"
    with pytest.raises(TypeError):
        iter(n)
    empty = c.get_gradients(np.empty(0), h, 0, ADJOINT_DIFF)
    assert str(empty) == "(gradient(double)):[]"
    with pytest.raises(RuntimeError, match=r"^ResN<ResGradients>::at : idx out of range\n$"):
        empty.at(0)


def test_vqcresult_overload_chain():
    c = Lorvane()
    c.set_Param([1])
    c << tarvex3.RX(0, c.Param([0]))
    x = np.array([[0.0], [0.5], [1.0]])
    r = c(x)
    h = ham({"Z0": 1.0})
    values = r.expval_hamiltonian(h)
    np.testing.assert_allclose(values, np.cos(x[:, 0]), atol=1e-12)
    assert r.expval_hamiltonian(h, 8) == values
    m = tarvex3.NoiseModel()
    assert r.expval_hamiltonian(h, 1, m) == values
    assert r.expval_hamiltonian(h, [1]) == values[1] and r.expval_hamiltonian(h, [1], 1, m) == values[1]
    with pytest.raises(TypeError):
        r.expval_hamiltonian(h, shots=1000)
    assert r.expval_at([2]) == values[2]
    p = tarvex3.PauliOperator({"X0": 1.0})
    assert r.expval_pauli_operator(p, [2]) == pytest.approx(0.0, abs=1e-12)
    for args in ((), (1, m), ([2],), ([2], 1, m)):
        with pytest.raises(TypeError):
            r.expval_hamiltonian(p, *args)
    r.expval_pauli_operator(p)
    assert r.expval_at([0]) == pytest.approx(0.0, abs=1e-12)
    with pytest.raises(RuntimeError, match="^std::exception$"):
        r.at([3])
    with pytest.raises(IndexError, match="^vector$"):
        r.at([0, 0])
    empty = VQCResult()
    assert empty.expval_hamiltonian(h) == []
    for use in (lambda: empty.at([]), lambda: empty.expval_at([0])):
        with pytest.raises(IndexError, match="^vector$"):
            use()
