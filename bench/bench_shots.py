"""Per-shot programs and shot sampling, end to end: 1000 shots of a layered program under
depolarizing noise on every CZ (12 and 18 qubits), the same under a calibration table (each
qubit and each neighbouring pair its own error on every kind; toolkit only), a noiseless 20-qubit layered
program measured on every qubit, simulated alone (0 shots) and with 10^6 shots sampled, and
8 shots of X, H on every qubit with amplitude damping after each X (18, 20, 22 qubits).
Each on one thread and on all of them. With --peer the same workloads run through a public
simulator in the peer virtualenv, in a separate process, and the ratios are printed.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_shots.py [--repeat 3] \\
        [--peer ~/.cache/peers-venv/bin/python]

BENCH_ONLY=damped (any part of a label) runs only the rows whose label holds it.
"""
import os

import tarvex3 as tv

import shots_workloads as W
from timing import median_of, peer_results


GATES = {"cz": tv.CZ, "cx": tv.CNOT, "x": tv.X, "h": tv.H}


def build(gates, n):
    prog = tv.QProg()
    for name, qubits, params in gates:
        if name == "u":
            prog << tv.U3(qubits[0], *params)
        elif name == "ry":
            prog << tv.RY(qubits[0], *params)
        else:
            prog << GATES[name](*qubits)
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


def run(repeat, threads_all):
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(W.NOISE_P), tv.GateType.CZ)
    out = {}
    for label, n, shots, noisy, threads in W.jobs(threads_all):
        prog = build(W.layered(n, W.DEPTH), n)
        tv.set_num_threads(threads)
        out[label] = median_of(repeat, lambda: tv.CPUQVM().run(prog, shots, model if noisy else tv.NoiseModel()))
    for n in W.NOISY_QUBITS:
        if not W.wanted(f"calibrated layered {n}q"):
            continue
        prog, table = build(W.layered(n, W.DEPTH), n), calibrated(n)
        tv.set_num_threads(1)
        out[f"calibrated layered {n}q {W.NOISY_SHOTS} shots, 1 thr"] = median_of(
            repeat, lambda: tv.CPUQVM().run(prog, W.NOISY_SHOTS, table))
    damping = tv.NoiseModel()
    damping.add_all_qubit_quantum_error(tv.amplitude_damping_error(W.DAMPING), tv.GateType.X)
    for label, n, threads in W.damped_jobs(threads_all):
        prog = build(W.damped(n), n)
        tv.set_num_threads(threads)
        out[label] = median_of(repeat, lambda: tv.CPUQVM().run(prog, W.DAMPED_SHOTS, damping))
    out.update(issue_rows(repeat))
    return out


def issue_rows(repeat):
    """Read-out errors alone, small noisy GHZ circuits and a sampled noisy expectation, at the
    default thread count (the peer at its defaults)."""
    tv.set_num_threads(int(os.environ["BENCH_THREADS"]))
    read_out = tv.NoiseModel()
    read_out.add_all_qubit_read_out_error(W.READ_OUT)
    depolarizing = tv.NoiseModel()
    depolarizing.add_all_qubit_quantum_error(tv.depolarizing_error(W.GHZ_P[0]), tv.GateType.H)
    depolarizing.add_all_qubit_quantum_error(tv.depolarizing_error(W.GHZ_P[1]), tv.GateType.CNOT)
    out = {}
    for label, kind, n, shots in W.issue_rows():
        if kind == "read-out":
            prog = build(W.ry_layers(n), n)
            out[label] = median_of(repeat, lambda: tv.CPUQVM().run(prog, shots, read_out))
        elif kind == "ghz":
            prog = build(W.ghz(n), n)
            out[label] = median_of(repeat, lambda: tv.CPUQVM().run(prog, shots, depolarizing))
        else:
            prog = build(W.ghz(n), n)
            op = tv.PauliOperator({" ".join(f"{c}{q}" for q, c in letters.items()): coef
                                   for coef, letters in W.pauli_terms()})
            out[label] = median_of(repeat, lambda: tv.expval_pauli_operator(prog, op, shots, depolarizing))
    return out


def calibrated(n):
    """Each qubit its own error on U3, each neighbouring pair its own on CZ and CNOT, over
    an all-qubit one: the lookups a model from a chip's calibration table makes."""
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(W.NOISE_P), [tv.GateType.U3, tv.GateType.CZ])
    for q in range(n):
        model.add_quantum_error(tv.depolarizing_error(W.NOISE_P * (1 + q / n)), tv.GateType.U3, [q])
    for q in range(n - 1):
        model.add_quantum_error(tv.depolarizing_error(W.NOISE_P * (1 + q / n)), [tv.GateType.CZ, tv.GateType.CNOT],
                                [q, q + 1])
    return model


def main():
    threads_all = int(os.environ.get("BENCH_THREADS", os.cpu_count()))
    os.environ["BENCH_THREADS"] = str(threads_all)
    repeat, peer = peer_results("peer_shots.py")
    ours = run(repeat, threads_all)
    print(f"{'workload':44s} {'toolkit s':>10s} {'peer s':>10s} {'peer/toolkit':>13s}")
    for key, t in ours.items():
        p = peer.get(key)
        print(f"{key:44s} {t:10.4f} {p if p is not None else float('nan'):10.4f} "
              f"{(p / t) if p else float('nan'):13.2f}")


if __name__ == "__main__":
    main()
