"""The workloads of bench_mps.py through a public matrix-product-state simulator, single
threaded; run only by bench_mps.py --peer with the peer virtualenv's interpreter. Prints
one JSON line of median times."""
import json
import sys

from qiskit import QuantumCircuit
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

import mps_workloads as W
from timing import median_of


def build(gates, n, measure=True):
    qc = QuantumCircuit(n, n)
    for name, qubits, params in gates:
        if name == "u":
            qc.u(*params, qubits[0])
        else:
            getattr(qc, name)(*params, *qubits)
    if measure:
        qc.measure(range(n), range(n))
    return qc


def run(repeat):
    # Singular values below ~1e-8 (squares summing below 1e-16) are dropped: the closest
    # setting to the toolkit's 1e-9 cut (relative to the chain's norm, 1 here).
    sim = AerSimulator(method="matrix_product_state", max_parallel_threads=1, max_parallel_experiments=1,
                       max_parallel_shots=1, matrix_product_state_truncation_threshold=1e-16)
    out = {}

    def timed(key, qc, shots, model=None):
        out[key] = median_of(repeat, lambda: sim.run(qc, shots=shots, noise_model=model).result())

    for n in W.GHZ:
        timed(f"GHZ {n}q 1000 shots", build(W.ghz(n), n), 1000)
    for n, depth in W.BRICKWORK:
        timed(f"brickwork {n}q depth {depth}", build(W.brickwork(n, depth), n), 100)
    for n in W.LADDER:
        timed(f"Fourier ladder {n}q", build(W.ladder(n), n), 100)
    for shots in W.SHOTS:
        timed(f"GHZ 50q {shots} shots", build(W.ghz(50), 50), shots)
    model = NoiseModel()
    model.add_all_qubit_quantum_error(depolarizing_error(W.NOISE_P, 2), ["cx"])
    for n in W.NOISY:
        timed(f"noisy chain {n}q {W.NOISY_SHOTS} shots", build(W.noisy_chain(n), n), W.NOISY_SHOTS, model)
    for n in W.PMEASURE:
        qc = build(W.brickwork(n, W.PMEASURE_DEPTH), n, measure=False)
        qc.save_probabilities(W.pmeasured(n))
        timed(f"pmeasure 3 of {n}q depth {W.PMEASURE_DEPTH}", qc, 1)
    for n, depth in W.EVOLUTION:
        # The whole chain, handed to Python: the peer's time depends on what is read (the
        # probability of qubit 0 after depth 14 on 60 qubits takes it 0.06 s, this 7 s).
        qc = build(W.brickwork(n, depth), n, measure=False)
        qc.save_matrix_product_state()
        timed(f"evolution {n}q depth {depth}", qc, 1)
    return out


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]) if len(sys.argv) > 1 else 3)))
