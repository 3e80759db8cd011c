"""The simulator from Python: final states, sampled counts, branches, noise, evolve."""
import subprocess
import sys

import numpy as np
import pytest

import tarvex3 as tv
from sanitizer import UNDER_ASAN, child_env
from state_reference import reference_state


def random_circuit(n, layers, rng):
    c = tv.QCircuit()
    for layer in range(layers):
        for q in range(n):
            c << tv.U3(q, *rng.uniform(-np.pi, np.pi, 3))
        for q in range(layer % 2, n - 1, 2):
            c << (tv.CZ(q, q + 1) if layer % 3 else tv.CNOT(q + 1, q))
        if n >= 3:
            c << tv.TOFFOLI(0, n - 1, 1)
    return c


@pytest.mark.parametrize("qvm_class, tol", [(tv.CPUQVM, 1e-12), (tv.CPUQVMFloat, 3e-5)])
@pytest.mark.parametrize("n", [1, 3, 6, 10])
def test_final_states_match_numpy(qvm_class, tol, n):
    rng = np.random.default_rng(n)
    c = random_circuit(n, 4, rng)
    qvm = qvm_class()
    qvm.run(tv.QProg(c), 10)
    r = qvm.result()
    assert r.state.dtype == np.complex128
    np.testing.assert_allclose(r.state, reference_state(c.gate_operations(), n), atol=tol)
    assert r.shots == 0 and r.counts == {}


@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.CPUQVMFloat])
def test_result_state_is_a_read_only_view_that_keeps_its_result_alive(qvm_class):
    qvm = qvm_class()
    qvm.run(tv.QProg(random_circuit(5, 2, np.random.default_rng(3))), 0)
    result = qvm.result()
    state = result.state
    assert np.shares_memory(state, qvm.result().state)
    assert isinstance(state.base, tv.QResult)
    with pytest.raises(ValueError, match="read-only"):
        state[0] = 0
    expected = state.copy()
    del qvm, result
    # Fresh allocations of the same size would reuse the storage if the view had lost it.
    churn = [tv.CPUQVM() for _ in range(4)]
    for q in churn:
        q.run(tv.QProg() << tv.X(4), 0)
    np.testing.assert_array_equal(state, expected)


@pytest.mark.parametrize("qvm_class, tol", [(tv.CPUQVM, 1e-12), (tv.CPUQVMFloat, 3e-5)])
def test_each_run_gives_a_result_of_its_own_and_evolve_continues_from_it(qvm_class, tol):
    rng = np.random.default_rng(7)
    first, second = random_circuit(4, 3, rng), random_circuit(4, 3, rng)
    qvm = qvm_class()
    qvm.run(tv.QProg(first), 0)
    r1 = qvm.result()
    s1 = r1.state.copy()
    current = qvm.current_state()
    np.testing.assert_array_equal(current, s1.astype(current.dtype))
    current[:] = 0  # a copy of its own
    np.testing.assert_allclose(abs(qvm.evolve(first.dagger())[0]), 1, atol=tol)
    qvm.run(tv.QProg(second), 0)
    np.testing.assert_array_equal(r1.state, s1)
    np.testing.assert_allclose(qvm.result().state, reference_state(second.gate_operations(), 4), atol=tol)
    # Per shot (a gate after a measurement on its qubit): the last shot's state stays too.
    qvm.run(tv.QProg() << tv.X(0) << tv.QMeasure(0, 0) << tv.CNOT(0, 1), 5)
    assert qvm.result().counts == {"1": 5}
    np.testing.assert_allclose(abs(qvm.result().state[3]), 1, atol=tol)
    np.testing.assert_allclose(abs(qvm.evolve(tv.QCircuit() << tv.X(0))[2]), 1, atol=tol)
    np.testing.assert_array_equal(r1.state, s1)


def ghz(n):
    prog = tv.QProg()
    prog << tv.H(0)
    for q in range(n - 1):
        prog << tv.CNOT(q, q + 1)
    for q in range(n):
        prog << tv.QMeasure(q, q)
    return prog


def test_ghz_counts_and_probabilities():
    qvm = tv.CPUQVM()
    qvm.run(ghz(3), 2000)
    r = qvm.result()
    assert r.shots == 2000 and set(r.counts) == {"000", "111"}
    assert abs(r.counts["000"] - 1000) < 5 * np.sqrt(500)  # 5 sigma of Binomial(2000, 1/2)
    probs = r.get_prob_dict()
    assert probs["000"] + probs["111"] == pytest.approx(1)
    assert len(r.get_prob_list()) == 8


