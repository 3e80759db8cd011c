"""Kraus operators out of a Choi or Chi matrix, the Choi matrix of Kraus operators, and
Kraus.evolve, next to numpy.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_channels.py [--qubits 5 6] [--full-rank]
        [--repeat 2] [--threads N] [--stop-at 0.1 0.5 0.9] [--evolve 7 8 9]
        [--choi 5:1 6:2] [--choi-rounds 3] [--cut 5 6]

Part 1, Kraus(Choi) and Kraus(Chi) of random channels of `--operators` operators (16) and
of full Kraus rank (one operator per Choi dimension, every eigenvalue kept), on one thread
(`set_num_threads(1)`) and on the machine's count (or `--threads`), beside
numpy.linalg.eigh of the same Choi matrix (the decomposition the conversion rests on) on
as many BLAS threads (OPENBLAS_NUM_THREADS; its default for the machine's count). For each: the time of the whole call, and the time from a Ctrl-C sent at each
fraction `--stop-at` of that call's time to KeyboardInterrupt (the largest is shown, and
the fraction it came at). The machine may be shared: the four contenders take turns
within each of `--repeat` rounds, and a summary gives each one's best and median.
Part 2, Kraus.evolve of a random density matrix by 16 operators against numpy's sum
K rho K^dagger: time and peak resident memory (above the set-up, and the whole), each case
in a fresh interpreter so that every peak is its own.

Part 3, Choi(Kraus) of a random channel of full Kraus rank (4^n operators) against
numpy's V @ V^dagger of the same column-stacked operators, for each `--choi` pair
qubits:threads on as many threads on both sides (ours set_num_threads, numpy
OPENBLAS_NUM_THREADS), in turns within each of `--choi-rounds` rounds, each call in a
fresh interpreter: the best of each side and their ratio.
Part 4, the operators Kraus(Choi) keeps against numpy's count of Choi eigenvalues above the
cut 16 D eps ||C||_F: a reset channel beside weights of a few times the cut on a Fourier
matrix (every entry of one modulus), and random channels of low rank with such weights on
random unitaries, at each of `--cut`'s qubit counts.

Part 5, SuperOp(Choi), Choi(SuperOp) and SuperOp.evolve of a random density matrix, for each
of `--reshuffle`'s qubit counts, against qiskit.quantum_info's same three calls in the peer
virtualenv (`--peer`), one BLAS thread on both sides, each side in a fresh interpreter: the
best of `--reshuffle-rounds` calls of each.

The 6-qubit full-rank cases take minutes on one thread: run them on a quiet machine.
"""
import argparse
import json
import os
import statistics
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

# argv: qubits, operators, source (Choi, Chi or eigh), signal delay (0: none), threads (0: default)
CONVERT = SETUP + r"""
n, count, source, delay, threads = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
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
import tarvex3 as tv
if threads:
    tv.set_num_threads(threads)
channel = getattr(kx, source)(kx.Kraus(ops))
del ops
out = {}
signal.signal(signal.SIGINT, signal.default_int_handler)
if delay > 0:
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    timer.daemon = True  # a call that ends first leaves it unsent
    timer.start()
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


# argv: qubits, threads, who (ours or numpy)
CHOI = SETUP + r"""
n, threads, who = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
d = 2 ** n
ops = random_kraus(d, d * d, n)
if who == "numpy":
    v = np.stack([k.reshape(-1, order="F") for k in ops], axis=1)
    del ops
    start = time.perf_counter()
    choi = v @ v.conj().T
else:
    import keptrix as kx
    import tarvex3 as tv
    tv.set_num_threads(threads)
    channel = kx.Kraus(ops)
    del ops
    start = time.perf_counter()
    choi = kx.Choi(channel)
print(json.dumps({"seconds": time.perf_counter() - start}))
"""

# argv: qubits, case ("fourier" or "rank r"), the multiples of the cut as a Python list
CUT = SETUP + r"""
import keptrix as kx
n, case, multiples = int(sys.argv[1]), sys.argv[2], eval(sys.argv[3])
d = 2 ** n
if case == "fourier":  # a reset channel, |0><i| for every i
    ops = [np.outer(np.eye(d)[0], np.eye(d)[i]) for i in range(d)]
    k = np.arange(d)
    u = np.exp(2j * np.pi * np.outer(k, k) / d) / np.sqrt(d)
else:
    ops = random_kraus(d, int(case.split()[1]), n)
    u = random_kraus(d, 1, n + 1)[0]
