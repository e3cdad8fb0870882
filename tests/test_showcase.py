"""The README's showcase: it runs headless, writes its four pictures, and
its type specimen and shapes sheet equal the pictures committed under docs/
pixel for pixel, so the docs never show something the code no longer draws."""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
Image = pytest.importorskip("PIL.Image")
np = pytest.importorskip("numpy")


def test_showcase_renders_the_committed_specimen(tmp_path):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    env.pop("DISPLAY", None)
    run = subprocess.run([sys.executable, "-P", str(ROOT / "examples" / "showcase.py"),
                          "--out", str(tmp_path)],
                         env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    for step in ("specimen", "gallery", "roundtrip", "shapes", "sprites"):
        assert any(line.startswith(f"[showcase] {step}") for line in lines)
        assert (tmp_path / f"{step}.png").stat().st_size > 0
    assert "numpy round trip exact" in run.stdout
    assert "no display here" in run.stdout
    # The headless command it prints runs as printed.
    command = re.search(r"or `([^`]+)` headless", run.stdout).group(1)
    play = subprocess.run(shlex.split(command), cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert play.returncode == 0, play.stdout + play.stderr
    assert (tmp_path / "play.png").stat().st_size > 0

    if "6 DejaVu faces" not in run.stdout:
        pytest.skip("the DejaVu fonts of fonts-dejavu-core are not all installed")
    for sheet in ("specimen", "shapes", "sprites"):
        fresh = np.asarray(Image.open(tmp_path / f"{sheet}.png").convert("RGBA"))
        committed = np.asarray(Image.open(ROOT / "docs" / f"{sheet}.png").convert("RGBA"))
        assert fresh.shape == committed.shape, sheet
        differ = np.argwhere((fresh != committed).any(axis=2))
        assert differ.size == 0, f"{sheet}: {len(differ)} pixels differ, first at (y, x) {differ[0].tolist()}"
