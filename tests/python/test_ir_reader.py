"""Programs read from NuvrelIR text: statements, errors and the round trip through the writer."""
import math
import random
import re

import numpy as np
import pytest

import tarvex3 as tv
from ir_text import assert_read_fails, body

HEADER = "QINIT 3\nCREG 3\n"



# (text, the program written back without its header)
READS = [
    (HEADER + "H q[0]\nMEASURE q[0],c[0]\n", "H q[0]\nMEASURE q[0],c[0]\n"),
    ("# " + HEADER + "H q[0]\n", "H q[0]\n"),
    ('QINIT 1\ninclude "lib" X\nCREG 2\nH q[0]', "H q[0]\n"),
    ("QINIT 3\nH q", "H q[0]\nH q[1]\nH q[2]\n"),
    ("QINIT 3\nH q[0], q, q[1]", "H q[0]\nH q[0]\nH q[1]\nH q[2]\nH q[1]\n"),
    ("QINIT 2\nRX q, (0.5)", "RX q[0],(0.50000000)\nRX q[1],(0.50000000)\n"),
    ("QINIT 2\nRX q[-1],(0.5)", "RX q[0],(0.50000000)\nRX q[1],(0.50000000)\n"),
    ("QINIT 1\nRPHI q[0],(0.1,0.2)", "RPhi q[0],(0.10000000,0.20000000)\n"),
    ("QINIT 2\nCR q[0],q[1],(0.25)", "CR q[0],q[1],(0.25000000)\n"),
    ("QINIT 1\nU4 q[0],(1,2,3,4)", "U4 q[0],(1.00000000,2.00000000,3.00000000,4.00000000)\n"),
    ("QINIT 2\nCU q[0],q[1],(1,2,3,4)", "CU q[0],q[1],(1.00000000,2.00000000,3.00000000,4.00000000)\n"),
    ("QINIT 3\nTOFFOLI q[0],q[1],q[2]", "CONTROL q[0],q[1]\nX q[2]\nENDCONTROL\n"),
    ("QINIT 2\nCRX q[0],q[1],(0.5)", "CONTROL q[0]\nRX q[1],(0.50000000)\nENDCONTROL\n"),
    ("QINIT 1\nIDLE q[0],(2.7)\nECHO q[0]", "IDLE q[0],(2.00000000)\nECHO q[0]\n"),
    # A minus sign before a digit belongs to the number; apart from it, it subtracts.
    ("QINIT 1\nRX q[0],(PI - 1)\nRX q[0],(1- 0.5)", "RX q[0],(2.14159265)\nRX q[0],(0.50000000)\n"),
    ("QINIT 2\nCREG 2\nMEASURE q,c", "MEASURE q[0],c[0]\nMEASURE q[1],c[1]\n"),
    ("QINIT 2\nCREG 2\nMEASURE q[0],c[1]", "MEASURE q[0],c[1]\n"),
    ("QINIT 3\nBARRIER q[0],q[2]", "BARRIER q[0],q[2]\n"),
    ("QINIT 3\nBARRIER q", "BARRIER q[0],q[1],q[2]\n"),
    ("QINIT 3\nBARRIER q, q[1]", "BARRIER q[1]\n"),
    # A barrier over no qubit orders nothing and is not built.
    ("QINIT 0\nCREG 1\nBARRIER q\nMEASURE q[0],c[0]", "MEASURE q[0],c[0]\n"),
    ("QINIT 1 H q[0] /* block */ X q[0] // note\n", "H q[0]\nX q[0]\n"),
    # A register holds up to 2^20 qubits or bits, and costs nothing until a statement expands over it.
    ("QINIT 1048576\nCNOT q[1048575],q[7]", "CNOT q[1048575],q[7]\n"),
    ("CREG 1048576\nQINIT 1\nMEASURE q[0],c[1048575]", "MEASURE q[0],c[1048575]\n"),
    # A measured qubit is not held to QINIT, only to the largest register.
    ("QINIT 1\nCREG 1\nMEASURE q[1048575],c[0]", "MEASURE q[1048575],c[0]\n"),
]

INVALID_NONE = "\n\t<Expected> NuvrelIR Statement\n\t<Problem> The string is invalid nuvrelir string.It's None\n\t<Result> Exit."

