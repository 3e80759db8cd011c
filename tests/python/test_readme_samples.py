"""Every python sample of the README runs as written, as a reader would run it: alone, in an
empty folder, with nothing defined beforehand. A sample defines every name it uses and
writes any file it reads."""
import pathlib
import re

import pytest

README = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()


def samples():
    """Each python block, named after the section it stands in."""
    section, found = "", []
    for m in re.finditer(r"^#{2,3} ([^\n]*)$|^```python\n(.*?)^```$", README, re.S | re.M):
        if m.group(1) is not None:
            section = m.group(1)
        else:
            found.append(pytest.param(m.group(2), id=section))
    return found


SAMPLES = samples()


def test_every_python_block_is_found():
    assert len(SAMPLES) == README.count("```python")


@pytest.mark.parametrize("sample", SAMPLES)
def test_the_readme_sample_runs(sample, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # Its own namespace: names another sample defined are not there to lean on.
    exec(compile(sample, "README.md", "exec"), {"__name__": "__main__"})
