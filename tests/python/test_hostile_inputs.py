"""Bad input from Python: a clear exception of the right type, never a crash, a hang
or a silent wrong answer. One table across the companion module's types."""
import math

import numpy as np
import pytest

import tarvex3 as tv


def run(prog, shots=1, qvm=None, model=None):
    qvm = qvm or tv.CPUQVM()
    if model is None:
        qvm.run(prog, shots)
    else:
        qvm.run(prog, shots, model)
    return qvm.result()


HOSTILE = [
    # gates
    ("oracle of the wrong size", lambda: tv.QOracle([0, 1, 2], np.eye(4)), ValueError, "Oracle gate arg error."),
    ("control on a barrier", lambda: tv.QGate(tv.GateType.BARRIER, [0]).add_control(1), ValueError,
     "Gate BARRIER not support control."),
    # simulator: memory is checked before allocation
    ("state of 46 qubits", lambda: run(tv.QProg() << tv.H(45)), MemoryError, r"46 qubits \(largest qubit index 45\) needs 1.0 PiB"),
]


@pytest.mark.parametrize("call, exc, text", [case[1:] for case in HOSTILE], ids=[case[0] for case in HOSTILE])
def test_hostile_input_raises_a_clear_python_exception(call, exc, text):
    with pytest.raises(exc, match=text):
        call()
