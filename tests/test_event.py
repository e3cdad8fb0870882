"""plexa.event: Event objects read from SDL's real queue (get, poll, wait),
the key flags whichever call reads, and key repeat made from timestamps."""

import ctypes
import inspect
import math
import signal
import struct
import sys
import threading

import capi
import pytest

from plexa import base, event, key

sdl = capi.SDL
sdl.SDL_PushEvent.restype = ctypes.c_int
sdl.SDL_PushEvent.argtypes = [ctypes.c_void_p]
sdl.SDL_GetTicks.restype = ctypes.c_uint32
sdl.SDL_GetTicks.argtypes = []
sdl.SDL_GetWindowID.restype = ctypes.c_uint32
sdl.SDL_GetWindowID.argtypes = [ctypes.c_void_p]
sdl.SDL_GetRenderer.restype = ctypes.c_void_p
sdl.SDL_GetRenderer.argtypes = [ctypes.c_void_p]
sdl.SDL_RenderSetLogicalSize.restype = ctypes.c_int
sdl.SDL_RenderSetLogicalSize.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
sdl.SDL_JoystickDetachVirtual.restype = ctypes.c_int
sdl.SDL_JoystickDetachVirtual.argtypes = [ctypes.c_int]

set_key_repeat = capi.slot(event, 4, ctypes.c_int, ctypes.c_int, ctypes.c_int)
default_window = capi.slot(base, 19, ctypes.c_void_p)

SCANCODE_A, SCANCODE_B = 4, 5
K_A, K_B = ord("a"), ord("b")
FIELDS = ("size", "path", "scancode", "key", "mod", "repeat", "text", "pos", "rel", "buttons", "button",
          "clicks", "x", "y", "device_index", "instance_id", "axis", "value", "hat", "sdl_type")


def push(sdl_type, layout="", *values):
    """Pushes an SDL_Event (56 bytes): its type, a zero timestamp that SDL
    replaces, then `values` packed after it with the struct `layout`."""
    data = struct.pack("<II" + layout, sdl_type, 0, *values).ljust(56, b"\0")
    buffer = ctypes.create_string_buffer(data, 56)
    assert sdl.SDL_PushEvent(buffer) == 1


def push_key(scancode, sym, down=True, repeat=False, mod=0):
    push(0x300 if down else 0x301, "IBBxxiiH", 0, int(down), int(repeat), scancode, sym, mod)


def push_text(text):
    push(0x303, "I32s", 0, text.encode())


@pytest.fixture
def queue(video):
    key.start_text_input()
    key.set_repeat(0, 0)
    event.get()
    yield event
    key.set_repeat(0, 0)


def kinds(events):
    return [(e.type, getattr(e, "repeat", None)) for e in events]


# --- module and type -------------------------------------------------------


def test_module_surface():
    assert event.Event.__module__ == "plexa.event"
    assert str(inspect.signature(event.wait)) == "(timeout=None)"
    assert str(inspect.signature(event.get)) == "()"
    assert str(inspect.signature(event.poll)) == "()"
    with pytest.raises(TypeError):
        event.Event()


