"""The modules as a package: the version they report and where their shared core lives."""
import os
import tomllib

import keptrix
import lorvane
import pytest
import tarvex3

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULES = [tarvex3, lorvane, keptrix]


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_version_is_the_projects(module):
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        assert module.__version__ == tomllib.load(f)["project"]["version"]


def test_the_core_is_loaded_from_the_projects_own_folder():
    # Beside the modules only names of the project: the core sits in a folder of its own.
    with open("/proc/self/maps") as maps:
        cores = {line.split()[-1] for line in maps if line.rstrip().endswith("/libtarvex3_core.so")}
    here = {os.path.dirname(m.__file__) for m in MODULES}
    assert len(cores) == 1 and len(here) == 1
    assert os.path.dirname(cores.pop()) == os.path.join(here.pop(), "tarvex3.libs")
