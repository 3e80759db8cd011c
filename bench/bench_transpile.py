"""Transpiler two-qubit counts and wall times against a public peer SDK at its defaults.
QFT, quantum volume (Haar-random 4x4 unitaries), QAOA (random 3-regular graph, p = 2) with
each ZZ phase spelled RZZ and spelled CNOT, RZ, CNOT, and a random CNOT network turned by
random rx/ry/rz and by ry alone, of 20, 27 and 50 qubits on heavy-hex chips of 57 and 127
nodes and a square grid larger than the program; our level 2 into {CZ, RZ, X1} (or {CNOT,
RZ, X1}) against the peer's levels 3 and 2 (fixed seed, default trial counts) into the
same basis with the same 4x4 matrices; medians of warm runs, on one thread and on all
cores for both sides (ours through set_num_threads, the peer's through its thread-pool
environment variables in its subprocess). Ours also runs with each chip listed two more
ways (every coupler both ways as the peer's coupling map lists it made symmetric, an
order that changes from run to run, and repeated in a shuffled order): the same
two-qubit gates on the same qubits are expected. A summary
follows: rows above the peer, the CNOT/RZZ spelling ratio, listing equality, time ratios.
Small instances are simulated after transpiling: their measured distributions must equal
the untranspiled circuit's. Last, many `run` calls on 12-qubit programs, each of which
transpiles and fuses its program again. With --passes, only the two-qubit gates and SWAPs
after each pass of the QFT rows; with --pass-times, only our time in each pass.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_transpile.py --peer PYTHON
        [--repeat 3] [--basis cz|cx] [--threads 1|all|both] [--rows REGEX] [--quick]
        [--passes | --gap | --pass-times]

--rows keeps the rows whose label ("qv-27 hh57", "qaoa_cx-50 grid64", ...) matches REGEX;
--quick is one thread, one run each, the 27-qubit rows (or --rows) and no further tables.
"""
import argparse
import json
import math
import os
import re
import statistics
import subprocess
import tempfile

import numpy as np

import tarvex3 as tv
from ours_circuits import build, measured
from timing import median_of, wall_times
from transpile_workloads import (BASES, CHECK_SIZE, CHIPS, FAMILIES, HEAVY_HEX_SMALL, LISTINGS, SIZES, SPELLINGS,
                                 checked_circuit, circuit, grid, routed_counts)

TWO_QUBIT = {"CNOT", "CZ"}
LEVELS = [3, 2]
# The peer's thread pools; all unset is its default of every core.
PEER_THREAD_VARS = ["RAYON_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"]


def transpile(prog, edges, basis, layout=None):
    return tv.transpile(prog, edges, layout, 2, BASES[basis][0])


def two_qubit_count(prog):
    return sum(v for k, v in prog.count_ops().items() if k in TWO_QUBIT)


def chip_name(chip, n):
    return f"grid{len({q for e in grid(n) for q in e})}" if chip == "grid" else chip


def set_threads(mode):
    tv.set_num_threads(1 if mode == "1" else os.cpu_count())


def distribution(prog):
    """Exact distribution of the classical bits (bit k of an index = bit k) from the final state."""
    qvm = tv.CPUQVM()
    qvm.run(prog, 0)
    probs = np.abs(qvm.result().state) ** 2
    pairs = sorted((int(c), int(q)) for q, c in re.findall(r"MEASURE q\[(\d+)\],c\[(\d+)\]", prog.nuvrelir()))
    index = np.arange(len(probs))
    key = sum(((index >> q) & 1) << c for c, q in pairs)
    return np.bincount(key, weights=probs, minlength=2 ** len(pairs))


