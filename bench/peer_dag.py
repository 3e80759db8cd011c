"""The DAG workloads of bench_dag.py through a public SDK's DAG; run only by
bench_dag.py --peer with the peer virtualenv's interpreter. Prints one JSON line."""
import json
import sys

from qiskit import QuantumCircuit
from qiskit.converters import circuit_to_dag

from dag_workloads import QUBITS, SIZES, random_gates
from timing import best_of


def run(repeat):
    out = {}
    for size in SIZES:
        qc = QuantumCircuit(QUBITS)
        for name, qubits, angle in random_gates(size):
            if name == "h":
                qc.h(qubits[0])
            elif name == "rz":
                qc.rz(angle, qubits[0])
            else:
                qc.cx(*qubits)
        out[f"construct {size}"] = best_of(repeat, lambda: circuit_to_dag(qc))
        dag = circuit_to_dag(qc)
        out[f"2q blocks {size}"] = best_of(repeat, lambda: dag.collect_2q_runs())
        out[f"depth {size}"] = best_of(repeat, lambda: dag.depth())
    return out


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]) if len(sys.argv) > 1 else 3)))
