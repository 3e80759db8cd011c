"""The default thread count against one thread while other processes hold the cores.

For each load (0, cores/2, cores and 2x cores busy processes, `python -c "while True: pass"`
started by this script), every row runs in a fresh process of ours at the default thread
count and at tv.set_num_threads(1), the two interleaved call by call (median of --repeat
each), and, with --peer, the same work through the peer virtualenv's Aer and
qiskit.quantum_info at their defaults and on one thread (two fresh processes, the second
with OMP_NUM_THREADS / OPENBLAS_NUM_THREADS = 1 and Aer's max_parallel_threads = 1). The
ratio default / one thread is the figure to watch: at most ~1.3 at every load.

The sweep row: 8 processes (one per core on an 8-core machine), each handed a pickled
16-qubit program and running it 20 times; total wall time with each process at its
default thread count against OMP_NUM_THREADS=1 in each.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_threads_load.py [--peer PYTHON]
        [--peer-repeat 1]
        [--loads 0 4 8 16] [--rows REGEX] [--repeat 5] [--no-sweep]

On a machine shared with other work the loads add to whatever else runs: read the ratios,
measured side by side in one run, rather than the absolute times.
"""
import argparse
import json
import os
import pickle
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from threads_load_workloads import (NOISE_P, NOISY_SHOTS, ROWS, TRANSPILE_GATES, grid_edges,  # noqa: E402
                                    hamiltonian_terms, ising_terms, layered, layers_for, transpile_gates)

BUSY = "while True: pass"


# ------------------------------------------------------------------ ours, in a worker


def ours_circuit(tv, gates):
    make = {"ry": lambda q, a: tv.RY(q[0], a), "rz": lambda q, a: tv.RZ(q[0], a), "cx": lambda q, a: tv.CNOT(*q)}
    c = tv.QCircuit()
    for name, qubits, angle in gates:
        c << make[name](qubits, angle)
    return c


def pauli_text(terms):
    return {" ".join(f"{p}{q}" for q, p in sorted(t.items())): c for t, c in terms}


def ours_call(kind, n):
    """A no-argument callable doing one row's work."""
    import numpy as np

    import keptrix as kx
    import lorvane
    import tarvex3 as tv

    gates = layered(n, layers_for(kind, n))
    if kind == "run":
        prog, qvm = tv.QProg(ours_circuit(tv, gates)), tv.CPUQVM()
        return lambda: qvm.run(prog, 0)
    if kind == "noisy":
        prog = tv.QProg(ours_circuit(tv, gates))
        for q in range(n):
            prog << tv.QMeasure(q, q)
        model = tv.NoiseModel()
        model.add_all_qubit_quantum_error(tv.depolarizing_error(NOISE_P), tv.GateType.CNOT)
        qvm = tv.CPUQVM()
        return lambda: qvm.run(prog, NOISY_SHOTS, model)
    if kind == "mps":
        prog, qvm = tv.QProg(ours_circuit(tv, gates)), tv.MPSQVM()
        return lambda: qvm.run(prog, 0)
    if kind == "sv":
        c = ours_circuit(tv, gates)
        return lambda: kx.StateVector(n).evolve(c)
    if kind == "dm":
        c = ours_circuit(tv, gates)
        return lambda: kx.DensityMatrix(n).evolve(c)
    if kind == "unitary":
        c = ours_circuit(tv, gates)
        return lambda: kx.Unitary(c)
    if kind == "gradients":
        depth = layers_for(kind, n)
        c = lorvane.Lorvane()
        c.set_Param([n * depth])
        for d in range(depth):
            for q in range(n):
                c << tv.RY(q, c.Param([d * n + q]))
            for q in range(n - 1):
                c << tv.CNOT(q, q + 1)
        x, h = np.full(n * depth, 0.3), tv.Hamiltonian(pauli_text(ising_terms(n)))
        return lambda: c.get_gradients(x, h, lorvane.ADJOINT_DIFF)
    if kind == "expval":
        c, h = ours_circuit(tv, gates), tv.Hamiltonian(pauli_text(hamiltonian_terms(n)))
        return lambda: tv.expval_hamiltonian(c, h)
    if kind == "transpile":
        prog, edges = tv.QProg(ours_circuit(tv, transpile_gates(n, TRANSPILE_GATES))), grid_edges(n)
        return lambda: tv.transpile(prog, edges, None, 2, ["CNOT", "RZ", "X1"])
    raise ValueError(kind)


