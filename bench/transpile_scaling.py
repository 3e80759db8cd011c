"""The default `transpile` call and level 2 against the peer SDK's default call (its level 2,
seed 1) as circuits grow: random networks (40% CNOT, the rest RX/RY/RZ), repeated 20-qubit
Fourier transforms and quantum volume (Haar-random 4x4 unitaries, each one gate), all on 20
qubits, of 1,000 to 64,000 gates by 4x, on a 20-node line, a 4x5 grid and a 57-node heavy-hex
chip, basis CNOT + U3 on both sides. Each row is timed on both sides one right after the
other (median of warm runs, every core for both); then the time growth per 4x gates.

    PYTHONPATH=build/dev/python .venv/bin/python bench/transpile_scaling.py --peer PYTHON
        [--repeat 3] [--rows REGEX] [--sizes 1000,4000,...] [--small [--seeds 20]]

--rows keeps the rows whose label ("qv-16000 hh57", "random-1000 line20", ...) matches REGEX.
--small puts small programs that end in measurements in place of these rows: 5, 20, 80 and
320 gates on 5 qubits (--sizes for others), "zz" of CZ, SWAP, CP, RZZ and H gates and "mixed"
of those, CNOT, RX and RZ, each row summed over --seeds programs (seeds 0, 1, ...).
"""
import argparse
import math
import random
import re
import statistics

import tarvex3 as tv
from bench_transpile import Peer, label, ratio, set_threads
from ours_circuits import build, measured
from routing_workloads import qft
from timing import wall_times
from transpile_workloads import BASES, HEAVY_HEX_57, haar_unitary

QUBITS = 20
SIZES = [1000, 4000, 16000, 64000]
FAMILIES = ["random", "qft", "qv"]
BASIS = "cxu3"
OURS_BASIS = BASES[BASIS][0]


def line(n):
    return [[q, q + 1] for q in range(n - 1)]


def grid(rows, cols):
    return [[r * cols + c, r * cols + c + 1] for r in range(rows) for c in range(cols - 1)] + \
           [[r * cols + c, (r + 1) * cols + c] for r in range(rows - 1) for c in range(cols)]


CHIPS = {"line20": line(QUBITS), "grid4x5": grid(4, 5), "hh57": HEAVY_HEX_57}


def random_network(gates, n=QUBITS, seed=7):
    """`gates` gates: each a CNOT on a random pair with probability 0.4, else a random RX,
    RY or RZ on a random qubit."""
    rng = random.Random(seed)
    out = []
    for _ in range(gates):
        if rng.random() < 0.4:
            out.append(("cx", tuple(rng.sample(range(n), 2)), ()))
        else:
            out.append((rng.choice(("rx", "ry", "rz")), (rng.randrange(n),), (rng.uniform(-math.pi, math.pi),)))
    return out


