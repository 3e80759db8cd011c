"""Quantum-information timings: distances on large distributions, Pauli-basis changes,
circuit unitaries, density-matrix evolution and channel conversions, side by side with
numpy/scipy and, when importable, a public quantum-information library.

    PYTHONPATH=build/dev/python python bench/bench_qinfo.py [--repeat 3] [--quick] [--only evolve]

Run it with an interpreter that also has the comparison packages installed to get the
ratio column; without them only this project's figures are printed.
"""
import argparse
import math
import os
import time

import numpy as np

import keptrix as kx
import tarvex3 as tv
from timing import best_of

try:
    import scipy.stats
except ImportError:  # pragma: no cover
    scipy = None
try:
    import qiskit
    import qiskit.quantum_info as qi
except ImportError:  # pragma: no cover
    qiskit = qi = None


ROWS = []


def row(name, ours, theirs=None, peer=""):
    ratio = f"{theirs / ours:6.2f}" if theirs else "     -"
    ROWS.append((name, ours, theirs, peer))
    other = f"{theirs * 1e3:10.2f}" if theirs else "         -"
    print(f"{name:38s} {ours * 1e3:10.2f} {other} {ratio}  {peer}", flush=True)


def random_circuit(n, gates, seed=1):
    rng = np.random.default_rng(seed)
    ours = tv.QCircuit()
    theirs = qiskit.QuantumCircuit(n) if qiskit else None
    for _ in range(gates):
        kind = rng.integers(4)
        q = int(rng.integers(n))
        t = float(rng.uniform(-np.pi, np.pi))
        if kind == 0:
            ours << tv.H(q)
            if theirs is not None:
                theirs.h(q)
        elif kind == 1:
            ours << tv.RZ(q, t)
            if theirs is not None:
                theirs.rz(t, q)
        elif kind == 2:
            ours << tv.RY(q, t)
            if theirs is not None:
                theirs.ry(t, q)
        else:
            r = int((q + 1 + rng.integers(n - 1)) % n)
            ours << tv.CNOT(q, r)
            if theirs is not None:
                theirs.cx(q, r)
    return ours, theirs


def random_kraus(d, k, seed):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(k * d, d)) + 1j * rng.normal(size=(k * d, d))
    q, _ = np.linalg.qr(a)
    return [np.ascontiguousarray(q[i * d:(i + 1) * d]) for i in range(k)]


