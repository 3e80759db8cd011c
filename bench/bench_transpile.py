"""Transpiler timings and two-qubit counts: QFT, quantum volume (Haar-random 4x4 unitaries)
and QAOA circuits of 20 and 50 qubits on a square grid and a 53-node heavy-hex chip, at
level 2 into {CNOT, RZ, X1} and {CZ, RZ, X1}; medians of warm runs. With --peer the same
circuits (the same 4x4 matrices as unitary gates) go through the peer's level-2 preset
into {cx, rz, sx} / {cz, rz, sx}, seeded, at equal routing effort and with its defaults.
Small instances are simulated after transpiling: their measured distributions must equal
the untranspiled circuit's. Last, many `run` calls on 12-qubit programs, each of which
transpiles and fuses its program again. With --passes, only the two-qubit gates and SWAPs
after each pass of the QFT rows (ours: unrolling, pre-optimisation, layout, routing,
post-optimisation, translation; the peer's: every pass that changed them).

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_transpile.py [--repeat 5] [--peer PYTHON] [--passes]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import tempfile

import numpy as np

import tarvex3 as tv
from ours_circuits import build, measured
from timing import median_of, wall_times
from transpile_workloads import (BASES, CHECK_SIZE, FAMILIES, HEAVY_HEX, HEAVY_HEX_SMALL, SIZES, checked_circuit,
                                 circuit)

TWO_QUBIT = {"CNOT", "CZ"}


def transpile(prog, edges, basis):
    return tv.transpile(prog, edges, None, 2, BASES[basis][0])


def distribution(prog):
    """Exact distribution of the classical bits (bit k of an index = bit k) from the final state."""
    qvm = tv.CPUQVM()
    qvm.run(prog, 0)
    probs = np.abs(qvm.result().state) ** 2
    pairs = sorted((int(c), int(q)) for q, c in re.findall(r"MEASURE q\[(\d+)\],c\[(\d+)\]", prog.nuvrelir()))
    index = np.arange(len(probs))
    key = sum(((index >> q) & 1) << c for c, q in pairs)
    return np.bincount(key, weights=probs, minlength=2 ** len(pairs))


def peer_results(python, repeat, spec):
    if not python:
        return {}
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(spec, f)
    try:
        done = subprocess.run([python, os.path.join(here, "peer_transpile.py"), str(repeat), f.name], check=True,
                              capture_output=True, text=True, env={**os.environ, "PYTHONPATH": here})
    finally:
        os.unlink(f.name)
    return json.loads(done.stdout.strip().splitlines()[-1])


def stage_counts(prog, edges, basis):
    """[stage, two-qubit gates, SWAPs] after each of our passes at level 2, then after translation."""
    def counts(out):
        ops = out.count_ops()
        return sum(v for k, v in ops.items() if k in TWO_QUBIT | {"CP", "SWAP", "ORACLE", "CR"}), ops.get("SWAP", 0)

    passes = [("init", tv.InitPass()), ("pre", tv.OptimizationPass("pre")), ("layout", tv.LayoutPass()),
              ("routing", tv.RoutingPass()), ("post", tv.OptimizationPass("post"))]
    rows = [["input", *counts(prog)]]
    for k in range(1, len(passes) + 1):
        out = tv.Transpiler([p for _, p in passes[:k]]).transpile(prog, edges, None, 2, None)
        rows.append([passes[k - 1][0], *counts(out)])
    rows.append(["translated", *counts(transpile(prog, edges, basis))])
    return rows


def show_passes(chips, python):
    cases = [("qft", n, chip, "cx") for n in SIZES for chip in (f"grid{n}", "heavyhex")]
    peer = peer_results(python, 1, {"chips": chips, "timed": [], "checked": [], "passes": cases})
    for family, n, chip, basis in cases:
        print(f"{family} {n} on {chip}, basis {basis}: two-qubit gates / SWAPs after each pass")
        ours = stage_counts(tv.QProg(build(circuit(family, n))), chips[chip], basis)
        print("  ours: " + ", ".join(f"{name} {twoq}/{swaps}" for name, twoq, swaps in ours))
        theirs = peer.get(f"{family} {n} {chip} {basis} passes")
        if theirs:
            print("  peer: " + ", ".join(f"{name} {twoq}/{swaps}" for name, twoq, swaps in theirs))


def ratio(a, b):
    return f"{a / b:6.2f}" if b else f"{'-':>6s}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    parser.add_argument("--calls", type=int, default=50, help="run calls per program in the last table")
    parser.add_argument("--passes", action="store_true", help="only the counts after each pass on QFT")
    args = parser.parse_args()

    chips = {"heavyhex": HEAVY_HEX, "heavyhex16": HEAVY_HEX_SMALL}
    for n in SIZES + [CHECK_SIZE]:
        chips[f"grid{n}"] = tv.generate_topology("square", n)
    if args.passes:
        show_passes(chips, args.peer)
        return
    timed = [(f, n, chip, b) for n in SIZES for f in FAMILIES for chip in (f"grid{n}", "heavyhex") for b in BASES]
    checked = [(f, CHECK_SIZE, chip, b) for f in FAMILIES for chip in (f"grid{CHECK_SIZE}", "heavyhex16")
               for b in BASES]
    peer = peer_results(args.peer, args.repeat, {"chips": chips, "timed": timed, "checked": checked})

    print(f"{'circuit':9s} {'chip':9s} {'basis':5s} {'ours s':>8s} {'2q':>6s} {'peer= s':>8s} {'2q':>6s} "
          f"{'dflt s':>8s} {'2q':>6s} | {'t/peer=':>7s} {'2q/peer=':>8s} {'2q/dflt':>7s}")
    for family, n, chip, basis in timed:
        prog = tv.QProg(build(circuit(family, n)))
        transpile(prog, chips[chip], basis)  # warm-up
        out = []
        times = wall_times(args.repeat, lambda: out.append(transpile(prog, chips[chip], basis)))
        ops = out[-1].count_ops()
        assert set(ops) <= set(BASES[basis][0]), ops
        t, cnt = statistics.median(times), sum(v for k, v in ops.items() if k in TWO_QUBIT)
        key = f"{family} {n} {chip} {basis}"
        eq, df = peer.get(key + " equal", [0, 0]), peer.get(key + " default", [0, 0])
        print(f"{family + ' ' + str(n):9s} {chip:9s} {basis:5s} {t:8.3f} {cnt:6d} {eq[0]:8.3f} {eq[1]:6.0f} "
              f"{df[0]:8.3f} {df[1]:6.0f} | {ratio(t, eq[0]):>7s} {ratio(cnt, eq[1]):>8s} {ratio(cnt, df[1]):>7s}")

    print("\nmeasured distributions after transpiling (largest difference to the untranspiled circuit's)")
    for family, n, chip, basis in checked:
        reference = distribution(measured(checked_circuit(family, n), n))
        ours = distribution(transpile(measured(checked_circuit(family, n), n), chips[chip], basis))
        line = f"  {family + ' ' + str(n):9s} {chip:10s} {basis:3s} ours {np.max(np.abs(ours - reference)):.1e}"
        theirs = peer.get(f"{family} {n} {chip} {basis} distribution")
        if theirs is not None:
            line += f"  peer {np.max(np.abs(np.array(theirs) - reference)):.1e}"
        print(line)

    print(f"\n{args.calls} run calls (1000 shots) per 12-qubit program: ms per call, of which transpile + fuse")
    for family in FAMILIES:
        prog = measured(circuit(family, 12), 12)
        per_call = median_of(args.repeat, lambda: [tv.CPUQVM().run(prog, 1000) for _ in range(args.calls)])
        prepare = median_of(args.repeat, lambda: [tv.transpile(prog, None, None, 2, None).collect_nq_blocks(4)
                                                   for _ in range(args.calls)])
        print(f"  {family:5s} {1e3 * per_call / args.calls:8.2f} ms  {1e3 * prepare / args.calls:8.2f} ms "
              f"({100 * prepare / per_call:.0f}%)")


if __name__ == "__main__":
    main()