def ours_worker(rows, repeat):
    import tarvex3 as tv

    default = tv.get_num_threads()
    out = {}
    for row in rows:
        call = ours_call(*ROWS[row])
        call()  # warm-up: first-touch pages, the pool's threads
        times = {"default": [], "one": []}
        for _ in range(repeat):
            for mode, threads in (("default", default), ("one", 1)):
                tv.set_num_threads(threads)
                t0 = time.perf_counter()
                call()
                times[mode].append(time.perf_counter() - t0)
        tv.set_num_threads(default)
        out[row] = {mode: statistics.median(t) for mode, t in times.items()}
    print(json.dumps(out))


# ------------------------------------------------------------------ the sweep


SWEEP_CHILD = """
import pickle, sys, tarvex3 as tv
prog = pickle.loads(sys.stdin.buffer.read())
qvm = tv.CPUQVM()
for _ in range(20):
    qvm.run(prog, 0)
"""


def sweep(processes, one_thread):
    import tarvex3 as tv

    # One point of the sweep per process: the same circuit at shifted angles.
    points = [pickle.dumps(tv.QProg(ours_circuit(tv, layered(16, 6, shift=0.01 * k)))) for k in range(processes)]
    env = dict(os.environ)
    if one_thread:
        env["OMP_NUM_THREADS"] = "1"
    t0 = time.perf_counter()
    children = [subprocess.Popen([sys.executable, "-c", SWEEP_CHILD], stdin=subprocess.PIPE, env=env)
                for _ in range(processes)]
    # Every child gets its program before any is waited for: the processes run side by side.
    for child, data in zip(children, points):
        child.stdin.write(data)
        child.stdin.close()
    for child in children:
        if child.wait() != 0:
            raise RuntimeError("a sweep process failed")
    return time.perf_counter() - t0


# ------------------------------------------------------------------ driver


def run_json(cmd, env=None):
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        print(done.stderr[-2000:], file=sys.stderr)
        return {}
    return json.loads(done.stdout.strip().splitlines()[-1])


def measure(rows, args):
    ours = run_json([sys.executable, __file__, "--worker", "--rows", *rows, "--repeat", str(args.repeat)])
    peer = {}
    if args.peer:
        penv = {**os.environ, "PYTHONPATH": HERE}
        for mode in ("default", "one"):
            env = dict(penv)
            if mode == "one":
                env.update(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
            got = run_json([args.peer, os.path.join(HERE, "peer_threads_load.py"), mode, str(args.peer_repeat),
                            *rows], env)
            for row, t in got.items():
                peer.setdefault(row, {})[mode] = t
    return ours, peer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--rows", nargs="*")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    parser.add_argument("--peer-repeat", type=int, default=1, help="the peers' slowest rows take seconds")
    cores = len(os.sched_getaffinity(0))
    parser.add_argument("--loads", type=int, nargs="*", default=[0, cores // 2, cores, 2 * cores])
    parser.add_argument("--no-sweep", action="store_true")
    parser.add_argument("--sweep-processes", type=int, default=8)
    args = parser.parse_args()
    if args.worker:
        ours_worker(args.rows, args.repeat)
        return
    pattern = re.compile(args.rows[0]) if args.rows else None
    rows = [r for r in ROWS if not pattern or pattern.search(r)]
    print(f"{cores} cores; load average before: {os.getloadavg()[0]:.1f}")
    for load in args.loads:
        busy = [subprocess.Popen([sys.executable, "-c", BUSY]) for _ in range(load)]
        try:
            time.sleep(0.5)
            ours, peer = measure(rows, args)
        finally:
            for b in busy:
                b.kill()
                b.wait()
        print(f"\n== {load} busy processes (load average {os.getloadavg()[0]:.1f})")
        print(f"{'row':24s} {'default s':>10s} {'1 thread s':>10s} {'ratio':>6s} | "
              f"{'peer def s':>10s} {'peer 1 s':>10s} {'ratio':>6s}")
        for row in rows:
            o, p = ours.get(row, {}), peer.get(row, {})
            od, o1, pd, p1 = (o.get("default"), o.get("one"), p.get("default"), p.get("one"))
            fmt = lambda x: f"{x:10.4f}" if x is not None else f"{'-':>10s}"  # noqa: E731
            ratio = lambda a, b: f"{a / b:6.2f}" if a and b else f"{'-':>6s}"  # noqa: E731
            print(f"{row:24s} {fmt(od)} {fmt(o1)} {ratio(od, o1)} | {fmt(pd)} {fmt(p1)} {ratio(pd, p1)}")
        sys.stdout.flush()
    if not args.no_sweep:
        default, one = sweep(args.sweep_processes, False), sweep(args.sweep_processes, True)
        print(f"\n== sweep: {args.sweep_processes} processes x 20 runs of 16 qubits: default {default:.2f} s, "
              f"OMP_NUM_THREADS=1 {one:.2f} s, ratio {default / one:.2f}")


if __name__ == "__main__":
    main()
