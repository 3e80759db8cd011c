"""The rows of bench_threads_load.py through Aer and qiskit.quantum_info; run only by that
script with the peer virtualenv's interpreter.

    peer_threads_load.py MODE REPEAT ROW...
        MODE: default (the peers' own defaults) or one (Aer's max_parallel_threads=1; the
        caller sets OMP_NUM_THREADS / OPENBLAS_NUM_THREADS=1 for numpy)
        prints one JSON line {row: median seconds}; rows without a peer are left out
"""
import json
import statistics
import sys
import time

from threads_load_workloads import (NOISE_P, NOISY_SHOTS, ROWS, TRANSPILE_GATES, grid_edges, hamiltonian_terms,
                                    layered, layers_for, transpile_gates)


def circuit(gates, n):
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n)
    for name, qubits, angle in gates:
        getattr(qc, name)(*((angle,) if angle is not None else ()), *qubits)
    return qc


def sparse(terms, n):
    from qiskit.quantum_info import SparsePauliOp

    return SparsePauliOp.from_sparse_list([("".join(t.values()), list(t.keys()), c) for t, c in terms], n)


def peer_call(kind, n, one):
    from qiskit import transpile
    from qiskit.quantum_info import DensityMatrix, Operator, Statevector
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel, depolarizing_error

    threads = {"max_parallel_threads": 1} if one else {}
    qc = circuit(layered(n, layers_for(kind, n)), n)
    if kind == "run":
        sim = AerSimulator(method="statevector", **threads)
        qc.save_statevector()
        return lambda: sim.run(qc, shots=1).result()
    if kind == "noisy":
        model = NoiseModel()
        model.add_all_qubit_quantum_error(depolarizing_error(NOISE_P, 2), ["cx"])
        sim = AerSimulator(noise_model=model, **threads)
        qc.measure_all()
        return lambda: sim.run(qc, shots=NOISY_SHOTS).result()
    if kind == "mps":
        sim = AerSimulator(method="matrix_product_state", **threads)
        qc.measure_all()
        return lambda: sim.run(qc, shots=1).result()
    if kind == "sv":
        return lambda: Statevector.from_int(0, 2**n).evolve(qc)
    if kind == "dm":
        return lambda: DensityMatrix.from_int(0, 2**n).evolve(qc)
    if kind == "unitary":
        return lambda: Operator(qc)
    if kind == "expval":
        op = sparse(hamiltonian_terms(n), n)
        return lambda: Statevector(qc).expectation_value(op)
    if kind == "transpile":
        from qiskit.transpiler import CouplingMap

        big, edges = circuit(transpile_gates(n, TRANSPILE_GATES), n), grid_edges(n)
        cmap = CouplingMap([tuple(e) for e in edges] + [tuple(reversed(e)) for e in edges])
        return lambda: transpile(big, coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], optimization_level=2,
                                 seed_transpiler=1)
    return None


def main():
    mode, repeat, rows = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    out = {}
    for row in rows:
        call = peer_call(*ROWS[row], mode == "one")
        if call is None:
            continue
        call()
        times = []
        for _ in range(repeat):
            t0 = time.perf_counter()
            call()
            times.append(time.perf_counter() - t0)
        out[row] = statistics.median(times)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
