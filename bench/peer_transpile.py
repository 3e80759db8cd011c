"""The workloads of bench_transpile.py through a public SDK's preset pass manager at level 2,
seeded; run only by bench_transpile.py --peer with the peer virtualenv's interpreter.

    peer_transpile.py REPEAT CASES.json   prints one JSON line {key: result}

CASES.json holds {"chips": {name: edges}, "timed": [[family, n, chip, basis]],
"checked": [[family, n, chip, basis]], "passes": [[family, n, chip, basis]]}. Timed cases
give [median s, two-qubit count] at equal effort (two layout and two swap trials) and with
the peer's defaults; checked cases give the distribution of the measured outputs (bit k of
an index = bit k); pass cases give [pass name, two-qubit gates, SWAPs] after every pass
that changed either count, at equal effort.
"""
import json
import statistics
import sys
import time

from qiskit import transpile
from qiskit.quantum_info import Statevector
from qiskit.transpiler import CouplingMap
from qiskit.transpiler.preset_passmanagers import builtin_plugins

from peer_circuits import build
from transpile_workloads import BASES, checked_circuit, circuit

DEFAULT_TRIALS = builtin_plugins._get_trial_count


def set_effort(equal):
    builtin_plugins._get_trial_count = (lambda default_trials=5: 2) if equal else DEFAULT_TRIALS


def run(qc, cmap, basis):
    return transpile(qc, coupling_map=cmap, basis_gates=BASES[basis][1], optimization_level=2, seed_transpiler=1)


def run_counting(qc, cmap, basis):
    """[pass name, two-qubit gates, SWAPs] after each pass that changed them."""
    rows = []

    def count(pass_, dag, **_):
        twoq = sum(1 for node in dag.op_nodes() if len(node.qargs) == 2)
        swaps = dag.count_ops().get("swap", 0)
        if not rows or rows[-1][1:] != [twoq, swaps]:
            rows.append([pass_.name(), twoq, swaps])

    transpile(qc, coupling_map=cmap, basis_gates=BASES[basis][1], optimization_level=2, seed_transpiler=1,
              callback=count)
    return rows


def two_qubit_count(qc):
    return sum(1 for inst in qc.data if len(inst.qubits) == 2)


def distribution(qc):
    """Exact distribution of the classical bits: final measurements taken off, the state
    read on the measured qubits in bit order."""
    where = {}
    body = qc.copy_empty_like()
    for inst in qc.data:
        if inst.operation.name == "measure":
            where[qc.find_bit(inst.clbits[0]).index] = qc.find_bit(inst.qubits[0]).index
        else:
            body.append(inst)
    return Statevector(body).probabilities([where[c] for c in sorted(where)]).tolist()


def main():
    repeat = int(sys.argv[1])
    spec = json.loads(open(sys.argv[2]).read())
    cmaps = {}
    for name, edges in spec["chips"].items():
        cmaps[name] = CouplingMap(edges)
        cmaps[name].make_symmetric()
    out = {}
    for family, n, chip, basis in spec["timed"]:
        qc = build(circuit(family, n), n)
        for label in ("equal", "default"):
            set_effort(label == "equal")
            run(qc, cmaps[chip], basis)  # warm-up
            times, counts = [], []
            for _ in range(repeat):
                t0 = time.perf_counter()
                counts.append(two_qubit_count(run(qc, cmaps[chip], basis)))
                times.append(time.perf_counter() - t0)
            out[f"{family} {n} {chip} {basis} {label}"] = [statistics.median(times), statistics.median(counts)]
    set_effort(True)
    for family, n, chip, basis in spec["checked"]:
        qc = build(checked_circuit(family, n), n, measure=True)
        out[f"{family} {n} {chip} {basis} distribution"] = distribution(run(qc, cmaps[chip], basis))
    for family, n, chip, basis in spec.get("passes", []):
        out[f"{family} {n} {chip} {basis} passes"] = run_counting(build(circuit(family, n), n), cmaps[chip], basis)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
