"""End-to-end simulator timings.

Default: random layered circuits and QFT, fused (the simulator's own large-program path)
and unfused (gate by gate), both precisions, and shot sampling.

--large-step: `run`'s preparation of wide programs (an exact transpile at level 2, then
simulation blocks of at most four qubits) against the blocks alone and against no
preparation, on layered, QFT and QAOA programs; preparation timed apart from the
simulation of the prepared circuit, on --threads (default 1). With --peers, the fastest
double-precision peer simulator on the same circuit beside it.

--peers PYTHON: layered and QFT circuits beside public simulators of the peer virtualenv
(PYTHON is its interpreter), each case in a fresh process (median of --repeat, final
state only, peak resident memory), on one thread and on every core; --families picks the
circuits (also 40 five-qubit oracles, 100 oracles of three to five qubits, 400 Toffolis after a
layer of U3); ours `run` (fused)
and `evolve` (gate by gate) in both precisions against the fastest peer of the same
precision, with the time of one read and write of the state as a yardstick. Every case
runs with OMP_WAIT_POLICY=passive unless the environment sets it: on a shared machine
spinning OpenMP workers of any simulator lose their cores and slow down many times over.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_simulator.py [--qubits 20 24] [--repeat 3]
        [--large-step [--peers PYTHON] | --peers PYTHON [--threads 1 8] [--engines qsim aer-f64 ...]
         [--families oracle5 oracles toffoli ...]]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tarvex3 as tv
from ours_circuits import build
from simulator_workloads import FAMILIES, WIDE_FAMILIES, circuit
from timing import best_of, median_of, peak_resident_kib, wall_times

HERE = os.path.dirname(os.path.abspath(__file__))
OURS = {"run-f64": ("run", tv.CPUQVM), "evolve-f64": ("evolve", tv.CPUQVM),
        "run-f32": ("run", tv.CPUQVMFloat), "evolve-f32": ("evolve", tv.CPUQVMFloat)}
PEERS = ["qsim", "aer-f64", "aer-f32", "lightning-f64", "lightning-f32"]
PEER_PRECISION = {"qsim": "f32", "aer-f64": "f64", "aer-f32": "f32", "lightning-f64": "f64", "lightning-f32": "f32"}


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


def speed_table(args):
    print(f"{'circuit':<10}{'n':>4}{'gates':>7}  {'precision':<7}{'fused s':>10}{'unfused s':>11}")
    for n in args.qubits:
        for name in FAMILIES:
            c = build(circuit(name, n))
            gates = len(c.gate_operations())
            for label, cls in (("double", tv.CPUQVM), ("float", tv.CPUQVMFloat)):
                tf = best_of(args.repeat, fused(cls, c))
                tu = best_of(args.repeat, unfused(cls, c, n))
                print(f"{name:<10}{n:>4}{gates:>7}  {label:<7}{tf:>10.3f}{tu:>11.3f}")

    print("\nshot sampling, 20-qubit layered circuit measured on every qubit")
    prog = tv.QProg(build(circuit("layered", 20)))
    for q in range(20):
        prog << tv.QMeasure(q, q)
    for shots in (10**3, 10**4, 10**5, 10**6):
        t = best_of(args.repeat, lambda: tv.CPUQVM().run(prog, shots))
        print(f"  {shots:>8} shots: {t:.3f} s")


def best_peer_f64(args, family, n):
    """Seconds of the fastest double-precision peer on the circuit, each in a fresh process."""
    times = {}
    for engine in (e for e in PEERS if PEER_PRECISION[e] == "f64"):
        out = subprocess_json([args.peers, os.path.join(HERE, "peer_simulator.py"), engine, family, str(n),
                               str(args.threads[0]), str(args.repeat)], args.threads[0])
        times[engine] = statistics.median(out["times"])
    best = min(times, key=times.get)
    return best, times[best]


def large_step_table(args):
    """`run`'s preparation (exact transpile, then simulation blocks) against blocking alone
    and against no preparation (evolve, gate by gate), the prepared circuits applied by
    evolve as they are; the step's state checked against the gate-by-gate one, global
    phase included. With --peers, the fastest double-precision peer on the same circuit."""
    threads = args.threads[0]
    tv.set_num_threads(threads)
    if args.peers:
        check_peers(args.peers, [e for e in PEERS if PEER_PRECISION[e] == "f64"])
    print(f"threads {threads}, median of {args.repeat}, seconds")
    print(f"{'circuit':<8}{'n':>3}{'gates':>6} | {'blocks only':>11}{'prep':>8}{'sim':>8} | {'step':>6}{'prep':>8}"
          f"{'sim':>8} | {'run':>8}{'evolve':>8}{'step/only':>10}{'|diff|':>9}"
          + (f" | {'peer':<14}{'peer s':>8}{'run/peer':>9}" if args.peers else ""))
    for n in args.qubits:
        for name in FAMILIES + ["qaoa"]:
            c = build(circuit(name, n))
            prog = tv.QProg(c)
            row = f"{name:<8}{n:>3}{len(c.gate_operations()):>6} |"
            totals = []
            for prepare in (lambda: prog.collect_simulation_blocks(4), lambda: tv.prepare_large_program(prog)):
                prep = median_of(args.repeat, prepare)
                prepared = prepare().to_circuit()
                sim = median_of(args.repeat, unfused(tv.CPUQVM, prepared, n))
                totals.append(prep + sim)
                row += f"{len(prepared.gate_operations()):>{11 if not totals[1:] else 6}}{prep:>8.4f}{sim:>8.4f} |"
            run = median_of(args.repeat, fused(tv.CPUQVM, c))
            evolve = median_of(args.repeat, unfused(tv.CPUQVM, c, n))
            ran = tv.CPUQVM()
            ran.run(prog, 0)
            by_gate = tv.CPUQVM()
            by_gate.run(tv.QProg(n), 0)
            diff = np.max(np.abs(np.asarray(ran.result().state) - by_gate.evolve(c)))
            row += f"{run:>8.4f}{evolve:>8.4f}{totals[1] / totals[0]:>10.2f}{diff:>9.1e}"
            if args.peers:
                peer, seconds = best_peer_f64(args, name, n)
                row += f" | {peer:<14}{seconds:>8.4f}{run / seconds:>9.2f}"
            print(row, flush=True)


def ours_case(engine, family, n, threads, repeat):
    """One timed case in this process; prints the peer script's JSON line."""
    tv.set_num_threads(threads)
    how, cls = OURS[engine]
    c = build(circuit(family, n))
    times = wall_times(repeat, fused(cls, c) if how == "run" else unfused(cls, c, n))
    print(json.dumps({"times": times, "maxrss_kib": peak_resident_kib()}))


