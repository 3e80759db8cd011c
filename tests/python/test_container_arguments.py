"""Sequences and dicts that the bindings read item by item. An item may be made anew by
each `__getitem__` or `__next__`, so that only the reader holds it; a `__len__` may lie or
raise; converting a key or a value may run Python code that empties or grows the container
being read, or replaces its entries: a binding that kept a lent reference across such a read
freed memory (a crash, or a key read as another), one that read the live container could
read it without end. Each case runs in a fresh interpreter with Python's debug allocator,
where a crash fails the case instead of the run."""
import copy
import itertools
import json
import os
import resource
import subprocess
import sys
import textwrap

import keptrix as kp
import lorvane
import numpy as np
import pytest

import tarvex3 as tv
from sanitizer import UNDER_ASAN, child_env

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

def debug_env():
    """A child's environment with Python's debug allocator, which overwrites memory as it
    frees it, so that a read of freed memory goes wrong at once; under AddressSanitizer its
    hooks over malloc, so that the sanitizer sees every object's memory itself."""
    env = child_env(4096)
    env["PYTHONMALLOC"] = "malloc_debug" if UNDER_ASAN else "debug"
    return env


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
                          env=debug_env())
    assert done.returncode == 0, done.stderr[-3000:]
    assert json.loads(done.stdout.strip().splitlines()[-1]) == expected


# Every binding that takes a list, a tuple or a dict, fed containers that turn on their
# reader. Sequences: a number inside whose conversion empties the sequence (and then gives
# its value, or raises), or grows it; a `__len__` that answers too few or too many items, or
# raises; a `__getitem__` that makes every item anew, nested sequences included. Dicts: a
# number in the first key or the first value whose conversion empties the dict (gives its
# value, or raises) or adds an entry that does the same again. The answer is the one for
# the plain argument, the refusal of a number that raises (TypeError), or the exception of
# the `__len__` (LenError): never a crash, a hang or another value.

class LenError(Exception):
    """What a hostile __len__ raises."""


class Listed:
    """A sequence that is no list: __len__ answers `length` (or raises it), and __getitem__
    hands out what `make` makes of each of `items`."""

    def __init__(self, items, length=None, make=None):
        self.items, self.length, self.make = list(items), length, make or (lambda x: x)

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        if not 0 <= i < len(self.items):
            raise IndexError(i)
        return self.make(self.items[i])


def anew(x):
    """An object equal to x that only the caller holds; a list or tuple becomes a Listed
    whose items are made anew on every read."""
    if isinstance(x, bool) or x is None:
        return x
    if isinstance(x, (list, tuple)):
        return Listed(x, make=anew)
    makers = [(int, lambda: int(str(x))), (float, lambda: float(repr(x))), (complex, lambda: complex(x.real, x.imag)),
              (str, lambda: x[:1] + x[1:]), (np.ndarray, lambda: x.copy()),
              (lorvane.ParamExpression, lambda: lorvane.ParamExpression(x)),
              (tv.TranspilationPass, lambda: type(x)(x.name(), x.level())), (kp.Matrix, lambda: kp.Matrix(x.ndarray())),
              (tv.GateType, lambda: tv.GateType(int(x)))]
    return next((make for kind, make in makers if isinstance(x, kind)), lambda: copy.copy(x))()


class Runs:
    """A number whose conversion first runs `act`, then gives `value` or raises TypeError."""

    def __init__(self, value, act, raises=False):
        self.value, self.act, self.raises = value, act, raises

    def __hash__(self):
        return hash(self.value)

    def number(self):
        self.act()
        if self.raises:
            raise TypeError("no number")
        return self.value

    def __float__(self):
        return float(self.number())

    def __complex__(self):
        return complex(self.number())


class RunsInt(Runs):
    def __index__(self):
        return self.number()


def numbers(x, path=()):
    """Paths to the numbers within x through lists and tuples, depth first."""
    if isinstance(x, (int, float, complex)) and not isinstance(x, bool):
        yield path
    elif isinstance(x, (list, tuple)):
        for i, item in enumerate(x):
            yield from numbers(item, path + (i,))


def put(x, path, leaf):
    """x with the item at `path` replaced by `leaf`."""
    if not path:
        return leaf
    items = list(x)
    items[path[0]] = put(x[path[0]], path[1:], leaf)
    return tuple(items) if isinstance(x, tuple) else items