@pytest.mark.parametrize(
    "pushed, text",
    [
        ((0x100,), "Event(type='quit')"),
        ((0x200, "IB3xii", 0, 14, 0, 0), "Event(type='window_close')"),
        ((0x200, "IB3xii", 0, 5, 640, 480), "Event(type='window_resized', size=(640, 480))"),
        ((0x200, "IB3xii", 0, 12, 0, 0), "Event(type='window_focus_gained')"),
        ((0x200, "IB3xii", 0, 13, 0, 0), "Event(type='window_focus_lost')"),
        ((0x200, "IB3xii", 0, 1, 0, 0), "Event(type='window_shown')"),
        ((0x200, "IB3xii", 0, 2, 0, 0), "Event(type='window_hidden')"),
        ((0x200, "IB3xii", 0, 4, -9, 30), "Event(type='window_moved', pos=(-9, 30))"),
        ((0x200, "IB3xii", 0, 6, 64, 48), "Event(type='window_size_changed', size=(64, 48))"),
        ((0x200, "IB3xii", 0, 3, 0, 0), "Event(type='window_exposed')"),
        ((0x200, "IB3xii", 0, 7, 0, 0), "Event(type='window_minimized')"),
        ((0x200, "IB3xii", 0, 8, 0, 0), "Event(type='window_maximized')"),
        ((0x200, "IB3xii", 0, 9, 0, 0), "Event(type='window_restored')"),
        ((0x200, "IB3xii", 0, 10, 0, 0), "Event(type='window_enter')"),
        ((0x200, "IB3xii", 0, 11, 0, 0), "Event(type='window_leave')"),
        ((0x200, "IB3xii", 0, 15, 9, 9), "Event(type='other', sdl_type=512)"),
        ((0x300, "IBBxxiiH", 0, 1, 0, 225, (1 << 30) | 225, 0x41),
         "Event(type='key_down', scancode=225, key=1073742049, mod=65, repeat=False)"),
        ((0x301, "IBBxxiiH", 0, 0, 0, 4, 97, 0),
         "Event(type='key_up', scancode=4, key=97, mod=0, repeat=False)"),
        ((0x303, "I32s", 0, "é€".encode()), "Event(type='text_input', text='é€')"),
        ((0x303, "I32s", 0, b"\xff!"), "Event(type='text_input', text='\ufffd!')"),
        ((0x400, "IIIiiii", 0, 0, 0b101, 10, 20, -3, 4),
         "Event(type='mouse_motion', pos=(10, 20), rel=(-3, 4), buttons=(True, False, True))"),
        ((0x401, "IIBBBxii", 0, 0, 3, 1, 2, 7, 8),
         "Event(type='mouse_button_down', pos=(7, 8), button=3, clicks=2)"),
        ((0x402, "IIBBBxii", 0, 0, 1, 0, 1, 0, 0),
         "Event(type='mouse_button_up', pos=(0, 0), button=1, clicks=1)"),
        ((0x403, "IIiiI", 0, 0, 1, -2, 0), "Event(type='mouse_wheel', x=1, y=-2)"),
        # A flipped wheel reports what the user did, not what the system sent.
        ((0x403, "IIiiI", 0, 0, 1, -2, 1), "Event(type='mouse_wheel', x=-1, y=2)"),
        ((0x605, "i", 3), "Event(type='joy_device_added', device_index=3)"),
        ((0x606, "i", 7), "Event(type='joy_device_removed', instance_id=7)"),
        ((0x600, "iB3xh", 7, 1, -32768), "Event(type='joy_axis', instance_id=7, axis=1, value=-1.0)"),
        ((0x600, "iB3xh", 7, 0, 32767), "Event(type='joy_axis', instance_id=7, axis=0, value=1.0)"),
        ((0x600, "iB3xh", 7, 0, 0), "Event(type='joy_axis', instance_id=7, axis=0, value=0.0)"),
        ((0x603, "iBB", 7, 2, 1), "Event(type='joy_button_down', instance_id=7, button=2)"),
        ((0x604, "iBB", 7, 2, 0), "Event(type='joy_button_up', instance_id=7, button=2)"),
        ((0x602, "iBB", 7, 0, 0x01 | 0x02), "Event(type='joy_hat', instance_id=7, hat=0, value=(1, 1))"),
        ((0x602, "iBB", 7, 1, 0x04 | 0x08), "Event(type='joy_hat', instance_id=7, hat=1, value=(-1, -1))"),
        # With no device attached, SDL's device 0 is the first gamepad.
        ((0x653, "i", 0), "Event(type='pad_added', device_index=0)"),
        ((0x654, "i", 7), "Event(type='pad_removed', instance_id=7)"),
        ((0x651, "iBB", 7, 0, 1), "Event(type='pad_button_down', instance_id=7, button='a')"),
        ((0x652, "iBB", 7, 20, 0), "Event(type='pad_button_up', instance_id=7, button='touchpad')"),
        # A button or axis newer than plexa's names keeps SDL's number.
        ((0x651, "iBB", 7, 99, 1), "Event(type='pad_button_down', instance_id=7, button=99)"),
        ((0x650, "iB3xh", 7, 0, -32768),
         "Event(type='pad_axis', instance_id=7, axis='left_x', value=-1.0)"),
        ((0x650, "iB3xh", 7, 5, 32767),
         "Event(type='pad_axis', instance_id=7, axis='right_trigger', value=1.0)"),
        ((0x650, "iB3xh", 7, 6, 0), "Event(type='pad_axis', instance_id=7, axis=6, value=0.0)"),
        ((0x8000,), "Event(type='other', sdl_type=32768)"),
    ],
)
def test_every_kind_and_its_fields(queue, pushed, text):
    push(*pushed)
    (got,) = event.get()
    assert repr(got) == text
    # The repr shows exactly the attributes the event has.
    shown = {name for name in FIELDS if f" {name}=" in text}
    for name in FIELDS:
        assert hasattr(got, name) == (name in shown), name
    assert isinstance(got.type, str)


