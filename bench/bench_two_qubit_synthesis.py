"""Two-qubit synthesis into CZ and U4 gates, side by side with a peer decomposer.

Seeded sets of unitaries (Haar; local products; local.CZ.local; the c = 0 class; the
SWAP class), each also perturbed by exp(i eps H) for eps = 1e-9, 1e-6, 1e-3, go through
our TwoQubitBasisDecomposer and through the peer's TwoQubitBasisDecomposer(CZGate()),
which runs in the separate peers virtualenv (a subprocess; never imported here).

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_two_qubit_synthesis.py [--n 10000]
        [--repeat 1] [--peer-python ~/.cache/peers-venv/bin/python]

With --repeat R every set is timed R times on both sides and the shortest pass counts: on
a loaded machine the best pass is the figure least disturbed by the other processes.
"""
import os

# Idle BLAS worker threads spin and steal the cores being timed (here and in the peer).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse
import sys
import time

import numpy as np
from scipy.linalg import expm
from scipy.stats import unitary_group

import tarvex3 as tv
from timing import run_peer_npz

CZ = np.diag([1, 1, 1, -1]).astype(complex)
PAULI = [np.array(m, dtype=complex) for m in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]])]


def canonical(a, b, c):
    h = sum(w * np.kron(p, p) for w, p in zip((a, b, c), PAULI))
    return expm(1j * h)


def local(rng):
    return np.kron(unitary_group.rvs(2, random_state=rng), unitary_group.rvs(2, random_state=rng))


def families(n, seed):
    rng = np.random.default_rng(seed)
    swap = canonical(np.pi / 4, np.pi / 4, np.pi / 4)
    return {
        "haar": [unitary_group.rvs(4, random_state=rng) for _ in range(n)],
        "local": [local(rng) for _ in range(n)],
        "local.CZ.local": [local(rng) @ CZ @ local(rng) for _ in range(n)],
        "c=0": [local(rng) @ canonical(*sorted(rng.uniform(0, np.pi / 4, 2))[::-1], 0) @ local(rng) for _ in range(n)],
        "SWAP class": [local(rng) @ swap @ local(rng) for _ in range(n)],
    }


def perturb(us, eps, seed):
    rng = np.random.default_rng(seed)
    out = []
    for u in us:
        h = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
        out.append(expm(1j * eps * (h + h.conj().T) / 2) @ u)
    return out


def our_matrix(circuit):
    u = np.eye(4, dtype=complex)
    for g in circuit.gate_operations():
        if g.gate_type() == tv.GateType.CZ:
            u = CZ @ u
        else:
            m = g.matrix(True)
            u = (np.kron(np.eye(2), m) if g.target_qubits()[0] == 0 else np.kron(m, np.eye(2))) @ u
    return u


def phase_free_error(a, b):
    t = np.vdot(b.ravel(), a.ravel())
    return np.max(np.abs(a - (t / abs(t) if abs(t) else 1) * b))


PEER_SCRIPT = r"""
import sys, time, numpy as np
from qiskit.circuit.library import CZGate
from qiskit.quantum_info import Operator
from qiskit.synthesis import TwoQubitBasisDecomposer
data = np.load(sys.argv[1])
repeat = int(data["__repeat"])
dec = TwoQubitBasisDecomposer(CZGate())
out = {}
for key in data.files:
    if key == "__repeat":
        continue
    us = list(data[key])
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        circs = [dec(u) for u in us]
        best = min(best, time.perf_counter() - t0)
    out[key + "/time"] = np.array(best)
    out[key + "/cz"] = np.array([c.count_ops().get("cz", 0) for c in circs])
    errs = []
    for u, c in zip(us, circs):
        m = Operator(c).data  # qubit 0 is bit 0, as ours
        t = np.vdot(u.ravel(), m.ravel())
        errs.append(np.max(np.abs(m - t / abs(t) * u)))
    out[key + "/err"] = np.array(errs)
np.savez(sys.argv[2], **out)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--repeat", type=int, default=1, help="passes per set; the shortest counts")
    ap.add_argument("--peer-python", default=os.path.expanduser("~/.cache/peers-venv/bin/python"))
    args = ap.parse_args()

    sets = {}
    for name, us in families(args.n, args.seed).items():
        sets[name] = us
        for k, eps in enumerate((1e-9, 1e-6, 1e-3)):
            sets[f"{name} ~{eps:g}"] = perturb(us, eps, args.seed + k + 1)

    dec = tv.TwoQubitBasisDecomposer()
    ours = {}
    for key, us in sets.items():
        elapsed = float("inf")
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            circs = [dec(u) for u in us]
            elapsed = min(elapsed, time.perf_counter() - t0)
        cz = np.array([sum(g.gate_type() == tv.GateType.CZ for g in c.gate_operations()) for c in circs])
        err = np.array([phase_free_error(our_matrix(c), u) for c, u in zip(circs, us)])
        exact = np.array([np.max(np.abs(our_matrix(c) - u)) for c, u in zip(circs, us)])
        ours[key] = (elapsed, cz, err, exact)

    peer = run_peer_npz(args.peer_python, PEER_SCRIPT,
                        {"__repeat": np.array(args.repeat), **{k: np.array(v) for k, v in sets.items()}})

    print(f"{args.n} unitaries per set; times are whole-set Python calls (circuit included), "
          f"best of {args.repeat} pass(es)")
    print(f"{'set':24} {'us/call':>8} {'peer':>8} {'ratio':>6} {'maxCZ':>5} {'CZ=peer':>8} "
          f"{'err':>9} {'peer err':>9} {'phase err':>9}")
    for key, (elapsed, cz, err, exact) in ours.items():
        line = f"{key:24} {1e6 * elapsed / args.n:8.1f}"
        if peer is not None:
            pt = float(peer[key + "/time"])
            same = np.mean(cz == peer[key + "/cz"]) * 100
            line += f" {1e6 * pt / args.n:8.1f} {elapsed / pt:6.3f} {cz.max():5d} {same:7.1f}% "
            line += f"{err.max():9.1e} {peer[key + '/err'].max():9.1e}"
        else:
            line += f" {'-':>8} {'-':>6} {cz.max():5d} {'-':>8} {err.max():9.1e} {'-':>9}"
        print(line + f" {exact.max():9.1e}")


if __name__ == "__main__":
    sys.exit(main())
