"""plexa.key: key state, the ScancodeWrapper type, modifiers, focus, repeat
and text input, on SDL's dummy video driver."""

import ctypes
import sys
import warnings

import pytest

from plexa import base, event, key

SCANCODE_BIT = 1 << 30
K_a, K_RETURN = ord("a"), 13
K_F1 = 58 | SCANCODE_BIT
K_AC_BACK = 270 | SCANCODE_BIT
SCANCODE_A = 4
NOT_INITIALIZED = "video system not initialized"
ITERATION_REFUSED = "Iterating over key states is not supported"

# The process's own SDL (ctypes finds the library the modules are linked to).
sdl = ctypes.CDLL("libSDL2-2.0.so.0")
sdl.SDL_IsTextInputActive.restype = ctypes.c_int
sdl.SDL_IsTextInputActive.argtypes = []

ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
GetKeyRepeat = ctypes.PYFUNCTYPE(
    ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)
)


def event_slot(index, functype):
    table = ctypes.pythonapi.PyCapsule_GetPointer(
        event._PLEXA_C_API, b"plexa.event._PLEXA_C_API"
    )
    return functype((ctypes.c_void_p * 8).from_address(table)[index])


def repeat_held_by_event_module():
    delay, interval = ctypes.c_int(-1), ctypes.c_int(-1)
    event_slot(5, GetKeyRepeat)(ctypes.byref(delay), ctypes.byref(interval))
    return delay.value, interval.value


@pytest.fixture
def no_video():
    base.quit()
    assert not base.get_init()


@pytest.fixture
def window(video):
    video.open_window((64, 48))
    return video


# ---- module frame ---------------------------------------------------------


def test_module_surface():
    assert key.__doc__ == "Plexa module to work with the keyboard."
    assert not hasattr(key, "_PLEXA_C_API")
    assert key.ScancodeWrapper.__name__ == "ScancodeWrapper"
    assert key.ScancodeWrapper.__module__ == "plexa.key"
    assert key.ScancodeWrapper.__doc__ is None
    assert key.ScancodeWrapper.__base__ is tuple
    assert key.set_repeat.__doc__ == (
        "set_repeat(delay=0, interval=0, /) -> None\nControl how held keys are repeated."
    )
    assert key.name.__doc__ == (
        "name(key, use_compat=True) -> str\nGet the name of a key identifier."
    )
    assert key.get_pressed.__doc__ == (
        "get_pressed() -> ScancodeWrapper\nGet the state of all keyboard buttons."
    )


# ---- the video check ------------------------------------------------------

NEEDS_VIDEO = {
    "set_repeat": lambda: key.set_repeat(),
    "get_repeat": key.get_repeat,
    "get_pressed": key.get_pressed,
    "get_just_pressed": key.get_just_pressed,
    "get_just_released": key.get_just_released,
    "get_mods": key.get_mods,
    "set_mods": lambda: key.set_mods(0),
    "get_focused": key.get_focused,
    "name without compat": lambda: key.name(K_RETURN, False),
}


@pytest.mark.parametrize("call", NEEDS_VIDEO.values(), ids=NEEDS_VIDEO.keys())
def test_video_check(no_video, call):
    with pytest.raises(base.error, match=f"^{NOT_INITIALIZED}$"):
        call()


# Malformed calls fail on their arguments even while video is down.
BAD_ARGUMENTS = {
    "set_repeat str": (lambda: key.set_repeat("10"), TypeError),
    "set_repeat three": (lambda: key.set_repeat(1, 2, 3), TypeError),
    "set_repeat keyword": (lambda: key.set_repeat(delay=1), TypeError),
    "set_repeat wide": (lambda: key.set_repeat(2**31), OverflowError),
    "set_repeat float": (lambda: key.set_repeat(1.5), TypeError),
    "set_mods str": (lambda: key.set_mods("1"), TypeError),
    "set_mods none": (lambda: key.set_mods(), TypeError),
    "set_mods keyword": (lambda: key.set_mods(mods=1), TypeError),
    "set_mods wide": (lambda: key.set_mods(-(2**31) - 1), OverflowError),
    "name str": (lambda: key.name("a", False), TypeError),
    "name wide": (lambda: key.name(2**31, False), OverflowError),
    "name keyword": (lambda: key.name(13, compat=False), TypeError),
    "key_code int": (lambda: key.key_code(13), TypeError),
    "key_code nul": (lambda: key.key_code("ret\0urn"), ValueError),
    "key_code keyword": (lambda: key.key_code(key="a"), TypeError),
    "get_pressed args": (lambda: key.get_pressed(1), TypeError),
}