def repeated(block, gates):
    """`block` repeated and cut at `gates` gates."""
    return (block * (gates // len(block) + 1))[:gates]


def quantum_volume(gates, n=QUBITS, seed=11):
    """Layers of Haar-random two-qubit unitaries on randomly paired qubits, `gates` of them."""
    rng = random.Random(seed)
    out = []
    while len(out) < gates:
        perm = list(range(n))
        rng.shuffle(perm)
        out += [("unitary", (min(a, b), max(a, b)), haar_unitary(rng, 4)) for a, b in zip(perm[0::2], perm[1::2])]
    return out[:gates]


def circuit(family, gates):
    if family == "random":
        return random_network(gates)
    if family == "qft":
        return repeated(qft(QUBITS), gates)
    return quantum_volume(gates)


SMALL_QUBITS = 5
SMALL_SIZES = [5, 20, 80, 320]
# Phases and SWAPs alone would measure as if absent: H among them keeps them in play.
SMALL_FAMILIES = {"zz": ["cz", "swap", "cp", "rzz", "h"], "mixed": ["cz", "swap", "cp", "rzz", "cx", "h", "rx", "rz"]}
ANGLES = {"h": 0, "rx": 1, "rz": 1, "cp": 1, "rzz": 1}  # parameters of the kinds that take any


def small_program(family, gates, seed, n=SMALL_QUBITS):
    """`gates` gates drawn uniformly from the family's kinds, on random qubits of n."""
    rng = random.Random(f"{family}-{gates}-{seed}")
    out = []
    for _ in range(gates):
        kind = rng.choice(SMALL_FAMILIES[family])
        qubits = (rng.randrange(n),) if kind in ("h", "rx", "rz") else tuple(rng.sample(range(n), 2))
        out.append((kind, qubits, tuple(rng.uniform(-math.pi, math.pi) for _ in range(ANGLES.get(kind, 0)))))
    return out


def small_rows(args, peer, sizes):
    """Each row: our default call and the peer's, summed over the seeds' programs, every
    program measured at its end."""
    rows = [(f, g, chip) for f in SMALL_FAMILIES for chip in CHIPS for g in sizes]
    if args.rows:
        rows = [r for r in rows if re.search(args.rows, label(r))]
    print(f"CNOT count and seconds summed over {args.seeds} programs of {SMALL_QUBITS} qubits, each measured at its "
          f"end (median of {args.repeat} per program, all cores), into CNOT + U3; peer: its default call (level 2), "
          f"seed 1")
    print("| row | ours default CNOT | peer CNOT | ours/peer | ours s | peer s | ours/peer s |")
    print("|---" * 7 + "|")
    losing = []
    for row in rows:
        family, gates, chip = row
        ours, theirs = [0.0, 0], [0.0, 0]
        programs = {f"{family}-{gates}-s{s}": small_program(family, gates, s) for s in range(args.seeds)}
        for program in programs.values():
            t, count = ours_timed(measured(program, SMALL_QUBITS), CHIPS[chip], args.repeat, None)
            ours = [ours[0] + t, ours[1] + count]
        answer = peer.ask({"chips": {chip: CHIPS[chip]}, "measured": True,
                           "timed": [[name, SMALL_QUBITS, chip, BASIS] for name in programs],
                           "programs": {f"{name} {SMALL_QUBITS}": p for name, p in programs.items()}})
        for name in programs:
            t, count = answer.get(f"{name} {SMALL_QUBITS} {chip} {BASIS} L2", [0, 0])
            theirs = [theirs[0] + t, theirs[1] + count]
        if answer and ours[1] > theirs[1]:
            losing.append(label(row))
        print(f"| {label(row)} | {ours[1]} | {theirs[1]:.0f} | {ratio(ours[1], theirs[1])} | {ours[0]:.3f} | "
              f"{theirs[0]:.3f} | {ratio(ours[0], theirs[0])} |", flush=True)
    print(f"\nrows where the default call has more CNOTs than the peer: {', '.join(losing) or 'none'}")


def two_qubit_count(prog):
    return sum(v for k, v in prog.count_ops().items() if k == "CNOT")


def ours_timed(prog, edges, repeat, level):
    """[median s, CNOT count] of the default call (level None) or of the given level."""
    call = (lambda: tv.transpile(prog, edges, basis_gates=OURS_BASIS)) if level is None else \
        (lambda: tv.transpile(prog, edges, None, level, OURS_BASIS))
    results = [call()]  # warm-up
    times = wall_times(repeat, lambda: results.append(call()))
    assert set(results[-1].count_ops()) <= set(OURS_BASIS), results[-1].count_ops()
    return [statistics.median(times), two_qubit_count(results[-1])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rows", help="regular expression over the row labels")
    parser.add_argument("--sizes", help="comma-separated gate counts (default 1000,4000,16000,64000; with --small "
                                        "5,20,80,320)")
    parser.add_argument("--small", action="store_true", help="small programs that end in measurements instead")
    parser.add_argument("--seeds", type=int, default=20, help="programs per row with --small")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else SMALL_SIZES if args.small else SIZES
    if args.small:
        set_threads("all")
        with Peer(args.peer, args.repeat, "all", [2]) as peer:
            peer.ask({"chips": {}})  # the peer's imports done, not running beside our first row
            small_rows(args, peer, sizes)
        return

    rows = [(f, g, chip) for f in FAMILIES for chip in CHIPS for g in sizes]
    if args.rows:
        rows = [r for r in rows if re.search(args.rows, label(r))]
    set_threads("all")
    results = {}
    print(f"CNOT count and seconds (median of {args.repeat}, all cores) into CNOT + U3; "
          f"peer: its default call (level 2), seed 1")
    print("| row | ours default CNOT | ours L2 CNOT | peer CNOT | default/peer | ours default s | ours L2 s | "
          "peer s | default/peer s | L2/peer s |")
    print("|---" * 10 + "|")
    with Peer(args.peer, args.repeat, "all", [2]) as peer:
        peer.ask({"chips": {}})  # the peer's imports done, not running beside our first row
        for row in rows:
            family, gates, chip = row
            program = circuit(family, gates)
            prog = tv.QProg(build(program))
            default = ours_timed(prog, CHIPS[chip], args.repeat, None)
            level2 = ours_timed(prog, CHIPS[chip], args.repeat, 2)
            name = f"{family}-{gates}"  # the peer's rows are (name, qubits, chip)
            theirs = peer.ask({"chips": {chip: CHIPS[chip]}, "timed": [[name, QUBITS, chip, BASIS]],
                               "programs": {f"{name} {QUBITS}": program}})
            other = theirs.get(f"{name} {QUBITS} {chip} {BASIS} L2", [0, 0])
            results[row] = default, level2, other
            print(f"| {label(row)} | {default[1]} | {level2[1]} | {other[1]:.0f} | {ratio(default[1], other[1])} | "
                  f"{default[0]:.3f} | {level2[0]:.3f} | {other[0]:.3f} | {ratio(default[0], other[0])} | "
                  f"{ratio(level2[0], other[0])} |", flush=True)

    print("\ntime growth per 4x gates (ours default / ours L2 / peer)")
    for family in FAMILIES:
        for chip in CHIPS:
            steps = [(a, b) for a, b in zip(sizes, sizes[1:]) if (family, a, chip) in results
                     and (family, b, chip) in results and b == 4 * a]
            if steps:
                cells = []
                for a, b in steps:
                    ra, rb = results[family, a, chip], results[family, b, chip]
                    cells.append(f"{a}->{b}: " + " / ".join(ratio(rb[k][0], ra[k][0]) for k in range(3)))
                print(f"  {family} {chip}: " + ", ".join(cells))
    losing = [label(r) for r, (d, l2, p) in results.items() if p[0] and (d[1] > p[1] or d[0] > p[0] or l2[0] > p[0])]
    print(f"\nrows where the default call has more CNOTs or either call more time than the peer: "
          f"{', '.join(losing) or 'none'}")


if __name__ == "__main__":
    main()
