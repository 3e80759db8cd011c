"""Transpiler two-qubit counts and wall times on programs outside the benchmark, against
the peer SDK at its defaults: programs and chips made by peer_unseen.py with the peer's own
generators and other seeds (quantum volume 20 and 24, QAOA 20 and 24 spelled CNOT, RZ,
CNOT and spelled RZZ, random RY and CNOT networks of 10-22 qubits, QFT-24; heavy-hex 27,
57 and 127 and a 6x6 grid, listed as the peer's coupling maps give them), generated once
and fed to both sides as the same gate lists. Ours: level 2 into {CZ, RZ, X1}; the peer:
level 3, seed 23, into {CZ, RZ, SX, X}. Medians of warm runs on one thread and on all
cores for both sides, each row timed on both sides one right after the other. Prints the
table, then the geometric mean of ours over the peer, the rows above it, the worst ratio,
the ratio range of each program family, the CNOT/RZZ spelling ratio and the time ratios.

    PYTHONPATH=build/dev/python .venv/bin/python bench/transpile_unseen.py --peer PYTHON
        [--repeat 3] [--threads 1|all|both] [--rows REGEX]

--rows keeps the rows whose label ("qv-24 hh57", "ry_pairs-10 grid36", ...) matches REGEX.
"""
import argparse
import json
import math
import os
import re
import statistics
import subprocess

from bench_transpile import THREAD_NAMES, label, ratio, time_summary, timed_rows
from transpile_workloads import SPELLINGS

SEED = 23
LEVEL = 3
BASIS = "czx"


def generated(python):
    """{"programs": {(name, n): gates}, "chips": {name: edges}} from peer_unseen.py."""
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([python, os.path.join(here, "peer_unseen.py")], check=True, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": here})
    made = json.loads(done.stdout)
    programs = {}
    for key, gates in made["programs"].items():
        name, n = key.split()
        programs[name, int(n)] = [(g, tuple(q), tuple(p) if g != "unitary" else p) for g, q, p in gates]
    return programs, made["chips"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--peer", required=True, help="python of the peer virtualenv")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", choices=["1", "all", "both"], default="both")
    parser.add_argument("--rows", help="regular expression over the row labels")
    args = parser.parse_args()

    programs, chips = generated(args.peer)
    rows = [(*program, chip) for program in programs for chip in chips]
    if args.rows:
        rows = [r for r in rows if re.search(args.rows, label(r))]
    modes = ["1", "all"] if args.threads == "both" else [args.threads]
    ours, peer = timed_rows(rows, programs, chips, BASIS, modes, args.repeat, args.peer, [LEVEL], seed=SEED)

    first = modes[0]
    count = {r: (ours[first][r][1], peer[first][r][0][1]) for r in rows}
    print(f"two-qubit gates: ours level 2 into CZ, RZ, X1; peer level {LEVEL}, seed {SEED}, into CZ, RZ, SX, X; "
          f"seconds, median of {args.repeat}")
    print("| row | ours | peer | ours/peer | " +
          " | ".join(f"{THREAD_NAMES[m]}: ours s | peer s | ours/peer" for m in modes) + " |")
    print("|---" * (4 + 3 * len(modes)) + "|")
    for r in rows:
        cells = [label(r), str(count[r][0]), f"{count[r][1]:.0f}", ratio(*count[r])]
        for m in modes:
            cells += [f"{ours[m][r][0]:.3f}", f"{peer[m][r][0][0]:.3f}", ratio(ours[m][r][0], peer[m][r][0][0])]
        print("| " + " | ".join(cells) + " |")

    ratios = {r: count[r][0] / count[r][1] for r in rows if count[r][1]}
    above = [f"{label(r)} {v:.2f}" for r, v in ratios.items() if v > 1]
    worst = max(ratios, key=ratios.get)
    print(f"\nsummary over {len(ratios)} rows")
    print(f"  ours/peer two-qubit gates: geometric mean {math.exp(statistics.fmean(map(math.log, ratios.values()))):.3f}, "
          f"worst {ratios[worst]:.2f} ({label(worst)}); above the peer on {len(above)}: {', '.join(above) or 'none'}")
    for family in dict.fromkeys(r[0] for r in rows):
        values = [v for r, v in ratios.items() if r[0] == family]
        print(f"  {family}: {min(values):.2f}-{max(values):.2f}")
    for spelled, plain in SPELLINGS:
        pairs = [(r, (plain, *r[1:])) for r in rows if r[0] == spelled and (plain, *r[1:]) in count]
        if pairs:
            print(f"  {spelled}/{plain} two-qubit gates, ours: " +
                  ", ".join(f"{r[1]} {r[2]} {ratio(count[r][0], count[p][0])}" for r, p in pairs))
            print(f"  {spelled}/{plain} two-qubit gates, peer: " +
                  ", ".join(f"{r[1]} {r[2]} {ratio(count[r][1], count[p][1])}" for r, p in pairs))
    time_summary(rows, ours, peer, modes)


if __name__ == "__main__":
    main()
