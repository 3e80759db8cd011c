"""One case of bench_simulator.py --peers through a public simulator; run only by that
script with the peer virtualenv's interpreter, one fresh process per case (so the peak
resident memory is the case's own).

    peer_simulator.py ENGINE FAMILY N THREADS REPEAT
        prints one JSON line {"times": [s, ...], "maxrss_kib": peak}
    peer_simulator.py ENGINE FAMILY N check
        prints the final state (re, im pairs; qubit k is bit k of an index)

ENGINE: qsim (single precision), aer-f64, aer-f32, lightning-f64, lightning-f32. Threads:
qsim's 't' option, the other simulator's max_parallel_threads, OMP_NUM_THREADS (set by
the caller) for the last.
"""
import json
import math
import sys
import time

import numpy as np

from simulator_workloads import circuit
from timing import peak_resident_kib

PRECISION = {"qsim": "f32", "aer-f64": "f64", "aer-f32": "f32", "lightning-f64": "f64", "lightning-f32": "f32"}


def u3(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


def little_endian(state, n):
    """A state indexed with qubit 0 as the most significant bit, re-indexed with qubit 0 least."""
    return np.asarray(state).reshape([2] * n).transpose(list(reversed(range(n)))).reshape(-1)


def qsim_engine(gates, n, threads):
    import cirq
    import qsimcirq

    q = cirq.LineQubit.range(n)
    make = {"h": lambda a: cirq.H(q[a]), "cx": lambda a, b: cirq.CNOT(q[a], q[b]),
            "cz": lambda a, b: cirq.CZ(q[a], q[b]), "swap": lambda a, b: cirq.SWAP(q[a], q[b]),
            "cp": lambda a, b, t: cirq.CZPowGate(exponent=t / math.pi)(q[a], q[b]),
            "u3": lambda a, *p: cirq.MatrixGate(u3(*p)).on(q[a]), "ccx": lambda a, b, t: cirq.CCX(q[a], q[b], q[t])}

    def gate(name, qubits, params):
        if name != "unitary":
            return make[name](*qubits, *params)
        # Bit k of the matrix's index is the k-th listed qubit; cirq reads its first qubit
        # as the highest bit.
        m = np.array([[complex(re, im) for re, im in row] for row in params])
        return cirq.MatrixGate(m).on(*(q[a] for a in reversed(qubits)))
    c = cirq.Circuit(gate(*g) for g in gates)
    sim = qsimcirq.QSimSimulator(qsim_options={"t": threads})
    return lambda: little_endian(sim.simulate(c, qubit_order=q).final_state_vector, n)


def aer_engine(precision):
    def engine(gates, n, threads):
        from qiskit_aer import AerSimulator

        from peer_circuits import build

        qc = build(gates, n)
        qc.save_statevector()
        sim = AerSimulator(method="statevector", precision=precision, max_parallel_threads=threads)
        return lambda: np.asarray(sim.run(qc).result().get_statevector())
    return engine


def lightning_engine(dtype):
    def engine(gates, n, threads):
        import pennylane as qml

        make = {"h": lambda a: qml.Hadamard(a), "cx": lambda a, b: qml.CNOT([a, b]), "cz": lambda a, b: qml.CZ([a, b]),
                "swap": lambda a, b: qml.SWAP([a, b]), "cp": lambda a, b, t: qml.ControlledPhaseShift(t, [a, b]),
                "u3": lambda a, *p: qml.U3(*p, wires=a), "rzz": lambda a, b, t: qml.IsingZZ(t, [a, b]),
                "rx": lambda a, t: qml.RX(t, a)}
        dev = qml.device("lightning.qubit", wires=n, c_dtype=dtype)

        @qml.qnode(dev)
        def final_state():
            for name, qubits, params in gates:
                make[name](*qubits, *params)
            return qml.state()
        return lambda: little_endian(final_state(), n)
    return engine


ENGINES = {"qsim": qsim_engine, "aer-f64": aer_engine("double"), "aer-f32": aer_engine("single"),
           "lightning-f64": lightning_engine(np.complex128), "lightning-f32": lightning_engine(np.complex64)}


def main():
    engine, family, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if sys.argv[4] == "check":
        state = ENGINES[engine](circuit(family, n), n, 1)()
        print(json.dumps([[z.real, z.imag] for z in state.tolist()]))
        return
    threads, repeat = int(sys.argv[4]), int(sys.argv[5])
    go = ENGINES[engine](circuit(family, n), n, threads)
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        go()
        times.append(time.perf_counter() - t0)
    print(json.dumps({"times": times, "maxrss_kib": peak_resident_kib()}))


if __name__ == "__main__":
    main()
