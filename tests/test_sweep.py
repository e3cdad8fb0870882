"""Every public callable, property and capsule slot of every plexa module,
called with hostile values (tests/hardening/sweep.py), one child process per
module so that a crash names the call in flight."""

import os
import pathlib
import pkgutil
import subprocess
import sys

import pytest

import plexa

# The sweep makes its sample files with Pillow.
pytest.importorskip("PIL")

SWEEP = pathlib.Path(__file__).with_name("hardening") / "sweep.py"
MODULES = sorted(m.name for m in pkgutil.iter_modules(plexa.__path__))


@pytest.mark.parametrize("module", MODULES)
def test_hostile_arguments(module, tmp_path):
    log = tmp_path / "last-call"
    run = subprocess.run([sys.executable, "-P", str(SWEEP), module, str(log)],
                         capture_output=True, text=True, timeout=900,
                         env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    print(run.stdout)
    last = log.read_text().strip() if log.exists() else "?"
    assert run.returncode == 0, f"{run.stdout}\n{run.stderr[-3000:]}\nlast call: {last}"
