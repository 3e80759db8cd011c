"""The rewrite-rule library and its search from Python."""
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
