"""Numbers from Python read as what they are, in all three modules: an index or a count only
from an integer (an object with __index__), a real number from no complex one, no number
from text, and a 0-d array as its one item. Each kind of numeric argument is given its
plain value and the same value in every form: lists and arrays of each dtype kind, numpy
scalars, 0-d arrays, str and bytes. A form whose items are numbers of the argument's kind
gives the plain answer; any other raises TypeError."""
import numpy as np
import pytest

import keptrix as kp
import lorvane
import tarvex3 as tv

# The dtype kinds whose items each kind of argument reads; an array of objects reads its
# items one by one, and these hold Python ints.
READS = {"index": "iu", "real": "biuf", "complex": "biufc"}
DTYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, np.float16,
          np.float32, np.float64, np.longdouble, np.complex64, np.complex128, np.clongdouble, np.str_, np.bytes_,
          "m8[s]", object]


def dtype_name(d):
    return np.dtype(d).name


def in_dtype(plain, d):
    """`plain` (numbers, nested lists of them) as an array of dtype `d`."""
    if d in (np.str_, np.bytes_, "m8[s]"):
        return np.array(plain).astype(d)
    return np.array(plain, dtype=d)


def scalar(x, d):
    """The number x as a numpy scalar of dtype `d` (the Python object for dtype object)."""
    return in_dtype(x, d)[()]


def list_forms(plain):
    """(name, argument, reads) for a list argument: an array and a list of numpy scalars
    per dtype, then forms that are no list of numbers."""
    forms = []
    for d in DTYPES:
        kind = np.dtype(d).kind
        reads = lambda k, kind=kind: kind == "O" or kind in READS[k]
        forms.append((f"array of {dtype_name(d)}", in_dtype(plain, d), reads))
        items = in_dtype(plain, d)
        forms.append((f"list of {dtype_name(d)}", [items[i] for i in range(len(items))], reads))
    forms += [("list of None", [None] * len(plain), lambda k: False),
              ("str", "".join(str(x) for x in np.ravel(plain)), lambda k: False),
              ("bytes", bytes(int(x) for x in np.ravel(plain)), lambda k: False)]
    return forms


def single_forms(plain, hashable=False):
    """(name, argument, reads) for one number: a numpy scalar and (unless the argument must
    be hashable) a 0-d array per dtype, then forms that are no such number."""
    forms = []
    for d in DTYPES:
        kind = np.dtype(d).kind
        reads = lambda k, kind=kind: kind == "O" or kind in READS[k]
        forms.append((f"{dtype_name(d)} scalar", scalar(plain, d), reads))
        if not hashable:
            forms.append((f"0-d array of {dtype_name(d)}", in_dtype(plain, d), reads))
    forms += [("float", float(plain), lambda k: k != "index"),
              ("complex", complex(plain), lambda k: k == "complex"),
              ("str", str(plain), lambda k: False),
              ("bytes", bytes([plain]), lambda k: False),
              ("None", None, lambda k: False)]
    return forms


def one_qubit_state(qvm_class):
    def run(amplitudes):
        qvm = qvm_class()
        qvm.init_state(amplitudes)
        qvm.run(tv.QProg(1), 0)
        return np.round(qvm.result().state, 6).tolist()
    return run


def one_qubit_mps(amplitudes):
    qvm = tv.MPSQVM()
    qvm.init_state(amplitudes)
    qvm.run(tv.QProg(1), 0)
    return np.round(qvm.result().state, 6).tolist()


def evolve_amplitudes(amplitudes):
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg(1), 0)
    return np.round(qvm.evolve(tv.QCircuit() << tv.I(0), amplitudes), 6).tolist()


def variational_angles(params):
    c = lorvane.Lorvane()
    c.set_Param([2])
    c << tv.RX(0, c.Param([0])) << tv.RY(0, c.Param([1]))
    return [g.parameters() for g in c(params).at([0]).gate_operations()]


def prob_list(qubits):
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg(tv.QCircuit() << tv.X(1) << tv.H(0)), 0)
    return np.round(qvm.result().get_prob_list(qubits), 6).tolist()


def shots(n):
    qvm = tv.CPUQVM()
    prog = tv.QProg(tv.QCircuit() << tv.X(0))
    prog << tv.QMeasure(0, 0)
    qvm.run(prog, n)
    return qvm.result().shots


