"""Programs and chips for transpile_unseen.py, made with the peer SDK's own generators and
other seeds than the benchmark's, so that they are not the programs our transpiler was
tuned on; run only by transpile_unseen.py with the peer virtualenv's interpreter. Prints
one JSON line {"programs": {"name n": gate list}, "chips": {name: edges}}, gate lists as
in transpile_workloads (a "unitary" entry on two ascending qubits, bit 0 of its matrix on
the smaller).

Programs: quantum volume of 20 and 24 qubits (the peer's generator), QAOA (p = 2, one
angle per layer as the ansatz has it, on a random 3-regular graph from networkx) of 20
and 24 qubits with each ZZ phase spelled CNOT, RZ, CNOT and spelled RZZ, random networks
of RY and CNOT of 10, 14, 18 and 22 qubits (4n CNOTs on random pairs, and 8 layers of CNOTs
on random matchings), and the peer's QFT of 24 qubits. Chips: a 27-node heavy-hex in the
common numbering, the peer's own distance-5 heavy-hex (57 nodes) and 6x6 grid, and the
common 127-node heavy-hex, each listed as the peer's coupling map gives it.
"""
import json

import networkx
import numpy as np
from qiskit.circuit.library import quantum_volume
from qiskit.synthesis import synth_qft_full
from qiskit.transpiler import CouplingMap

from transpile_workloads import HEAVY_HEX_127, zz_phase

# The 27-node heavy-hex chip in its common numbering.
HEAVY_HEX_27 = [[0, 1], [1, 2], [1, 4], [2, 3], [3, 5], [4, 7], [5, 8], [6, 7], [7, 10], [8, 9], [8, 11],
                [10, 12], [11, 14], [12, 13], [12, 15], [13, 14], [14, 16], [15, 18], [16, 19], [17, 18],
                [18, 21], [19, 20], [19, 22], [21, 23], [22, 25], [23, 24], [24, 25], [25, 26]]
# Bit exchange of a two-qubit matrix: P M P puts the matrix's bit 0 on its other qubit.
EXCHANGE = np.eye(4)[[0, 2, 1, 3]]


def gate_list(qc):
    """The circuit's gates as (name, qubits, params); a 4x4 unitary on its qubits in ascending
    order."""
    out = []
    for inst in qc.data:
        qubits = [qc.find_bit(q).index for q in inst.qubits]
        name = inst.operation.name
        if name == "unitary":
            matrix = np.asarray(inst.operation.to_matrix())
            if qubits[0] > qubits[1]:
                matrix, qubits = EXCHANGE @ matrix @ EXCHANGE, qubits[::-1]
            out.append(("unitary", qubits, [[(z.real, z.imag) for z in row] for row in matrix]))
        else:
            out.append((name, qubits, [float(p) for p in inst.operation.params]))
    return out


def qaoa(n, seed, spelling, layers=2):
    rng = np.random.default_rng(seed)
    graph = networkx.random_regular_graph(3, n, seed=seed)
    out = [("h", (q,), ()) for q in range(n)]
    for _ in range(layers):
        gamma, beta = rng.uniform(0, np.pi, 2)
        for a, b in sorted(graph.edges()):
            out += zz_phase(int(a), int(b), 2 * float(gamma), spelling)
        out += [("rx", (q,), (2 * float(beta),)) for q in range(n)]
    return out


def ry_pairs(n, seed, per_qubit=4):
    """per_qubit * n CNOTs on random pairs, an RY on both qubits before each."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(per_qubit * n):
        a, b = (int(q) for q in rng.choice(n, 2, replace=False))
        out += [("ry", (q,), (float(rng.uniform(-np.pi, np.pi)),)) for q in (a, b)] + [("cx", (a, b), ())]
    return out


def ry_layers(n, seed, layers=8):
    """layers times: an RY on every qubit, then CNOTs on a random matching of the qubits."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(layers):
        out += [("ry", (q,), (float(rng.uniform(-np.pi, np.pi)),)) for q in range(n)]
        order = [int(q) for q in rng.permutation(n)]
        out += [("cx", (a, b), ()) for a, b in zip(order[0::2], order[1::2])]
    return out


def programs():
    out = {}
    for n, seed in ((20, 101), (24, 102)):
        out[f"qv {n}"] = gate_list(quantum_volume(n, seed=seed))
        out[f"qaoa_cx {n}"] = qaoa(n, seed + 100, "cx")
        out[f"qaoa {n}"] = qaoa(n, seed + 100, "rzz")
    for n in (10, 14, 18, 22):
        out[f"ry_pairs {n}"] = ry_pairs(n, 300 + n)
        out[f"ry_layers {n}"] = ry_layers(n, 400 + n)
    out["qft 24"] = gate_list(synth_qft_full(24))
    return out


def both_ways(edges):
    """Each coupler followed by its reverse, as the peer's own heavy-hex maps list them
    (making a map symmetric would order the reverses differently from run to run)."""
    return CouplingMap([pair for a, b in edges for pair in ((a, b), (b, a))])


def chips():
    listed = {"hh27": both_ways(HEAVY_HEX_27), "hh57": CouplingMap.from_heavy_hex(5),
              "hh127": both_ways(HEAVY_HEX_127), "grid36": CouplingMap.from_grid(6, 6)}
    return {name: [list(edge) for edge in cmap.get_edges()] for name, cmap in listed.items()}


if __name__ == "__main__":
    print(json.dumps({"programs": programs(), "chips": chips()}))
