"""plexa.key end to end: a real X server (Xvfb), SDL's x11 driver, a real
window and real key presses sent with xdotool."""

import textwrap

from xserver import run_child, x_server  # noqa: F401  (x_server is a fixture)

# Runs in a subprocess with DISPLAY pointing at the test's own server.
CHILD = textwrap.dedent(
    """
    from plexa import base, event, key

    K_a, K_LSHIFT, KMOD_LSHIFT = ord("a"), (1 << 30) | 225, 0x0001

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


def test_real_key_presses(x_server, tmp_path):
    assert run_child(x_server, CHILD, tmp_path) == [
        "focused True",
        "held True just pressed True",
        "still held True",
        "shift mod True",
        "released True just released True",
    ]
