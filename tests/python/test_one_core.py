"""The three modules share one core: state that lives across calls (expression walks, the
thread count, name counters) is the same whichever module reaches it. Each case runs in a
fresh interpreter, since copies of that state only drift apart from the first call on."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

IMPORT_ORDERS = {
    "companion first": "import tarvex3 as t, lorvane as L, keptrix as K",
    "modules first": "import lorvane as L, keptrix as K, tarvex3 as t",
}


def run_fresh(body, imports, **env):
    code = "import json, os, numpy as np\n" + imports + "\n" + textwrap.dedent(body)
    out = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, **env),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


# Angle expressions over p = (p0, p1), written once for lorvane (P) and once for numpy.
EXPRESSIONS = {
    "sum": ("P[0] + P[1]", lambda p: p[0] + p[1]),
    "product": ("P[0] * P[1]", lambda p: p[0] * p[1]),
    "scaled": ("2.5 * P[0] + 0.25", lambda p: 2.5 * p[0] + 0.25),
    "nested": ("(P[0] + P[1]) * (3.0 * P[0] + P[1] * P[1])",
               lambda p: (p[0] + p[1]) * (3.0 * p[0] + p[1] * p[1])),
    "shared": ("(lambda e: (e + e) * e + 0.5 * e)(P[0] * P[1] + P[0])",
               lambda p: (lambda e: (e + e) * e + 0.5 * e)(p[0] * p[1] + p[0])),
}
PARAMS = np.array([0.7, 0.5])


@pytest.mark.parametrize("order", IMPORT_ORDERS)
@pytest.mark.parametrize("name", EXPRESSIONS)
def test_first_gradient_of_the_process_matches_central_differences(name, order):
    # The companion walks the expression when it builds the gate, lorvane when it
    # differentiates: both walks meet on the same nodes.
    text, f = EXPRESSIONS[name]
    got = run_fresh(f"""
        c = L.Lorvane(); c.set_Param([2])
        P = [c.Param([0]), c.Param([1])]
        c << t.RX(0, {text})
        r = c.get_gradients_and_expectation(np.array({PARAMS.tolist()}), t.Hamiltonian({{"Z0": 1.0}}), L.ADJOINT_DIFF)
        print(json.dumps([r.expectation_val(), list(r.gradients())]))
    """, IMPORT_ORDERS[order])
    # <Z0> after RX(a) on |0> is cos(a).
    h = 1e-6
    want_grad = [(np.cos(f(PARAMS + h * d)) - np.cos(f(PARAMS - h * d))) / (2 * h) for d in np.eye(2)]
    assert got[0] == pytest.approx(np.cos(f(PARAMS)), abs=1e-12)
    assert got[1] == pytest.approx(want_grad, abs=1e-7)


@pytest.mark.parametrize("work", [
    # a 15-qubit gradient: lorvane's kernels
    ["c = L.Lorvane(); c.set_Param([1])",
     "for q in range(15): c << t.H(q)",
     "c << t.RX(0, c.Param([0]) * 1.0)",
     "c.get_gradients(np.array([0.3]), t.Hamiltonian({'Z0': 1.0}), L.ADJOINT_DIFF)"],
    # a 15-qubit state evolved by keptrix
    ["c = t.QCircuit()",
     "for q in range(15): c << t.H(q)",
     "K.StateVector(15).evolve(c)"],
], ids=["lorvane", "keptrix"])
def test_thread_count_set_through_the_companion_reaches_every_module(work):
    # The OpenMP runtime keeps the workers it started: the process's thread count tells how
    # many threads the module's loops used. The default (2 here) would show a module
    # ignoring the companion's setting.
    body = "\n".join(["def work():"] + ["    " + line for line in work] + [
        "threads = lambda: len(os.listdir('/proc/self/task'))",
        "counts = []",
        "t.set_num_threads(1); work(); counts.append(threads())",
        "t.set_num_threads(3); work(); counts.append(threads())",
        "print(json.dumps(counts))"])
    counts = run_fresh(body, IMPORT_ORDERS["modules first"], OMP_NUM_THREADS="2",
                       OPENBLAS_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
    # A call runs on no more threads than the cores other processes leave idle: only a
    # machine with three of them to spare shows the count reaching the module's loops.
    idle = len(os.sched_getaffinity(0)) - os.getloadavg()[0]
    assert counts[0] == 1 and 1 <= counts[1] <= 3
    if idle >= 4:
        assert counts == [1, 3]


@pytest.mark.parametrize("order", IMPORT_ORDERS)
def test_generated_names_are_unique_across_modules(order):
    names = run_fresh("""
        c = L.Lorvane(); c.set_Param([1]); c << t.RX(0, c.Param([0]) * 1.0)
        made_by_lorvane = c(np.array([0.1])).at([0]).name()
        made_by_companion = t.QCircuit().name()
        print(json.dumps([made_by_lorvane, made_by_companion]))
    """, IMPORT_ORDERS[order])
    assert names[0] != names[1]
