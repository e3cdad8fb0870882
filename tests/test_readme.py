"""The README's usage examples run as written, in order, in one folder (the
second reads the PNG the first wrote). The event loop runs until it sees the
quit event that a person closing the window would send; here a thread pushes
that event through SDL itself."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)

# Pushes SDL_QUIT every 0.2 s from another thread (SDL_PushEvent is
# thread-safe); pushes before the event queue exists simply fail.
CLOSER = """
import ctypes, threading, time as _time
def _close_soon():
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    event = (ctypes.c_uint8 * 56)()
    ctypes.c_uint32.from_buffer(event).value = 0x100
    while True:
        _time.sleep(0.2)
        sdl.SDL_PushEvent(event)
threading.Thread(target=_close_soon, daemon=True).start()
"""


def test_readme_has_three_examples():
    assert len(BLOCKS) == 3


@pytest.mark.parametrize("index", range(len(BLOCKS)))
def test_readme_example_runs(index, tmp_path_factory):
    pytest.importorskip("numpy")
    folder = tmp_path_factory.getbasetemp() / "readme"
    folder.mkdir(exist_ok=True)
    code = BLOCKS[index]
    if "event.get()" in code:
        code = CLOSER + code
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    run = subprocess.run([sys.executable, "-P", "-c", code], cwd=folder, env=env,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
