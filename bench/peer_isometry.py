"""The isometries of bench_isometry.py through a public SDK's isometry synthesis. Run with
the peer virtualenv's interpreter; prints one JSON line {"n,m": [seconds, cx, error]}.

    PYTHONPATH=bench ~/.cache/peers-venv/bin/python bench/peer_isometry.py [REPEAT]
"""
import json
import sys

import numpy as np
from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import Isometry
from qiskit.quantum_info import Operator

from isometry_workloads import SHAPES, column_error, isometry
from timing import best_of


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    out = {}
    for n, m in SHAPES:
        M = isometry(n, m)
        seconds = best_of(repeat, lambda: Isometry(M, 0, 0).definition)
        qc = QuantumCircuit(n)
        qc.append(Isometry(M, 0, 0), range(n))
        low = transpile(qc, basis_gates=["cx", "u"], optimization_level=0)
        out[f"{n},{m}"] = [seconds, low.count_ops().get("cx", 0), column_error(Operator(low).data, M)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
