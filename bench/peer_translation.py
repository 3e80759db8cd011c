"""The circuits of bench_translation.cpp through a public SDK's basis translation, timing
only the passes on a prepared DAG: the basis translator alone (against our level 0) and
followed by its one-qubit run resynthesis (against our level 1). Run with the peer
virtualenv's interpreter; prints one line per workload: seconds and output gate count.

    PYTHONPATH=bench ~/.cache/peers-venv/bin/python bench/peer_translation.py [REPEAT]
"""
import sys
import time

from qiskit import QuantumCircuit
from qiskit.circuit.equivalence_library import SessionEquivalenceLibrary
from qiskit.converters import circuit_to_dag
from qiskit.transpiler.passes import BasisTranslator, Optimize1qGatesDecomposition

from translation_workloads import QUBITS, SIZES, random_gates

BASES = [["cx", "rz", "sx"], ["cz", "rz", "sx"], ["cx", "u3"]]


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    for size in SIZES:
        qc = QuantumCircuit(QUBITS)
        for name, qubits, params in random_gates(size):
            getattr(qc, "u" if name == "u3" else name)(*params, *qubits)
        for b, basis in enumerate(BASES):
            for level in (0, 1):
                best, count = float("inf"), 0
                for _ in range(repeat):
                    dag = circuit_to_dag(qc)
                    t0 = time.perf_counter()
                    dag = BasisTranslator(SessionEquivalenceLibrary, basis).run(dag)
                    if level:
                        dag = Optimize1qGatesDecomposition(basis=basis).run(dag)
                    best = min(best, time.perf_counter() - t0)
                    count = dag.size()
                print(f"{size}/{b}/{level} {best:.4f} s {count} gates", flush=True)


if __name__ == "__main__":
    main()
