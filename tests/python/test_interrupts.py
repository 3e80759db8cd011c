"""Every long call of the three modules releases the GIL and stops on Ctrl-C, at every stage.

Each row runs one entry in a fresh interpreter: once to its end, which measures how long it
takes on this machine and build, then twice more, sending the process a real SIGINT from
another thread 0.3 s into the call and again at 60% of its measured time, where a call of
several stages is in a late one. The timer thread only gets to run while the call has
released the GIL, and the call must end with KeyboardInterrupt soon after, leaving its
objects as they were (or valid) and usable for a second call.
"""
import functools
import inspect
import os
import re
import subprocess
import sys
import threading
import time
from types import SimpleNamespace
from concurrent.futures import ThreadPoolExecutor

import keptrix
import lorvane
import numpy as np
import pytest
import tarvex3 as tv

# Latency from the signal to KeyboardInterrupt: about half a second is promised, and a
# call that stops late is slow in every part, so the limit is a fraction of the call's own
# time where that is more (a loaded machine, a sanitizer build). A stage that never polls
# runs on to the call's end: 40% of its time after the late signal, twice the fraction.
FLOOR = 0.5
FRACTION = 0.2
STAGES = {"early": "0.3", "late": "0.6 * full"}


def layers(n, depth, shift=0.0):
    c = tv.QCircuit()
    for d in range(depth):
        for q in range(n):
            c << tv.RY(q, 0.1 * (q + d) + shift)
        for q in range(n - 1):
            c << tv.CNOT(q, q + 1)
    return c


def ansatz(n, depth):
    c = lorvane.Lorvane()
    c.set_Param([n * depth])
    for d in range(depth):
        for q in range(n):
            c << tv.RY(q, c.Param([d * n + q]))
        for q in range(n - 1):
            c << tv.CNOT(q, q + 1)
    return c


def ising(n):
    terms = {f"Z{q} Z{q + 1}": 1.0 for q in range(n - 1)}
    terms.update({f"X{q}": 0.5 for q in range(n)})
    return tv.PauliOperator(terms)


def dense_operator(n):  # every string with an even number of Y letters: about 2^(2n-1) terms
    m = np.random.default_rng(n).normal(size=(2**n, 2**n))
    return tv.PauliOperator(m + m.T)


def random_unitary(n):
    rng = np.random.default_rng(n)
    return np.linalg.qr(rng.normal(size=(2**n, 2**n)) + 1j * rng.normal(size=(2**n, 2**n)))[0]


def random_channel(n, count):  # one unitary channel written as `count` equal operators
    return keptrix.Kraus([random_unitary(n) / np.sqrt(count) for _ in range(count)])


def random_cptp(n, count):  # `count` operators of full rank together: blocks of a random isometry
    rng = np.random.default_rng(n)
    d = 2**n
    q = np.linalg.qr(rng.normal(size=(count * d, d)) + 1j * rng.normal(size=(count * d, d)))[0]
    return keptrix.Kraus([q[i * d:(i + 1) * d] for i in range(count)])


# Every qubit in superposition, then one dense gate on ten of them: the top ten, or the low
# ten (`controlled`: the low ten, under a control on the top qubit).
def wide_gate(n, low=False, controlled=False):
    c = tv.QCircuit()
    for q in range(n):
        c << tv.H(q)
    gate = tv.QOracle(list(range(10)) if low or controlled else list(range(n - 10, n)), random_unitary(10))
    return c << (gate.control([n - 1]) if controlled else gate)


def scrambled(n, count):
    rng = np.random.default_rng(1)
    p = tv.QProg()
    for _ in range(count):
        a, b = (int(q) for q in rng.choice(n, 2, replace=False))
        p << tv.CNOT(a, b) << tv.T(a) << tv.H(b)
    return p


PRELUDE = "\n".join(
    ["import os, signal, sys, threading, time", "import numpy as np", "import tarvex3 as tv, keptrix, lorvane",
     # worker threads too, not only the calling one, must stop
     "tv.set_num_threads(2)"]
    + [inspect.getsource(f)
       for f in (layers, ansatz, ising, dense_operator, random_unitary, random_channel, random_cptp, wide_gate,
                 scrambled)])

