"""A short tour: a GHZ program run with and without noise, a look at gates, then a variational
circuit with adjoint gradients and a few steps of gradient descent."""
import numpy as np

import lorvane as lv
import tarvex3 as tv

np.set_printoptions(precision=3, suppress=True)

n, shots = 4, 2000
prog = tv.QProg() << tv.H(0)
for q in range(n - 1):
    prog << tv.CNOT(q, q + 1)
for q in range(n):
    prog << tv.QMeasure(q, q)

qvm = tv.CPUQVM()
qvm.run(prog, shots)
result = qvm.result()
print(f"GHZ on {n} qubits, {shots} shots, ideal:")
print("  counts       ", dict(sorted(result.counts.items())))
print("  probabilities", {k: round(v, 3) for k, v in sorted(result.get_prob_dict().items())})

model = tv.NoiseModel()
model.add_all_qubit_quantum_error(tv.depolarizing_error(0.05), tv.GateType.CNOT)
model.add_all_qubit_read_out_error([[0.98, 0.02], [0.03, 0.97]])
qvm.run(prog, shots, model)
noisy = qvm.result()
top = sorted(noisy.counts.items(), key=lambda kv: -kv[1])[:6]
print("\nThe same under depolarizing CNOTs (p = 0.05) and read-out errors:")
print("  most frequent", dict(top))
print("  P(GHZ outcome) =", round((noisy.counts.get("0000", 0) + noisy.counts.get("1111", 0)) / shots, 3))

print("\nThe circuit's state before measurement:")
qvm.run(tv.QProg(tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1) << tv.CNOT(1, 2) << tv.CNOT(2, 3)), 0)
print(" ", qvm.result().state.round(3))

sqrt_x = tv.X(0).power(0.5)
print("\nX^0.5 is", sqrt_x, "and squares to\n", np.round(sqrt_x.matrix() @ sqrt_x.matrix(), 12).real)

# ---------------------------------------------------------------- variational circuit

n = 4
ansatz = lv.Lorvane()
ansatz.set_Param([2, n])  # two layers of RY angles
for layer in range(2):
    for q in range(n):
        ansatz << tv.RY(q, ansatz.Param([layer, q]))
    for q in range(n - 1):
        ansatz << tv.CNOT(q, q + 1)
h = tv.Hamiltonian({"Z0 Z1": 1.0, "Z1 Z2": 1.0, "Z2 Z3": 1.0, "X0": 0.5, "X3": 0.5})

theta = np.random.default_rng(7).uniform(-np.pi, np.pi, ansatz.mutable_parameter_total())
result = ansatz.get_gradients_and_expectation(theta, h, lv.ADJOINT_DIFF)
grad = np.array(result.gradients())
eps = 1e-6
fd = np.array([(ansatz.get_gradients_and_expectation(theta + eps * e, h, lv.ADJOINT_DIFF).expectation_val()
                - ansatz.get_gradients_and_expectation(theta - eps * e, h, lv.ADJOINT_DIFF).expectation_val())
               / (2 * eps) for e in np.eye(len(theta))])
print(f"\nVariational ansatz on {n} qubits, {len(theta)} angles: E = {result.expectation_val():.6f}")
print("  adjoint gradient vs central differences, largest gap:", f"{np.max(np.abs(grad - fd)):.1e}")
print("  gradient of Param([1, 2]):", round(result.at([1, 2]), 6))

print("  gradient descent (step 0.2):")
for step in range(31):
    r = ansatz.get_gradients_and_expectation(theta, h, lv.ADJOINT_DIFF)
    if step % 10 == 0:
        print(f"    step {step:2d}: E = {r.expectation_val():+.6f}")
    theta -= 0.2 * np.array(r.gradients())
