"""The window under a real window manager (openbox on Xvfb): requests that
only a window manager carries out (fullscreen, iconify, activate, maximise)
really change the window, and the program sees it: the screen fills the
desktop pixel for pixel and comes back, and the events say what happened."""

import os
import shutil
import subprocess
import textwrap
import time

import pytest

from xserver import child_env, read_xwd, run_child, x_server  # noqa: F401  (x_server is a fixture)

np = pytest.importorskip("numpy")


@pytest.fixture(scope="module")
def managed_x_server(x_server):  # noqa: F811
    """The module's Xvfb with openbox managing its windows."""
    if shutil.which("openbox") is None:
        pytest.skip("openbox is needed (Debian package openbox)")
    env = child_env(x_server)
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        # Ready once it has announced itself on the root window.
        deadline = time.monotonic() + 30
        while "window id" not in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                text=True, timeout=30).stdout:
            if time.monotonic() > deadline or manager.poll() is not None:
                pytest.skip("openbox did not start")
            time.sleep(0.05)
        yield x_server
    finally:
        manager.kill()
        manager.wait(timeout=30)


SCENARIO = textwrap.dedent(
    """
    import ctypes
    from plexa import base, display, event

    # What a taskbar sends to maximise a window: a _NET_WM_STATE message to
    # the root window, which only a window manager acts on (xdotool has no
    # command for it).
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]  # the rest of an XEvent

    def maximize(window, on):
        dpy = x11.XOpenDisplay(None)
        atom = lambda name: x11.XInternAtom(dpy, name, 0)
        message = ClientMessage(type=33, window=int(window), format=32,
                                message_type=atom(b"_NET_WM_STATE"))
        message.data[:4] = [int(on), atom(b"_NET_WM_STATE_MAXIMIZED_VERT"),
                            atom(b"_NET_WM_STATE_MAXIMIZED_HORZ"), 1]
        # SubstructureRedirect | SubstructureNotify
        x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, (1 << 20) | (1 << 19),
                       ctypes.byref(message))
        x11.XFlush(dpy)

    backlog = []

    def read_until(kind):
        # The next event of that kind; those before it are skipped.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            backlog.extend(event.get())
            while backlog:
                e = backlog.pop(0)
                if e.type == kind:
                    return e
            time.sleep(0.01)
        raise SystemExit("gave up waiting for " + kind)

    def geometry(window, size):
        # Where the server has the window once the manager is done with it.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            backlog.extend(event.get())
            got = xdotool("getwindowgeometry", window).split("Geometry: ")[1].split()[0]
            if got == size:
                return got
            time.sleep(0.01)
        raise SystemExit(f"the window never became {size}: {got}")

    base.init()
    desktop = display.get_desktop_size()
    screen = display.open((64, 48), "managed", fullscreen=True)
    window = own_window()
    for y in range(48):
        for x in range(64):
            screen.set_at((x, y), (x * 4, y * 5, (x * y) % 256))
    display.present()
    print("fullscreen", display.is_fullscreen(), geometry(window, "%dx%d" % desktop))
    # What a program does when told its window needs drawing.
    read_until("window_exposed")
    display.present()
    subprocess.run(["xwd", "-id", window, "-silent", "-out", "full.xwd"], check=True, timeout=30)
    with open("screen.raw", "wb") as f:
        f.write(bytes(memoryview(screen)))
    display.set_fullscreen(False)
    print("windowed", display.is_fullscreen(), geometry(window, "64x48"), display.get_window_size())
    display.set_fullscreen(True)
    print("again", display.is_fullscreen(), geometry(window, "%dx%d" % desktop))
    display.set_fullscreen(False)
    geometry(window, "64x48")
    xdotool("windowminimize", window)
    print(read_until("window_minimized"))
    xdotool("windowactivate", window)
    print(read_until("window_restored"))
    # Only a resizable window can be maximised.
    display.open((64, 48), "managed", resizable=True)
    window = own_window()
    maximize(window, True)
    print(read_until("window_maximized"))
    maximize(window, False)
    print(read_until("window_restored"))
    display.close()
    base.quit()
    """
)


def test_fullscreen_iconify_and_restore(managed_x_server, tmp_path):
    assert run_child(managed_x_server, SCENARIO, tmp_path) == [
        "fullscreen True 1024x768",
        "windowed False 64x48 (64, 48)",
        "again True 1024x768",
        "Event(type='window_minimized')",
        "Event(type='window_restored')",
        "Event(type='window_maximized')",
        "Event(type='window_restored')",
    ]
    # 64 x 48 fills 1024 x 768 in steps of 16, every pixel square.
    argb = np.frombuffer((tmp_path / "screen.raw").read_bytes(), "<u4").reshape(48, 64)
    rgb = np.dstack([(argb >> s & 0xFF).astype(np.uint8) for s in (16, 8, 0)])
    shot = read_xwd(tmp_path / "full.xwd")
    assert np.array_equal(shot, rgb.repeat(16, axis=0).repeat(16, axis=1))