def test_attributes_are_read_only_and_missing_ones_say_so(queue):
    event.post_key(SCANCODE_A)
    (got,) = event.get()
    with pytest.raises(AttributeError, match="'key_down' event has no attribute 'pos'"):
        got.pos
    with pytest.raises(AttributeError):
        got.scancode = 5
    with pytest.raises(AttributeError):
        got.type = "quit"
    with pytest.raises(AttributeError):
        got.anything = 1
    assert (got.scancode, got.key, got.repeat) == (SCANCODE_A, K_A, False)


def test_events_drop_every_reference_they_hold(queue):
    names = ("key_down", "key_up")
    push_key(SCANCODE_A, K_A)
    push_key(SCANCODE_A, K_A, down=False)
    event.get()  # each type name is made once and kept
    before = [sys.getrefcount(n) for n in names]
    # Interpreters from 3.12 on make interned strings immortal: no count to follow.
    counted = before[0] < 1 << 30
    for _ in range(2):  # more events than are kept for reuse, twice
        for _ in range(800):
            push_key(SCANCODE_B, K_B)
            push_key(SCANCODE_B, K_B, down=False)
        got = event.get()
        assert [(e.type, e.scancode, e.key, e.repeat) for e in got[:2]] == [
            ("key_down", SCANCODE_B, K_B, False), ("key_up", SCANCODE_B, K_B, False)]
        assert len(got) == 1600
        if counted:
            assert [sys.getrefcount(n) for n in names] == [b + 800 for b in before]
        del got
        if counted:
            assert [sys.getrefcount(n) for n in names] == before


# --- reading the queue -----------------------------------------------------


@pytest.mark.parametrize("call", [event.get, event.poll, event.wait, lambda: event.wait(0)])
def test_reading_needs_sdl(call):
    with pytest.raises(base.error, match="video system not initialized"):
        call()


@pytest.mark.parametrize(
    "timeout, error",
    [("1", TypeError), (-1, ValueError), (-0.001, ValueError), (math.nan, ValueError)],
)
def test_wait_refuses_bad_timeouts(queue, timeout, error):
    with pytest.raises(error):
        event.wait(timeout)


def test_order_is_the_same_for_get_poll_and_wait(queue):
    def fill():
        event.post_key(SCANCODE_A)
        push_text("a")
        push(0x100)
        event.post_key(SCANCODE_A, down=False)

    expected = ["key_down", "text_input", "quit", "key_up"]
    fill()
    assert [e.type for e in event.get()] == expected
    fill()
    assert [event.poll().type for _ in expected] == expected
    assert event.poll() is None
    fill()
    assert [event.wait().type for _ in expected] == expected
    assert event.wait(0) is None
    assert event.wait(0.05) is None