@pytest.mark.parametrize("call, error", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_argument_errors_come_before_the_video_check(no_video, call, error):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error) as info:
            call()
    assert not isinstance(info.value, base.error)


def test_no_video_needed_for_compat_names_and_text_input(no_video):
    assert key.name(K_RETURN) == "return"
    assert key.start_text_input() is None
    assert key.stop_text_input() is None
    assert key.set_text_input_rect(None) is None
    assert key.set_text_input_rect((1, 2, 3, 4)) is None


# ---- repeat ---------------------------------------------------------------


@pytest.mark.parametrize(
    "args, passed",
    [((), (0, 0)), ((10,), (10, 10)), ((0, 30), (0, 30)), ((10, 20), (10, 20))],
)
def test_set_repeat_passes_values_to_the_event_module(video, args, passed):
    key.set_repeat(7, 9)
    assert key.set_repeat(*args) is None
    assert repeat_held_by_event_module() == passed
    assert key.get_repeat() == passed
    key.set_repeat()


@pytest.mark.parametrize("args", [(-5,), (0, -1), (-1, 5)])
def test_set_repeat_reports_the_event_modules_refusal(video, args):
    key.set_repeat(3, 4)
    with pytest.raises(ValueError, match="^delay and interval must be >= 0$"):
        key.set_repeat(*args)
    assert key.get_repeat() == (3, 4)
    key.set_repeat()


# ---- key state ------------------------------------------------------------


def test_get_pressed_is_a_snapshot_by_scancode(video):
    pressed = key.get_pressed()
    assert type(pressed) is key.ScancodeWrapper
    assert len(pressed) == 512
    assert all(type(tuple.__getitem__(pressed, i)) is bool for i in range(512))
    assert True not in pressed and False in pressed
    assert pressed[K_a] is False


def test_by_scancode_reads_a_position(video):
    from plexa.constants import scancodes

    event.pump()
    event.post_key(scancodes.W)
    event.pump()
    pressed = key.get_just_pressed()
    assert pressed.by_scancode(scancodes.W) is True
    assert pressed.by_scancode(scancodes.S) is False
    # Subscripting asks the current layout which key makes the code.
    assert pressed[ord("w")] is (key.key_code("w") == ord("w"))
    for bad, error in ((-1, IndexError), (512, IndexError), (1 << 80, OverflowError),
                       ("w", TypeError), (1.0, TypeError)):
        with pytest.raises(error):
            pressed.by_scancode(bad)
    event.pump()


def test_just_pressed_and_released_follow_the_event_queue(video):
    event.pump()
    event.post_key(SCANCODE_A)
    event.post_key(40)  # return
    event.pump()
    pressed, released = key.get_just_pressed(), key.get_just_released()
    assert type(pressed) is key.ScancodeWrapper and len(pressed) == 512
    assert pressed[K_a] and pressed[K_RETURN] and not pressed[K_F1]
    assert len(released) == 512 and True not in released

    event.post_key(SCANCODE_A, down=False)
    event.pump()
    assert key.get_just_released()[K_a]
    assert True not in key.get_just_pressed()
    # The wrapper taken earlier is a snapshot.
    assert pressed[K_a]

    event.pump()
    assert True not in key.get_just_pressed() and True not in key.get_just_released()


def test_flags_land_at_their_scancodes(video):
    # Around and across the eight-flag words the wrapper is filled by.
    codes = {4, 7, 8, 15, 16, 63, 64, 65, 300, 504, 511}
    event.pump()
    for code in codes:
        event.post_key(code)
    event.pump()
    pressed = key.get_just_pressed()
    assert [i for i in range(512) if tuple.__getitem__(pressed, i)] == sorted(codes)
    assert pressed.count(True) == len(codes) and pressed.count(False) == 512 - len(codes)
    event.pump()


def test_state_queries_keep_reference_counts(video):
    event.post_key(SCANCODE_A)
    event.pump()
    before = sys.getrefcount(True), sys.getrefcount(False)
    for _ in range(50):
        key.get_pressed()
        key.get_just_pressed()
        key.get_just_released()
        repr(key.ScancodeWrapper([True, False]))
        with pytest.raises(TypeError):
            key.ScancodeWrapper([True])[1.5]
    assert (sys.getrefcount(True), sys.getrefcount(False)) == before


# ---- ScancodeWrapper ------------------------------------------------------

