"""plexa.key end to end: a real X server (Xvfb), SDL's x11 driver, a real
window and real key presses sent with xdotool."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import plexa

# The child imports the same package as this process, from any directory.
PACKAGE_ROOT = str(Path(plexa.__file__).resolve().parent.parent)

# Runs in a subprocess with DISPLAY pointing at the test's own server. Each
# wait pumps SDL's events until the condition holds, for at most 20 s.
CHILD = textwrap.dedent(
    """
    import os, subprocess, time
    from plexa import base, event, key

    K_a, K_LSHIFT, KMOD_LSHIFT = ord("a"), (1 << 30) | 225, 0x0001

    def xdotool(*args):
        return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                              text=True, timeout=30).stdout

    def pump_until(condition, what):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            event.pump()
            if condition():
                return
            time.sleep(0.01)
        raise SystemExit("gave up waiting for " + what)

    base.init()
    base.open_window((160, 120))
    window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(os.getpid())).split()[0]
    xdotool("windowfocus", "--sync", window)
    pump_until(key.get_focused, "keyboard focus")
    print("focused", key.get_focused())
    assert not key.get_pressed()[K_a]

    xdotool("keydown", "a")
    seen = []
    def a_down():
        seen.append(key.get_just_pressed()[K_a])
        return key.get_pressed()[K_a]
    pump_until(a_down, "a held")
    # The pump that brought the key-down also flagged it as just pressed.
    print("held", key.get_pressed()[K_a], "just pressed", seen[-1])
    event.pump()
    print("still held", key.get_pressed()[K_a])

    xdotool("keydown", "shift")
    pump_until(lambda: key.get_pressed()[K_LSHIFT], "shift held")
    print("shift mod", bool(key.get_mods() & KMOD_LSHIFT))
    xdotool("keyup", "shift")

    xdotool("keyup", "a")
    seen = []
    def a_up():
        seen.append(key.get_just_released()[K_a])
        return not key.get_pressed()[K_a]
    pump_until(a_up, "a released")
    print("released", not key.get_pressed()[K_a], "just released", seen[-1])
    base.close_window()
    base.quit()
    """
)


@pytest.fixture
def x_server():
    xvfb = shutil.which("Xvfb")
    if xvfb is None or shutil.which("xdotool") is None:
        pytest.skip("Xvfb and xdotool are needed (Debian packages xvfb, xdotool)")
    # -displayfd lets the server pick a free display and tell us its number.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "320x240x24", "-nolisten", "tcp"],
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


def test_real_key_presses(x_server, tmp_path):
    env = dict(os.environ, DISPLAY=x_server, SDL_VIDEODRIVER="x11")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, os.environ.get("PYTHONPATH")]))
    result = subprocess.run(
        [sys.executable, "-P", "-c", CHILD],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=180,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines() == [
        "focused True",
        "held True just pressed True",
        "still held True",
        "shift mod True",
        "released True just released True",
    ]
