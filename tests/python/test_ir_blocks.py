"""NuvrelIR blocks (DAGGER, CONTROL, QIF, QWHILE) and custom gates (QGATE) read into programs."""
import math
import random

import numpy as np
import pytest

import tarvex3 as tv
from ir_text import RandomText, assert_read_fails, body

PI_KEYWORD = 3.14159265359  # the PI keyword; the identifier pi is full precision



def params(prog):
    return [p for g in prog.gate_operations() for p in g.parameters()]


BARE_C = "the bare register c is not a condition: name its bits, as in c[0],c[1]"
G_THETA = "QINIT 2\nQGATE G a,b,(theta)\nRX a,(theta / 2)\nCNOT a,b\nENDQGATE\n"

READS = [
    # Programs are written gate by gate: an inverted block comes out reversed, each gate daggered.
    ("QINIT 1\nDAGGER\nH q[0]\nT q[0]\nENDDAGGER", "DAGGER\nT q[0]\nENDDAGGER\nDAGGER\nH q[0]\nENDDAGGER\n"),
    ("QINIT 1\nDAGGER { H q[0] T q[0] }", "DAGGER\nT q[0]\nENDDAGGER\nDAGGER\nH q[0]\nENDDAGGER\n"),
    ("QINIT 2\nCONTROL q[1]\nX q[0]\nENDCONTROL", "CONTROL q[1]\nX q[0]\nENDCONTROL\n"),
    ("QINIT 2\nCONTROL 1 { X q[0] }", "CONTROL q[1]\nX q[0]\nENDCONTROL\n"),
    ("QINIT 4\nCONTROL q[1], 2, 1 + 2\nX q[0]\nENDCONTROL", "CONTROL q[1],q[2],q[3]\nX q[0]\nENDCONTROL\n"),
    ("QINIT 1\nCREG 1\nQIF c[0]\nX q[0]\nQENDIF", "QIF c[0]\nX q[0]\nQENDIF\n"),
    ("QINIT 3\nCREG 3\nQIF c[0],c[1]\nH q[0]\nQELSEIF c[2]\nX q[1]\nQELSE\nY q[2]\nQENDIF",
     "QIF c[0],c[1]\nH q[0]\nQELSEIF c[2]\nX q[1]\nQELSE\nY q[2]\nQENDIF\n"),
    ("QINIT 2\nCREG 1\nQWHILE c[0]\nH q[0]\nX q[1]\nQENDWHILE", "QWHILE c[0]\nH q[0]\nX q[1]\nQENDWHILE\n"),
    ("QINIT 1\nCREG 1\nQWHILE c[1048575] H q[0] QENDWHILE", "QWHILE c[1048575]\nH q[0]\nQENDWHILE\n"),
    ("QINIT 2\nCREG 2\nQWHILE c[0]\nQIF c[1] X q[0] QENDIF\nDAGGER S q[1] ENDDAGGER\nQENDWHILE",
     "QWHILE c[0]\nQIF c[1]\nX q[0]\nQENDIF\nDAGGER\nS q[1]\nENDDAGGER\nQENDWHILE\n"),
    # Every node a body statement adds belongs to the branch, and nothing written before it.
    ("QINIT 2\nCREG 2\nX q[1]\nQIF c[0] QGATE K a H a ENDQGATE QENDIF", "X q[1]\nQIF c[0]\nQENDIF\n"),
    ("QINIT 2\nCREG 1\nQIF c[0] H q QENDIF", "QIF c[0]\nH q[0]\nH q[1]\nQENDIF\n"),
    ("QINIT 2\nCREG 2\nQIF c[0] MEASURE q,c QENDIF", "QIF c[0]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\nQENDIF\n"),
    (G_THETA + "CREG 1\nQIF c[0] G q[0],q[1],(1) QENDIF",
     "QIF c[0]\nRX q[0],(0.50000000)\nCNOT q[0],q[1]\nQENDIF\n"),
    # Custom gates.
    # Different sets of bits, a bit named twice or not; a nested QIF has conditions of its own.
    ("QINIT 1\nCREG 2\nQIF c[0],c[0] X q[0] QELSEIF c[0],c[1] Y q[0] QELSEIF c[1] Z q[0] QENDIF",
     "QIF c[0],c[0]\nX q[0]\nQELSEIF c[0],c[1]\nY q[0]\nQELSEIF c[1]\nZ q[0]\nQENDIF\n"),
    ("QINIT 1\nCREG 1\nQIF c[0] QIF c[0] X q[0] QENDIF QENDIF", "QIF c[0]\nQIF c[0]\nX q[0]\nQENDIF\nQENDIF\n"),
    (G_THETA + "G q[0],q[1],(0.5)", "RX q[0],(0.25000000)\nCNOT q[0],q[1]\n"),
    (G_THETA.replace("b,(theta)", "b(theta)") + "G q[0],q[1],(0.5)", "RX q[0],(0.25000000)\nCNOT q[0],q[1]\n"),
    ("QINIT 2\nQGATE G a,b\nCNOT a,b\nENDQGATE\nQGATE G a,b\nCZ b,a\nENDQGATE\nG q[0],q[1]", "CZ q[1],q[0]\n"),
    ("QINIT 2\nQGATE A a\nH a\nENDQGATE\nQGATE B a,b\nA b\nCNOT a,b\nA a\nENDQGATE\nB q[0],q[1]",
     "H q[1]\nCNOT q[0],q[1]\nH q[0]\n"),
    ("QINIT 2\nQGATE G a,b\nCNOT b,a\nENDQGATE\nG q", "CNOT q[1],q[0]\n"),
    ("QINIT 2\nQGATE G a,b\nCNOT a,b\nENDQGATE\nDAGGER G q[0],q[1] ENDDAGGER", "DAGGER\nCNOT q[0],q[1]\nENDDAGGER\n"),
]


