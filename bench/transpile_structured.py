"""Multi-controlled gates, controlled SWAPs, Toffoli-Fredkin networks and Grover searches
transpiled at the default level to ["CNOT", "U3"], without a chip and on a line and a grid,
and Fourier transforms nearly as wide as a 57-node heavy-hex chip on it, beside a peer SDK's default transpile to ["cx", "u3"]: two-qubit gate totals and wall time.

    PYTHONPATH=build/dev/python .venv/bin/python bench/transpile_structured.py [--repeat R] [--peer PY]
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import tarvex3 as tv

from structured_workloads import chips, families, wide_families
from timing import best_of, peer_results

MAKE = {"h": tv.H, "x": tv.X, "z": tv.Z, "p": tv.P}


def program(gates):
    prog = tv.QProg()
    for name, controls, targets, params in gates:
        g = tv.SWAP(*targets) if name == "swap" else MAKE[name](*targets, *params)
        prog << (g.control(list(controls)) if controls else g)
    return prog


def two_qubit(prog):
    return sum(1 for g in prog.to_circuit().gate_operations() if g.qubits_num() == 2)


def structured_rows(repeat):
    """(family, chip) -> [seconds, two-qubit gates] of our default transpile."""
    out = {}
    rows = [(name, gates, chips(n)) for name, (n, gates) in families().items()]
    rows += [(name, gates, on) for name, (n, gates, on) in wide_families().items()]
    for name, gates, on in rows:
        prog = program(gates)
        for chip, edges in on.items():
            run = lambda: tv.transpile(prog, edges, basis_gates=["CNOT", "U3"])
            out[f"{name} / {chip}"] = [best_of(repeat, run), two_qubit(run())]
    return out


def main():
    repeat, peer = peer_results("peer_transpile_structured.py")
    ours = structured_rows(repeat)
    print(f"{'family / chip':32s} {'ours cx':>8s} {'peer cx':>8s} {'ours s':>8s} {'peer s':>8s}")
    total = [0, 0]
    for key, (seconds, cx) in ours.items():
        p = peer.get(key, [float("nan"), 0])
        total[0] += cx
        total[1] += p[1]
        print(f"{key:32s} {cx:8d} {p[1]:8d} {seconds:8.4f} {p[0]:8.4f}")
    print(f"{'total':32s} {total[0]:8d} {total[1]:8d}")


if __name__ == "__main__":
    main()