SWAP = [[0, 1], [1, 0]]
# name: (kind, call, plain value). One number, lists, dict keys and values, matrices.
SINGLES = {
    "gate qubit": ("index", lambda q: tv.H(q).qubits(), 1),
    "control qubit": ("index", lambda q: tv.X(0).control(q).control_qubits(), 1),
    "shot count": ("index", shots, 1),
    "StateVector qubits": ("index", lambda n: kp.StateVector(n).dim(), 1),
    "gate angle": ("real", lambda a: tv.RX(0, a).parameters(), 1),
    "Pauli error probability": ("real", lambda p: repr(tv.QuantumError({"X": p})), 1),
    "Pauli scalar": ("complex", lambda c: str(tv.PauliOperator({"X0": 1.0}).update_by_multiply(c)), 1),
}
LISTS = {
    "controls": ("index", lambda qs: tv.X(5).control(qs).control_qubits(), [0, 1]),
    "remap qubits": ("index", lambda qs: (tv.QCircuit() << tv.CNOT(0, 1)).remap(qs).qubits(), [1, 0]),
    "remap program qubits": ("index", lambda qs: (tv.QProg() << tv.CNOT(0, 1)).remap(qs).qubits(), [1, 0]),
    "get_prob_list": ("index", prob_list, [0, 1]),
    "create_gate qubits": ("index", lambda qs: tv.create_gate("CNOT", qs).qubits(), [0, 1]),
    "coupling map": ("index", lambda cm: tv.transpile(tv.QProg(tv.QCircuit() << tv.CNOT(0, 1)), cm).to_nuvrelir(),
                     [[0, 1]]),
    "gate params": ("real", lambda ps: tv.QGate(tv.GateType.U2, [0], ps).parameters(), [0, 1]),
    "KL_divergence": ("real", lambda p: kp.KL_divergence(p, p), [0, 1]),
    "variational params": ("real", variational_angles, [0, 1]),
    "Pauli coefficients": ("complex", lambda cs: str(tv.PauliOperator(["X0", "Z1"], cs)), [0, 1]),
    "CPUQVM.init_state": ("complex", one_qubit_state(tv.CPUQVM), [0, 1]),
    "CPUQVMFloat.init_state": ("complex", one_qubit_state(tv.CPUQVMFloat), [0, 1]),
    "MPSQVM.init_state": ("complex", one_qubit_mps, [0, 1]),
    "evolve amplitudes": ("complex", evolve_amplitudes, [0, 1]),
    "Pauli-evolved state": ("complex", lambda s: np.round(tv.evolve_state_by_pauli_operator(
        s, tv.PauliOperator({"X0": 1.0})), 6).tolist(), [0, 1]),
    "StateVector": ("complex", lambda a: np.round(kp.StateVector(a).ndarray(), 6).tolist(), [0, 1]),
    "Matrix": ("complex", lambda m: kp.Matrix(m).ndarray().tolist(), SWAP),
    "DensityMatrix": ("complex", lambda m: kp.DensityMatrix(m).ndarray().tolist(), [[1, 0], [0, 0]]),
    "QOracle": ("complex", lambda m: tv.QOracle([0], m).matrix().tolist(), SWAP),
    "Kraus operators": ("complex", lambda m: [k.ndarray().tolist() for k in kp.Kraus([m]).left()], SWAP),
}
DICTS = {
    "remap": ("index", "index", lambda k, v: (tv.QCircuit() << tv.H(k)).remap({k: v}).qubits(), (0, 1)),
    "hellinger_distance": ("index", "real", lambda k, v: kp.hellinger_distance({k: v}, {1: 1.0}), (1, 1)),
    "StateVector": ("index", "complex", lambda k, v: np.round(kp.StateVector({k: v}).ndarray(), 6).tolist(), (1, 1)),
}


def answer(call, arg):
    try:
        return ("value", call(arg))
    except TypeError:
        return ("TypeError",)


def check_cells(call, plain, kind, forms):
    want = answer(call, plain)
    assert want[0] == "value"
    wrong = {}
    for name, arg, reads in forms:
        expected = want if reads(kind) else ("TypeError",)
        got = answer(call, arg)
        if got != expected:
            wrong[name] = got
    assert not wrong, f"plain {plain!r} gives {want}"


@pytest.mark.parametrize("entry", SINGLES)
def test_one_number(entry):
    kind, call, plain = SINGLES[entry]
    check_cells(call, plain, kind, single_forms(plain))