@pytest.mark.parametrize("text, expected", READS)
def test_blocks_and_custom_gates_that_read(text, expected):
    assert body(tv.QProg(text)) == expected


def test_custom_gate_angles_are_exact():
    cases = [
        ("(PI - theta)", [0.5], PI_KEYWORD - 0.5),
        ("(pi * p)", [2.0], 2 * math.pi),  # a parameter p leaves the identifier pi alone
        ("(theta + t)", [0.25, 0.5], 0.75),  # and t leaves theta alone (parameters t, theta)
        ("(0.1234567)", [0.0], 0.1234567),
        ("(2 - theta)", [-0.5], 2.5),
        ("(theta ^ 2)", [-0.5], 0.25),
        ("(0.1 * theta)", [1 / 3], 0.1 * (1 / 3)),
    ]
    for expr, values, expected in cases:
        names = "p" if "p)" in expr or "* p" in expr else ("t,theta" if len(values) == 2 else "theta")
        text = f"QINIT 1\nQGATE G a,({names})\nRX a,{expr}\nENDQGATE\nG q[0],({','.join(map(repr, values))})"
        if len(values) == 2:
            text = text.replace("(t,theta)", "(theta,t)")
        assert params(tv.QProg(text)) == [expected], expr


def test_nested_blocks_flatten_in_order():
    prog = tv.QProg("QINIT 3\nCONTROL q[2]\nDAGGER\nH q[0]\nT q[1]\nENDDAGGER\nENDCONTROL")
    gates = prog.gate_operations()
    assert [(g.name(), g.target_qubits(), g.control_qubits(), g.is_dagger()) for g in gates] == [
        ("T", [1], [2], True), ("H", [0], [2], True)]


def test_nested_custom_gates_dump_their_bindings(capfd):
    tv.QProg("QINIT 2\nQGATE A a,(t)\nRZ a,(t)\nENDQGATE\nQGATE B a,b\nA b,(1)\nA a,(2)\nENDQGATE\nB q[0],q[1]")
    out = capfd.readouterr().out
    assert out.count("Custom Gate: A\n") == 2
    assert "Qbit Params: a=1\nGate Params: t=1\n\nGate Operations: \n\tRZ 1,1,\n" in out


def test_the_dump_shows_long_names_bounded(capfd):
    # Written whole, a name of 1 MB called 2^k times from nested gates wrote 2^k MB.
    gate, qubit = "A" * 1_000_000, "a" * 1_000_000
    capfd.readouterr()
    tv.QProg(f"QINIT 2\nQGATE {gate} {qubit}\nH {qubit}\nENDQGATE\nQGATE B a,b\n{gate} b\n{gate} a\nENDQGATE\n"
             "B q[0],q[1]")
    out = capfd.readouterr().out
    assert out.count("Custom Gate: " + "A" * 64 + "... (1000000 bytes)\nQbit Params: " + "a" * 64 +
                     "... (1000000 bytes)=") == 2
    assert len(out) < 1000


