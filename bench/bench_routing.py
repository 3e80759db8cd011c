"""Routing timings and SWAP counts: QFT, quantum-volume and QAOA circuits of 20 and 50
qubits (one- and two-qubit gates only) on a square grid from generate_topology and, with
--peer, on the 57-qubit heavy-hex chip whose edge list the peer exports. Ours: the
routing pass with the "decay" heuristic (two racing searches). With --peer the same
circuits go through the peer's SABRE layout and routing, seeded, once with two layout
and two swap trials (equal effort) and once with its defaults.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_routing.py [--repeat 5] [--peer PYTHON]
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

import tarvex3 as tv
from ours_circuits import build
from routing_workloads import CASES, circuit


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    env = {**os.environ, "PYTHONPATH": here}
    chips = {"grid": None}
    if args.peer:
        done = subprocess.run([args.peer, os.path.join(here, "peer_routing.py"), "edges"], check=True,
                              capture_output=True, text=True, env=env)
        chips["heavyhex57"] = json.loads(done.stdout)
    rows, exported = {}, {}
    for chip in chips:
        for kind, n in CASES:
            edges = chips[chip] or tv.generate_topology("square", n)
            exported.setdefault(chip if chip != "grid" else f"grid{n}", edges)
            c = build(circuit(kind, n))
            times, swaps = [], []
            for _ in range(args.repeat):
                t0 = time.perf_counter()
                swaps.append(tv.RoutingPass().run(c, edges, routing_method="decay").swap_count)
                times.append(time.perf_counter() - t0)
            rows[(kind, n, chip)] = (min(times), statistics.median(times), max(times), min(swaps), max(swaps))
    peer = {}
    if args.peer:
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(exported, f)
        done = subprocess.run([args.peer, os.path.join(here, "peer_routing.py"), str(args.repeat), f.name],
                              check=True, capture_output=True, text=True, env=env)
        peer = json.loads(done.stdout.strip().splitlines()[-1])
        os.unlink(f.name)
    print(f"{'circuit':14s} {'chip':10s} {'ours s (min/med/max)':>24s} {'swaps':>11s} "
          f"{'peer=eff s':>10s} {'swaps':>6s} {'peer dflt s':>11s} {'swaps':>6s}")
    for (kind, n, chip), (tmin, tmed, tmax, smin, smax) in rows.items():
        key = f"{kind} {n} {chip if chip != 'grid' else f'grid{n}'}"
        eq, df = peer.get(key + " equal"), peer.get(key + " default")
        peer_cols = (f"{eq[0]:10.3f} {eq[3]:6d} {df[0]:11.3f} {df[3]:6d}" if eq else "")
        print(f"{kind + ' ' + str(n):14s} {chip:10s} {tmin:8.3f}/{tmed:7.3f}/{tmax:7.3f} {smin:5d}-{smax:<5d} "
              + peer_cols)


if __name__ == "__main__":
    main()
