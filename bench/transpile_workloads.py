"""Circuits and chips shared by bench_transpile.py and its peer script (standard library
only): gate lists of (name, qubits, params) as in routing_workloads, where a "unitary"
entry carries its 4x4 matrix as rows of (re, im) pairs on two ascending qubits, bit 0
of the matrix on the smaller. Chips are edge lists [[a, b], ...]."""
import math
import random

import routing_workloads
from routing_workloads import qft

SIZES = [20, 27, 50]
# qaoa_cx is qaoa with each RZZ spelled CNOT, RZ, CNOT; random_ry is the random network
# with every rotation an RY: the same gates drawn, so each pair differs in spelling only.
FAMILIES = ["qft", "qv", "qaoa", "qaoa_cx", "random", "random_ry"]
# The spellings compared: (CNOT spelling, RZZ spelling).
SPELLINGS = [("qaoa_cx", "qaoa")]
# Small instances whose transpiled outputs are simulated and compared.
CHECK_SIZE = 10
# Basis name -> (ours, the peer's); czx is cz with the peer's X gate, its default basis.
BASES = {"cx": (["CNOT", "RZ", "X1"], ["cx", "rz", "sx"]), "cz": (["CZ", "RZ", "X1"], ["cz", "rz", "sx"]),
         "czx": (["CZ", "RZ", "X1"], ["cz", "rz", "sx", "x"]), "cxu3": (["CNOT", "U3"], ["cx", "u3"])}


def haar_unitary(rng, dim):
    """A Haar-random unitary: Gram-Schmidt on complex Gaussian columns."""
    cols = []
    for _ in range(dim):
        v = [complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(dim)]
        for u in cols:
            dot = sum(a.conjugate() * b for a, b in zip(u, v))
            v = [b - dot * a for a, b in zip(u, v)]
        norm = math.sqrt(sum(abs(b) ** 2 for b in v))
        cols.append([b / norm for b in v])
    return [[(cols[c][r].real, cols[c][r].imag) for c in range(dim)] for r in range(dim)]


def quantum_volume(n, seed=11):
    """Quantum volume with a Haar-random two-qubit unitary on every pair."""
    return routing_workloads.quantum_volume(
        n, seed, lambda rng, a, b: [("unitary", (min(a, b), max(a, b)), haar_unitary(rng, 4))])


def regular_graph(n, degree, rng):
    """A uniformly drawn simple graph where every node has `degree` neighbours (one node has
    one fewer when n * degree is odd): stubs paired at random until no loop or double edge."""
    stubs = [q for q in range(n) for _ in range(degree)]
    if len(stubs) % 2:
        stubs.pop()
    while True:
        rng.shuffle(stubs)
        edges = {(min(a, b), max(a, b)) for a, b in zip(stubs[0::2], stubs[1::2])}
        if len(edges) == len(stubs) // 2 and all(a != b for a, b in edges):
            return sorted(edges)


def zz_phase(a, b, theta, spelling):
    """exp(-i theta/2 Z_a Z_b) as one rzz or as cx, rz on b, cx."""
    if spelling == "rzz":
        return [("rzz", (a, b), (theta,))]
    return [("cx", (a, b), ()), ("rz", (b,), (theta,)), ("cx", (a, b), ())]


def qaoa(n, layers=2, seed=5, spelling="rzz"):
    """Max-cut QAOA on a random 3-regular graph: a ZZ phase per edge (see zz_phase), rx per
    qubit, `layers` times."""
    rng = random.Random(seed)
    edges = regular_graph(n, 3, rng)
    out = [("h", (q,), ()) for q in range(n)]
    for _ in range(layers):
        for a, b in edges:
            out += zz_phase(a, b, rng.uniform(0, math.pi), spelling)
        out += [("rx", (q,), (rng.uniform(0, math.pi),)) for q in range(n)]
    return out


def random_cnot_rotation(n, seed=7, per_qubit=4, rotation=None):
    """per_qubit * n CNOTs on random qubit pairs, each qubit turned by a random rx, ry or rz
    (or always by `rotation`, with the same draws) before each of its CNOTs."""
    rng = random.Random(seed)
    out = []
    for _ in range(per_qubit * n):
        a, b = rng.sample(range(n), 2)
        for q in (a, b):
            axis = rng.choice(("rx", "ry", "rz"))
            out.append((rotation or axis, (q,), (rng.uniform(-math.pi, math.pi),)))
        out.append(("cx", (a, b), ()))
    return out


def circuit(kind, n):
    return {"qft": qft, "qv": quantum_volume, "qaoa": qaoa, "qaoa_cx": lambda n: qaoa(n, spelling="cx"),
            "random": random_cnot_rotation, "random_ry": lambda n: random_cnot_rotation(n, rotation="ry")}[kind](n)