# (text, the ValueError message; "..." marks a message checked by its start or end only)
ERRORS = [
    ("", "Constructed a empty QProg object.\n"),
    ("QINIT 1\nRX q[0],(PI-1)", "Error at line 2, column 12: Expected ')', got 'Integer_Literal'...."),
    ("QINIT 1\nRX q[0],(1 -0.5)", "Error at line 2, column 12: Expected ')', got 'FloatLiteral'...."),
    ("// only a note\n/* and a block */", "Constructed a empty QProg object.\n"),
    # A block comment never closed would swallow the rest of the text: refused where it opens.
    ("QINIT 2\nCREG 2\nH q[0]\n/* no end\nX q[1]\nMEASURE q[1],c[1]\n", "Error at line 4, column 1: Unterminated block comment"),
    ("/* only an opening", "Error at line 1, column 1: Unterminated block comment"),
    ("QINIT 1\nH q[0] /**/ X q[0] /*/ X q[0]", "Error at line 2, column 20: Unterminated block comment"),
    ("QINIT 2\nCREG 2\n", "Constructed a empty QProg object.\n"),
    # A token that starts no statement: the tagged report, placed at the token.
    ("QINIT 2\nfoo", "Error at line 2, column 1:\n\t<Expected> NuvrelIR Statement\n\t<Problem> The string is invalid "
                     "nuvrelir string.It's Identifier (foo)\n\t<Result> Exit."),
    ("QINIT 1\nNOT q[0]", "Error at line 2, column 1:\n\t<Expected> NuvrelIR Statement\n\t<Problem> The string is "
                          "invalid nuvrelir string.It's NOT\n\t<Result> Exit."),
    ('include "lib" QINIT 2', "Error at line 1, column 21:...string.It's Integer_Literal (2)\n\t<Result> Exit."),
    ("QINIT 2\nH q, q[1]", "Error at line 2, column 4:...string.It's ,\n\t<Result> Exit."),
    ("QENDIF", "Error at line 1, column 1:...string.It's QENDIF\n\t<Result> Exit."),
    ("QINIT 1\nH q[0]\nENDDAGGER", "Error at line 3, column 1:...string.It's ENDDAGGER\n\t<Result> Exit."),
    # A comment read as a pragma is named in words, not by its kind's number.
    ("//go 2\nQINIT 1", "Error at line 1, column 1:...It's o-pragma comment (//go 2)\n\t<Result> Exit."),
    ("H q[0]", "Error at line 1, column 5: too little qubits is allocated: q[0] is not below QINIT 0: no QINIT was read"),
    # One register of each kind: a second declaration would resize it under the statements
    # already read.
    ("QINIT 1\nQINIT 3\nH q[2]", "Error at line 2, column 1: QINIT is declared a second time; the first declaration "
                                 "is at line 1, column 1"),
    ("QINIT 1 CREG 1 H q[0] CREG 2", "Error at line 1, column 23: CREG is declared a second time; the first "
                                    "declaration is at line 1, column 9"),
    # A qubit given twice to one gate is refused at the operand that repeats it.
    ("QINIT 2\nCNOT q[1],q[1]", "Error at line 2, column 11: parse_double_gate_without_parameter: qbit idxs of "
                                "double gate should be different. Here, there are same.Exit."),
    ("QINIT 2\nCP q[1],q[1],(x)", "Error at line 2, column 9: qbit idxs of double gate should be different. Here, "
                                  "there are same.Exit."),
    ("QINIT 3\nTOFFOLI q[0],q[1],q[0]", "Error at line 2, column 19: qbit idxs of triple gate should be different. "
                                        "Here, there are same."),
    ("QINIT 3\nBARRIER q[1],q[2],q[1]", "Error at line 2, column 19: BARRIER: qubit 1 appears more than once"),
    ("QINIT 2\nBARRIER q[0],q[0]", "Error at line 2, column 14: BARRIER: qubit 0 appears more than once"),
    ("QINIT 3\nCONTROL q[0],q[2],q[2]\nH q[1]\nENDCONTROL",
     "Error at line 2, column 19: controls: qubit 2 appears more than once"),
    ("QINIT 1\nU3 q[0],(1,2)", "Error at line 2, column 13: Expected ',', got ')'."),
    ("QINIT 2\nCNOT q,q[1]", "Error at line 2, column 7: Expected '[', got ','...."),
    # Refusals of the builder are placed at their statement.
    ("QINIT 2\nISWAPTHETA q[0],q[1],(0.5)", "Error at line 2, column 1: BuildQProg | QProgNodeCollector | add_qgate "
                                            "|ISWAPTHETA is not supported by QGate. exit."),
    ("QINIT 1\nRX q[0],(1 + x)", "Error at line 2, column 10: IdentifierExpression getFP: 1 + x names an identifier "
                                 "that has no value (an expression reads numbers, pi and PI)"),
    ("QINIT 1\nRX q[0],(nan)", "Error at line 2, column 10: IdentifierExpression getFP: nan names..."),
    ("QINIT 1\nRX q[0],(1/(1 - 1))", "Error at line 2, column 10: Statement | For a/b, b shouldn't be zero. Here, b "
                                     "is zero. Exit. (in 1/(1 - 1))"),
    ("QINIT 2\nH q[2/0]", "Error at line 2, column 5: Statement | For a/b, b shouldn't be zero. Here, b is zero. "
                          "Exit. (in 2/0)"),
    ("QINIT 2\nRESET q[0],q[1]", "Error at line 2, column 1: Compiler | BuildQProg | QProgNodeCollector | "
                                 "add_reset_literal | Warrnig: The Reset operation will be ok in future.Now, it "
                                 "doesn't work.Exit."),
    # A program has no operation that sets a classical bit: an assignment is refused
    # where it stands, after it has been read (the program would run as if it were not there).
    ("QINIT 2\nCREG 2\nc[0] = 1\nQIF c[0]\nX q[1]\nQENDIF\nMEASURE q[1],c[1]\n",
     "Error at line 3, column 1: c[0] = 1 is refused: a program has no operation that sets a classical bit"),
    ("QINIT 1\nH q[0] c[0] = 1 + 2", "Error at line 2, column 8: c[0] = 3 is refused..."),
    ("QINIT 1\nc[0] = x", "Error at line 2, column 8: IdentifierExpression getFP: x names..."),
    ("QINIT 2\nCREG 3\nMEASURE q,c", 'Error at line 3, column 1: Error: For "MEASURE q c", qbits\' total num should be '
                                    "same as cbits'. Here, they are different (QINIT 2, CREG 3)."),
    ("QINIT 2\nCREG 1\nMEASURE q[0],c[1]", "Error at line 3, column 16: add_measure_literal too little cbits is "
                                           "allocated: c[1] is not below CREG 1"),
    ("QINIT 2\nCREG 2\nMEASURE q[0],c", "Error at line 3, column 15: Expected '[', got 'EOF'."),
    ("QINIT 2\nCREG 2\nMEASURE q[0],c[-1]", "Error at line 3, column 16: index -1 does not fit..."),
    # Literals past 64 bits are their nearest double, refused as an index or size as any
    # value out of range is; past the double range, and malformed, they are refused where
    # they start.
    ("QINIT 1\nH q[18446744073709551616]", "Error at line 2, column 5: index 18446744073709551616 does not fit..."),
    ("QINIT 100000000000000000000\nH q[0]", "Error at line 1, column 7: QINIT 100000000000000000000 is larger than the "
                                           "largest supported qubit count 1048576"),
    ("QINIT 1\nRX q[0],(1e400)", "Error at line 2, column 10: Float literal 1e400 is out of the range of a double"),
    ("QINIT 1\nRX q[0],(1e309)", "Error at line 2, column 10: Float literal 1e309 is out of the range of a double"),
    ("QINIT 1\nRX q[0],(1" + "0" * 400 + ")", "Error at line 2, column 10: Integer literal 1" + "0" * 63 +
     "... (401 bytes) is out of the range of a double"),
    ("QINIT 1\nH q[0x]", "Error at line 2, column 5: Malformed number literal 0x: expected a hexadecimal digit"),
    ("QINIT 1\nRX q[0],(1e)", "Error at line 2, column 10: Malformed number literal 1e: expected a digit in the "
                              "exponent"),
    ("QINIT 1\nRX q[0],(2 * 1e+)", "Error at line 2, column 14: Malformed number literal 1e+: expected a digit in "
                                   "the exponent"),
    ("QINIT 2\nH q[1e-]", "Error at line 2, column 5: Malformed number literal 1e-: expected a digit in the exponent"),
    ("QINIT 2\nH q[0x-1]", "Error at line 2, column 5: Negative numbers are only allowed in base 10"),
    ("QINIT 1\nRX q[0],(0x1.5)", "Error at line 2, column 10: Float literals are only allowed in base 10"),
    # Hostile sizes and values are refused instead of looping, wrapping or reaching gates.
    ("QINIT -1\nH q", "Error at line 1, column 7: QINIT -1: a register size cannot be negative"),
    # Registers above 2^20 are refused at their size, before anything is sized by them;
    # indices from 2^20 on where they stand (-1 is the whole register where a gate takes a qubit).
    ("QINIT 2147483650\nCNOT q[2147483649],q[7]",
     "Error at line 1, column 7: QINIT 2147483650 is larger than the largest supported qubit count 1048576"),
    ("QINIT 1048577\nH q[1048576]", "Error at line 1, column 7: QINIT 1048577 is larger than the largest supported "
                                   "qubit count 1048576"),
    ("QINIT 1\nCREG 1048577\nH q[0]", "Error at line 2, column 6: CREG 1048577 is larger than the largest supported "
                                      "classical-bit count 1048576"),
    ("QINIT 1\nCREG 1\nMEASURE q[1048576],c[0]",
     "Error at line 3, column 11: index 1048576 does not fit a register of at most 1048576 qubits or classical bits"),
    # A negative index shows as written.
    ("QINIT 1\nCREG 1\nMEASURE q[-1],c[0]", "Error at line 3, column 11: index -1 does not fit..."),
    ("QINIT 3\nH q[-2]", "Error at line 2, column 5: index -2 does not fit a register of at most 1048576 qubits or "
                         "classical bits"),
    ("QINIT 1048576\nH q[1048576]", "Error at line 2, column 5: index 1048576 does not fit..."),
    ("QINIT 2\nCNOT q[0],q[2 ^ 31]", "Error at line 2, column 13: index 2 ^ 31 = 2147483648 does not fit..."),
    ("QINIT 1\nRX q[0],(10^400)", "Error at line 2, column 10: IRQProgNodeCollectorParser | the gate parameter inf "
                                  "is not a finite number. (in 10^400)"),
    ("QINIT 1\nRX q[0],(0^-1)", "Error at line 2, column 10: ...inf is not a finite number. (in 0^-1)"),
    ("QINIT 1\nRX q[0],((0 - 8)^0.5)", "...nan is not a finite number. (in (0 - 8)^0.5)"),
    # The index -1 is the whole register for a one-qubit gate with parameters alone.
    ("QINIT 2\nH q[-1]", "Error at line 2, column 5: index -1 does not fit..."),
    ("QINIT 2\nH q[0], q[-1]", "Error at line 2, column 11: index -1 does not fit..."),
    ("QINIT 2\nCNOT q[0],q[-1]", "Error at line 2, column 13: index -1 does not fit..."),
    ("QINIT 2\nQGATE G a\nH a\nENDQGATE\nG q[-1]", "Error at line 5, column 5: index -1 does not fit..."),
    # The gate builder's refusal follows as a sentence of its own.
    ("QINIT 1\nIDLE q[0],(-1)", "Error at line 2, column 1: BuildQProg | QProgNodeCollector | add_qgate | failed to "
                                "create qgate: IDLE duration must be a finite number in [0, 2^64), got -1"),
    # A gate-body statement naming more qubits than its gate takes: the surplus would vanish.
    ("QINIT 2\nQGATE G a,b\nRX a,b,(0.1)\nENDQGATE\nG q[0],q[1]",
     "Error at line 5, column 1: ...failed to create qgate: gate RX needs 1 qubits and 1 parameters, got 2 and 1"),
    # A character the reader cannot read where a statement starts (after another statement
    # on its line, at the start of a line, on a line of its own, in a block or a gate body):
    # the message says where it stands, as the line on standard error does.
    ("QINIT 2\nH q[0]$\nX q[1]", "Error at line 2, column 7: Unknown character '36'" + INVALID_NONE),
    ("QINIT 2\n$H q[0]", "Error at line 2, column 1: Unknown character '36'" + INVALID_NONE),
    ("QINIT 2\nH q[0]\n$\nX q[1]", "Error at line 3, column 1: Unknown character '36'" + INVALID_NONE),
    ("QINIT 2\nH q[0]\nX q[1] \u00e9", "Error at line 3, column 8: Unknown character '-61'" + INVALID_NONE),
    ("QINIT 1\nCREG 1\nQIF c[0]\n  $\nQENDIF", "Error at line 4, column 3: Unknown character '36'" + INVALID_NONE),
    ("QGATE G a\n$ H a\nENDQGATE", "Error at line 2, column 1: Unknown character '36'\nIRQProgNodeCollectorParser | "
                                   "parse_custom_gate_operations |  is not a built-in gate or an existed QGATE "
                                   "supported by NuvrelIR."),
    # A literal never closed is no name either: "G does not call the gate G.
    ('QINIT 1\nQGATE G a\nH a\nENDQGATE\n"G', "Error at line 5, column 1: Unterminated string literal" + INVALID_NONE),
    # Inside a statement the parser's own report already gives the position.
    ("QINIT 1\nH q[$0]", "Error at line 2, column 5: Expected expression, got None."),
]


