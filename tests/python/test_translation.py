"""The rewrite-rule library and its search from Python."""
import numpy as np
import pytest

import tarvex3 as tv


def test_standard_library_is_readable():
    rules = tv.EquivalenceLibrary.std_library().rules()
    assert len(rules) == 46
    assert sum(len(r) for r in rules.values()) == 62
    assert rules["U3"] == [(["RX", "RZ"], "translate_u3_to_rx_rz"), (["U4"], "translate_u3_to_u4"),
                           (["RPHI", "RZ"], "translate_u3_to_rphi_rz")]
    assert rules["CRZ"] == [(["CNOT", "RZ"], "translate_crz_to_cx_rz")]


def test_basic_search_chains_and_errors():
    assert tv.basic_search(["H", "CNOT"], ["CZ", "RZ", "X1"]) == {
        "H": ["translate_h_to_RZ_X1"], "CNOT": ["translate_cx_to_cz_rz_x1"]}
    assert tv.basic_search(["H"], ["H"]) == {}
    with pytest.raises(ValueError, match="^Cannot convert to the current basic gates$"):
        tv.basic_search(["U1"], ["RZ"])
    with pytest.raises(ValueError, match="gate typeTOFFOLI cannot convert"):
        tv.EquivalenceLibrary.std_library().basic_search(["TOFFOLI"], ["CNOT"])
    with pytest.raises(ValueError, match="unknown gate name: XYZ"):
        tv.basic_search(["XYZ"], ["CNOT"])


# Bases of RZ with X1, RX or RPHI write a rotation within 1e-6 of a multiple of pi/2 as
# that multiple, at most half the offset off in operator norm; U3 keeps the angle.
@pytest.mark.parametrize("basis, snapped", [
    (["CZ", "RZ", "X1"], True), (["CZ", "RZ", "RX"], True), (["CZ", "RZ", "RPHI"], True), (["CNOT", "U3"], False),
])
@pytest.mark.parametrize("gate", [lambda e: tv.RX(0, np.pi / 2 + e), lambda e: tv.RY(0, -e),
                                  lambda e: tv.U3(0, np.pi + e, 0.3, 0.2)])
def test_rotations_near_quarter_turns_snap_on_rz_bases(basis, snapped, gate):
    offset = 9.9e-7
    source = tv.QCircuit() << gate(offset)
    out = tv.transpile(tv.QProg(source), None, None, 1, basis).to_circuit()
    got, want = out.matrix(), source.matrix()
    phase = np.vdot(want.ravel(), got.ravel())
    error = np.linalg.norm(got - phase / abs(phase) * want, 2)
    assert (0.99 < error / (offset / 2) < 1 + 1e-8) if snapped else error < 1e-12


# Translation meets a gate on three or more qubits only when no InitPass ran before it:
# every form refuses it alike, naming the gate and the pass that unrolls it. A barrier
# spans any number of qubits and passes.
WIDE_GATES = [tv.TOFFOLI(0, 1, 2), tv.QGate(tv.GateType.TOFFOLI, [0, 1, 2], []), tv.QOracle([0, 1, 2], np.eye(8)),
              tv.RX(3, 0.5).control([0, 1, 2])]
TRANSLATING_ENTRIES = {
    "no passes": lambda p: tv.Transpiler([]).transpile(p, None, None, 1, ["CNOT", "U3"]),
    "layout only, level 0": lambda p: tv.Transpiler([tv.LayoutPass()]).transpile(p, [[0, 1], [1, 2], [2, 3]], None, 0,
                                                                                 ["CZ", "U4"]),
    "chip instruction": lambda p: tv.chip_instruction(p, tv.ChipBackend()),
}


@pytest.mark.parametrize("entry", TRANSLATING_ENTRIES)
@pytest.mark.parametrize("gate", WIDE_GATES, ids=repr)
def test_a_wide_gate_reaching_translation_is_refused_by_name(entry, gate):
    prog = tv.QProg() << tv.H(0) << gate << tv.QGate(tv.GateType.BARRIER, [0, 1, 2])
    message = (f"BasicTranslationPass only supports one and two qubit gates. It got {gate!r} on "
               f"{len(gate.qubits())} qubits; InitPass before it unrolls such gates")
    with pytest.raises(ValueError) as info:
        TRANSLATING_ENTRIES[entry](prog)
    assert str(info.value) == message
    barrier_only = tv.QProg() << tv.H(0) << tv.QGate(tv.GateType.BARRIER, [0, 1, 2])
    TRANSLATING_ENTRIES[entry](barrier_only)
