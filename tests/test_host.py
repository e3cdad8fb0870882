"""The host modules as the six system modules rely on them: streams,
colours, rectangles, surface buffers, the event queue and package data."""

import ctypes
import io
import os
import pathlib
import threading
import time

import pytest

from capi import SDL, slot
from plexa import base, color, event, pkgdata, rwobject, surface  # noqa: F401
from plexa.surface import Surface

P = ctypes.py_object
rw_from_object = slot(rwobject, 0, ctypes.c_void_p, P, ctypes.POINTER(ctypes.c_void_p))
rw_encode_string = slot(rwobject, 3, P, P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)
rw_from_file_object = slot(rwobject, 4, ctypes.c_void_p, P)
key_down_state = slot(event, 6, ctypes.POINTER(ctypes.c_uint8))
set_key_repeat = slot(event, 4, ctypes.c_int, ctypes.c_int, ctypes.c_int)
get_key_repeat = slot(event, 5, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                      ctypes.POINTER(ctypes.c_int))

# Plain CDLL calls release the interpreter lock, as SDL_ttf and SDL_image
# calls do: the stream callbacks must take it back themselves.
SDL.SDL_RWread.restype = ctypes.c_size_t
SDL.SDL_RWread.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t]
SDL.SDL_RWwrite.restype = ctypes.c_size_t
SDL.SDL_RWwrite.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t]
SDL.SDL_RWsize.restype = ctypes.c_int64
SDL.SDL_RWsize.argtypes = [ctypes.c_void_p]
SDL.SDL_RWclose.argtypes = [ctypes.c_void_p]
SDL.SDL_GetError.restype = ctypes.c_char_p
libc = ctypes.CDLL(None)
libc.free.argtypes = [ctypes.c_void_p]


def open_stream(obj):
    """(stream, extension) from rw_from_object."""
    ext = ctypes.c_void_p()
    rw = rw_from_object(obj, ctypes.byref(ext))
    text = ctypes.string_at(ext.value).decode() if ext.value else None
    libc.free(ext)
    return rw, text


def read_all(rw, size=4096):
    buf = ctypes.create_string_buffer(size)
    n = SDL.SDL_RWread(rw, buf, 1, size)
    return buf.raw[:n]


@pytest.fixture
def sample(tmp_path):
    path = tmp_path / "photo.final.PNG"
    path.write_bytes(b"plexa stream bytes" * 10)
    return path


@pytest.mark.parametrize("make", [str, os.fsencode, pathlib.Path])
def test_path_streams(sample, make):
    rw, ext = open_stream(make(sample))
    assert ext == "PNG"
    assert SDL.SDL_RWsize(rw) == 180
    assert read_all(rw) == sample.read_bytes()
    SDL.SDL_RWclose(rw)


@pytest.mark.parametrize("name,ext", [("a/b.c/noext", None), ("x.tga", "tga"), (5, None)])
def test_extension_of_file_objects(name, ext):
    f = io.BytesIO(b"data")
    f.name = name
    rw, got = open_stream(f)
    assert got == ext
    assert read_all(rw) == b"data"
    SDL.SDL_RWclose(rw)
    assert not f.closed  # the caller's file object stays open


def test_path_errors(tmp_path):
    with pytest.raises(FileNotFoundError, match="missing.png"):
        open_stream(str(tmp_path / "missing.png"))
    with pytest.raises(IsADirectoryError):
        open_stream(str(tmp_path))
    with pytest.raises(TypeError, match="expected a file path or a readable file object"):
        open_stream(3.5)


class FailingReader(io.BytesIO):
    def __init__(self, data, fail):
        super().__init__(data)
        self.fail = fail

    def read(self, n=-1):
        if self.fail == "raise" and self.tell() > 0:
            raise OSError("disk on fire")
        if self.fail == "str":
            return "text"
        return super().read(min(n, 3))  # short reads, as raw streams give


@pytest.mark.parametrize("fail,expect,error", [
    ("raise", b"abc", "disk on fire"),
    ("str", b"", "read() returned str"),
    (None, b"abcdefgh", None),
])
def test_file_object_read_failures_become_short_reads(fail, expect, error):
    rw, _ = open_stream(FailingReader(b"abcdefgh", fail))
    assert read_all(rw, 8) == expect
    if error:
        assert error in SDL.SDL_GetError().decode()
    SDL.SDL_RWclose(rw)
    # Nothing is left pending for unrelated code.
    assert sum([1, 2]) == 3


@pytest.mark.parametrize("source", ["path", "file object"])
def test_short_read_leaves_no_stale_bytes(tmp_path, source):
    # Decoders that ignore short reads parse the whole buffer they asked for.
    path = tmp_path / "short.bin"
    path.write_bytes(b"0123456789")
    rw, _ = open_stream(str(path) if source == "path" else io.BytesIO(path.read_bytes()))
    buf = ctypes.create_string_buffer(b"\xaa" * 64, 64)
    assert SDL.SDL_RWread(rw, buf, 16, 4) == 0  # no whole 16-byte item
    assert buf.raw == b"0123456789" + bytes(54)
    SDL.SDL_RWclose(rw)


