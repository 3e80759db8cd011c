"""Pauli-operator timings: building operators from text and from lists, operator products,
tensor products and powers, dense matrices of operators, real-matrix decomposition, and exact expectation values over circuits. With --peer the
same workloads run through a public Pauli-sum library in its own interpreter (peer
virtualenv, never a dependency) and the two columns are printed side by side.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_pauli.py [--peer ~/.cache/peers-venv/bin/python]
"""
import tarvex3 as tv
from timing import best_of, compare_with_peer
from pauli_workloads import SIZES, every_label, layered_gates, power_label, random_labels, sparse_text, symmetric_matrix



def circuit(n, gates):
    c = tv.QCircuit()
    make = {"ry": tv.RY, "rz": tv.RZ}
    for name, qubits, angle in gates:
        c.append_gate(tv.CNOT(*qubits) if name == "cx" else make[name](qubits[0], angle))
    return c


def run(repeat):
    out = {}
    for n, terms in SIZES["build"]:
        labels, coefs = random_labels(n, terms, seed=terms)
        texts = [sparse_text(s) for s in labels]
        pairs = list(zip(texts, coefs))
        out[f"build text {n}q {terms} terms"] = best_of(repeat, lambda: tv.PauliOperator(pairs))
        out[f"build lists {n}q {terms} terms"] = best_of(repeat, lambda: tv.PauliOperator(labels, list(coefs), True))
    for n, terms in SIZES["multiply"]:
        (la, ca), (lb, cb) = random_labels(n, terms, seed=1), random_labels(n, terms, seed=2)
        a, b = tv.PauliOperator(la, list(ca), True), tv.PauliOperator(lb, list(cb), True)
        out[f"multiply {n}q {terms}x{terms} terms"] = best_of(repeat, lambda: a * b)
    for n, terms in SIZES["tensor"]:
        (la, ca), (lb, cb) = random_labels(n, terms, seed=3), random_labels(n, terms, seed=4)
        a, b = tv.PauliOperator(la, list(ca), True), tv.PauliOperator(lb, list(cb), True)
        out[f"tensor {n}q {terms}x{terms} terms"] = best_of(repeat, lambda: a ^ b)
    for n in SIZES["power"]:
        one = tv.PauliOperator([power_label(1, n)], [1.0], True)
        out[f"power 1q term ^ {n}"] = best_of(repeat, lambda: one ^ n)
    for n in SIZES["to_matrix"]:
        labels, coefs = every_label(n)
        op = tv.PauliOperator(labels, list(coefs), True)
        out[f"to_matrix {n}q {len(labels)} terms"] = best_of(repeat, lambda: tv.transPauliOperatorToMatrix(op))
    for n in SIZES["decompose"]:
        m = symmetric_matrix(n, seed=n)
        out[f"decompose 2^{n} symmetric"] = best_of(repeat, lambda: tv.PauliOperator(m))
    for n, terms in SIZES["expval"]:
        labels, coefs = random_labels(n, terms, seed=n)
        op = tv.PauliOperator(labels, list(coefs.real + 0j), True)
        c = circuit(n, layered_gates(n, 4, seed=n))
        out[f"expval {n}q {terms} terms"] = best_of(repeat, lambda: tv.expval_pauli_operator(c, op))
    return out


if __name__ == "__main__":
    compare_with_peer(run, "peer_pauli.py")
