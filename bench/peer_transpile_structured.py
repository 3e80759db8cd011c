"""The circuits of transpile_structured.py through a public SDK's default transpile. Run
with the peer virtualenv's interpreter; prints one JSON line {"family / chip": [seconds, cx]}.

    PYTHONPATH=bench ~/.cache/peers-venv/bin/python bench/peer_transpile_structured.py [REPEAT]
"""
import json
import sys

from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import HGate, PhaseGate, SwapGate, XGate, ZGate
from qiskit.transpiler import CouplingMap

from structured_workloads import HEAVY_HEX_57, chips, families, wide_families
from timing import best_of

GATE = {"h": HGate, "x": XGate, "z": ZGate, "swap": SwapGate, "p": PhaseGate}


def build(n, gates):
    qc = QuantumCircuit(n)
    for name, controls, targets, params in gates:
        g = GATE[name](*params)
        qc.append(g.control(len(controls)) if controls else g, list(controls) + list(targets))
    return qc


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    peer_map = sorted(tuple(sorted(e)) for e in CouplingMap.from_heavy_hex(5).get_edges())
    assert sorted(set(peer_map)) == sorted(tuple(e) for e in HEAVY_HEX_57), "the heavy-hex numbering moved"
    out = {}
    rows = [(name, n, gates, chips(n)) for name, (n, gates) in families().items()]
    rows += [(name, n, gates, on) for name, (n, gates, on) in wide_families().items()]
    for name, n, gates, on in rows:
        qc = build(n, gates)
        for chip, edges in on.items():
            run = lambda: transpile(qc, coupling_map=edges, basis_gates=["cx", "u3"], seed_transpiler=7)
            seconds = best_of(repeat, run)
            out[f"{name} / {chip}"] = [seconds, run().count_ops().get("cx", 0)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
