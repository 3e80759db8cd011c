"""Every long call of the three modules releases the GIL and stops on Ctrl-C.

Each row runs one entry in a fresh interpreter, sized to take several seconds, and sends
the process a real SIGINT from another thread 0.3 s into the call: that thread only gets
to run while the call has released the GIL, and the call must end with KeyboardInterrupt
soon after, leaving its objects as they were (or valid) and usable for a second call.
"""
import inspect
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import keptrix
import lorvane
import numpy as np
import pytest
import tarvex3 as tv

# Latency from the signal to KeyboardInterrupt: half a second here, with room for a
# loaded two-core machine. Every row runs several times longer when not interrupted.
LIMIT = 2.0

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
       for f in (layers, ansatz, ising, dense_operator, random_unitary, random_channel, scrambled)])

# A shell that starts the tests in the background hands the child SIGINT ignored.
CALL = r"""
signal.signal(signal.SIGINT, signal.default_int_handler)
timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
due = time.monotonic() + 0.3  # the timer is late when the call holds the GIL
timer.start()
try:
    {call}
except KeyboardInterrupt:
    print(f"stopped {{time.monotonic() - due:.3f}}")
else:
    timer.cancel()
    print("ran to its end")
    sys.exit(1)
signal.signal(signal.SIGINT, signal.SIG_IGN)
"""