def relabel(x, n):
    """A key like x that no other holds: ints moved by 1000 n, str lengthened by n blanks."""
    if isinstance(x, Runs):
        return type(x)(relabel(x.value, n), x.act, x.raises)
    if isinstance(x, (list, tuple)):
        return type(x)(relabel(i, n) for i in x)
    if isinstance(x, int) and not isinstance(x, bool):
        return x + 1000 * n
    return x + " " * n if isinstance(x, str) else x


SEQUENCE_KINDS = ["item empties it", "item empties it, raising", "item grows it", "len too small", "len too large",
                  "len raises", "items made anew"]
DICT_KINDS = ["key empties it", "key empties it, raising", "key grows it", "value empties it",
              "value empties it, raising", "value grows it"]


def hostile(sample, kind):
    """The argument of `kind` made from `sample`; None where the kind has nothing to act on."""
    if kind.startswith("len") or kind == "items made anew":
        length = {"len too small": len(sample) - 1, "len too large": len(sample) + 2, "len raises": LenError()}
        return Listed(sample, length.get(kind), anew if kind == "items made anew" else None)
    where = kind.split()[0]
    entries = list(sample.items()) if isinstance(sample, dict) else list(sample)
    part = entries[0][where == "value"] if where != "item" else entries
    path = next(numbers(part), None)
    if path is None:
        return None
    # A growing conversion adds a copy of the entry that holds it, read as `entries` stands
    # when it acts (with the hostile number in it): every entry added grows the box again.
    box, counter = type(sample)(), itertools.count(1)
    if "empties" in kind:
        act = box.clear
    elif isinstance(box, dict):
        act = lambda: box.update([relabel(entries[0], next(counter))])
    else:
        act = lambda: box.append(relabel(entries[path[0]], next(counter)))
    value = part
    for i in path:
        value = value[i]
    leaf = (RunsInt if isinstance(value, int) else Runs)(value, act, raises="raising" in kind)
    if where == "item":
        entries = put(entries, path, leaf)
    else:
        entries[0] = put(entries[0], (where == "value",) + path, leaf)
    if isinstance(box, dict):
        box.update(entries)
    else:
        box.extend(entries)
    return box


def plain(x):
    """x as JSON: floats to 9 places, complex numbers as [re, im], anything else by str."""
    if isinstance(x, (bool, str)) or x is None:
        return x
    if isinstance(x, (int, np.integer)):
        return int(x)
    if isinstance(x, (float, np.floating)):
        return round(float(x), 9) + 0.0
    if isinstance(x, (complex, np.complexfloating)):
        return [plain(x.real), plain(x.imag)]
    if isinstance(x, (list, tuple, np.ndarray)):
        return [plain(i) for i in x]
    if isinstance(x, dict):
        return [[plain(k), plain(v)] for k, v in x.items()]
    return str(x)


def ops(x):
    return [str(g) for g in x.gate_operations()]


def set_and_get(make, setter, getter):
    """A call that gives its argument to `setter` on a new object and reads back `getter`."""
    def call(arg):
        obj = make()
        setter(obj, arg)
        return getter(obj)
    return call


def chip_with(**fields):
    backend = tv.ChipBackend()
    backend.chip_topology, backend.basic_gates = [[0, 1], [1, 2]], ["CZ", "RPHI"]
    for name, value in fields.items():
        setattr(backend, name, value)
    return backend


def noise_check(add):
    """Whether gates H(3), X(3), X(4) and CNOT(3, 4) get noise once `add` fills a model."""
    def call(arg):
        model = tv.NoiseModel()
        add(model, arg)
        return [model.check(kind, qubits) for kind, qubits in
                ((tv.GateType.H, [3]), (tv.GateType.X, [3]), (tv.GateType.X, [4]), (tv.GateType.CNOT, [3, 4]))]
    return call


def one_qubit(simulator):
    qvm = simulator()
    qvm.init_state([1, 0])
    return qvm


def ran(prog):
    qvm = tv.CPUQVM()
    qvm.run(prog, 0)
    return qvm.result()


def mps_ran():
    qvm = tv.MPSQVM()
    qvm.run(tv.QProg() << tv.H(0) << tv.CNOT(0, 1), 0)
    return qvm


def circuits_of_two():
    c = lorvane.Lorvane()
    c.set_Param([2])
    c << tv.RX(0, c.Param([0])) << tv.RY(0, c.Param([1]))
    return c


PAIRED = []  # the circuits whose placeholders the last placeholder map pairs


