"""Noise-free runs and every synthesis give the same bits on every call: twice in one process,
in a fresh interpreter, and on one thread or several."""
import hashlib
import inspect
import json
import subprocess
import sys

import numpy as np
import pytest

import tarvex3 as tv

CHIP = [[r * 4 + c, r * 4 + c + 1] for r in range(4) for c in range(3)] + \
       [[r * 4 + c, r * 4 + c + 4] for r in range(3) for c in range(4)]  # a 4x4 grid


def haar(dim, rng):
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / abs(np.diag(r)))


def wide_program(n=14, layers=24):
    """More than 10 qubits, so runs transpile and fuse it first, and a state large enough
    for the kernels to use threads. Its two- and three-qubit oracles reach the two-qubit
    synthesis, alone and inside the Shannon one, and are enough of them for a translation
    to spread them over threads."""
    rng = np.random.default_rng(7)
    c = tv.QCircuit()
    for layer in range(layers):
        for q in range(n):
            c << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        for q in range(layer % 2, n - 1, 2):
            c << tv.CNOT(q, q + 1)
        for width in (2, 2, 2, 2, 3):
            qubits = [int(q) for q in rng.choice(n, width, replace=False)]
            c << tv.QOracle(qubits, haar(2 ** width, rng))
        c << tv.TOFFOLI(layer % n, (layer + 4) % n, (layer + 8) % n)
    return c


def gate_text(circuit):
    """Every gate with its qubits and its parameters' exact bits."""
    return "\n".join(f"{g.name()} {g.qubits()} {g.is_dagger()} {[p.hex() for p in g.parameters()]}"
                     for g in circuit.gate_operations())


def digest(data):
    return hashlib.sha256(data if isinstance(data, bytes) else data.encode()).hexdigest()


def run_state(qvm_class):
    qvm = qvm_class()
    qvm.run(tv.QProg(wide_program()), 0)
    return qvm.result().state.tobytes()


def prepared():
    """The fused program's gates, oracle blocks' matrices included."""
    gates = tv.prepare_large_program(tv.QProg(wide_program())).to_circuit().gate_operations()
    return b"".join(f"{g.name()} {g.qubits()}".encode() + np.asarray(g.matrix(True)).tobytes() for g in gates)


def outputs():
    """Each row: an entry whose output must not change from call to call."""
    return {
        "CPUQVM.run": lambda: run_state(tv.CPUQVM),
        "CPUQVMFloat.run": lambda: run_state(tv.CPUQVMFloat),
        "prepare_large_program": prepared,
        "transpile": lambda: gate_text(
            tv.transpile(tv.QProg(wide_program()), CHIP, None, 2, ["CZ", "U3"]).to_circuit()),
        "decompose circuit": lambda: gate_text(tv.decompose(wide_program(), ["CNOT", "U3"])),
        "decompose matrix": lambda: gate_text(tv.decompose(haar(8, np.random.default_rng(1)), ["CZ", "RZ", "X1"])),
        "qs_decomposition": lambda: gate_text(tv.qs_decomposition(haar(16, np.random.default_rng(2)))),
        "TwoQubitBasisDecomposer": lambda: gate_text(
            tv.TwoQubitBasisDecomposer()(haar(4, np.random.default_rng(3)))),
    }


THREADS = (1, 4)


def all_digests():
    """Digest of every row on each thread count, the first count twice."""
    saved = tv.get_num_threads()
    out = {}
    try:
        for threads in THREADS + THREADS[:1]:
            tv.set_num_threads(threads)
            for name, make in outputs().items():
                out.setdefault(name, []).append(digest(make()))
    finally:
        tv.set_num_threads(saved)
    return out


CHILD = "\n".join(["import hashlib, json", "import numpy as np", "import tarvex3 as tv",
                   f"CHIP = {CHIP!r}", f"THREADS = {THREADS!r}"]
                  + [inspect.getsource(f) for f in (haar, wide_program, gate_text, digest, run_state, prepared,
                                                     outputs, all_digests)]
                  + ["print(json.dumps(all_digests()))"])


@pytest.fixture(scope="module")
def digests():
    here = all_digests()
    child = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    there = json.loads(child.stdout)
    return {name: here[name] + there[name] for name in outputs()}


@pytest.mark.parametrize("name", list(outputs()))
def test_same_bits_on_every_call_thread_count_and_process(digests, name):
    calls = [f"{where}, {threads} threads" for where in ("this process", "a fresh interpreter")
             for threads in THREADS + THREADS[:1]]
    assert len(set(digests[name])) == 1, dict(zip(calls, digests[name]))