@pytest.mark.parametrize("entry", LISTS)
def test_lists_and_arrays(entry):
    kind, call, plain = LISTS[entry]
    forms = list_forms(plain)
    if np.ndim(plain) == 2:  # a matrix's (or coupling map's) rows may be lists of scalars too
        forms = [(n, a, r) for n, a, r in forms if not n.startswith("list of")]
        forms += [(f"rows of {dtype_name(d)}", [list(row) for row in in_dtype(plain, d)],
                   lambda k, kind=np.dtype(d).kind: kind == "O" or kind in READS[k]) for d in DTYPES]
    check_cells(call, plain, kind, forms)


@pytest.mark.parametrize("entry", DICTS)
@pytest.mark.parametrize("part", ["key", "value"])
def test_dict_keys_and_values(entry, part):
    key_kind, value_kind, call, (key, value) = DICTS[entry]
    if part == "key":
        forms = single_forms(key, hashable=True)
        check_cells(lambda k: call(k, value), key, key_kind, forms)
    else:
        check_cells(lambda v: call(key, v), value, value_kind, single_forms(value))


def test_integer_arrays_of_every_width_read_as_indices():
    for d in (np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64):
        assert tv.X(5).control(np.array([3, 4], dtype=d)).control_qubits() == [3, 4]
    for bad in (np.array([1.7, 2], dtype=np.float32), np.float32(1.7), np.array(1.7)):
        with pytest.raises(TypeError):
            tv.X(5).control(bad)
    # An array of rank 1 or more is no number, where no list is taken either.
    for call, arg in ((tv.H, np.float32(1.7)), (tv.H, np.array([1])), (lambda a: tv.RX(0, a), np.array([0.5]))):
        with pytest.raises(TypeError):
            call(arg)
    # A negative integer of any width is no index either, nor one past 64 bits.
    with pytest.raises(TypeError):
        tv.X(5).control(np.array([-1, 2], dtype=np.int8))
    for bad in (np.int64(-1), 2**64):
        with pytest.raises(TypeError):
            (tv.QCircuit() << tv.H(0)).remap([bad])


def test_amplitude_refusals_name_what_they_got():
    cases = [("10", "got str"), (b"\x01\x00", "got bytes"), (["1", "0"], "got str items"),
             (np.array(["1", "0"]), "got an array of <U1"), ([1, None], "got an item of type NoneType at index 1"),
             (np.array([1, 0], dtype="m8[s]"), "got an array of timedelta64[s]")]
    for qvm in (tv.CPUQVM(), tv.CPUQVMFloat(), tv.MPSQVM()):
        for given, message in cases:
            with pytest.raises(TypeError, match=message.replace("[", r"\[").replace("]", r"\]")):
                qvm.init_state(given)
    with pytest.raises(TypeError, match="got str"):
        tv.CPUQVM().evolve(tv.QCircuit() << tv.X(0), "01")


class Claims:
    """A sequence that is no list: __len__ claims `length` items, __getitem__ yields
    `items` (endlessly when None: 0 at every index)."""

    def __init__(self, length, items=None):
        self.length, self.items = length, items

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if self.items is None:
            return 0
        return self.items[i]


def test_amplitudes_are_sized_by_the_length_they_claim_and_the_items_they_yield():
    # A claim past memory is refused before an item is read, with the memory check's message.
    for qvm in (tv.CPUQVM(), tv.CPUQVMFloat(), tv.MPSQVM()):
        with pytest.raises(MemoryError, match="of 33 qubits .*needs"):
            qvm.init_state(Claims(2 ** 33, [1, 0]))
    # Claims that are lies but fit are read for what they hold.
    qvm = tv.CPUQVM()
    qvm.init_state(Claims(3, [0, 1]))
    qvm.run(tv.QProg(1), 0)
    assert qvm.result().state.tolist() == [0, 1]
    # Items past the claim are sized as they come: an endless one stops at the state's size.
    qvm.run(tv.QProg(1), 0)
    assert qvm.evolve(tv.QCircuit() << tv.X(0), Claims(2 ** 33, [1, 0])).tolist() == [0, 1]
    with pytest.raises(ValueError, match="4 amplitudes given for a state of 2"):
        qvm.evolve(tv.QCircuit() << tv.X(0), Claims(2))