v = np.stack([k.reshape(-1, order="F") for k in ops], axis=1)
cut = 16 * d * d * np.finfo(float).eps * np.linalg.norm(v @ v.conj().T)
ops += [np.sqrt(m * cut / d) * np.roll(u, j, axis=1) for j, m in enumerate(multiples)]
v = np.stack([k.reshape(-1, order="F") for k in ops], axis=1)
values = np.linalg.eigvalsh(v @ v.conj().T)
start = time.perf_counter()
kept = len(kx.Kraus(kx.Choi(kx.Kraus(ops))).left())
print(json.dumps({"numpy": int((values > cut).sum()), "ours": kept, "seconds": time.perf_counter() - start}))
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


def conversions(args):
    cores = os.cpu_count()
    print(f"{'case':<12} {'qubits':>6} {'operators':>9} {'threads':>7} {'call s':>9} {'late s':>8} {'at':>5}")
    times = {}
    for n in args.qubits:
        for count in [args.operators] + ([4 ** n] if args.full_rank else []):
            for rnd in range(args.repeat):
                for threads in (1, args.threads or cores):
                    # numpy on as many BLAS threads, at its default (all cores) for the machine's count
                    eigh = child(CONVERT, n, count, "eigh", 0, 0, blas_threads=None if threads == cores else threads)
                    rows = [(f"numpy eigh", eigh, None)]
                    for source in ("Choi", "Chi"):
                        whole = child(CONVERT, n, count, source, 0, threads)
                        worst = None
                        for frac in args.stop_at if "seconds" in whole else []:
                            stop = child(CONVERT, n, count, source, frac * whole["seconds"], threads)
                            late = stop.get("late")  # none when the call ended first
                            if late is not None and (worst is None or late > worst[0]):
                                worst = (late, frac)
                        rows.append((f"Kraus({source})", whole, worst))
                    for name, r, worst in rows:
                        late = f"{worst[0]:8.3f} {worst[1]:5.2f}" if worst else f"{'-':>8} {'-':>5}"
                        print(f"{name:<12} {n:>6} {count:>9} {threads:>7} {seconds(r):>9} {late}", flush=True)
                        key = (name, n, count, threads)
                        times.setdefault(key, ([], []))
                        if "seconds" in r:
                            times[key][0].append(r["seconds"])
                        if worst:
                            times[key][1].append(worst[0])
    print(f"\n{'summary':<12} {'qubits':>6} {'operators':>9} {'threads':>7} {'best s':>9} {'median s':>9} "
          f"{'worst late s':>12}")
    for (name, n, count, threads), (calls, lates) in times.items():
        best = f"{min(calls):.3f}" if calls else "-"
        median = f"{statistics.median(calls):.3f}" if calls else "-"
        late = f"{max(lates):.3f}" if lates else "-"
        print(f"{name:<12} {n:>6} {count:>9} {threads:>7} {best:>9} {median:>9} {late:>12}")


def choi_products(args):
    print(f"\n{'Choi(Kraus)':<12} {'qubits':>6} {'operators':>9} {'threads':>7} {'ours s':>9} {'numpy s':>9} "
          f"{'ours/numpy':>10}   (full Kraus rank; best of {args.choi_rounds} rounds in turns)")
    for pair in args.choi:
        n, threads = map(int, pair.split(":"))
        best = {"ours": [], "numpy": []}
        for _ in range(args.choi_rounds):
            for who in ("ours", "numpy"):
                r = child(CHOI, n, threads, who, blas_threads=threads)
                if "seconds" in r:
                    best[who].append(r["seconds"])
        ours, theirs = min(best["ours"], default=None), min(best["numpy"], default=None)
        ratio = f"{ours / theirs:10.2f}" if ours and theirs else f"{'-':>10}"
        show = lambda t: f"{t:9.3f}" if t else f"{'-':>9}"
        print(f"{'':<12} {n:>6} {4 ** n:>9} {threads:>7} {show(ours)} {show(theirs)} {ratio}", flush=True)


