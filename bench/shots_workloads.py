"""Workloads of the shot benchmark as plain gate lists, so that the toolkit and a peer
library build the same programs. Standard library only."""
from mps_workloads import brickwork as layered  # U3 layers between CX / CZ brickwork

NOISY_QUBITS = [12, 18]
NOISY_SHOTS = 1000
NOISE_P = 0.01  # one-qubit depolarizing on each qubit of every CZ
DEPTH = 10
SAMPLE_QUBITS = 20
SAMPLE_SHOTS = 10**6
# Amplitude damping after each X of X, H on every qubit, measured: sizes where the state
# kernels carry the threads, each 4x the last.
DAMPED_QUBITS = [18, 20, 22]
DAMPED_SHOTS = 8
DAMPING = 0.1


def wanted(label):
    """Whether a row runs: BENCH_ONLY, when set, keeps the rows whose label holds it."""
    import os
    return os.environ.get("BENCH_ONLY", "") in label


def jobs(threads_all):
    """(label, qubits, shots, noisy, threads) of every row, shared by the toolkit and the
    peer script. The sampled program also runs with no shot to time its simulation alone
    (the peer, which needs one shot, samples a single one)."""
    out = []
    for n in NOISY_QUBITS:
        for t in (1, threads_all):
            out.append((f"noisy layered {n}q {NOISY_SHOTS} shots, {t} thr", n, NOISY_SHOTS, True, t))
    for t in (1, threads_all):
        out.append((f"layered {SAMPLE_QUBITS}q, 0 shots, {t} thr", SAMPLE_QUBITS, 0, False, t))
        out.append((f"layered {SAMPLE_QUBITS}q, {SAMPLE_SHOTS} shots, {t} thr", SAMPLE_QUBITS, SAMPLE_SHOTS, False, t))
    return [job for job in out if wanted(job[0])]


def damped(n):
    """X then H on every qubit (the error follows each X)."""
    return [g for q in range(n) for g in (("x", [q], []), ("h", [q], []))]


def damped_jobs(threads_all):
    """(label, qubits, threads) of the amplitude-damping rows."""
    rows = [(f"damped X,H {n}q {DAMPED_SHOTS} shots, {t} thr", n, t) for n in DAMPED_QUBITS for t in (1, threads_all)]
    return [row for row in rows if wanted(row[0])]


# Read-out error on every qubit and no gate error: 6 layers of RY on every qubit and a
# CNOT brickwork, every qubit measured.
READ_OUT = [[0.97, 0.03], [0.05, 0.95]]
READ_OUT_LAYERS = 6
READ_OUT_ROWS = [(12, 1000), (12, 4000), (12, 16000), (16, 500), (18, 1000)]
# GHZ circuits with one-qubit depolarizing errors after each H and on each qubit of every
# CNOT (the peer takes the same channel as the tensor product of two), every qubit measured.
GHZ_P = (0.01, 0.02)
GHZ_ROWS = [(2, 20000), (5, 20000), (5, 80000), (8, 20000), (8, 80000)]
# A sampled noisy expectation of 16 Pauli terms of the 5-qubit GHZ circuit.
EXPECTATION_QUBITS, EXPECTATION_TERMS, EXPECTATION_SHOTS = 5, 16, 20000


def ry_layers(n, layers=READ_OUT_LAYERS, seed=3):
    import math
    import random
    rng = random.Random(seed * 100 + n)
    gates = []
    for layer in range(layers):
        gates += [("ry", (q,), (rng.uniform(-math.pi, math.pi),)) for q in range(n)]
        gates += [("cx", (q, q + 1), ()) for q in range(layer % 2, n - 1, 2)]
    return gates


def ghz(n):
    return [("h", (0,), ())] + [("cx", (q, q + 1), ()) for q in range(n - 1)]


def pauli_terms(n=EXPECTATION_QUBITS, count=EXPECTATION_TERMS, seed=4):
    """(coefficient, {qubit: letter}) of `count` distinct non-identity terms."""
    import random
    rng = random.Random(seed)
    terms = {}
    while len(terms) < count:
        letters = {q: rng.choice("IXYZ") for q in range(n)}
        key = tuple(sorted((q, c) for q, c in letters.items() if c != "I"))
        if key:
            terms[key] = round(rng.uniform(-1, 1), 3)
    return [(coef, dict(key)) for key, coef in terms.items()]


def issue_rows():
    """(label, kind, qubits, shots) of the read-out, GHZ and expectation rows."""
    rows = [(f"read-out RY/CX {n}q {shots} shots", "read-out", n, shots) for n, shots in READ_OUT_ROWS]
    rows += [(f"noisy GHZ {n}q {shots} shots", "ghz", n, shots) for n, shots in GHZ_ROWS]
    rows.append((f"noisy expectation {EXPECTATION_TERMS} terms {EXPECTATION_SHOTS} shots", "expectation",
                 EXPECTATION_QUBITS, EXPECTATION_SHOTS))
    return [row for row in rows if wanted(row[0])]
