"""Time of in-place sums of Pauli operators against the size of the left operand: an
operator of N terms on 20 qubits built term by term in a loop of `+=` (and of `-=`,
`update_by_add`, and `+=` on a Hamiltonian), each right side a one-term operator made
beforehand, beside the dict constructor of the same N terms. A further column times one
`+=` of a one-term operator onto the finished N-term operator. An in-place sum should
cost the size of its right side: the loops should grow with N, the single `+=` not at all.

    PYTHONPATH=build/dev/python .venv/bin/python bench/bench_pauli_inplace.py [--sizes 1600 6400 25600 102400]
        [--repeat 3] [--no-loops]

A row shows the shortest of `--repeat` runs of each workload in seconds (the single `+=`
in microseconds), and whether every loop gave the dict constructor's operator, term
order included. `--no-loops` times the constructor and the single `+=` only (the loops of
a build whose `+=` costs the size of the operator take minutes at 102,400 terms).
"""
import argparse
import copy

import tarvex3 as tv
from pauli_workloads import random_labels, sparse_text
from timing import best_of


def loop(start, ops, step):
    acc = start()
    for o in ops:
        step(acc, o)
    return acc


def iadd(a, b):
    a += b


def isub(a, b):
    a -= b


LOOPS = {
    "+=": (tv.PauliOperator, iadd, False),
    "-=": (tv.PauliOperator, isub, True),
    "update_by_add": (tv.PauliOperator, lambda a, b: a.update_by_add(b), False),
    "Hamiltonian +=": (tv.Hamiltonian, iadd, False),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1600, 6400, 25600, 102400])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-loops", action="store_true")
    args = parser.parse_args()
    print(f"{'terms':>7s} {'dict s':>9s} " + " ".join(f"{name:>15s}" for name in LOOPS)
          + f" {'one += us':>10s} {'same':>5s}")
    for n in args.sizes:
        labels, coefs = random_labels(20, n, seed=n)
        texts = [sparse_text(s) for s in labels]
        terms = dict(zip(texts, coefs))
        assert len(terms) == n
        reference = tv.PauliOperator(terms)
        row, same = [best_of(args.repeat, lambda: tv.PauliOperator(terms))], True
        for name, (kind, step, negate) in LOOPS.items():
            if args.no_loops:
                row.append(float("nan"))
                continue
            ops = [kind({t: -c if negate else c}) for t, c in zip(texts, coefs)]
            row.append(best_of(args.repeat, lambda: loop(kind, ops, step)))
            built = loop(kind, ops, step)
            want = reference if kind is tv.PauliOperator else tv.Hamiltonian(reference)
            same &= repr(built) == repr(want) and [(t.paulis_str(), t.coef(), t.get_max_qbit_idx()) for t in
                                                   (built.terms())] == [(t.paulis_str(), t.coef(),
                                                                         t.get_max_qbit_idx()) for t in want.terms()]
        one = tv.PauliOperator({"X0 Y7 Z19": 0.5})
        acc = copy.copy(reference)

        def add_and_take_back():
            a = acc
            a += one
            a -= one

        single = best_of(max(args.repeat, 20), add_and_take_back) / 2 * 1e6
        print(f"{n:7d} {row[0]:9.4f} " + " ".join(f"{t:15.4f}" for t in row[1:]) + f" {single:10.1f} {str(same):>5s}",
              flush=True)


if __name__ == "__main__":
    main()