def doubling_gates(levels, leaf_ops):
    """G0 holds `leaf_ops` H gates on a; each G<k> calls G<k-1> twice."""
    text = "QINIT 1\nQGATE G0 a\n" + "H a\n" * leaf_ops + "ENDQGATE\n"
    for k in range(1, levels + 1):
        text += f"QGATE G{k} a\nG{k - 1} a\nG{k - 1} a\nENDQGATE\n"
    return text + f"G{levels} q[0]\n"


# Each call from inside a body writes the called gate's dump to standard output: its
# name, a line per qubit and parameter name, an empty line and two lines per operation.
# The statement's own call writes nothing; standard error gets nothing.
@pytest.mark.parametrize("text, lines", [
    ("QINIT 1\nQGATE A a\nH a\nENDQGATE\nA q[0]", 0),
    ("QINIT 2\nQGATE A a\nH a\nENDQGATE\nQGATE B a,b\nA a\nCNOT a,b\nENDQGATE\nB q[0],q[1]", 5),
    (doubling_gates(12, 2), (2 ** 12 + 2 ** 12 - 2) * (3 + 2 * 2)),  # 8,192 gates
    (doubling_gates(13, 1), 2 ** 13 * (3 + 2) + (2 ** 13 - 2) * (3 + 2 * 2)),  # 8,192 gates
])
def test_the_dump_of_nested_calls_goes_to_standard_output(capfd, text, lines):
    capfd.readouterr()
    tv.QProg(text)
    out, err = capfd.readouterr()
    assert (len(out.splitlines()), err) == (lines, "")