@pytest.mark.parametrize("text, expected", READS)
def test_snippets_that_read(text, expected):
    assert body(tv.QProg(text)) == expected


# What an index is held to below the 2^20 ceiling: the gates' qubits (custom-gate calls
# and inverted blocks too) and barriers to QINIT, measured bits to CREG; a measured qubit,
# a control qubit and a condition's bits only to the ceiling, a qubit growing the program.
# (text, the program's qubit count, or the ValueError message)
HELD = [
    ("QINIT 2\nH q[2]", "Error at line 2, column 5: too little qubits is allocated: q[2] is not below QINIT 2"),
    ("QINIT 2\nQGATE G a\nH a\nENDQGATE\nG q[2]", "Error at line 5, column 5: too little qubits is allocated..."),
    ("QINIT 2\nDAGGER\nH q[3]\nENDDAGGER", "Error at line 3, column 5: too little qubits is allocated..."),
    ("QINIT 2\nBARRIER q[0],q[2]", "Error at line 2, column 16: too little qubits is allocated..."),
    ("QINIT 2\nCNOT q[0],q[2]", "Error at line 2, column 13: too little qubits is allocated..."),
    ("QINIT 2\nCREG 1\nMEASURE q[0],c[1]", "Error at line 3, column 16: add_measure_literal too little cbits is "
                                           "allocated..."),
    ("QINIT 2\nCREG 1\nMEASURE q[5],c[0]", 6),
    ("QINIT 2\nCONTROL q[5]\nH q[0]\nENDCONTROL", 6),
    ("QINIT 1\nCONTROL q[1048575]\nH q[0]\nENDCONTROL", 1048576),
    ("QINIT 1\nCREG 1\nQIF c[0]\nH q[0]\nQELSEIF c[9]\nX q[0]\nQENDIF", 1),
    ("QINIT 1\nCREG 1\nQWHILE c[1048575]\nH q[0]\nQENDWHILE", 1),
]