def placeholder_map():
    sub, main = PAIRED[:] = circuits_of_two(), circuits_of_two()
    return [(sub.Param([0]), main.Param([1])), (sub.Param([1]), main.Param([0]))]


def appended(pairs):
    sub, main = PAIRED
    main.append(sub, pairs)
    return str(main.get_gradients_and_expectation(np.array([0.3, 0.7]), tv.Hamiltonian({"Z0": 1.0}),
                                                  lorvane.ADJOINT_DIFF))


def batch():
    return circuits_of_two()(np.array([[0.1, 0.2], [0.3, 0.4]]))


def gradients():
    return circuits_of_two().get_gradients(np.array([0.3, 0.7]), tv.Hamiltonian({"Z0": 1.0}), lorvane.ADJOINT_DIFF)


def with_expectation():
    return circuits_of_two().get_gradients_and_expectation(np.array([0.3, 0.7]), tv.Hamiltonian({"Z0": 1.0}),
                                                           lorvane.ADJOINT_DIFF)


Z0, X0 = (lambda: tv.Hamiltonian({"Z0": 1.0})), (lambda: tv.PauliOperator({"X0": 1.0}))
CNOT_PROG, H_PROG = (lambda: tv.QProg() << tv.CNOT(0, 1)), (lambda: tv.QProg() << tv.H(0))
LINE = [[0, 1], [1, 2]]
X = [[0, 1], [1, 0]]

# Entries that take a list and nothing else refuse every other sequence.
LIST_ONLY = {"len too small": "TypeError", "len too large": "TypeError", "len raises": "TypeError",
             "items made anew": "TypeError"}

def pauli_entries(cls):
    """The rows of the constructors that PauliOperator and Hamiltonian share."""
    name = cls.__name__
    return {
        f"{name}(dict)": (lambda d: str(cls(d)), {"X0 Z1": 0.5, "Y2": 0.25}),
        f"{name}(paulis, coefs) paulis": (lambda p: str(cls(p, [0.5, 0.25])), ["X0 Z1", "Y2"]),
        f"{name}(paulis, coefs) coefs": (lambda c: str(cls(["X0 Z1", "Y2"], c)), [0.5, 0.25]),
        f"{name}(paulis, coefs, reverse) paulis": (lambda p: str(cls(p, [0.5, 0.25], True)), ["XZ", "YI"]),
        f"{name}(paulis, coefs, reverse) coefs": (lambda c: str(cls(["XZ", "YI"], c, True)), [0.5, 0.25]),
        f"{name}(list of pairs)": (lambda t: str(cls(t)), [("X0 Z1", 0.5), ("Y2", 0.25)], LIST_ONLY),
        f"{name}(list of triples)": (lambda t: str(cls(t)), [("XZ", [0, 1], 0.5), ("Y", [2], 0.25)], LIST_ONLY),
    }


