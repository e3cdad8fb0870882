"""A private X server (Xvfb) for the tests that need a real one, a way to
run a child program against it, and window screenshots read from xwd."""

import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import plexa

# Children import the same package as this process, from any directory.
PACKAGE_ROOT = str(Path(plexa.__file__).resolve().parent.parent)

# Prepended to every child: xdotool, and a wait that pumps SDL's events.
CHILD_PRELUDE = """
import os, subprocess, time

def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True, timeout=30).stdout

def own_window():
    return xdotool("search", "--sync", "--onlyvisible", "--pid", str(os.getpid())).split()[0]

def pump_until(condition, what, pump=None):
    from plexa import event
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        (pump or event.pump)()
        if condition():
            return
        time.sleep(0.01)
    raise SystemExit("gave up waiting for " + what)
"""


@pytest.fixture(scope="module")
def x_server():
    """The display name (":N") of an Xvfb started for this test module."""
    xvfb = shutil.which("Xvfb")
    if xvfb is None or shutil.which("xdotool") is None:
        pytest.skip("Xvfb and xdotool are needed (Debian packages xvfb, xdotool)")
    # -displayfd lets the server pick a free display and tell us its number.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    try:
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number.isdigit():
            pytest.skip("Xvfb could not start")
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=30)


def child_env(display):
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, os.environ.get("PYTHONPATH")]))
    return env


def run_child(display, code, cwd, timeout=180, args=()):
    """Runs `code` (after the prelude) in a fresh interpreter on `display`,
    with `args` as its sys.argv[1:]; fails the test unless it exits cleanly.
    Returns its output lines."""
    result = subprocess.run(
        [sys.executable, "-P", "-c", CHILD_PRELUDE + code, *args],
        env=child_env(display),
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


def read_xwd(path):
    """An xwd dump of a 24/32-bit TrueColor window as an (h, w, 3) uint8
    array in R, G, B order."""
    import numpy as np

    data = Path(path).read_bytes()
    # The header is 25 big-endian 32-bit fields, then the window name.
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _colormap_entries,
     ncolors) = struct.unpack(">25I", data[:100])[:20]
    assert (version, pixmap_format, bits_per_pixel) == (7, 2, 32), "unexpected xwd layout"
    start = header_size + 12 * ncolors  # colour map entries are 12 bytes
    words = np.frombuffer(data, dtype=">u4" if byte_order else "<u4",
                          count=height * bytes_per_line // 4, offset=start)
    words = words.reshape(height, bytes_per_line // 4)[:, :width]

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((words & mask) >> shift).astype(np.uint8)

    return np.dstack([channel(red_mask), channel(green_mask), channel(blue_mask)])