@pytest.mark.parametrize("text, held", HELD)
def test_what_each_index_is_held_to(text, held):
    if isinstance(held, str):
        assert_read_fails(text, held)
    else:
        assert tv.QProg(text).qubits_num() == held


# Every place an index stands, with {} for it, and the column where the index starts
# (on line 2, after a line that declares 3 qubits, 3 bits and a one-qubit gate G).
INDEX_HEADER = "QINIT 3 CREG 3 QGATE G a H a ENDQGATE\n"
INDEX_PLACES = [
    ("X q[{}]", 5), ("RX q[{}],(0.5)", 6), ("CNOT q[0],q[{}]", 13), ("TOFFOLI q[0],q[1],q[{}]", 21),
    ("G q[{}]", 5), ("BARRIER q[0],q[{}]", 16), ("MEASURE q[{}],c[0]", 11), ("MEASURE q[0],c[{}]", 16),
    ("CONTROL q[{}] { X q[0] }", 11), ("CONTROL 1, {} { X q[0] }", 12), ("DAGGER { X q[{}] }", 14),
    ("QIF c[0],c[{}] X q[0] QENDIF", 12), ("QIF c[0] X q[0] QELSEIF c[{}] QENDIF", 27),
    ("QWHILE c[{}] X q[0] QWHILE c[1] QENDWHILE QENDWHILE", 10),
]

# Integral values read as the literal 2 does: an index is computed in real arithmetic, so
# 7/2*2 is 7 (each step was truncated: 3*2), however large a step of it grows.
INTEGRAL_INDICES = ["4/2", "2.0", "1+1", "0x2", "4 ^ 0.5", "-(-2)", "(2 == 2) + 1", "7/2*2 - 5", "0.5*4",
                    "1e18 + 2 - 1e18", "9007199254740994.0 - 9007199254740992", "1e16 - 9999999999999998",
                    "4611686018427387904*4 - 4611686018427387904*4 + 2",
                    "-9223372036854775808 / -1 - -9223372036854775808 / -1 + 2",
                    "18446744073709551616 / 9223372036854775808", "0x10000000000000000 / 0x8000000000000000"]


@pytest.mark.parametrize("place, column", INDEX_PLACES)
def test_integral_indices_read_as_their_value(place, column):
    expected = body(tv.QProg(INDEX_HEADER + place.replace("{}", "2")))
    for index in INTEGRAL_INDICES:
        assert body(tv.QProg(INDEX_HEADER + place.replace("{}", index))) == expected, index


# An index is never wrapped nor truncated: one past the register or past 64 bits, negative,
# or between integers is refused where it starts, as written, with its value where that
# reads otherwise (and where it is known: a step past 64 bits may round it).
# (index, what follows "index " in the message)
BAD_INDICES = [
    ("4611686018427387904*4", "4611686018427387904*4 = 18446744073709551616 does not fit"),
    ("4294967296*4294967296+1", "4294967296*4294967296+1 does not fit"),
    ("4294967296*4294967296", "4294967296*4294967296 = 18446744073709551616 does not fit"),
    ("9223372036854775807+9223372036854775807", "9223372036854775807+9223372036854775807 does not fit"),
    ("2 ^ 64 - 2 ^ 64", "2 ^ 64 - 2 ^ 64 cannot be computed exactly: a step of it rounds a number of 2^52 or more"),
    # So does a literal that its double does not hold, where that reaches the units digit.
    ("9007199254740993.0 - 9007199254740992",
     "9007199254740993.0 - 9007199254740992 cannot be computed exactly: a step of it rounds a number of 2^52 or more"),
    ("4503599627370496.5 - 4503599627370496",
     "4503599627370496.5 - 4503599627370496 cannot be computed exactly: a step of it rounds a number of 2^52 or more"),
    ("-9007199254740995e0 + 9007199254740992",
     "-9007199254740995e0 + 9007199254740992 cannot be computed exactly: a step of it rounds a number of 2^52 or more"),
    ("1e300 * 1e300", "1e300 * 1e300 does not fit"), ("1e30", "1e30 does not fit"),
    ("-3", "-3 does not fit"), ("1048576", "1048576 does not fit"),
    ("1.9", "1.9 is not an integer"), ("-0.5", "-0.5 is not an integer"), ("0.5", "0.5 is not an integer"),
    ("2.5 - 0.6", "2.5 - 0.6 = 1.9 is not an integer"), ("7/2", "7/2 = 3.5 is not an integer"),
    ("pi", "pi = 3.141592653589793 is not an integer"), ("(0 - 1) ^ 0.5", "(0 - 1) ^ 0.5 is not a number"),
    # A long one is shown as messages show long texts.
    ("1" + "+1" * 100 + "+0.5", "1" + "+1" * 31 + "+... (205 bytes) = 101.5 is not an integer"),
]


@pytest.mark.parametrize("index, message", BAD_INDICES, ids=[i[:24] for i, _ in BAD_INDICES])
@pytest.mark.parametrize("place, column", INDEX_PLACES)
def test_indices_out_of_range_or_between_integers_are_refused_where_they_stand(place, column, index, message):
    assert_read_fails(INDEX_HEADER + place.replace("{}", index), f"Error at line 2, column {column}: index {message}...")


