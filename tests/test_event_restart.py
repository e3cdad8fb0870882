"""Event and window state across stops of SDL: plexa's own quit and init,
an outside SDL_QuitSubSystem by another SDL user in the process, and events
with extreme raw fields."""

import ctypes
import os
import struct
import subprocess
import sys
import textwrap
import time

import capi
import pytest

from plexa import base, display, event, key, mouse

sdl = capi.SDL
sdl.SDL_PushEvent.restype = ctypes.c_int
sdl.SDL_PushEvent.argtypes = [ctypes.c_void_p]
sdl.SDL_SetError.argtypes = [ctypes.c_char_p]

SCANCODE_A, SCANCODE_B, K_A = 4, 5, ord("a")
INT_MIN, INT_MAX = -(2**31), 2**31 - 1


def push(sdl_type, layout="", *values):
    data = struct.pack("<II" + layout, sdl_type, 0, *values).ljust(56, b"\0")
    assert sdl.SDL_PushEvent(ctypes.create_string_buffer(data, 56)) == 1


@pytest.fixture
def restartable():
    base.init()
    key.set_repeat(0, 0)
    event.get()
    yield
    key.set_repeat(0, 0)
    base.quit()


def test_restart_forgets_queued_events_and_held_keys(restartable):
    key.set_repeat(1, 1)
    for scancode in (SCANCODE_A, SCANCODE_B, SCANCODE_B):
        event.post_key(scancode)
    assert event.poll().scancode == SCANCODE_A  # held; the rest stay queued
    base.quit()
    base.init()
    time.sleep(0.01)  # past the repeat delay
    assert not key.get_just_pressed()[K_A]
    assert event.get() == []
    assert event.poll() is None


@pytest.mark.parametrize("call", [lambda: event.post_key(SCANCODE_A), event.get, event.poll,
                                  lambda: event.wait(0)])
def test_event_calls_with_events_stopped_say_so(call):
    base.quit()
    # A stale, unrelated SDL error is not what the call reports.
    sdl.SDL_SetError(b"Unsupported image format")
    with pytest.raises(base.error, match="^video system not initialized$"):
        call()


@pytest.mark.parametrize("direction, x, y, expected", [
    (1, INT_MIN, INT_MAX, (2**31, -INT_MAX)),
    (1, INT_MAX, INT_MIN, (-INT_MAX, 2**31)),
    (0, INT_MIN, INT_MAX, (INT_MIN, INT_MAX)),
])
def test_flipped_wheel_at_the_int_limits(restartable, direction, x, y, expected):
    push(0x403, "IIiiI", 0, 0, x, y, direction)
    (wheel,) = event.get()
    assert (wheel.x, wheel.y) == expected


@pytest.mark.parametrize("scancode", [-1, 512, INT_MAX, INT_MIN])
@pytest.mark.parametrize("read", [event.get, lambda: [event.poll()], lambda: [event.wait(1)]])
def test_key_events_with_scancodes_outside_sdl_range(restartable, scancode, read):
    push(0x300, "IBBxxiiH", 0, 1, 0, scancode, K_A, 0)
    (down,) = read()
    assert (down.type, down.scancode) == ("key_down", scancode)
    push(0x301, "IBBxxiiH", 0, 0, 0, scancode, K_A, 0)
    (up,) = event.get()
    assert (up.type, up.scancode) == ("key_up", scancode)


@pytest.mark.parametrize("scale", [0.0, float("nan"), float("inf")])
def test_mouse_position_under_a_degenerate_render_scale(restartable, scale):
    # The pointer of the dummy driver rests at the window's origin, which no
    # scale maps anywhere but the screen's origin.
    base.open_window((8, 8))
    base.set_render_scale(scale, scale)
    assert mouse.get_pos() == (0, 0)


def test_title_set_before_open_is_kept(restartable):
    display.set_title("before")
    display.open((4, 4))
    assert display.get_title() == "before"
    window = capi.slot(base, 19, ctypes.c_void_p)()
    sdl.SDL_GetWindowTitle.restype = ctypes.c_char_p
    sdl.SDL_GetWindowTitle.argtypes = [ctypes.c_void_p]
    assert sdl.SDL_GetWindowTitle(window) == b"before"
    display.close()
    display.set_title("plexa")


OUTSIDE_QUIT = """
    import ctypes, sys
    from plexa import base, display, key, mouse
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    sdl.SDL_CreateWindow.restype = ctypes.c_void_p
    base.init()
    screen = display.open((16, 8))
    # Another SDL user in the process stops the video subsystem.
    sdl.SDL_QuitSubSystem(0x20)
    results = []
    for call in (display.present, display.get_window_size):
        try:
            call()
            results.append("ran")
        except base.error as e:
            results.append(str(e))
    results.append(repr(display.get_screen()))
    sdl.SDL_InitSubSystem(0x20)
    # A window of another user, perhaps where ours was.
    other = sdl.SDL_CreateWindow(b"other", 0, 0, 16, 8, 0)
    try:
        display.present()
    except base.error as e:
        results.append(str(e))
    key.set_text_input_rect((0, 0, 4, 4))
    mouse.get_pos()
    screen.fill((1, 2, 3))
    display.open((4, 4)).fill((4, 5, 6))
    display.present()
    display.close()
    print(results)
"""


def test_outside_stop_of_sdl_video_closes_the_display():
    proc = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(OUTSIDE_QUIT)],
                          capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
    assert proc.returncode == 0, proc.stderr[-3000:]
    closed = "display is not open"
    assert proc.stdout.strip() == str([closed, closed, "None", closed])


@pytest.mark.parametrize("start, stop", [("audio.open()", "audio.close()"),
                                         ("joystick.init()", "joystick.quit()"),
                                         ("gamepad.init()", "gamepad.quit()")])
def test_the_last_user_of_events_lets_go_of_queued_payloads(start, stop):
    # With no video, that module alone holds SDL's events: its stop throws
    # SDL's queue away, and with it the Python objects of posted events and
    # of a one-shot timer's event. A child process: nothing else starts SDL.
    script = f"""
        import gc, time, weakref
        from plexa import audio, base, event, gamepad, joystick
        from plexa import time as ptime

        class Payload:
            pass

        alive = []
        for _ in range(20):
            {start}
            posted, timed = Payload(), Payload()
            event.post("posted", thing=posted)
            ptime.set_timer("timed", 0.001, repeat=False, thing=timed)
            alive += [weakref.ref(posted), weakref.ref(timed)]
            del posted, timed
            time.sleep(0.05)  # the timer's event is queued by now
            {stop}
            assert not base.get_init()
        gc.collect()
        print(sum(ref() is not None for ref in alive))
    """
    run = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, timeout=60,
                         env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["0"]


def test_a_one_shot_timer_due_while_events_are_stopped_is_forgotten():
    # Its one event has nowhere to go: nothing will ever read it, so the
    # timer (and its fields) go at the time module's next call.
    script = """
        import gc, time, weakref
        from plexa import audio
        from plexa import time as ptime

        class Payload:
            pass

        audio.open()
        thing = Payload()
        ptime.set_timer("late", 0.05, repeat=False, thing=thing)
        gone = weakref.ref(thing)
        del thing
        audio.close()
        time.sleep(0.2)
        ptime.cancel_timer(0)
        gc.collect()
        print(gone() is None)
    """
    run = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, timeout=60,
                         env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["True"]
