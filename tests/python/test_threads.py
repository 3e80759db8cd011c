"""The simulator's thread count from Python, and results that do not depend on it."""
import inspect
import os
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import lorvane
import numpy as np
import pytest

import tarvex3 as tv
from test_interrupts import ansatz, ising, layers
from test_simulator import random_circuit


@pytest.fixture
def restore_threads():
    saved = tv.get_num_threads()
    yield
    tv.set_num_threads(saved)


def test_set_and_get_round_trip(restore_threads):
    for n in (1, 3, 1024):
        tv.set_num_threads(n)
        assert tv.get_num_threads() == n


@pytest.mark.parametrize("bad, exc", [(0, ValueError), (-1, ValueError), (1025, ValueError),
                                      (2.0, TypeError), ("2", TypeError), (None, TypeError)])
def test_bad_counts_are_refused(restore_threads, bad, exc):
    tv.set_num_threads(2)
    with pytest.raises(exc):
        tv.set_num_threads(bad)
    assert tv.get_num_threads() == 2


def test_default_follows_omp_num_threads():
    env = dict(os.environ, OMP_NUM_THREADS="3")
    out = subprocess.run([sys.executable, "-c", "import tarvex3; print(tarvex3.get_num_threads())"],
                         env=env, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "3"


# The eigen-solver of Kraus(Choi) calls BLAS, which could start threads of its own: in a
# fresh interpreter (numpy's threads already started), a call on one thread leaves the
# process's threads as they were, one on three adds at most two, and the default count
# that the calls read is the same after them.
def test_kraus_of_a_choi_matrix_starts_no_threads_beyond_the_count():
    code = """
import os, numpy as np, keptrix as kx, tarvex3 as tv
from test_keptrix import random_cptp
default = tv.get_num_threads()
choi = kx.Choi(kx.Kraus(random_cptp(16, 256, 1)))
tasks = lambda: len(os.listdir('/proc/self/task'))
before = tasks()
tv.set_num_threads(1)
kx.Kraus(choi)
one = tasks()
tv.set_num_threads(3)
kx.Kraus(choi)
print(before, one, tasks(), default)
"""
    env = dict(os.environ, OMP_NUM_THREADS="4", PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    before, one, three, default = map(int, out.stdout.split())
    assert one == before and three <= before + 2 and default == 4
    code = "import tarvex3 as tv, keptrix as kx\nfrom test_keptrix import random_cptp\n" \
           "kx.Kraus(kx.Choi(kx.Kraus(random_cptp(16, 256, 1))))\nprint(tv.get_num_threads())"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "4"


@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.CPUQVMFloat])
def test_runs_give_the_same_bits_on_any_thread_count(restore_threads, qvm_class):
    n = 15
    c = random_circuit(n, 3, np.random.default_rng(4))
    outputs = []
    for threads in (1, 2, max(tv.get_num_threads(), 3)):
        tv.set_num_threads(threads)
        qvm = qvm_class()
        qvm.run(tv.QProg(c), 0)
        r = qvm.result()
        outputs.append((r.state.copy(), np.array(r.get_prob_list([0, n - 1, 7]))))
    for state, probs in outputs[1:]:
        assert state.tobytes() == outputs[0][0].tobytes()
        assert probs.tobytes() == outputs[0][1].tobytes()
    assert abs(np.vdot(outputs[0][0], outputs[0][0]) - 1) < 1e-5


# ---------------------------------------------------------------------------------------
# Another Python thread may change the thread count while a call runs without the GIL: the
# call keeps the count it started with (its per-worker buffers and its loops agree), and
# its result is the one a fixed count gives. Each row runs in a fresh interpreter, since a
# buffer overrun may only show when the process ends.

def dense_oracles(n, count):
    rng = np.random.default_rng(n)
    p = tv.QProg()
    for _ in range(count):
        m = np.linalg.qr(rng.normal(size=(64, 64)) + 1j * rng.normal(size=(64, 64)))[0]
        p << tv.QOracle([int(q) for q in rng.choice(n, 6, replace=False)], m)
    return p