# Statements that would expand the largest register past the work ceiling (after one
# operation built by a custom-gate call), refused before anything more is built.
CALL = "QINIT 1048576\nCREG 1048576\nQGATE g a\nH a\nENDQGATE\ng q[0]\n"
EXPANSIONS = [
    (CALL + "H q", "H q on a register of 1048576 qubits expands the text into 1048577 operations"),
    (CALL + "MEASURE q,c", "MEASURE q,c on a register of 1048576 qubits"),
    (CALL + "BARRIER q", "BARRIER q on a register of 1048576 qubits"),
]


@pytest.mark.parametrize("text, expected", EXPANSIONS)
def test_expansions_past_the_work_ceiling_raise_memory_error(text, expected):
    with pytest.raises(MemoryError, match=expected):
        tv.QProg(text)


@pytest.mark.parametrize("text, expected", ERRORS)
def test_snippets_that_fail(text, expected):
    assert_read_fails(text, expected)


def test_parameters_keep_full_precision():
    prog = tv.QProg("QINIT 1\nRX q[0],(pi / 2)\nRX q[0],(PI / 2)\nRY q[0],(0.1234567890123)\nRZ q[0],(- 2 ^ 2)")
    params = [g.parameters()[0] for g in prog.gate_operations()]
    assert params == [math.pi / 2, 3.14159265359 / 2, 0.1234567890123, -4.0]


def test_read_from_a_file(tmp_path):
    path = tmp_path / "bell.ir"
    path.write_text("QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\n")
    from_file = tv.QProg(str(path), True)
    assert body(from_file) == "H q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\n"
    assert body(tv.QProg(str(path), is_file=True)) == body(from_file)
    # A path is only ever a path: text is never opened as a file.
    assert body(tv.QProg("QINIT 1\nX q[0]", False)) == "X q[0]\n"


# A path that names no file the reader can read: the empty-program message, and a line
# that names the path. A directory reads like a file that cannot be opened; a path holding
# a byte 0 names no file (not the file named by the part before it) and shows the byte.
@pytest.mark.parametrize("name, shown", [
    ("missing.ir", "missing.ir"),
    ("", ""),
    ("bell.ir\x00.bak", "bell.ir\\x00.bak"),
], ids=["missing", "directory", "byte 0"])
def test_a_path_that_cannot_be_opened_is_named(tmp_path, capfd, name, shown):
    (tmp_path / "bell.ir").write_text("QINIT 1\nH q[0]\n")
    path = str(tmp_path / name) if name else str(tmp_path)
    shown_path = str(tmp_path / shown) if shown else str(tmp_path)
    with pytest.raises(ValueError) as info:
        tv.QProg(path, True)
    line = f"NuvrelIR file {shown_path} cannot be opened\n"
    assert str(info.value) == "Constructed a empty QProg object.\n" + line
    assert capfd.readouterr().err == line


# A byte 0 is a character the reader cannot read, in a text as in a file: the line naming
# it comes first and the text is refused at its position. Only the end of the text or
# file ends the input.
NUL_TEXTS = [
    ("QINIT 2\nH q[0]\x00X q[1]\n", "Error at line 2, column 7: Unknown character '0'"),
    ("QINIT 2\nH q[0]\nX q[\x001]\n", "Error at line 3, column 5: Unknown character '0'"),
    ("QINIT 2\nH q[0]\n\x00", "Error at line 3, column 1: Unknown character '0'"),
]


@pytest.mark.parametrize("from_file", [False, True], ids=["text", "file"])
@pytest.mark.parametrize("text, report", NUL_TEXTS)
def test_a_byte_0_is_refused_at_its_position(text, report, from_file, tmp_path, capfd):
    path = tmp_path / "nul.ir"
    path.write_bytes(text.encode())
    with pytest.raises(ValueError) as info:
        tv.QProg(str(path), True) if from_file else tv.QProg(text)
    position = report[:report.index(": ") + 2]  # the message says where, whoever reports it
    assert str(info.value).startswith(position)
    assert report in capfd.readouterr().err.splitlines()


def test_a_byte_0_in_comments(tmp_path):
    text = "QINIT 2\n// a note\x00 X q[0]\nH q[0]\n/* \x00 */ X q[1]\n"
    path = tmp_path / "notes.ir"
    path.write_bytes(text.encode())
    for prog in (tv.QProg(text), tv.QProg(str(path), True)):
        assert body(prog) == "H q[0]\nX q[1]\n"


# The UTF-8 byte order mark that editors write at the start of a file is skipped there,
# in a text as in a file, and counts no column; anywhere else, a second mark right after
# the first included, its bytes are characters the reader cannot read.
# (bytes, the program's body or the ValueError message's start, a line on standard error)
BYTE_ORDER_MARKS = [
    (b"\xef\xbb\xbfQINIT 1\nH q[0]\n", "H q[0]\n", None),
    (b"\xef\xbb\xbfQINIT 1 $\nH q[0]\n", "Error at line 1, column 9: Unknown character '36'\n", None),
    (b"QINIT 1\n\xef\xbb\xbfH q[0]\n", "Error at line 2, column 1: Unknown character '-17'\n", None),
    (b"\xef\xbb\xbf\xef\xbb\xbfQINIT 1\nH q[0]\n", "...string.It's Identifier (INIT)\n\t<Result> Exit.", None),
    # Part of a mark is no mark: before the first statement its bytes are only reported.
    (b"\xef\xbbQINIT 1\nH q[0]\n", "H q[0]\n", "Error at line 1, column 1: Unknown character '-17'"),
]


def decodes(data):
    try:
        return data.decode() is not None
    except UnicodeDecodeError:
        return False


@pytest.mark.parametrize("data, expected, report, from_file", [
    (*case, from_file) for case in BYTE_ORDER_MARKS for from_file in (False, True) if from_file or decodes(case[0])])
def test_a_byte_order_mark_is_skipped_at_the_start_only(data, expected, report, from_file, tmp_path, capfd):
    path = tmp_path / "marked.ir"
    path.write_bytes(data)
    read = lambda: tv.QProg(str(path), True) if from_file else tv.QProg(data.decode())
    if expected.startswith(("Error", "...")):
        with pytest.raises(ValueError) as info:
            read()
        message = str(info.value)
        assert message.endswith(expected[3:]) if expected.startswith("...") else message.startswith(expected)
    else:
        assert body(read()) == expected
    if report:
        assert report in capfd.readouterr().err.splitlines()


