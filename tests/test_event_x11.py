"""plexa.event end to end: a real X server (Xvfb), SDL's x11 driver, keys
typed and held with xdotool, and the window closed the way a window
manager closes it (a WM_DELETE_WINDOW message)."""

import textwrap

from xserver import run_child, x_server  # noqa: F401  (x_server is a fixture)

# Runs in a subprocess with DISPLAY pointing at the test's own server. Every
# wait gives up after 20 s; nothing depends on how fast the machine is.
CHILD = textwrap.dedent(
    """
    import ctypes, struct
    from plexa import base, event, key

    K_a = ord("a")

    # Counts the key repeats of the X server as SDL queues them, before
    # plexa drops them.
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    WATCH = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    os_repeats = [0]
    def watch(_userdata, sdl_event):
        data = ctypes.string_at(sdl_event, 16)
        if struct.unpack_from("<I", data)[0] == 0x300 and data[13]:
            os_repeats[0] += 1
        return 0
    callback = WATCH(watch)
    sdl.SDL_AddEventWatch.argtypes = [WATCH, ctypes.c_void_p]

    def read_until(condition, what):
        # One get() per frame; also counts the frames that flagged A as just pressed.
        deadline = time.monotonic() + 20
        events, flagged = [], 0
        while time.monotonic() < deadline:
            events += event.get()
            flagged += key.get_just_pressed()[K_a]
            if condition(events):
                return events, flagged
            time.sleep(0.01)
        raise SystemExit("gave up waiting for " + what)

    def keys_of(events):
        out = []
        for e in events:
            if e.type == "text_input":
                out.append("text " + e.text)
            elif e.type in ("key_down", "key_up"):
                out.append(f"{e.type} {e.scancode} {'repeat' if e.repeat else ''}".strip())
        return out

    def released(events):
        return any(e.type == "key_up" for e in events)

    base.init()
    key.start_text_input()
    base.open_window((160, 120))
    sdl.SDL_AddEventWatch(callback, None)
    window = own_window()
    xdotool("windowfocus", "--sync", window)
    read_until(lambda events: key.get_focused(), "keyboard focus")

    xdotool("type", "--delay", "20", "aB")
    xdotool("key", "Return")
    typed, _ = read_until(lambda events: any(e.type == "key_up" and e.key == 13 for e in events),
                          "typing")
    print("typed", keys_of(typed))

    # Repeat off: the X server repeats the held key, plexa passes none of it.
    key.set_repeat(0, 0)
    xdotool("keydown", "a")
    os_repeats[0] = 0
    held, flagged = read_until(lambda events: os_repeats[0] >= 3, "the server's repeats")
    xdotool("keyup", "a")
    rest, flagged_after = read_until(released, "release")
    print("off", keys_of(held + rest), "flagged", flagged + flagged_after)

    # Repeat on: our repeats, each with its text, until the release.
    key.set_repeat(150, 40)
    xdotool("keydown", "a")
    held, flagged = read_until(
        lambda events: sum(e.type == "key_down" and e.repeat for e in events) >= 3, "repeats")
    xdotool("keyup", "a")
    rest, flagged_after = read_until(released, "release")
    got = keys_of(held + rest)
    count = got.count("key_down 4 repeat")
    expected = ["key_down 4", "text a"] + ["key_down 4 repeat", "text a"] * count + ["key_up 4"]
    print("on", got == expected, count >= 3, "flagged", flagged + flagged_after)
    after = []
    while (got := event.wait(0.3)) is not None:
        after.append(got)
    print("after release", keys_of(after))

    # Close the window as a window manager would.
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    display = x11.XOpenDisplay(None)
    xevent = (ctypes.c_long * 24)()  # the size of an XEvent
    message = ClientMessage.from_buffer(xevent)
    message.type = 33  # ClientMessage
    message.window = int(window)
    message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    message.format = 32
    message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, xevent)
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    closing = []
    while "quit" not in closing:
        got = event.wait(20)
        if got is None:
            raise SystemExit("gave up waiting for quit")
        if got.type in ("window_close", "quit"):
            closing.append(got.type)
    print("closed", closing)
    base.close_window()
    base.quit()
    """
)


def test_typing_holding_and_closing(x_server, tmp_path):  # noqa: F811
    assert run_child(x_server, CHILD, tmp_path) == [
        # xdotool lets go of shift before B.
        "typed ['key_down 4', 'text a', 'key_up 4', 'key_down 225', 'key_down 5', 'text B', "
        "'key_up 225', 'key_up 5', 'key_down 40', 'key_up 40']",
        "off ['key_down 4', 'text a', 'key_up 4'] flagged 1",
        "on True True flagged 1",
        "after release []",
        "closed ['window_close', 'quit']",
    ]
