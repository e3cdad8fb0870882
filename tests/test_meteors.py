"""examples/meteors.py, the second example game: headless for a fixed number
of frames with the autopilot flying, judged by its screenshot and by what the
disk audio driver recorded."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

from plexa import surface

METEORS = Path(__file__).resolve().parent.parent / "examples" / "meteors.py"
ROCK_COLOR = (120, 104, 92)
BULLET_COLOR = (255, 240, 140)
SPACE_COLOR = (8, 10, 22)

Image = pytest.importorskip("PIL.Image")
np = pytest.importorskip("numpy")
NEEDS = ("audio", "music", "draw", "mask", "time", "gamepad")
missing = [f"plexa.{name}" for name in NEEDS if importlib.util.find_spec(f"plexa.{name}") is None]
missing += [] if hasattr(surface.Surface, "rotated") else ["Surface.rotated"]
whole_game = pytest.mark.skipif(bool(missing), reason=f"the game needs {', '.join(missing)}")


def near(pixels, color, tolerance=3):
    return (np.abs(pixels[..., :3].astype(int) - color) <= tolerance).all(axis=2)


@whole_game
def test_headless_frames_screenshot_and_sound(tmp_path):
    out, recording = tmp_path / "out.png", tmp_path / "sound.raw"
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=str(recording))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # A hang or a crash in the child fails this test instead of the suite.
    result = subprocess.run(
        [sys.executable, "-P", str(METEORS), "--frames", "60", "--screenshot", str(out)],
        env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    report = result.stdout.splitlines()[-1]
    assert report.startswith("60 frames at ") and " on dummy; score " in report, report
    assert "; sound on (" in report, report

    pixels = np.asarray(Image.open(out).convert("RGB"))
    assert pixels.shape == (480, 640, 3)
    # Space, meteors and at least one shot in flight; antialiased edges give
    # many shades between them.
    assert near(pixels, SPACE_COLOR).any()
    assert near(pixels, ROCK_COLOR).any()
    assert near(pixels, BULLET_COLOR, 30).any()
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 200

    # The recording holds about a second of music and shots, whatever the
    # sample format the device got: silence would be one repeated byte value.
    raw = np.frombuffer(recording.read_bytes(), np.uint8)
    assert raw.size > 0
    assert len(np.unique(raw)) > 16


def test_pads_follow_a_virtual_gamepad(video):
    """The game's gamepad reader over one of SDL's virtual pads: plugged in,
    read, unplugged."""
    virtual = pytest.importorskip("test_gamepad")
    from plexa import event, gamepad

    sys.path.insert(0, str(METEORS.parent))
    try:
        import meteors
    finally:
        sys.path.remove(str(METEORS.parent))
    pads = meteors.Pads()
    try:
        device = virtual.Device()
        for ev in event.get():
            pads.handle(ev)
        (pad,) = pads.pads.values()
        assert pads.read() == (0.0, False, False)
        device.set(virtual.sdl.SDL_JoystickSetVirtualButton, virtual.BUTTONS.index("a"), 1, pad)
        device.set(virtual.sdl.SDL_JoystickSetVirtualAxis, virtual.AXES.index("left_x"), 32767, pad)
        device.set(virtual.sdl.SDL_JoystickSetVirtualAxis, virtual.AXES.index("right_trigger"),
                   32767, pad)
        assert pads.read() == (-1.0, True, True)
        device.unplug()
        for ev in event.get():
            pads.handle(ev)
        assert pads.pads == {}
    finally:
        pads.close()
    assert not gamepad.get_init()
