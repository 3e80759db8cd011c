"""Time of `to_nuvrelir` against nesting depth: a chain of QWHILE loops, of QIF branches
(each with a QELSE part), of daggered circuits, of circuits each controlled by one more
qubit (`control`: one gate under all of them) and of circuits whose control covers only
their first operation (`prefix`: an X appended after it), inside a program; a gate or
two per level. For the circuit shapes a second pair of columns times the circuit's own
`to_nuvrelir`, which keeps a block per level (`prefix` writes every level's gates under
the controls of the levels around it, a text that grows with the square of the depth).
The time should grow with the text, not faster. The first column is the time to build
the program from Python, where every level copies the levels inside it.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_ir_writer.py [--depths 100 400 1000]
        [--shapes while if circuit control prefix] [--repeat 3]

A row shows the shortest of `--repeat` writes and the text's length.
"""
import argparse
import time

import tarvex3 as tv
from timing import best_of


def nested_while(depth):
    nodes = [tv.H(0)]
    for _ in range(depth):
        nodes = [tv.X(1), tv.QWhileNode([0], nodes)]
    return tv.QProg().from_qprog_nodes(nodes), None


def nested_if(depth):
    nodes = [tv.H(0)]
    for _ in range(depth):
        nodes = [tv.X(1), tv.QIFNode([0], nodes, [], [tv.Y(1)])]
    return tv.QProg().from_qprog_nodes(nodes), None


def in_program(circuit):
    prog = tv.QProg()
    prog << circuit
    return prog, circuit


def nested_circuit(depth):
    circuit = tv.QCircuit()
    circuit << tv.H(0)
    for _ in range(depth):
        outer = tv.QCircuit()
        outer << tv.X(0) << circuit
        circuit = outer.dagger()
    return in_program(circuit)


def nested_control(depth):
    circuit = tv.QCircuit()
    circuit << tv.H(0)
    for k in range(1, depth + 1):
        circuit = tv.QCircuit() << circuit.control([k])
    return in_program(circuit)


def nested_prefix(depth):
    circuit = tv.QCircuit()
    circuit << tv.H(0)
    for k in range(1, depth + 1):
        outer = tv.QCircuit() << circuit
        outer.control_in_place([k])
        outer << tv.X(0)
        circuit = outer
    return in_program(circuit)


SHAPES = {"while": nested_while, "if": nested_if, "circuit": nested_circuit, "control": nested_control,
          "prefix": nested_prefix}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depths", type=int, nargs="+", default=[100, 400, 1000])
    parser.add_argument("--shapes", nargs="+", choices=sorted(SHAPES), default=list(SHAPES))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"{'shape':8s} {'depth':>6s} {'build s':>10s} {'seconds':>10s} {'characters':>11s} {'circuit s':>10s} "
          f"{'characters':>11s}")
    for shape in args.shapes:
        for depth in args.depths:
            start = time.perf_counter()
            prog, circuit = SHAPES[shape](depth)
            built = time.perf_counter() - start
            row = (f"{shape:8s} {depth:6d} {built:10.4f} {best_of(args.repeat, prog.to_nuvrelir):10.6f} "
                   f"{len(prog.to_nuvrelir()):11d}")
            if circuit is not None:
                row += f" {best_of(args.repeat, circuit.to_nuvrelir):10.6f} {len(circuit.to_nuvrelir()):11d}"
            print(row, flush=True)


if __name__ == "__main__":
    main()
