"""The gradient workloads of bench_gradients.py through a public adjoint-differentiation
simulator; run only by bench_gradients.py --peer with the peer virtualenv's interpreter,
single-threaded. Prints one JSON line."""
import json
import os
import sys

os.environ["OMP_NUM_THREADS"] = "1"

import pennylane as qml
from pennylane import numpy as pnp

from timing import best_of
from gradient_workloads import SHAPES, angles, ansatz_gates, observable


def run(repeat):
    out = {}
    for n, params in SHAPES:
        dev = qml.device("lightning.qubit", wires=n)
        gates = ansatz_gates(n, params)
        coeffs, ops = [], []
        for text, c in observable(n):
            term = None
            for f in text.split():
                o = (qml.PauliZ if f[0] == "Z" else qml.PauliX)(int(f[1:]))
                term = o if term is None else term @ o
            coeffs.append(c)
            ops.append(term)
        h = qml.Hamiltonian(coeffs, ops)

        @qml.qnode(dev, diff_method="adjoint")
        def circuit(x):
            for g in gates:
                if g[0] == "cx":
                    qml.CNOT(wires=[g[1], g[2]])
                elif g[0] == "ry":
                    qml.RY(x[g[2]], wires=g[1])
                else:
                    qml.RZ(x[g[2]], wires=g[1])
            return qml.expval(h)

        x = pnp.array(angles(params), requires_grad=True)
        grad = qml.grad(circuit)
        grad(x)
        out[f"gradient {n}q {params}p"] = best_of(repeat if n < 20 else 1, lambda: grad(x))
    return out


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]) if len(sys.argv) > 1 else 3)))