def test_branch_program_runs_per_shot():
    prog = tv.QProg()
    prog << tv.X(0) << tv.QMeasure(0, 0)
    prog << tv.QProg.from_qprog_qifnode(tv.QIFNode([0], [tv.X(1)]))
    prog << tv.QMeasure(1, 1)
    qvm = tv.CPUQVM()
    qvm.run(prog, 25)
    assert qvm.result().counts == {"11": 25}


@pytest.mark.parametrize("error", [tv.depolarizing_error(0.3), tv.amplitude_damping_error(0.4)])
def test_noisy_runs_match_the_exact_channel(error):
    # X then the error on |0>: the exact probability of reading 1 is <1| E(|1><1|) |1>.
    shots = 3000
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(error, tv.GateType.X)
    prog = tv.QProg() << tv.X(0) << tv.QMeasure(0, 0)
    one = np.array([0, 1], dtype=complex)
    expected = sum(abs((k @ one)[1]) ** 2 for k in error.one_qubit_karus_matrices())
    qvm = tv.CPUQVM()
    qvm.run(prog, shots, model)
    ones = qvm.result().counts.get("1", 0) / shots
    assert abs(ones - expected) < 5 * np.sqrt(expected * (1 - expected) / shots)
    qvm.run(prog, shots)  # the same simulator without a model is exact again
    assert qvm.result().counts == {"1": shots}


def test_evolve_and_init_state():
    qvm = tv.CPUQVM()
    c = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)
    with pytest.raises(ValueError, match="init_state"):
        qvm.evolve(c)
    qvm.init_state([1, 0, 0, 0])
    qvm.run(tv.QProg(), 1)
    s = qvm.evolve(c)
    np.testing.assert_allclose(s, np.array([1, 0, 0, 1]) / np.sqrt(2), atol=1e-15)
    with pytest.raises(ValueError):
        qvm.evolve(c, np.zeros(8, dtype=complex))
    with pytest.raises(ValueError, match="power-of-two length"):
        qvm.init_state([1, 0, 0])



# The given amplitudes become the whole state, the rest of it cleared: from a valid state
# and valid amplitudes, a valid state. Random amplitudes of 1 and 2 qubits on a reused
# 3-qubit state, against numpy applying the circuit to them padded with zeros.
@pytest.mark.parametrize("qvm_class, tol", [(tv.CPUQVM, 1e-12), (tv.CPUQVMFloat, 1e-6)])
@pytest.mark.parametrize("k", [1, 2])
def test_evolve_from_amplitudes_starts_from_them_alone(qvm_class, tol, k):
    rng = np.random.default_rng(k)
    given = rng.normal(size=2 ** k) + 1j * rng.normal(size=2 ** k)
    given /= np.linalg.norm(given)
    c = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 2) << tv.RY(1, 0.4)
    qvm = qvm_class()
    qvm.run(tv.QProg() << tv.X(1) << tv.H(2), 0)
    got = qvm.evolve(c, given)
    start = np.zeros(8, complex)
    start[: 2 ** k] = given
    np.testing.assert_allclose(got, reference_state(c.gate_operations(), 3, start), atol=tol)
    np.testing.assert_allclose(qvm.current_state(), got, atol=0)
    assert np.linalg.norm(got) == pytest.approx(1, abs=tol)

def test_circuit_matrix_is_the_gate_product():
    c = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 2) << tv.RZ(1, 0.3).dagger()
    u = c.matrix()
    assert u.shape == (8, 8)
    for j in range(8):  # column j is the circuit applied to basis state j
        psi = np.zeros(8, dtype=complex)
        psi[j] = 1
        np.testing.assert_allclose(u[:, j], reference_state(c.gate_operations(), 3, psi), atol=1e-14)
    expected = tv.RZ(1, 0.3).dagger().matrix(True)
    np.testing.assert_allclose(
        (tv.QCircuit() << tv.RZ(1, 0.3).dagger()).matrix(), np.kron(expected, np.eye(2)), atol=1e-15)
    with pytest.raises(ValueError):
        (tv.QCircuit() << tv.H(30)).matrix()


