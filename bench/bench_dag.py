"""Circuit-DAG timings: construction with edges, two-qubit blocks, layers and depth on
random circuits of 10^4 to 10^6 gates (20 qubits, h/rz/cx). With --peer the same
circuits go through a public SDK's DAG in its own interpreter (circuit_to_dag,
DAGCircuit.collect_2q_runs(), DAGCircuit.depth()).

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_dag.py [--peer ~/.cache/peers-venv/bin/python]
"""
import tarvex3 as tv
from dag_workloads import SIZES, random_gates
from timing import best_of, compare_with_peer


def circuit_of(gates):
    c = tv.QCircuit()
    for name, qubits, angle in gates:
        if name == "h":
            c << tv.H(qubits[0])
        elif name == "rz":
            c << tv.RZ(qubits[0], angle)
        else:
            c << tv.CNOT(*qubits)
    return c


def run(repeat):
    out = {}
    for size in SIZES:
        c = circuit_of(random_gates(size))
        out[f"construct {size}"] = best_of(repeat, lambda: tv.DAGQCircuit.from_circuit(c))
        dag = tv.DAGQCircuit.from_circuit(c)
        out[f"2q blocks {size}"] = best_of(repeat, dag.collect_2q_blocks)
        out[f"depth {size}"] = best_of(repeat, dag.depth)
        out[f"layers {size}"] = best_of(repeat, dag.layers)
    return out


if __name__ == "__main__":
    compare_with_peer(run, "peer_dag.py", width=24)
