"""The inputs of bench_multiplexor_synthesis.py through a public SDK's DiagonalGate and
UCGate definitions. Run with the peer virtualenv's interpreter; prints one JSON line
{"call": [seconds, cx]}.

    PYTHONPATH=bench ~/.cache/peers-venv/bin/python bench/peer_multiplexor_synthesis.py [REPEAT]
"""
import json
import sys

from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import DiagonalGate, UCGate

from multiplexor_workloads import DIAGONAL_QUBITS, MUX_CONTROLS, diagonal, unitaries
from timing import best_of


def cx_count(gate, n):
    qc = QuantumCircuit(n)
    qc.append(gate, range(n))
    return transpile(qc, basis_gates=["cx", "u"], optimization_level=0).count_ops().get("cx", 0)


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    out = {}
    for n in DIAGONAL_QUBITS:
        d = list(diagonal(n))
        seconds = best_of(repeat, lambda: DiagonalGate(d).definition)
        out[f"diagonal_decomposition n={n}"] = [seconds, cx_count(DiagonalGate(d), n)]
    for k in MUX_CONTROLS:
        us = unitaries(k)
        seconds = best_of(repeat, lambda: UCGate(us).definition)
        out[f"uc_decomposition k={k}"] = [seconds, cx_count(UCGate(us), k + 1)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
