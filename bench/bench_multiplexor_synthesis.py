"""Diagonal gates and multiplexors of one-qubit unitaries synthesised beside a peer SDK's
DiagonalGate and UCGate: wall time (best of R, one thread) and CNOT count, at sizes growing
by 2x (one more qubit) so the cost per amplitude shows whether a call grows with its work.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_multiplexor_synthesis.py [--repeat R] [--peer PY]
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np
import tarvex3 as tv

from multiplexor_workloads import DIAGONAL_QUBITS, MUX_CONTROLS, diagonal, unitaries
from timing import best_of, peer_results


def cnots(circuit):
    return sum(1 for g in circuit.gate_operations() if g.qubits_num() == 2)


def main():
    repeat, peer = peer_results("peer_multiplexor_synthesis.py")
    print(f"{'call':28s} {'ours s':>9s} {'cx':>7s} {'peer s':>9s} {'cx':>7s} {'peer/ours':>10s}")
    rows = []
    for n in DIAGONAL_QUBITS:
        d = list(diagonal(n))
        qubits = list(range(n))
        rows.append((f"diagonal_decomposition n={n}", best_of(repeat, lambda: tv.diagonal_decomposition(qubits, d)),
                     cnots(tv.diagonal_decomposition(qubits, d))))
    for k in MUX_CONTROLS:
        us = unitaries(k)
        controls = list(range(1, k + 1))
        rows.append((f"uc_decomposition k={k}", best_of(repeat, lambda: tv.uc_decomposition(controls, 0, us)),
                     cnots(tv.uc_decomposition(controls, 0, us))))
    for key, seconds, cx in rows:
        p = peer.get(key, [float("nan"), 0])
        print(f"{key:28s} {seconds:9.4f} {cx:7d} {p[0]:9.4f} {p[1]:7d} {p[0] / seconds:10.2f}")


if __name__ == "__main__":
    main()
