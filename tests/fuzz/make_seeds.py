"""Writes the seed corpus of the NuvrelIR reader fuzzer: the snippets of the reader tests,
the writer's text for random programs (plain gates, nested circuits, branches, loops) and
random texts of every construct, comments and expressions included."""
import pathlib
import random
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

import tarvex3 as tv  # noqa: E402
import test_ir_blocks  # noqa: E402
import test_ir_reader  # noqa: E402
from ir_text import RandomText  # noqa: E402


def main(out_dir):
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    texts = [text for text, _ in test_ir_reader.READS + test_ir_reader.ERRORS]
    texts += [text for text, _ in test_ir_blocks.READS + test_ir_blocks.ERRORS]
    texts += [test_ir_reader.INDEX_HEADER + place.replace("{}", index) for place, _ in test_ir_reader.INDEX_PLACES
              for index in test_ir_reader.INTEGRAL_INDICES[:3] + [bad for bad, _ in test_ir_reader.BAD_INDICES[:6]]]
    for seed in range(40):
        rng = random.Random(seed)
        texts.append(test_ir_reader.random_program(rng, n_qubits=4, n_ops=12).to_nuvrelir(6))
        prog = tv.QProg()
        for _ in range(3):
            prog << test_ir_blocks.random_circuit(rng, 4, 2)
        texts.append(prog.to_nuvrelir(6))
        texts.append(RandomText(rng, depth=2, statements=5).text)
    inner = tv.QWhileNode([2], [tv.X(1), tv.QIFNode([0], [tv.H(0)])])
    qif = tv.QIFNode([0, 1], [tv.H(0)], [([2], [tv.X(1)])], [inner])
    texts.append(tv.QProg().from_qprog_nodes([qif, tv.QMeasure(0, 2)]).to_nuvrelir(6))
    for i, text in enumerate(texts):
        (out / f"seed_{i:04d}.ir").write_text(text)
    print(f"{len(texts)} seeds in {out}")


if __name__ == "__main__":
    main(sys.argv[1])