# A message shows a bounded excerpt of the token it names: a 10 MB literal or name would
# otherwise be copied whole into it. (text, the excerpt the message holds)
LONG = 10_000_000
LONG_TOKENS = [
    ('QINIT 1\n"' + "a" * LONG + '"', 'It\'s StringLiteral ("' + "a" * 64 + f'... ({LONG} bytes)")'),
    ("QINIT 1\n" + "x" * LONG, "It's Identifier (" + "x" * 64 + f"... ({LONG} bytes))"),
    ("QINIT 1\nH q[" + "9" * LONG + "]", "Integer literal " + "9" * 64 + f"... ({LONG} bytes) is out"),
    ("QINIT 1\nRX q[0],(1" + "0" * LONG + ".0)", "Float literal 1" + "0" * 63 + f"... ({LONG + 3} bytes) is out"),
    ("QGATE G a\n" + "b" * LONG + " a\nENDQGATE", "| " + "b" * 64 + f"... ({LONG} bytes) is not a built-in gate"),
    ("QINIT 1\nRX q[0],(" + "x" * LONG + ")", "getFP: " + "x" * 64 + f"... ({LONG} bytes) names"),
    ("QINIT 1\nQGATE G a,(t)\nRX a,(t * " + "x" * LONG + ")\nENDQGATE\nG q[0],(1)",
     'getFP: the parameter expression "1 * ' + "x" * 60 + f"... ({LONG + 4} bytes)\" of RX in G names"),
]


@pytest.mark.parametrize("text, excerpt", LONG_TOKENS,
                         ids=["string", "name", "integer", "float", "gate", "parameter", "gate-parameter"])
def test_messages_show_a_bounded_excerpt_of_long_tokens(text, excerpt, capfd):
    capfd.readouterr()
    with pytest.raises(ValueError) as info:
        tv.QProg(text)
    assert excerpt in str(info.value) and len(str(info.value)) < 300
    out, err = capfd.readouterr()  # the lines on the standard streams show the same excerpts
    assert len(out) + len(err) < 600


# Standard error follows the messages' rules: a literal or a block comment never closed
# is reported where it opens, as the message reports it (also across lines).
# (text, whether it is refused, first line on stderr)
STDERR_LINES = [
    ('QINIT 1\nH q[0]\n\n"abc', True, "Error at line 4, column 1: Unterminated string literal"),
    ('QINIT 1\nH q[0]\n\n"ab\nc\ndefgh', True, "Error at line 4, column 1: Unterminated string literal"),
    ("QINIT 1\nH q[0]\n/* abc", True, "Error at line 3, column 1: Unterminated block comment"),
]


@pytest.mark.parametrize("text, refused, line", STDERR_LINES)
def test_standard_error_lines_follow_the_message_rules(text, refused, line, capfd):
    capfd.readouterr()
    if refused:
        with pytest.raises(ValueError) as info:
            tv.QProg(text)
        assert str(info.value).splitlines()[0] == line
    else:
        assert body(tv.QProg(text)) == "H q[0]\n"
    assert capfd.readouterr().err.splitlines()[0] == line


def test_bytes_that_are_no_utf8_reach_the_message_escaped(tmp_path):
    # Copied raw, they made the message undecodable: UnicodeDecodeError instead of the reader's.
    path = tmp_path / "latin1.ir"
    path.write_bytes(b'QINIT 1\n"caf\xe9\x00"\n')
    with pytest.raises(ValueError) as info:
        tv.QProg(str(path), True)
    assert type(info.value) is ValueError
    assert 'It\'s StringLiteral ("caf\\xE9\\x00")' in str(info.value)


# Gate factories that have a NuvrelIR keyword, with their qubit and parameter counts.
GATES = [
    (tv.H, 1, 0), (tv.T, 1, 0), (tv.S, 1, 0), (tv.X, 1, 0), (tv.Y, 1, 0), (tv.Z, 1, 0), (tv.I, 1, 0),
    (tv.X1, 1, 0), (tv.Y1, 1, 0), (tv.Z1, 1, 0), (tv.P, 1, 1), (tv.RX, 1, 1), (tv.RY, 1, 1),
    (tv.RZ, 1, 1), (tv.U1, 1, 1), (tv.U2, 1, 2), (tv.RPHI, 1, 2), (tv.U3, 1, 3), (tv.U4, 1, 4), (tv.CRX, 2, 1),
    (tv.CRY, 2, 1), (tv.CRZ, 2, 1), (tv.CZ, 2, 0), (tv.CNOT, 2, 0), (tv.SWAP, 2, 0), (tv.ISWAP, 2, 0),
    (tv.SQISWAP, 2, 0), (tv.CP, 2, 1), (tv.CU, 2, 4), (tv.RXX, 2, 1), (tv.RYY, 2, 1), (tv.RZZ, 2, 1),
    (tv.RZX, 2, 1), (tv.TOFFOLI, 3, 0), (tv.ECHO, 1, 0),
]


def random_program(rng, n_qubits=5, n_ops=40):
    prog = tv.QProg()
    for _ in range(n_ops):
        if rng.random() < 0.15:
            prog << tv.QMeasure(rng.randrange(n_qubits), rng.randrange(n_qubits))
            continue
        factory, nq, npar = rng.choice(GATES)
        qubits = rng.sample(range(n_qubits), nq)
        params = [rng.uniform(-4, 4) for _ in range(npar)]
        gate = factory(*qubits, *params)
        if rng.random() < 0.2:
            gate = gate.dagger()
        if nq == 1 and factory is not tv.ECHO and rng.random() < 0.2:
            gate = gate.control([q for q in range(n_qubits) if q != qubits[0]][:2])
        prog << gate
    return prog


def gate_fields(gate):
    return (gate.gate_type(), gate.target_qubits(), gate.control_qubits(), gate.is_dagger())


@pytest.mark.parametrize("seed", range(8))
def test_round_trip_through_the_writer(seed):
    rng = random.Random(seed)
    prog = random_program(rng)
    text = prog.to_nuvrelir(10)
    again = tv.QProg(text)
    assert again.to_nuvrelir(10) == text  # same gates, measurements and order
    original, read = prog.gate_operations(), again.gate_operations()
    assert [gate_fields(g) for g in read] == [gate_fields(g) for g in original]
    for a, b in zip(original, read):
        assert b.parameters() == pytest.approx(a.parameters(), abs=1e-10)
    assert again.measure_qubits() == prog.measure_qubits()
    assert again.measure_cbits() == prog.measure_cbits()


def measure_gate(qubit, bit):
    return tv.QGate(tv.GateType.MEASURE, [qubit], [float(bit)])


