"""Sequences and dicts that the bindings read item by item. An item may be made anew by
each `__getitem__` or `__next__`, so that only the reader holds it, and converting a value
may run Python code that replaces entries of the dict being read: a binding that kept a
lent reference across either read freed memory (a crash, or a key read as another).
Each case runs in a fresh interpreter, where a crash fails the case instead of the run."""
import json
import subprocess
import sys
import textwrap

import pytest

from sanitizer import child_env

PRELUDE = '''
import json
import numpy as np
import keptrix as kp
import lorvane
import tarvex3 as tv


class Fresh:
    """A sequence whose items are made anew by each __getitem__."""
    def __init__(self, *makers):
        self.makers = makers

    def __len__(self):
        return len(self.makers)

    def __getitem__(self, i):
        if i >= len(self.makers):
            raise IndexError(i)
        return self.makers[i]()


def renewed(x):
    """An equal object that is another one (a str of two or more characters, an int past 256)."""
    if isinstance(x, int):
        return int(str(x))
    return complex(x.real, x.imag) if isinstance(x, complex) else x[:1] + x[1:]


def litter():
    """Objects of the sizes of the freed ones, to take their memory."""
    return [str(i % 90 + 10) for i in range(3000)] + [2**40 + 7 + i for i in range(3000)] + [
        complex(i, 1) for i in range(3000)]


class Renews:
    """A number whose conversion puts equal but new keys in the dict `d`: the old key objects
    are freed, and their memory taken by other keys of the same sizes."""
    def __init__(self, d, value, raises=False):
        self.d, self.value, self.raises = d, value, raises

    def renew(self):
        items = [(renewed(k), v) for k, v in self.d.items()]
        self.d.clear()
        self.litter = litter()
        self.d.update(items)
        if self.raises:
            raise TypeError("no number")
        return self.value

    def __float__(self):
        return self.renew()

    def __complex__(self):
        return complex(self.renew())


class RenewingKey:
    """A dict key whose conversion (__index__) puts equal but new values in the dict `d`."""
    def __init__(self, d, index):
        self.d, self.index = d, index

    def __hash__(self):
        return hash(self.index)

    def __index__(self):
        items = [(k, renewed(v)) for k, v in self.d.items()]
        self.d.clear()
        self.litter = litter()
        self.d.update(items)
        return self.index


class Pair:
    """A (placeholder, placeholder) pair whose items are made anew by each __getitem__."""
    def __init__(self, sub, i, main, j):
        self.sub, self.i, self.main, self.j = sub, i, main, j

    def __len__(self):
        return 2

    def __getitem__(self, k):
        if k > 1:
            raise IndexError(k)
        return self.sub.Param([self.i]) if k == 0 else self.main.Param([self.j])


def fresh(text):
    return text[:1] + text[1:]


def big(n):
    return int(str(2**40 + n))


def gates(prog):
    return [str(g) for g in prog.gate_operations()]


def refusal(call):
    try:
        call()
    except Exception as e:
        return [type(e).__name__, str(e)]
    return None
'''

