"""What the NuvrelIR reader tests share: a program's body text, the error-message match, and
random texts written together with the nodes that build the same program without the reader."""
import math

import pytest

import tarvex3 as tv


def body(prog, precision=8):
    return prog.to_nuvrelir(precision).split("\n", 2)[2]


def assert_read_fails(text, expected):
    """Reading `text` raises ValueError with `expected`: whole, or "...tail", "head..." or
    "head...tail"."""
    with pytest.raises(ValueError) as info:
        tv.QProg(text)
    message = str(info.value)
    if expected.endswith("..."):
        assert message.startswith(expected[:-3]), message
    elif expected.startswith("..."):
        assert message.endswith(expected[3:]), message
    elif "..." in expected and message != expected:
        head, _, tail = expected.partition("...")
        assert message.startswith(head) and message.endswith(tail), message
    else:
        assert message == expected


# Gates that keep a basis state a basis state (up to a phase), so that every measurement,
# branch and loop of a random program has one outcome: (keyword, qubits, parameters,
# factory of the gate the reader builds).
DETERMINISTIC_GATES = [
    ("X", 1, 0, tv.X), ("Y", 1, 0, tv.Y), ("Z", 1, 0, tv.Z), ("S", 1, 0, tv.S), ("T", 1, 0, tv.T),
    ("RZ", 1, 1, tv.RZ), ("P", 1, 1, tv.P), ("U1", 1, 1, tv.U1), ("CNOT", 2, 0, tv.CNOT), ("CZ", 2, 0, tv.CZ),
    ("SWAP", 2, 0, tv.SWAP), ("CP", 2, 1, tv.CP), ("CRZ", 2, 1, tv.CRZ),
    ("TOFFOLI", 3, 0, lambda a, b, c: tv.X(c).control([a, b])),
]

# The custom gates every random text defines, and what a call of each builds.
CUSTOM_GATES = (
    "QGATE G0 a,b,(t)\nCNOT a,b\nRZ b,(t / 2)\nX a\nENDQGATE\n"
    "QGATE G1 a,b,(t)\n// a gate that calls another\nG0 b,a,(t * 2)\nP a,(PI - t)\nENDQGATE\n"
)


def custom_gate_nodes(name, a, b, t):
    if name == "G0":
        return [tv.CNOT(a, b), tv.RZ(b, t / 2), tv.X(a)]
    return custom_gate_nodes("G0", b, a, t * 2) + [tv.P(a, 3.14159265359 - t)]


