"""plexa.display and plexa.mouse on SDL's dummy video driver: the window
and its screen surface, present(), closing from either side, and errors."""

import ctypes
import gc
import sys

import pytest

import capi
from plexa import base, display, event, mouse, surface

ARGB8888 = 0x16362004
NOT_OPEN = "display is not open"
NOT_INITIALIZED = "video system not initialized"

default_window = capi.slot(base, 19, ctypes.c_void_p)
capi.SDL.SDL_WarpMouseInWindow.restype = None
capi.SDL.SDL_WarpMouseInWindow.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
capi.SDL.SDL_SetWindowSize.restype = None
capi.SDL.SDL_SetWindowSize.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]


class SDLSurface(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("format", ctypes.c_void_p), ("w", ctypes.c_int),
                ("h", ctypes.c_int), ("pitch", ctypes.c_int), ("pixels", ctypes.c_void_p)]


capi.SDL.SDL_GetWindowSurface.restype = ctypes.POINTER(SDLSurface)
capi.SDL.SDL_GetWindowSurface.argtypes = [ctypes.c_void_p]


def window_rgb():
    """What the dummy driver's window shows: its surface, as (h, w) of 0xRRGGBB."""
    shown = capi.SDL.SDL_GetWindowSurface(default_window()).contents
    rows = (ctypes.c_uint32 * (shown.pitch // 4 * shown.h)).from_address(shown.pixels)
    return [[rows[y * (shown.pitch // 4) + x] & 0xFFFFFF for x in range(shown.w)]
            for y in range(shown.h)]


@pytest.fixture
def shown(video):
    yield display
    display.close()


@pytest.mark.parametrize("scale", [1, 2, 3])
def test_open_returns_the_screen(shown, scale):
    screen = display.open((40, 30), scale=scale)
    assert isinstance(screen, surface.Surface)
    assert screen.get_size() == (40, 30)
    assert screen.get_pixel_format() == ARGB8888
    assert display.get_screen() is screen
    assert display.get_window_size() == (40 * scale, 30 * scale)
    assert display.get_title() == "plexa"
    assert display.get_driver() == "dummy"
    assert isinstance(display.get_refresh_rate(), int)
    screen.fill((1, 2, 3))
    display.present()
    assert screen.get_at((39, 29)) == (1, 2, 3, 255)


@pytest.mark.parametrize("kwargs, path", [
    ({}, "window surface"),
    ({"resizable": True}, "window surface"),
    ({"scale": 2}, "renderer"),
    ({"vsync": True}, "renderer"),
])
def test_present_shows_the_screen_either_way(shown, kwargs, path):
    screen = display.open((6, 4), **kwargs)
    assert display._present_path().startswith(path)
    scale = kwargs.get("scale", 1)
    for frame in range(2):  # the second frame replaces the first everywhere
        for y in range(4):
            for x in range(6):
                screen.set_at((x, y), (x * 40 + frame, y * 60, 7, x * 50))
        display.present()
        expected = [[(x * 40 + frame) << 16 | (y * 60) << 8 | 7
                     for x in range(6) for _ in range(scale)]
                    for y in range(4) for _ in range(scale)]
        assert window_rgb() == expected


@pytest.mark.parametrize("change, path", [
    (lambda: None, "window surface (SDL's plain framebuffer, one copy)"),
    (lambda: base.set_render_scale(2, 2), "renderer (the screen is scaled or moved)"),
    (lambda: base.set_render_viewport((1, 0, 6, 4)), "renderer (the screen is scaled or moved)"),
    (lambda: capi.SDL.SDL_SetWindowSize(default_window(), 12, 10),
     "renderer (the screen is scaled or moved)"),
])
def test_renderer_takes_over_when_the_screen_is_not_shown_one_to_one(shown, change, path):
    display.open((6, 4), resizable=True)
    change()
    event.pump()
    assert display._present_path() == path
    display.present()


def test_present_path_with_no_window(video):
    assert display._present_path() == "window surface (SDL's plain framebuffer, one copy)"
    video.quit()
    with pytest.raises(base.error, match=NOT_INITIALIZED):
        display._present_path()


def test_titles(shown):
    display.open((8, 8), "first")
    assert display.get_title() == "first"
    display.set_title("second \u00e9")
    assert display.get_title() == "second \u00e9"
    display.close()
    display.set_title("kept while closed")
    assert display.get_title() == "kept while closed"


def test_reopen_and_close_leave_plain_surfaces(shown):
    first = display.open((10, 10))
    first.set_at((1, 1), (9, 8, 7))
    second = display.open((20, 5), resizable=True, vsync=True)
    assert display.get_screen() is second
    assert display.get_window_size() == (20, 5)
    assert first.get_at((1, 1)) == (9, 8, 7, 255)  # still a working surface
    before = sys.getrefcount(second)
    display.close()
    assert sys.getrefcount(second) == before - 1
    assert display.get_screen() is None
    second.fill((4, 5, 6))
    assert second.get_at((19, 4)) == (4, 5, 6, 255)
    display.close()  # closing twice is harmless


def test_present_while_the_screen_is_locked_or_exported(shown):
    screen = display.open((16, 8))
    with memoryview(screen) as view:
        view[0, 0] = 0xFF102030
        screen.lock()
        try:
            for _ in range(3):
                display.present()
            assert screen.get_locked()
        finally:
            screen.unlock()
    assert screen.get_at((0, 0)) == (0x10, 0x20, 0x30, 255)
    before = sys.getrefcount(screen)
    for _ in range(5):
        display.present()
    assert sys.getrefcount(screen) == before


@pytest.mark.parametrize("closer", [
    lambda: base.close_window(),
    lambda: base.open_window((5, 5)),
    lambda: display.close(),
])
def test_window_closed_from_any_side(shown, closer):
    screen = display.open((12, 12))
    closer()
    assert display.get_screen() is None
    for call in (display.present, display.get_window_size):
        with pytest.raises(base.error, match=NOT_OPEN):
            call()
    screen.fill((1, 1, 1))  # the surface outlives the window
    assert display.open((6, 6)).get_size() == (6, 6)
    display.present()


def test_quit_closes_the_display():
    base.init()
    screen = display.open((4, 4))
    base.quit()
    assert display.get_screen() is None
    assert screen.get_size() == (4, 4)
    for call in (display.present, display.get_driver, mouse.get_pos, mouse.get_pressed,
                 lambda: display.open((4, 4)), lambda: mouse.set_visible(True)):
        with pytest.raises(base.error):
            call()
    with pytest.raises(base.error, match=NOT_INITIALIZED):
        display.open((4, 4))


@pytest.mark.parametrize("args, kwargs, error, message", [
    (((0, 10),), {}, ValueError, "both components of size must be positive"),
    (((10, -1),), {}, ValueError, "both components of size must be positive"),
    (((20000, 10),), {}, ValueError, "the window must fit in 16384 x 16384 pixels"),
    (((10000, 10),), {"scale": 2}, ValueError, "the window must fit"),
    (((10, 10),), {"scale": 2**70}, ValueError, "the window must fit"),
    (((10, 10),), {"scale": 0}, ValueError, "scale must be >= 1"),
    (((10, 10),), {"scale": -2**70}, ValueError, "scale must be >= 1"),
    (((10, 10),), {"scale": 1.5}, TypeError, "scale must be an int"),
    (((10, 10),), {"scale": True}, TypeError, "scale must be an int"),
    (("ab",), {}, TypeError, "size must be two numbers"),
    (((1, 2, 3),), {}, TypeError, "size must be two numbers"),
    (((10, 10), 5), {}, TypeError, "title must be a str"),
    (((10, 10), "a\0b"), {}, ValueError, "title must not contain NUL"),
    (((10, 10), "a", True), {}, TypeError, "at most 2 positional"),
])
def test_open_errors_leave_the_window_alone(shown, args, kwargs, error, message):
    screen = display.open((3, 3))
    with pytest.raises(error, match=message):
        display.open(*args, **kwargs)
    assert display.get_screen() is screen
    display.present()


def test_set_title_errors(shown):
    with pytest.raises(TypeError, match="title must be a str"):
        display.set_title(b"x")
    with pytest.raises(ValueError, match="NUL"):
        display.set_title("x\0")


def test_renderer_settings_apply_to_the_display_window(shown):
    display.open((30, 20), scale=2)
    base.set_render_scale(1, 1)
    base.set_render_viewport((0, 0, 30, 20))
    display.present()


@pytest.mark.parametrize("scale, window_pos, screen_pos", [
    (1, (7, 3), (7, 3)),
    (2, (21, 11), (10, 5)),
    (3, (2, 89), (0, 29)),
])
def test_mouse_position_in_screen_pixels(shown, scale, window_pos, screen_pos):
    display.open((40, 30), scale=scale)
    capi.SDL.SDL_WarpMouseInWindow(default_window(), *window_pos)
    event.pump()
    assert mouse.get_pos() == screen_pos


def test_mouse_position_letterboxed_after_resize(shown):
    # 40x30 in 200x90: whole-step scale 3 (90 / 30), centred with bars of 40.
    display.open((40, 30), resizable=True)
    capi.SDL.SDL_SetWindowSize(default_window(), 200, 90)
    event.pump()
    capi.SDL.SDL_WarpMouseInWindow(default_window(), 40 + 3 * 5, 3 * 7 + 1)
    event.pump()
    assert mouse.get_pos() == (5, 7)


def test_mouse_buttons_and_visibility(video):
    pressed = mouse.get_pressed()
    assert pressed == (False, False, False)
    assert all(type(b) is bool for b in pressed)
    mouse.set_visible(True)
    assert mouse.set_visible(0) is True
    assert mouse.set_visible([]) is False
    assert mouse.set_visible("yes") is False
    assert mouse.set_visible(True) is True


def test_screen_is_freed_with_its_last_reference(video):
    import weakref

    ref = weakref.ref(display.open((8, 8)))
    display.close()
    gc.collect()
    assert ref() is None
