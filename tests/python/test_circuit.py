"""Circuits and measurement nodes from Python."""
import copy

import pytest

import tarvex3 as tv


def describe(gates):
    return [(g.name(), g.control_qubits(), g.target_qubits(), g.is_dagger()) for g in gates]


def test_lshift_appends_and_returns_the_same_circuit():
    inner = tv.QCircuit()
    same = inner << tv.H(0) << tv.CNOT(0, 1)
    assert same is inner
    outer = tv.QCircuit()
    assert (outer << inner << tv.X(2)) is outer
    assert outer.append_gate(tv.Y(3)) is outer
    assert len(outer) == 3
    assert outer.qubits() == [0, 1, 2, 3]
    assert outer.depth() == 2
    assert outer.count_ops() == {"H": 1, "CNOT": 1, "X": 1, "Y": 1}


def test_dagger_and_control_flatten_into_the_gates():
    c = tv.QCircuit() << tv.H(0) << tv.S(1)
    d = c.dagger().control([4])
    assert c.gate_operations() == [tv.H(0), tv.S(1)]  # the source is unchanged
    assert describe(d.gate_operations()) == [("S", [4], [1], True), ("H", [4], [0], True)]
    assert d.qubits() == [4, 1, 0]
    assert d.control_qubits() == [4]
    with pytest.raises(ValueError, match="illegal control qubit 4"):
        d.control([4])
    # A nested circuit covered by two control marks flattens without complaint.
    outer = tv.QCircuit() << c
    outer.control_in_place([2])
    outer << tv.X(0)
    outer.control_in_place([3])
    assert describe(outer.gate_operations()) == [
        ("H", [2, 3], [0], False), ("S", [2, 3], [1], False), ("X", [3], [0], False)]


def test_remap_forms_and_errors():
    c = tv.QCircuit() << tv.H(3) << tv.CNOT(3, 4)
    assert copy.copy(c).remap([5, 6]).gate_operations() == [tv.H(5), tv.CNOT(5, 6)]
    assert copy.copy(c).remap({3: 0}).gate_operations() == [tv.H(0), tv.CNOT(0, 4)]
    with pytest.raises(ValueError, match="remap qubits size error."):
        c.remap([1])
    with pytest.raises(ValueError, match="duplicate"):
        c.remap([1, 1])
    with pytest.raises(ValueError, match="negative"):
        c.remap([-1, 2])
    with pytest.raises(TypeError):
        c.remap({-1: 2})
    assert c.gate_operations() == [tv.H(3), tv.CNOT(3, 4)]


def test_names_and_bad_sizes():
    a, b = tv.QCircuit(), tv.QCircuit()
    assert a.name().startswith("QCircuit_")
    assert int(b.name().split("_")[1]) == int(a.name().split("_")[1]) + 1
    assert copy.deepcopy(a).name() == a.name()
    assert tv.QCircuit(3).qubits() == [0, 1, 2]
    with pytest.raises(TypeError):
        tv.QCircuit(-1)
    with pytest.raises(ValueError, match="exceeds the limit"):
        tv.QCircuit(2**40)
    with pytest.raises(TypeError):
        tv.QCircuit() << "H"


def test_measure_node():
    m = tv.QMeasure(2, 5)
    assert (m.get_qubit(), m.get_cbit(), m.qubits()) == (2, 5, [2])
    assert m.get_read_out_probs() == [[1.0, 0.0], [0.0, 1.0]]
    m.set_read_out_error([[0.9, 0.1], [0.2, 0.8]])
    assert copy.copy(m).get_read_out_probs() == [[0.9, 0.1], [0.2, 0.8]]
