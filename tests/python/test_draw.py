"""Text drawings of circuits and programs from Python."""
import random

import pytest

import tarvex3 as tv

H_CNOT = (
    "\n"
    "          ┌─┐        \n"
    "q_0:  |0>─┤H├ ───*── \n"
    "          └─┘ ┌──┴─┐ \n"
    "q_1:  |0>──── ┤CNOT├ \n"
    "              └────┘ \n"
    " c :   / ═\n"
    "          \n"
    "\n"
)


@pytest.fixture
def options():
    saved = tv.get_print_options()
    yield
    tv.set_print_options(**{k: saved[k] for k in ("precision", "linewidth")}, param_show=bool(saved["param_show"]))


def test_str_and_print_show_the_drawing(capsys):
    circuit = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)
    assert str(circuit) == H_CNOT
    assert str(tv.QProg(circuit)) == H_CNOT
    print(circuit, end="")
    assert capsys.readouterr().out == H_CNOT
    prog = tv.QProg(circuit) << tv.QMeasure(1, 0)
    assert "┤M├" in str(prog) and "╩═" in str(prog)


def test_draw_options(options):
    circuit = tv.QCircuit() << tv.RX(0, 1.5708)
    for _ in range(6):
        circuit << tv.H(0)
    assert "RX(1.57080000)" in circuit.draw()
    assert "┤RX├" in circuit.draw(param_show=False)
    assert circuit.draw(line_width=20).count("q_0:  |0>") > 1
    assert circuit.draw(line_width=0).count("q_0:  |0>") == 1
    tv.set_print_options(precision=2, param_show=True)
    assert "RX(1.57)" in str(circuit)
    tv.set_print_options(param_show=False)
    assert "┤RX├" in str(circuit)
    assert tv.get_print_options()["precision"] == 2


@pytest.mark.parametrize(
    "call",
    [
        lambda: tv.set_print_options(precision=-1),
        lambda: tv.set_print_options(precision=1000),
        lambda: tv.set_print_options(linewidth=-5),
        lambda: tv.QCircuit().draw(line_width=-1),
    ],
)
def test_bad_options_are_refused(call, options):
    with pytest.raises(ValueError):
        call()


def test_wide_qubits_draw_whole():
    circuit = tv.QCircuit() << tv.CNOT(3, 10000) << tv.H(10000)
    text = str(circuit)
    assert "q_10000:|0>" in text and "┤CNOT├" in text


def rows(*lines):
    """A drawing from its rows: a leading line end, each row ended, a closing empty row."""
    return "\n" + "".join(line + "\n" for line in lines) + "\n"


def qif_program():
    return tv.QProg().from_qprog_nodes([tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(2)]), tv.CNOT(1, 3)])


def loop_and_branches_program():
    return tv.QProg().from_qprog_nodes([
        tv.QMeasure(1, 1),
        tv.QWhileNode([1], [tv.H(0), tv.CNOT(0, 2), tv.QMeasure(1, 1)]),
        tv.QIFNode([0, 1], [tv.X(0)], [([2], [tv.Y(1)])], [tv.Z(0)]),
        tv.H(2),
    ])