class RandomText:
    """A random NuvrelIR text and the nodes of the program it describes.

    Qubits 0 .. n-1 are worked on; qubit n is never touched, and measuring it ends every
    QWHILE loop after one pass. Indices and angles are written as expressions whose value
    every reading gives alike; comments stand between statements and inside indices."""

    def __init__(self, rng, n=4, depth=3, statements=8):
        self.rng, self.n, self.zero = rng, n, n
        lines, self.nodes = self.statements(depth, statements, range(n), measures=True)
        self.nodes += [tv.QMeasure(q, q) for q in range(n)]
        lines += [f"MEASURE q[{self.index(q)}],c[{self.index(q)}]" for q in range(n)]
        self.text = f"QINIT {n + 1}\nCREG {n}\n{self.comment()}" + CUSTOM_GATES + self.join(lines) + "\n"

    def comment(self):
        # No letter i or o before a blank and a digit: such a line comment is a pragma.
        return self.rng.choice(["", "", "// a note\n", "/* a block\n   over lines */ ", "/**/"])

    def join(self, lines):
        return "".join(line + self.rng.choice(["\n", " ", "\n\n", "\n" + self.comment()]) for line in lines)

    def index(self, v):
        forms = [str(v), str(v), f"{v + 1} - 1", f"{2 * v}/2", f"{v}.0", f"0x{v:x}", f"({v} + 2) * 1 - 2",
                 f"{v}*1", f"/* {v} */ {v}", f"{v}^1", f"{3 * v} / 3"]
        return self.rng.choice(forms)

    def angle(self):
        a, b = (round(self.rng.uniform(0.1, 3), self.rng.choice([1, 3, 17])) for _ in range(2))
        forms = [(repr(a), a), (f"{a} + {b}", a + b), (f"{a} * {b}", a * b), (f"{a} / {b}", a / b),
                 (f"pi / {int(b * 10)}", math.pi / int(b * 10)), (f"PI - {a}", 3.14159265359 - a),
                 (f"({a} - {b}) * 2", (a - b) * 2), (f"- {a}", -a)]
        return self.rng.choice(forms)

    def gate(self, qubits):
        keyword, nq, npar, factory = self.rng.choice([g for g in DETERMINISTIC_GATES if g[1] <= len(qubits)])
        picked = self.rng.sample(list(qubits), nq)
        angles = [self.angle() for _ in range(npar)]
        text = keyword + " " + ",".join(f"q[{self.index(q)}]" for q in picked)
        if angles:
            text += ",(" + ",".join(t for t, _ in angles) + ")"
        return text, [factory(*picked, *(v for _, v in angles))]

    def call(self, qubits):
        name = self.rng.choice(["G0", "G1"])
        a, b = self.rng.sample(list(qubits), 2)
        t, v = self.angle()
        return f"{name} q[{self.index(a)}],q[{self.index(b)}],({t})", custom_gate_nodes(name, a, b, v)

    def circuit_block(self, depth, qubits):
        qubits = list(qubits)
        if self.rng.random() < 0.5 or len(qubits) < 3:
            inner, nodes = self.statements(depth - 1, self.rng.randint(0, 3), qubits, measures=False)
            circuit = tv.QCircuit()
            for node in nodes:
                circuit << node
            head, tail = ("DAGGER {", "}") if self.rng.random() < 0.5 else ("DAGGER", "ENDDAGGER")
            return [head] + inner + [tail], [circuit.dagger()]
        controls = self.rng.sample(qubits, self.rng.randint(1, len(qubits) - 2))
        rest = [q for q in qubits if q not in controls]
        inner, nodes = self.statements(depth - 1, self.rng.randint(1, 3), rest, measures=False)
        circuit = tv.QCircuit()
        for node in nodes:
            circuit << node
        listed = ", ".join(f"q[{self.index(c)}]" if self.rng.random() < 0.5 else self.index(c) for c in controls)
        head, tail = (f"CONTROL {listed} {{", "}") if self.rng.random() < 0.5 else (f"CONTROL {listed}", "ENDCONTROL")
        return [head] + inner + [tail], [circuit.control(controls)]

    def condition(self):
        bits = self.rng.sample(range(self.n), self.rng.randint(1, 2))
        return bits, ",".join(f"c[{self.index(b)}]" for b in bits)

    def branch(self, depth, qubits):
        first, written = self.condition()
        lines, nodes = self.statements(depth - 1, self.rng.randint(0, 3), qubits, measures=True)
        lines, seen, elseifs = [f"QIF {written}"] + lines, [set(first)], []
        for _ in range(self.rng.randint(0, 2)):
            bits, written = self.condition()
            if set(bits) in seen:  # a part over the bits of an earlier one is refused
                continue
            seen.append(set(bits))
            part, part_nodes = self.statements(depth - 1, self.rng.randint(0, 2), qubits, measures=True)
            lines += [f"QELSEIF {written}"] + part
            elseifs.append((bits, part_nodes))
        else_nodes = None
        if self.rng.random() < 0.5:
            part, else_nodes = self.statements(depth - 1, self.rng.randint(0, 2), qubits, measures=True)
            lines += ["QELSE"] + part
        return lines + ["QENDIF"], [tv.QIFNode(first, nodes, elseifs, else_nodes)]

    def loop(self, depth, qubits):
        bits, written = self.condition()
        lines, nodes = self.statements(depth - 1, self.rng.randint(0, 2), qubits, measures=True)
        bit = self.rng.choice(bits)
        lines.append(f"MEASURE q[{self.index(self.zero)}],c[{self.index(bit)}]")
        return [f"QWHILE {written}"] + lines + ["QENDWHILE"], [tv.QWhileNode(bits, nodes + [tv.QMeasure(self.zero, bit)])]

    def statements(self, depth, count, qubits, measures):
        lines, nodes = [], []
        for _ in range(count):
            kinds = ["gate"] * 4 + ["call"] * (len(qubits) >= 2)
            if depth > 0:
                kinds += ["circuit"] + ["branch", "loop"] * measures
            if measures:
                kinds.append("measure")
            kind = self.rng.choice(kinds)
            if kind == "gate":
                text, made = self.gate(qubits)
                part = [text]
            elif kind == "call":
                text, made = self.call(qubits)
                part = [text]
            elif kind == "measure":
                q, c = self.rng.choice(list(qubits)), self.rng.randrange(self.n)
                part, made = [f"MEASURE q[{self.index(q)}],c[{self.index(c)}]"], [tv.QMeasure(q, c)]
            else:
                part, made = getattr(self, {"circuit": "circuit_block"}.get(kind, kind))(depth, qubits)
            lines += part
            nodes += made
        return lines, nodes