# name: (the call, which takes the container; the container, or a function that makes it;
# the answers that differ from the rule above, by kind)
HOSTILE_ENTRIES = {
    "QGate(type, qubits)": (lambda q: repr(tv.QGate(tv.GateType.CNOT, q)), [0, 1]),
    "QGate(type, qubits, params)": (lambda p: repr(tv.QGate(tv.GateType.RX, [0], p)), [0.5]),
    "QGate(type, targets, controls, params) targets": (lambda t: repr(tv.QGate(tv.GateType.CNOT, t, [2], [])), [0, 1]),
    "QGate(type, targets, controls, params) controls": (lambda c: repr(tv.QGate(tv.GateType.X, [2], c, [])), [0, 1]),
    "QGate(type, targets, controls, params) params": (lambda p: repr(tv.QGate(tv.GateType.RX, [2], [0], p)), [0.5]),
    "QGate(matrix, qubits)": (lambda q: repr(tv.QGate(np.eye(4), q)), [0, 1]),
    "QGate.control": (lambda c: repr(tv.H(2).control(c)), [0, 1]),
    "QGate.control_in_place": (lambda c: repr(tv.H(2).control_in_place(c)), [0, 1]),
    "QGate.add_control_in_place": (lambda c: repr(tv.H(2).add_control_in_place(c)), [0, 1]),
    "QOracle": (lambda q: repr(tv.QOracle(q, np.eye(4))), [0, 1]),
    "create_gate qubits": (lambda q: repr(tv.create_gate("CNOT", q)), [0, 1]),
    "create_gate params": (lambda p: repr(tv.create_gate("RX", [0], p)), [0.5]),
    "QMeasure.set_read_out_error": (set_and_get(lambda: tv.QMeasure(0, 0), tv.QMeasure.set_read_out_error,
                                                tv.QMeasure.get_read_out_probs), [[0.9, 0.1], [0.2, 0.8]]),
    "QCircuit.control": (lambda c: (tv.QCircuit() << tv.H(2)).control(c).control_qubits(), [0, 1]),
    "QCircuit.control_in_place": (lambda c: (tv.QCircuit() << tv.H(2)).control_in_place(c).control_qubits(), [0, 1]),
    "QCircuit.remap list": (lambda q: ops((tv.QCircuit() << tv.CNOT(0, 1)).remap(q)), [5, 7]),
    "QCircuit.remap dict": (lambda m: ops((tv.QCircuit() << tv.CNOT(0, 1)).remap(m)), {0: 5, 1: 7}),
    "QIFNode cbits": (lambda c: tv.QIFNode(c, [tv.X(1)]).cbits, [0, 1]),
    "QIFNode nodes": (lambda n: tv.QProg().from_qprog_nodes([tv.QIFNode([0], n)]).to_nuvrelir(),
                      lambda: [tv.X(1), tv.H(0)]),
    "QIFNode elseifs": (lambda e: tv.QProg().from_qprog_nodes([tv.QIFNode([0], [tv.X(1)], e)]).to_nuvrelir(),
                        lambda: [([1], [tv.H(0)])]),
    "QIFNode else_nodes": (lambda n: tv.QProg().from_qprog_nodes([tv.QIFNode([0], [tv.X(1)], [], n)]).to_nuvrelir(),
                           lambda: [tv.H(0)]),
    "QWhileNode cbits": (lambda c: tv.QWhileNode(c, [tv.X(1)]).cbits, [0, 1]),
    "QWhileNode nodes": (lambda n: tv.QProg().from_qprog_nodes([tv.QWhileNode([0], n)]).to_nuvrelir(),
                         lambda: [tv.X(1), tv.H(0)]),
    "QProg.from_qprog_nodes": (lambda n: tv.QProg().from_qprog_nodes(n).to_nuvrelir(), lambda: [tv.H(0), tv.CNOT(0, 1)]),
    "QProg.remap qubit list": (lambda q: (tv.QProg() << tv.CNOT(0, 1)).remap(q).qubits(), [5, 7]),
    "QProg.remap cbit list": (lambda c: (tv.QProg() << tv.QMeasure(0, 0)).remap([0], c).cbits(), [4]),
    "QProg.remap qubit dict": (lambda m: (tv.QProg() << tv.CNOT(0, 1)).remap(m).qubits(), {0: 5, 1: 7}),
    "QProg.remap cbit dict": (lambda m: (tv.QProg() << tv.QMeasure(0, 0)).remap({}, m).cbits(), {0: 4}),
    "QuantumError(ops)": (lambda d: repr(tv.QuantumError(d)), {"X": 0.25, "I": 0.75}),
    "QuantumError(karus_matrices)": (lambda k: tv.QuantumError(k).one_qubit_karus_matrices(), [[[1, 0], [0, 1]]]),
    "QuantumError.set_karus_matrices": (set_and_get(lambda: tv.amplitude_damping_error(0.5),
                                                    tv.QuantumError.set_karus_matrices,
                                                    tv.QuantumError.one_qubit_karus_matrices), [[[1, 0], [0, 1]]]),
    "QuantumError.error_circuit": (lambda q: ops(tv.pauli_x_error(1.0).error_circuit(q)), [3]),
    "NoiseModel.add_quantum_error qubits": (
        noise_check(lambda m, q: m.add_quantum_error(tv.pauli_x_error(0.1), tv.GateType.H, q)), [3]),
    "NoiseModel.add_quantum_error kinds": (
        noise_check(lambda m, k: m.add_quantum_error(tv.pauli_x_error(0.1), k, [3])), [tv.GateType.H, tv.GateType.X]),
    "NoiseModel.add_quantum_error kinds, qubits": (
        noise_check(lambda m, q: m.add_quantum_error(tv.pauli_x_error(0.1), [tv.GateType.H], q)), [3]),
    "NoiseModel.add_all_qubit_quantum_error kinds": (
        noise_check(lambda m, k: m.add_all_qubit_quantum_error(tv.pauli_x_error(0.1), k)), [tv.GateType.H, tv.GateType.X]),
    "NoiseModel.set_single_gate_error": (
        noise_check(lambda m, q: m.set_single_gate_error(tv.GateType.H, tv.pauli_x_error(0.1), q)), [3]),
    "NoiseModel.set_double_gate_error": (
        noise_check(lambda m, q: m.set_double_gate_error(tv.GateType.CNOT, tv.pauli_x_error(0.1), q)), [3, 4]),
    "NoiseModel.check": (lambda q: tv.NoiseModel().check(tv.GateType.H, q), [3]),
    "NoiseModel.get_quantum_error": (
        lambda q: [repr(e) for e in (lambda m: (m.add_quantum_error(tv.pauli_x_error(0.1), tv.GateType.H, [3]), m)[1])(
            tv.NoiseModel()).get_quantum_error(tv.GateType.H, q)], [3]),
    "NoiseModel.add_read_out_error": (set_and_get(tv.NoiseModel, lambda m, p: m.add_read_out_error(p, 2),
                                                  tv.NoiseModel.read_out_errors), [[0.9, 0.1], [0.2, 0.8]]),
    "NoiseModel.add_all_qubit_read_out_error": (set_and_get(tv.NoiseModel, tv.NoiseModel.add_all_qubit_read_out_error,
                                                            tv.NoiseModel.read_out_errors), [[0.9, 0.1], [0.2, 0.8]]),
    "CPUQVM.init_state": (set_and_get(tv.CPUQVM, tv.CPUQVM.init_state,
                                      lambda q: (q.run(tv.QProg() << tv.I(0) << tv.I(1), 0), q.current_state())[1]),
                          [0, 1, 0, 0]),
    "CPUQVMFloat.init_state": (set_and_get(tv.CPUQVMFloat, tv.CPUQVMFloat.init_state,
                                           lambda q: (q.run(tv.QProg() << tv.I(0) << tv.I(1), 0), q.current_state())[1]),
                               [0, 1, 0, 0]),
    "CPUQVM.evolve amplitudes": (lambda a: one_qubit(tv.CPUQVM).evolve(tv.QCircuit() << tv.X(0), a), [0, 1]),
    "CPUQVMFloat.evolve amplitudes": (lambda a: one_qubit(tv.CPUQVMFloat).evolve(tv.QCircuit() << tv.X(0), a), [0, 1]),
    "QResult.get_prob_dict": (lambda q: ran(tv.QProg() << tv.X(1)).get_prob_dict(q), [1, 0]),
    "QResult.get_prob_list": (lambda q: ran(tv.QProg() << tv.X(1)).get_prob_list(q), [1, 0]),
    "MPSQVM.init_state": (set_and_get(tv.MPSQVM, tv.MPSQVM.init_state,
                                      lambda q: (q.run(tv.QProg() << tv.X(0) << tv.I(1), 0), q.pmeasure([0, 1]))[1]),
                        [0, 1, 0, 0]),
    "MPSQVM.pmeasure": (lambda q: mps_ran().pmeasure(q), [1, 0]),
    "ChipBackend.chip_topology": (set_and_get(tv.ChipBackend, lambda b, t: setattr(b, "chip_topology", t),
                                              lambda b: b.chip_topology), LINE),
    "ChipBackend.basic_gates": (set_and_get(tv.ChipBackend, lambda b, g: setattr(b, "basic_gates", g),
                                            lambda b: b.basic_gates), ["CZ", "RPHI"]),
    "ChipBackend.cz_compensation": (set_and_get(tv.ChipBackend, lambda b, c: setattr(b, "cz_compensation", c),
                                                lambda b: b.cz_compensation), {(0, 1): (0.25, 0.5)}),
    "ChipBackend.qubit_pair_map": (set_and_get(tv.ChipBackend, lambda b, m: setattr(b, "qubit_pair_map", m),
                                               lambda b: b.qubit_pair_map), {(0, 1): 3}),
    "TwoQubitBasisDecomposer qubits": (lambda q: ops(tv.TwoQubitBasisDecomposer()(np.eye(4), q)), [3, 5]),
    "qs_decomposition qubits": (lambda q: ops(tv.qs_decomposition(np.array(X), q)), [3]),
    "mcx_decomposition": (lambda c: ops(tv.mcx_decomposition(c, 2)), [0, 1]),
    "mc_unitary_decomposition": (lambda c: len(ops(tv.mc_unitary_decomposition(tv.H(2), c, 2))), [0, 1]),
    "uc_decomposition controls": (lambda c: len(ops(tv.uc_decomposition(c, 2, [np.eye(2), np.array(X)]))), [0]),
    "uc_decomposition unitaries": (lambda u: len(ops(tv.uc_decomposition([0], 2, u))), [[[1, 0], [0, 1]], X]),
    "diagonal_decomposition qubits": (lambda q: len(ops(tv.diagonal_decomposition(q, [1, 1j]))), [3]),
    "diagonal_decomposition diagonal": (lambda d: len(ops(tv.diagonal_decomposition([3], d))), [1, 1j]),
    "isometry_decomposition qubits": (lambda q: len(ops(tv.isometry_decomposition(np.array(X), q))), [3]),
    "pauli_term_expectation": (lambda s: tv.pauli_term_expectation(s, tv.PauliTerm("Z0")), [0, 1]),
    "evolve_state_by_pauli_operator": (lambda s: tv.evolve_state_by_pauli_operator(s, X0()), [0, 1]),
    "noncommutation_graph": (lambda p: tv.noncommutation_graph(p, False), ["XI", "ZI", "IZ"]),
    "graph_greedy_color edges": (lambda e: tv.graph_greedy_color(e, [0, 1, 2]), [(0, 1), (1, 2)]),
    "graph_greedy_color vertices": (lambda v: tv.graph_greedy_color([(0, 1)], v), [0, 1, 2]),
    "optimization_q1_gate": (set_and_get(lambda: tv.QProg() << tv.H(0) << tv.T(0), tv.optimization_q1_gate, ops),
                             ["CZ", "U3"]),
    "Transpiler(passes)": (lambda p: ops(tv.Transpiler(p).transpile(tv.QProg() << tv.CNOT(0, 2), LINE)),
                           lambda: [tv.InitPass(), tv.LayoutPass(), tv.RoutingPass()]),
    "Transpiler.transpile coupling_map": (lambda t: ops(tv.Transpiler().transpile(CNOT_PROG(), t)), LINE),
    "Transpiler.transpile initial_layout": (lambda m: ops(tv.Transpiler().transpile(CNOT_PROG(), LINE, m)),
                                            {0: 2, 1: 1}),
    "Transpiler.transpile basis_gates": (lambda b: ops(tv.Transpiler().transpile(H_PROG(), None, None, 1, b)),
                                         ["CZ", "U3"]),
    "Transpiler.transpile backend, initial_layout": (
        lambda m: ops(tv.Transpiler().transpile(CNOT_PROG(), chip_with(), m)), {0: 2, 1: 1}),
    "transpile coupling_map": (lambda t: ops(tv.transpile(CNOT_PROG(), t)), LINE),
    "transpile initial_layout": (lambda m: ops(tv.transpile(CNOT_PROG(), LINE, m)), {0: 2, 1: 1}),
    "transpile basis_gates": (lambda b: ops(tv.transpile(H_PROG(), None, None, 1, b)), ["CZ", "U3"]),
    "transpile backend, initial_layout": (lambda m: ops(tv.transpile(CNOT_PROG(), chip_with(), m)), {0: 2, 1: 1}),
    "decompose circuit": (lambda b: ops(tv.decompose(tv.QCircuit() << tv.H(0), b)), ["CZ", "U3"]),
    "decompose program": (lambda b: ops(tv.decompose(H_PROG(), b)), ["CZ", "U3"]),
    "decompose matrix basis_gates": (lambda b: ops(tv.decompose(np.array(X), b)), ["CZ", "U3"]),
    "decompose matrix qubits": (lambda q: ops(tv.decompose(np.array(X), ["CZ", "U3"], q)), [3]),
    "RoutingPass.run program topology": (lambda t: str(tv.RoutingPass().run(CNOT_PROG(), t)), LINE),
    "RoutingPass.run program init_mapping": (
        lambda m: tv.RoutingPass().run(CNOT_PROG(), LINE, m).final_layout, {0: 1, 1: 0}),
    "RoutingPass.run circuit topology": (lambda t: str(tv.RoutingPass().run(tv.QCircuit() << tv.CNOT(0, 1), t)), LINE),
    "RoutingPass.run circuit init_mapping": (
        lambda m: tv.RoutingPass().run(tv.QCircuit() << tv.CNOT(0, 1), LINE, m).final_layout, {0: 1, 1: 0}),
    "EquivalenceLibrary.basic_search present": (
        lambda p: tv.EquivalenceLibrary.std_library().basic_search(p, ["CZ", "U3"]), ["H", "CNOT"]),
    "EquivalenceLibrary.basic_search basis": (
        lambda b: tv.EquivalenceLibrary.std_library().basic_search(["H"], b), ["CZ", "U3"]),
    "basic_search present": (lambda p: tv.basic_search(p, ["CZ", "U3"]), ["H", "CNOT"]),
    "basic_search basis": (lambda b: tv.basic_search(["H"], b), ["CZ", "U3"]),
    "OptimizationPass.merge_q1_gate": (lambda g: [str(x) for x in tv.OptimizationPass().merge_q1_gate(g, 0)],
                                       lambda: [tv.H(0), tv.H(0), tv.T(0)]),
    "VQCResult.at": (lambda i: str(batch().at(i)), [1]),
    "VQCResult.expval_at": (lambda i: (lambda r: (r.expval_hamiltonian(Z0()), r.expval_at(i))[1])(batch()), [1]),
    "VQCResult.expval_hamiltonian idx_s": (lambda i: batch().expval_hamiltonian(Z0(), i), [1]),
    "VQCResult.expval_hamiltonian idx_s, shots": (lambda i: batch().expval_hamiltonian(Z0(), i, 1, tv.NoiseModel()),
                                                  [1]),
    "VQCResult.expval_pauli_operator idx_s": (lambda i: batch().expval_pauli_operator(X0(), i), [1]),
    "VQCResult.expval_pauli_operator idx_s, shots": (
        lambda i: batch().expval_pauli_operator(X0(), i, 1, tv.NoiseModel()), [1]),
    "Lorvane.append": (appended, placeholder_map),
    "Lorvane.set_Param dims": (set_and_get(lorvane.Lorvane, lorvane.Lorvane.set_Param, lorvane.Lorvane.get_Param_dims),
                               [2, 3]),
    "Lorvane.set_Param dims, labels": (
        set_and_get(lorvane.Lorvane, lambda c, d: c.set_Param(d, ["a", "b"]), lorvane.Lorvane.get_Param_dims), [2, 3]),
    "Lorvane.set_Param labels": (set_and_get(lorvane.Lorvane, lambda c, l: c.set_Param([2], l),
                                             lorvane.Lorvane.get_Param_dims), ["r"]),
    "Lorvane.Param idxs": (lambda i: str(circuits_of_two().Param(i)), [1]),
    "Lorvane.Param idxs, label": (lambda i: str(circuits_of_two().Param(i, "r")), [1]),
    "ResGradients.at": (lambda i: gradients().at(i), [1]),
    "ResGradientsAndExpectation.at": (lambda i: with_expectation().at(i), [1]),
    "hellinger_distance int keys": (lambda p: kp.hellinger_distance(p, {0: 0.5, 1: 0.5}), {0: 1.0, 1: 0.0}),
    "hellinger_distance str keys": (lambda p: kp.hellinger_distance(p, {"x0": 0.5, "x1": 0.5}), {"x0": 1.0, "x1": 0.0}),
    "hellinger_fidelity int keys": (lambda p: kp.hellinger_fidelity({0: 0.5, 1: 0.5}, p), {0: 1.0, 1: 0.0}),
    "hellinger_fidelity str keys": (lambda p: kp.hellinger_fidelity({"x0": 0.5, "x1": 0.5}, p), {"x0": 1.0, "x1": 0.0}),
    "KL_divergence p": (lambda p: kp.KL_divergence(p, [0.25, 0.75]), [0.5, 0.5]),
    "KL_divergence q": (lambda q: kp.KL_divergence([0.5, 0.5], q), [0.25, 0.75]),
    "Kraus(list of Matrix)": (lambda m: str(kp.Kraus(m)), lambda: [kp.Matrix(np.eye(2))]),
    # numpy reads the numbers of these lists, in the first pass too; after a number that
    # raised, the one-matrix overload reads the emptied list as a matrix of no entries
    "Kraus(list of arrays)": (lambda m: str(kp.Kraus(m)), [[[1, 0], [0, 1]]],
                              {"item empties it, raising": "another value"}),
    "Kraus(left, right) Matrix left": (lambda m: str(kp.Kraus(m, [kp.Matrix(np.eye(2))])), lambda: [kp.Matrix(np.eye(2))]),
    "Kraus(left, right) Matrix right": (lambda m: str(kp.Kraus([kp.Matrix(np.eye(2))], m)), lambda: [kp.Matrix(np.eye(2))]),
    "Kraus(left, right) arrays left": (lambda m: str(kp.Kraus(m, [np.eye(2)])), [[[1, 0], [0, 1]]]),
    "Kraus(left, right) arrays right": (lambda m: str(kp.Kraus([np.eye(2)], m)), [[[1, 0], [0, 1]]]),
    "DensityMatrix(rows)": (lambda r: str(kp.DensityMatrix(r)), [[1, 0], [0, 0]],
                            {"item empties it, raising": "RuntimeError"}),
    "StateVector(dict)": (lambda d: str(kp.StateVector(d)), {0: 0.6, 1: 0.8j}),
    "StateVector(list)": (lambda a: str(kp.StateVector(a)), [0.6, 0.8j]),
    **pauli_entries(tv.PauliOperator),
    **pauli_entries(tv.Hamiltonian),
}


