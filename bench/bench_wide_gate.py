"""A circuit's unitary and a density matrix's evolution through one dense gate on every
qubit, beside qiskit's Operator and DensityMatrix.evolve of the same gate.

    PYTHONPATH=build/dev/python python bench/bench_wide_gate.py [--qubits 8 9 10] [--repeat 5]

Run it with an interpreter that has qiskit (the peers' python; it is CPython 3.12, as the
built modules are). The gate is a random unitary on all n qubits: a QOracle here, a
UnitaryGate there, with the same matrix (both read bit k of its index as the k-th
qubit listed). Up to eight qubits it is a gate the dense column kernels take; from nine on
it is wider. Each round times the four calls in turn, ours then the peer's, so a busy
machine weighs on both alike; the table gives each call's minimum over the rounds, the
median in brackets, and the ratio peer / ours of the minimums. Both sides run at their
defaults (all threads). Before timing, ours is checked against the peer's result.
"""
import argparse
import statistics
import time

import numpy as np

import keptrix as kx
import tarvex3 as tv

import qiskit
import qiskit.quantum_info as qi
from qiskit.circuit.library import UnitaryGate


def random_unitary(n, seed):
    rng = np.random.default_rng(seed)
    d = 2**n
    q, r = np.linalg.qr(rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qubits", type=int, nargs="+", default=[8, 9, 10])
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    print(f"{'call':22s} {'n':>3s} {'ours s':>16s} {'qiskit s':>16s} {'qiskit/ours':>12s}")
    for n in args.qubits:
        u = random_unitary(n, n)
        ours = tv.QCircuit() << tv.QOracle(list(range(n)), u)
        theirs = qiskit.QuantumCircuit(n)
        theirs.append(UnitaryGate(u), list(range(n)))
        rho = kx.DensityMatrix(n)
        rho_q = qi.DensityMatrix.from_int(0, 2**n)
        calls = {
            "Unitary / Operator": (lambda: kx.Unitary(ours), lambda: qi.Operator(theirs)),
            "DensityMatrix.evolve": (lambda: rho.evolve(ours), lambda: rho_q.evolve(theirs)),
        }
        np.testing.assert_allclose(kx.Unitary(ours).ndarray(), qi.Operator(theirs).data, atol=1e-10)
        np.testing.assert_allclose(rho.evolve(ours).ndarray(), rho_q.evolve(theirs).data, atol=1e-10)
        times = {(name, side): [] for name in calls for side in (0, 1)}
        for _ in range(args.repeat):
            for name, pair in calls.items():
                for side in (0, 1):
                    times[name, side].append(timed(pair[side]))
        for name in calls:
            mine, peer = times[name, 0], times[name, 1]
            cell = lambda t: f"{min(t):7.3f} ({statistics.median(t):6.3f})"
            print(f"{name:22s} {n:3d} {cell(mine):>16s} {cell(peer):>16s} {min(peer) / min(mine):12.2f}", flush=True)


if __name__ == "__main__":
    main()
