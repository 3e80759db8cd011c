"""The gradient workloads of bench_gradients.py through a public adjoint-differentiation
simulator at its defaults; run only by bench_gradients.py --peer with the peer
virtualenv's interpreter, single-threaded. Prints one JSON line.

    peer_gradients.py REPEAT             the ansatz shapes: {workload: best seconds}
    peer_gradients.py --line GATES REPEAT
        one case of the line of rotations, in this fresh interpreter: the JSON line of
        bench_gradients.py --line-case (times, memory, checksum of the gradients)
"""
import json
import os
import sys

os.environ["OMP_NUM_THREADS"] = "1"

import pennylane as qml
from pennylane import numpy as pnp

from timing import best_of, measured_calls
from gradient_workloads import (LINE_OBSERVABLE, LINE_QUBITS, SHAPES, angles, ansatz_gates, checksum, line_gates,
                                observable)

MAKE = {"ry": qml.RY, "rz": qml.RZ}


def pauli_product(text):
    """"Z0 Z1" as a product of the peer's Pauli observables."""
    term = None
    for f in text.split():
        o = {"X": qml.PauliX, "Y": qml.PauliY, "Z": qml.PauliZ}[f[0]](int(f[1:]))
        term = o if term is None else term @ o
    return term


def gradient_of(n, gates, observable_op):
    """qml.grad of the adjoint-differentiated expectation of `observable_op` after `gates`."""
    dev = qml.device("lightning.qubit", wires=n)

    @qml.qnode(dev, diff_method="adjoint")
    def circuit(x):
        for g in gates:
            if g[0] == "cx":
                qml.CNOT(wires=[g[1], g[2]])
            else:
                MAKE[g[0]](x[g[2]], wires=g[1])
        return qml.expval(observable_op)
    return qml.grad(circuit)


def run(repeat):
    out = {}
    for n, params in SHAPES:
        terms = observable(n)
        h = qml.Hamiltonian([c for _, c in terms], [pauli_product(text) for text, _ in terms])
        grad = gradient_of(n, ansatz_gates(n, params), h)
        x = pnp.array(angles(params), requires_grad=True)
        grad(x)
        out[f"gradient {n}q {params}p"] = best_of(repeat if n < 20 else 1, lambda: grad(x))
    return out


def line_case(gates, repeat):
    gradient_of(LINE_QUBITS, line_gates(4), pauli_product(LINE_OBSERVABLE))(
        pnp.array(angles(4), requires_grad=True))  # lazy loads first
    x = pnp.array(angles(gates), requires_grad=True)
    last = {}
    out = measured_calls(repeat, lambda: gradient_of(LINE_QUBITS, line_gates(gates), pauli_product(LINE_OBSERVABLE)),
                         lambda grad: last.update(g=grad(x)))
    out["checksum"] = checksum([float(g) for g in last["g"]])
    return out


if __name__ == "__main__":
    if sys.argv[1:2] == ["--line"]:
        print(json.dumps(line_case(int(sys.argv[2]), int(sys.argv[3]))))
    else:
        print(json.dumps(run(int(sys.argv[1]) if len(sys.argv) > 1 else 3)))
