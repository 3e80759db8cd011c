"""Transpiler pass lists of the caller's own order: what routing and level 1 make of them."""
import re

import numpy as np
import pytest

import tarvex3 as tv

LINE = [[q, q + 1] for q in range(4)]
GRID = tv.generate_topology("square", 4)  # 3 x 3
PASS_KINDS = {
    "init": tv.InitPass,
    "layout": tv.LayoutPass,
    "routing": tv.RoutingPass,
    "pre": lambda: tv.OptimizationPass("pre"),
    "post": lambda: tv.OptimizationPass("post"),
    "translation": tv.BasicTranslationPass,
    "scheduling": tv.SchedulingPass,
}


def apply(psi, matrix, qubits, n):
    """The gate's matrix (its lowest qubit the least significant bit) applied to psi."""
    qs = sorted(qubits)
    k = len(qs)
    m = np.asarray(matrix).reshape([2] * (2 * k))
    axes = [n - 1 - q for q in reversed(qs)]
    t = np.tensordot(m, psi.reshape([2] * n), axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(t, list(range(k)), axes).reshape(-1)


def bit_distribution(ops, n, bits):
    """Exact distribution of the classical bits after ops (("gate", QGate) or ("measure",
    qubit, bit)) from |0...0>: every measurement splits each branch in two."""
    psi = np.zeros(2 ** n, complex)
    psi[0] = 1
    branches = {(0,) * bits: psi}
    index = np.arange(2 ** n)
    for op in ops:
        if op[0] == "gate":
            branches = {key: apply(v, op[1].matrix(True), op[1].qubits(), n) for key, v in branches.items()}
            continue
        _, q, c = op
        split = {}
        for key, v in branches.items():
            for outcome in (0, 1):
                kept = np.where(((index >> q) & 1) == outcome, v, 0)
                if np.vdot(kept, kept).real > 1e-14:
                    new = key[:c] + (outcome,) + key[c + 1:]
                    split[new] = split.get(new, 0) + kept if new in split else kept
        branches = split
    return {key: np.vdot(v, v).real for key, v in branches.items()}


def ops_of(prog):
    """The operations of a flat transpiled program in order: gates from gate_operations(),
    measurements from the MEASURE lines of its NuvrelIR text."""
    gates = iter(prog.gate_operations())
    ops = []
    for line in prog.to_nuvrelir().splitlines():
        word = line.split(" ")[0]
        if word in ("", "QINIT", "CREG", "DAGGER", "ENDDAGGER", "CONTROL", "ENDCONTROL"):
            continue
        if word == "MEASURE":
            q, c = map(int, re.fullmatch(r"MEASURE q\[(\d+)\],c\[(\d+)\]", line).groups())
            ops.append(("measure", q, c))
        else:
            ops.append(("gate", next(gates)))
    assert next(gates, None) is None
    return ops


def random_program(rng, n, wide, chained):
    """Gates on one and two qubits (and with `wide` on three), measurements along the way into
    a few spare bits (some written twice), and every qubit measured at the end into its own bit.
    With `chained`, gates act on neighbours along a random order of the qubits, so that the
    layout pass can place the two-qubit gates on a line or a grid (until unrolling adds pairs)."""
    chain = [int(q) for q in rng.permutation(n)]

    def pick(k):
        if not chained:
            return map(int, rng.choice(n, k, replace=False))
        start = int(rng.integers(n - k + 1))
        return chain[start:start + k] if rng.random() < 0.5 else chain[start:start + k][::-1]

    one = [lambda q: tv.H(q), lambda q: tv.T(q), lambda q: tv.S(q).dagger(),
           lambda q: tv.RX(q, rng.uniform(-3, 3)), lambda q: tv.U3(q, *rng.uniform(-3, 3, 3))]
    two = [lambda a, b: tv.CNOT(a, b), lambda a, b: tv.CZ(a, b), lambda a, b: tv.CP(a, b, rng.uniform(-3, 3)),
           lambda a, b: tv.SWAP(a, b), lambda a, b: tv.RZZ(a, b, rng.uniform(-3, 3))]
    three = [lambda a, b, c: tv.TOFFOLI(a, b, c), lambda a, b, c: tv.CZ(a, b).control([c]),
             lambda a, b, c: tv.RY(a, rng.uniform(-3, 3)).control([b, c])]
    ops = []
    for _ in range(int(rng.integers(8, 20))):
        r = rng.random()
        if r < 0.35:
            ops.append(("gate", one[rng.integers(len(one))](int(rng.integers(n)))))
        elif r < 0.75 or r < 0.85 and not wide:
            ops.append(("gate", two[rng.integers(len(two))](*pick(2))))
        elif r < 0.85 and wide:
            ops.append(("gate", three[rng.integers(len(three))](*pick(3))))
        else:
            ops.append(("measure", int(rng.integers(n)), n + int(rng.integers(2))))
    ops += [("measure", q, q) for q in range(n)]
    prog = tv.QProg()
    for op in ops:
        prog << (op[1] if op[0] == "gate" else tv.QMeasure(op[1], op[2]))
    return prog, ops


def random_order(rng):
    """Pass kinds in a random order, RoutingPass among them at least once; the kinds that
    place and unroll come more often than the others."""
    weights = {"init": 4, "layout": 5, "routing": 5, "pre": 2, "post": 2, "translation": 1, "scheduling": 1}
    p = np.array(list(weights.values())) / sum(weights.values())
    kinds = [str(k) for k in rng.choice(list(weights), int(rng.integers(2, 8)), p=p)]
    if "routing" not in kinds:
        kinds.insert(int(rng.integers(len(kinds) + 1)), "routing")
    return kinds


def refuses_wide_gates(kinds, basis):
    """Whether a gate on three qubits reaches routing (or translation in the list) before
    any InitPass has unrolled it."""
    takers = {"routing"} | ({"translation"} if basis else set())
    first = min(kinds.index(k) for k in takers if k in kinds)
    return "init" not in kinds[:first]


# Whatever the order, a list holding RoutingPass returns every two-qubit gate on a coupler
# and the counts of the input: a layout found before unrolling no longer fits the unrolled
# gates, and a routing pass after another finds the gates placed already.
@pytest.mark.parametrize("level", [0, 1, 2])
@pytest.mark.parametrize("chip", [LINE, GRID], ids=["line", "grid"])
@pytest.mark.parametrize("basis", [None, ["CNOT", "U3"]], ids=["untranslated", "cx"])
def test_every_pass_order_with_routing_keeps_gates_on_couplers_and_counts(level, chip, basis):
    rng = np.random.default_rng([level, len(chip), basis is None])
    nodes = 1 + max(max(e) for e in chip)
    couplers = {tuple(sorted(e)) for e in chip}
    for _ in range(20):
        n = int(rng.integers(3, 6))
        prog, ops = random_program(rng, n, rng.random() < 0.5, rng.random() < 0.7)
        kinds = random_order(rng)
        transpiler = tv.Transpiler([PASS_KINDS[k]() for k in kinds])
        wide = any(op[0] == "gate" and len(op[1].qubits()) > 2 for op in ops)
        if wide and refuses_wide_gates(kinds, basis):
            with pytest.raises(ValueError, match="single/double quantum gates|only supports one and two qubit"):
                transpiler.transpile(prog, chip, None, level, basis)
            continue
        out = transpiler.transpile(prog, chip, None, level, basis)
        for g in out.gate_operations():
            assert len(g.qubits()) <= 2, (kinds, g)
            if len(g.qubits()) == 2:
                assert tuple(sorted(g.qubits())) in couplers, (kinds, g, out.to_nuvrelir())
        want = bit_distribution(ops, n, n + 2)
        got = bit_distribution(ops_of(out), nodes, n + 2)
        assert want.keys() == got.keys(), kinds
        for key in want:
            assert got[key] == pytest.approx(want[key], abs=1e-9), kinds


# A layout found before unrolling, applied by two routing passes, or found again after
# routing: the orders that left gates off the chip.
TOFFOLI_AND_CNOT = [tv.TOFFOLI(0, 1, 2), tv.CNOT(0, 3)]
THREE_CNOTS = [tv.CNOT(0, 2), tv.CNOT(1, 3), tv.CNOT(0, 3)]
ORDERS = [
    (["layout", "init", "routing"], TOFFOLI_AND_CNOT),
    (["layout", "init", "routing"], THREE_CNOTS),
    (["layout", "routing", "routing"], THREE_CNOTS),
    (["init", "layout", "routing", "layout", "routing"], TOFFOLI_AND_CNOT),
    (["init", "layout", "routing", "layout", "routing"], THREE_CNOTS),
    (["layout", "init", "post", "routing", "pre", "routing"], TOFFOLI_AND_CNOT),
]


@pytest.mark.parametrize("kinds, gates", ORDERS, ids=[f"{'-'.join(k)}-{len(g)}" for k, g in ORDERS])
@pytest.mark.parametrize("level", [0, 1, 2])
def test_a_found_layout_is_applied_once_and_only_where_it_fits(kinds, gates, level):
    line = [[0, 1], [1, 2], [2, 3]]
    ops = [("gate", g) for g in gates] + [("measure", q, q) for q in range(4)]
    prog = tv.QProg()
    for op in ops:
        prog << (op[1] if op[0] == "gate" else tv.QMeasure(op[1], op[2]))
    out = tv.Transpiler([PASS_KINDS[k]() for k in kinds]).transpile(prog, line, None, level, ["CNOT", "U3"])
    assert all(sorted(g.qubits()) in line for g in out.gate_operations(True)), out.to_nuvrelir()
    want, got = bit_distribution(ops, 4, 4), bit_distribution(ops_of(out), 4, 4)
    assert got.keys() == want.keys()
    for key in want:
        assert got[key] == pytest.approx(want[key], abs=1e-9)


# Level 1 cancels adjacent equal CNOTs wherever the pass stands: after routing, too, which
# leaves no DAG edges behind.
@pytest.mark.parametrize("placing", [tv.RoutingPass, tv.LayoutPass], ids=["routing", "layout"])
def test_level_one_after_routing_cancels_cnot_pairs(placing):
    pair = tv.QProg() << tv.CNOT(0, 1) << tv.CNOT(0, 1) << tv.H(0)
    passes = [tv.InitPass(), placing(), tv.OptimizationPass("post")]
    assert tv.Transpiler(passes).transpile(pair, [[0, 1], [1, 2]], None, 1).count_ops() == {"U4": 1}
    # A pair that may need a SWAP first.
    far = tv.QProg() << tv.CNOT(0, 2) << tv.CNOT(0, 2) << tv.H(0)
    assert "CNOT" not in tv.Transpiler(passes).transpile(far, [[0, 1], [1, 2]], None, 1).count_ops()


# After routing, level 1 cancels what it cancels in the routed program's own DAG.
def test_level_one_after_routing_cancels_what_the_routed_dag_holds():
    rng = np.random.default_rng(3)
    cancelled_any = False
    for _ in range(20):
        prog = tv.QProg()
        for _ in range(10):
            a, b = map(int, rng.choice(5, 2, replace=False))
            prog << tv.CNOT(a, b)
            if rng.random() < 0.5:
                prog << tv.CNOT(a, b)
        routed = tv.Transpiler([tv.RoutingPass()]).transpile(prog, LINE, None, 1)
        dag = tv.DAGQCircuit.from_qprog(routed)
        tv.OptimizationPass().remove_cx(dag)
        want = [(g.name(), g.qubits()) for g in dag.gate_list()]
        out = tv.Transpiler([tv.RoutingPass(), tv.OptimizationPass("post")]).transpile(prog, LINE, None, 1)
        assert [(g.name(), g.qubits()) for g in out.gate_operations()] == want
        cancelled_any |= len(want) < len(routed.gate_operations())
    assert cancelled_any


# A RoutingPass whose skip is set still routes in a Transpiler given a chip, from the
# caller's placement when there is one; only RoutingPass.run heeds the flag, which the
# transpilation leaves as it was.
@pytest.mark.parametrize("kinds", [["init", "routing"], ["routing"], ["layout", "routing", "post"]], ids="-".join)
@pytest.mark.parametrize("mapping", [{0: 0, 3: 1}, None], ids=["placed", "searched"])
@pytest.mark.parametrize("form", ["coupling map", "backend"])
def test_a_skipped_routing_pass_in_a_list_routes_all_the_same(kinds, mapping, form):
    passes = [PASS_KINDS[k]() for k in kinds]
    routing = next(p for p in passes if isinstance(p, tv.RoutingPass))
    routing.skip = True
    line = [[0, 1], [1, 2], [2, 3]]
    ops = [("gate", tv.H(0)), ("gate", tv.CNOT(0, 3)), ("measure", 0, 0), ("measure", 3, 1)]
    prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 3) << tv.QMeasure(0, 0) << tv.QMeasure(3, 1)
    if form == "backend":
        chip = tv.ChipBackend()
        chip.chip_topology, chip.basic_gates = line, ["CNOT", "U3"]
    else:
        chip = line
    out = tv.Transpiler(passes).transpile(prog, chip, mapping, 2)
    pairs = [sorted(g.qubits()) for g in out.gate_operations(True)]
    assert pairs and all(p in line for p in pairs), out.to_nuvrelir()
    if mapping:
        assert pairs == [[0, 1]] and out.measure_qubits() == [0, 1]
    want, got = bit_distribution(ops, 4, 2), bit_distribution(ops_of(out), 4, 2)
    assert got.keys() == want.keys()
    for key in want:
        assert got[key] == pytest.approx(want[key], abs=1e-9)
    assert routing.skip
    assert routing.run(prog, line).swap_count == 0 and routing.run(prog, line).prog.to_nuvrelir() == \
        prog.to_nuvrelir()
