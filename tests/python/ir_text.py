"""What the NuvrelIR reader tests share: a program's body text and the error-message match."""
import pytest

import tarvex3 as tv


def body(prog, precision=8):
    return prog.to_nuvrelir(precision).split("\n", 2)[2]


def assert_read_fails(text, expected):
    """Reading `text` raises ValueError with `expected`: whole, or "...tail" / "head..."."""
    with pytest.raises(ValueError) as info:
        tv.QProg(text)
    message = str(info.value)
    if expected.startswith("..."):
        assert message.endswith(expected[3:])
    elif expected.endswith("..."):
        assert message.startswith(expected[:-3])
    else:
        assert message == expected
