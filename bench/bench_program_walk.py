"""Time of a program's walk over a deeply nested circuit against the nesting depth: the
program's `to_nuvrelir`, `gate_operations`, `depth`, `count_ops` and its DAG
(`DAGQCircuit.from_qprog`), beside the circuit's own `to_nuvrelir` and `gate_operations`.
The nests are those of bench_ir_writer.py: daggered circuits each holding an X and the
level inside (`circuit`), and circuits each controlled by one more qubit around one gate
(`control`). Every call should grow with the program's size, as the circuit's own text
does, not with the square of the depth.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_program_walk.py [--depths 250 1000 4000]
        [--shapes circuit control] [--repeat 3]

A row shows the shortest of `--repeat` calls of each, in milliseconds. Building a nest
from Python copies every level inside it, so the builds of the deepest nests take a
minute.

A second table times the first reading of a wide program's caches, against its qubit
count (`--qubits`, growing by 4x): `qubits_num()`, `qubits()` and `cbits_num()` of a
fresh copy of a program holding H and a measurement on each qubit, and `qubits_num()` of
one read from `QINIT n` text. Each should grow with the qubits, not with their square.

A third table times a program built one measurement at a time and read after every
append (`--appends`): the caches merge only what was appended, so `qubits_num()` and
`cbits_num()` should cost alike.
"""
import argparse
import copy
import sys
import time

import tarvex3 as tv
from bench_ir_writer import nested_circuit, nested_control
from timing import best_of

SHAPES = {"circuit": nested_circuit, "control": nested_control}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depths", type=int, nargs="+", default=[250, 1000, 4000])
    parser.add_argument("--shapes", nargs="+", choices=sorted(SHAPES), default=list(SHAPES))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--qubits", type=int, nargs="+", default=[4096, 16384, 65536, 262144])
    parser.add_argument("--appends", type=int, nargs="+", default=[2000, 8000, 32000])
    args = parser.parse_args()
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10 * max(args.depths)))
    calls = {
        "prog ir": lambda p, c: p.to_nuvrelir(),
        "prog gates": lambda p, c: p.gate_operations(),
        "prog depth": lambda p, c: p.depth(),
        "prog count_ops": lambda p, c: p.count_ops(),
        "prog DAG": lambda p, c: tv.DAGQCircuit.from_qprog(p),
        "circuit ir": lambda p, c: c.to_nuvrelir(),
        "circuit gates": lambda p, c: c.gate_operations(),
    }
    print(f"{'shape':8s} {'depth':>6s} " + " ".join(f"{name:>14s}" for name in calls))
    for shape in args.shapes:
        for depth in args.depths:
            prog, circuit = SHAPES[shape](depth)
            row = [best_of(args.repeat, lambda: call(prog, circuit)) * 1e3 for call in calls.values()]
            print(f"{shape:8s} {depth:6d} " + " ".join(f"{t:14.3f}" for t in row), flush=True)
    wide_caches(args.qubits, args.repeat)
    appends_then_reads(args.appends, args.repeat)


def first_reading(repeat, prog, read):
    """Shortest time of read() on a fresh copy of `prog`, whose caches are not yet filled."""
    best = float("inf")
    for _ in range(repeat):
        fresh = copy.copy(prog)
        t0 = time.perf_counter()
        read(fresh)
        best = min(best, time.perf_counter() - t0)
    return best


def wide_caches(qubit_counts, repeat):
    reads = {
        "qubits_num": lambda p: p.qubits_num(),
        "qubits": lambda p: p.qubits(),
        "cbits_num": lambda p: p.cbits_num(),
    }
    print(f"\n{'qubits':>8s} " + " ".join(f"{name:>14s}" for name in reads) + f" {'read qubits_num':>16s}")
    for n in qubit_counts:
        prog = tv.QProg()
        for q in range(n):
            prog << tv.H(q) << tv.QMeasure(q, q)
        read = tv.QProg(f"QINIT {n}\nH q\n")
        row = [first_reading(repeat, prog, r) * 1e3 for r in reads.values()]
        row.append(first_reading(repeat, read, reads["qubits_num"]) * 1e3)
        print(f"{n:8d} " + " ".join(f"{t:14.3f}" for t in row[:-1]) + f" {row[-1]:16.3f}", flush=True)


def appends_then_reads(counts, repeat):
    reads = {"qubits_num": lambda p: p.qubits_num(), "cbits_num": lambda p: p.cbits_num()}
    print(f"\n{'appends':>8s} " + " ".join(f"{name:>14s}" for name in reads))

    def build(n, read):
        prog = tv.QProg()
        for q in range(n):
            prog << tv.QMeasure(q, q)
            read(prog)

    for n in counts:
        row = [best_of(repeat, lambda: build(n, read)) * 1e3 for read in reads.values()]
        print(f"{n:8d} " + " ".join(f"{t:14.3f}" for t in row), flush=True)


if __name__ == "__main__":
    main()