ERRORS = [
    ("QINIT 1\nDAGGER\nH q[0]", "Error at line 3, column 7: Expected 'ENDDAGGER', got 'EOF'."),
    ("QINIT 1\nCREG 1\nDAGGER H q[0] QENDIF", "Error at line 3, column 15: Expected 'ENDDAGGER', got 'QENDIF'."),
    ("QINIT 1\nDAGGER { H q[0]", "Error at line 2, column 16: Expected '}', got 'EOF'...."),
    ("QINIT 1\nDAGGER { H q[0] ENDDAGGER }", "Error at line 2, column 17: Expected '}', got 'ENDDAGGER'...."),
    ("QINIT 2\nCONTROL q[1]\nX q[0]\nQENDWHILE", "Error at line 4, column 1: Expected 'ENDCONTROL', got 'QENDWHILE'...."),
    ("QINIT 1\nCONTROL q[0]\nX q[0]\nENDCONTROL", "...qubit 0 is both a target and a control"),
    ("QINIT 2\nCONTROL q\nX q[0]\nENDCONTROL", "Error at line 3, column 1: Expected '[', got 'X'...."),
    # A block becomes a circuit: what is no gate is refused at its statement.
    ("QINIT 1\nCREG 1\nDAGGER\nMEASURE q[0],c[0]\nENDDAGGER",
     "Error at line 4, column 1: Now shouldn't add QMeasure to QCircuit: a DAGGER or CONTROL block holds gates only"),
    ("QINIT 2\nCREG 1\nCONTROL q[1] { X q[0] QIF c[0] X q[0] QENDIF }",
     "Error at line 3, column 23: a DAGGER or CONTROL block holds gates only, not a QIF or QWHILE block"),
    ("QINIT 1\nCREG 1\nQIF c[0] H q[0]", "Error at line 3, column 16: Expected 'QENDIF', got 'EOF'...."),
    ("QINIT 2\nCREG 2\nQIF c[0]\nX q[0]\nc[1] = 1\nQENDIF", "Error at line 5, column 1: c[1] = 1 is refused..."),
    ("QINIT 1\nCREG 1\nQIF q[0] H q[0] QENDIF", "Error at line 3, column 5: Expected 'c', got 'q'...."),
    # Every entry of a condition names a bit: a bare register added nothing to it.
    ("QINIT 2\nCREG 3\nQIF c[0], c, c[1] H q[0] QENDIF", "Error at line 3, column 11: " + BARE_C),
    ("QINIT 1\nCREG 1\nQIF c\nH q[0]\nQENDIF", "Error at line 3, column 5: " + BARE_C),
    ("QINIT 1\nCREG 2\nQIF c[0] H q[0] QELSEIF c[1],c X q[0] QENDIF", "Error at line 3, column 30: " + BARE_C),
    ("QINIT 1\nCREG 1\nQWHILE c H q[0] QENDWHILE", "Error at line 3, column 8: " + BARE_C),
    ("QINIT 1\nCREG 1\nQIF c[0] H q[0] QELSE X q[0] QELSE Y q[0] QENDIF",
     "Error at line 3, column 30: QELSE must be the last part of a QIF block."),
    ("QINIT 1\nCREG 1\nQIF c[0] QELSE X q[0] QELSEIF c[0] Y q[0] QENDIF",
     "Error at line 3, column 23: QELSE must be the last part of a QIF block."),
    # A condition is its set of bits: a part whose set an earlier part of its QIF names
    # could never run, and is refused where it stands.
    ("QINIT 1\nCREG 2\nQIF c[0],c[0] X q[0]\nQELSEIF c[0] H q[0] QENDIF",
     "Error at line 4, column 1: Shouldn't use same CBitConditionExpression: QELSEIF c[0] names the bits of an "
     "earlier condition of its QIF"),
    ("QINIT 1\nCREG 2\nQIF c[0] X q[0] QELSEIF c[0], c[0] H q[0] QENDIF",
     "Error at line 3, column 17: Shouldn't use same CBitConditionExpression: QELSEIF c[0],c[0] names the bits..."),
    ("QINIT 1\nCREG 3\nQIF c[0],c[1] X q[0]\nQELSEIF c[2] Y q[0]\n  QELSEIF c[1],c[0],c[1] H q[0]\nQENDIF",
     "Error at line 5, column 3: Shouldn't use same CBitConditionExpression: QELSEIF c[1],c[0],c[1] names..."),
    ("QINIT 1\nCREG 3\nQIF c[0] X q[0] QELSEIF c[1] Y q[0] QELSEIF c[1] QELSE H q[0] QENDIF",
     "Error at line 3, column 37: Shouldn't use same CBitConditionExpression..."),
    ("QINIT 1\nCREG 1\nQIF c[0] H q[0] ENDCONTROL", "Error at line 3, column 17: Expected 'QENDIF', got 'ENDCONTROL'...."),
    ("QINIT 1\nCREG 1\nQWHILE c[0] H q[0] }", "Error at line 3, column 20: Expected 'QENDWHILE', got '}'...."),
    ("QINIT 1\n" + "DAGGER " * 200 + "H q[0]",
     "Error at line 2, column 897: IRQProgNodeCollectorParser | blocks nested deeper than 128 levels"),
    # Conditions and controls name bits and qubits of a register of at most 2^20.
    ("QINIT 1\nCREG 1\nQWHILE c[1048576] H q[0] QENDWHILE",
     "Error at line 3, column 10: index 1048576 does not fit a register of at most 1048576 qubits or classical bits"),
    ("QINIT 1\nCREG 1\nQIF c[0], c[-1] H q[0] QENDIF", "Error at line 3, column 13: index -1 does not fit..."),
    ("QINIT 2\nCONTROL q[1048576] X q[0] ENDCONTROL", "Error at line 2, column 11: index 1048576 does not fit..."),
    ("QINIT 2\nCONTROL 1, 2 ^ 20 { X q[0] }", "Error at line 2, column 12: index 2 ^ 20 = 1048576 does not fit..."),
    # Custom gates.
    ("QGATE CCX a\nH a\nENDQGATE", "Error at line 1, column 7: IRQProgNodeCollectorParser | "
                                   "parse_custom_gate_definition | CCX (i.e. Custom gate) conflict with built-in gates "
                                   "supported by NuvrelIR."),
    ("QGATE h a\nH a\nENDQGATE", "...| h (i.e. Custom gate) conflict with built-in gates supported by NuvrelIR."),
    ("QGATE H a\nH a\nENDQGATE", "Error at line 1, column 7: Expected 'Identifier', got 'H'...."),
    ("QGATE G a,b\nCRX a,b,(1)\nENDQGATE", "Error at line 2, column 1: IRQProgNodeCollectorParser | "
                                           "parse_custom_gate_operations | CRX is not a built-in gate or an existed "
                                           "QGATE supported by NuvrelIR."),
    ("QGATE G a,b\nCRZ a,b,(1)\nENDQGATE", "...| CRZ is not a built-in gate or an existed QGATE supported by NuvrelIR."),
    ("QGATE G a\nIDLE a,(2)\nENDQGATE", "...| IDLE is not a built-in gate or an existed QGATE supported by NuvrelIR."),
    ("QGATE G a\nH a\n", "Error at line 3, column 1: Expected 'ENDQGATE', got 'EOF'."),
    ("QGATE G a,(t)\nRX a,(2*(t+1))\nENDQGATE", "Error at line 2, column 14: IRQProgNodeCollectorParser | "
                                                "parse_custom_gate_operations | ) is not a built-in gate or an "
                                                "existed QGATE supported by NuvrelIR."),
    # A formal name given twice was bound to the last argument given for it.
    ("QINIT 3\nCREG 1\nQGATE G a,a\nH a\nENDQGATE\nG q[1],q[2]",
     "Error at line 3, column 11: QGATE G names the formal qubit a twice"),
    ("QINIT 3\nQGATE G a,b,a\nCNOT a,b\nENDQGATE\nG q[0],q[1],q[2]",
     "Error at line 2, column 13: QGATE G names the formal qubit a twice"),
    ("QINIT 1\nQGATE G a,(t,t)\nRX a,(t)\nENDQGATE\nG q[0],(0.3,0.5)",
     "Error at line 2, column 14: QGATE G names the formal parameter t twice"),
    ("QGATE G a\nH b\nENDQGATE", "Error at line 2, column 1: IRQProgNodeCollectorParser | parse_custom_gate_operations "
                                 "| b is not a qubit parameter of G (i.e. Custom gate)."),
    ("QGATE G a\nRX a,(theta", "Error at line 2, column 12: The parameter list of the operation of QGATE G is not closed."),
    # A call's refusals stand at the call, with what the gate takes and what it was given.
    ("QINIT 2\nQGATE G a,b\nISWAPTHETA a,b,(1)\nENDQGATE\nG q[0],q[1]",
     "Error at line 5, column 1: ...|ISWAPTHETA is not supported by QGate. exit."),
    ("QINIT 3\nQGATE G a,b\nCNOT a,b\nENDQGATE\nG q", "Error at line 5, column 1: IRQProgNodeCollectorParser | "
                                                      "parse_custom_gate_call_statement | Qubit parameter count of G "
                                                      "(i.e. Custom gate) mismatch: it takes 2 qubits, the call gives 3."),
    ("QINIT 3\nQGATE G a,b\nCNOT a,b\nENDQGATE\nG q[0],q[1],q[2]", "...mismatch: it takes 2 qubits, the call gives 3."),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t)\nENDQGATE\nG q[0]", "Error at line 5, column 1: IRQProgNodeCollectorParser | "
                                                          "parse_custom_gate_call_statement | Gate parameter count of G "
                                                          "(i.e. Custom gate) mismatch: it takes 1 parameters, the call "
                                                          "gives 0."),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t)\nENDQGATE\nG q[0],(1/0)",
     "Error at line 5, column 9: Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit. (in 1/0)"),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t / 0.0)\nENDQGATE\nG q[0],(1)",
     "Error at line 5, column 1: Statement | For a/b, b shouldn't be zero..."),
    # The body's text is read again with the call's values written in: its refusals stand
    # at the call, naming the text read.
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t 1)\nENDQGATE\nG q[0],(1)",
     'Error at line 5, column 1: Unexpected tokens after the parameter expression "1 1" of RX in G.'),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t *)\nENDQGATE\nG q[0],(1)",
     'Error at line 5, column 1: Expected expression, got EOF. (in the parameter expression "1 *" of RX in G)'),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t * x)\nENDQGATE\nG q[0],(1)",
     'Error at line 5, column 1: IdentifierExpression getFP: the parameter expression "1 * x" of RX in G names an '
     "identifier that has no value (it reads numbers, pi, PI and the parameters of G)"),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t ^ 400)\nENDQGATE\nG q[0],(10)", "Error at line 5, column 1: ...is not a finite number."),
    ("QINIT 2\nQGATE G a,b\nCNOT a,b\nENDQGATE\nG q[0],q[0]", "...failed to create qgate: CNOT acts on qubit 0 twice"),
    # A gate's own name in its body is the gate being defined (names resolve when a call
    # runs), also where an earlier definition of that name exists: refused where it
    # stands, called or not. Through another gate the loop shows when the call runs.
    ("QINIT 1\nQGATE A a\nH a\nA a\nENDQGATE\nA q[0]", "Error at line 4, column 1: A (i.e. Custom gate) calls itself."),
    ("QINIT 1\nQGATE G a\nH a\nENDQGATE\nQGATE G a\nG a\nENDQGATE\nG q[0]",
     "Error at line 6, column 1: G (i.e. Custom gate) calls itself."),
    ("QINIT 1\nQGATE G a\nH a\nENDQGATE\nQGATE G a,b\nCNOT a,b\n  G b\nENDQGATE",
     "Error at line 7, column 3: G (i.e. Custom gate) calls itself."),
    ("QINIT 1\nQGATE G a\nH a\nENDQGATE\nQGATE F a\nG a\nENDQGATE\nQGATE G a\nF a\nENDQGATE\nG q[0]",
     "Error at line 11, column 1: ...| G (i.e. Custom gate) calls itself."),
]


