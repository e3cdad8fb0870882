"""examples/meteors.py, the second example game: headless for a fixed number
of frames with the autopilot flying, judged by its screenshot and by what the
disk audio driver recorded."""

import importlib.util
import os
import subprocess
import sys
import time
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


def load_meteors():
    sys.path.insert(0, str(METEORS.parent))
    try:
        import meteors
    finally:
        sys.path.remove(str(METEORS.parent))
    return meteors


def test_pads_follow_a_virtual_gamepad(video):
    """The game's gamepad reader over a virtual pad: plugged in, read,
    unplugged."""
    from plexa import event, gamepad

    meteors = load_meteors()
    pads = meteors.Pads()
    try:
        device = gamepad.add_virtual()
        for ev in event.get():
            pads.handle(ev)
        assert pads.read() == (0.0, False, False)
        device.press("a")
        device.set_axis("left_x", 1.0)
        device.set_axis("right_trigger", 1.0)
        assert pads.read() == (-1.0, True, True)
        device.unplug()
        for ev in event.get():
            pads.handle(ev)
        assert pads.pads == {}
    finally:
        pads.close()
    assert not gamepad.get_init()


@whole_game
def test_a_virtual_pad_shoots_a_meteor_and_the_hit_is_heard(video):
    """The pad's A fires at a meteor straight ahead; the score goes up and
    the captured mix holds the explosion, long after the shot's own sound."""
    from plexa import audio, event, gamepad, music
    import random

    meteors = load_meteors()
    sound = meteors.Sound(mute=False)
    pads = meteors.Pads()
    try:
        if not sound.opened:
            pytest.skip(f"no audio device: {sound.note}")
        music.stop()  # only the effects in the mix
        frequency, channels = audio.get_spec()
        game = meteors.Game(random.Random(1), sound)
        game.meteors.clear()
        game.safe = 0.0
        rock = game.Meteor(game.rng, game.pictures, 3, (320.0, 120.0))
        rock.vx = rock.vy = rock.spin = 0.0
        game.meteors.add(rock)
        pad = gamepad.add_virtual()
        for ev in event.get():
            pads.handle(ev)
        with audio.capture(10.0) as mix:
            pad.press("a")
            for frame in range(60):
                if frame == 2:
                    pad.release("a")  # one shot
                game.update(1 / 60, *pads.read())
                for ev in event.get():
                    pads.handle(ev)
            assert game.score == meteors.SCORES[3], "the shot missed"
            # The mix plays in real time: wait until the explosion is over.
            start = time.monotonic()
            while mix.frames < frequency * 1.5 and time.monotonic() - start < 20:
                event.pump()
                time.sleep(0.02)
        samples = np.asarray(mix.samples, dtype=np.float64).reshape(-1, channels)
        level = np.abs(samples).mean(axis=1)
        loud = np.nonzero(level > level.max() * 0.05)[0]
        assert loud.size, "the capture is silent"
        # The shot's sound lasts 0.16 s; the explosion rumbles on for 0.7 s.
        assert (loud[-1] - loud[0]) / frequency > 0.4
    finally:
        pads.close()
        sound.close()
