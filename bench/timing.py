"""Timing helper shared by the Python benchmarks (standard library only)."""
import time


def best_of(repeat, fn):
    """Shortest wall time of `repeat` calls of fn()."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)
