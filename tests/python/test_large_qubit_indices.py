"""Programs on huge qubit indices: every entry that takes a program works in memory
proportional to its gates (or refuses with the qubit named), never in memory
proportional to the index. Each index runs in a fresh interpreter under a 2 GiB
address-space limit, where one table indexed by qubit 2^31 cannot be allocated; there
every entry also runs on the same program with small indices, and its result on the huge
indices must be that result with the qubits renamed (so no index was truncated)."""
import json
import re
import subprocess
import sys

import pytest

from sanitizer import UNDER_ASAN, child_env

SMALL = 20  # the renamed program's qubits: 0, 20, 21 (at least 18, so fusion takes the same path)

CHILD = r"""
import json, re, resource, sys
if sys.argv[2] == "address space":
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import tarvex3 as tv


def q(x):  # qubits are tagged, so that renaming them touches nothing else
    return "q%d" % x


def gates(items):
    return [[g.name(), [q(x) for x in g.qubits()]] for g in items]


def summary(r):
    if isinstance(r, tv.QProg):
        return [gates(r.gate_operations()), [q(x) for x in r.measure_qubits()]]
    if isinstance(r, tv.QCircuit):
        return gates(r.gate_operations())
    if isinstance(r, tv.DAGQCircuit):
        return gates(r.gate_list())
    if isinstance(r, str) and r.startswith("QINIT"):  # NuvrelIR text
        return re.sub(r"q\[(\d+)\]", r"q\1", r)
    if isinstance(r, str):  # a drawing: its wire labels
        return [q(int(x)) for x in re.findall(r"q_(\d+):", r)]
    if isinstance(r, list) and r and hasattr(r[0], "nodes"):  # two-qubit blocks
        return [[[q(x) for x in b.qubits], b.nodes] for b in r]
    return r


def run(Q):
    def circ():
        return (tv.QCircuit() << tv.H(Q) << tv.CNOT(Q, Q + 1) << tv.RZ(Q + 1, 0.3) << tv.CNOT(0, Q) << tv.T(0)
                << tv.CNOT(0, Q) << tv.S(Q + 1) << tv.CZ(Q + 1, 0))

    def prog():
        return tv.QProg() << circ() << tv.QMeasure(Q, 0)

    def flat():
        p = tv.QProg()
        for g in circ().gate_operations():
            p << g
        return p << tv.QMeasure(Q, 0)

    def dag():
        return tv.DAGQCircuit.from_qprog(flat())

    def optimised(level):
        d = dag()
        tv.OptimizationPass().operate(d, level)
        return d

    def q1(p):
        tv.optimization_q1_gate(p, ["CZ", "U3"])
        return p

    def chip():
        b = tv.ChipBackend()
        b.basic_gates = ["CZ", "RPHI", "RZ"]
        return b

    basis = ["CZ", "U3"]
    entries = {
        "fusion of a circuit": lambda: circ().fusion(),
        "fusion of a program": lambda: prog().fusion(),
        "block collection": lambda: prog().collect_nq_blocks(2),
        "drawing of a circuit": lambda: str(circ()),
        "drawing of a program": lambda: prog().draw(),
        "DAG": dag,
        "DAG layers": lambda: dag().layers(),
        "DAG depth": lambda: dag().depth(),
        "DAG two-qubit blocks": lambda: dag().collect_2q_blocks(),
        "DAG longest path": lambda: dag().longest_path(),
        "circuit layers": lambda: circ().layers_of_gate(),
        "circuit depth": lambda: circ().depth(),
        "program depth": lambda: prog().depth(),
        "transpile": lambda: tv.transpile(flat()),
        "transpile into a basis, level 0": lambda: tv.transpile(flat(), optimization_level=0, basis_gates=basis),
        "transpile into a basis, level 1": lambda: tv.transpile(flat(), optimization_level=1, basis_gates=basis),
        "transpile into a basis, level 2": lambda: tv.transpile(flat(), optimization_level=2, basis_gates=basis),
        "decompose a program": lambda: tv.decompose(prog(), basis),
        "decompose a circuit": lambda: tv.decompose(circ(), basis),
        "optimization_q1_gate": lambda: q1(flat()),
        "optimisation, level 1": lambda: optimised(1),
        "optimisation, level 2": lambda: optimised(2),
        "commutation cancellation": lambda: (lambda d: (tv.OptimizationPass().commutation_cancel(d), d)[1])(dag()),
        "chip instruction list": lambda: tv.chip_instruction(flat(), chip()),
        "JSON writer": lambda: (tv.QProg() << tv.RPHI(Q, 0.3, 0.2) << tv.CZ(Q, 0)).to_instruction(tv.ChipBackend()),
        "IR writer, circuit": lambda: circ().to_nuvrelir(),
        "IR writer, program": lambda: prog().to_nuvrelir(),
        "IR reader": lambda: tv.QProg(prog().to_nuvrelir()),
    }
    out = {}
    for name, entry in entries.items():
        try:
            out[name] = ["ok", summary(entry())]
        except Exception as e:
            out[name] = [type(e).__name__, str(e)]
    return out


print(json.dumps({"small": run(SMALL), "huge": run(int(sys.argv[1]))}))
""".replace("SMALL", str(SMALL))

