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

A fourth table times `QProg.fusion()` and `QCircuit.fusion()` of random 10-qubit programs
of one- and two-qubit gates (`--fusion`, gate counts growing by 2x or 4x) beside
`collect_simulation_blocks(5)` and `transpile` at level 1 of the same program: each should
grow with the gates, and fusion should take no longer than either.

A fifth table builds a nest of QIF nodes (each with a QELSE part) and one of QWHILE nodes
on 2 qubits (`--nests`, depths), runs each with 2 shots on CPUQVM and shows the build and
run times and the peak resident memory of the run above the built program, in MB.
"""
import argparse
import copy
import sys
import time

import numpy as np
import tarvex3 as tv
from bench_ir_writer import nested_circuit, nested_control
from timing import best_of

SHAPES = {"circuit": nested_circuit, "control": nested_control}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depths", type=int, nargs="*", default=[250, 1000, 4000])
    parser.add_argument("--shapes", nargs="+", choices=sorted(SHAPES), default=list(SHAPES))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--qubits", type=int, nargs="*", default=[4096, 16384, 65536, 262144])
    parser.add_argument("--appends", type=int, nargs="*", default=[2000, 8000, 32000])
    parser.add_argument("--fusion", type=int, nargs="*", default=[2000, 8000, 32000, 64000])
    parser.add_argument("--nests", type=int, nargs="*", default=[250, 500, 1000])
    args = parser.parse_args()
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10 * max(args.depths, default=0)))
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
    if args.qubits:
        wide_caches(args.qubits, args.repeat)
    if args.appends:
        appends_then_reads(args.appends, args.repeat)
    if args.fusion:
        fusion(args.fusion, args.repeat)
    if args.nests:
        nests(args.nests)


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


def random_program(n, count, seed):
    rng = np.random.default_rng(seed)
    one = [tv.H, tv.T, tv.S, tv.X]
    rot = [tv.RX, tv.RY, tv.RZ]
    prog = tv.QProg()
    for _ in range(count):
        kind = rng.integers(0, 4)
        a, b = (int(q) for q in rng.choice(n, 2, replace=False))
        if kind == 0:
            prog << tv.CNOT(a, b)
        elif kind == 1:
            prog << tv.CZ(a, b)
        elif kind == 2:
            prog << one[rng.integers(0, 4)](a)
        else:
            prog << rot[rng.integers(0, 3)](a, float(rng.uniform(0, 2 * np.pi)))
    return prog


def fusion(counts, repeat):
    print(f"\n{'gates':>8s} {'QProg.fusion':>14s} {'QCircuit.fusion':>16s} {'blocks(5)':>14s} {'transpile 1':>14s}   (ms)")
    for count in counts:
        prog = random_program(10, count, count)
        circuit = tv.QCircuit()
        for gate in prog.gate_operations():
            circuit << gate

        def fused(obj):
            copy.copy(obj).fusion()

        row = [best_of(repeat, lambda: fused(prog)) * 1e3, best_of(repeat, lambda: fused(circuit)) * 1e3,
               best_of(repeat, lambda: prog.collect_simulation_blocks(5)) * 1e3,
               best_of(repeat, lambda: tv.transpile(prog, optimization_level=1)) * 1e3]
        print(f"{count:8d} {row[0]:14.1f} {row[1]:16.1f} {row[2]:14.1f} {row[3]:14.1f}", flush=True)


def status_bytes(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))


def nests(depths):
    def build(kind, depth):
        nodes = [tv.H(0), tv.QMeasure(0, 0)]
        for _ in range(depth):
            body = [tv.X(1)] + nodes
            nodes = [tv.QIFNode([0], body, [], [tv.Y(1)]) if kind == "if" else tv.QWhileNode([0], body)]
        return tv.QProg().from_qprog_nodes([tv.H(0), tv.QMeasure(0, 0)] + nodes + [tv.QMeasure(1, 1)])

    tv.CPUQVM().run(build("if", 2), 2)  # the thread pool and the allocator's arenas
    print(f"\n{'nest':>6s} {'depth':>6s} {'build s':>9s} {'run s':>9s} {'run peak MB':>12s}")
    for kind in ("if", "while"):
        for depth in depths:
            t0 = time.perf_counter()
            prog = build(kind, depth)
            t1 = time.perf_counter()
            before = status_bytes("VmRSS")
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            t2 = time.perf_counter()
            tv.CPUQVM().run(prog, 2)
            t3 = time.perf_counter()
            peak = (status_bytes("VmHWM") - before) / 2**20
            print(f"{kind:>6s} {depth:6d} {t1 - t0:9.3f} {t3 - t2:9.3f} {peak:12.1f}", flush=True)


if __name__ == "__main__":
    main()
