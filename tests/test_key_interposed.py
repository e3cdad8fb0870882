"""plexa.key against a test-only shim preloaded into a subprocess
(tests/key_interpose.c): the rectangles that reach SDL_SetTextInputRect are
recorded as SDL receives them, and SDL_GetKeyboardState can be made to
report an empty keyboard."""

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

HERE = Path(__file__).parent


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    gcc = shutil.which("gcc")
    if gcc is None:
        pytest.skip("gcc is needed to build the test shim")
    out = tmp_path_factory.mktemp("key_shim") / "libkey_interpose.so"
    subprocess.run(
        [gcc, "-shared", "-fPIC", "-O1", "-o", str(out), str(HERE / "key_interpose.c"), "-ldl"],
        check=True,
    )
    return out


def run_child(shim, tmp_path, body, **env_extra):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", **env_extra)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, os.environ.get("PYTHONPATH")]))
    # Sanitizer runtimes, when present, must stay first in the list.
    env["LD_PRELOAD"] = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    script = "from plexa import base, key\nbase.init()\n" + textwrap.dedent(body)
    result = subprocess.run(
        [sys.executable, "-P", "-c", script],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def recorded_rects(shim, tmp_path, body):
    log = tmp_path / "rects.log"
    run_child(shim, tmp_path, body, KEY_SPY_LOG=str(log))
    if not log.exists():
        return []
    return [tuple(int(v) for v in line.split()) for line in log.read_text().splitlines()]


CASES = {
    "scale 2, viewport at (10, 20)": (
        """
        base.open_window((200, 150))
        base.set_render_scale(2.0, 2.0)
        base.set_render_viewport((10, 20, 50, 40))
        key.set_text_input_rect((5, 6, 7, 8))
        """,
        [(20, 32, 14, 16)],
    ),
    "scale 1.5 truncates": (
        """
        base.open_window((200, 150))
        base.set_render_scale(1.5, 1.5)
        key.set_text_input_rect((1, 1, 1, 1))
        """,
        [(1, 1, 1, 1)],
    ),
    "no window: passed unchanged": (
        """
        key.set_text_input_rect(((5, 6), (7, 8)))
        """,
        [(5, 6, 7, 8)],
    ),
    "window closed: passed unchanged": (
        """
        base.open_window((200, 150))
        base.set_render_scale(2.0, 2.0)
        base.close_window()
        key.set_text_input_rect([-5, 6, 7, 8])
        """,
        [(-5, 6, 7, 8)],
    ),
    "None: nothing reaches SDL": (
        """
        base.open_window((200, 150))
        key.set_text_input_rect(None)
        """,
        [],
    ),
    # 2**24 + 1 is not a float: single precision rounds it to 2**24.
    "ints become floats": (
        """
        base.open_window((200, 150))
        key.set_text_input_rect((16777217, 0, 16777217, 1))
        """,
        [(16777216, 0, 16777216, 1)],
    ),
    # 16777215 * 3 = 50331645 rounds to the float 50331644; adding the
    # viewport's 1 gives 50331645, which rounds back to 50331644. Keeping
    # the exact product would give 50331646.
    "product and sum each rounded": (
        """
        base.open_window((200, 150))
        base.set_render_scale(3.0, 1.0)
        base.set_render_viewport((1, 0, 50, 40))
        key.set_text_input_rect((16777215, 0, 16777215, 1))
        """,
        [(50331644, 0, 50331644, 1)],
    ),
    # Results beyond int saturate instead of wrapping.
    "saturates at the int limits": (
        """
        base.open_window((200, 150))
        base.set_render_scale(2.0, 2.0)
        key.set_text_input_rect((2**31 - 1, -(2**31), -(2**31), 2**30))
        """,
        [(2**31 - 1, -(2**31), -(2**31), 2**31 - 1)],
    ),
}


@pytest.mark.parametrize("body, expected", CASES.values(), ids=CASES.keys())
def test_text_input_rect_as_sdl_receives_it(shim, tmp_path, body, expected):
    assert recorded_rects(shim, tmp_path, body) == expected


def test_refused_rect_reaches_nothing(shim, tmp_path):
    body = """
    base.open_window((200, 150))
    try:
        key.set_text_input_rect("1, 2, 3, 4")
    except TypeError as e:
        print(e)
    """
    log = tmp_path / "rects.log"
    assert run_child(shim, tmp_path, body, KEY_SPY_LOG=str(log)) == "Invalid rect argument\n"
    assert not log.exists()


@pytest.mark.parametrize("mode", ["null", "zero"])
def test_get_pressed_without_a_keyboard_state(shim, tmp_path, mode):
    body = "print(key.get_pressed() is None)\n"
    assert run_child(shim, tmp_path, body, KEY_SPY_KEYBOARD=mode) == "True\n"


def test_shim_forwards_the_real_keyboard_state(shim, tmp_path):
    body = "w = key.get_pressed()\nprint(type(w).__name__, len(w))\n"
    assert run_child(shim, tmp_path, body) == "ScancodeWrapper 512\n"
