"""The circuits of transpile_structured.py through a public SDK's default transpile. Run
with the peer virtualenv's interpreter; prints one JSON line {"family / chip": [seconds, cx]}.

    PYTHONPATH=bench ~/.cache/peers-venv/bin/python bench/peer_transpile_structured.py [REPEAT]
"""
import json
import sys

from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import HGate, SwapGate, XGate, ZGate

from structured_workloads import chips, families
from timing import best_of

GATE = {"h": HGate, "x": XGate, "z": ZGate, "swap": SwapGate}


def build(n, gates):
    qc = QuantumCircuit(n)
    for name, controls, targets, _ in gates:
        g = GATE[name]()
        qc.append(g.control(len(controls)) if controls else g, list(controls) + list(targets))
    return qc


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    out = {}
    for name, (n, gates) in families().items():
        qc = build(n, gates)
        for chip, edges in chips(n).items():
            run = lambda: transpile(qc, coupling_map=edges, basis_gates=["cx", "u3"], seed_transpiler=7)
            seconds = best_of(repeat, run)
            out[f"{name} / {chip}"] = [seconds, run().count_ops().get("cx", 0)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
