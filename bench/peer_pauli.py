"""The Pauli workloads of bench_pauli.py through a public Pauli-sum library; run only by
bench_pauli.py --peer with the peer virtualenv's interpreter. Prints one JSON line."""
import json
import sys

from qiskit import QuantumCircuit
from qiskit.quantum_info import SparsePauliOp, Statevector

from timing import best_of
from pauli_workloads import SIZES, every_label, layered_gates, power_label, random_labels, symmetric_matrix



def sparse_list(label, coef):
    n = len(label)
    return ("".join(c for c in label if c != "I"), [n - 1 - k for k, c in enumerate(label) if c != "I"], coef)


def run(repeat):
    out = {}
    for n, terms in SIZES["build"]:
        labels, coefs = random_labels(n, terms, seed=terms)
        sparse = [sparse_list(s, c) for s, c in zip(labels, coefs)]
        out[f"build text {n}q {terms} terms"] = best_of(
            repeat, lambda: SparsePauliOp.from_sparse_list(sparse, num_qubits=n).simplify(atol=0))
        out[f"build lists {n}q {terms} terms"] = best_of(
            repeat, lambda: SparsePauliOp(labels, coefs).simplify(atol=0))
    for n, terms in SIZES["multiply"]:
        a = SparsePauliOp(*random_labels(n, terms, seed=1)).simplify(atol=0)
        b = SparsePauliOp(*random_labels(n, terms, seed=2)).simplify(atol=0)
        out[f"multiply {n}q {terms}x{terms} terms"] = best_of(repeat, lambda: a.dot(b).simplify(atol=0))
    for n, terms in SIZES["tensor"]:
        a = SparsePauliOp(*random_labels(n, terms, seed=3)).simplify(atol=0)
        b = SparsePauliOp(*random_labels(n, terms, seed=4)).simplify(atol=0)
        out[f"tensor {n}q {terms}x{terms} terms"] = best_of(repeat, lambda: a.tensor(b))
    for n in SIZES["power"]:
        # No tensor power: the same string built from its label, as a floor.
        label = power_label(1, n) * n
        out[f"power 1q term ^ {n}"] = best_of(repeat, lambda: SparsePauliOp([label], [1.0]))
    for n in SIZES["to_matrix"]:
        op = SparsePauliOp(*every_label(n))
        out[f"to_matrix {n}q {4 ** n} terms"] = best_of(repeat, lambda: op.to_matrix())
    for n in SIZES["decompose"]:
        m = symmetric_matrix(n, seed=n)
        out[f"decompose 2^{n} symmetric"] = best_of(repeat, lambda: SparsePauliOp.from_operator(m))
    for n, terms in SIZES["expval"]:
        labels, coefs = random_labels(n, terms, seed=n)
        op = SparsePauliOp(labels, coefs.real).simplify(atol=0)
        qc = QuantumCircuit(n)
        for name, qubits, angle in layered_gates(n, 4, seed=n):
            if name == "cx":
                qc.cx(*qubits)
            else:
                getattr(qc, name)(angle, qubits[0])
        out[f"expval {n}q {terms} terms"] = best_of(
            repeat, lambda: Statevector(qc).expectation_value(op).real)
    return out


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]) if len(sys.argv) > 1 else 3)))
