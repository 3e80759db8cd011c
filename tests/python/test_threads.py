"""The simulator's thread count from Python, and results that do not depend on it."""
import os
import subprocess
import sys

import numpy as np
import pytest

import tarvex3 as tv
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