@pytest.mark.parametrize("call, text", [
    (lambda r: r.get_prob_list([5]), "get_prob_list: qubit 5 is out of range for 2 qubits"),
    (lambda r: r.get_prob_list([0, 2]), "get_prob_list: qubit 2 is out of range for 2 qubits"),
    (lambda r: r.get_prob_dict([2]), "get_prob_dict: qubit 2 is out of range for 2 qubits"),
])
def test_result_refuses_bad_qubit_lists(call, text):
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg() << tv.H(0) << tv.H(1), 0)
    with pytest.raises(ValueError, match=text):
        call(qvm.result())


def test_every_outcome_has_its_entry():
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg() << tv.H(0) << tv.X(1), 0)
    # Every outcome a basis state gives has its entry, zeros included.
    assert qvm.result().get_prob_dict([1, 0]) == pytest.approx({"00": 0, "01": 0.5, "10": 0, "11": 0.5})


def test_shots_are_independent():
    # c1 = 1 only when c0 = 1: a bit written by one shot must not leak into the next.
    prog = tv.QProg().from_qprog_nodes(
        [tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1)]), tv.QMeasure(1, 1)])
    qvm = tv.CPUQVM()
    qvm.run(prog, 4000)
    r = qvm.result()
    assert r.shots == 4000 and set(r.counts) <= {"00", "11"}
    assert abs(r.counts["11"] / 4000 - 0.5) < 0.05  # 6 standard deviations
    # Shots that measure different bits still give keys of every bit the program measures.
    sometimes = tv.QProg().from_qprog_nodes(
        [tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1), tv.QMeasure(1, 2)])])
    qvm.run(sometimes, 400)
    assert set(qvm.result().counts) == {"00", "11"}  # key: bit 2, then bit 0


def h_noise():
    """An enabled noise model that acts on no gate of the programs below: runs go per shot."""
    model = tv.NoiseModel()
    model.add_all_qubit_quantum_error(tv.depolarizing_error(0.5), tv.GateType.H)
    return model


# A key holds one character per classical bit the program measures anywhere (in a branch
# too, taken or not), the highest first; a bit it never measures is no part of it, also
# when a condition tests it. (nodes, the one key of every shot)
KEY_WIDTHS = {
    "c3 alone": ([tv.X(0), tv.QMeasure(0, 3)], "1"),
    "c0 and c2": ([tv.X(0), tv.QMeasure(0, 2), tv.QMeasure(1, 0)], "10"),
    "a bit only tested": ([tv.QIFNode([5], [tv.X(0)]), tv.X(1), tv.QMeasure(1, 0)], "1"),
    "a branch not taken": ([tv.X(0), tv.QMeasure(0, 4), tv.QIFNode([4], [tv.X(1)], [], [tv.QMeasure(1, 2)])], "10"),
    "a loop not run": ([tv.X(0), tv.QMeasure(1, 0), tv.QWhileNode([0], [tv.QMeasure(0, 2), tv.QMeasure(1, 0)])], "00"),
    "a loop": ([tv.X(1), tv.QMeasure(1, 3), tv.QWhileNode([3], [tv.X(1), tv.QMeasure(1, 3), tv.QMeasure(1, 1)])],
               "00"),
}


@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM])
@pytest.mark.parametrize("nodes, key", KEY_WIDTHS.values(), ids=KEY_WIDTHS.keys())
def test_keys_hold_the_measured_classical_bits(qvm_class, nodes, key):
    prog = tv.QProg().from_qprog_nodes(nodes)
    runs = [(), (h_noise(),)] if not prog.has_control_flow() else [()]  # sampled or per shot; per shot
    for extra in runs:
        qvm = qvm_class()
        qvm.run(prog, 20, *extra)
        assert qvm.result().counts == {key: 20}, extra


# Keys are the measured bits: a program that measures nothing records no shot, sampled or
# shot by shot, noisy or not, and its probabilities come from the final state. (nodes, list)
UNMEASURED = {
    "plain": ([tv.X(0)], [0, 1]),
    "a bit only tested": ([tv.QIFNode([0], [tv.X(0)]), tv.X(1)], [0, 0, 1, 0]),
}


