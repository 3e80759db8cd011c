"""The workloads of bench_transpile.py through a public SDK's preset pass managers at their
defaults, seeded; run only by bench_transpile.py --peer with the peer virtualenv's
interpreter (the caller sets the peer's thread count through its environment).

    peer_transpile.py REPEAT   reads one JSON case list a line, answers each with one JSON
                               line {key: result}

A case list holds {"chips": {name: edges}, "levels": [level, ...], "timed": [[family, n,
chip, basis]], "checked": [...], "passes": [...], "gap": [[family, n, chip, basis,
layout or null]]} and may hold "programs": {"family n": gate list}, the gates of a timed
case in place of the workload's, "measured": true to measure every qubit at the end of the
timed cases, "seed" in place of the fixed one, and "symmetric": [chip
name, ...], answered by "NAME symmetric": the chip's edges as the peer lists its coupling
map made symmetric (every coupler both ways, in its order). Timed cases give
"KEY L<level>": [median s, two-qubit count] (KEY is "family n chip basis"); checked cases
give the distribution of the measured outputs at the first level (bit k of an index =
bit k); pass cases give [pass name, two-qubit gates, SWAPs] after every pass that changed
either count at the first level; gap cases give, at the first level, from the peer's own
layout and from the given one (physical node of each qubit): {"layout", "routed":
routed_counts of the routed circuit, "routed_basis": two-qubit count of the routed circuit
translated with no optimisation, "final"}.
"""
import json
import statistics
import sys
import time

from qiskit import transpile
from qiskit.quantum_info import Statevector
from qiskit.transpiler import CouplingMap, StagedPassManager
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

from peer_circuits import build
from transpile_workloads import BASES, checked_circuit, circuit, routed_counts

SEED = 1


def run(qc, cmap, basis, level, seed=SEED, **kwargs):
    return transpile(qc, coupling_map=cmap, basis_gates=BASES[basis][1], optimization_level=level,
                     seed_transpiler=seed, **kwargs)


def run_counting(qc, cmap, basis, level):
    """[pass name, two-qubit gates, SWAPs] after each pass that changed them."""
    rows = []

    def count(pass_, dag, **_):
        twoq = sum(1 for node in dag.op_nodes() if len(node.qargs) == 2)
        swaps = dag.count_ops().get("swap", 0)
        if not rows or rows[-1][1:] != [twoq, swaps]:
            rows.append([pass_.name(), twoq, swaps])

    run(qc, cmap, basis, level, callback=count)
    return rows


def two_qubit_count(qc):
    return sum(1 for inst in qc.data if len(inst.qubits) == 2)


def gap(qc, cmap, basis, level, layout):
    """Counts after routing and at the end, from the given layout (None: the peer's own)."""
    pm = generate_preset_pass_manager(level, coupling_map=cmap, basis_gates=BASES[basis][1], seed_transpiler=SEED,
                                      initial_layout=layout)
    routed = StagedPassManager(["init", "layout", "routing"], init=pm.init, layout=pm.layout,
                               routing=pm.routing).run(qc)
    final = pm.run(qc)
    gates = [(inst.operation.name, [routed.find_bit(q).index for q in inst.qubits]) for inst in routed.data]
    return {"layout": final.layout.initial_index_layout(filter_ancillas=True),
            "routed": routed_counts(gates, "swap"),
            "routed_basis": two_qubit_count(transpile(routed, basis_gates=BASES[basis][1], optimization_level=0)),
            "final": two_qubit_count(final)}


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


def answer(repeat, spec):
    levels = spec.get("levels", [3])
    cmaps = {}
    for name, edges in spec["chips"].items():
        cmaps[name] = CouplingMap(edges)
        cmaps[name].make_symmetric()
    out = {}
    for name in spec.get("symmetric", []):
        out[f"{name} symmetric"] = [list(edge) for edge in cmaps[name].get_edges()]
    seed = spec.get("seed", SEED)
    for family, n, chip, basis in spec.get("timed", []):
        given = spec.get("programs", {}).get(f"{family} {n}")
        qc = build(given if given is not None else circuit(family, n), n, measure=spec.get("measured", False))
        for level in levels:
            run(qc, cmaps[chip], basis, level, seed)  # warm-up
            times, counts = [], []
            for _ in range(repeat):
                t0 = time.perf_counter()
                counts.append(two_qubit_count(run(qc, cmaps[chip], basis, level, seed)))
                times.append(time.perf_counter() - t0)
            out[f"{family} {n} {chip} {basis} L{level}"] = [statistics.median(times), statistics.median(counts)]
    for family, n, chip, basis in spec.get("checked", []):
        qc = build(checked_circuit(family, n), n, measure=True)
        out[f"{family} {n} {chip} {basis} distribution"] = distribution(run(qc, cmaps[chip], basis, levels[0]))
    for family, n, chip, basis in spec.get("passes", []):
        out[f"{family} {n} {chip} {basis} passes"] = run_counting(build(circuit(family, n), n), cmaps[chip], basis,
                                                                  levels[0])
    for family, n, chip, basis, layout in spec.get("gap", []):
        qc = build(circuit(family, n), n)
        key = f"{family} {n} {chip} {basis}"
        out[key + " gap own"] = gap(qc, cmaps[chip], basis, levels[0], None)
        if layout:
            out[key + " gap given"] = gap(qc, cmaps[chip], basis, levels[0], layout)
    return out


def main():
    repeat = int(sys.argv[1])
    for line in sys.stdin:
        print(json.dumps(answer(repeat, json.loads(line))), flush=True)


if __name__ == "__main__":
    main()
