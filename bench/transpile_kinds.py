"""Two-qubit kinds and widths at the default level, beside a public peer SDK at its defaults.

Three tables, each row the same seeded programs on both sides (ours in process, the peer
in its own virtualenv through a subprocess; never imported here):

- "lone": H(0) H(1) <gate> H(0) for gates of the CZ class and gates that are one-qubit
  gates only, without a chip and on the coupler [0, 1], into {CNOT, U3}: two-qubit gates
  and all gates.
- "bases": random 3- and 5-qubit programs (CNOT, CZ, CP, RZZ, CRX and one-qubit gates;
  no SWAP, which the peer drops without a chip and ours writes) without a chip and on a
  5-node line, into {K, U3} for each two-qubit kind K the
  peer names too: two-qubit gates, all gates and the median time per program.
- "width": random 4- to 7-qubit programs on a 64-node line and an 8x8 grid: the largest
  chip node used plus one, ours at levels 1 and 2 (the peer at its default level), and the
  two-qubit totals (ours at both levels).

    PYTHONPATH=build/dev/python .venv/bin/python bench/transpile_kinds.py [--peer PYTHON]
        [--repeat 3] [--programs 10] [--tables lone,bases,width]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import tarvex3 as tv

PI = np.pi
LONE = {
    "CP(pi)": ("CP", [0, 1], [PI]),
    "CRZ(pi)": ("CRZ", [0, 1], [PI]),
    "RZZ(pi/2)": ("RZZ", [0, 1], [PI / 2]),
    "CRX(pi)": ("CRX", [0, 1], [PI]),
    "CRZ(0)": ("CRZ", [0, 1], [0.0]),
    "CP(2pi)": ("CP", [0, 1], [2 * PI]),
    "RZZ(pi)": ("RZZ", [0, 1], [PI]),
    "CP(0.7)": ("CP", [0, 1], [0.7]),
}
# our basis kind -> the peer's name
KINDS = {"CNOT": "cx", "ISWAP": "iswap", "SQISWAP": "siswap", "RXX": "rxx", "RZZ": "rzz", "CU": "cu", "CRZ": "crz",
         "CP": "cp"}
PEER_NAMES = {"H": "h", "X": "x", "S": "s", "T": "t", "RX": "rx", "RY": "ry", "RZ": "rz", "U3": "u",
              "CNOT": "cx", "CZ": "cz", "CP": "cp", "RZZ": "rzz", "SWAP": "swap", "CRX": "crx", "CRZ": "crz"}


def random_program(n, gates, seed):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(gates):
        if rng.random() < 0.45:
            kind = ["H", "S", "T", "RX", "RY", "RZ", "U3"][rng.integers(7)]
            params = list(rng.uniform(-PI, PI, 3 if kind == "U3" else 1 if kind.startswith("R") else 0))
            out.append((kind, [int(rng.integers(n))], params))
        else:
            kind = ["CNOT", "CZ", "CP", "RZZ", "CRX"][rng.integers(5)]
            a, b = (int(q) for q in rng.choice(n, 2, replace=False))
            out.append((kind, [a, b], [float(rng.uniform(-PI, PI))] if kind in ("CP", "RZZ", "CRX") else []))
    return out


def ours_program(gates, measure=True):
    prog = tv.QProg()
    for g in gates:
        prog << getattr(tv, g[0])(*g[1], *g[2])
    if measure:
        for q in sorted({q for _, qs, _ in gates for q in qs}):
            prog << tv.QMeasure(q, q)
    return prog


def ours_counts(out):
    twoq = sum(1 for g in out.gate_operations() if len(g.qubits()) == 2)
    total = sum(1 for _ in out.gate_operations())
    return twoq, total


def width(out):
    used = [q for g in out.gate_operations() for q in g.qubits()]
    return max(used) + 1 if used else 0


PEER_SCRIPT = r'''
import json, statistics, sys, time
from qiskit import QuantumCircuit, transpile
from qiskit.transpiler import CouplingMap
cases = json.load(open(sys.argv[1]))
out = {}
for key, case in cases.items():
    gates, n, edges, basis, repeat = case["gates"], case["n"], case["edges"], case["basis"], case["repeat"]
    qc = QuantumCircuit(n)
    for name, qubits, params in gates:
        getattr(qc, name)(*params, *qubits)
    if case.get("measure"):
        qc.measure_all()
    cmap = CouplingMap(edges) if edges else None
    if cmap is not None:
        cmap.make_symmetric()
    times, res = [], None
    try:
        for _ in range(repeat):
            t = time.perf_counter()
            res = transpile(qc, coupling_map=cmap, basis_gates=basis, seed_transpiler=1)
            times.append(time.perf_counter() - t)
    except Exception as e:  # a basis the peer refuses
        out[key] = None
        continue
    ops = [(inst.operation.name, [res.find_bit(q).index for q in inst.qubits]) for inst in res.data
           if inst.operation.name not in ("measure", "barrier")]
    twoq = sum(1 for _, q in ops if len(q) == 2)
    used = [q for name, qs in ops for q in qs]
    # the peer keeps every chip node; the width is that of the nodes its gates use
    out[key] = [statistics.median(times), twoq, len(ops), (max(used) + 1) if used else 0]
json.dump(out, open(sys.argv[2], "w"))
'''


def peer_gate(kind, qubits, params):
    return [PEER_NAMES[kind], qubits, params]


def run_peer(peer, cases):
    if not peer or not cases:
        return {}
    with tempfile.TemporaryDirectory() as d:
        src, dst, script = (os.path.join(d, f) for f in ("in.json", "out.json", "peer.py"))
        json.dump(cases, open(src, "w"))
        open(script, "w").write(PEER_SCRIPT)
        subprocess.run([peer, script, src, dst], check=True, env={**os.environ, "PYTHONPATH": ""})
        return json.load(open(dst))


def timed(repeat, fn):
    times, res = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        res = fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times), res


def lone_table(args):
    rows, cases = [], {}
    for name, (kind, qubits, params) in LONE.items():
        gates = [("H", [0], []), ("H", [1], []), (kind, qubits, params), ("H", [0], [])]
        for chip_name, chip in (("none", None), ("[0,1]", [[0, 1]])):
            out = tv.transpile(ours_program(gates, False), chip, None, 2, ["CNOT", "U3"])
            key = f"{name} {chip_name}"
            rows.append((key, ours_counts(out)))
            cases[key] = {"gates": [peer_gate(*g) for g in gates], "n": 2, "edges": chip, "basis": ["cx", "u3"],
                          "repeat": 1}
    peer = run_peer(args.peer, cases)
    print("\nlone two-qubit gates into {CNOT, U3}, default level: two-qubit / all gates")
    print(f"{'gate chip':<22}{'ours':>10}{'peer':>10}")
    for key, (twoq, total) in rows:
        p = peer.get(key)
        print(f"{key:<22}{f'{twoq}/{total}':>10}{(f'{p[1]}/{p[2]}' if p else '-'):>10}")


def bases_table(args):
    line5 = [[q, q + 1] for q in range(4)]
    programs = {n: [random_program(n, 12 * n, 100 * n + s) for s in range(args.programs)] for n in (3, 5)}
    rows, cases = [], {}
    for kind, peer_kind in KINDS.items():
        for n, progs in programs.items():
            for chip_name, chip in (("none", None), ("line5", line5)):
                twoq = total = 0
                times = []
                for s, gates in enumerate(progs):
                    prog = ours_program(gates)
                    t, out = timed(args.repeat, lambda: tv.transpile(prog, chip, None, 2, [kind, "U3"]))
                    a, b = ours_counts(out)
                    twoq, total = twoq + a, total + b
                    times.append(t)
                    cases[f"{kind} {n} {chip_name} {s}"] = {
                        "gates": [peer_gate(*g) for g in gates], "n": n, "edges": chip, "basis": [peer_kind, "u3"],
                        "repeat": args.repeat, "measure": True}
                rows.append((kind, n, chip_name, twoq, total, sum(times)))
    peer = run_peer(args.peer, cases)
    print(f"\nrandom programs ({args.programs} each) into {{K, U3}} at the default level: totals")
    print(f"{'K':<7}{'n':>3} {'chip':<6}{'ours 2q':>9}{'peer 2q':>9}{'ours all':>10}{'peer all':>10}"
          f"{'ours s':>9}{'peer s':>9}")
    for kind, n, chip_name, twoq, total, t in rows:
        got = [peer.get(f"{kind} {n} {chip_name} {s}", "absent") for s in range(args.programs)]
        if any(g is None for g in got):
            tail = f"{'refused':>9}{total:>10}{'-':>10}{t:>9.3f}{'-':>9}"
        elif all(g != "absent" for g in got):
            p2, pa, pt = sum(g[1] for g in got), sum(g[2] for g in got), sum(g[0] for g in got)
            tail = f"{p2:>9}{total:>10}{pa:>10}{t:>9.3f}{pt:>9.3f}"
        else:
            tail = f"{'-':>9}{total:>10}{'-':>10}{t:>9.3f}{'-':>9}"
        print(f"{kind:<7}{n:>3} {chip_name:<6}{twoq:>9}" + tail)


def width_table(args):
    chips = {"line64": [[q, q + 1] for q in range(63)], "grid8x8": tv.generate_topology("square", 49)}
    rows, cases = [], {}
    for chip_name, chip in chips.items():
        for n in (4, 5, 6, 7):
            w1 = w2 = wider = t1 = t2 = 0
            times = []
            for s in range(args.programs):
                gates = random_program(n, 4 * n, 7000 + 97 * n + s)
                prog = ours_program(gates)
                first = tv.transpile(prog, chip, None, 1, ["CNOT", "U3"])
                a = width(first)
                t, out = timed(args.repeat, lambda: tv.transpile(prog, chip, None, 2, ["CNOT", "U3"]))
                b = width(out)
                w1, w2, wider = max(w1, a), max(w2, b), wider + (b > a)
                t1 += ours_counts(first)[0]
                t2 += ours_counts(out)[0]
                times.append(t)
                cases[f"{chip_name} {n} {s}"] = {"gates": [peer_gate(*g) for g in gates], "n": n, "edges": chip,
                                                 "basis": ["cx", "u3"], "repeat": args.repeat, "measure": True}
            rows.append((chip_name, n, w1, w2, wider, t1, t2, sum(times)))
    peer = run_peer(args.peer, cases)
    print(f"\nrandom small programs ({args.programs} each), widest result (largest node used + 1)")
    print(f"{'chip':<9}{'n':>3}{'L1':>5}{'L2':>5}{'L2>L1':>7}{'peer':>6}{'L1 2q':>7}{'L2 2q':>7}{'peer 2q':>9}"
          f"{'ours s':>9}{'peer s':>9}")
    for chip_name, n, w1, w2, wider, t1, t2, t in rows:
        got = [peer.get(f"{chip_name} {n} {s}") for s in range(args.programs)]
        p_width, p_2q, p_s = (max(g[3] for g in got), sum(g[1] for g in got), f"{sum(g[0] for g in got):.3f}") \
            if all(got) else ("-", "-", "-")
        print(f"{chip_name:<9}{n:>3}{w1:>5}{w2:>5}{wider:>7}{p_width:>6}{t1:>7}{t2:>7}{p_2q:>9}{t:>9.3f}{p_s:>9}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--peer", help="python of the peer virtualenv")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--programs", type=int, default=10)
    parser.add_argument("--tables", default="lone,bases,width")
    args = parser.parse_args()
    tables = {"lone": lone_table, "bases": bases_table, "width": width_table}
    for name in args.tables.split(","):
        tables[name](args)


if __name__ == "__main__":
    main()