def test_stream_read_without_the_interpreter_lock():
    ticks = []
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    class Slow(io.BytesIO):
        def read(self, n=-1):
            time.sleep(0.05)
            return super().read(min(n, 4))

    rw, _ = open_stream(Slow(b"0123456789abcdef"))
    worker = threading.Thread(target=spin)
    worker.start()
    try:
        before = len(ticks)
        assert read_all(rw, 16) == b"0123456789abcdef"
        assert len(ticks) > before  # the other thread ran during the read
    finally:
        stop.set()
        worker.join()
        SDL.SDL_RWclose(rw)


def test_write_stream_over_file_object():
    f = io.BytesIO()
    rw = rw_from_file_object(f)
    assert SDL.SDL_RWwrite(rw, b"hello", 1, 5) == 5
    SDL.SDL_RWclose(rw)
    assert f.getvalue() == b"hello" and not f.closed
    with pytest.raises(TypeError):
        rw_from_file_object(object())
    with pytest.raises(TypeError):
        rw_from_file_object("a/path.png")


@pytest.mark.parametrize("obj,expect", [
    ("dir/ä.png", "dir/ä.png".encode()),
    (b"raw.png", b"raw.png"),
    (pathlib.PurePosixPath("p/q.jpg"), b"p/q.jpg"),
    (io.BytesIO(), None),
    (7, None),
])
def test_encode_string(obj, expect):
    assert rw_encode_string(obj, b"UTF-8", None, None) == expect


def test_encode_string_errors():
    with pytest.raises(ValueError, match="null byte"):
        rw_encode_string("a.png\0.bmp", b"UTF-8", None, None)
    err = ctypes.c_void_p(id(base.error))
    with pytest.raises(base.error):
        rw_encode_string("\udcff.png", b"UTF-8", None, err)


@pytest.mark.parametrize("value,rgba", [
    ((1, 2, 3), (1, 2, 3, 255)),
    ([1, 2, 3, 4], (1, 2, 3, 4)),
    (0x11223344, (0x11, 0x22, 0x33, 0x44)),
    ("#a0b0c0", (0xa0, 0xb0, 0xc0, 255)),
    ("#A0B0C0D0", (0xa0, 0xb0, 0xc0, 0xd0)),
])
def test_colours_accepted(value, rgba):
    s = Surface((1, 1))
    s.fill(value)
    assert s.get_at((0, 0)) == rgba


@pytest.mark.parametrize("value,error", [
    ((1, 2), ValueError), ((1, 2, 256), ValueError), ((1, 2, -1), ValueError),
    ((1.0, 2, 3), ValueError), (-1, ValueError), (2**32, ValueError),
    ("#12345", ValueError), ("red", ValueError), ("#gg0000", ValueError),
    (None, TypeError), (1.5, TypeError), (True, TypeError),
])
def test_colours_refused(value, error):
    with pytest.raises(error, match="invalid color argument") as caught:
        Surface((1, 1)).fill(value)
    # What was given, and what is taken.
    message = str(caught.value)
    assert repr(value) in message
    assert 'a color is 3 or 4 ints in 0..255, an int 0xRRGGBBAA or a str "#RRGGBB"' in message


def test_colour_of_floats_says_to_round():
    # What a fade computes: (127.5, 3.2, 0).
    with pytest.raises(ValueError, match=r"item 0 of type float \(round it to an int\)"):
        Surface((1, 1)).fill(tuple(c * 0.5 for c in (255, 6.4, 0)))


@pytest.mark.parametrize("rect", [(1, 1, 2, 2), [1, 1, 2, 2], ((1, 1), (2, 2)), ([1, 1], [2, 2]),
                                  (1, 1, 2, 2.5), (1.9, 1.0, 2, 2)])
def test_rects_accepted(rect):
    s = Surface((4, 4))
    s.set_at((1, 1), (9, 9, 9))
    sub = s.subsurface(rect)
    assert sub.get_size() == (2, 2) and sub.get_at((0, 0)) == (9, 9, 9, 255)


@pytest.mark.parametrize("rect,error", [
    ((1, 1, 2), TypeError), ((1, 1, 2, "2"), TypeError), ("abcd", TypeError),
    ((1, 1, 2, 2**31), OverflowError), ((1, 1, 2, float("nan")), ValueError),
    ((3, 3, 2, 2), ValueError), ((-1, 0, 1, 1), ValueError), ((0, 0, 5, 1), ValueError),
])
def test_rects_refused(rect, error):
    with pytest.raises(error):
        Surface((4, 4)).subsurface(rect)