def test_wait_wakes_for_an_event_pushed_by_another_thread(queue):
    # The pushing thread runs Python code: wait must have let go of the GIL.
    timer = threading.Timer(0.05, lambda: push(0x100))
    timer.start()
    try:
        assert event.wait().type == "quit"
    finally:
        timer.join()


def test_wait_stays_interruptible(queue):
    class Interrupted(Exception):
        pass

    def handler(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    try:
        with pytest.raises(Interrupted):
            event.wait()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_just_pressed_flags_whichever_call_reads(queue):
    pressed = lambda: key.get_just_pressed()[K_A]  # noqa: E731
    released = lambda: key.get_just_released()[K_A]  # noqa: E731
    event.post_key(SCANCODE_A)
    assert event.poll().type == "key_down"
    assert pressed() and not released()
    assert event.poll() is None
    assert pressed()  # a poll loop that ran dry keeps its frame's flags
    event.post_key(SCANCODE_A, down=False)
    assert event.poll().type == "key_up"  # the next one starts a new frame
    assert released() and not pressed()
    assert event.wait(0) is None
    event.post_key(SCANCODE_A)
    assert event.wait().type == "key_down"
    assert pressed() and not released()
    event.get()
    assert not pressed()
    event.post_key(SCANCODE_A)
    event.get()
    assert pressed()
    event.pump()
    assert not pressed()


def test_mouse_positions_follow_the_renderers_logical_size(queue):
    # SDL maps mouse events onto the renderer's logical size as it queues
    # them: a window twice as large as its logical size halves the positions.
    base.open_window((200, 100))
    window = default_window()
    assert sdl.SDL_RenderSetLogicalSize(sdl.SDL_GetRenderer(window), 100, 50) == 0
    event.get()
    window_id = sdl.SDL_GetWindowID(window)
    push(0x400, "IIIiiii", window_id, 0, 0, 120, 60, 10, 4)
    push(0x401, "IIBBBxii", window_id, 0, 1, 1, 1, 50, 30)
    motion, click = event.get()
    assert (motion.pos, motion.rel, click.pos) == ((60, 30), (5, 2), (25, 15))


# --- key repeat ------------------------------------------------------------


def test_sdl_repeats_are_dropped_with_their_text(queue):
    push_key(SCANCODE_A, K_A)
    push_text("a")
    push_key(SCANCODE_A, K_A, repeat=True)
    push_text("a")
    push_text("b")  # typed on its own: kept
    assert [(e.type, getattr(e, "text", None)) for e in event.get()] == [
        ("key_down", None), ("text_input", "a"), ("text_input", "b")]
    push_key(SCANCODE_A, K_A, repeat=True)
    event.get()
    assert not key.get_just_pressed()[K_A]


def test_no_repeats_without_a_delay(queue):
    key.set_repeat(0, 30)
    event.post_key(SCANCODE_A)
    assert kinds(event.get()) == [("key_down", False)]
    assert event.wait(0.1) is None


def repeats_while_held(count):
    """Holds A until `count` repeats came through wait(), releases it and
    returns the events and the tick ranges around the press and release."""
    t0 = sdl.SDL_GetTicks()
    event.post_key(SCANCODE_A)
    t1 = sdl.SDL_GetTicks()
    events = []
    while sum(e.type == "key_down" and e.repeat for e in events) < count:
        events.append(event.wait())
    t2 = sdl.SDL_GetTicks()
    event.post_key(SCANCODE_A, down=False)
    t3 = sdl.SDL_GetTicks()
    while not events or events[-1].type != "key_up":
        events.append(event.wait())
    return events, (t0, t1), (t2, t3)


@pytest.mark.parametrize("delay, interval, step", [(40, 15, 15), (30, 0, 30)])
def test_repeats_follow_delay_and_interval(queue, delay, interval, step):
    assert set_key_repeat(delay, interval) == 0
    events, (p0, p1), (r0, r1) = repeats_while_held(4)
    # Repeats are due at press + delay + k * step up to the release, so their
    # number lies between what the earliest and latest press and release
    # times allow.
    least = sum(1 for k in range(1000) if p1 + delay + k * step <= r0)
    most = sum(1 for k in range(1000) if p0 + delay + k * step <= r1)
    got = kinds(events)
    repeats = got.count(("key_down", True))
    assert got == [("key_down", False)] + [("key_down", True)] * repeats + [("key_up", False)]
    assert least <= repeats <= most
    assert all(e.scancode == SCANCODE_A for e in events)
    assert event.wait(0.1) is None  # released: no more repeats


def test_repeats_carry_the_text_and_set_no_flags(queue):
    key.set_repeat(20, 10)
    push_key(SCANCODE_A, K_A)
    push_text("a")
    event.get()
    assert key.get_just_pressed()[K_A]
    got = []
    while len(got) < 6:
        got += event.get()
        # Frames that only brought repeats flag nothing.
        assert not key.get_just_pressed()[K_A]
    assert [(e.type, getattr(e, "text", None)) for e in got[:4]] == [
        ("key_down", None), ("text_input", "a"), ("key_down", None), ("text_input", "a")]
    assert all(e.repeat for e in got if e.type == "key_down")
    key.set_repeat(0, 0)  # stops a held key at once
    event.get()
    assert event.wait(0.1) is None


def test_the_last_key_pressed_repeats(queue):
    key.set_repeat(20, 10)
    event.post_key(SCANCODE_A)
    event.post_key(SCANCODE_B)
    event.post_key(SCANCODE_A, down=False)
    assert kinds(event.get()[:3]) == [("key_down", False), ("key_down", False), ("key_up", False)]
    for _ in range(3):
        got = event.wait()
        assert (got.type, got.scancode, got.repeat) == ("key_down", SCANCODE_B, True)
    event.post_key(SCANCODE_B, down=False)
    assert event.get()[-1].type == "key_up"
    assert event.wait(0.1) is None


# --- joysticks -------------------------------------------------------------


def joy_events():
    return [repr(e) for e in event.get() if e.type.startswith("joy_")]


def test_virtual_joystick_events(queue):
    from test_joystick import VirtualPad, set_state

    from plexa import joystick

    sdl.SDL_SetHint(b"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", b"1")
    joystick.init()
    try:
        event.get()
        pad = VirtualPad(naxes=2, nbuttons=2, nhats=1, effects=False)
        assert joy_events() == [f"Event(type='joy_device_added', device_index={pad.index})"]
        stick = joystick.Joystick(pad.index)
        ident = stick.get_instance_id()
        sdl.SDL_JoystickUpdate()  # the opened device's first state
        joy_events()
        set_state(stick, sdl.SDL_JoystickSetVirtualAxis, 1, -32768)
        set_state(stick, sdl.SDL_JoystickSetVirtualButton, 1, 1)
        set_state(stick, sdl.SDL_JoystickSetVirtualHat, 0, 0x02)  # right
        set_state(stick, sdl.SDL_JoystickSetVirtualButton, 1, 0)
        assert joy_events() == [
            # SDL reports an axis' resting value before its first move.
            f"Event(type='joy_axis', instance_id={ident}, axis=1, value=0.0)",
            f"Event(type='joy_axis', instance_id={ident}, axis=1, value=-1.0)",
            f"Event(type='joy_button_down', instance_id={ident}, button=1)",
            f"Event(type='joy_hat', instance_id={ident}, hat=0, value=(1, 0))",
            f"Event(type='joy_button_up', instance_id={ident}, button=1)",
        ]
        assert sdl.SDL_JoystickDetachVirtual(pad.index) == 0
        assert f"Event(type='joy_device_removed', instance_id={ident})" in joy_events()
    finally:
        joystick.quit()