def subprocess_json(cmd, threads):
    env = {"OMP_WAIT_POLICY": "passive", **os.environ, "OMP_NUM_THREADS": str(threads),
           "PYTHONPATH": os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")]))}
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if done.returncode:
        sys.exit(f"{' '.join(cmd)} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def sweep_seconds(n, dtype, threads, repeat=5):
    """One read and write of a state of 2^n amplitudes, split over `threads` threads."""
    a = np.ones(2 ** n, dtype=dtype)
    parts = np.array_split(a, threads)
    with ThreadPoolExecutor(threads) as pool:
        def sweep():
            list(pool.map(lambda p: np.multiply(p, 1, out=p), parts))
        sweep()
        return median_of(repeat, sweep)


def check_peers(python, engines, families=FAMILIES, n=8):
    """The peers' final states against ours before anything is timed."""
    for family in families:
        qvm = tv.CPUQVM()
        qvm.run(tv.QProg(n), 0)
        ours = np.asarray(qvm.evolve(build(circuit(family, n))))
        for engine in engines:
            pairs = subprocess_json([python, os.path.join(HERE, "peer_simulator.py"), engine, family, str(n), "check"], 1)
            theirs = np.array([complex(re, im) for re, im in pairs])
            fidelity = abs(np.vdot(ours, theirs)) ** 2
            assert fidelity > 1 - 1e-4, (family, engine, fidelity)


def peers_table(args):
    engines = args.engines or PEERS
    families = args.families or FAMILIES
    check_peers(args.peers, engines, families)
    threads = args.threads or [1, os.cpu_count()]
    print(f"OMP_WAIT_POLICY={os.environ.get('OMP_WAIT_POLICY', 'passive')}, median of {args.repeat}, seconds")
    print(f"{'circuit':<8}{'n':>3}{'thr':>4} {'prec':<4}|{'run s':>8}{'evolve s':>9}{'peer s':>8} {'peer':<14}|"
          f"{'run/p':>6}{'evo/p':>6} |{'RSS MiB run':>12}{'evo':>6}{'peer':>6} |{'sweep ms':>9}"
          f"{'ms/gate run':>12}{'evo':>7}{'peer':>7}")
    for family in families:
        for n in args.qubits:
            gates = len(circuit(family, n))
            for t in threads:
                results = {}
                for engine in list(OURS) + engines:
                    cmd = ([sys.executable, os.path.abspath(__file__), "--case", engine, family, str(n), str(t),
                            "--repeat", str(args.repeat)] if engine in OURS else
                           [args.peers, os.path.join(HERE, "peer_simulator.py"), engine, family, str(n), str(t),
                            str(args.repeat)])
                    out = subprocess_json(cmd, t)
                    results[engine] = (statistics.median(out["times"]), out["maxrss_kib"] / 1024)
                for prec, dtype in (("f64", np.complex128), ("f32", np.complex64)):
                    run, evo = results[f"run-{prec}"], results[f"evolve-{prec}"]
                    mine = [e for e in engines if PEER_PRECISION[e] == prec]
                    best = min(mine, key=lambda e: results[e][0]) if mine else None
                    peer = results[best] if best else (float("nan"), float("nan"))
                    sweep = sweep_seconds(n, dtype, t)
                    print(f"{family:<8}{n:>3}{t:>4} {prec:<4}|{run[0]:>8.3f}{evo[0]:>9.3f}{peer[0]:>8.3f} "
                          f"{best or '-':<14}|{run[0] / peer[0]:>6.2f}{evo[0] / peer[0]:>6.2f} |"
                          f"{run[1]:>12.0f}{evo[1]:>6.0f}{peer[1]:>6.0f} |{1e3 * sweep:>9.2f}"
                          f"{1e3 * run[0] / gates:>12.2f}{1e3 * evo[0] / gates:>7.2f}{1e3 * peer[0] / gates:>7.2f}",
                          flush=True)
                others = ", ".join(f"{e} {results[e][0]:.3f}" for e in engines)
                print(f"    all peers: {others}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qubits", type=int, nargs="+")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--large-step", action="store_true")
    ap.add_argument("--peers", metavar="PYTHON", help="python of the peer virtualenv")
    ap.add_argument("--threads", type=int, nargs="+", help="thread counts for --peers (default: 1 and all cores)")
    ap.add_argument("--engines", nargs="+", choices=PEERS, help="peer simulators for --peers (default: all)")
    ap.add_argument("--families", nargs="+", choices=FAMILIES + WIDE_FAMILIES,
                    help="circuits for --peers (default: layered and qft; the wide-gate ones are "
                         + ", ".join(WIDE_FAMILIES) + ")")
    ap.add_argument("--case", nargs=4, metavar=("ENGINE", "FAMILY", "N", "THREADS"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.case:
        engine, family, n, threads = args.case
        ours_case(engine, family, int(n), int(threads), args.repeat)
    elif args.large_step:
        args.qubits = args.qubits or [12, 16, 20]
        args.threads = args.threads or [1]
        large_step_table(args)
    elif args.peers:
        args.qubits = args.qubits or [20, 22, 24, 26]
        peers_table(args)
    else:
        args.qubits = args.qubits or [20, 22, 24]
        speed_table(args)


if __name__ == "__main__":
    main()