def test_surface_basics():
    s = Surface((3, 2))
    assert s.get_size() == (3, 2) and s.get_bytesize() == 4
    assert s.get_at((2, 1)) == (0, 0, 0, 0)  # zero-filled
    with pytest.raises(IndexError):
        s.get_at((3, 0))
    p = Surface((2, 2), 8)
    assert p.get_bytesize() == 1 and len(p.get_palette()) == 256
    assert s.get_palette() is None and s.get_colorkey() is None
    rgb = Surface((2, 2), 24)
    assert rgb.get_bytesize() == 3 and rgb.get_pixel_format_name() == "SDL_PIXELFORMAT_RGB24"
    with pytest.raises(ValueError, match="depth must be 8, 24 or 32"):
        Surface((2, 2), 16)
    with pytest.raises(ValueError):
        Surface((-1, 2))


def test_buffer_export_shares_pixels():
    np = pytest.importorskip("numpy")
    s = Surface((4, 3))
    view = memoryview(s)
    assert (view.shape, view.strides, view.itemsize, view.format) == ((3, 4), (16, 4), 4, "I")
    a = np.asarray(s)
    a[2, 3] = 0xFF102030
    assert s.get_at((3, 2)) == (0x10, 0x20, 0x30, 0xFF)
    sub = s.subsurface((1, 1, 3, 2))
    sv = memoryview(sub)
    assert not sv.c_contiguous and sv.strides == (16, 4)
    assert np.asarray(sub)[1, 2] == 0xFF102030
    eight = memoryview(Surface((5, 2), 8))
    assert (eight.shape, eight.itemsize, eight.format) == ((2, 5), 1, "B")


def test_subsurface_keeps_owner_alive():
    sub = Surface((4, 4)).subsurface((0, 0, 2, 2))
    sub.fill((1, 2, 3))
    assert sub.get_parent().get_at((1, 1)) == (1, 2, 3, 255)


def test_event_queue_flags_and_repeat(video):
    event.post_key(4)
    event.post_key(5, down=False)
    event.pump()
    flags = key_down_state()
    assert flags[4] == 1 and flags[5] == 0
    event.pump()
    assert key_down_state()[4] == 0
    assert set_key_repeat(30, 40) == 0
    d, i = ctypes.c_int(), ctypes.c_int()
    get_key_repeat(ctypes.byref(d), ctypes.byref(i))
    assert (d.value, i.value) == (30, 40)
    with pytest.raises(ValueError, match="delay and interval must be >= 0"):
        set_key_repeat(-1, 0)
    with pytest.raises(ValueError):
        event.post_key(600)


def test_base_window_and_renderer():
    with pytest.raises(base.error, match="video system not initialized"):
        base.open_window((10, 10))
    base.init()
    try:
        assert base.get_init()
        with pytest.raises(base.error, match="no default window"):
            base.set_render_scale(2, 2)
        base.open_window((10, 10))
        base.open_window((20, 10))  # replaces the first
        base.set_render_scale(2, 1.5)
        base.set_render_viewport(((1, 2), (3, 4)))
        with pytest.raises(TypeError):
            base.set_render_viewport((1, 2))
    finally:
        base.quit()
    assert not base.get_init()


def test_package_data():
    with pkgdata.getResource("freesansbold.ttf") as f:
        assert f.read(4) == b"\x00\x01\x00\x00"
        assert os.path.basename(f.name) == "freesansbold.ttf"
    for name in ("missing.ttf", "../__init__.py", "/etc/passwd", ""):
        with pytest.raises(FileNotFoundError):
            pkgdata.getResource(name)


def test_dict_buffer_without_shape_is_flat():
    """A request without PyBUF_ND gets a flat view that the export slots
    describe as one dimension (not the dictionary's two, with no shape)."""
    table = (ctypes.c_void_p * 20).from_address(
        ctypes.pythonapi.PyCapsule_GetPointer(base._PLEXA_C_API, b"plexa.base._PLEXA_C_API"))
    dict_get_buffer = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, P, ctypes.c_int)(table[17])
    as_interface = ctypes.PYFUNCTYPE(P, ctypes.c_void_p)(table[13])
    as_struct = ctypes.PYFUNCTYPE(P, ctypes.c_void_p)(table[14])
    release = ctypes.PYFUNCTYPE(None, ctypes.c_void_p)(table[16])
    memory = ctypes.create_string_buffer(16)
    record = ctypes.create_string_buffer(128)
    layout = {"shape": (2, 2), "typestr": "<u4", "data": (ctypes.addressof(memory), False)}
    assert dict_get_buffer(ctypes.addressof(record), layout, 0) == 0
    ndim = ctypes.c_int.from_address(ctypes.addressof(record) + 36).value
    try:
        assert ndim == 1
        assert as_interface(ctypes.addressof(record))["shape"] == (4,)
        assert as_struct(ctypes.addressof(record)) is not None
    finally:
        release(ctypes.addressof(record))