# Programs whose operations used to be drawn over one another, branches drawn as if they
# always ran, and the two swaps that are not SWAP.
PROGRAM_DRAWINGS = {
    "gate inside an earlier gate's span": (
        lambda: tv.QProg() << tv.CNOT(0, 2) << tv.RX(1, 0.5),
        rows("                      ",
             "q_0:  |0>────*── ──── ",
             "             │   ┌──┐ ",
             "q_1:  |0>────┼── ┤RX├ ",
             "          ┌──┴─┐ └──┘ ",
             "q_2:  |0>─┤CNOT├ ──── ",
             "          └────┘      ",
             " c :   / ═",
             "          "),
    ),
    "vertical lines inside one band": (
        lambda: tv.QProg() << tv.CZ(0, 3) << tv.CNOT(1, 2),
        rows("                      ",
             "q_0:  |0>───*─ ────── ",
             "            │         ",
             "q_1:  |0>───┼─ ───*── ",
             "            │  ┌──┴─┐ ",
             "q_2:  |0>───┼─ ┤CNOT├ ",
             "          ┌─┴┐ └────┘ ",
             "q_3:  |0>─┤CZ├ ────── ",
             "          └──┘        ",
             " c :   / ═",
             "          "),
    ),
    "below a measurement": (
        lambda: tv.QProg() << tv.QMeasure(0, 0) << tv.H(1) << tv.CNOT(1, 2),
        rows("           ┌─┐            ",
             "q_0:  |0>──┤M├ ─── ────── ",
             "           └╥┘ ┌─┐        ",
             "q_1:  |0>───╫─ ┤H├ ───*── ",
             "            ║  └─┘ ┌──┴─┐ ",
             "q_2:  |0>───╫─ ─── ┤CNOT├ ",
             "            ║      └────┘ ",
             " c :   / ═══╩═",
             "             0"),
    ),
    "a branch after the measurement it reads": (
        qif_program,
        rows("          ┌─┐     ┌─┐            ",
             "q_0:  |0>─┤H├─── ─┤M├ ────────── ",
             "          └─┘     └╥┘            ",
             "q_1:  |0>────*── ──╫─ ────────── ",
             "             │     ║  ┌────────┐ ",
             "q_2:  |0>────┼── ──╫─ ┤QIF c[0]├ ",
             "          ┌──┴─┐   ║  └────────┘ ",
             "q_3:  |0>─┤CNOT├ ──╫─ ────────── ",
             "          └────┘   ║             ",
             " c :   / ══════════╩═",
             "                    0"),
    ),
    "a loop, then a branch on the bits it writes": (
        loop_and_branches_program,
        rows("               ┌───────────────┐ ┌────────────────────────────────────┐ ",
             "q_0:  |0>───── ┤0              ├ ┤0                                   ├ ",
             "           ┌─┐ │               │ │  QIF c[0],c[1] QELSEIF c[2] QELSE  │ ",
             "q_1:  |0>──┤M├ ┤1 QWHILE c[1]  ├ ┤1                                   ├ ",
             "           └╥┘ │               │ ├─┬──────────────────────────────────┘ ",
             "q_2:  |0>───╫─ ┤2              ├ ┤H├─────────────────────────────────── ",
             "            ║  └───────────────┘ └─┘                                    ",
             " c :   / ═══╩═",
             "             1"),
    ),
    # Labels of three or more digits used to push every later label further right.
    "three-digit bit labels": (
        lambda: tv.QProg() << tv.QMeasure(3, 100) << tv.QMeasure(2, 101) << tv.QMeasure(1, 102) << tv.QMeasure(0, 103),
        rows("                       ┌─┐ ",
             "q_0:  |0>──────────────┤M├ ",
             "                   ┌─┐ └╥┘ ",
             "q_1:  |0>──────────┤M├──╫─ ",
             "               ┌─┐ └╥┘  ║  ",
             "q_2:  |0>──────┤M├──╫───╫─ ",
             "           ┌─┐ └╥┘  ║   ║  ",
             "q_3:  |0>──┤M├──╫───╫───╫─ ",
             "           └╥┘  ║   ║   ║  ",
             " c :   / ═══╩═══╩═══╩═══╩══",
             "            100 101 102 103"),
    ),
    "a label wider than the room to the next mark widens its measurement": (
        lambda: tv.QProg() << tv.QMeasure(2, 12345) << tv.QMeasure(1, 7) << tv.QMeasure(0, 10) << tv.H(2)
        << tv.QMeasure(2, 3),
        rows("                     ┌─┐          ",
             "q_0:  |0>────────────┤M├ ─── ──── ",
             "                 ┌─┐ └╥┘          ",
             "q_1:  |0>────────┤M├──╫─ ─── ──── ",
             "           ┌─┐   └╥┘  ║  ┌─┐  ┌─┐ ",
             "q_2:  |0>──┤M├────╫───╫─ ┤H├ ─┤M├ ",
             "           └╥┘    ║   ║  └─┘  └╥┘ ",
             " c :   / ═══╩═════╩═══╩════════╩═",
             "            12345  7  10        3"),
    ),
    "ISWAP and SQISWAP framed, SWAP crossed": (
        lambda: tv.QProg() << tv.ISWAP(0, 1) << tv.SQISWAP(1, 2) << tv.SWAP(0, 2),
        rows("          ┌─────────┐                 ",
             "q_0:  |0>─┤0        ├ ───────────── X ",
             "          │  ISWAP  │ ┌───────────┐ │ ",
             "q_1:  |0>─┤1        ├ ┤0          ├ ┼ ",
             "          └─────────┘ │  SQISWAP  │ │ ",
             "q_2:  |0>──────────── ┤1          ├ X ",
             "                      └───────────┘   ",
             " c :   / ═",
             "          "),
    ),
}


