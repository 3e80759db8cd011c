"""A parameter sweep spread over processes: the programs travel to the workers pickled, each
worker runs them on a simulator of its own and sends back its QResult, pickled too.

    python examples/sweep_processes.py                # concurrent.futures on this machine
    python examples/sweep_processes.py --dask         # also through dask.distributed's LocalCluster
    python examples/sweep_processes.py --dask tcp://scheduler:8786   # an existing Dask cluster

The same worker function serves both: a Dask cluster spreads the sweep over many machines
when each of them can import tarvex3. Every route returns the same amplitudes, bit for bit.
"""
import argparse
import concurrent.futures
import time

import numpy as np

import tarvex3 as tv


def ansatz(n, theta, layers=4):
    """A hardware-efficient circuit whose every rotation angle is `theta` times its position."""
    prog = tv.QProg()
    k = 0
    for _ in range(layers):
        for q in range(n):
            k += 1
            prog << tv.RY(q, theta * k) << tv.RZ(q, theta / k)
        for q in range(n - 1):
            prog << tv.CNOT(q, q + 1)
    return prog


def run(prog):
    """What a worker does with a program it received: a simulator is built where it runs."""
    qvm = tv.CPUQVM()
    qvm.run(prog, 0)
    return qvm.result()


def zeros_probability(result):
    return abs(result.state[0]) ** 2


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qubits", type=int, default=12)
    parser.add_argument("--points", type=int, default=32)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--dask", nargs="?", const="local", default=None,
                        help="also run through Dask: 'local' starts a LocalCluster, else a scheduler address")
    args = parser.parse_args()

    thetas = np.linspace(0.0, np.pi, args.points)
    programs = [ansatz(args.qubits, t) for t in thetas]

    start = time.perf_counter()
    serial = [run(p) for p in programs]
    print(f"one process:        {time.perf_counter() - start:6.2f} s")

    start = time.perf_counter()
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.workers) as pool:
        pooled = list(pool.map(run, programs))
    print(f"ProcessPoolExecutor: {time.perf_counter() - start:6.2f} s ({args.workers} workers)")
    assert all(np.array_equal(a.state, b.state) for a, b in zip(serial, pooled))

    if args.dask:
        from dask.distributed import Client, LocalCluster

        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1) if args.dask == "local" else None
        with Client(cluster if cluster is not None else args.dask) as client:
            start = time.perf_counter()
            spread = client.gather(client.map(run, programs, pure=False))
            print(f"dask.distributed:    {time.perf_counter() - start:6.2f} s ({len(client.nthreads())} workers)")
        if cluster is not None:
            cluster.close()
        assert all(np.array_equal(a.state, b.state) for a, b in zip(serial, spread))

    best = max(range(len(thetas)), key=lambda i: zeros_probability(serial[i]))
    print(f"P(0...0) is largest, {zeros_probability(serial[best]):.4f}, at theta = {thetas[best]:.4f}")


if __name__ == "__main__":
    main()