# Runs the call once to its end, then interrupts it at each stage. A shell that starts the
# tests in the background hands the child SIGINT ignored.
#
# Python runs the handler at its next check, which may come after the call has returned (a
# call that ended just before its signal, or one whose signal came after its last poll): in
# the statements that follow it, inside the try. A handler run there, outside call()'s frame,
# or one that finds the object changed (which a stopped call leaves as it was), comes after a
# completed call: that says nothing about polling, like a call that ends before its signal.
CHILD = r"""
def call():
    {call}

def kept():
    return {kept}

def same(a, b):
    return np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b

seen = {{}}
def handler(signum, frame):
    seen["after"] = frame.f_code.co_name != "call"
    raise KeyboardInterrupt

def attempt(delay, before):
    # The latency of the stop, or None and how long the call ran.
    seen.clear()
    signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    begun = time.monotonic()
    due = begun + delay  # the timer is late when the call holds the GIL
    try:
        timer.start()
        call()
        took = time.monotonic() - begun
        signal.signal(signal.SIGINT, lambda signum, frame: None)  # from here on, after the call
        timer.cancel()
        timer.join()
        return None, took
    except KeyboardInterrupt:
        latency = time.monotonic() - due
        if seen.get("after", False) or not same(kept(), before):
            return None, time.monotonic() - begun
        return latency, None

start = time.monotonic()
call()
full = time.monotonic() - start
print(f"full {{full:.3f}}", flush=True)
limit = max({floor}, {fraction} * full)
for stage, delay in (("early", {early}), ("late", {late})):
    for _ in range(3):
        before = kept()
        latency, took = attempt(delay, before)
        if latency is not None:
            print(f"stopped {{stage}} {{latency:.3f}}", flush=True)
            break
        # A call past its due time by more than the latency allowed never let its signal in.
        # One quicker than the measured one (the machine got less busy) ended before or just
        # as its signal came: try again sooner.
        if took - delay >= limit:
            print(f"{{stage}}: ran to its end")
            sys.exit(1)
        delay = 0.6 * took
    else:
        print(f"{{stage}}: never interrupted")
        sys.exit(1)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    assert same(kept(), before), stage
"""

