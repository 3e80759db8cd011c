"""The random circuits of bench_translation.cpp, gate for gate (standard library only)."""
import math

SIZES = [10_000, 100_000, 1_000_000]
QUBITS = 20


def random_gates(count, qubits=QUBITS):
    x = 12345
    mask = (1 << 64) - 1

    def nxt():
        nonlocal x
        x = (x * 6364136223846793005 + 1442695040888963407) & mask
        return x >> 33

    def angle():
        return (nxt() % 10000) / 10000.0 * 2 * math.pi - math.pi

    out = []
    for _ in range(count):
        kind = nxt() % 6
        a = nxt() % qubits
        b = (a + 1 + nxt() % (qubits - 1)) % qubits
        if kind == 0:
            out.append(("h", (a,), ()))
        elif kind == 1:
            out.append(("rz", (a,), (angle(),)))
        elif kind == 2:
            out.append(("rx", (a,), (angle(),)))
        elif kind == 3:
            t = angle()
            p = angle()
            lam = angle()
            out.append(("u3", (a,), (t, p, lam)))
        elif kind == 4:
            out.append(("cx", (a, b), ()))
        else:
            out.append(("cz", (a, b), ()))
    return out
