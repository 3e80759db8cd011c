"""decompose of one random 10-qubit program of U3 and CNOT gates in its program and circuit
forms, at sizes growing by 4x: wall time (shortest of --repeat runs) and the gates written.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_decompose.py [--repeat 3]
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse
import time

import numpy as np

import tarvex3 as tv


def random_program(m, rng, n=10):
    prog = tv.QProg()
    for _ in range(m):
        q = int(rng.integers(0, n))
        if rng.random() < 0.3:
            prog << tv.CNOT(q, (q + 1 + int(rng.integers(0, n - 1))) % n)
        else:
            prog << tv.U3(q, *rng.uniform(-3, 3, 3))
    return prog


def shortest(call, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    rng = np.random.default_rng(1)
    basis = ["CNOT", "U3"]
    print(f"{'gates':>6} {'t program':>10} {'t circuit':>10} {'CNOT':>6} {'U3':>6}   (times in ms)")
    for m in (500, 2000, 8000, 32000):
        prog = random_program(m, rng)
        circuit = prog.to_circuit()
        tp = shortest(lambda: tv.decompose(prog, basis), args.repeat)
        tc = shortest(lambda: tv.decompose(circuit, basis), args.repeat)
        ops = tv.decompose(prog, basis).count_ops()
        print(f"{m:6d} {1e3 * tp:10.1f} {1e3 * tc:10.1f} {ops.get('CNOT', 0):6d} {ops.get('U3', 0):6d}")


if __name__ == "__main__":
    main()
