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
    return out


if __name__ == "__main__":
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    print(json.dumps(run(repeat, int(os.environ.get("BENCH_THREADS", os.cpu_count())))))