@pytest.mark.parametrize("case", PROGRAM_DRAWINGS)
def test_program_drawings(case):
    make, expected = PROGRAM_DRAWINGS[case]
    assert make().draw(line_width=0, param_show=False) == expected


def test_drawing_leaves_the_program_alone():
    prog = qif_program()
    text = prog.to_nuvrelir()
    prog.draw()
    assert prog.to_nuvrelir() == text
    assert "QIF c[0]\nX q[2]\nQENDIF" in text


def random_gate_operations(rng):
    """Gates, controlled and daggered gates and nested circuits on 3 to 7 qubits."""
    n = rng.randint(3, 7)

    def gate():
        a, b, c = rng.sample(range(n), 3)
        return rng.choice([
            lambda: tv.H(a), lambda: tv.RX(a, 0.5), lambda: tv.T(a).dagger(), lambda: tv.CNOT(a, b),
            lambda: tv.CZ(a, b), lambda: tv.RXX(a, b, 0.25), lambda: tv.SWAP(a, b), lambda: tv.ISWAP(a, b),
            lambda: tv.SQISWAP(a, b), lambda: tv.TOFFOLI(a, b, c), lambda: tv.X(a).control([b, c]),
            lambda: tv.RZZ(a, b, 0.1).control([c]),
        ])()

    ops = []
    for _ in range(rng.randint(2, 14)):
        if rng.random() < 0.8:
            ops.append(gate())
            continue
        sub = tv.QCircuit()
        for _ in range(rng.randint(1, 3)):
            sub << gate()
        if rng.random() < 0.4:
            sub = sub.dagger()
        free = [q for q in range(n) if q not in sub.qubits()]
        if free and rng.random() < 0.4:
            sub = sub.control([rng.choice(free)])
        ops.append(sub)
    return ops


def test_gate_programs_draw_as_their_circuits():
    unlike = []
    for seed in range(300):
        prog, circuit = tv.QProg(), tv.QCircuit()
        for op in random_gate_operations(random.Random(seed)):
            prog << op
            circuit << op
        for show in (False, True):
            if prog.draw(line_width=0, param_show=show) != circuit.draw(line_width=0, param_show=show):
                unlike.append((seed, show))
    assert unlike == []


def labels_by_qubit(text):
    """{qubit: [bit label under each of its measurements, left to right]}, checking that
    each label starts at its mark's column (one digit: the next column) behind a blank."""
    found, quantum = {}, {}
    rows_ = text.split("\n")
    for i, row in enumerate(rows_):
        if row.startswith("q_"):
            quantum[int(row[2:row.index(":")])] = row
            continue
        if not row.startswith(" c :"):
            continue
        below = rows_[i + 1]
        starts = []
        for mark, char in enumerate(row):
            if char != "╩":
                continue
            start = mark + 1 if below[mark] == " " else mark
            end = start
            while end < len(below) and below[end].isdigit():
                end += 1
            label = below[start:end]
            assert label and below[start - 1] == " ", (mark, below)
            assert (len(label) == 1) == (start == mark + 1), (mark, below)
            owners = [q for q, wire in quantum.items() if mark < len(wire) and wire[mark] == "M"]
            assert len(owners) == 1, (mark, owners)
            found.setdefault(owners[0], []).append(int(label))
            starts.append((start, end))
        # Every digit of the row belongs to the label of a mark.
        assert sum(e - s for s, e in starts) == sum(c.isdigit() for c in below), below
        quantum = {}
    return found


def test_every_bit_label_stands_under_its_measurement():
    for seed in range(200):
        rng = random.Random(seed)
        n = rng.randint(1, 5)
        prog, bits = tv.QProg(), {}
        for _ in range(rng.randint(1, 16)):
            q = rng.randrange(n)
            if rng.random() < 0.6:
                bit = rng.choice([rng.randrange(10), rng.randrange(10, 100), rng.randrange(100, 1000),
                                  rng.randrange(1000, 10**6)])
                prog << tv.QMeasure(q, bit)
                bits.setdefault(q, []).append(bit)
            elif n > 1 and rng.random() < 0.5:
                prog << tv.CNOT(q, (q + rng.randrange(1, n)) % n)
            else:
                prog << tv.H(q)
        for width in (0, 30):
            assert labels_by_qubit(prog.draw(line_width=width)) == bits, (seed, width)