@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM])
@pytest.mark.parametrize("nodes, probs", UNMEASURED.values(), ids=UNMEASURED.keys())
def test_a_program_that_measures_nothing_records_no_shots(qvm_class, nodes, probs):
    prog = tv.QProg().from_qprog_nodes(nodes)
    exact_read_out = tv.NoiseModel()
    exact_read_out.add_all_qubit_read_out_error([[1, 0], [0, 1]])
    for extra in [(), (exact_read_out,)] if not prog.has_control_flow() else [()]:
        qvm = qvm_class()
        qvm.run(prog, 20, *extra)
        r = qvm.result()
        assert (r.counts, r.shots) == ({}, 0), extra
        assert r.get_prob_list() == probs, extra


def test_marginals_of_counts_follow_the_listed_classical_bits():
    prog = tv.QProg() << tv.X(0) << tv.H(1) << tv.QMeasure(0, 0) << tv.QMeasure(1, 1) << tv.QMeasure(0, 3)
    qvm = tv.CPUQVM()
    qvm.run(prog, 1000)
    r = qvm.result()
    assert set(r.counts) == {"101", "111"}  # bits 3, 1, 0
    assert r.get_prob_dict([3, 0]) == {"11": 1.0}
    p1 = r.get_prob_list([1])
    assert p1[0] + p1[1] == pytest.approx(1) and abs(p1[1] - 0.5) < 0.08
    assert r.get_prob_dict([1, 3]).keys() <= {"10", "11"}  # bit 3 first


CPU = ("CPUQVM", "CPUQVMFloat")
EVERY = CPU + ("MPSQVM",)
# Calls that each listed simulator refuses, with what they raise, after a run from a start
# state of 15 qubits. Programs wider than the start state, noise on QIF/QWHILE nodes and
# gates past the chain's limit used to be refused part-way, after the result or the
# state had changed; the circuit of an evolve was checked after its amplitudes were written.
REFUSED = {
    "a program wider than its start state": (EVERY, lambda q: q.run(tv.QProg() << tv.X(15), 10), ValueError),
    "noise on QIF nodes": (EVERY, lambda q: q.run(tv.QProg().from_qprog_nodes(
        [tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1)]), tv.QMeasure(1, 1)]), 5, h_noise()), ValueError),
    "noise on a branch program": (EVERY, lambda q: q.run(tv.QProg.from_qprog_qifnode(
        tv.QIFNode([0], [tv.X(1)], else_nodes=[tv.X(2)])), 5, h_noise()), ValueError),
    "a qubit past memory": (EVERY, lambda q: q.run(tv.QProg() << tv.H(1 << 21), 10), MemoryError),
    "shots past memory": (CPU, lambda q: q.run(tv.QProg() << tv.H(0) << tv.QMeasure(0, 0), 2 ** 62), MemoryError),
    "a negative shot count": (EVERY, lambda q: q.run(tv.QProg() << tv.H(0), -1), TypeError),
    "a gate past the chain's limit": (("MPSQVM",), lambda q: q.run(
        tv.QProg() << tv.H(3) << tv.X(0).control(list(range(1, 15))), 10), ValueError),
    "that gate in a branch": (("MPSQVM",), lambda q: q.run(tv.QProg().from_qprog_nodes(
        [tv.H(0), tv.QMeasure(0, 0), tv.QIFNode([0], [tv.X(1).control(list(range(2, 15)))])]), 10), ValueError),
    "evolve past the state": (CPU, lambda q: q.evolve(tv.QCircuit() << tv.X(20)), ValueError),
    "evolve past the state from amplitudes": (CPU, lambda q: q.evolve(tv.QCircuit() << tv.X(20), [0, 1]), ValueError),
}


def readings(qvm):
    r = qvm.result()
    seen = {"counts": r.counts, "shots": r.shots, "cbit_values": r.cbit_values, "qubit_indices": r.qubit_indices,
            "state": np.array(r.state), "probabilities": r.get_prob_dict([])}
    if isinstance(qvm, tv.MPSQVM):
        seen.update(pmeasure=qvm.pmeasure([0, 1, 14]), bond=qvm.max_bond_dimension())
    else:
        seen.update(current_state=qvm.current_state())
    return seen


@pytest.mark.parametrize("simulator, refused", [
    pytest.param(simulator, name, id=f"{simulator}-{name}")
    for name, (simulators, _, _) in REFUSED.items() for simulator in simulators])
