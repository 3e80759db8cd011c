"""Time of the text drawing: `str()` of a random gate program and of the circuit of the
same gates (one- and two-qubit gates, a few controlled, on 20 qubits), and of the program
with measurements and QIF branches mixed in, which the circuit cannot hold. The program's
time should stay near the circuit's.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_draw.py [--gates 20000] [--qubits 20]
        [--repeat 3]

A row shows the shortest of `--repeat` drawings and the drawing's length in characters.
"""
import argparse
import random

import tarvex3 as tv
from timing import best_of


def random_gates(rng, gates, qubits):
    out = []
    for _ in range(gates):
        a, b, c = rng.sample(range(qubits), 3)
        out.append(rng.choice([
            lambda: tv.H(a), lambda: tv.RX(a, 0.5), lambda: tv.T(a), lambda: tv.CNOT(a, b),
            lambda: tv.CZ(a, b), lambda: tv.RZZ(a, b, 0.3), lambda: tv.ISWAP(a, b),
            lambda: tv.X(a).control([b, c]),
        ])())
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gates", type=int, default=20000)
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    tv.set_print_options(linewidth=120)

    rng = random.Random(7)
    gates = random_gates(rng, args.gates, args.qubits)
    prog, circuit = tv.QProg(), tv.QCircuit()
    for g in gates:
        prog << g
        circuit << g
    nodes = []
    for g in gates:
        nodes.append(g)
        if rng.random() < 0.02:
            nodes.append(tv.QMeasure(rng.randrange(args.qubits), rng.randrange(4)))
        if rng.random() < 0.01:
            nodes.append(tv.QIFNode([rng.randrange(4)], [random_gates(rng, 1, args.qubits)[0]]))
    branching = tv.QProg().from_qprog_nodes(nodes)

    print(f"{args.gates} gates on {args.qubits} qubits, best of {args.repeat}")
    print(f"{'drawing':<40}{'seconds':>10}{'characters':>14}")
    for name, obj in (("circuit", circuit), ("program", prog), ("program with measurements and QIF", branching)):
        seconds = best_of(args.repeat, lambda: str(obj))
        print(f"{name:<40}{seconds:>10.3f}{len(str(obj)):>14}")


if __name__ == "__main__":
    main()