@pytest.mark.parametrize("text, expected", ERRORS)
def test_blocks_and_custom_gates_that_fail(text, expected):
    assert_read_fails(text, expected)


# A parameter text read again at a call has positions of its own, which point nowhere in
# the program: its syntax error writes no line of them.
def test_a_parameter_text_read_again_writes_no_position_of_its_own(capfd):
    capfd.readouterr()
    assert_read_fails("QINIT 1\nQGATE G a,(t)\nRX a,(t *)\nENDQGATE\nG q[0],(1)", "Error at line 5, column 1: ...")
    assert capfd.readouterr().err == ""


def test_exponential_custom_gate_is_cut_off(capfd):
    text = "QINIT 1\nQGATE G0 a\nH a\nENDQGATE\n"
    for k in range(1, 41):
        text += f"QGATE G{k} a\nG{k - 1} a\nG{k - 1} a\nENDQGATE\n"
    # Named by the gate the statement calls, not the nested one expanding when it stops.
    with pytest.raises(ValueError, match=r"the call of G40 \(i.e. Custom gate\) expands into more than 65536 operations"):
        tv.QProg(text + "G40 q[0]")
    capfd.readouterr()


# ---------------------------------------------------------------- writer -> reader round trip

ONE_QUBIT = [(tv.H, 0), (tv.T, 0), (tv.S, 0), (tv.X, 0), (tv.Y, 0), (tv.RX, 1), (tv.RZ, 1), (tv.U3, 3), (tv.P, 1)]
TWO_QUBIT = [(tv.CNOT, 0), (tv.CZ, 0), (tv.CP, 1), (tv.RXX, 1), (tv.SWAP, 0), (tv.ISWAP, 0)]


