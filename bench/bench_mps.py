"""Matrix-product-state simulator timings: GHZ and nearest-neighbour chains, random
brickwork of growing depth, long-range Fourier ladders, shot sampling and noisy chains,
single threaded, end to end (run plus result); marginals of three far-apart qubits after
brickwork (a run of no shots plus pmeasure), and brickwork evolution alone (a run of no
shots). With --peer the same workloads run
through a public matrix-product-state simulator in its own interpreter.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_mps.py [--repeat 3] [--peer ~/.cache/peers-venv/bin/python]
"""
import argparse
import json
import os
import subprocess

import tarvex3 as tv
import mps_workloads as W
from timing import median_of


def build(gates, n, measure):
    prog = tv.QProg()
    for name, qubits, params in gates:
        if name == "h":
            prog << tv.H(*qubits)
        elif name == "cx":
            prog << tv.CNOT(*qubits)
        elif name == "cz":
            prog << tv.CZ(*qubits)
        elif name == "cp":
            prog << tv.CP(*qubits, *params)
        else:  # u(theta, phi, lambda)
            prog << tv.U3(qubits[0], *params)
    if measure:
        for q in range(n):
            prog << tv.QMeasure(q, q)
    return prog


def workloads():
    """(key, n, gate count, program, shots, noise model)."""
    for n in W.GHZ:
        g = W.ghz(n)
        yield f"GHZ {n}q 1000 shots", n, len(g), build(g, n, True), 1000, None
    for n, depth in W.BRICKWORK:
        g = W.brickwork(n, depth)
        yield f"brickwork {n}q depth {depth}", n, len(g), build(g, n, True), 100, None
    for n in W.LADDER:
        g = W.ladder(n)
        yield f"Fourier ladder {n}q", n, len(g), build(g, n, True), 100, None
    for shots in W.SHOTS:
        g = W.ghz(50)
        yield f"GHZ 50q {shots} shots", 50, len(g), build(g, 50, True), shots, None
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(W.NOISE_P), tv.GateType.CNOT)
    for n in W.NOISY:
        g = W.noisy_chain(n)
        yield f"noisy chain {n}q {W.NOISY_SHOTS} shots", n, len(g), build(g, n, True), W.NOISY_SHOTS, model


def pmeasure_rows():
    """(key, n, gate count, program, qubits read)."""
    for n in W.PMEASURE:
        g = W.brickwork(n, W.PMEASURE_DEPTH)
        yield f"pmeasure 3 of {n}q depth {W.PMEASURE_DEPTH}", n, len(g), build(g, n, False), W.pmeasured(n)
    for n, depth in W.EVOLUTION:
        g = W.brickwork(n, depth)
        yield f"evolution {n}q depth {depth}", n, len(g), build(g, n, False), []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer", help="python of the peer virtualenv")
    args = parser.parse_args()
    peer = {}
    if args.peer:
        here = os.path.dirname(os.path.abspath(__file__))
        done = subprocess.run([args.peer, os.path.join(here, "peer_mps.py"), str(args.repeat)], check=True,
                              capture_output=True, text=True, cwd=here)
        peer = json.loads(done.stdout.strip().splitlines()[-1])
    print(f"{'workload':32s} {'toolkit s':>10s} {'us/gate':>8s} {'bond':>5s} {'peer s':>10s} {'peer/toolkit':>12s}")
    for key, n, count, prog, shots, model in workloads():
        qvm = tv.MPSQVM()
        t = median_of(args.repeat, lambda: qvm.run(prog, shots, model) if model else qvm.run(prog, shots))
        p = peer.get(key)
        ratio = f"{p / t:12.2f}" if p else f"{'-':>12s}"
        ptxt = f"{p:10.4f}" if p else f"{'-':>10s}"
        print(f"{key:32s} {t:10.4f} {1e6 * t / count:8.2f} {qvm.max_bond_dimension():5d} {ptxt} {ratio}")
    for key, n, count, prog, qubits in pmeasure_rows():
        qvm = tv.MPSQVM()
        t = median_of(args.repeat, lambda: (qvm.run(prog, 0), qubits and qvm.pmeasure(qubits)))
        read = median_of(args.repeat, lambda: qvm.pmeasure(qubits)) if qubits else None
        p = peer.get(key)
        ratio = f"{p / t:12.2f}" if p else f"{'-':>12s}"
        ptxt = f"{p:10.4f}" if p else f"{'-':>10s}"
        alone = f"   (pmeasure alone {read:.4f} s)" if qubits else ""
        print(f"{key:32s} {t:10.4f} {1e6 * t / count:8.2f} {qvm.max_bond_dimension():5d} {ptxt} {ratio}{alone}")


if __name__ == "__main__":
    main()
