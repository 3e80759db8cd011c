"""Adjoint gradients from Python: a hardware-efficient ansatz at 12 to 20 qubits with 20 to
500 parameters, one gradient call against one forward simulation of the same circuit, on
one thread. With --peer the same gradients run through a public adjoint-differentiation
simulator in its own interpreter (peer virtualenv, single thread, never a dependency).

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_gradients.py [--peer ~/.cache/peers-venv/bin/python]
"""
import numpy as np

import lorvane as lv
import tarvex3 as tv
from timing import best_of, compare_with_peer
from gradient_workloads import SHAPES, angles, ansatz_gates, observable


def build(n, params):
    c = lv.Lorvane()
    c.set_Param([params])
    for g in ansatz_gates(n, params):
        if g[0] == "cx":
            c << tv.CNOT(g[1], g[2])
        else:
            c << (tv.RY if g[0] == "ry" else tv.RZ)(g[1], c.Param([g[2]]))
    return c


def run(repeat):
    tv.set_num_threads(1)  # as the peer runs
    out = {}
    for n, params in SHAPES:
        c = build(n, params)
        h = tv.Hamiltonian(dict(observable(n)))
        x = np.array(angles(params))
        reps = repeat if n < 20 else 1
        grad = best_of(reps, lambda: c.get_gradients(x, h, lv.ADJOINT_DIFF))
        prog = tv.QProg(c(x).at([0]))
        qvm = tv.CPUQVM()
        fwd = best_of(reps, lambda: qvm.run(prog, 1))
        print(f"# {n}q {params}p: gradient / forward = {grad / fwd:.2f}")
        out[f"gradient {n}q {params}p"] = grad
    return out


if __name__ == "__main__":
    compare_with_peer(run, "peer_gradients.py")
