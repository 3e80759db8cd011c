"""Time of building and reading a noise model as it grows: each step stores 4x the
entries of the one before, so a time that grows 4x per step is linear in what the model
stores, and one that grows 16x scans the stored entries on every insert.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_noise_model.py [--repeat 1]
        [--budget 60]

Rows:
- one-qubit kind, one call: add_quantum_error(err, H, [0 .. n-1]) for n = 16k, 64k, 256k;
- one-qubit kind, a call per qubit: n calls add_quantum_error(err, H, [q]);
- one-qubit lookups: check and get_quantum_error of H on each of the n qubits of the
  first row's model;
- two-qubit kind, every pair: add_quantum_error(err, CNOT, [0 .. n-1]) for n = 250, 500,
  1000 (31k, 125k, 500k pairs);
- all-qubit error after the pairs: add_all_qubit_quantum_error(err, CNOT) on a copy of the
  model of the row before, which joins every pair's list;
- 200 noisy shots: a two-qubit Bell program run for 200 shots under that model, which a run
  copies once; a shot's noisy program reads the model in place.

A row shows the shortest of `--repeat` runs per size; a size whose smaller step took more
than `--budget` seconds is skipped ("-").
"""
import argparse

import tarvex3 as tv
from timing import best_of


def one_call(n):
    err = tv.depolarizing_error(0.01)
    return lambda: tv.NoiseModel().add_quantum_error(err, tv.GateType.H, list(range(n)))


def call_per_qubit(n):
    err = tv.depolarizing_error(0.01)

    def run():
        model = tv.NoiseModel()
        for q in range(n):
            model.add_quantum_error(err, tv.GateType.H, [q])
    return run


def lookups(n):
    model = tv.NoiseModel()
    model.add_quantum_error(tv.depolarizing_error(0.01), tv.GateType.H, list(range(n)))

    def run():
        for q in range(n):
            if model.check(tv.GateType.H, [q]):
                model.get_quantum_error(tv.GateType.H, [q])
    return run


def pairs(n):
    err = tv.depolarizing_error(0.01)
    return lambda: tv.NoiseModel().add_quantum_error(err, tv.GateType.CNOT, list(range(n)))


def all_qubit_after_pairs(n):
    err = tv.depolarizing_error(0.01)
    base = tv.NoiseModel()
    base.add_quantum_error(err, tv.GateType.CNOT, list(range(n)))

    def run():
        model = base.__copy__()
        model.add_all_qubit_quantum_error(err, tv.GateType.CNOT)
    return run


def noisy_shots(n):
    base = tv.NoiseModel()
    base.add_quantum_error(tv.depolarizing_error(0.01), tv.GateType.CNOT, list(range(n)))
    prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
    qvm = tv.CPUQVM()
    return lambda: qvm.run(prog, 200, base)


ROWS = [
    ("one-qubit kind, one call", (16384, 65536, 262144), one_call),
    ("one-qubit kind, a call per qubit", (16384, 65536, 262144), call_per_qubit),
    ("one-qubit lookups", (16384, 65536, 262144), lookups),
    ("two-qubit kind, every pair", (250, 500, 1000), pairs),
    ("all-qubit error after the pairs", (250, 500, 1000), all_qubit_after_pairs),
    ("200 noisy shots under the pairs", (250, 500, 1000), noisy_shots),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--budget", type=float, default=60.0)
    args = parser.parse_args()
    print(f"seconds, best of {args.repeat}")
    print(f"{'workload':<36}{'n':>8}{'entries':>10}{'seconds':>10}{'x step':>8}")
    for name, sizes, make in ROWS:
        last = None
        for n in sizes:
            entries = n * (n - 1) // 2 if "pair" in name else n
            if last is not None and last > args.budget:
                print(f"{name:<36}{n:>8}{entries:>10}{'-':>10}{'':>8}")
                continue
            seconds = best_of(args.repeat, make(n))
            ratio = f"{seconds / last:8.1f}" if last else f"{'':>8}"
            print(f"{name:<36}{n:>8}{entries:>10}{seconds:>10.3f}{ratio}")
            last = seconds


if __name__ == "__main__":
    main()
