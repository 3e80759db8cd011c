"""Builds the toolkit's circuits from the benchmark gate lists of (name, qubits, params)."""
import numpy as np

import tarvex3 as tv

MAKE = {"h": tv.H, "cx": tv.CNOT, "cz": tv.CZ, "cp": tv.CP, "swap": tv.SWAP, "u3": tv.U3, "rzz": tv.RZZ,
        "rx": tv.RX, "ry": tv.RY, "rz": tv.RZ, "ccx": tv.TOFFOLI}


def gate(name, qubits, params):
    if name == "unitary":
        return tv.QOracle(list(qubits), np.array([[complex(re, im) for re, im in row] for row in params]))
    return MAKE[name](*qubits, *params)


def build(gates):
    c = tv.QCircuit()
    for g in gates:
        c << gate(*g)
    return c


def measured(gates, n):
    """The gates as a program measuring qubit q into bit q for every q < n."""
    prog = tv.QProg(build(gates))
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog
