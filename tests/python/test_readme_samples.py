"""Every python sample of the README runs as written. Samples that continue from names the
text leaves to the reader (a circuit, a program, a backend) get them from SETUP, keyed by
the sample's first line: a new sample needs its row."""
import pathlib
import re

import numpy as np
import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
SAMPLES = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)

COMMON = """
import numpy as np
import tarvex3 as tv
circuit = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)
prog = tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1)
backend = tv.ChipBackend()
backend.chip_topology = [[0, 1], [1, 2]]
backend.basic_gates = ["CZ", "RPHI", "RZ"]
"""

SETUP = {
    "import tarvex3 as tv": "",
    "dag = tv.DAGQCircuit.from_circuit(circuit)": "",
    "chip = [[0, 1], [1, 2], [2, 3]]": "U = np.eye(4)",
    "circ = tv.isometry_decomposition(M": "M = np.eye(4)[:, :2]; dag = tv.DAGQCircuit.from_circuit(circuit)",
    'op = tv.PauliOperator({"X0 Z1": 0.5, "Y2": 1j})':
        "circuit << tv.H(2); prog = tv.QProg() << circuit; state = np.eye(8)[0]\n"
        "noise_model = tv.NoiseModel()\n"
        "noise_model.add_all_qubit_quantum_error(tv.depolarizing_error(0.01), tv.GateType.H)",
    "tv.TwoQubitBasisDecomposer()(U, [a, b])": "U = np.eye(4); a, b = 0, 1; qubits = [0, 1]",
    'prog = tv.QProg("QINIT 2': 'open("bell.ir", "w").write("QINIT 2\\nCREG 2\\nH q[0]\\nCNOT q[0],q[1]\\n")',
    "import numpy as np": "",
}


@pytest.mark.parametrize("sample", SAMPLES, ids=[s.splitlines()[0][:40] for s in SAMPLES])
def test_the_readme_sample_runs(sample, tmp_path, monkeypatch):
    first = sample.splitlines()[0]
    setup = [code for start, code in SETUP.items() if first.startswith(start)]
    assert setup, f"no SETUP row for the README sample that starts {first!r}"
    monkeypatch.chdir(tmp_path)
    exec(compile("\n".join([COMMON, setup[0], sample]), "README.md", "exec"), {})