def random_gate(rng, n):
    factory, npar = rng.choice(ONE_QUBIT + TWO_QUBIT)
    nq = 1 if (factory, npar) in ONE_QUBIT else 2
    gate = factory(*rng.sample(range(n), nq), *[rng.uniform(-3, 3) for _ in range(npar)])
    return gate.dagger() if rng.random() < 0.3 else gate


def random_circuit(rng, n, depth):
    circuit = tv.QCircuit()
    for _ in range(rng.randint(1, 5)):
        if depth and rng.random() < 0.3:
            circuit << random_circuit(rng, n, depth - 1)
        else:
            circuit << random_gate(rng, n)
    if rng.random() < 0.5:
        circuit = circuit.dagger()
    if rng.random() < 0.4:
        free = [q for q in range(n) if q not in circuit.qubits()]
        if free:
            circuit = circuit.control([rng.choice(free)])
    return circuit


@pytest.mark.parametrize("seed", range(10))
def test_nested_circuits_round_trip_to_the_same_unitary(seed):
    rng = random.Random(seed)
    n = 4
    prog = tv.QProg()
    for _ in range(4):
        prog << (random_circuit(rng, n, 2) if rng.random() < 0.7 else random_gate(rng, n))
    prog << tv.I(n - 1)  # pins the register size for the matrix
    again = tv.QProg(prog.to_nuvrelir(12))
    want = prog.to_circuit().matrix()
    got = again.to_circuit().matrix()
    assert np.allclose(got, want, atol=1e-9)
    fields = lambda p: [(g.name(), g.target_qubits(), sorted(g.control_qubits()), g.is_dagger())
                        for g in p.gate_operations()]
    assert fields(again) == fields(prog)


def test_branch_and_loop_programs_round_trip():
    inner = tv.QWhileNode([2], [tv.X(1), tv.QIFNode([0], [tv.H(0)])])
    qif = tv.QIFNode([0, 1], [tv.H(0), tv.CNOT(0, 1)], [([2], [tv.X(1)]), ([1, 2], [inner])], [tv.Y(2)])
    prog = tv.QProg().from_qprog_nodes([tv.H(2), qif, tv.QMeasure(0, 2), tv.QWhileNode([1], [tv.Z(0)])])
    text = prog.to_nuvrelir(8)
    again = tv.QProg(text)
    assert again.to_nuvrelir(8) == text
    assert [op_kind for op_kind in (again.kind(),)] == [3]