def checked_circuit(kind, n, seed=3):
    """The circuit after a layer of random rotations, so that permuted or dephased outputs
    change the measured distribution (the QFT of |0...0> alone is uniform)."""
    rng = random.Random(seed)
    return [("u3", (q,), tuple(rng.uniform(-math.pi, math.pi) for _ in range(3))) for q in range(n)] + circuit(kind, n)


def routed_counts(gates, swap):
    """[two-qubit gates other than SWAP, SWAPs, SWAPs right after a gate on the same pair
    (which merge into its block)] of a list of (name, qubits)."""
    last, counts = {}, [0, 0, 0]
    for k, (name, qubits) in enumerate(gates):
        if len(qubits) == 2:
            a, b = qubits
            if name == swap:
                counts[1] += 1
                counts[2] += a in last and last[a] == last.get(b) and gates[last[a]][0] != swap
            else:
                counts[0] += 1
        for q in qubits:
            last[q] = k
    return counts


def heavy_hex(spans):
    """Heavy-hex chip of lines of nodes, line r covering columns spans[r] = (first, last);
    lines r and r + 1 are joined through a bridge node at every fourth column both cover,
    from column 0 below even lines and from column 2 below odd ones. Nodes are numbered
    line by line, each line followed by the bridges below it."""
    places = []  # (row, column) of each node in numbering order; bridges on odd rows
    for r, (first, last) in enumerate(spans):
        places += [(2 * r, c) for c in range(first, last + 1)]
        if r + 1 < len(spans):
            covered = range(max(first, spans[r + 1][0]), min(last, spans[r + 1][1]) + 1)
            places += [(2 * r + 1, c) for c in covered if c % 4 == 2 * (r % 2)]
    ids = {place: node for node, place in enumerate(places)}
    edges = [[ids[r, c], ids[r, c + 1]] for r, c in ids if r % 2 == 0 and (r, c + 1) in ids]
    return edges + [[ids[r - 1, c], ids[r, c]] if step < 0 else [ids[r, c], ids[r + 1, c]]
                    for r, c in ids if r % 2 for step in (-1, 1)]


def grid(n):
    """Square grid of (isqrt(n) + 1)^2 nodes, more than n, numbered row by row."""
    side = math.isqrt(n) + 1
    return [[r * side + c, r * side + c + 1] for r in range(side) for c in range(side - 1)] + \
           [[r * side + c, (r + 1) * side + c] for r in range(side - 1) for c in range(side)]


def check_chip(edges, nodes):
    """Asserts the chip has `nodes` nodes 0..nodes-1, is connected and no node has more than
    three neighbours."""
    adjacent = {}
    for a, b in edges:
        adjacent.setdefault(a, set()).add(b)
        adjacent.setdefault(b, set()).add(a)
    assert sorted(adjacent) == list(range(nodes)), (len(adjacent), nodes)
    assert max(len(v) for v in adjacent.values()) <= 3
    seen, todo = {0}, [0]
    while todo:
        for b in adjacent[todo.pop()] - seen:
            seen.add(b)
            todo.append(b)
    assert len(seen) == nodes
    return edges


HEAVY_HEX_57 = check_chip(heavy_hex([(0, 11)] * 4), 57)
# The common 127-node layout: seven lines, the first and last of 14 nodes, the others of 15.
HEAVY_HEX_127 = check_chip(heavy_hex([(0, 13)] + [(0, 14)] * 5 + [(1, 14)]), 127)
HEAVY_HEX_SMALL = check_chip(heavy_hex([(0, 6)] * 2), 16)
# Chip name -> edges for a program of n qubits.
CHIPS = {"hh57": lambda n: HEAVY_HEX_57, "hh127": lambda n: HEAVY_HEX_127, "grid": grid}


def both_directions(edges):
    """Every coupler listed both ways: the given couplers, then each reversed. (The benchmark
    takes the peer's listing of its symmetric coupling map where the peer is there; that
    orders the reversed couplers its own way.)"""
    return [list(e) for e in edges] + [[b, a] for a, b in edges]


def with_repeats(edges, seed=13):
    """Every coupler two or three times, either way round, in a shuffled order."""
    rng = random.Random(seed)
    out = [[a, b] if rng.random() < 0.5 else [b, a] for a, b in edges for _ in range(rng.choice((2, 3)))]
    rng.shuffle(out)
    return out


# Listing name -> the same chip listed another way; the first is the chip as defined.
LISTINGS = {"once": lambda edges: edges, "both": both_directions, "repeats": with_repeats}
