"""Isometry synthesis, both schemes, beside a peer SDK's: time, two-qubit gate count (each
CZ or CNOT is one CX) and column error.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_isometry.py [--repeat R] [--peer PY]
"""
import numpy as np
import tarvex3 as tv

from isometry_workloads import SHAPES, column_error, isometry
from timing import best_of, peer_results


def ours(n, m, scheme, repeat):
    M = isometry(n, m)
    seconds = best_of(repeat, lambda: tv.isometry_decomposition(M, scheme=scheme))
    c = tv.isometry_decomposition(M, scheme=scheme)
    U = np.array(c.matrix())
    U = np.kron(np.eye(2**n // U.shape[0]), U)
    cx = sum(1 for g in c.gate_operations() if len(g.qubits()) == 2)
    return seconds, cx, column_error(U, M)


def main():
    repeat, peer = peer_results("peer_isometry.py")
    print(f"{'n,m':5s} {'ccd s':>9s} {'cx':>5s} {'err':>8s} {'knill s':>9s} {'cx':>5s} {'err':>8s} "
          f"{'peer s':>9s} {'cx':>5s} {'err':>8s} {'peer/ccd':>9s}")
    for n, m in SHAPES:
        c = ours(n, m, "ccd", repeat)
        k = ours(n, m, "knill", repeat)
        p = peer.get(f"{n},{m}", [float("nan"), 0, float("nan")])
        print(f"{n},{m:<3d} {c[0]:9.5f} {c[1]:5d} {c[2]:8.1e} {k[0]:9.5f} {k[1]:5d} {k[2]:8.1e} "
              f"{p[0]:9.5f} {p[1]:5d} {p[2]:8.1e} {p[0] / c[0]:9.2f}")


if __name__ == "__main__":
    main()