# A condition over no bits always holds. The language has no text for it: every entry of a
# condition names a bit, and the bare register that stood for it is refused.
@pytest.mark.parametrize("node, keyword", [
    (tv.QIFNode([], [tv.H(0)], [([1], [tv.X(0)])]), "QIF"),
    (tv.QIFNode([], [tv.H(0)], [], [tv.X(0)]), "QIF"),
    (tv.QIFNode([1], [tv.H(0)], [([], [tv.X(0)])]), "QELSEIF"),
    (tv.QWhileNode([], [tv.Z(0)]), "QWHILE"),
])
def test_conditions_over_no_bits_have_no_text(node, keyword):
    prog = tv.QProg().from_qprog_nodes([node])
    with pytest.raises(ValueError, match=f"^{keyword} condition over no classical bit has no NuvrelIR form"):
        prog.to_nuvrelir(8)


# X on q[2] sets c[2] and leaves c[0] at 0: a branch runs when every bit it names reads 1,
# as CPUQVM runs the program built from nodes. A bare c made the branch run whatever c[0] read.
@pytest.mark.parametrize("condition, bits", [("c[2]", [2]), ("c[0]", [0]), ("c[0],c[2]", [0, 2]),
                                             ("c[2],c[2]", [2, 2]), ("c[0],c", None), ("c", None)])
def test_a_condition_runs_as_its_bits_say(condition, bits):
    text = ("QINIT 3\nCREG 3\nX q[2]\nMEASURE q[0],c[0]\nMEASURE q[2],c[2]\n"
            f"QIF {condition}\nX q[1]\nQENDIF\nMEASURE q[1],c[1]\n")
    if bits is None:
        with pytest.raises(ValueError, match=r"^Error at line 6, column \d+: the bare register c"):
            tv.QProg(text)
        return
    built = tv.QProg().from_qprog_nodes([tv.X(2), tv.QMeasure(0, 0), tv.QMeasure(2, 2),
                                          tv.QIFNode(bits, [tv.X(1)]), tv.QMeasure(1, 1)])
    runs = []
    for prog in (tv.QProg(text), built):
        qvm = tv.CPUQVM()
        qvm.run(prog, 32)
        runs.append(qvm.result().counts)
    assert runs[0] == runs[1] == {"110" if 0 not in bits else "100": 32}


# A condition is its set of bits, from Python as from text: a part whose set an earlier
# part names could never run, and is refused. QELSE is no condition over no bits.
# (QIF bits, QELSEIF bits, whether a QELSE follows, refused)
CONDITION_SETS = [
    ([0, 0], [[0]], False, True), ([0], [[0, 0]], False, True), ([0, 1], [[2], [1, 0, 1]], False, True),
    ([], [[]], False, True), ([1], [[], []], True, True),
    ([0, 0], [[0, 1], [1]], True, False), ([], [], True, False), ([1], [[]], True, False),
]


@pytest.mark.parametrize("bits, elseifs, has_else, refused", CONDITION_SETS)
def test_a_condition_is_its_set_of_bits(bits, elseifs, has_else, refused):
    node = tv.QIFNode(bits, [tv.X(0)], [(b, [tv.Y(0)]) for b in elseifs], [tv.Z(0)] if has_else else None)
    prog = tv.QProg() << tv.H(1)
    if refused:
        with pytest.raises(ValueError, match="^Shouldn't use same CBitConditionExpression$"):
            prog.from_qprog_nodes([node])
        assert len(prog) == 1  # left as it was
    else:
        assert len(prog.from_qprog_nodes([node])) == 2
        assert tv.QProg.from_qprog_qifnode(node).branch_exps() == [(bits, False)] + [(b, False) for b in elseifs] + [([], True)] * has_else


