"""The placement search of the layout pass alone: how long it takes, and whether it places
the two-qubit gates on couplers, for interaction graphs of 4, 16 and 64 qubits (paths,
even rings, ladders and random trees of degree at most three) on the 127-node heavy-hex
chip and an 11x11 grid. The search stops after a fixed number of steps, so "placed" is the
same on every machine; the time shows what a search that finds nothing costs.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_placement.py [--repeat 5]
"""
import argparse
import random

import tarvex3 as tv
from timing import median_of
from transpile_workloads import HEAVY_HEX_127

SIZES = [4, 16, 64]
CHIPS = {"hh127": HEAVY_HEX_127, "grid121": tv.generate_topology("square", 100)}


def path(n):
    return [(q, q + 1) for q in range(n - 1)]


def ring(n):
    return path(n) + [(n - 1, 0)]


def ladder(n):
    half = n // 2
    return path(half) + [(half + q, half + q + 1) for q in range(half - 1)] + [(q, half + q) for q in range(half)]


def tree(n, seed=5):
    rng = random.Random(seed)
    degree = [0] * n
    pairs = []
    for q in range(1, n):
        parent = rng.choice([p for p in range(q) if degree[p] < 3])
        degree[parent] += 1
        degree[q] += 1
        pairs.append((parent, q))
    return pairs


SHAPES = {"path": path, "ring": ring, "ladder": ladder, "tree": tree}


def program(pairs):
    prog = tv.QProg()
    for a, b in pairs:
        prog << tv.CNOT(a, b)
    return prog


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    layout_only = tv.Transpiler([tv.LayoutPass()])
    placed_then_routed = tv.Transpiler([tv.LayoutPass(), tv.RoutingPass()])
    print(f"layout pass alone, median of {args.repeat} (ms); placed: every CNOT on a coupler without a SWAP")
    print("| chip | shape | qubits | placed | ms |")
    print("|---|---|---|---|---|")
    for chip, edges in CHIPS.items():
        for shape, make in SHAPES.items():
            for n in SIZES:
                prog = program(make(n))
                counts = placed_then_routed.transpile(prog, edges, None, 0).count_ops()
                placed = "SWAP" not in counts
                ms = 1e3 * median_of(args.repeat, lambda: layout_only.transpile(prog, edges, None, 0))
                print(f"| {chip} | {shape} | {n} | {'yes' if placed else 'no'} | {ms:.2f} |", flush=True)


if __name__ == "__main__":
    main()