# id: (setup, the long call, checks and a second small call afterwards)
ENTRIES = {
    "DensityMatrix.evolve": (
        "rho = keptrix.DensityMatrix(11); before = rho.ndarray()",
        "rho.evolve(layers(11, 60))",
        "assert (rho.ndarray() == before).all(); assert rho.evolve(layers(11, 1)).dim() == 2**11",
    ),
    "DensityMatrix.update_by_evolve": (
        "rho = keptrix.DensityMatrix(11); before = rho.ndarray()",
        "rho.update_by_evolve(layers(11, 60))",
        "assert (rho.ndarray() == before).all(); rho.update_by_evolve(layers(11, 1)); assert abs(rho.purity() - 1) < 1e-9",
    ),
    "StateVector.evolve": (
        "psi = keptrix.StateVector(22)",
        "psi.evolve(layers(22, 60))",
        "assert psi.at(0) == 1; assert psi.evolve(layers(22, 1)).is_valid()",
    ),
    "StateVector.update_by_evolve": (
        "psi = keptrix.StateVector(22)",
        "psi.update_by_evolve(layers(22, 60))",
        "assert psi.at(0) == 1; psi.update_by_evolve(layers(22, 1)); assert psi.is_valid()",
    ),
    "Unitary": (
        "c = layers(11, 60)",
        "keptrix.Unitary(c)",
        "assert keptrix.Unitary(layers(2, 1)).ndarray().shape == (4, 4)",
    ),
    # An ECHO has no dense matrix: every column is a simulation, on worker threads.
    "Unitary, simulated columns": (
        "c = layers(11, 200); c << tv.ECHO(0)",
        "keptrix.Unitary(c)",
        "assert keptrix.Unitary(layers(2, 1)).ndarray().shape == (4, 4)",
    ),
    "SuperOp(Kraus)": (
        "k = random_channel(6, 16)",
        "keptrix.SuperOp(k)",
        "assert len(k.left()) == 16; assert keptrix.SuperOp(random_channel(1, 2)).get_input_dim() == 2",
    ),
    "PTM(Kraus)": (
        "k = random_channel(6, 16)",
        "keptrix.PTM(k)",
        "assert len(k.left()) == 16; assert keptrix.PTM(random_channel(1, 2)).get_input_dim() == 2",
    ),
    "Kraus.evolve": (
        "k = random_channel(6, 16); rho = keptrix.DensityMatrix(6)",
        "k.evolve(rho)",
        "assert len(k.left()) == 16; assert random_channel(1, 2).evolve(keptrix.DensityMatrix(1)).dim() == 2",
    ),
    "QCircuit.matrix": (
        "c = layers(11, 60)",
        "c.matrix()",
        "assert layers(2, 1).matrix().shape == (4, 4)",
    ),
    "Lorvane.get_gradients": (
        "c = ansatz(20, 200); x = np.full(4000, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients(x, h, lorvane.ADJOINT_DIFF)",
        "small = ansatz(2, 1); small.get_gradients(np.zeros(2), tv.Hamiltonian(ising(2)), lorvane.ADJOINT_DIFF)",
    ),
    "Lorvane.get_gradients, groups": (
        "c = ansatz(20, 12); x = np.full(16 * 240, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients(x, h, 16, lorvane.ADJOINT_DIFF)",
        "c.get_gradients(x[:240], h, lorvane.ADJOINT_DIFF)",
    ),
    "Lorvane.get_gradients_and_expectation": (
        "c = ansatz(20, 200); x = np.full(4000, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients_and_expectation(x, h, lorvane.ADJOINT_DIFF)",
        "small = ansatz(2, 1); small.get_gradients_and_expectation(np.zeros(2), tv.Hamiltonian(ising(2)), "
        "lorvane.ADJOINT_DIFF)",
    ),
    "Lorvane.get_gradients_and_expectation, groups": (
        "c = ansatz(20, 12); x = np.full(16 * 240, 0.3); h = tv.Hamiltonian(ising(20))",
        "c.get_gradients_and_expectation(x, h, 16, lorvane.ADJOINT_DIFF)",
        "c.get_gradients_and_expectation(x[:240], h, lorvane.ADJOINT_DIFF)",
    ),
    "VQCResult.expval_hamiltonian": (
        "r = ansatz(20, 10)(np.full((128, 200), 0.3)); h = tv.Hamiltonian(ising(20))",
        "r.expval_hamiltonian(h)",
        "assert len(ansatz(2, 1)(np.zeros((2, 2))).expval_hamiltonian(tv.Hamiltonian(ising(2)))) == 2",
    ),
    "VQCResult.expval_pauli_operator": (
        "r = ansatz(20, 10)(np.full((128, 200), 0.3)); op = ising(20)",
        "r.expval_pauli_operator(op)",
        "assert isinstance(r.expval_pauli_operator(op, [0]), float)",
    ),
    "MPSQVM.run": (
        "q = tv.MPSQVM(); c = layers(16, 60)",
        "q.run(c, 0)",
        "q.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0), 10); assert q.result().counts == {'1': 10}",
    ),
    "expval_hamiltonian": (
        "c = layers(22, 120); h = tv.Hamiltonian(ising(22))",
        "tv.expval_hamiltonian(c, h)",
        "assert abs(tv.expval_hamiltonian(tv.QCircuit() << tv.H(0), tv.Hamiltonian(ising(1))) - 0.5) < 1e-12",
    ),
    "expval_pauli_operator": (
        "c = layers(22, 120); op = ising(22)",
        "tv.expval_pauli_operator(c, op)",
        "assert abs(tv.expval_pauli_operator(tv.QCircuit() << tv.H(0), ising(1)) - 0.5) < 1e-12",
    ),
    "expval_pauli_operator, noisy": (
        "m = tv.NoiseModel(); m.add_all_qubit_quantum_error(tv.depolarizing_error(0.01), tv.GateType.RY);"
        " c = layers(12, 4); op = ising(12)",
        "tv.expval_pauli_operator(c, op, 200000, m)",
        "tv.expval_pauli_operator(c, op, 10, m)",
    ),
    "PauliOperator.group_commuting": (
        "op = dense_operator(8)",
        "op.group_commuting(False)",
        "assert len(ising(3).group_commuting(False)) == 2",
    ),
    "transPauliOperatorToMatrix": (
        "op = dense_operator(11)",
        "tv.transPauliOperatorToMatrix(op)",
        "assert tv.transPauliOperatorToMatrix(ising(2)).shape == (4, 4)",
    ),
    "prepare_large_program": (
        "p = scrambled(20, 100000)",
        "tv.prepare_large_program(p)",
        "assert len(tv.prepare_large_program(scrambled(12, 2)).gate_operations()) > 0",
    ),
    "decompose, matrix": (
        "u = random_unitary(9)",
        "tv.decompose(u, ['CNOT', 'U3'])",
        "assert len(tv.decompose(random_unitary(2), ['CNOT', 'U3']).gate_operations()) > 0",
    ),
    "qs_decomposition": (
        "u = random_unitary(9)",
        "tv.qs_decomposition(u)",
        "assert len(tv.qs_decomposition(random_unitary(2)).gate_operations()) > 0",
    ),
    "isometry_decomposition": (
        "u = random_unitary(8)",
        "tv.isometry_decomposition(u, None, 'ccd')",
        "assert len(tv.isometry_decomposition(random_unitary(2), None, 'ccd').gate_operations()) > 0",
    ),
    "transpile": (
        "p = scrambled(20, 200000); chip = [[i, i + 1] for i in range(19)]",
        "tv.transpile(p, chip, None, 2)",
        "assert len(tv.transpile(scrambled(3, 2), None, None, 1).gate_operations()) > 0",
    ),
}