def answer(call, arg):
    try:
        return {"value": plain(call(arg))}
    except Exception as e:
        return type(e).__name__


def report(entry):
    """Runs one entry on its plain argument and on every hostile one, printing each answer as
    it comes: "same" for the plain argument's, "as emptied" for an empty container's, else the
    exception's name or "another value" (shown on stderr)."""
    if not UNDER_ASAN:  # a container read without end grows until it meets this ceiling
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    call, made = HOSTILE_ENTRIES[entry][:2]
    sample = made if callable(made) else lambda: copy.deepcopy(made)
    plain_answer = answer(call, sample())
    print(json.dumps(["plain", plain_answer]), flush=True)
    emptied = answer(call, type(sample())())
    for kind in DICT_KINDS if isinstance(sample(), dict) else SEQUENCE_KINDS:
        arg = hostile(sample(), kind)
        if arg is not None:
            got = answer(call, arg)
            if isinstance(got, dict) and got not in (plain_answer, emptied):
                print(kind, got, file=sys.stderr)
                got = "another value"
            print(json.dumps([kind, "same" if got == plain_answer else "as emptied" if got == emptied else got]),
                  flush=True)


# A conversion that raises after it emptied the container is refused (TypeError), unless it
# ran in overload resolution's first pass, which takes no conversion and may refuse the
# argument anyway: its second pass, or a later overload, reads the container as emptied.
RULES = {"raising": ("TypeError", "as emptied"), "len raises": ("LenError",)}


