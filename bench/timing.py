"""Timing helpers shared by the Python benchmarks (standard library only)."""
import statistics
import time


def wall_times(repeat, fn):
    """Wall times of `repeat` calls of fn()."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return times


def best_of(repeat, fn):
    """Shortest wall time of `repeat` calls of fn()."""
    return min(wall_times(repeat, fn))


def median_of(repeat, fn):
    """Median wall time of `repeat` calls of fn()."""
    return statistics.median(wall_times(repeat, fn))


def peer_results(peer_script):
    """Parses --repeat and --peer; with --peer, runs `peer_script` (REPEAT as its argument)
    with the peer interpreter and returns (repeat, the dict of its last JSON line), else
    (repeat, {})."""
    import argparse
    import json
    import os
    import subprocess

    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    args = parser.parse_args()
    if not args.peer:
        return args.repeat, {}
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([args.peer, os.path.join(here, peer_script), str(args.repeat)], check=True,
                          capture_output=True, text=True, env={**os.environ, "PYTHONPATH": here})
    return args.repeat, json.loads(done.stdout.strip().splitlines()[-1])


def compare_with_peer(run, peer_script, width=40):
    """Times `run(repeat)` (a dict workload -> seconds) beside `peer_script` (see
    peer_results; it prints one JSON line of the same keys) and prints both columns with
    the ratio."""
    repeat, peer = peer_results(peer_script)
    ours = run(repeat)
    print(f"{'workload':{width}s} {'toolkit':>10s} {'peer':>10s} {'peer/toolkit':>13s}")
    for key, t in ours.items():
        p = peer.get(key)
        print(f"{key:{width}s} {t:10.4f} {p if p is not None else float('nan'):10.4f} "
              f"{(p / t) if p else float('nan'):13.2f}")


def run_peer_npz(peer_python, script, arrays):
    """Runs `script` (source text) with the peer interpreter as `script in.npz out.npz`,
    handing it `arrays` (name -> ndarray); returns the arrays it saved, or None when the
    peer interpreter is missing."""
    import os
    import subprocess
    import tempfile

    import numpy as np

    if not peer_python or not os.path.exists(peer_python):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        inp, outp = os.path.join(tmp, "in.npz"), os.path.join(tmp, "out.npz")
        np.savez(inp, **arrays)
        subprocess.run([peer_python, "-c", script, inp, outp], check=True)
        return dict(np.load(outp))


def resident_kib():
    """Resident memory of this process now, in KiB (VmRSS)."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def measured_calls(repeat, prepare, fn):
    """prepare() once, then `repeat` calls of fn(prepare's result): their wall times and
    the preparation's, with the resident memory before the preparation (base_kib), the
    peak from there on (peak_kib) and after the last call (after_kib), all in KiB."""
    base = resident_kib()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the resident memory now
    t0 = time.perf_counter()
    prepared = prepare()
    prepare_s = time.perf_counter() - t0
    times = wall_times(repeat, lambda: fn(prepared))
    return {"times": times, "prepare_s": prepare_s, "base_kib": base, "peak_kib": peak_resident_kib(),
            "after_kib": resident_kib()}


def peak_resident_kib():
    """Peak resident memory of this process in KiB. Reads VmHWM where there is one:
    ru_maxrss also counts the parent's pages at the fork that started this process."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
