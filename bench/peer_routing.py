"""The routing workloads of bench_routing.py through a public SDK's SABRE layout and
routing; run only by bench_routing.py --peer with the peer virtualenv's interpreter.

    peer_routing.py edges          prints the 57-qubit heavy-hex edge list (JSON)
    peer_routing.py REPEAT EDGES   prints one JSON line {workload: [min s, swaps ...]}
"""
import json
import statistics
import sys
import time

from qiskit.transpiler import CouplingMap, PassManager
from qiskit.transpiler.passes import SabreLayout

from peer_circuits import build
from routing_workloads import CASES, circuit


def route(qc, cmap, **trials):
    routed = PassManager([SabreLayout(cmap, seed=1, **trials)]).run(qc)
    return routed.count_ops().get("swap", 0) - qc.count_ops().get("swap", 0)


def main():
    if sys.argv[1] == "edges":
        print(json.dumps([list(e) for e in CouplingMap.from_heavy_hex(5).get_edges() if e[0] < e[1]]))
        return
    repeat = int(sys.argv[1])
    chips = json.loads(open(sys.argv[2]).read())
    out = {}
    for chip, edges in chips.items():
        cmap = CouplingMap(edges)
        cmap.make_symmetric()
        for kind, n in CASES:
            if n > cmap.size() or (chip.startswith("grid") and chip != f"grid{n}"):
                continue
            qc = build(circuit(kind, n), n)
            for label, trials in (("equal", dict(layout_trials=2, swap_trials=2)), ("default", {})):
                times, swaps = [], []
                for _ in range(repeat):
                    t0 = time.perf_counter()
                    swaps.append(route(qc, cmap, **trials))
                    times.append(time.perf_counter() - t0)
                out[f"{kind} {n} {chip} {label}"] = [min(times), statistics.median(times), max(times),
                                                       min(swaps)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
