"""The workloads of bench_shots.py through a public state-vector simulator; run only by
bench_shots.py --peer with the peer virtualenv's interpreter. Prints one JSON line of
median times keyed as shots_workloads.jobs."""
import json
import os
import sys

from qiskit import transpile
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, amplitude_damping_error, depolarizing_error

import shots_workloads as W
from peer_mps import build
from timing import median_of


def run(repeat, threads_all):
    model = NoiseModel()
    e = depolarizing_error(W.NOISE_P, 1)
    model.add_all_qubit_quantum_error(e.tensor(e), ["cz"])
    out = {}
    for label, n, shots, noisy, threads in W.jobs(threads_all):
        sim = AerSimulator(method="statevector", max_parallel_threads=threads)
        qc = transpile(build(W.layered(n, W.DEPTH), n), sim)
        out[label] = median_of(
            repeat, lambda: sim.run(qc, shots=max(shots, 1), noise_model=model if noisy else None).result())
    damping = NoiseModel()
    damping.add_all_qubit_quantum_error(amplitude_damping_error(W.DAMPING), ["x"])
    for label, n, threads in W.damped_jobs(threads_all):
        # The thread setting is ours; the peer runs at its defaults on every row.
        # Untranspiled: X and H run as they are, and the error stays on each X.
        sim = AerSimulator(method="statevector")
        qc = build(W.damped(n), n)
        out[label] = median_of(repeat, lambda: sim.run(qc, shots=W.DAMPED_SHOTS, noise_model=damping).result())
    out.update(issue_rows(repeat))
    return out


def issue_rows(repeat):
    """The read-out, GHZ and expectation rows on the peer at its defaults."""
    from qiskit_aer.noise import ReadoutError
    read_out = NoiseModel()
    read_out.add_all_qubit_readout_error(ReadoutError(W.READ_OUT))
    depolarizing = NoiseModel()
    e_h, e_cx = depolarizing_error(W.GHZ_P[0], 1), depolarizing_error(W.GHZ_P[1], 1)
    depolarizing.add_all_qubit_quantum_error(e_h, ["h"])
    depolarizing.add_all_qubit_quantum_error(e_cx.tensor(e_cx), ["cx"])
    sim = AerSimulator()
    out = {}
    for label, kind, n, shots in W.issue_rows():
        if kind == "read-out":
            qc = build(W.ry_layers(n), n)
            out[label] = median_of(repeat, lambda: sim.run(qc, shots=shots, noise_model=read_out).result())
        elif kind == "ghz":
            qc = build(W.ghz(n), n)
            out[label] = median_of(repeat, lambda: sim.run(qc, shots=shots, noise_model=depolarizing).result())
        else:
            out[label] = median_of(repeat, lambda: expectation(n, shots, depolarizing, sim))
    return out


def expectation(n, shots, model, sim):
    """Each term read from the parities of its noisy shots after H / RX(pi/2) basis changes,
    as the toolkit's sampled expectation does."""
    from qiskit import QuantumCircuit
    total = 0.0
    for coef, letters in W.pauli_terms():
        qc = QuantumCircuit(n, n)
        qc.h(0)
        for q in range(n - 1):
            qc.cx(q, q + 1)
        for q, c in letters.items():
            if c == "X":
                qc.h(q)
            elif c == "Y":
                qc.rx(1.5707963267948966, q)
        qc.measure(range(n), range(n))
        counts = sim.run(qc, shots=shots, noise_model=model).result().get_counts()
        mask = sum(1 << q for q in letters)
        total += coef * sum((-1) ** bin(int(k, 2) & mask).count("1") * v for k, v in counts.items()) / shots
    return total


if __name__ == "__main__":
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    print(json.dumps(run(repeat, int(os.environ.get("BENCH_THREADS", os.cpu_count())))))
