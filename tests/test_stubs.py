"""The shipped .pyi stubs match the installed modules (mypy's stubtest)."""

import importlib.util
import os
import subprocess
import sys

import pytest

import plexa

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy not installed")
def test_stubs_match_runtime(tmp_path):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(plexa.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root, MYPY_CACHE_DIR=str(tmp_path))
    result = subprocess.run(
        [sys.executable, "-P", "-m", "mypy.stubtest", "plexa",
         "--allowlist", os.path.join(HERE, "stubtest-allowlist.txt")],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_and_marker_ship_with_the_package():
    folder = os.path.dirname(plexa.__file__)
    assert os.path.isfile(os.path.join(folder, "py.typed"))
    for name in ("base", "surface", "rwobject", "color", "rect", "event", "pinning",
                 "font", "joystick", "key", "picformats", "arrayport", "display", "mouse",
                 "draw", "interop", "image", "gamepad", "mask", "time",
                 "audio", "music", "sprite"):
        assert os.path.isfile(os.path.join(folder, f"{name}.pyi")), name