def test_a_refused_call_leaves_every_reading_as_it_was(simulator, refused):
    _, call, error = REFUSED[refused]
    rng = np.random.default_rng(86)
    start = np.ones(1, dtype=complex)
    for _ in range(15):  # a product of random one-qubit states: a chain of bond 1
        one = rng.normal(size=2) + 1j * rng.normal(size=2)
        start = np.kron(one / np.linalg.norm(one), start)
    qvm = getattr(tv, simulator)()
    qvm.init_state(start)
    qvm.run(tv.QProg() << tv.H(0) << tv.CNOT(0, 1) << tv.RY(14, 0.4) << tv.QMeasure(0, 0) << tv.QMeasure(14, 1), 50)
    before = readings(qvm)
    with pytest.raises(error):
        call(qvm)
    after = readings(qvm)
    for name, value in before.items():
        if isinstance(value, np.ndarray):
            np.testing.assert_array_equal(after[name], value, err_msg=name)
        else:
            assert after[name] == value, name


@pytest.mark.parametrize("qvm_class", ["CPUQVM", "CPUQVMFloat"])
def test_a_run_is_refused_when_its_state_and_shots_together_exceed_memory(qvm_class):
    # One double-precision state of n qubits fits in physical memory, and so would the
    # table of the shots alone, but not both: the run is refused before it allocates
    # either. The child's address space is capped, so a run that went ahead anyway could
    # not take the machine's memory (under the sanitizer, one large allocation ends it).
    child = f"""
import math, os, resource
if {not UNDER_ASAN}:
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import tarvex3 as tv
phys = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
n, shots = int(math.log2(phys // 16)), phys // 8 - 1
print(n, shots)
try:
    tv.{qvm_class}().run(tv.QProg() << tv.H(n - 1) << tv.QMeasure(n - 1, 0), shots)
    print("ran")
except MemoryError as e:
    print(e)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120,
                         env=child_env(1024))
    sizes, message = out.stdout.splitlines()[:2]
    n, shots = sizes.split()
    assert message.startswith(f"a run of {n} qubits needs ")
    assert f"for {shots} shots" in message and "more than the machine's physical memory" in message


MEMORY_PROBE = """
import numpy as np
import resource
import tarvex3 as tv

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
"""


# A numpy array is read where it lies: the call adds its kept copy and the state it works
# on, two complex128 states or two complex64 ones. Each precision in a fresh interpreter.
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's shadow and quarantine are resident memory of their own")
@pytest.mark.parametrize("qvm_class, states", [("CPUQVM", 2), ("CPUQVMFloat", 1)])
def test_init_state_adds_its_two_copies_and_no_more(qvm_class, states):
    child = MEMORY_PROBE + f"""
n = 23
tv.{qvm_class}().run(tv.QProg() << tv.H(15), 0)  # the thread pool and the allocator's arenas
psi = np.full(2**n, 2 ** (-n / 2), complex)
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
qvm = tv.{qvm_class}()
qvm.init_state(psi)
print((status("VmHWM") - before) / (16 << n))
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < states + 0.1


# The call holds the amplitudes given and its two copies; it is refused, before it
# allocates, exactly at the first qubit count where they do not fit in physical memory.
# The given amplitudes are untouched pages (address space, not memory), and the address
# space is capped below one copy, so a call that went ahead could not take the memory:
# one qubit fewer passes the check and then fails on its first copy.
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer reserves address space beyond any cap")
@pytest.mark.parametrize("qvm_class, copy_bytes", [("CPUQVM", 16), ("CPUQVMFloat", 8), ("MPSQVM", 16)])
def test_init_state_is_refused_where_its_copies_cannot_fit(qvm_class, copy_bytes):
    child = MEMORY_PROBE + f"""
import os
phys = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
n = (phys // (16 + 2 * {copy_bytes})).bit_length()
for k in (n - 1, n):
    psi = np.zeros(2**k, complex)
    psi[0] = 1
    cap = status("VmSize") + ({copy_bytes} << k) // 2
    resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))
    try:
        tv.{qvm_class}().init_state(psi)
        print(k, "set")
    except MemoryError as e:
        print(k, e)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    del psi
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    below, at = out.stdout.splitlines()
    k, message = at.split(" ", 1)
    assert not below.split(" ", 1)[1].startswith("init_state of ")  # the copy failed, not the check
    assert message.startswith(f"init_state of {k} qubits needs ")
    assert "for the amplitudes given" in message and "more than the machine's physical memory" in message


# The call is sized from the length alone, before the amplitudes are read or converted: at
# the first qubit count whose copies cannot fit, any input is refused at once, whatever its
# values or layout. The inputs hold no memory (pages never written, one value broadcast),
# and the address space is capped at what the child holds, so a call that converted the
# input first could not take the machine's memory.
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer reserves address space beyond any cap")
@pytest.mark.parametrize("amplitudes", [
    "np.zeros(2**n, complex)",  # read in place; norm 0
    "np.zeros(2**n, np.complex64)",  # converted to complex128; norm 0
    "np.broadcast_to(np.complex128(2 ** (-n / 2)), 2**n)",  # converted to one block; norm 1
    "np.broadcast_to(np.complex128(np.nan), 2**n)",  # not finite
])
@pytest.mark.parametrize("qvm_class, copy_bytes", [("CPUQVM", 16), ("CPUQVMFloat", 8), ("MPSQVM", 16)])
def test_init_state_is_sized_before_its_amplitudes_are_read(qvm_class, copy_bytes, amplitudes):
    child = MEMORY_PROBE + f"""