def cnots(n, count):
    rng = np.random.default_rng(n)
    p = tv.QProg()
    for _ in range(count):
        p << tv.CNOT(*(int(q) for q in rng.choice(n, 2, replace=False)))
    return p


def gradients_and_expectations(c, x, h, groups):
    r = c.get_gradients_and_expectation(x, h, groups, lorvane.ADJOINT_DIFF)
    return [r.at(i).data() for i in range(groups)]


def run_state(p):
    q = tv.CPUQVM()
    q.run(p, 0)
    return q.result().state.copy()


TOGGLE_PRELUDE = "\n".join(
    ["import sys, threading", "import numpy as np", "import tarvex3 as tv, keptrix, lorvane"]
    + [inspect.getsource(f)
       for f in (dense_oracles, ansatz, ising, layers, cnots, gradients_and_expectations, run_state)])

# The call runs once on a fixed count, then again while another thread sets the count to
# one value and the other as fast as it can.
TOGGLE = r"""
tv.set_num_threads({fixed})
expected = {call}
stop = threading.Event()
def toggle():
    while not stop.is_set():
        tv.set_num_threads({low})
        tv.set_num_threads({high})
toggler = threading.Thread(target=toggle)
toggler.start()
try:
    for _ in range(3):
        got = {call}
        {check}
finally:
    stop.set()
    toggler.join()
print("same")
"""

# id: (setup, the call, the check of `got` against `expected`); every row but the noisy
# one gives the same bits on any thread count.
TOGGLED = {
    # Six-qubit oracles take the generic dense kernel, which keeps a buffer per worker.
    "CPUQVM.run, dense oracles": (
        "p = dense_oracles(15, 24)",
        "run_state(p)",
        "assert got.tobytes() == expected.tobytes()",
    ),
    # The backward sweep takes chunks through scratch simulators, one pair per worker; eight
    # parameter sets, eight sweeps.
    "Lorvane.get_gradients_and_expectation": (
        "c = ansatz(16, 2); x = np.linspace(0, 1, 8 * 32); h = tv.Hamiltonian(ising(16))",
        "gradients_and_expectations(c, x, h, 8)",
        "assert got == expected",
    ),
    # Shots run on worker threads; with no seed to fix, the averages agree to their spread.
    "expval_pauli_operator, noisy": (
        "m = tv.NoiseModel(); m.add_all_qubit_quantum_error(tv.depolarizing_error(0.05), tv.GateType.RY);"
        " c = layers(8, 2); op = ising(8)",
        "tv.expval_pauli_operator(c, op, 500, m)",
        "assert abs(got - expected) < 1.0, (got, expected)",  # 5 standard deviations
    ),
    # Dense gates and an ECHO, which combines no columns: the column kernels' groups of
    # columns on worker threads.
    "keptrix.Unitary, column kernels": (
        "c = dense_oracles(7, 4).to_circuit(); c << tv.ECHO(0)",
        "keptrix.Unitary(c).ndarray()",
        "assert got.tobytes() == expected.tobytes()",
    ),
    # A gate on nine targets: BLAS products of strips of rows, one strip after another on
    # each worker.
    "keptrix.Unitary, a gate wider than the kernels": (
        "g = np.random.default_rng(9).normal(size=(2, 512, 512)); m = np.linalg.qr(g[0] + 1j * g[1])[0];"
        " c = layers(10, 1); c << tv.QOracle(list(range(1, 10)), m)",
        "keptrix.Unitary(c).ndarray()",
        "assert got.tobytes() == expected.tobytes()",
    ),
    # Level 2 routes in parallel trials, as many at once as there are threads.
    "transpile, level 2 on a chip": (
        "p = cnots(12, 300); chip = [[i, i + 1] for i in range(11)] + [[0, 11]]",
        "str(tv.transpile(p, chip, None, 2))",
        "assert got == expected",
    ),
}

# The count the call starts on, and the two that the other thread sets in turn.
TOGGLES = {"1 and 2": (2, 1, 2), "2 and 3": (3, 2, 3)}


def run_child(script):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["OPENBLAS_NUM_THREADS"] = "1"  # numpy's spinning threads would slow the set-up down
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=300)


