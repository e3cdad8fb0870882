"""The window on a real X server (Xvfb, no window manager): its class, icon
and desktop size, fullscreen as SDL accounts for it, and the window events
that X requests made with xdotool bring: moves, resizes, unmapping and
mapping (which SDL reports as minimised and restored), the pointer entering
and leaving. What only a window manager carries out (fullscreen filling the
screen, iconify, activate, maximise) is checked under one in
test_window_wm.py."""

import textwrap

from xserver import run_child, x_server  # noqa: F401  (x_server is a fixture)

PRELUDE = textwrap.dedent(
    """
    from plexa import base, display, event, surface

    def xprop(window, name):
        # Cardinals as plain numbers (xprop draws icons otherwise).
        result = subprocess.run(["xprop", "-id", window, "-f", "_NET_WM_ICON", "32c", name],
                                check=True, capture_output=True, text=True, timeout=30)
        return result.stdout.split("=", 1)[-1].strip()

    backlog = []

    def read_until(kind):
        # The next event of that kind; those before it are skipped.
        deadline = time.monotonic() + 20
        seen = []
        while time.monotonic() < deadline:
            backlog.extend(event.get())
            while backlog:
                e = backlog.pop(0)
                if e.type == kind:
                    return e
                seen.append(e.type)
            time.sleep(0.01)
        raise SystemExit(f"gave up waiting for {kind}: {seen}")

    base.init()
    """
)

EVENTS = PRELUDE + textwrap.dedent(
    """
    display.open((64, 48), "Window Test")
    window = own_window()
    print("class", xprop(window, "WM_CLASS"))
    read_until("window_exposed")
    xdotool("windowmove", window, "100", "120")
    print(read_until("window_moved"))
    xdotool("windowsize", window, "200", "100")
    print(read_until("window_size_changed"))
    print(read_until("window_exposed"))
    xdotool("windowunmap", window)
    print(read_until("window_minimized"))
    xdotool("windowmap", window)
    print(read_until("window_restored"))
    xdotool("mousemove", "--window", window, "5", "5")
    print(read_until("window_enter"))
    xdotool("mousemove", "1000", "700")
    print(read_until("window_leave"))

    icon = surface.Surface((2, 1))
    icon.fill((255, 0, 0, 255))
    icon.set_at((1, 0), (0, 0, 255, 128))
    display.set_icon(icon)
    event.pump()
    print("icon", xprop(window, "_NET_WM_ICON"))
    # The icon stays with the next window, and so does the title, which
    # names the class.
    display.open((8, 8))
    window = own_window()
    print("class", xprop(window, "WM_CLASS"))
    print("icon", xprop(window, "_NET_WM_ICON"))
    display.close()
    base.quit()
    """
)


def test_window_events_class_and_icon(x_server, tmp_path):
    assert run_child(x_server, EVENTS, tmp_path) == [
        'class "Window Test", "Window Test"',
        "Event(type='window_moved', pos=(100, 120))",
        "Event(type='window_size_changed', size=(200, 100))",
        "Event(type='window_exposed')",
        "Event(type='window_minimized')",
        "Event(type='window_restored')",
        "Event(type='window_enter')",
        "Event(type='window_leave')",
        # Width, height, then ARGB pixels.
        f"icon 2, 1, {0xFFFF0000}, {0x800000FF}",
        'class "Window Test", "Window Test"',
        f"icon 2, 1, {0xFFFF0000}, {0x800000FF}",
    ]


FULLSCREEN = PRELUDE + textwrap.dedent(
    """
    print("desktop", display.get_desktop_size())
    print("closed", display.is_fullscreen())
    display.open((64, 48), fullscreen=True)
    print("opened", display.is_fullscreen(), display.get_window_size())
    display.set_fullscreen(False)
    # No window manager gives the window its size back: plexa does.
    window = own_window()
    geometry = xdotool("getwindowgeometry", window).split("Geometry: ")[1].split()[0]
    print("windowed", display.is_fullscreen(), display.get_window_size(), geometry)
    display.set_fullscreen(True)
    print("again", display.is_fullscreen(), display.get_window_size())
    display.present()
    display.open((64, 48))
    print("reopened", display.is_fullscreen(), display.get_window_size())
    display.close()
    print("closed", display.is_fullscreen())
    base.quit()
    """
)


def test_fullscreen_and_desktop_size(x_server, tmp_path):
    # The suite's server has a 1024 x 768 screen.
    assert run_child(x_server, FULLSCREEN, tmp_path) == [
        "desktop (1024, 768)",
        "closed False",
        "opened True (1024, 768)",
        "windowed False (64, 48) 64x48",
        "again True (1024, 768)",
        "reopened False (64, 48)",
        "closed False",
    ]
