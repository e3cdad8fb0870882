"""plexa.display and plexa.mouse on a real X server (Xvfb): what present()
shows is read back from the server with xwd and compared pixel for pixel
with the screen surface; xdotool moves, clicks and scrolls the pointer,
and the mouse events and mouse.get_pos() report screen pixels at scale 1
and 2."""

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
        print(scale, display.get_driver(), display.get_window_size(),
              display._present_path().split(" (")[0])
    display.close()
    base.quit()
    """
)


def test_present_shows_the_screen_pixel_for_pixel(x_server, tmp_path):
    # Xvfb has no GPU: at scale 1 the server reads the screen in place.
    assert run_child(x_server, DRAW, tmp_path) == ["1 x11 (48, 32) shared memory",
                                                   "2 x11 (96, 64) renderer"]
    for scale in (1, 2):
        argb = np.frombuffer((tmp_path / f"screen-{scale}.raw").read_bytes(), "<u4")
        argb = argb.reshape(32, 48)
        rgb = np.dstack([(argb >> s & 0xFF).astype(np.uint8) for s in (16, 8, 0)])
        expected = rgb.repeat(scale, axis=0).repeat(scale, axis=1)
        shot = read_xwd(tmp_path / f"shot-{scale}.xwd")
        assert shot.shape == expected.shape
        assert np.array_equal(shot, expected), np.argwhere((shot != expected).any(axis=2))[:5]
        assert tuple(shot[20 * scale, 30 * scale]) == (255, 255, 0)


# A screen in shared memory keeps its pixels when its window goes, for its
# subsurfaces and exports too, and the memory goes with its last reference.
SHARED = textwrap.dedent(
    """
    import gc
    from plexa import base, display

    def segments():
        with open("/proc/self/maps") as f:
            return sum("SYSV" in line for line in f)

    base.init()
    start = segments()
    screen = display.open((32, 16))
    print(display._present_path().split(" (")[0])
    view = memoryview(screen)
    corner = screen.subsurface((0, 0, 4, 4))
    display.open((8, 8))  # a new window and screen
    corner.fill((1, 2, 3))
    view[15, 31] = 0xFF0A0B0C
    print(screen.get_at((0, 0)), screen.get_at((31, 15)), corner.get_at((3, 3)))
    before = segments()
    del screen, view, corner
    gc.collect()
    print("dropped", before - segments())
    display.close()
    gc.collect()
    print("left", segments() - start)
    base.quit()
    """
)


def test_shared_screen_outlives_its_window(x_server, tmp_path):
    assert run_child(x_server, SHARED, tmp_path) == [
        "shared memory", "(1, 2, 3, 255) (10, 11, 12, 255) (1, 2, 3, 255)", "dropped 1", "left 0"]


# Positions are given in screen pixels and moved to in window pixels, all
# even, so that at scale 2 every relative motion halves exactly. A long
# double-click time makes the click counts independent of the machine's pace.
POINTER = textwrap.dedent(
    """
    import sys
    os.environ["SDL_MOUSE_DOUBLE_CLICK_TIME"] = "600000"
    from plexa import base, display, event, mouse

    scale = int(sys.argv[1])
    base.init()
    display.open((60, 40), scale=scale)
    window = own_window()

    def read_until(condition, what):
        deadline = time.monotonic() + 20
        events = []
        while time.monotonic() < deadline:
            events += [e for e in event.get() if e.type.startswith("mouse_")]
            if events and condition(events):
                return events
            time.sleep(0.01)
        raise SystemExit(f"gave up waiting for {what}: {events}")

    def move(x, y, report=True):
        xdotool("mousemove", "--window", window, str(x * scale), str(y * scale))
        got = read_until(lambda ev: ev[-1].type == "mouse_motion" and ev[-1].pos == (x, y),
                         f"the pointer at {x}, {y}")
        assert {e.type for e in got} == {"mouse_motion"}, got
        rel = tuple(map(sum, zip(*(e.rel for e in got))))
        if report:
            print("motion", got[-1].pos, rel, got[-1].buttons, mouse.get_pos())

    def buttons(*args, count):
        xdotool(*args)
        got = read_until(lambda ev: len(ev) >= count, " ".join(args))
        for e in got:
            print(e.type, *(e.pos, e.button, e.clicks) if e.type != "mouse_wheel" else (e.x, e.y))

    def held(number):
        xdotool("mousedown", number)
        read_until(lambda ev: ev[-1].type == "mouse_button_down", "press " + number)
        print("held", number, mouse.get_pressed())
        xdotool("mouseup", number)
        read_until(lambda ev: ev[-1].type == "mouse_button_up", "release " + number)

    # Where SDL last saw the pointer before it came in is its own business.
    move(1, 1, report=False)
    move(10, 5)
    buttons("mousedown", "1", count=1)
    move(20, 12)
    buttons("mouseup", "1", count=1)
    buttons("click", "--repeat", "2", "--delay", "10", "3", count=4)
    for number in "123":
        held(number)
    for number in "4567":
        buttons("click", number, count=1)
    print("released", mouse.get_pressed())
    # The far corner: an odd window pixel still lies in the last screen pixel.
    xdotool("mousemove", "--window", window, str(60 * scale - 1), str(40 * scale - 1))
    got = read_until(lambda ev: ev[-1].pos == (59, 39), "the far corner")
    print("corner", got[-1].pos, mouse.get_pos())
    display.close()
    base.quit()
    """
)


@pytest.mark.parametrize("scale", [1, 2])
def test_pointer_events_and_position(x_server, tmp_path, scale):
    assert run_child(x_server, POINTER, tmp_path, args=[str(scale)]) == [
        "motion (10, 5) (9, 4) (False, False, False) (10, 5)",
        "mouse_button_down (10, 5) 1 1",
        "motion (20, 12) (10, 7) (True, False, False) (20, 12)",
        "mouse_button_up (20, 12) 1 1",
        "mouse_button_down (20, 12) 3 1",
        "mouse_button_up (20, 12) 3 1",
        "mouse_button_down (20, 12) 3 2",
        "mouse_button_up (20, 12) 3 2",
        "held 1 (True, False, False)",
        "held 2 (False, True, False)",
        "held 3 (False, False, True)",
        "mouse_wheel 0 1",
        "mouse_wheel 0 -1",
        "mouse_wheel -1 0",
        "mouse_wheel 1 0",
        "released (False, False, False)",
        "corner (59, 39) (59, 39)",
    ]