# Each position holds its own scancode, so a subscript shows which scancode a
# key code was translated to.
@pytest.mark.parametrize(
    "keycode, scancode",
    [
        (K_a, SCANCODE_A),
        (K_RETURN, 40),
        (K_F1, 58),
        (K_AC_BACK, 270),
        (ord("A"), 0),  # not an SDL key code: element 0
        (-1, 0),
        (True, 0),  # key code 1 is unknown too
    ],
)
def test_subscript_translates_key_codes(video, keycode, scancode):
    wrapper = key.ScancodeWrapper(range(512))
    assert wrapper[keycode] == scancode


@pytest.mark.parametrize(
    "index, error",
    [
        (1.5, TypeError),
        (slice(0, 2), TypeError),
        ("a", TypeError),
        (None, TypeError),
        (2**70, OverflowError),
        (2**32 + K_a, OverflowError),  # would otherwise wrap onto "a"
        (-(2**31) - 1, OverflowError),
    ],
)
def test_subscript_refuses_non_key_codes(video, index, error):
    with pytest.raises(error):
        key.ScancodeWrapper(range(512))[index]


def test_subscript_past_the_end(video):
    short = key.ScancodeWrapper([True, False])
    assert short[0] is True  # key code 0 is scancode 0
    with pytest.raises(IndexError):
        short[K_a]


@pytest.mark.parametrize(
    "refused",
    [
        list,
        iter,
        next,
        lambda w: [x for x in w],
        lambda w: sorted(w),
        lambda w: key.ScancodeWrapper(w),
    ],
    ids=["list", "iter", "next", "for", "sorted", "rewrap"],
)
def test_iteration_is_refused(refused):
    with pytest.raises(TypeError, match=f"^{ITERATION_REFUSED}$"):
        refused(key.ScancodeWrapper([True, False]))


def test_unpacking_is_refused():
    with pytest.raises(TypeError, match=f"^{ITERATION_REFUSED}$"):
        a, b = key.ScancodeWrapper([True, False])


@pytest.mark.parametrize(
    "items, text",
    [
        ([False, True], "plexa.key.ScancodeWrapper(False, True)"),
        ([], "plexa.key.ScancodeWrapper()"),
        ([True], "plexa.key.ScancodeWrapper(True,)"),
    ],
)
def test_repr(items, text):
    assert repr(key.ScancodeWrapper(items)) == text


def test_tuple_behaviour_is_inherited():
    w = key.ScancodeWrapper([True, False])
    assert isinstance(w, tuple) and len(w) == 2
    assert True in w and False in w and 3 not in w
    assert w == (True, False) and hash(w) == hash((True, False))
    assert w.count(True) == 1 and w.index(False) == 1
    assert tuple.__getitem__(w, 1) is False
    with pytest.raises(TypeError):
        w[0] = False


def test_subclass_keeps_the_wrapper_behaviour(video):
    class Sub(key.ScancodeWrapper):
        pass

    sub = Sub(range(512))
    assert sub[K_a] == SCANCODE_A
    assert repr(Sub([1])) == "plexa.key.ScancodeWrapper(1,)"
    with pytest.raises(TypeError, match=ITERATION_REFUSED):
        list(sub)


# ---- modifiers and focus --------------------------------------------------


@pytest.mark.parametrize(
    "mods, held",
    [
        (0, 0),
        (0x0001, 0x0001),  # left shift
        (0x0040 | 0x2000, 0x0040 | 0x2000),  # left ctrl, caps lock
        (0xFFFF, 0xFFFF),
        # SDL keeps 16 bits of the mask.
        (-1, 0xFFFF),
        (0x10003, 0x0003),
    ],
)
def test_set_mods_then_get_mods(video, mods, held):
    try:
        assert key.set_mods(mods) is None
        assert key.get_mods() == held
    finally:
        key.set_mods(0)


def test_no_focus_without_a_window(video):
    assert key.get_focused() is False


# ---- text input -----------------------------------------------------------


def test_text_input_starts_and_stops(video):
    assert key.start_text_input() is None
    assert sdl.SDL_IsTextInputActive() == 1
    assert key.stop_text_input() is None
    assert sdl.SDL_IsTextInputActive() == 0


@pytest.mark.parametrize("rect", [None, (1, 2, 3, 4), [5, 6, 7, 8], ((1, 2), (3, 4))])
def test_set_text_input_rect_accepts_rectangles(window, rect):
    assert key.set_text_input_rect(rect) is None


@pytest.mark.parametrize("bad", ["abcd", 5, (1, 2, 3), (1, 2, 3, "4"), object()])
def test_set_text_input_rect_refuses_other_objects(window, bad):
    with pytest.raises(TypeError, match="^Invalid rect argument$"):
        key.set_text_input_rect(bad)
