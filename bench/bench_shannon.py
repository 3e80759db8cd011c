"""Shannon synthesis of n-qubit unitaries, side by side with a peer implementation.

Seeded Haar unitaries for n = 3..max and structured ones (multi-controlled U with the
target on the lowest and on the highest qubit, QFT, diagonal, permutation, block-diagonal) go through our qs_decomposition and through the
peer's qs_decomposition (once with both optimisations off, once with its defaults),
which runs in the separate peers virtualenv (a subprocess; never imported here).

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_shannon.py [--max-n 8] [--error-n 6] [--repeat 1]

With --repeat R every case is timed R times on both sides and the shortest run counts.
"""
import os

# Idle BLAS worker threads spin and steal the cores being timed (here and in the peer).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse
import sys
import time

import numpy as np
from scipy.stats import unitary_group

import tarvex3 as tv
from timing import run_peer_npz


def structured(n, rng):
    dim = 2**n
    mc = np.eye(dim, dtype=complex)
    mc[-2:, -2:] = unitary_group.rvs(2, random_state=rng)  # U on qubit 0 when qubits 1..n-1 are all 1
    w = np.exp(2j * np.pi / dim)
    qft = np.array([[w ** (i * j) for j in range(dim)] for i in range(dim)]) / np.sqrt(dim)
    diag = np.diag(np.exp(1j * rng.uniform(-np.pi, np.pi, dim)))
    perm = np.eye(dim)[rng.permutation(dim)].astype(complex)
    block = np.zeros((dim, dim), dtype=complex)
    block[: dim // 2, : dim // 2] = unitary_group.rvs(dim // 2, random_state=rng)
    block[dim // 2 :, dim // 2 :] = unitary_group.rvs(dim // 2, random_state=rng)
    top = np.eye(dim, dtype=complex)  # U on qubit n-1 when qubits 0..n-2 are all 1: blocks equal but for a pair
    top[np.ix_([dim // 2 - 1, dim - 1], [dim // 2 - 1, dim - 1])] = unitary_group.rvs(2, random_state=rng)
    return {"mc-U": mc, "QFT": qft, "diagonal": diag, "permutation": perm, "block-diag": block, "mc-U top": top}


def apply_gate(state, g, n):
    """state: (2,)*n + (dim,) tensor, axis n-1-q is qubit q; gate over its sorted qubits."""
    qs = sorted(g.qubits())
    m = g.matrix(True).reshape((2,) * (2 * len(qs)))
    # matrix(True) index bit k belongs to qs[k]; reshape puts the most significant bit first.
    axes_out = [n - 1 - q for q in reversed(qs)]
    k = len(qs)
    state = np.tensordot(m, state, axes=(list(range(k, 2 * k)), axes_out))
    return np.moveaxis(state, list(range(k)), axes_out)


def circuit_unitary(circuit, n):
    dim = 2**n
    state = np.eye(dim, dtype=complex).reshape((2,) * n + (dim,))
    for g in circuit.gate_operations():
        state = apply_gate(state, g, n)
    return state.reshape(dim, dim)


def two_qubit_count(circuit):
    return sum(1 for g in circuit.gate_operations() if g.qubits_num() == 2)


PEER_SCRIPT = r"""
import sys, time, numpy as np
from qiskit.synthesis import qs_decomposition
data = np.load(sys.argv[1])
repeat = int(data["__repeat"])
out = {}
for key in data.files:
    if key == "__repeat":
        continue
    u = data[key]
    for tag, opts in (("plain", dict(opt_a1=False, opt_a2=False)), ("opt", {})):
        best = float("inf")
        for _ in range(repeat):
            t0 = time.perf_counter()
            c = qs_decomposition(u, **opts)
            best = min(best, time.perf_counter() - t0)
        out[f"{key}/{tag}/time"] = np.array(best)
        ops = c.count_ops()
        out[f"{key}/{tag}/cx"] = np.array(ops.get("cx", 0) + ops.get("cz", 0))
np.savez(sys.argv[2], **out)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max-n", type=int, default=8)
    ap.add_argument("--error-n", type=int, default=6, help="largest n whose result is rebuilt and checked")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--repeat", type=int, default=1, help="runs per case; the shortest counts")
    ap.add_argument("--peer-python", default=os.path.expanduser("~/.cache/peers-venv/bin/python"))
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)

    cases = {}
    for n in range(3, args.max_n + 1):
        cases[f"haar n={n}"] = (n, unitary_group.rvs(2**n, random_state=rng))
    for name, u in structured(5, rng).items():
        cases[f"{name} n=5"] = (5, u)

    ours = {}
    for key, (n, u) in cases.items():
        elapsed = float("inf")
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            c = tv.qs_decomposition(u)
            elapsed = min(elapsed, time.perf_counter() - t0)
        err = np.max(np.abs(circuit_unitary(c, n) - u)) if n <= args.error_n else float("nan")
        ours[key] = (elapsed, two_qubit_count(c), err)

    peer = run_peer_npz(args.peer_python, PEER_SCRIPT,
                        {"__repeat": np.array(args.repeat), **{k: u for k, (_, u) in cases.items()}})

    print("two-qubit gate counts (CNOT + CZ), wall times in ms; err = max |ours - U| including phase")
    print(f"{'case':18} {'ours':>6} {'formula':>7} {'plain':>6} {'opt':>6} {'t ours':>8} {'t plain':>8} "
          f"{'t opt':>8} {'ratio':>6} {'err':>8}")
    for key, (elapsed, count, err) in ours.items():
        n = cases[key][0]
        formula = 9 * 4**n // 16 - 3 * 2**n // 2
        line = f"{key:18} {count:6d} {formula:7d}"
        if peer is not None:
            pp, po = (float(peer[f"{key}/{t}/time"]) for t in ("plain", "opt"))
            line += f" {int(peer[f'{key}/plain/cx']):6d} {int(peer[f'{key}/opt/cx']):6d}"
            line += f" {1e3 * elapsed:8.2f} {1e3 * pp:8.2f} {1e3 * po:8.2f} {elapsed / pp:6.3f}"
        else:
            line += f" {'-':>6} {'-':>6} {1e3 * elapsed:8.2f} {'-':>8} {'-':>8} {'-':>6}"
        print(line + f" {err:8.1e}")


if __name__ == "__main__":
    sys.exit(main())