class Peer:
    """The peer script in a subprocess, its thread pools held to one thread or left at their
    default, answering case lists one at a time (so each row can run right after ours, under
    the same load); without a peer interpreter every answer is empty."""

    def __init__(self, python, repeat, threads="1", levels=LEVELS):
        self.process, self.levels = None, levels
        if not python:
            return
        here = os.path.dirname(os.path.abspath(__file__))
        env = {k: v for k, v in os.environ.items() if k not in PEER_THREAD_VARS}
        if threads == "1":
            env.update({k: "1" for k in PEER_THREAD_VARS})
        self.process = subprocess.Popen([python, os.path.join(here, "peer_transpile.py"), str(repeat)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env={**env, "PYTHONPATH": here})

    def ask(self, spec):
        if not self.process:
            return {}
        self.process.stdin.write(json.dumps({"levels": self.levels, **spec}) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the peer script stopped (exit code {self.process.wait()})")
        return json.loads(line)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process:
            self.process.stdin.close()
            self.process.wait()


def peer_results(python, repeat, spec, threads="1"):
    with Peer(python, repeat, threads) as peer:
        return peer.ask(spec)


def stage_counts(prog, edges, basis):
    """[stage, two-qubit gates, SWAPs] after each of our passes at level 2, then after translation."""
    def counts(out):
        gates = tv.DAGQCircuit.from_qprog(out).gate_list()
        return sum(g.qubits_num() == 2 for g in gates), sum(g.name() == "SWAP" for g in gates)

    passes = level2_passes()
    rows = [["input", *counts(prog)]]
    for k in range(1, len(passes) + 1):
        out = tv.Transpiler([p for _, p in passes[:k]]).transpile(prog, edges, None, 2, None)
        rows.append([passes[k - 1][0], *counts(out)])
    rows.append(["translated", *counts(transpile(prog, edges, basis))])
    return rows


def level2_passes():
    return [("init", tv.InitPass()), ("pre", tv.OptimizationPass("pre")), ("layout", tv.LayoutPass()),
            ("routing", tv.RoutingPass()), ("post", tv.OptimizationPass("post"))]


def pass_times(rows, chips, basis, modes, repeat):
    """Our median time in each stage of a level-2 transpile, as the differences of runs
    through ever more of its passes: "dag" is the program's conversion to a DAG and back
    with no pass, "translate" the final fusion and translation into the basis. Under a
    changing load a difference can come out negative; more repeats steady it."""
    passes = level2_passes()
    stages = ["dag"] + [name for name, _ in passes] + ["translate"]
    print(f"our level 2 (basis {basis}): milliseconds in each stage, median of {repeat}, and its share of the whole")
    print("| row | threads | " + " | ".join(stages) + " | whole | not routing |")
    print("|---" * (len(stages) + 4) + "|")
    for mode in modes:
        set_threads(mode)
        for row in rows:
            prog, edges = tv.QProg(build(circuit(*row[:2]))), chips[row[2]]
            runs = [lambda k=k: tv.Transpiler([p for _, p in passes[:k]]).transpile(prog, edges, None, 2, None)
                    for k in range(len(passes) + 1)]
            runs.append(lambda: transpile(prog, edges, basis))
            for run in runs:
                run()  # warm-up
            # Round by round, so that a change of load falls on every stage alike.
            rounds = [[median_of(1, run) for run in runs] for _ in range(repeat)]
            ends = [statistics.median(times) for times in zip(*rounds)]
            spent = [ends[0]] + [max(0.0, b - a) for a, b in zip(ends, ends[1:])]
            whole = ends[-1]
            cells = [f"{1e3 * t:.1f} ({100 * t / whole:.0f}%)" for t in spent]
            rest = whole - spent[stages.index("routing")]
            print(f"| {label(row)} | {THREAD_NAMES[mode]} | " + " | ".join(cells) +
                  f" | {1e3 * whole:.1f} | {1e3 * rest:.1f} ({100 * rest / whole:.0f}%) |")


def show_passes(python, basis):
    cases = [("qft", n, chip_name(chip, n), basis) for n in SIZES for chip in ("grid", "hh57")]
    chips = {chip_name(chip, n): CHIPS[chip](n) for n in SIZES for chip in ("grid", "hh57")}
    peer = peer_results(python, 1, {"chips": chips, "passes": cases})
    for family, n, chip, basis in cases:
        print(f"{family} {n} on {chip}, basis {basis}: two-qubit gates / SWAPs after each pass")
        ours = stage_counts(tv.QProg(build(circuit(family, n))), chips[chip], basis)
        print("  ours: " + ", ".join(f"{name} {twoq}/{swaps}" for name, twoq, swaps in ours))
        theirs = peer.get(f"{family} {n} {chip} {basis} passes")
        if theirs:
            print(f"  peer L{LEVELS[0]}: " + ", ".join(f"{name} {twoq}/{swaps}" for name, twoq, swaps in theirs))


def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def ours_timed(prog, edges, basis, repeat):
    """[median s, two-qubit count] of our level 2."""
    transpile(prog, edges, basis)  # warm-up
    results = []
    times = wall_times(repeat, lambda: results.append(transpile(prog, edges, basis)))
    ops = results[-1].count_ops()
    assert set(ops) <= set(BASES[basis][0]), ops
    return [statistics.median(times), two_qubit_count(results[-1])]


def two_qubit_gates(prog):
    """The program's two-qubit gates in order as (name, qubits), a CZ's qubits sorted."""
    out = []
    for g in tv.DAGQCircuit.from_qprog(prog).gate_list():
        if g.qubits_num() == 2:
            out.append((g.name(), tuple(sorted(g.qubits())) if g.name() == "CZ" else tuple(g.qubits())))
    return out


def timed_rows(rows, programs, chips, basis, modes, repeat, python, levels=LEVELS, **peer_settings):
    """{mode: {row: [median s, two-qubit count]}} for ours and {mode: {row: [[s, count] per
    peer level]}} for the peer, each row timed on both sides one right after the other. A
    row is (program name, n, chip); programs[row[:2]] is the gate list both sides build.
    peer_settings go into every case list (e.g. seed)."""
    ours, peer = {}, {}
    for mode in modes:
        set_threads(mode)
        ours[mode], peer[mode] = {}, {}
        with Peer(python, repeat, mode, levels) as session:
            for row in rows:
                gates = programs[row[:2]]
                ours[mode][row] = ours_timed(tv.QProg(build(gates)), chips[row[2]], basis, repeat)
                theirs = session.ask({"chips": {row[2]: chips[row[2]]}, "timed": [[*row, basis]],
                                      "programs": {f"{row[0]} {row[1]}": gates}, **peer_settings})
                peer[mode][row] = [theirs.get(f"{row[0]} {row[1]} {row[2]} {basis} L{level}", [0, 0])
                                   for level in levels]
    return ours, peer


def label(row):
    return f"{row[0]}-{row[1]} {row[2]}"


def time_summary(rows, ours, peer, modes):
    """One line per thread mode: our time over the peer's first level's, median and worst,
    and the rows slower than half of it."""
    for m in modes:
        ratios = {label(r): ours[m][r][0] / peer[m][r][0][0] for r in rows if peer[m][r][0][0]}
        if not ratios:
            continue
        worst = max(ratios, key=ratios.get)
        slow = [f"{k} {v:.2f}" for k, v in ratios.items() if v > 0.5]
        print(f"  time ours/peer L{LEVELS[0]}, {THREAD_NAMES[m]}: median {statistics.median(ratios.values()):.2f}, "
              f"worst {ratios[worst]:.2f} ({worst}); above 0.5: {', '.join(slow) or 'none'}")


THREAD_NAMES = {"1": "1 thread", "all": f"{os.cpu_count()} threads"}


def goal_table(rows, chips, basis, modes, repeat, python):
    """Two-qubit counts of ours (with the chip in each listing) and the peer's levels and the
    wall times in each thread mode, then the summary."""
    programs = {row[:2]: circuit(*row[:2]) for row in rows}
    ours, peer = timed_rows(rows, programs, chips, basis, modes, repeat, python)
    set_threads("all")
    symmetric = peer_results(python, 1, {"chips": chips, "symmetric": list(chips)})
    listings = {chip: {name: symmetric.get(f"{chip} symmetric") if name == "both" and python else listing(edges)
                       for name, listing in LISTINGS.items()} for chip, edges in chips.items()}
    listed = {row: {name: two_qubit_gates(transpile(tv.QProg(build(programs[row[:2]])), edges, basis))
                    for name, edges in listings[row[2]].items()} for row in rows}
    names = list(LISTINGS)
    print(f"two-qubit gates (basis {basis}); ours level 2 with the chip listed {', '.join(names)}, the same two-qubit "
          f"gates on the same qubits in all ('same'), peer levels {LEVELS[0]} and {LEVELS[1]}; seconds, median of "
          f"{repeat}, ours with the chip listed {names[0]}; * where a count differs between thread modes")
    print("| row | " + " | ".join(f"ours {n}" for n in names) + " | same | L3 | L2 | ours/L3 | ours/L2 | " +
          " | ".join(f"{THREAD_NAMES[m]}: ours s | L3 s | L2 s | ours/L3" for m in modes) + " |")
    print("|---" * (len(names) + 7 + 4 * len(modes)) + "|")
    mark = lambda values: "*" if len(set(values)) > 1 else ""
    first = modes[0]
    worst, same = {}, {}
    for row in rows:
        counts = [len(listed[row][n]) for n in names]
        cnt, l3, l2 = ours[first][row][1], peer[first][row][0][1], peer[first][row][1][1]
        worst[row], same[row] = max([cnt] + counts), all(listed[row][n] == listed[row][names[0]] for n in names)
        cells = [label(row), f"{cnt}{mark(ours[m][row][1] for m in modes)}", *map(str, counts[1:]),
                 "yes" if same[row] else "no", f"{l3:.0f}{mark(peer[m][row][0][1] for m in modes)}",
                 f"{l2:.0f}{mark(peer[m][row][1][1] for m in modes)}", ratio(worst[row], l3), ratio(worst[row], l2)]
        for m in modes:
            t, t3, t2 = ours[m][row][0], peer[m][row][0][0], peer[m][row][1][0]
            cells += [f"{t:.3f}", f"{t3:.3f}", f"{t2:.3f}", ratio(t, t3)]
        print("| " + " | ".join(cells) + " |")

    print(f"\nsummary (ours: the most two-qubit gates over the listings)")
    if python:
        above = {label(r): worst[r] / peer[first][r][0][1] for r in rows if worst[r] > peer[first][r][0][1]}
        logs = [math.log(worst[r] / peer[first][r][0][1]) for r in rows if peer[first][r][0][1]]
        print(f"  ours/peer L{LEVELS[0]}: geometric mean {math.exp(statistics.fmean(logs)):.3f}; above it on "
              f"{len(above)} of {len(rows)} rows: " + (", ".join(f"{k} {v:.2f}" for k, v in above.items()) or "none"))
    for spelled, plain in SPELLINGS:
        pairs = [(r, (plain, *r[1:])) for r in rows if r[0] == spelled and (plain, *r[1:]) in worst]
        if pairs:
            line = lambda f: ", ".join(f"{r[1]} {r[2]} {f(r, p)}" for r, p in pairs)
            print(f"  {spelled}/{plain} two-qubit gates, ours (chip listed {names[0]}): " +
                  line(lambda r, p: ratio(ours[first][r][1], ours[first][p][1])))
            if python:
                print(f"  {spelled}/{plain} two-qubit gates, peer L{LEVELS[0]}: " +
                      line(lambda r, p: ratio(peer[first][r][0][1], peer[first][p][0][1])))
    differ = [f"{label(r)} ({'/'.join(str(len(listed[r][n])) for n in names)})" for r in rows if not same[r]]
    print(f"  listings ({', '.join(names)}) give the same two-qubit gates on the same qubits on "
          f"{len(rows) - len(differ)} of {len(rows)} rows; differ: {', '.join(differ) or 'none'}")
    if python:
        time_summary(rows, ours, peer, modes)


def routed_start(routed, pre):
    """The {logical: physical} layout a routing result started from: its final layout with
    the input's SWAP gates (which routing turns into relabellings; the programs here hold
    them only at their end) undone, then the SWAPs it inserted undone from the last."""
    final = dict(routed.final_layout)
    for gate in reversed(tv.DAGQCircuit.from_qprog(pre).gate_list()):
        if gate.name() == "SWAP":
            a, b = gate.qubits()
            final[a], final[b] = final[b], final[a]
    holder = {p: q for q, p in final.items()}
    for gate in reversed(tv.DAGQCircuit.from_qprog(routed.prog).gate_list()):
        if gate.name() == "SWAP":
            a, b = gate.qubits()
            holder[a], holder[b] = holder[b], holder[a]
    return {q: p for p, q in holder.items()}


def ours_gap(prog, edges, basis, layout):
    """Our counts after routing (two-qubit gates other than SWAP, SWAPs), the routed program
    translated at level 0 and the level-2 result, from `layout` (None: our own), with the
    layout routing started from."""
    pre = tv.Transpiler([tv.InitPass(), tv.OptimizationPass("pre")]).transpile(prog, edges, None, 2, None)
    routed = tv.RoutingPass().run(pre, edges, layout or {})
    gates = [(g.name(), g.qubits()) for g in tv.DAGQCircuit.from_qprog(routed.prog).gate_list()]
    return {"layout": layout or routed_start(routed, pre), "routed": routed_counts(gates, "SWAP"),
            "routed_basis": two_qubit_count(tv.transpile(routed.prog, None, None, 0, BASES[basis][0])),
            "final": two_qubit_count(transpile(prog, edges, basis, layout))}


def gap_table(rows, chips, basis, python):
    """Where the two-qubit gap comes from: each side from its own layout and from the other's,
    after routing (SWAPs, the routed program translated unoptimised) and at the end."""
    set_threads("all")
    ours = {row: ours_gap(tv.QProg(build(circuit(row[0], row[1]))), chips[row[2]], basis, None) for row in rows}
    spec = {"chips": chips, "gap": [[*row, basis, [ours[row]["layout"][q] for q in range(row[1])]] for row in rows]}
    peer = peer_results(python, 1, spec, "all")
    print(f"two-qubit gates (basis {basis}) after routing, translated unoptimised (SWAP = 3) / at the end, "
          f"and SWAPs (those right after a gate on the same pair, which merge into its block); ours level 2, "
          f"peer level {LEVELS[0]}; 'from theirs' = started from the other side's layout")
    print("| row | ours: swaps | routed | final | ours from theirs: swaps | routed | final | "
          "peer: swaps | routed | final | peer from ours: swaps | routed | final | final ours/peer |")
    print("|---" * 15 + "|")
    for row in rows:
        key = f"{row[0]} {row[1]} {row[2]} {basis}"
        own, given = peer.get(key + " gap own"), peer.get(key + " gap given")
        ours_from_theirs = ours_gap(tv.QProg(build(circuit(row[0], row[1]))), chips[row[2]], basis,
                                    dict(enumerate(own["layout"]))) if own else None
        cells = [f"{row[0]}-{row[1]} {row[2]}"]
        for r in (ours[row], ours_from_theirs, own, given):
            cells += [f'{r["routed"][1]} ({r["routed"][2]})', str(r["routed_basis"]), str(r["final"])] if r else ["-"] * 3
        cells.append(ratio(ours[row]["final"], own["final"]) if own else "-")
        print("| " + " | ".join(cells) + " |")


def check_distributions(basis, python):
    chips = {chip_name("grid", CHECK_SIZE): grid(CHECK_SIZE), "hh16": HEAVY_HEX_SMALL}
    checked = [(f, CHECK_SIZE, chip, basis) for f in FAMILIES for chip in chips]
    peer = peer_results(python, 1, {"chips": chips, "checked": checked})
    print(f"\nmeasured distributions after transpiling (largest difference to the untranspiled circuit's; "
          f"peer level {LEVELS[0]})")
    for family, n, chip, basis in checked:
        reference = distribution(measured(checked_circuit(family, n), n))
        ours = distribution(transpile(measured(checked_circuit(family, n), n), chips[chip], basis))
        line = f"  {family + ' ' + str(n):12s} {chip:7s} {basis:3s} ours {np.max(np.abs(ours - reference)):.1e}"
        theirs = peer.get(f"{family} {n} {chip} {basis} distribution")
        if theirs is not None:
            line += f"  peer {np.max(np.abs(np.array(theirs) - reference)):.1e}"
        print(line)


def run_calls(calls, repeat):
    print(f"\n{calls} run calls (1000 shots) per 12-qubit program: ms per call, of which transpile + fuse")
    for family in FAMILIES:
        prog = measured(circuit(family, 12), 12)
        per_call = median_of(repeat, lambda: [tv.CPUQVM().run(prog, 1000) for _ in range(calls)])
        prepare = median_of(repeat, lambda: [tv.transpile(prog, None, None, 2, None).collect_nq_blocks(4)
                                              for _ in range(calls)])
        print(f"  {family:9s} {1e3 * per_call / calls:8.2f} ms  {1e3 * prepare / calls:8.2f} ms "
              f"({100 * prepare / per_call:.0f}%)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    parser.add_argument("--basis", choices=sorted(BASES), default="cz")
    parser.add_argument("--threads", choices=["1", "all", "both"], default="both")
    parser.add_argument("--rows", help="regular expression over the row labels, e.g. 'qv-(20|27) hh'")
    parser.add_argument("--quick", action="store_true",
                        help="one thread, one run each, the 27-qubit rows unless --rows, no further tables")
    parser.add_argument("--calls", type=int, default=50, help="run calls per program in the last table")
    parser.add_argument("--passes", action="store_true", help="only the counts after each pass on QFT")
    parser.add_argument("--pass-times", action="store_true",
                        help="only our time in each pass at level 2, on the rows and thread modes asked for")
    parser.add_argument("--gap", action="store_true",
                        help="only the counts after routing and at the end, each side from both layouts")
    args = parser.parse_args()

    if args.passes:
        show_passes(args.peer, args.basis)
        return
    if args.quick:
        args.repeat, args.threads = 1, "1"
    rows = [(f, n, chip_name(chip, n)) for n in SIZES for f in FAMILIES for chip in CHIPS]
    if args.rows or args.quick:
        rows = [r for r in rows if re.search(args.rows or r"-27 ", label(r))]
    chips = {chip_name(chip, n): CHIPS[chip](n) for n in SIZES for chip in CHIPS}
    chips = {name: edges for name, edges in chips.items() if name in {r[2] for r in rows}}
    if args.gap:
        gap_table(rows, chips, args.basis, args.peer)
        return
    modes = ["1", "all"] if args.threads == "both" else [args.threads]
    if args.pass_times:
        pass_times(rows, chips, args.basis, modes, args.repeat)
        return
    goal_table(rows, chips, args.basis, modes, args.repeat, args.peer)
    if args.quick:
        return
    set_threads("all")
    check_distributions(args.basis, args.peer)
    run_calls(args.calls, args.repeat)


if __name__ == "__main__":
    main()