# argv: qubits, rounds, side ("ours" or "peer")
RESHUFFLE = SETUP + r"""
n, rounds, side = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
d = 2 ** n
rng = np.random.default_rng(n)
ops = random_kraus(d, 4, n)
v = np.stack([k.reshape(-1, order="F") for k in ops], axis=1)
choi_matrix = v @ v.conj().T
a = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
rho_matrix = a @ a.conj().T
rho_matrix /= np.trace(rho_matrix)
if side == "ours":
    import keptrix as kx
    choi, rho = kx.Choi(kx.Kraus(ops)), kx.DensityMatrix(rho_matrix)
    superop = kx.SuperOp(choi)
    calls = {"SuperOp(Choi)": lambda: kx.SuperOp(choi), "Choi(SuperOp)": lambda: kx.Choi(superop),
             "SuperOp.evolve": lambda: superop.evolve(rho)}
else:
    from qiskit.quantum_info import Choi, DensityMatrix, SuperOp
    choi, rho = Choi(choi_matrix), DensityMatrix(rho_matrix)
    superop = SuperOp(choi)
    calls = {"SuperOp(Choi)": lambda: SuperOp(choi), "Choi(SuperOp)": lambda: Choi(superop),
             "SuperOp.evolve": lambda: rho.evolve(superop)}
best = {}
for name, call in calls.items():
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best[name] = min(best.get(name, 1e9), time.perf_counter() - start)
print(json.dumps(best))
"""


def reshuffles(args):
    print(f"\n{'call':<16} {'qubits':>6} {'ours s':>9} {'peer s':>9} {'ours/peer':>10}   (best of "
          f"{args.reshuffle_rounds}, one BLAS thread)")
    for n in args.reshuffle:
        ours = child(RESHUFFLE, n, args.reshuffle_rounds, "ours", blas_threads=1)
        peer = {}
        if args.peer and os.path.exists(args.peer):
            env = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "RAYON_NUM_THREADS": "1"}
            done = subprocess.run([args.peer, "-c", RESHUFFLE, str(n), str(args.reshuffle_rounds), "peer"],
                                  capture_output=True, text=True, env=env)
            if done.returncode == 0:
                peer = json.loads(done.stdout.strip().splitlines()[-1])
        for name in ("SuperOp(Choi)", "Choi(SuperOp)", "SuperOp.evolve"):
            o, p = ours.get(name), peer.get(name)
            ratio = f"{o / p:10.2f}" if o and p else f"{'-':>10}"
            show = lambda t: f"{t:9.4f}" if t else f"{'-':>9}"
            print(f"{name:<16} {n:>6} {show(o)} {show(p)} {ratio}", flush=True)


CUT_CASES = [("fourier", [4.5]), ("fourier", [9]), ("fourier", [16]), ("rank 16", [0.1, 2, 9, 100]),
             ("rank 100", [3, 30])]


def cut_table(args):
    print(f"\n{'Kraus(Choi)':<12} {'qubits':>6} {'case':<10} {'weights (x cut)':<20} {'numpy':>6} {'ours':>6} "
          f"{'ours s':>8}   (operators above the cut; numpy: eigvalsh of the Choi matrix)")
    for n in args.cut:
        for case, multiples in CUT_CASES:
            r = child(CUT, n, case, repr(multiples))
            label = "reset+F" if case == "fourier" else case
            print(f"{'':<12} {n:>6} {label:<10} {str(multiples):<20} {r.get('numpy', '-'):>6} {r.get('ours', '-'):>6} "
                  f"{seconds(r):>8}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qubits", type=int, nargs="*", default=[5, 6])
    ap.add_argument("--operators", type=int, default=16)
    ap.add_argument("--stop-at", type=float, nargs="*", default=[0.1, 0.5, 0.9],
                    help="Ctrl-C at these fractions of the call's time")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--threads", type=int, default=0,
                    help="the second thread count of both sides (default: the machine's cores)")
    ap.add_argument("--full-rank", action="store_true", help="also channels of full Kraus rank")
    ap.add_argument("--evolve", type=int, nargs="*", default=[7, 8, 9])
    ap.add_argument("--choi", nargs="*", default=["5:1", "6:2"], help="qubits:threads pairs of the Choi(Kraus) part")
    ap.add_argument("--choi-rounds", type=int, default=3)
    ap.add_argument("--cut", type=int, nargs="*", default=[5, 6], help="qubit counts of the cut table")
    ap.add_argument("--reshuffle", type=int, nargs="*", default=[4, 5, 6],
                    help="qubit counts of the SuperOp/Choi part")
    ap.add_argument("--reshuffle-rounds", type=int, default=5)
    ap.add_argument("--peer", default=os.path.expanduser("~/.cache/peers-venv/bin/python"),
                    help="python of the peer virtualenv (Part 5)")
    args = ap.parse_args()

    if args.qubits:
        conversions(args)
    if args.choi:
        choi_products(args)
    if args.cut:
        cut_table(args)
    if args.reshuffle:
        reshuffles(args)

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
