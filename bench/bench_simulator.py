"""End-to-end simulator timings: random layered circuits and QFT, fused (the simulator's
own large-program path) and unfused (gate by gate), both precisions, and shot sampling.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_simulator.py [--qubits 20 24] [--repeat 3]
"""
import argparse

import numpy as np

import tarvex3 as tv
from timing import best_of


def layered(n, depth, seed=1):
    rng = np.random.default_rng(seed)
    c = tv.QCircuit()
    for layer in range(depth):
        for q in range(n):
            c << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        for q in range(layer % 2, n - 1, 2):
            c << (tv.CZ(q, q + 1) if layer % 2 else tv.CNOT(q, q + 1))
    return c


def qft(n):
    c = tv.QCircuit()
    for j in reversed(range(n)):
        c << tv.H(j)
        for k in reversed(range(j)):
            c << tv.CP(k, j, np.pi / 2 ** (j - k))
    for q in range(n // 2):
        c << tv.SWAP(q, n - 1 - q)
    return c



def fused(qvm_class, circuit):
    def go():
        qvm_class().run(tv.QProg(circuit), 0)
    return go


def unfused(qvm_class, circuit, n):
    # evolve fuses only circuits of more than 1000 gates: below that it applies the
    # gates one by one, so it serves as the unfused reference.
    assert len(circuit.gate_operations()) <= 1000

    def go():
        qvm = qvm_class()
        qvm.run(tv.QProg(n), 0)  # |0...0> over n qubits
        qvm.evolve(circuit)
    return go


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qubits", type=int, nargs="+", default=[20, 22, 24])
    ap.add_argument("--depth", type=int, default=10)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    print(f"{'circuit':<10}{'n':>4}{'gates':>7}  {'precision':<7}{'fused s':>10}{'unfused s':>11}")
    for n in args.qubits:
        for name, circuit in (("layered", layered(n, args.depth)), ("qft", qft(n))):
            gates = len(circuit.gate_operations())
            for label, cls in (("double", tv.CPUQVM), ("float", tv.CPUQVMFloat)):
                tf = best_of(args.repeat, fused(cls, circuit))
                tu = best_of(args.repeat, unfused(cls, circuit, n))
                print(f"{name:<10}{n:>4}{gates:>7}  {label:<7}{tf:>10.3f}{tu:>11.3f}")

    print("\nshot sampling, 20-qubit layered circuit measured on every qubit")
    prog = tv.QProg(layered(20, args.depth))
    for q in range(20):
        prog << tv.QMeasure(q, q)
    for shots in (10**3, 10**4, 10**5, 10**6):
        t = best_of(args.repeat, lambda: tv.CPUQVM().run(prog, shots))
        print(f"  {shots:>8} shots: {t:.3f} s")


if __name__ == "__main__":
    main()