# A condition over no bits always holds: its body runs, and no later part ever does.
@pytest.mark.parametrize("node, outcome", [
    (tv.QIFNode([], [tv.X(0)], [], [tv.X(1)]), "001"),
    (tv.QIFNode([], [tv.X(0)], [([1], [tv.X(2)])], [tv.X(1)]), "001"),
    (tv.QIFNode([2], [tv.X(0)], [([], [tv.X(1)])], [tv.X(2)]), "010"),
])
def test_a_condition_over_no_bits_always_holds(node, outcome):
    prog = tv.QProg().from_qprog_nodes([node] + [tv.QMeasure(q, q) for q in range(3)])
    qvm = tv.CPUQVM()
    qvm.run(prog, 16)
    assert qvm.result().counts == {outcome: 16}


def nested_nodes(depth):
    """`depth` levels of QWHILE and of QIF with a QELSE part in turn, each behind an X; a
    daggered circuit at the bottom. Returns the nodes and the text the writer gives them."""
    bottom = tv.QCircuit()
    bottom << tv.H(0) << tv.T(0)
    nodes, text = [bottom.dagger()], "DAGGER\nT q[0]\nENDDAGGER\nDAGGER\nH q[0]\nENDDAGGER\n"
    for level in range(depth):
        if level % 2:
            nodes = [tv.X(1), tv.QIFNode([0], nodes, [], [tv.Y(1)])]
            text = "X q[1]\nQIF c[0]\n" + text + "QELSE\nY q[1]\nQENDIF\n"
        else:
            nodes = [tv.X(1), tv.QWhileNode([0], nodes)]
            text = "X q[1]\nQWHILE c[0]\n" + text + "QENDWHILE\n"
    return nodes, text


# The writer walks nested programs in place (a nested plain program opens where it
# stands); the reader takes blocks nested up to 128 deep, the bottom's DAGGER counted.
@pytest.mark.parametrize("depth", [1, 2, 127, 128])
def test_deep_programs_are_written_and_read_back(depth):
    nodes, expected = nested_nodes(depth)
    prog = tv.QProg()
    prog << tv.Z(0) << tv.QProg().from_qprog_nodes(nodes)
    text = prog.to_nuvrelir()
    assert text == "QINIT 2\nCREG 1\nZ q[0]\n" + expected
    if depth + 1 > 128:
        assert_read_fails(text, "Error at line ...: IRQProgNodeCollectorParser | blocks nested deeper than 128 levels")
    else:
        assert tv.QProg(text).to_nuvrelir() == text


def nested_controls(depth):
    """H(0) inside `depth` circuits, the k-th from the inside controlled by qubit k."""
    circuit = tv.QCircuit()
    circuit << tv.H(0)
    for k in range(1, depth + 1):
        circuit = tv.QCircuit() << circuit.control([k])
    return circuit


# A program writes the gate once under all the controls, innermost first; the circuit
# itself writes one CONTROL block per level, which the reader takes up to 128 deep.
@pytest.mark.parametrize("depth", [1, 2, 128, 129])
def test_deep_controlled_circuits_are_written_and_read_back(depth):
    circuit = nested_controls(depth)
    prog = tv.QProg()
    prog << circuit
    text = prog.to_nuvrelir()
    controls = ",".join(f"q[{k}]" for k in range(1, depth + 1))
    assert text == f"QINIT {depth + 1}\nCREG 1\nCONTROL {controls}\nH q[0]\nENDCONTROL\n"
    assert tv.QProg(text).to_nuvrelir() == text
    blocks = circuit.to_nuvrelir()
    assert blocks.count("CONTROL q[") == depth
    if depth > 128:
        assert_read_fails(blocks, "Error at line ...: IRQProgNodeCollectorParser | blocks nested deeper than 128 levels")
    else:
        assert tv.QProg(blocks).to_nuvrelir() == text


# Random texts of every construct (custom gates, blocks in both forms, nested branches and
# loops, expressions, comments) read as the nodes built without the reader: they write back
# the same text and run to the same outcome (every gate keeps basis states, so a run has one).
@pytest.mark.parametrize("seed", range(40))
def test_random_texts_read_run_and_write_back_as_their_nodes(seed, capfd):
    generated = RandomText(random.Random(seed))
    read = tv.QProg(generated.text)
    built = tv.QProg(generated.n + 1).from_qprog_nodes(generated.nodes)  # the width the text declares
    assert read.to_nuvrelir(17) == built.to_nuvrelir(17)
    counts = []
    for prog in (read, built):
        qvm = tv.CPUQVM()
        qvm.run(prog, 4)
        counts.append(qvm.result().counts)
    assert counts[0] == counts[1] and len(counts[0]) == 1
    capfd.readouterr()  # nested custom-gate calls write their dumps
