"""Text drawings of circuits and programs from Python."""
import pytest

import tarvex3 as tv

H_CNOT = (
    "\n"
    "          ┌─┐        \n"
    "q_0:  |0>─┤H├ ───*── \n"
    "          └─┘ ┌──┴─┐ \n"
    "q_1:  |0>──── ┤CNOT├ \n"
    "              └────┘ \n"
    " c :   / ═\n"
    "          \n"
    "\n"
)


@pytest.fixture
def options():
    saved = tv.get_print_options()
    yield
    tv.set_print_options(**{k: saved[k] for k in ("precision", "linewidth")}, param_show=bool(saved["param_show"]))


def test_str_and_print_show_the_drawing(capsys):
    circuit = tv.QCircuit() << tv.H(0) << tv.CNOT(0, 1)
    assert str(circuit) == H_CNOT
    assert str(tv.QProg(circuit)) == H_CNOT
    print(circuit, end="")
    assert capsys.readouterr().out == H_CNOT
    prog = tv.QProg(circuit) << tv.QMeasure(1, 0)
    assert "┤M├" in str(prog) and "╩═" in str(prog)


def test_draw_options(options):
    circuit = tv.QCircuit() << tv.RX(0, 1.5708)
    for _ in range(6):
        circuit << tv.H(0)
    assert "RX(1.57080000)" in circuit.draw()
    assert "┤RX├" in circuit.draw(param_show=False)
    assert circuit.draw(line_width=20).count("q_0:  |0>") > 1
    assert circuit.draw(line_width=0).count("q_0:  |0>") == 1
    tv.set_print_options(precision=2, param_show=True)
    assert "RX(1.57)" in str(circuit)
    tv.set_print_options(param_show=False)
    assert "┤RX├" in str(circuit)
    assert tv.get_print_options()["precision"] == 2


@pytest.mark.parametrize(
    "call",
    [
        lambda: tv.set_print_options(precision=-1),
        lambda: tv.set_print_options(precision=1000),
        lambda: tv.set_print_options(linewidth=-5),
        lambda: tv.QCircuit().draw(line_width=-1),
    ],
)
def test_bad_options_are_refused(call, options):
    with pytest.raises(ValueError):
        call()


def test_wide_qubits_draw_whole():
    circuit = tv.QCircuit() << tv.CNOT(3, 10000) << tv.H(10000)
    text = str(circuit)
    assert "q_10000:|0>" in text and "┤CNOT├" in text
