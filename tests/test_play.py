"""examples/play.py: headless for a fixed number of frames, and on a real X
server (Xvfb) steered with scripted keys; both judged by their screenshot."""

import os
import select
import subprocess
import sys
import time
from pathlib import Path

import pytest

from xserver import child_env, x_server  # noqa: F401  (x_server is a fixture)
from plexa import event, surface

PLAY = Path(__file__).resolve().parent.parent / "examples" / "play.py"
SPRITE_COLOR = (240, 80, 40)
START = (304, 224)  # the 32x32 sprite centred in 640x480

Image = pytest.importorskip("PIL.Image")
np = pytest.importorskip("numpy")
pytestmark = pytest.mark.skipif(
    not (hasattr(surface.Surface, "blit") and hasattr(event, "get")),
    reason="the example needs Surface.blit and event.get",
)


def sprite_box(path):
    """(left, top) of the pixels in the sprite's body colour."""
    pixels = np.asarray(Image.open(path).convert("RGB"))
    ys, xs = np.nonzero((pixels == SPRITE_COLOR).all(axis=2))
    assert xs.size, "no sprite in the screenshot"
    return int(xs.min()), int(ys.min())


def test_headless_frames_and_screenshot(tmp_path):
    out = tmp_path / "out.png"
    env = child_env("")
    del env["DISPLAY"]
    env["SDL_VIDEODRIVER"] = "dummy"
    result = subprocess.run(
        [sys.executable, str(PLAY), "--frames", "5", "--screenshot", str(out)],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("5 frames in ") and lines[0].endswith("at 640x480 on dummy")
    assert lines[1] == "sprite at %d, %d" % START
    assert Image.open(out).size == (640, 480)
    left, top = sprite_box(out)
    assert START[0] <= left < START[0] + 32 and START[1] <= top < START[1] + 32


class Lines:
    """The child's output, line by line, with a deadline."""

    def __init__(self, proc, deadline):
        self.proc, self.deadline, self.pending = proc, deadline, b""

    def expect(self, text):
        """Reads until a line equal to `text`."""
        fd = self.proc.stdout.fileno()
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                if line.decode() == text:
                    return
            left = self.deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(0.0, left))
            chunk = os.read(fd, 4096) if ready else b""
            if not chunk:
                self.proc.kill()
                raise AssertionError(f"play.py never printed {text!r}: {self.proc.communicate()}")
            self.pending += chunk


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          check=True, capture_output=True, text=True, timeout=30).stdout


def test_scripted_keys_move_the_sprite(x_server, tmp_path):
    out = tmp_path / "out.png"
    proc = subprocess.Popen(
        [sys.executable, str(PLAY), "--log", "--screenshot", str(out)],
        env=child_env(x_server), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
    )
    try:
        lines = Lines(proc, time.monotonic() + 60)
        window = xdotool(x_server, "search", "--sync", "--onlyvisible", "--pid",
                         str(proc.pid)).split()[0]
        xdotool(x_server, "windowfocus", "--sync", window)
        # Each press waits for the program to report it: the sprite moves on
        # every frame from the key-down to the key-up.
        for name in ("right", "right", "down"):
            xdotool(x_server, "keydown", name.capitalize())
            lines.expect("key_down " + name)
            xdotool(x_server, "keyup", name.capitalize())
            lines.expect("key_up " + name)
        xdotool(x_server, "key", "p")
        lines.expect("key_down p")
        xdotool(x_server, "key", "Escape")
        stdout, stderr = (b.decode() for b in proc.communicate(timeout=60))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, stdout + stderr
    assert stdout.splitlines()[-2].endswith("at 640x480 on x11")
    x, y = map(int, stdout.splitlines()[-1].removeprefix("sprite at ").split(", "))
    assert x > START[0] and y > START[1]
    left, top = sprite_box(out)
    assert x <= left < x + 32 and y <= top < y + 32
