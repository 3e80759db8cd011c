"""A short tour: build gates, look at their matrices, raise a gate to a power."""
import numpy as np

import tarvex3 as tv

np.set_printoptions(precision=3, suppress=True)

cnot = tv.CNOT(1, 0)
print("CNOT(control=1, target=0) over qubits (0, 1), qubit 0 = least significant bit:")
print(cnot.matrix(expanded=True).real)

toffoli = tv.create_gate("TOFFOLI", [0, 1, 2], [])
print("\nTOFFOLI is", toffoli, "- an X with two controls")

sqrt_x = tv.X(0).power(0.5)
print("\nX^0.5 as", sqrt_x.name(), "with parameters", np.round(sqrt_x.parameters(), 4))
print("(X^0.5)^2 =\n", np.round(sqrt_x.matrix() @ sqrt_x.matrix(), 12))