def measured_circuit():
    return tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1) << measure_gate(1, 3)


# A circuit's Measure gate is written as the MEASURE line of its measurement, outside any
# CONTROL block (it takes no control), and CREG counts its bit; the text reads back to the
# same gates, the Measure gates as the program's measurements. (name: circuit)
MEASURED = {
    "plain": measured_circuit,
    "two bits": lambda: measured_circuit() << measure_gate(0, 0) << tv.X(1),
    "controlled": lambda: measured_circuit().control([4]),
    "nested in a controlled circuit": lambda: (tv.QCircuit() << tv.X(2) << measured_circuit()).control([5]),
    "partly controlled": lambda: measured_circuit().control([4]) << measure_gate(4, 1),
    "daggered before": lambda: (tv.QCircuit() << tv.S(0) << tv.T(1)).dagger_in_place() << measure_gate(0, 2),
}


@pytest.mark.parametrize("make", MEASURED.values(), ids=MEASURED.keys())
def test_a_measure_gate_reads_back_as_its_measurement(make):
    circuit = make()
    gates = circuit.gate_operations()
    text = circuit.to_nuvrelir(17)
    bits = [int(g.parameters()[0]) for g in gates if g.name() == "Measure"]
    assert text.splitlines()[1] == f"CREG {max(bits) + 1}"
    # The program's measurements in program order are the Measure gates of its DAG.
    read = tv.DAGQCircuit.from_qprog(tv.QProg(text)).gate_list()
    assert [gate_fields(g) + (g.parameters(),) for g in read] == [gate_fields(g) + (g.parameters(),) for g in gates]


@pytest.mark.parametrize("params", [[], [2.5], [-1.0]], ids=["no bit", "a fraction", "negative"])
def test_a_measure_gate_without_a_bit_has_no_text(params):
    with pytest.raises(ValueError, match="Measure gate: needs a target qubit and a non-negative integral classical bit"):
        (tv.QCircuit() << tv.QGate(tv.GateType.MEASURE, [0], params)).to_nuvrelir()


def one_gate_of_kind(kind):
    """A gate of `kind` built with QGate on the fewest qubits and parameters it takes."""
    if kind == tv.GateType.ORACLE:
        return tv.QOracle([0], np.array([[0, 1j], [1j, 0]]))
    for qubits, params in ((q, p) for q in range(1, 4) for p in range(5)):
        try:
            return tv.QGate(kind, list(range(qubits)), [0.3 + 0.1 * k for k in range(params)])
        except ValueError:
            pass
    raise AssertionError(kind)


# Every kind with a name, in a program written at full precision and read back. The writer
# names each gate by its kind, an oracle without its matrix; the reader's registry has no
# MS, ORACLE, projector or placeholder kind, reads TOFFOLI as an X with two controls and
# truncates IDLE's duration. (kind, what reads back: True for the same gate, else the
# reader's message or the (kind, targets, controls, parameters) it builds)
REFUSED = "...The string is invalid nuvrelir string.It's Identifier ({})\n\t<Result> Exit."
EVERY_KIND = {
    "MS": REFUSED.format("MS"), "ORACLE": REFUSED.format("ORACLE"),
    "P0": REFUSED.format("P0"), "P1": REFUSED.format("P1"), "P00": REFUSED.format("P00"),
    "P11": REFUSED.format("P11"), "GATE_NOP": REFUSED.format("GATE_NOP"),
    "GATE_UNDEFINED": REFUSED.format("GATE_UNDEFINED"),
    "TOFFOLI": (tv.GateType.X, [2], [0, 1], []),
    "IDLE": (tv.GateType.IDLE, [0], [], [0.0]),
}


@pytest.mark.parametrize("name", sorted(n for n in tv.gate_name_to_type if n not in ("Measure", "RPhi")))
def test_every_gate_kind_through_the_writer_and_back(name, capfd):
    gate = one_gate_of_kind(tv.gate_name_to_type[name])
    text = (tv.QProg() << gate).to_nuvrelir(17)
    expected = EVERY_KIND.get(name, True)
    if isinstance(expected, str):
        assert_read_fails(text, expected)
        capfd.readouterr()
        return
    (read,) = tv.QProg(text).gate_operations()
    fields = lambda g: (g.gate_type(), g.target_qubits(), g.control_qubits(), g.parameters(), g.is_dagger())
    if expected is not True:
        assert fields(read) == (*expected, False)
        return
    assert fields(read) == fields(gate)
    # Daggered and controlled, as blocks around the same line.
    marked = gate.dagger() if name in ("ECHO", "IDLE", "BARRIER") else gate.dagger().control([5])
    (again,) = tv.QProg((tv.QProg() << marked).to_nuvrelir(17)).gate_operations()
    assert fields(again) == fields(marked)


# What the writer writes reads back at every precision: an angle past 2^63 written at
# precision 0 is an integer literal past 64 bits, read as its nearest double as the same
# value written with a point is. The text holds each angle as Python's "f" format rounds
# it, and reads back as the double that text denotes.
ANGLES = [1e20, -1e20, 2.0**63, 2.0**64, 2.0**64 + 4096, 1e300, -1.7976931348623157e308, 5e-324,
          -2.2250738585072014e-308, 1e-5, 0.0, -0.0, 0.4, -0.4, 0.5, 1.5, 2.5, -3.0, 123456789.0,
          2.0**53 + 2, math.pi, math.pi / 3, -math.pi / 7, 1 / 3]


@pytest.mark.parametrize("precision", [0, 1, 8, None, 17, 64], ids=lambda p: f"precision {p}")
def test_angles_read_back_at_every_precision(precision):
    prog = tv.QProg()
    for angle in ANGLES:
        prog << tv.RZ(0, angle)
    prog << tv.U3(1, *ANGLES[:3])
    text = prog.to_nuvrelir() if precision is None else prog.to_nuvrelir(precision)
    digits = 8 if precision is None else precision
    written = [f"{a:.{digits}f}" for a in ANGLES + ANGLES[:3]]
    assert text == ("QINIT 2\nCREG 1\n" + "".join(f"RZ q[0],({w})\n" for w in written[:len(ANGLES)])
                    + "U3 q[1],({})\n".format(",".join(written[len(ANGLES):])))
    again = tv.QProg(text)
    read = [p for g in again.gate_operations() for p in g.parameters()]
    assert read == [float(w) for w in written]
    assert again.to_nuvrelir(digits) == text


