"""Structured circuits of bench/transpile_structured.py and its peer script (standard library
only): gate lists of (name, controls, targets, params), name one of h, x, z, p (a plain
gate under `controls`), swap (a SWAP under `controls`). Chips are edge lists."""
import math
import random


def line(n):
    return [[q, q + 1] for q in range(n - 1)]


def grid(rows, cols):
    edges = []
    for r in range(rows):
        for c in range(cols):
            q = r * cols + c
            if c + 1 < cols:
                edges.append([q, q + 1])
            if r + 1 < rows:
                edges.append([q, q + cols])
    return edges


# One gate each, on the qubits the issue names.
SINGLE = {
    "cswap": [("swap", (0,), (1, 2), ())],
    "c3z": [("z", (0, 1, 2), (3,), ())],
    "c3x": [("x", (0, 1, 2), (3,), ())],
    "c4x": [("x", (0, 1, 2, 3), (4,), ())],
    "c4z": [("z", (0, 1, 2, 3), (4,), ())],
    "c5x": [("x", (0, 1, 2, 3, 4), (5,), ())],
}


def reversible_network(n, count, seed):
    """Random Toffolis and Fredkins (controlled SWAPs) with a few NOTs and CNOTs."""
    rng = random.Random(seed)
    gates = []
    for _ in range(count):
        kind = rng.random()
        if kind < 0.4:
            a, b, t = rng.sample(range(n), 3)
            gates.append(("x", (a, b), (t,), ()))
        elif kind < 0.8:
            c, a, b = rng.sample(range(n), 3)
            gates.append(("swap", (c,), (a, b), ()))
        elif kind < 0.9:
            a, t = rng.sample(range(n), 2)
            gates.append(("x", (a,), (t,), ()))
        else:
            gates.append(("x", (), (rng.randrange(n),), ()))
    return gates


def grover(n, marked, rounds):
    """Grover search over n qubits for `marked`, oracle and diffusion as multi-controlled Zs."""
    gates = [("h", (), (q,), ()) for q in range(n)]
    controls = tuple(range(n - 1))
    for _ in range(rounds):
        flips = [("x", (), (q,), ()) for q in range(n) if not (marked >> q) & 1]
        gates += flips + [("z", controls, (n - 1,), ())] + flips
        gates += [("h", (), (q,), ()) for q in range(n)] + [("x", (), (q,), ()) for q in range(n)]
        gates += [("z", controls, (n - 1,), ())]
        gates += [("x", (), (q,), ()) for q in range(n)] + [("h", (), (q,), ()) for q in range(n)]
    return gates


def families():
    """name -> (qubits, gates); the networks and searches at sizes growing by about 2x."""
    out = {name: (1 + max(max(c + t) for _, c, t, _ in g), g) for name, g in SINGLE.items()}
    for n, count in ((5, 10), (7, 20), (9, 40)):
        out[f"toffoli-fredkin n={n}"] = (n, reversible_network(n, count, seed=n))
    for n in (4, 5, 6):
        out[f"grover n={n}"] = (n, grover(n, marked=(1 << n) - 3, rounds=2))
    return out


def qft(n):
    """The Fourier transform on n qubits: H and controlled phases, then the reversing SWAPs."""
    gates = []
    for j in reversed(range(n)):
        gates.append(("h", (), (j,), ()))
        gates += [("p", (k,), (j,), (math.pi / 2 ** (j - k),)) for k in reversed(range(j))]
    return gates + [("swap", (), (q, n - 1 - q), ()) for q in range(n // 2)]


# The 57-node heavy-hex chip in the peer's numbering of its distance-5 heavy-hex map: the 25
# nodes of degree two first, every coupler on a node from 25 up.
HEAVY_HEX_57 = [[0, 25], [0, 37], [1, 37], [1, 38], [2, 38], [2, 39], [3, 39], [3, 40], [4, 40], [5, 25], [5, 41],
                [6, 41], [6, 42], [7, 42], [7, 43], [8, 43], [8, 44], [9, 30], [9, 44], [10, 31], [10, 45], [11, 45],
                [11, 46], [12, 46], [12, 47], [13, 47], [13, 48], [14, 30], [14, 48], [15, 31], [15, 49], [16, 49],
                [16, 50], [17, 50], [17, 51], [18, 51], [18, 52], [19, 36], [19, 52], [20, 53], [21, 53], [21, 54],
                [22, 54], [22, 55], [23, 55], [23, 56], [24, 36], [24, 56], [26, 38], [26, 42], [27, 40], [27, 44],
                [28, 41], [28, 45], [29, 43], [29, 47], [32, 46], [32, 50], [33, 48], [33, 52], [34, 49], [34, 53],
                [35, 51], [35, 55]]


def wide_families():
    """name -> (qubits, gates, {chip name: edges}): dense programs nearly as wide as their chip."""
    return {f"qft n={n}": (n, qft(n), {"heavy-hex57": HEAVY_HEX_57}) for n in (25, 50, 57)}


def chips(n):
    """Chip name -> edges for an n-qubit circuit (None: no chip)."""
    side = 2
    while side * side < n:
        side += 1
    return {"none": None, "line": line(n), "grid": grid(side, side)}