# (the case's code, which sets `result`; the result as JSON)
CASES = {
    # Transpiler(passes): the items were lent by a temporary and freed before use.
    "transpiler over an array": (
        "result = refusal(lambda: tv.Transpiler(np.eye(2)))",
        ["TypeError", "Transpiler: every pass must be a TranspilationPass, got array([1., 0.])"]),
    "transpiler over passes made by __getitem__": (
        """\
        t = tv.Transpiler(Fresh(tv.InitPass, tv.LayoutPass, tv.RoutingPass))
        listed = tv.Transpiler([tv.InitPass(), tv.LayoutPass(), tv.RoutingPass()])
        prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 2) << tv.CNOT(1, 2)
        line = [[0, 1], [1, 2]]
        result = [[type(p).__name__ for p in t.passes()],
                  gates(t.transpile(prog, line)) == gates(listed.transpile(prog, line))]
        """,
        [["InitPass", "LayoutPass", "RoutingPass"], True]),
    # Program nodes are read through Python's iterator, which holds each item: a guard.
    "program nodes made by __getitem__ and by a generator": (
        """\
        made = tv.QProg().from_qprog_nodes(Fresh(lambda: tv.H(0), lambda: tv.QMeasure(0, 0),
                                                 lambda: tv.QIFNode([0], Fresh(lambda: tv.X(1)))))
        generated = tv.QProg().from_qprog_nodes(n for n in (tv.H(0), tv.CNOT(0, 1)))
        result = [len(made), gates(generated)]
        """,
        [3, ["QGate(H, targets=[0])", "QGate(CNOT, targets=[0, 1])"]]),
    # Pauli terms given as a dict: a key read after its value's conversion had freed it.
    "Pauli terms whose coefficient renews the keys": (
        """\
        d = {}
        d[fresh("X0 Z1")] = Renews(d, 0.5)
        h = {}
        h[fresh("Y2")] = Renews(h, 0.25)
        result = [str(tv.PauliOperator(d)) == str(tv.PauliOperator({"X0 Z1": 0.5})),
                  str(tv.Hamiltonian(h)) == str(tv.Hamiltonian({"Y2": 0.25}))]
        """,
        [True, True]),
    "Pauli terms whose failing coefficient renews the keys": (
        """\
        d = {}
        d[fresh("X0")] = Renews(d, 1.0, raises=True)
        result = refusal(lambda: tv.PauliOperator(d))[1].split(": <")[0]
        """,
        "terms must map Pauli strings such as 'X0 Z1' to numbers, got 'X0'"),
    # Dicts read by pybind11's casters: a value read after its key's conversion had freed it.
    "qubit maps whose key renews the values": (
        """\
        c = {}
        c[RenewingKey(c, 0)] = int("300")
        p = {}
        p[RenewingKey(p, 1)] = int("301")
        result = [[g.target_qubits() for g in (tv.QCircuit() << tv.H(0)).remap(c).gate_operations()],
                  (tv.QProg() << tv.H(1)).remap(p).qubits()]
        """,
        [[[300]], [301]]),
    "layout whose key renews the values": (
        """\
        layout = {}
        layout[RenewingKey(layout, 0)] = int("299")
        out = tv.transpile(tv.QProg() << tv.H(0), [[i, i + 1] for i in range(299)], layout, 0)
        result = out.qubits()
        """,
        [299]),
    "amplitudes whose key renews the values": (
        """\
        d = {}
        d[RenewingKey(d, 0)] = renewed(0.6 + 0j)
        d[1] = renewed(0.8j)
        result = [[a.real, a.imag] for a in kp.StateVector(d).ndarray()]
        """,
        [[0.6, 0.0], [0.0, 0.8]]),
    # A placeholder map's pairs: an item read through a pointer into an item already freed.
    "placeholder pairs whose items are made by __getitem__": (
        """\
        def circuits():
            sub = lorvane.Lorvane()
            sub.set_Param([2])
            sub << tv.RX(0, sub.Param([0])) << tv.RY(0, sub.Param([1]))
            main = lorvane.Lorvane()
            main.set_Param([2])
            return sub, main
        sub, main = circuits()
        main.append(sub, [Pair(sub, 0, main, 1), Pair(sub, 1, main, 0)])
        sub2, main2 = circuits()
        main2.append(sub2, [(sub2.Param([0]), main2.Param([1])), (sub2.Param([1]), main2.Param([0]))])
        x, z0 = np.array([0.3, 0.7]), tv.Hamiltonian({"Z0": 1.0})
        result = [str(c.get_gradients_and_expectation(x, z0, lorvane.ADJOINT_DIFF)) for c in (main, main2)]
        result = result[0] == result[1]
        """,
        True),
    # Hellinger distributions: keys lent by the dict, str keys viewed until the call ends.
    "distribution whose value renews its own key": (
        """\
        s = {}
        s[fresh("x0")] = Renews(s, 1.0)
        i = {}
        i[big(1)] = Renews(i, 1.0)
        result = [kp.hellinger_fidelity(s, {"x0": 1.0}), kp.hellinger_fidelity(i, {big(1): 1.0})]
        """,
        [1.0, 1.0]),
    "distribution whose value renews an earlier key": (
        """\
        s = {}
        s[fresh("x0")] = 0.5
        s["x1"] = Renews(s, 0.5)
        result = kp.hellinger_fidelity(s, {"x0": 0.5, "x1": 0.5})
        """,
        1.0),
    "distribution renewed while the other argument converts": (
        """\
        p = {fresh("x0"): 0.5, fresh("x1"): 0.5}
        result = [kp.hellinger_fidelity(p, {"x0": Renews(p, 0.5), "x1": 0.5}),
                  kp.hellinger_distance(p, {"x0": 0.5, "x1": Renews(p, 0.5)})]
        """,
        [1.0, 0.0]),
}


@pytest.mark.parametrize("case", CASES)
def test_items_made_or_freed_while_read(case):
    code, expected = CASES[case]
    script = PRELUDE + textwrap.dedent(code) + "\nprint(json.dumps(result))\n"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=child_env(4096))
    assert done.returncode == 0, done.stderr[-3000:]
    assert json.loads(done.stdout.strip().splitlines()[-1]) == expected