def start_children(scripts):
    """Runs the scripts in child processes, two at a time, and yields their futures by key."""
    with ThreadPoolExecutor(max_workers=max(1, len(os.sched_getaffinity(0)) // 4)) as pool:
        yield {key: pool.submit(run_child, script) for key, script in scripts.items()}


def toggled_script(name, toggle):
    setup, call, check = TOGGLED[name]
    fixed, low, high = TOGGLES[toggle]
    return "\n".join([TOGGLE_PRELUDE, setup, TOGGLE.format(call=call, check=check, fixed=fixed, low=low, high=high)])


@pytest.fixture(scope="module")
def toggled_children():
    yield from start_children({(name, toggle): toggled_script(name, toggle)
                               for name in TOGGLED for toggle in TOGGLES})


@pytest.mark.parametrize("toggle", list(TOGGLES))
@pytest.mark.parametrize("name", list(TOGGLED))
def test_a_call_keeps_its_thread_count_while_another_thread_changes_it(toggled_children, name, toggle):
    done = toggled_children[name, toggle].result()
    assert done.returncode == 0 and done.stdout.split() == ["same"], \
        f"exit {done.returncode}\n{done.stdout}{done.stderr[-3000:]}"


# ---------------------------------------------------------------------------------------
# The interpreter may exit while another thread is inside a long call: the process ends as
# Python ends it with that thread in time.sleep (status 0 after a daemon thread; killed by
# SIGINT after Ctrl-C during join()), without an abort. The call's thread must never take
# the GIL back once the interpreter finalises.

EXIT_PRELUDE = "\n".join(
    ["import os, signal, threading, time", "import numpy as np", "import tarvex3 as tv, lorvane",
     "tv.set_num_threads(2)"]
    + [inspect.getsource(f) for f in (ansatz, ising, layers)])

EXIT = r"""
{setup}
started = threading.Event()
def work():
    started.set()
    {call}
worker = threading.Thread(target=work, daemon={daemon})
worker.start()
started.wait()
{ending}
"""

# id: (setup, a call of several seconds)
EXIT_CALLS = {
    "CPUQVM.run": ("q = tv.CPUQVM(); p = tv.QProg(layers(20, 100))", "q.run(p, 0)"),
    "Lorvane.get_gradients": ("c = ansatz(18, 100); x = np.full(1800, 0.3); h = tv.Hamiltonian(ising(18))",
                              "c.get_gradients(x, h, lorvane.ADJOINT_DIFF)"),
}

# id: (daemon worker, how the main thread ends, the exit status, the last line on stderr)
EXIT_ENDINGS = {
    "daemon thread at exit": (True, "time.sleep(0.3)", 0, []),
    "Ctrl-C during join": (False, "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
                                  "threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
                                  "worker.join()", -signal.SIGINT, ["KeyboardInterrupt"]),
}


def exit_script(call, ending):
    setup, work = EXIT_CALLS[call]
    daemon, end, _, _ = EXIT_ENDINGS[ending]
    return "\n".join([EXIT_PRELUDE, EXIT.format(setup=setup, call=work, daemon=daemon, ending=end)])


@pytest.fixture(scope="module")
def exit_children():
    yield from start_children({(call, ending): exit_script(call, ending)
                               for call in EXIT_CALLS for ending in EXIT_ENDINGS})


@pytest.mark.parametrize("ending", list(EXIT_ENDINGS))
@pytest.mark.parametrize("call", list(EXIT_CALLS))
def test_the_interpreter_exits_cleanly_while_another_thread_is_in_a_call(exit_children, call, ending):
    done = exit_children[call, ending].result()
    _, _, status, last_line = EXIT_ENDINGS[ending]
    assert done.returncode == status and done.stderr.strip().splitlines()[-1:] == last_line, \
        f"exit {done.returncode}\n{done.stderr[-3000:]}"


# ---------------------------------------------------------------------------------------
# A forked child (multiprocessing's default start method on Linux) holds copies of its
# parent's memory but none of its threads: after a parent whose kernels ran on several
# threads, every call of the children must still end, and their random engines, copies of
# the parent's, must draw afresh. Each scenario runs in a fresh interpreter with a timeout,
# so that a child that hangs fails the test instead of hanging it.

FORK_PRELUDE = "\n".join(
    ["import multiprocessing as mp", "import numpy as np", "import tarvex3 as tv, keptrix as kx, lorvane",
     "tv.set_num_threads(4)"]
    + [inspect.getsource(f) for f in (ansatz, ising, layers)])

# id: a call on kernels of 2^16 amplitudes or more, threaded in the parent
FORK_CALLS = {
    "CPUQVM.run": "tv.CPUQVM().run(tv.QProg(layers(16, 2)), 0)",
    "CPUQVMFloat.run": "tv.CPUQVMFloat().run(tv.QProg(layers(16, 2)), 0)",
    "noisy shots": "tv.CPUQVM().run(measured(14), 8, noise)",
    "StateVector.evolve": "kx.StateVector(16).evolve(layers(16, 2))",
    "DensityMatrix.evolve": "kx.DensityMatrix(8).evolve(layers(8, 2))",
    "Unitary": "kx.Unitary(layers(9, 2))",
    "expval_pauli_operator": "tv.expval_pauli_operator(tv.QProg(layers(16, 2)), ising(16))",
    "gradients": "ansatz(16, 2).get_gradients(np.full(32, 0.3), tv.Hamiltonian(ising(16)), lorvane.ADJOINT_DIFF)",
}

FORK_RUN = """
def measured(n):
    p = tv.QProg(layers(n, 1))
    for q in range(n):
        p << tv.QMeasure(q, q)
    return p
noise = tv.NoiseModel()
noise.add_all_qubit_quantum_error(tv.depolarizing_error(0.01), tv.GateType.RY)
def work(call):
    exec(FORK_CALLS[call])
    return call
FORK_CALLS = {calls!r}
for call in FORK_CALLS:
    exec(FORK_CALLS[call])
with mp.get_context("fork").Pool(4) as pool:
    print(sorted(pool.map_async(work, list(FORK_CALLS)).get(timeout=120)) == sorted(FORK_CALLS))
"""


def test_forked_children_run_every_call_after_a_threaded_parent():
    done = run_child(FORK_PRELUDE + FORK_RUN.format(calls=FORK_CALLS))
    assert done.returncode == 0 and done.stdout.split() == ["True"], \
        f"exit {done.returncode}\n{done.stdout}{done.stderr[-3000:]}"


# The parent draws before it forks, so that every engine exists in it: four children then
# sample the same program, and no two count tables may be the same (eight uniform outcomes,
# 1,000 shots: a repeat by chance is far below 1e-100). A program with noise takes the
# per-shot path, its error and read-out engines too.
FORK_DRAWS = """
prog = tv.QProg() << tv.H(0) << tv.H(1) << tv.H(2)
noisy = tv.QProg() << tv.X(0) << tv.X(1) << tv.X(2)
for q in range(3):
    prog << tv.QMeasure(q, q)
    noisy << tv.QMeasure(q, q)
noise = tv.NoiseModel()
noise.add_all_qubit_quantum_error(tv.depolarizing_error(0.5), tv.GateType.X)
noise.add_all_qubit_read_out_error([[0.8, 0.2], [0.2, 0.8]])
def counts(_):
    q = tv.CPUQVM(); q.run(prog, 1000)
    n = tv.CPUQVM(); n.run(noisy, 1000, noise)
    return tuple(sorted(q.result().counts.items())), tuple(sorted(n.result().counts.items()))
counts(0)
with mp.get_context("fork").Pool(4) as pool:
    tables = pool.map_async(counts, range(4)).get(timeout=120)
print(len({t[0] for t in tables}), len({t[1] for t in tables}))
"""


def test_forked_children_draw_afresh():
    done = run_child(FORK_PRELUDE + FORK_DRAWS)
    assert done.returncode == 0 and done.stdout.split() == ["4", "4"], \
        f"exit {done.returncode}\n{done.stdout}{done.stderr[-3000:]}"