@pytest.mark.parametrize("entry", HOSTILE_ENTRIES)
def test_hostile_containers(entry):
    script = f"import sys; sys.path.insert(0, {os.path.dirname(__file__)!r}); " \
             f"import test_container_arguments as t; t.report({entry!r})"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                          env=debug_env())
    answers = dict(json.loads(line) for line in done.stdout.splitlines() if line.startswith('["'))
    assert done.returncode == 0, (answers, done.stderr[-3000:])
    assert "value" in answers.pop("plain")
    exceptions = HOSTILE_ENTRIES[entry][2] if len(HOSTILE_ENTRIES[entry]) > 2 else {}
    wrong = {kind: got for kind, got in answers.items()
             if got not in ([exceptions[kind]] if kind in exceptions else
                            next((allowed for end, allowed in RULES.items() if kind.endswith(end)), ("same",)))}
    assert not wrong



# A list parameter reads a one-dimensional ndarray of its own element type from the array's
# buffer, any other array item by item: every form reads the same numbers, and what numpy
# holds in another order, byte order or type goes the item-by-item way.
STATE = np.array([0.6, 0.8j, 0, 0])
ARRAY_FORMS = {
    "complex128": STATE,
    "strided view": np.repeat(STATE, 2)[::2],
    "big-endian": STATE.astype(">c16"),
    "complex64": STATE.astype(np.complex64),
    "list": list(STATE),
    "read-only": np.frombuffer(STATE.tobytes(), dtype=complex),
}


@pytest.mark.parametrize("form", ARRAY_FORMS)
def test_every_array_form_reads_the_same_numbers(form):
    got = tv.evolve_state_by_pauli_operator(ARRAY_FORMS[form], tv.PauliOperator({"X0": 1.0}))
    assert np.allclose(got, [0.8j, 0.6, 0, 0], atol=1e-7)


def test_index_arrays_and_what_no_list_is():
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg() << tv.X(1), 1)
    probs = [qvm.result().get_prob_dict(q) for q in (np.array([1, 0], np.uint64), np.array([1, 0]), [1, 0])]
    assert probs[0] == probs[1] == probs[2]
    with pytest.raises(TypeError):
        tv.evolve_state_by_pauli_operator(np.array([STATE]), tv.PauliOperator({"X0": 1.0}))
