"""Adjoint gradients from Python, on one thread. With --peer the same gradients run
through a public adjoint-differentiation simulator at its defaults in its own interpreter
(peer virtualenv, single thread, never a dependency).

Default: a hardware-efficient ansatz at 12 to 20 qubits with 20 to 500 parameters, one
gradient call against one forward simulation of the same circuit.

--line: the cost of the gate count. 4 qubits, RY gates each on its own parameter,
observable Z0 Z1, --gates growing by 4x (1,024 to 65,536). Every case, ours and the
peer's, runs in a fresh interpreter: best wall time of --repeat gradient calls (ours with
the circuit built beforehand, its build time beside; the peer builds its tape inside
each call), peak resident memory of the process and its part above the memory before
the circuit was built, and what the process still holds after the calls. The two
gradient vectors are compared through a checksum.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_gradients.py [--peer ~/.cache/peers-venv/bin/python]
        [--repeat 3] [--line [--gates 1024 4096 16384 65536]]
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

import lorvane as lv
import tarvex3 as tv
from timing import best_of, compare_with_peer, measured_calls
from gradient_workloads import (LINE_GATES, LINE_OBSERVABLE, SHAPES, angles, ansatz_gates, checksum, line_gates,
                                observable)

HERE = os.path.dirname(os.path.abspath(__file__))


def build(params, gates):
    c = lv.Lorvane()
    c.set_Param([params])
    for g in gates:
        if g[0] == "cx":
            c << tv.CNOT(g[1], g[2])
        else:
            c << (tv.RY if g[0] == "ry" else tv.RZ)(g[1], c.Param([g[2]]))
    return c


def run(repeat):
    tv.set_num_threads(1)  # as the peer runs
    out = {}
    for n, params in SHAPES:
        c = build(params, ansatz_gates(n, params))
        h = tv.Hamiltonian(dict(observable(n)))
        x = np.array(angles(params))
        reps = repeat if n < 20 else 1
        grad = best_of(reps, lambda: c.get_gradients(x, h, lv.ADJOINT_DIFF))
        prog = tv.QProg(c(x).at([0]))
        qvm = tv.CPUQVM()
        fwd = best_of(reps, lambda: qvm.run(prog, 1))
        print(f"# {n}q {params}p: gradient / forward = {grad / fwd:.2f}")
        out[f"gradient {n}q {params}p"] = grad
    return out


def line_case(gates, repeat):
    """One --line case in this process: the dict whose JSON line the peer script prints too."""
    tv.set_num_threads(1)
    h = tv.Hamiltonian({LINE_OBSERVABLE: 1.0})
    build(4, line_gates(4)).get_gradients(np.array(angles(4)), h, lv.ADJOINT_DIFF)  # lazy loads first
    x = np.array(angles(gates))
    last = {}
    out = measured_calls(repeat, lambda: build(gates, line_gates(gates)),
                         lambda c: last.update(g=c.get_gradients(x, h, lv.ADJOINT_DIFF).gradients()))
    out["checksum"] = checksum(last["g"])
    return out


def line_table(args):
    def case(cmd):
        env = {**os.environ, "OMP_NUM_THREADS": "1",
               "PYTHONPATH": os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")]))}
        done = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if done.returncode:
            sys.exit(f"{' '.join(cmd)} failed:\n{done.stderr}")
        return json.loads(done.stdout.strip().splitlines()[-1])

    mib = lambda kib: kib / 1024
    print(f"one thread, best of {args.repeat} calls; seconds and MiB (peak: the process's; above: over the "
          "memory before the circuit; held: after the calls, over the same)")
    print(f"{'gates':>6} | {'build s':>7} {'ours s':>7} {'peer s':>7} {'peer/ours':>9} | {'peak':>6} {'above':>6}"
          f" {'held':>6} | {'peer peak':>9} {'above':>6} {'held':>6} | {'checksum rel diff':>17}", flush=True)
    for gates in args.gates:
        ours = case([sys.executable, os.path.abspath(__file__), "--line-case", str(gates), "--repeat", str(args.repeat)])
        row = (f"{gates:>6} | {ours['prepare_s']:>7.3f} {min(ours['times']):>7.3f}")
        peer = case([args.peer, os.path.join(HERE, "peer_gradients.py"), "--line", str(gates), str(args.repeat)]) \
            if args.peer else None
        if peer:
            row += f" {min(peer['times']):>7.3f} {min(peer['times']) / min(ours['times']):>9.1f}"
        else:
            row += f" {'-':>7} {'-':>9}"
        row += (f" | {mib(ours['peak_kib']):>6.0f} {mib(ours['peak_kib'] - ours['base_kib']):>6.0f}"
                f" {mib(ours['after_kib'] - ours['base_kib']):>6.0f} |")
        if peer:
            diff = abs(ours["checksum"] - peer["checksum"]) / max(abs(peer["checksum"]), 1e-300)
            row += (f" {mib(peer['peak_kib']):>9.0f} {mib(peer['peak_kib'] - peer['base_kib']):>6.0f}"
                    f" {mib(peer['after_kib'] - peer['base_kib']):>6.0f} | {diff:>17.1e}")
        print(row, flush=True)


if __name__ == "__main__":
    if "--line" not in sys.argv and "--line-case" not in sys.argv:
        compare_with_peer(run, "peer_gradients.py")
        sys.exit()
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    parser.add_argument("--line", action="store_true")
    parser.add_argument("--gates", type=int, nargs="+", default=LINE_GATES)
    parser.add_argument("--line-case", type=int, help=argparse.SUPPRESS)  # one case, in a fresh interpreter
    args = parser.parse_args()
    if args.line_case:
        print(json.dumps(line_case(args.line_case, args.repeat)))
    else:
        line_table(args)
