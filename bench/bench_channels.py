"""Kraus operators out of a Choi or Chi matrix, and Kraus.evolve, next to numpy.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_channels.py [--qubits 5 6] [--evolve 7 8 9]

Part 1, Kraus(Choi) and Kraus(Chi) of random channels of `--operators` operators (16) and
of full Kraus rank (one operator per Choi dimension, every eigenvalue kept): the time of
the whole call, the time from a Ctrl-C sent `--signal` seconds into it (3) to
KeyboardInterrupt, and numpy.linalg.eigh of the same Choi matrix, the decomposition the
conversion rests on. Part 2, Kraus.evolve of a random density matrix by 16 operators
against numpy's sum K rho K^dagger: time and peak resident memory (above the set-up, and
the whole), each case in a fresh interpreter so that every peak is its own.

numpy runs twice, on one BLAS thread and on the machine's default: its threaded
eigen-solver swings by two orders of magnitude on a busy machine. The 6-qubit full-rank
cases take minutes: run them on a quiet machine, one at a time.
"""
import argparse
import json
import os
import subprocess
import sys

SETUP = r"""
import json, os, resource, signal, sys, threading, time
import numpy as np
sys.path.insert(0, %r)
from bench_qinfo import random_kraus

def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
""" % os.path.dirname(os.path.abspath(__file__))

# argv: qubits, operators, source (Choi, Chi or eigh), signal delay (0: none)
CONVERT = SETUP + r"""
n, count, source, delay = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
d = 2 ** n
ops = random_kraus(d, count, n)
if source == "eigh":
    v = np.stack([k.reshape(-1, order="F") for k in ops], axis=1)
    choi = v @ v.conj().T
    start = time.perf_counter()
    np.linalg.eigh(choi)
    print(json.dumps({"seconds": time.perf_counter() - start}))
    sys.exit(0)
import keptrix as kx
channel = getattr(kx, source)(kx.Kraus(ops))
del ops
out = {}
signal.signal(signal.SIGINT, signal.default_int_handler)
if delay > 0:
    threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.perf_counter()
try:
    k = kx.Kraus(channel)
    out["seconds"] = time.perf_counter() - start
    out["operators"] = len(k.left())
except KeyboardInterrupt:
    out["late"] = time.perf_counter() - start - delay
print(json.dumps(out))
"""

# argv: qubits, operators, who (ours or numpy)
EVOLVE = SETUP + r"""
n, count, who = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
d = 2 ** n
ops = random_kraus(d, count, n)
rng = np.random.default_rng(n)
a = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
rho = a @ a.conj().T
rho /= np.trace(rho).real
if who == "ours":
    import keptrix as kx
    channel, state = kx.Kraus(ops), kx.DensityMatrix(rho)
    run = lambda: channel.evolve(state)
else:
    run = lambda: sum(k @ rho @ k.conj().T for k in ops)
base = rss_kib()
start = time.perf_counter()
try:
    run()
    out = {"seconds": time.perf_counter() - start}
except MemoryError as e:
    out = {"error": "MemoryError"}
out["peak_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out["peak_above_kib"] = out["peak_kib"] - base
print(json.dumps(out))
"""


def child(script, *args, blas_threads=None):
    env = dict(os.environ)
    if blas_threads:
        env["OPENBLAS_NUM_THREADS"] = str(blas_threads)
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def seconds(r):
    return f"{r['seconds']:.3f}" if "seconds" in r else r.get("error", "-")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qubits", type=int, nargs="*", default=[5, 6])
    ap.add_argument("--operators", type=int, default=16)
    ap.add_argument("--signal", type=float, default=3.0)
    ap.add_argument("--full-rank", action="store_true", help="also channels of full Kraus rank")
    ap.add_argument("--evolve", type=int, nargs="*", default=[7, 8, 9])
    args = ap.parse_args()

    if args.qubits:
        print(f"{'conversion':<12} {'qubits':>6} {'operators':>9} {'call s':>9} {'Ctrl-C at':>9} "
              f"{'late s':>8} {'eigh 1 thr s':>12} {'eigh all s':>10}")
    for n in args.qubits:
        counts = [args.operators] + ([4 ** n] if args.full_rank else [])
        for count in counts:
            eigh = child(CONVERT, n, count, "eigh", 0)
            eigh1 = child(CONVERT, n, count, "eigh", 0, blas_threads=1)
            for source in ("Choi", "Chi"):
                whole = child(CONVERT, n, count, source, 0)
                stop = child(CONVERT, n, count, source, args.signal)
                late = f"{stop['late']:.3f}" if "late" in stop else ("ended" if "seconds" in stop else stop["error"])
                print(f"Kraus({source})".ljust(12) + f" {n:>6} {count:>9} {seconds(whole):>9} "
                      f"{args.signal:>9.1f} {late:>8} {seconds(eigh1):>12} {seconds(eigh):>10}", flush=True)

    if args.evolve:
        print(f"\n{'Kraus.evolve':<12} {'qubits':>6} {'operators':>9} {'ours s':>9} {'ours MiB':>15} "
              f"{'numpy s':>9} {'1 thr s':>8} {'numpy MiB':>15}   (MiB: peak RSS above the set-up / whole peak)")
    for n in args.evolve:
        ours, theirs = child(EVOLVE, n, args.operators, "ours"), child(EVOLVE, n, args.operators, "numpy")
        theirs1 = child(EVOLVE, n, args.operators, "numpy", blas_threads=1)
        mib = lambda r: f"{r['peak_above_kib'] / 1024:.1f} / {r['peak_kib'] / 1024:.0f}" if "peak_kib" in r else "-"
        print(f"{'':<12} {n:>6} {args.operators:>9} {seconds(ours):>9} {mib(ours):>15} "
              f"{seconds(theirs):>9} {seconds(theirs1):>8} {mib(theirs):>15}", flush=True)


if __name__ == "__main__":
    main()