import os
phys = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
n = (phys // (16 + 2 * {copy_bytes})).bit_length()
psi = {amplitudes}
resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (1 << 30), resource.RLIM_INFINITY))
try:
    tv.{qvm_class}().init_state(psi)
    print(n, "set")
except Exception as e:
    print(n, type(e).__name__, e)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    n, outcome = out.stdout.strip().split(" ", 1)
    assert outcome.startswith(f"MemoryError init_state of {n} qubits needs ")


def test_long_runs_release_the_gil_and_stop_on_ctrl_c():
    import _thread
    import signal
    import threading

    # Per-shot program (a gate on a measured qubit) far longer than the interrupt delay.
    prog = tv.QProg() << tv.H(0) << tv.QMeasure(0, 0) << tv.H(0) << tv.QMeasure(0, 1)
    shots = 50_000_000
    qvm = tv.CPUQVM()
    # A shell that starts the tests in the background hands Python SIGINT ignored, and
    # interrupt_main then does nothing: Ctrl-C is what this test is about, so install it.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    # The timer thread only gets to run while the simulation has released the GIL.
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qvm.run(prog, shots)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    assert 0 < qvm.result().shots < shots


def projector(q):
    return tv.QGate(tv.GateType.P0, [q], [], [])


def circuit_of(*gates):
    c = tv.QCircuit()
    for g in gates:
        c << g
    return c


# Wide programs go through the simulator's preparation (transpile, then blocks); the state
# must come back as numpy computes it, global phase included.
@pytest.mark.parametrize("gates, n", [
    ([tv.Z(1).control([7]), tv.RX(1, 1.2839).control([7, 9])] + [tv.I(q) for q in range(11)], 11),
    ([tv.I(11), tv.H(7), tv.CZ(7, 6), tv.CZ(7, 6), tv.X(6)], 12),
    ([tv.H(q) for q in range(11)] + [tv.CZ(0, 1), tv.Z(0), tv.CZ(0, 1)], 11),  # a block equal to -i Z (x) i I
    ([tv.H(q) for q in range(11)] + [projector(0), tv.CNOT(0, 1), projector(1).control([2, 3])], 11),
    ([tv.H(q) for q in range(12)] + [tv.RZ(3, 1e-7), tv.CNOT(3, 4), tv.RX(4, -1e-7), tv.CNOT(3, 4)], 12),
])
def test_wide_programs_keep_their_exact_state(gates, n):
    import keptrix

    c = circuit_of(*gates)
    want = reference_state(c.gate_operations(), n)
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg(c), 0)
    np.testing.assert_allclose(qvm.result().state, want, atol=1e-12)
    by_gate = tv.CPUQVM()
    by_gate.run(tv.QProg(n), 0)
    prepared = tv.prepare_large_program(tv.QProg(c)).to_circuit()
    np.testing.assert_allclose(by_gate.evolve(prepared), want, atol=1e-12)
    # keptrix hands back the normalised state after projectors.
    np.testing.assert_allclose(keptrix.StateVector(n).evolve(c).ndarray().reshape(-1), want / np.linalg.norm(want),
                               atol=1e-12)


