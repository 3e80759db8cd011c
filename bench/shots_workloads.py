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