def evolve_rows(quick, rep):
    # One X gate on qubit 0 of a large state: the cost of evolve itself (copies and one pass
    # of the kernels), which grows with the state alone; on one thread and on all of them
    # (the peer at its defaults in both rows). Entries grow by 4x a step.
    kinds = [("StateVector", lambda n: kx.StateVector(n), lambda n: qi.Statevector.from_int(0, 2**n),
              [14, 16] if quick else [14, 16, 18, 20, 22]),
             ("DensityMatrix", lambda n: kx.DensityMatrix(n), lambda n: qi.DensityMatrix.from_int(0, 2**n),
              [7, 8] if quick else [7, 8, 9, 10, 11])]
    for threads in (1, os.cpu_count()):
        tv.set_num_threads(threads)
        for name, ours_of, theirs_of, sizes in kinds:
            for n in sizes:
                state, peer = ours_of(n), qi and theirs_of(n)
                x, x_q = tv.QCircuit() << tv.X(0), qi and qiskit.QuantumCircuit(n)
                if qi:
                    x_q.x(0)
                ours = {method: best_of(rep, lambda: getattr(state, method)(x))
                        for method in ("evolve", "update_by_evolve")}
                peer_time = qi and best_of(rep, lambda: peer.evolve(x_q))
                # The peer's BLAS threads spin a while after its calls, holding the cores
                # that the next row's threads would take.
                time.sleep(0.5)
                for method, t in ours.items():
                    row(f"{name}.{method} X(0), {n} q, {threads} thr", t, peer_time,
                        f"qiskit {name.replace('StateVector', 'Statevector')}.evolve")
    tv.set_num_threads(os.cpu_count())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="smaller sizes")
    ap.add_argument("--only", choices=["evolve"], help="only the rows of evolve by one gate")
    args = ap.parse_args()
    rep = args.repeat
    print(f"{'case':38s} {'ours ms':>10s} {'peer ms':>10s} {'ratio':>6s}  peer (ratio = peer / ours)")
    if args.only == "evolve":
        evolve_rows(args.quick, rep)
        return

    # Distances on 2^20-entry distributions.
    size = 1 << (16 if args.quick else 20)
    rng = np.random.default_rng(0)
    p = rng.random(size)
    p /= p.sum()
    q = rng.random(size)
    q /= q.sum()
    pl, ql = p.tolist(), q.tolist()
    pd, qd = dict(enumerate(pl)), dict(enumerate(ql))
    row(f"KL_divergence lists 2^{size.bit_length() - 1}", best_of(rep, lambda: kx.KL_divergence(pl, ql)),
        scipy and best_of(rep, lambda: scipy.stats.entropy(p, q)), "scipy.stats.entropy(arrays)")
    row(f"KL_divergence arrays 2^{size.bit_length() - 1}", best_of(rep, lambda: kx.KL_divergence(p, q)),
        scipy and best_of(rep, lambda: scipy.stats.entropy(p, q)), "scipy.stats.entropy(arrays)")
    if qi:
        pc = {format(k, "b"): v for k, v in pd.items()}
        qc = {format(k, "b"): v for k, v in qd.items()}
        row(f"hellinger_distance dicts 2^{size.bit_length() - 1}",
            best_of(rep, lambda: kx.hellinger_distance(pc, qc)),
            best_of(rep, lambda: qi.hellinger_distance(pc, qc)), "qiskit hellinger_distance(str dicts)")
    row(f"hellinger_distance int dicts 2^{size.bit_length() - 1}", best_of(rep, lambda: kx.hellinger_distance(pd, qd)),
        best_of(rep, lambda: math.sqrt(0.5 * np.sum((np.sqrt(p) - np.sqrt(q)) ** 2))), "numpy on arrays")

    # Pauli-basis change: Choi -> Chi at n qubits.
    for n in ([3, 4] if args.quick else [4, 5, 6]):
        d = 1 << n
        ops = random_kraus(d, 2, n)
        choi = kx.Choi(kx.Kraus(ops))
        theirs = qi and qi.Choi(qi.Kraus(ops))
        row(f"Choi -> Chi (to_pauli), {n} qubits", best_of(rep, lambda: kx.Chi(choi)),
            qi and best_of(rep, lambda: qi.Chi(theirs)), "qiskit Chi(Choi)")

    # Unitary of a 10-qubit circuit of 200 gates.
    n = 8 if args.quick else 10
    ours, theirs = random_circuit(n, 200)
    row(f"Unitary, {n} qubits, 200 gates", best_of(rep, lambda: kx.Unitary(ours)),
        qi and best_of(rep, lambda: qi.Operator(theirs)), "qiskit Operator(circuit)")

    # Density-matrix evolution.
    for n in ([6, 8] if args.quick else [8, 10]):
        ours, theirs = random_circuit(n, 200, seed=n)
        rho = kx.DensityMatrix(n)
        rho_q = qi and qi.DensityMatrix.from_int(0, 2 ** n)
        row(f"DensityMatrix.evolve, {n} qubits, 200 gates", best_of(rep, lambda: rho.evolve(ours)),
            qi and best_of(rep, lambda: rho_q.evolve(theirs)), "qiskit DensityMatrix.evolve")

    # The same circuits with an ECHO and an IDLE, which act as the identity: beside them,
    # numpy's U rho U^dagger from the circuit's unitary (the two products alone).
    for n in ([6, 8] if args.quick else [10, 11]):
        ours, _ = random_circuit(n, 200, seed=n)
        ours << tv.ECHO(0) << tv.IDLE(n - 1, 20)
        rho = kx.DensityMatrix(n)
        u = kx.Unitary(ours).ndarray()
        dense = rho.ndarray()
        row(f"DensityMatrix.evolve + ECHO/IDLE, {n} q", best_of(rep, lambda: rho.evolve(ours)),
            best_of(rep, lambda: u @ dense @ u.conj().T), "numpy U @ rho @ U^dagger")

    # States evolved by a circuit over all their qubits and over the low half (the
    # identity on the rest): amplitudes and matrix entries growing by 4x a step.
    for n in ([6, 8] if args.quick else [8, 10, 12]):
        full, full_q = random_circuit(n, 200, seed=n)
        half, half_q = random_circuit(n // 2, 200, seed=n)
        psi, psi_q = kx.StateVector(n), qi and qi.Statevector.from_int(0, 2**n)
        row(f"StateVector.evolve, {n} qubits", best_of(rep, lambda: psi.evolve(full)),
            qi and best_of(rep, lambda: psi_q.evolve(full_q)), "qiskit Statevector.evolve")
        row(f"StateVector.evolve, {n // 2} of {n} qubits", best_of(rep, lambda: psi.evolve(half)),
            qi and best_of(rep, lambda: psi_q.evolve(half_q, qargs=list(range(n // 2)))),
            "qiskit Statevector.evolve(qargs)")
    for n in ([6, 7] if args.quick else [8, 9, 10]):
        half, half_q = random_circuit(n // 2, 200, seed=n)
        rho, rho_q = kx.DensityMatrix(n), qi and qi.DensityMatrix.from_int(0, 2**n)
        row(f"DensityMatrix.evolve, {n // 2} of {n} qubits", best_of(rep, lambda: rho.evolve(half)),
            qi and best_of(rep, lambda: rho_q.evolve(half_q, qargs=list(range(n // 2)))),
            "qiskit DensityMatrix.evolve(qargs)")

    evolve_rows(args.quick, rep)

    # Conversions between representations at 1-3 qubits.
    names = ["Kraus", "Choi", "SuperOp", "Chi", "PTM"]
    for n in (1, 2, 3):
        ops = random_kraus(1 << n, 3, 10 + n)
        ours = {"Kraus": kx.Kraus(ops)}
        for name in names[1:]:
            ours[name] = getattr(kx, name)(ours["Kraus"])
        theirs = {}
        if qi:
            theirs["Kraus"] = qi.Kraus(ops)
            for name in names[1:]:
                theirs[name] = getattr(qi, name)(theirs["Kraus"])
        for src in names:
            for dst in names:
                if src == dst:
                    continue
                mine = best_of(rep, lambda: getattr(kx, dst)(ours[src]))
                peer = qi and best_of(rep, lambda: getattr(qi, dst)(theirs[src]))
                row(f"{src} -> {dst}, {n} qubit{'s' if n > 1 else ''}", mine, peer, "qiskit")


if __name__ == "__main__":
    main()