# The width a program declares is kept, as QProg(n) keeps n, and written back: a QINIT
# read is the program's qubit count however many of its qubits the gates use.
@pytest.mark.parametrize("from_file", [False, True], ids=["text", "file"])
def test_the_declared_width_is_kept_and_written_back(from_file, tmp_path):
    text = "QINIT 4\nCREG 3\nT q[2]\nMEASURE q[2],c[0]\n"
    path = tmp_path / "width.ir"
    path.write_text(text)
    prog = tv.QProg(str(path), True) if from_file else tv.QProg(text)
    built = tv.QProg(4) << tv.T(2) << tv.QMeasure(2, 0)
    assert prog.qubits_num() == built.qubits_num() == 4
    assert prog.qubits() == built.qubits()
    # A program's bits are those it measures: CREG bounds them and adds none.
    assert prog.cbits() == built.cbits() == [0]
    assert prog.to_nuvrelir() == built.to_nuvrelir() == "QINIT 4\nCREG 1\nT q[2]\nMEASURE q[2],c[0]\n"
    assert tv.QProg(prog.to_nuvrelir()).qubits_num() == 4
    circuit = tv.QCircuit(3) << tv.H(0)
    assert circuit.to_nuvrelir().startswith("QINIT 3\n")


# Every refusal of a text says where: texts made by deleting, doubling, swapping or
# replacing one token of valid programs, and the malformed texts of earlier reports, are
# refused with a message that starts with a line and column inside the text and names
# tokens in words, never by their kinds' numbers.
VALID_TEXTS = [
    "QINIT 3\nCREG 3\nH q[0]\nCNOT q[0],q[1]\nRX q[2],(pi / 2)\nMEASURE q[0],c[0]\n",
    "QINIT 2\nCREG 2\nQIF c[0],c[1]\nX q[0]\nQELSEIF c[1]\nY q[1]\nQELSE\nZ q[0]\nQENDIF\nMEASURE q,c\n",
    "QINIT 2\nCREG 1\nQWHILE c[0]\nH q[0]\nMEASURE q[1],c[0]\nQENDWHILE\n",
    "QINIT 3\nDAGGER\nT q[0]\nCONTROL q[1],q[2]\nX q[0]\nENDCONTROL\nENDDAGGER\nBARRIER q[0],q[1]\n",
    "QINIT 3\nQGATE G a,b,(t)\nCNOT a,b\nRZ b,(t / 2)\nENDQGATE\nG q[0],q[2],(0x10 * 2)\nU3 q[1],(1,2e-1,3)\n",
]
LISTED_REFUSALS = [
    "QINIT 1\nH q[9223372036854775808]", "QINIT 1\nH q[1e400]", "QINIT 1\nCREG 1\nMEASURE q[0],c[-1]",
    "QINIT 2\nCNOT q[0],q[-1]", "QINIT 1\nRX q[0],(1e309)", "QINIT 1\nfoo q[0]", "QINIT 2\nCREG 3\nMEASURE q,c",
    "QINIT 1\n" + "DAGGER\n" * 130 + "H q[0]", "QINIT 1\nRX q[0],(1/0)", "QINIT 1\nRX q[0],(nan)",
    "QINIT 1\nRX q[0],(inf)", "QINIT 1\nQGATE G a,(t)\nRX a,(u)\nENDQGATE\nG q[0],(1)",
    "QINIT 1\nCREG 1\nCONTROL q[0] { MEASURE q[0],c[0] }", "QINIT 1\nDAGGER\nH q[0]\nENDCONTROL",
    "QINIT 2\nQGATE G a,b\nCNOT a,b\nENDQGATE\nG q[0]", "QINIT 1\nQGATE H1 a,(t)\nRX a,(t)\nENDQGATE\nH1 q[0],(1,2)",
    "QGATE X a\nH a\nENDQGATE", "QINIT 1\nU3 q[0],(1,2)", "QINIT 1\nH q[0x]", "QINIT 1\nRX q[0],(1e+)",
    "QINIT 1\nQINIT 2\nH q[0]", "QINIT 1\nCREG 1\nCREG 1\nH q[0]", "//go 2\nQINIT 1\nH q[0]", "QINIT 2\nH q[2]",
    "QINIT 1\nRESET q[0]", "QINIT 1\nISWAPTHETA q[0],q[0],(1)",
]
TOKEN_POOL = ["q", "c", "[", "]", ",", "(", ")", "{", "}", "1e", "0x", "!", "~", "$", "-1", "1e400", "QENDIF",
              "ENDDAGGER", "MEASURE", "H", "QINIT", "99999999999999999999999", "pi", "x", "/ 0", "\"s\"", "//i 1"]


def mutants(rng, text):
    tokens = re.findall(r"\w+|[^\w\s]", text)
    for _ in range(60):
        i = rng.randrange(len(tokens))
        kind = rng.randrange(4)
        changed = list(tokens)
        if kind == 0:
            del changed[i]
        elif kind == 1:
            changed.insert(i, tokens[i])
        elif kind == 2 and i + 1 < len(tokens):
            changed[i], changed[i + 1] = changed[i + 1], changed[i]
        else:
            changed[i] = rng.choice(TOKEN_POOL)
        yield "\n".join(" ".join(changed[k:k + 4]) for k in range(0, len(changed), 4))


def test_every_refusal_says_where_in_words(capfd):
    rng = random.Random(113)
    texts = LISTED_REFUSALS + [m for text in VALID_TEXTS for m in mutants(rng, text)]
    refused = 0
    for text in texts:
        try:
            tv.QProg(text)
            continue
        except MemoryError:
            continue
        except ValueError as e:
            message = str(e)
        if message.startswith("Constructed a empty QProg object."):
            continue  # a text of no statement has no place to point at
        refused += 1
        place = re.match(r"Error at line (\d+), column (\d+):", message)
        assert place, (text, message)
        line, column = int(place[1]), int(place[2])
        lines = text.split("\n")
        assert 1 <= line <= len(lines) and 1 <= column <= len(lines[line - 1]) + 1, (text, message)
        assert not re.search(r"\(int\)|enum val|<Pos>", message), (text, message)
    assert refused > 250
    capfd.readouterr()
    for text in VALID_TEXTS:  # the programs themselves still read
        assert tv.QProg(text).gate_operations()