def apply_numpy(psi, n, m, qubits, controls=()):
    """psi after m, whose index bit k is qubits[k], where every control qubit is 1."""
    t = np.moveaxis(psi.reshape([2] * n), [n - 1 - q for q in reversed(qubits)], range(len(qubits)))
    flat = t.reshape(2 ** len(qubits), -1)
    rest = [q for q in reversed(range(n)) if q not in qubits]  # the other axes, most significant first
    column = np.arange(flat.shape[1])
    on = np.ones(flat.shape[1], dtype=bool)
    for c in controls:
        on &= (column >> (len(rest) - 1 - rest.index(c))) & 1 == 1
    flat[:, on] = m @ flat[:, on]
    return np.moveaxis(flat.reshape(t.shape), range(len(qubits)), [n - 1 - q for q in reversed(qubits)]).reshape(-1)


def haar(k, rng):
    q, r = np.linalg.qr(rng.normal(size=(2**k, 2**k)) + 1j * rng.normal(size=(2**k, 2**k)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


NOT = np.array([[0, 1], [1, 0]])


def wide_gates(n, rng):
    """Gates on three to five qubits of every form, among one- and two-qubit gates, each
    with its numpy action: oracles on low, high and unsorted qubits (daggered and
    controlled too), Toffolis as a controlled X and as the TOFFOLI kind, and an X under
    three controls. Returns (gates, actions)."""
    gates, actions = [], []

    def add(g, m, qubits, controls=()):
        gates.append(g)
        actions.append((m, list(qubits), list(controls)))

    for q in range(n):
        m = haar(1, rng)
        add(tv.QOracle([q], m), m, [q])
    for qubits in ([0, 1, 2], [n - 1, n - 2, n - 4, n - 3], [1, n - 1, 3, n // 2, 0], [2, 5, n - 1]):
        m = haar(len(qubits), rng)
        add(tv.QOracle(qubits, m), m, qubits)
        add(tv.CNOT(qubits[0], qubits[-1]), NOT, [qubits[-1]], [qubits[0]])
    m = haar(4, rng)
    add(tv.QOracle([4, 0, n - 1, 2], m).dagger(), m.conj().T, [4, 0, n - 1, 2])
    m = haar(3, rng)
    add(tv.QOracle([n - 2, 1, 3], m).control([0]), m, [n - 2, 1, 3], [0])
    add(tv.TOFFOLI(n - 1, 0, 2), NOT, [2], [n - 1, 0])
    add(tv.QGate(tv.GateType.TOFFOLI, [1, n - 1, 0], [], []), NOT, [0], [1, n - 1])
    add(tv.QGate(tv.GateType.TOFFOLI, [3, 0, n - 2], [], []).control([1]), NOT, [n - 2], [3, 0, 1])
    add(tv.QGate(tv.GateType.TOFFOLI, [0, 2, 1], [], []).dagger(), NOT, [1], [0, 2])
    add(tv.X(n // 2).control([0, n - 1, 3]), NOT, [n // 2], [0, n - 1, 3])
    for q in range(n):
        m = haar(1, rng)
        add(tv.QOracle([q], m), m, [q])
    return gates, actions


# Gates on three to five qubits run as they are on every path: gate by gate up to 10
# qubits, beside fused blocks above, in both precisions; the preparation keeps each as
# one gate instead of unrolling it.
@pytest.mark.parametrize("qvm_class, tol", [(tv.CPUQVM, 1e-12), (tv.CPUQVMFloat, 2e-5)])
@pytest.mark.parametrize("n", [8, 12])
def test_wide_gates_give_the_numpy_state(qvm_class, tol, n):
    gates, actions = wide_gates(n, np.random.default_rng(n))
    want = np.zeros(2**n, dtype=complex)
    want[0] = 1
    for m, qubits, controls in actions:
        want = apply_numpy(want, n, m, qubits, controls)
    qvm = qvm_class()
    qvm.run(tv.QProg(circuit_of(*gates)), 0)
    np.testing.assert_allclose(qvm.result().state, want, atol=tol)
    prepared = tv.prepare_large_program(tv.QProg(circuit_of(*gates))).to_circuit().gate_operations()
    assert len(prepared) <= len(gates)
    kept = [sorted(g.qubits()) for g in prepared]
    for g in gates:
        if len(g.qubits()) > 2:
            kept.remove(sorted(g.qubits()))  # raises when a wide gate is gone


# Above 20 qubits the fused run and the gate-by-gate evolve give the same state.
@pytest.mark.parametrize("qvm_class, tol", [(tv.CPUQVM, 1e-12), (tv.CPUQVMFloat, 1e-5)])
def test_wide_gates_on_a_wide_state_run_as_gate_by_gate(qvm_class, tol):
    n = 20
    gates, _ = wide_gates(n, np.random.default_rng(20))
    qvm = qvm_class()
    qvm.run(tv.QProg(circuit_of(*gates)), 0)
    by_gate = qvm_class()
    by_gate.run(tv.QProg(n), 0)
    np.testing.assert_allclose(qvm.result().state, by_gate.evolve(circuit_of(*gates)), atol=tol)


# A projector is not unitary: a fused group or block that held one would be a different
# operator. H then P0 leaves (1/sqrt 2, 0).
@pytest.mark.parametrize("fuse", [
    lambda c: c.fusion(),
    lambda c: tv.QProg(c).fusion().to_circuit(),
    lambda c: tv.QProg(c).collect_nq_blocks(4).to_circuit(),
    lambda c: tv.QProg(c).collect_simulation_blocks(4).to_circuit(),
])
def test_fusion_keeps_projectors_as_they_are(fuse):
    c = circuit_of(tv.H(0), projector(0), tv.H(1), tv.CNOT(1, 2), tv.QGate(tv.GateType.P11, [1, 2], [], []), tv.H(2))
    fused = fuse(circuit_of(*c.gate_operations()))
    qvm = tv.CPUQVM()
    qvm.run(tv.QProg(fused), 0)
    np.testing.assert_allclose(qvm.result().state, reference_state(c.gate_operations(), 3), atol=1e-12)


# A run that draws from what projectors left says how much was left, however little.
@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.MPSQVM])
def test_a_draw_from_no_state_prints_the_amount_kept(qvm_class):
    kept = 1e-17  # amplitude: a squared norm of 1e-34, below what rounding leaves
    prog = tv.QProg() << tv.RY(0, 2 * np.arcsin(kept)) << tv.QGate(tv.GateType.P1, [0]) << tv.QMeasure(0, 0)
    with pytest.raises(RuntimeError, match=r"\(total [0-9.e+-]+\)") as info:
        qvm_class().run(prog, 10)
    total = float(info.value.args[0].rsplit("(total ", 1)[1].rstrip(")"))
    assert total == pytest.approx(kept**2, rel=1e-6, abs=0)


def nest(kind, depth):
    """A program of `depth` nested QIF (with a QELSE that never runs) or QWHILE nodes on
    c0: every level flips qubit 1 and holds the next, and the innermost clears c0, so that
    each level runs once and c1 reads depth mod 2."""
    nodes = [tv.X(0), tv.QMeasure(0, 0)]
    for _ in range(depth):
        body = [tv.X(1)] + nodes
        nodes = [tv.QIFNode([0], body, [], [tv.X(2)]) if kind == "if" else tv.QWhileNode([0], body)]
    return tv.QProg().from_qprog_nodes([tv.X(0), tv.QMeasure(0, 0)] + nodes + [tv.QMeasure(1, 1), tv.QMeasure(2, 2)])


@pytest.mark.parametrize("qvm_class", [tv.CPUQVM, tv.CPUQVMFloat, tv.MPSQVM])
@pytest.mark.parametrize("kind", ["if", "while"])
def test_the_deepest_nest_runs_every_level(qvm_class, kind):
    for depth, key in [(999, "010"), (998, "000")]:
        qvm = qvm_class()
        qvm.run(nest(kind, depth), 2)
        assert qvm.result().counts == {key: 2}


# Each level of a nest is walked where it is stored: a copy of the levels below per level
# held 1.3 GB for 1,000 levels. Each kind in a fresh interpreter.
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's shadow and quarantine are resident memory of their own")
@pytest.mark.parametrize("kind", ["if", "while"])
def test_a_nest_runs_without_copying_its_levels(kind):
    child = MEMORY_PROBE + f"""
import sys
sys.path.insert(0, {repr(__import__("os").path.dirname(__file__))})
from test_simulator import nest
prog = nest({kind!r}, 999)
tv.CPUQVM().run(nest({kind!r}, 2), 2)  # the thread pool and the allocator's arenas
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
tv.CPUQVM().run(prog, 2)
print((status("VmHWM") - before) / 2**20)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < 64