# id: (setup, the long call, what an interrupted call leaves as it was, a second small
# call afterwards). Sized to run one to three seconds on two threads.
ENTRIES = {
    "DensityMatrix.evolve": (
        "rho = keptrix.DensityMatrix(11); c = layers(11, 4)",
        "rho.evolve(c)",
        "rho.ndarray()",
        "assert rho.evolve(layers(11, 1)).dim() == 2**11",
    ),
    "DensityMatrix.update_by_evolve": (
        "rho = keptrix.DensityMatrix(11); c = layers(11, 4)",
        "rho.update_by_evolve(c)",
        "rho.ndarray()",
        "rho.update_by_evolve(layers(11, 1)); assert abs(rho.purity() - 1) < 1e-9",
    ),
    # ECHO and IDLE act as the identity: the same row kernels as every other gate.
    "DensityMatrix.evolve, ECHO and IDLE": (
        "rho = keptrix.DensityMatrix(11); c = layers(11, 4); c << tv.ECHO(0) << tv.IDLE(10, 5)",
        "rho.evolve(c)",
        "rho.ndarray()",
        "assert rho.evolve(tv.QCircuit() << tv.ECHO(10)).dim() == 2**11",
    ),
    "DensityMatrix.update_by_evolve, ECHO and IDLE": (
        "rho = keptrix.DensityMatrix(11); c = layers(11, 4); c << tv.IDLE(10, 5) << tv.ECHO(0)",
        "rho.update_by_evolve(c)",
        "rho.ndarray()",
        "rho.update_by_evolve(tv.QCircuit() << tv.IDLE(10, 1)); assert abs(rho.purity() - 1) < 1e-9",
    ),
    # A gate on ten targets is wider than the kernels' loops take: BLAS products of strips
    # of its columns, on both sides.
    "DensityMatrix.evolve, a gate wider than the kernels": (
        "rho = keptrix.DensityMatrix(11); c = wide_gate(11)",
        "rho.evolve(c)",
        "rho.ndarray()",
        "assert rho.evolve(layers(11, 1)).dim() == 2**11",
    ),
    "StateVector.evolve": (
        "psi = keptrix.StateVector(22); c = layers(22, 30)",
        "psi.evolve(c)",
        "psi.ndarray()",
        "assert psi.evolve(layers(22, 1)).is_valid()",
    ),
    "StateVector.update_by_evolve": (
        "psi = keptrix.StateVector(22); c = layers(22, 24)",
        "psi.update_by_evolve(c)",
        "psi.ndarray()",
        "psi.update_by_evolve(layers(22, 1)); assert psi.is_valid()",
    ),
    "Unitary": (
        "c = layers(11, 12)",
        "keptrix.Unitary(c)",
        "None",
        "assert keptrix.Unitary(layers(2, 1)).ndarray().shape == (4, 4)",
    ),
    "Unitary, a gate wider than the kernels": (
        "c = wide_gate(12)",
        "keptrix.Unitary(c)",
        "None",
        "assert keptrix.Unitary(layers(2, 1)).ndarray().shape == (4, 4)",
    ),
    "SuperOp(Kraus)": (
        "k = random_channel(6, 32)",
        "keptrix.SuperOp(k)",
        "len(k.left())",
        "assert keptrix.SuperOp(random_channel(1, 2)).get_input_dim() == 2",
    ),
    "PTM(Kraus)": (
        "k = random_channel(6, 16)",
        "keptrix.PTM(k)",
        "len(k.left())",
        "assert keptrix.PTM(random_channel(1, 2)).get_input_dim() == 2",
    ),
    "Chi(Kraus)": (
        "k = random_channel(6, 16)",
        "keptrix.Chi(k)",
        "len(k.left())",
        "assert keptrix.Chi(random_channel(1, 2)).get_input_dim() == 2",
    ),
    # Hermitian rank-k updates by the operators' columns: a sum over sixteen thousand operators.
    "Choi(Kraus), many operators": (
        "k = random_cptp(5, 16384)",
        "keptrix.Choi(k)",
        "len(k.left())",
        "assert keptrix.Choi(random_channel(1, 2)).get_input_dim() == 2",
    ),
    # A Choi matrix of high rank: the whole eigen-decomposition, no low-rank shortcut.
    "Kraus(Choi)": (
        "c = keptrix.Choi(random_cptp(5, 256))",
        "keptrix.Kraus(c)",
        "None",
        "assert len(keptrix.Kraus(keptrix.Choi(random_channel(1, 2))).left()) == 1",
    ),
    # A 4096 x 4096 Choi matrix of rank one: what comes before the decomposition is most
    # of the call (its tests, the Hermitian part, the scans of the matrix).
    "Kraus(Choi), 6 qubits": (
        "c = keptrix.Choi(random_channel(6, 2))",
        "keptrix.Kraus(c)",
        "None",
        "assert len(keptrix.Kraus(keptrix.Choi(random_channel(1, 2))).left()) == 1",
    ),
    "Kraus(Chi)": (
        "c = keptrix.Chi(random_cptp(5, 256))",
        "keptrix.Kraus(c)",
        "None",
        "assert len(keptrix.Kraus(keptrix.Chi(random_channel(1, 2))).left()) == 1",
    ),
    "Kraus.evolve": (
        "k = random_channel(9, 16); rho = keptrix.DensityMatrix(9)",
        "k.evolve(rho)",
        "len(k.left())",
        "assert random_channel(1, 2).evolve(keptrix.DensityMatrix(1)).dim() == 2",
    ),
    "QCircuit.matrix": (
        "c = layers(11, 12)",
        "c.matrix()",
        "None",
        "assert layers(2, 1).matrix().shape == (4, 4)",
    ),
    "Lorvane.get_gradients": (
        "c = ansatz(20, 60); x = np.full(1200, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients(x, h, lorvane.ADJOINT_DIFF)",
        "None",
        "small = ansatz(2, 1); small.get_gradients(np.zeros(2), tv.Hamiltonian(ising(2)), lorvane.ADJOINT_DIFF)",
    ),
    "Lorvane.get_gradients, groups": (
        "c = ansatz(20, 12); x = np.full(5 * 240, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients(x, h, 5, lorvane.ADJOINT_DIFF)",
        "None",
        "c.get_gradients(x[:240], h, lorvane.ADJOINT_DIFF)",
    ),
    "Lorvane.get_gradients_and_expectation": (
        "c = ansatz(20, 60); x = np.full(1200, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients_and_expectation(x, h, lorvane.ADJOINT_DIFF)",
        "None",
        "small = ansatz(2, 1); small.get_gradients_and_expectation(np.zeros(2), tv.Hamiltonian(ising(2)), "
        "lorvane.ADJOINT_DIFF)",
    ),
    "Lorvane.get_gradients_and_expectation, groups": (
        "c = ansatz(20, 12); x = np.full(5 * 240, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients_and_expectation(x, h, 5, lorvane.ADJOINT_DIFF)",
        "None",
        "c.get_gradients_and_expectation(x[:240], h, lorvane.ADJOINT_DIFF)",
    ),
    "VQCResult.expval_hamiltonian": (
        "r = ansatz(20, 10)(np.full((12, 200), 0.3)); h = tv.Hamiltonian(ising(20))",
        "r.expval_hamiltonian(h)",
        "None",
        "assert len(ansatz(2, 1)(np.zeros((2, 2))).expval_hamiltonian(tv.Hamiltonian(ising(2)))) == 2",
    ),
    "VQCResult.expval_pauli_operator": (
        "r = ansatz(20, 10)(np.full((12, 200), 0.3)); op = ising(20)",
        "r.expval_pauli_operator(op)",
        "None",
        "assert isinstance(r.expval_pauli_operator(op, [0]), float)",
    ),
    # Noise-free runs above 10 qubits prepare the program as prepare_large_program does.
    "CPUQVM.run": (
        "q = tv.CPUQVM(); p = scrambled(14, 20000)",
        "q.run(p, 1000)",
        "None",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    "CPUQVM.run, sampled shots": (
        "q = tv.CPUQVM(); p = tv.QProg(layers(20, 2))\nfor k in range(20): p << tv.QMeasure(k, k)",
        "q.run(p, 20_000_000)",
        "None",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    "MPSQVM.run": (
        "q = tv.MPSQVM(); c = layers(16, 16)",
        "q.run(c, 0)",
        "None",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    "expval_hamiltonian": (
        "c = layers(22, 24); h = tv.Hamiltonian(ising(22))",
        "tv.expval_hamiltonian(c, h)",
        "None",
        "assert abs(tv.expval_hamiltonian(tv.QCircuit() << tv.H(0), tv.Hamiltonian(ising(1))) - 0.5) < 1e-12",
    ),
    "expval_pauli_operator": (
        "c = layers(22, 24); op = ising(22)",
        "tv.expval_pauli_operator(c, op)",
        "None",
        "assert abs(tv.expval_pauli_operator(tv.QCircuit() << tv.H(0), ising(1)) - 0.5) < 1e-12",
    ),
    "expval_pauli_operator, noisy": (
        "m = tv.NoiseModel(); m.add_all_qubit_quantum_error(tv.depolarizing_error(0.01), tv.GateType.RY);"
        " c = layers(12, 4); op = ising(12)",
        "tv.expval_pauli_operator(c, op, 400, m)",
        "None",
        "tv.expval_pauli_operator(c, op, 10, m)",
    ),
    "PauliOperator.group_commuting": (
        "op = dense_operator(7); op = op + op * tv.PauliOperator({'X7': 1.0})",
        "op.group_commuting(False)",
        "None",
        "assert len(ising(3).group_commuting(False)) == 2",
    ),
    "transPauliOperatorToMatrix": (
        "op = dense_operator(9); op = op * tv.PauliOperator({'X10': 1.0}) + op * tv.PauliOperator({'Z10': 1.0})",
        "tv.transPauliOperatorToMatrix(op)",
        "None",
        "assert tv.transPauliOperatorToMatrix(ising(2)).shape == (4, 4)",
    ),
    "prepare_large_program": (
        "p = scrambled(20, 25000)",
        "tv.prepare_large_program(p)",
        "None",
        "assert len(tv.prepare_large_program(scrambled(12, 2)).gate_operations()) > 0",
    ),
    "decompose, matrix": (
        "u = random_unitary(9)",
        "tv.decompose(u, ['CNOT', 'U3'])",
        "None",
        "assert len(tv.decompose(random_unitary(2), ['CNOT', 'U3']).gate_operations()) > 0",
    ),
    "qs_decomposition": (
        "u = random_unitary(9)",
        "tv.qs_decomposition(u)",
        "None",
        "assert len(tv.qs_decomposition(random_unitary(2)).gate_operations()) > 0",
    ),
    "isometry_decomposition": (
        "u = random_unitary(7)",
        "tv.isometry_decomposition(u, None, 'ccd')",
        "None",
        "assert len(tv.isometry_decomposition(random_unitary(2), None, 'ccd').gate_operations()) > 0",
    ),
    # One dense gate of a second or more: its kernels look for a stop between blocks of its
    # amplitude groups. A simulator stopped in it keeps a state of norm 1 (the gate done on
    # some groups) and evolves on.
    "CPUQVM.run, wide gate": (
        "q = tv.CPUQVM(); p = tv.QProg(wide_gate(21))",
        "q.run(p, 1)",
        "None",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    "CPUQVMFloat.run, wide gate": (
        "q = tv.CPUQVMFloat(); p = tv.QProg(wide_gate(21))",
        "q.run(p, 1)",
        "None",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    # Controlled by the top qubit, the gate leaves the lower half of its groups alone: the
    # calling thread, the one that runs the check, ends its half at once while another
    # does the work (as when a busy machine slows one thread of an even split).
    "CPUQVMFloat.run, wide gate under a control": (
        "q = tv.CPUQVMFloat(); p = tv.QProg(wide_gate(22, controlled=True))",
        "q.run(p, 1)",
        "None",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    "CPUQVM.evolve, wide gate": (
        "q = tv.CPUQVM(); q.run(tv.QProg(21), 0); c = wide_gate(21)",
        "q.evolve(c)",
        "None",
        "assert abs(np.linalg.norm(q.current_state()) - 1) < 1e-9; q.evolve(tv.QCircuit() << tv.X(0))",
    ),
    "CPUQVMFloat.evolve, wide gate": (
        "q = tv.CPUQVMFloat(); q.run(tv.QProg(21), 0); c = wide_gate(21)",
        "q.evolve(c)",
        "None",
        "assert abs(np.linalg.norm(q.current_state()) - 1) < 1e-4; q.evolve(tv.QCircuit() << tv.X(0))",
    ),
    "expval_hamiltonian, wide gate": (
        "c = wide_gate(21); h = tv.Hamiltonian(ising(21))",
        "tv.expval_hamiltonian(c, h)",
        "None",
        "assert abs(tv.expval_hamiltonian(tv.QCircuit() << tv.H(0), tv.Hamiltonian(ising(1))) - 0.5) < 1e-12",
    ),
    "StateVector.evolve, wide gate": (
        "psi = keptrix.StateVector(21); c = wide_gate(21)",
        "psi.evolve(c)",
        "psi.ndarray()",
        "assert psi.evolve(layers(21, 1)).is_valid()",
    ),
    # The gate on the low qubits, beside rotations on them: the backward sweep undoes it chunk
    # by chunk, on the threads.
    "Lorvane.get_gradients, wide gate": (
        "c = lorvane.Lorvane(); c.set_Param([19]); c << wide_gate(19, low=True)\n"
        "for q in range(19): c << tv.RY(q, c.Param([q]))\n"
        "x = np.full(19, 0.3); h = tv.Hamiltonian(ising(19))",
        "c.get_gradients(x, h, lorvane.ADJOINT_DIFF)",
        "None",
        "small = ansatz(2, 1); small.get_gradients(np.zeros(2), tv.Hamiltonian(ising(2)), lorvane.ADJOINT_DIFF)",
    ),
    "transpile": (
        "p = scrambled(20, 9000); chip = [[i, i + 1] for i in range(19)]",
        "tv.transpile(p, chip, None, 2)",
        "None",
        "assert len(tv.transpile(scrambled(3, 2), None, None, 1).gate_operations()) > 0",
    ),
}


def run_script(script):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["OPENBLAS_NUM_THREADS"] = "1"  # numpy's spinning threads would slow the set-up down
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=900)


def run_child(name):
    setup, call, kept, usable = ENTRIES[name]
    child = CHILD.format(call=call, kept=kept, early=STAGES["early"], late=STAGES["late"], floor=FLOOR,
                         fraction=FRACTION)
    return run_script("\n".join([PRELUDE, setup, child, usable, "print('usable')"]))


@pytest.fixture(scope="module")
def children():
    # Two children at a time: each uses two threads.
    with ThreadPoolExecutor(max_workers=max(1, len(os.sched_getaffinity(0)) // 4)) as pool:
        futures = {name: pool.submit(run_child, name) for name in ENTRIES}
        yield futures


@pytest.mark.parametrize("stage", list(STAGES))
@pytest.mark.parametrize("name", list(ENTRIES))
def test_long_calls_release_the_gil_and_stop_on_ctrl_c(children, name, stage):
    done = children[name].result()
    out = done.stdout.split()
    assert done.returncode == 0 and "usable" in out, done.stdout + done.stderr
    full = float(re.search(r"full ([\d.]+)", done.stdout).group(1))
    latency = float(re.search(rf"stopped {stage} ([\d.]+)", done.stdout).group(1))
    limit = max(FLOOR, FRACTION * full)
    assert latency < limit, f"{name} stopped {latency:.2f} s after Ctrl-C {stage} in a call of {full:.2f} s"


def product_ansatz(n=10, depth=6):
    """Layers of RY(q, x[k] * x[k+1] + x[k]): angles with operands, whose text and whose
    gradient both walk the expression; x[0] is labelled theta."""
    c = lorvane.Lorvane()
    c.set_Param([n * depth + 1])
    c.Param([0], "theta")
    o = SimpleNamespace(c=c, products=[], exprs=[], gates=[])
    for d in range(depth):
        for q in range(n):
            k = d * n + q
            o.products.append(c.Param([k]) * c.Param([k + 1]))
            o.exprs.append(o.products[-1] + c.Param([k]))
            o.gates.append(tv.RY(q, o.exprs[-1]))
            c << o.gates[-1]
        for q in range(n - 1):
            c << tv.CNOT(q, q + 1)
    return o


GROUPS = 1000


def product_gradients(o):
    x = np.random.default_rng(7).uniform(-1, 1, GROUPS * o.c.mutable_parameter_total())
    return o.c.get_gradients(x, tv.Hamiltonian(ising(10)), GROUPS, lorvane.ADJOINT_DIFF).data()


@functools.cache
def lone_product_gradients():
    return np.array(product_gradients(product_ansatz()))


def another_circuit_taking(o):
    target = lorvane.Lorvane()
    target.set_Param([o.c.mutable_parameter_total()])
    pairs = [(o.c.Param([k]), target.Param([k])) for k in range(o.c.mutable_parameter_total())]
    return target.append(o.c, pairs)


def gradients(c):
    return c.get_gradients(np.full(640, 0.3), tv.Hamiltonian(ising(16)), lorvane.ADJOINT_DIFF)


REFUSED, READS = "refused", "reads"


# While one thread runs a long call without the GIL, another thread calling into the same
# object, or into one that shares its state (a circuit's expressions and the gates built
# from them), again and again, is either refused instead of racing with it, or only reads
# what the call leaves alone: the call's result is then a lone run's, bit for bit.
@pytest.mark.parametrize("make, long_call, second_call, expect", [
    pytest.param(lambda: ansatz(16, 40), gradients, lambda c: c(np.zeros(640)), REFUSED, id="Lorvane"),
    # An expression shares the circuit's parameter values and gradients.
    pytest.param(lambda: ansatz(16, 40), gradients, lambda c: c.Param([0]).calculate_expression_val(), REFUSED,
                 id="ParamExpression"),
    pytest.param(product_ansatz, product_gradients, lambda o: o.exprs[5].get_expression_val(), REFUSED,
                 id="ParamExpression.get_expression_val"),
    pytest.param(product_ansatz, product_gradients, lambda o: o.exprs[5].calculate_gradient_val(1.0), REFUSED,
                 id="ParamExpression.calculate_gradient_val"),
    # A gate evaluates the expressions it shares with the circuit, whichever module made it.
    pytest.param(product_ansatz, product_gradients, lambda o: o.gates[5].to_qgate(), REFUSED,
                 id="VariationalQuantumGate.to_qgate"),
    pytest.param(product_ansatz, product_gradients, lambda o: o.c.display_ansatz(), READS,
                 id="Lorvane.display_ansatz"),
    pytest.param(product_ansatz, product_gradients, lambda o: o.c.get_Param_dims(), READS,
                 id="Lorvane.get_Param_dims"),
    pytest.param(product_ansatz, product_gradients, lambda o: o.c.mutable_parameter_total(), READS,
                 id="Lorvane.mutable_parameter_total"),
    pytest.param(product_ansatz, product_gradients, lambda o: str(o.c.Param([3])), READS, id="Lorvane.Param(idxs)"),
    pytest.param(product_ansatz, product_gradients, lambda o: str(o.c.Param("theta")), READS,
                 id="Lorvane.Param(label)"),
    pytest.param(product_ansatz, product_gradients, another_circuit_taking, READS, id="Lorvane.append(busy)"),
    pytest.param(product_ansatz, product_gradients, lambda o: [str(e) for e in o.exprs], READS,
                 id="ParamExpression.__str__"),
    pytest.param(product_ansatz, product_gradients,
                 lambda o: [2 * e * e + 1.0 + e * 0.5 + 3 * e for e in o.exprs], READS,
                 id="ParamExpression arithmetic"),
    pytest.param(product_ansatz, product_gradients, lambda o: [lorvane.ParamExpression(e) for e in o.exprs], READS,
                 id="ParamExpression(copy)"),
    pytest.param(product_ansatz, product_gradients, lambda o: [str(g) for g in o.gates], READS,
                 id="VariationalQuantumGate.__str__"),
    pytest.param(product_ansatz, product_gradients, lambda o: [g.to_string(3) for g in o.gates], READS,
                 id="VariationalQuantumGate.to_string"),
    pytest.param(product_ansatz, product_gradients, lambda o: [g.get_params() for g in o.gates], READS,
                 id="VariationalQuantumGate.get_params"),
    pytest.param(product_ansatz, product_gradients,
                 lambda o: [(g.gate_type(), g.qubits(), g.has_mutable_param()) for g in o.gates], READS,
                 id="VariationalQuantumGate kind and qubits"),
    # The circuit holds its own copy of a gate.
    pytest.param(product_ansatz, product_gradients, lambda o: [g.dagger_in_place() for g in o.gates], READS,
                 id="VariationalQuantumGate.dagger_in_place"),
    pytest.param(product_ansatz, product_gradients, lambda o: [tv.RX(0, p) for p in o.products], READS,
                 id="RX(expression)"),
    pytest.param(lambda: tv.MPSQVM(), lambda q: q.run(layers(14, 40), 0), lambda q: q.result(), REFUSED, id="MPSQVM"),
    pytest.param(lambda: ansatz(16, 10)(np.full((4, 160), 0.3)),
                 lambda r: r.expval_hamiltonian(tv.Hamiltonian(ising(16))), lambda r: r.at([0]), REFUSED,
                 id="VQCResult"),
    # Two updates at once would each evolve the old state, and one would be lost.
    pytest.param(lambda: keptrix.StateVector(20), lambda s: s.update_by_evolve(layers(20, 40)),
                 lambda s: s.update_by_evolve(layers(20, 1)), REFUSED, id="StateVector"),
    pytest.param(lambda: keptrix.DensityMatrix(9), lambda r: r.update_by_evolve(layers(9, 40)),
                 lambda r: r.update_by_evolve(layers(9, 1)), REFUSED, id="DensityMatrix"),
])
def test_a_second_thread_on_a_busy_object_is_refused_or_only_reads(make, long_call, second_call, expect):
    obj = make()
    done = {}

    # On a slow build the second thread's short call may hold the object when the long one
    # begins; the long call then waits its turn, so that it is the one that runs alongside.
    def long_call_in_turn():
        while True:
            try:
                done["result"] = long_call(obj)
                return
            except RuntimeError as e:
                if "is already running a call in another thread" not in str(e):
                    raise

    worker = threading.Thread(target=long_call_in_turn)
    worker.start()
    refused, calls = None, 0
    while worker.is_alive() and refused is None:
        try:
            second_call(obj)
            calls += 1
        except RuntimeError as e:
            refused = str(e)
        if expect == REFUSED:
            time.sleep(0.01)  # lets the worker thread take the GIL and start its call
    worker.join()
    if expect == REFUSED:
        assert refused is not None and "is already running a call in another thread" in refused
        return
    assert refused is None, refused
    assert calls >= 10, f"only {calls} calls alongside the long one"
    got, want = np.array(done["result"]), lone_product_gradients()
    wrong = np.any(got != want, axis=1)
    assert not wrong.any(), (f"{wrong.sum()} of {GROUPS} gradient groups differ from a lone run's, "
                             f"by up to {np.abs(got - want).max():.3g}, after {calls} calls")


# A call that changes its object either raises KeyboardInterrupt and leaves the old value,
# or returns with the new one, wherever the signal lands: also after the work's last poll
# and while the call, with the GIL held, puts the new value in place. The kernel's timer
# signal lands at any instant (a thread's os.kill only while the call has released the
# GIL); its handler raises KeyboardInterrupt as Ctrl-C's does.
UPDATE_CHILD = r"""
def timed():
    obj = fresh()
    start = time.monotonic()
    call(obj)
    return time.monotonic() - start, obj

full, obj = timed()
new = value(obj)
full = min(full, timed()[0])
old = value(fresh())
assert not same(old, new)

# Python runs the handler at its next check, which may come after the call has returned:
# in the statements that follow it, inside the try. A handler run there, outside call()'s
# frame, finds the new value in place. One run inside call() (the update raising
# KeyboardInterrupt) must find, and leave, the old value.
seen = {{}}
def handler(signum, frame):
    seen["completed"] = frame.f_code.co_name != "call" and same(value(obj), new)
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, handler)
outcomes = []
for k in range({attempts}):
    obj = fresh()
    seen.clear()
    outcome = "stopped"
    try:
        try:
            begun = time.monotonic()
            signal.setitimer(signal.ITIMER_REAL, full * (0.3 + 1.4 * k / {attempts}))
            call(obj)
            outcome = "returned"
            # A machine that got less busy runs the call quicker than measured: aim the
            # next signals at the quicker call.
            full = min(full, time.monotonic() - begun)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt:
        if seen["completed"]:
            outcome = "completed"
    assert same(value(obj), old if outcome == "stopped" else new), (k, outcome)
    outcomes.append(outcome)
print(*outcomes)
"""

# id: (setup defining fresh() -> the object before the call, the call on obj, value(obj)).
# Sized to run a few tenths of a second on two threads, with a large value to put in place.
UPDATES = {
    "StateVector.update_by_evolve": (
        "c = layers(22, 2)\ndef fresh(): return keptrix.StateVector(22)",
        "obj.update_by_evolve(c)",
        "obj.ndarray()",
    ),
    "DensityMatrix.update_by_evolve": (
        "c = layers(11, 1)\ndef fresh(): return keptrix.DensityMatrix(11)",
        "obj.update_by_evolve(c)",
        "obj.ndarray()",
    ),
    "VQCResult.expval_hamiltonian": (
        "r = ansatz(18, 4)(np.full((6, 72), 0.3)); h = tv.Hamiltonian(ising(18))\n"
        "def fresh(): r.expval_hamiltonian(tv.Hamiltonian({'Z0': 1.0})); return r",
        "obj.expval_hamiltonian(h)",
        "[obj.expval_at([i]) for i in range(6)]",
    ),
}


@pytest.mark.parametrize("name", list(UPDATES))
def test_an_interrupted_update_leaves_the_old_value(name):
    setup, call, value = UPDATES[name]
    functions = (f"def call(obj):\n    {call}\n\ndef value(obj):\n    return {value}\n\n"
                 "def same(a, b):\n    return np.array_equal(np.asarray(a), np.asarray(b))\n")
    done = run_script("\n".join([PRELUDE, setup, functions, UPDATE_CHILD.format(attempts=24)]))
    assert done.returncode == 0, done.stdout + done.stderr[-3000:]
    outcomes = done.stdout.split()
    # Signals from early in the call to past its end: both outcomes must have been seen.
    assert "stopped" in outcomes and "returned" in outcomes, done.stdout
