"""How soon the long channel conversions stop after Ctrl-C.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_channel_stops.py [--threads 2]
        [--cases NAME ...] [--at 0.3 0.6 ...] [--full-rank]

Each case runs in a fresh interpreter: once to its end (the call's time), then once per
signal, a real SIGINT sent from a timer thread at a fixed time into the call (`--at`, in
seconds, default 0.3) and at 60% of the call's time, as the Ctrl-C table of the tests
does. A row shows the time from the signal to KeyboardInterrupt. The cases:

- Choi(Kraus) of a 6-qubit channel of 512 and of 4,096 operators (full Kraus rank);
- Kraus(Choi) of a 6-qubit channel of 16 operators (the low-rank path of the
  eigen-solver) and, with --full-rank, of 4,096 operators (minutes: the whole
  decomposition; its late signal needs one run to the end first). Kraus rows also show
  how many operators the call made.
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, os, signal, sys, threading, time
import numpy as np
import keptrix as kx
import tarvex3 as tv

# argv: qubits, operators, target class, threads, the signal times as a Python list that
# may use `full`, the time of a whole call
n, count, target, threads, delays = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
tv.set_num_threads(threads)
d = 2 ** n
rng = np.random.default_rng(n)
# `count` operators of full rank together: blocks of a random isometry
q = np.linalg.qr(rng.normal(size=(count * d, d)) + 1j * rng.normal(size=(count * d, d)))[0]
kraus = kx.Kraus([q[i * d:(i + 1) * d] for i in range(count)])
del q
source = kraus if target == "Choi" else kx.Choi(kraus)
convert = getattr(kx, target)
out = {}
signal.signal(signal.SIGINT, signal.default_int_handler)
start = time.monotonic()
result = convert(source)
out["full"] = time.monotonic() - start
if target == "Kraus":
    out["operators"] = len(result.left())
del result
for delay in eval(delays, {"full": out["full"]}):
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        convert(source)
        timer.cancel()
        out[f"{delay:.2f}"] = "ended"
    except KeyboardInterrupt:
        out[f"{delay:.2f}"] = round(time.monotonic() - start - delay, 3)
print(json.dumps(out))
"""

CASES = {
    "Choi(Kraus) 512": (6, 512, "Choi"),
    "Choi(Kraus) 4096": (6, 4096, "Choi"),
    "Kraus(Choi) 16": (6, 16, "Kraus"),
    "Kraus(Choi) 4096": (6, 4096, "Kraus"),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--cases", nargs="*", default=["Choi(Kraus) 512", "Choi(Kraus) 4096", "Kraus(Choi) 16"])
    ap.add_argument("--at", type=float, nargs="*", default=[0.3])
    ap.add_argument("--full-rank", action="store_true", help="also Kraus(Choi) of 4,096 operators")
    args = ap.parse_args()
    cases = args.cases + (["Kraus(Choi) 4096"] if args.full_rank else [])
    print(f"{'case':<18} {'call s':>8}   stop latency after a Ctrl-C at t s: t -> s")
    for name in cases:
        n, count, target = CASES[name]
        delays = "[" + ", ".join([str(t) for t in args.at] + ["0.6 * full"]) + "]"
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
        done = subprocess.run([sys.executable, "-c", CHILD, str(n), str(count), target, str(args.threads), delays],
                              capture_output=True, text=True, env=env)
        if done.returncode != 0:
            print(f"{name:<18} failed: {(done.stderr.strip().splitlines() or ['?'])[-1]}")
            continue
        out = json.loads(done.stdout.strip().splitlines()[-1])
        full, operators = out.pop("full"), out.pop("operators", None)
        stops = "  ".join(f"{t} -> {v}" for t, v in out.items())
        made = f"   ({operators} operators)" if operators else ""
        print(f"{name:<18} {full:>8.2f}   {stops}{made}", flush=True)


if __name__ == "__main__":
    main()
