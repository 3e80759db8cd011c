"""Peak resident memory of a run next to the size of its state: H on every qubit and a CZ
ladder, then the result's state read from Python as a user would. The program runs
unmeasured (one pass, no shot), measured (every qubit measured at the end, 1000 shots
sampled from one pass) and noisy (amplitude damping after qubit 0's H and a measurement
of qubit 0 followed by a gate on it: every shot runs the program). The kind init_state
is no run: the peak of `init_state(psi)` above the moment the caller's complex128 array
psi exists, what the call itself adds. Each case runs in a fresh interpreter, so every
peak is its own.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_memory.py [--qubits 24 26] \\
        [--precision double float] [--kind unmeasured measured noisy init_state]

Large cases need the memory free: 29 qubits in double hold an 8 GiB state, 30 in single a
16 GiB double-precision result; run those one at a time on a quiet machine.
"""
import argparse
import json
import subprocess
import sys

GIB = 1 << 30

CASE = r"""
import json, sys, time
import numpy as np
import tarvex3 as tv

n, precision, kind = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def status_kib(field):  # getrusage's peak would be at least the peak of the parent
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
c = tv.QCircuit()
for q in range(n):
    c << tv.H(q)
for q in range(n - 1):
    c << tv.CZ(q, q + 1)
prog = tv.QProg(c)
shots, model = 0, tv.NoiseModel()
if kind == "measured":
    for q in range(n):
        prog << tv.QMeasure(q, q)
    shots = 1000
elif kind == "noisy":
    prog << tv.QMeasure(0, 0) << tv.H(0) << tv.QMeasure(0, 1)
    model.add_quantum_error(tv.amplitude_damping_error(0.3), tv.GateType.H, [0])
    shots = 2
if kind == "init_state":
    psi = np.full(2 ** n, 2 ** (-n / 2), complex)  # every page written: the caller's
before = status_kib("VmRSS")
qvm = (tv.CPUQVM if precision == "double" else tv.CPUQVMFloat)()
start = time.perf_counter()
if kind == "init_state":
    qvm.init_state(psi)
    seconds = time.perf_counter() - start
else:
    qvm.run(prog, shots, model)
    state = qvm.result().state
    seconds = time.perf_counter() - start
    assert state.shape == (2 ** n,) and qvm.result().shots == shots
print(json.dumps({"peak_kib": status_kib("VmHWM"),
                  "base_kib": before, "seconds": seconds}))
"""


def run_case(n, precision, kind):
    out = subprocess.run([sys.executable, "-c", CASE, str(n), precision, kind], capture_output=True, text=True)
    if out.returncode != 0:
        return None, out.stderr.strip().splitlines()[-1] if out.stderr else f"exit {out.returncode}"
    return json.loads(out.stdout.strip().splitlines()[-1]), None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qubits", type=int, nargs="+", default=[24, 26])
    ap.add_argument("--precision", nargs="+", default=["double", "float"], choices=["double", "float"])
    ap.add_argument("--kind", nargs="+", default=["unmeasured", "measured", "noisy", "init_state"],
                    choices=["unmeasured", "measured", "noisy", "init_state"])
    args = ap.parse_args()
    print(f"{'qubits':>6} {'precision':>9} {'run':>10} {'f64 state':>10} {'peak RSS':>10} {'peak-base':>10} "
          f"{'peak/state':>10} {'above/state':>11} {'run s':>7}")
    for n in args.qubits:
        for precision in args.precision:
            for kind in args.kind:
                state = (2 ** n) * 16 / GIB  # the result, and psi, always hold complex128
                r, err = run_case(n, precision, kind)
                if r is None:
                    print(f"{n:>6} {precision:>9} {kind:>10} {state:>8.2f}Gi  failed: {err}")
                    continue
                peak = r["peak_kib"] / (1 << 20)
                above = (r["peak_kib"] - r["base_kib"]) / (1 << 20)
                print(f"{n:>6} {precision:>9} {kind:>10} {state:>8.2f}Gi {peak:>8.2f}Gi {above:>8.2f}Gi "
                      f"{peak / state:>10.2f} {above / state:>11.2f} {r['seconds']:>7.2f}")


if __name__ == "__main__":
    main()
