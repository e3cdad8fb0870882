"""plexa.display and plexa.mouse on a real X server (Xvfb): what present()
shows is read back from the server with xwd and compared pixel for pixel
with the screen surface; xdotool moves and clicks the pointer."""

import textwrap

import pytest

from xserver import read_xwd, run_child, x_server  # noqa: F401  (x_server is a fixture)

np = pytest.importorskip("numpy")

# Each screen pixel gets its own colour, and alpha varies: the window shows
# the screen's red, green and blue whatever its alpha.
DRAW = textwrap.dedent(
    """
    from plexa import base, display

    base.init()
    for scale in (1, 2):
        screen = display.open((48, 32), "shot", scale=scale)
        window = own_window()
        for y in range(32):
            for x in range(48):
                screen.set_at((x, y), (x * 5, y * 7, (x * y) % 256, (x + y) % 3 * 100))
        screen.subsurface((30, 20, 10, 8)).fill((255, 255, 0, 0))
        display.present()
        subprocess.run(["xwd", "-id", window, "-silent", "-out", f"shot-{scale}.xwd"],
                       check=True, timeout=30)
        with open(f"screen-{scale}.raw", "wb") as f:
            f.write(bytes(memoryview(screen)))
        print(scale, display.get_driver(), display.get_window_size())
    display.close()
    base.quit()
    """
)


def test_present_shows_the_screen_pixel_for_pixel(x_server, tmp_path):
    assert run_child(x_server, DRAW, tmp_path) == ["1 x11 (48, 32)", "2 x11 (96, 64)"]
    for scale in (1, 2):
        argb = np.frombuffer((tmp_path / f"screen-{scale}.raw").read_bytes(), "<u4")
        argb = argb.reshape(32, 48)
        rgb = np.dstack([(argb >> s & 0xFF).astype(np.uint8) for s in (16, 8, 0)])
        expected = rgb.repeat(scale, axis=0).repeat(scale, axis=1)
        shot = read_xwd(tmp_path / f"shot-{scale}.xwd")
        assert shot.shape == expected.shape
        assert np.array_equal(shot, expected), np.argwhere((shot != expected).any(axis=2))[:5]
        assert tuple(shot[20 * scale, 30 * scale]) == (255, 255, 0)


POINTER = textwrap.dedent(
    """
    from plexa import base, display, mouse

    base.init()
    display.open((40, 30), scale=2)
    window = own_window()
    for x, y in ((21, 11), (79, 59), (0, 1)):
        xdotool("mousemove", "--window", window, str(x), str(y))
        pump_until(lambda: mouse.get_pos() == (x // 2, y // 2), f"pointer at {x}, {y}")
        print("at", mouse.get_pos())
    for button in ("1", "2", "3"):
        xdotool("mousedown", button)
        pump_until(lambda: any(mouse.get_pressed()), "button " + button)
        print("pressed", mouse.get_pressed())
        xdotool("mouseup", button)
        pump_until(lambda: not any(mouse.get_pressed()), "release " + button)
    print("released", mouse.get_pressed())
    display.close()
    base.quit()
    """
)


def test_pointer_position_and_buttons(x_server, tmp_path):
    assert run_child(x_server, POINTER, tmp_path) == [
        "at (10, 5)",
        "at (39, 29)",
        "at (0, 0)",
        "pressed (True, False, False)",
        "pressed (False, True, False)",
        "pressed (False, False, True)",
        "released (False, False, False)",
    ]
