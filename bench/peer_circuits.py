"""Builds the peer's circuits from the benchmark gate lists of (name, qubits, params); only
imported by the peer scripts, under the peer virtualenv's interpreter."""
import numpy as np
from qiskit import QuantumCircuit
from qiskit.circuit.library import UnitaryGate


def build(gates, n, measure=False):
    qc = QuantumCircuit(n, n if measure else 0)
    for name, qubits, params in gates:
        if name == "unitary":
            qc.append(UnitaryGate(np.array([[complex(re, im) for re, im in row] for row in params])), list(qubits))
        else:
            getattr(qc, "u" if name == "u3" else name)(*params, *qubits)
    if measure:
        qc.measure(range(n), range(n))
    return qc