# Entries whose result is resynthesised (two-qubit blocks, randomised decompositions):
# only the qubits they act on are compared.
RESYNTHESISED = {"transpile into a basis, level 2", "decompose a circuit", "optimisation, level 2"}
# The instruction list holds 32-bit qubit numbers: huge ones are refused by name.
FORMAT_BOUND = {"chip instruction list", "JSON writer"}
# NuvrelIR registers hold at most 2^20 qubits: the text written for huge ones is refused at its QINIT.
READER_BOUND = {"IR reader"}
ENTRIES = ["fusion of a circuit", "fusion of a program", "block collection", "drawing of a circuit",
           "drawing of a program", "DAG", "DAG layers", "DAG depth", "DAG two-qubit blocks", "DAG longest path",
           "circuit layers", "circuit depth", "program depth", "transpile", "transpile into a basis, level 0",
           "transpile into a basis, level 1", "transpile into a basis, level 2", "decompose a program",
           "decompose a circuit", "optimization_q1_gate", "optimisation, level 1", "optimisation, level 2",
           "commutation cancellation", "chip instruction list", "JSON writer", "IR writer, circuit",
           "IR writer, program", "IR reader"]
HUGE = [2**31, 2**40]


@pytest.fixture(scope="module")
def results():
    # Under AddressSanitizer the ceiling is its own limit on one allocation (sanitizer.py).
    env, ceiling = child_env(2048), "one allocation" if UNDER_ASAN else "address space"
    runs = {}
    for big in HUGE:
        done = subprocess.run([sys.executable, "-c", CHILD, str(big), ceiling], capture_output=True, text=True,
                              timeout=300, env=env)
        assert done.returncode == 0, done.stderr[-3000:]
        runs[big] = json.loads(done.stdout)
    return runs


def renamed(value, big):
    text = json.dumps(value)
    text = re.sub(r"\bq%d\b" % SMALL, "q%d" % big, text)
    text = re.sub(r"\bq%d\b" % (SMALL + 1), "q%d" % (big + 1), text)
    return json.loads(text.replace("QINIT %d" % (SMALL + 2), "QINIT %d" % (big + 2)))


def qubits_in(value):
    return sorted(set(re.findall(r"\bq\d+\b", json.dumps(value))))


@pytest.mark.parametrize("big", HUGE)
@pytest.mark.parametrize("entry", ENTRIES)
def test_entry_on_huge_qubits_is_the_entry_on_small_ones_renamed(results, entry, big):
    small, huge = results[big]["small"][entry], results[big]["huge"][entry]
    assert small[0] == "ok", small
    if entry in FORMAT_BOUND:
        assert huge == ["ValueError", f"to_instruction: qubit {big} with offset 1 does not fit the instruction format"]
    elif entry in READER_BOUND:
        assert huge == ["ValueError", f"Error at line 1, column 7: QINIT {big + 2} is larger than the largest "
                                      "supported qubit count 1048576"]
    elif entry in RESYNTHESISED:
        assert huge[0] == "ok", huge
        assert qubits_in(huge[1]) == qubits_in(renamed(small[1], big))
    else:
        assert huge == renamed(small, big)