def run_child(name):
    setup, call, after = ENTRIES[name]
    script = "\n".join([PRELUDE, setup, CALL.format(call=call), after, "print('usable')"])
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["OPENBLAS_NUM_THREADS"] = "1"  # numpy's spinning threads would slow the set-up down
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=600)


@pytest.fixture(scope="module")
def children():
    # Two children at a time: each uses two threads.
    with ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 4)) as pool:
        futures = {name: pool.submit(run_child, name) for name in ENTRIES}
        yield futures


@pytest.mark.parametrize("name", list(ENTRIES))
def test_long_calls_release_the_gil_and_stop_on_ctrl_c(children, name):
    done = children[name].result()
    out = done.stdout.split()
    assert done.returncode == 0 and "usable" in out, done.stdout + done.stderr
    latency = float(out[out.index("stopped") + 1])
    assert latency < LIMIT, f"{name} stopped {latency:.2f} s after Ctrl-C"


# While one thread runs a long call without the GIL, another thread's call into the same
# object is refused instead of racing with it.
@pytest.mark.parametrize("make, long_call, second_call", [
    (lambda: ansatz(16, 40), lambda c: c.get_gradients(np.full(640, 0.3), tv.Hamiltonian(ising(16)),
                                                        lorvane.ADJOINT_DIFF),
     lambda c: c(np.zeros(640))),
    # An expression shares the circuit's parameter values and gradients.
    (lambda: ansatz(16, 40), lambda c: c.get_gradients(np.full(640, 0.3), tv.Hamiltonian(ising(16)),
                                                        lorvane.ADJOINT_DIFF),
     lambda c: c.Param([0]).calculate_expression_val()),
    (lambda: tv.MPSQVM(), lambda q: q.run(layers(14, 40), 0), lambda q: q.result()),
    (lambda: ansatz(16, 10)(np.full((4, 160), 0.3)), lambda r: r.expval_hamiltonian(tv.Hamiltonian(ising(16))),
     lambda r: r.at([0])),
    # Two updates at once would each evolve the old state, and one would be lost.
    (lambda: keptrix.StateVector(20), lambda s: s.update_by_evolve(layers(20, 40)),
     lambda s: s.update_by_evolve(layers(20, 1))),
    (lambda: keptrix.DensityMatrix(9), lambda r: r.update_by_evolve(layers(9, 40)),
     lambda r: r.update_by_evolve(layers(9, 1))),
], ids=["Lorvane", "ParamExpression", "MPSQVM", "VQCResult", "StateVector", "DensityMatrix"])
def test_a_busy_object_refuses_a_second_thread(make, long_call, second_call):
    obj = make()
    worker = threading.Thread(target=long_call, args=(obj,))
    worker.start()
    refused = None
    while worker.is_alive() and refused is None:
        try:
            second_call(obj)
        except RuntimeError as e:
            refused = str(e)
        time.sleep(0.01)  # lets the worker thread take the GIL and start its call
    worker.join()
    assert refused is not None and "is already running a call in another thread" in refused
