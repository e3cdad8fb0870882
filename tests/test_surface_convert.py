"""convert() into every format SDL converts exactly, and only those; alpha
that blends however a surface was made; scaled() refusing sizes SDL cannot
stretch before allocating; set_at past 2 GiB; SVG sizes; Pillow modes."""

import ctypes
import os
import subprocess
import sys
import textwrap

import pytest

from plexa import base, image
from plexa.surface import Surface

PREFIX = "SDL_PIXELFORMAT_"
EXACT = ["ARGB8888", "RGBA8888", "ABGR8888", "BGRA8888", "RGB888", "BGR888", "RGBX8888",
         "BGRX8888", "RGB24", "BGR24", "RGB565", "BGR565", "RGB555", "BGR555", "RGB444", "BGR444",
         "ARGB1555", "RGBA5551", "ABGR1555", "BGRA5551", "ARGB4444", "RGBA4444", "ABGR4444",
         "BGRA4444", "INDEX8"]
# SDL's blitter drops blue from RGB332 and reads past its own table for
# ARGB2101010; nothing blits into 1- and 4-bit indexed formats.
REFUSED = {"RGB332": 0x14110801, "ARGB2101010": 0x16372004, "INDEX1LSB": 0x11100100,
           "INDEX4MSB": 0x12200400}
PRIMARIES = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255),
             (0, 0, 0, 255)]


def primaries():
    s = Surface((len(PRIMARIES), 1))
    for i, c in enumerate(PRIMARIES):
        s.set_at((i, 0), c)
    return s


@pytest.mark.parametrize("name", EXACT)
def test_convert_takes_every_name_it_reports(name):
    src = primaries()
    made = src.convert(name)
    reported = made.get_pixel_format_name()
    for spelling in (reported, reported[len(PREFIX):], reported.lower(), made.get_pixel_format()):
        again = src.convert(spelling)
        assert again.get_pixel_format() == made.get_pixel_format()
        assert [again.get_at((i, 0)) for i in range(len(PRIMARIES))] == PRIMARIES


@pytest.mark.parametrize("name, value", REFUSED.items())
@pytest.mark.parametrize("spelling", ["name", "prefixed", "value"])
def test_convert_refuses_formats_sdl_converts_wrongly(name, value, spelling):
    arg = {"name": name, "prefixed": PREFIX + name, "value": value}[spelling]
    with pytest.raises(ValueError):
        primaries().convert(arg)


@pytest.mark.parametrize("arg", ["index8\x00", "ARGB8888\x00junk", "SDL_PIXELFORMAT_\x00"])
def test_convert_refuses_names_with_nul(arg):
    with pytest.raises(ValueError):
        primaries().convert(arg)


@pytest.mark.parametrize("size", [(13, 7), (1, 1), (256, 3)])
def test_convert_of_a_fresh_8_bit_surface_to_index8(size):
    s = Surface(size, 8)
    s.set_at((0, 0), 7)
    made = s.convert("INDEX8")
    assert made.get_palette() == s.get_palette()
    assert bytes(made) == bytes(s)


# Every way of making a surface in a format with alpha.
MADE_WITH_ALPHA = {
    "convert 24-bit": lambda: Surface((1, 1), 24).convert("ARGB8888"),
    "convert RGBA32": lambda: Surface((1, 1), 24).convert("RGBA32"),
    "convert 4444": lambda: Surface((1, 1), 24).convert("ARGB4444"),
    "copy of converted": lambda: Surface((1, 1), 24).convert("ARGB8888").copy(),
    "scaled converted": lambda: Surface((1, 1), 24).convert("ABGR8888").scaled((1, 1)),
    "new 32-bit": lambda: Surface((1, 1)),
}


@pytest.mark.parametrize("make", MADE_WITH_ALPHA.values(), ids=MADE_WITH_ALPHA)
def test_alpha_blends_however_the_surface_was_made(make):
    src = make()
    src.set_at((0, 0), (255, 0, 0, 0))
    dst = Surface((1, 1))
    dst.fill((0, 0, 255, 255))
    dst.blit(src, (0, 0))
    assert dst.get_at((0, 0)) == (0, 0, 255, 255)


@pytest.mark.parametrize("source, size", [
    ((2, 2), (65536, 4096)),
    ((2, 2), (1, 2**31 - 1)),
    ((1, 65536), (1, 2)),
])
def test_scaled_refuses_sides_sdl_cannot_stretch(source, size):
    with pytest.raises(base.error, match="65535 pixels a side"):
        Surface(source).scaled(size)


def test_scaled_to_an_empty_size_is_not_stretched():
    assert Surface((2, 2)).scaled((0, 70000)).get_size() == (0, 70000)


# A surface over 2 GiB whose pixels are an anonymous mapping: only the pages
# written are ever backed by memory.
HUGE_SET_AT = """
    import ctypes, mmap
    from plexa import surface
    api = ctypes.pythonapi
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = (ctypes.c_void_p * 2).from_address(
        api.PyCapsule_GetPointer(surface._PLEXA_C_API, b"plexa.surface._PLEXA_C_API"))
    wrap = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(table[1])
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    sdl.SDL_CreateRGBSurfaceWithFormatFrom.restype = ctypes.c_void_p
    sdl.SDL_CreateRGBSurfaceWithFormatFrom.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 4 + [ctypes.c_uint32]
    w, h, depth, bpp = map(int, __import__("sys").argv[1:])
    pitch = w * bpp
    pixels = mmap.mmap(-1, pitch * h)
    address = ctypes.addressof(ctypes.c_char.from_buffer(pixels))
    fmt = {4: 0x16362004, 3: 0x17101803}[bpp]
    s = wrap(sdl.SDL_CreateRGBSurfaceWithFormatFrom(address, w, h, depth, pitch, fmt), 1)
    for x, y in ((0, h - 1), (w - 1, h - 1), (3, 32768)):
        s.set_at((x, y), (1, 2, 3))
        assert s.get_at((x, y)) == (1, 2, 3, 255), (x, y)
        offset = y * pitch + x * bpp
        assert pixels[offset:offset + 3] in (b"\\x03\\x02\\x01", b"\\x01\\x02\\x03")
    assert s.get_at((0, 0))[:3] == (0, 0, 0)
    print("ok")
"""


@pytest.mark.parametrize("size, depth, bpp", [((16384, 32769), 32, 4), ((21846, 32769), 24, 3)])
def test_set_at_beyond_2_gib(size, depth, bpp):
    proc = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(HUGE_SET_AT),
                           *map(str, (*size, depth, bpp))],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.strip() == "ok"


SQUARE_SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">'
              '<rect width="8" height="8" fill="#ff0000"/></svg>')


@pytest.mark.parametrize("size, inside, outside", [
    ((20, 30), [(10, 5), (10, 15), (10, 24), (0, 15)], [(10, 2), (10, 27)]),
    ((30, 20), [(5, 10), (15, 10), (24, 10), (15, 0)], [(2, 10), (27, 10)]),
    ((16, 16), [(0, 0), (15, 15)], []),
])
def test_svg_renders_at_exactly_the_size_asked(tmp_path, size, inside, outside):
    path = tmp_path / "square.svg"
    path.write_text(SQUARE_SVG)
    s = image.load(str(path), size=size)
    assert s.get_size() == size
    assert all(s.get_at(p) == (255, 0, 0, 255) for p in inside)
    assert all(s.get_at(p)[3] == 0 for p in outside)


@pytest.mark.parametrize("mode, through", [("La", "LA"), ("I;16N", None)])
def test_from_pil_converts_modes_pillow_cannot_take_to_rgba(mode, through):
    Image = pytest.importorskip("PIL.Image")
    from plexa import interop

    values = [0, 1, 100, 200, 255, 300]
    im = Image.new(mode, (3, 2))
    if mode == "La":
        for i, v in enumerate(values):
            im.putpixel((i % 3, i // 3), (v % 256, 128))
        expected = im.convert(through).convert("RGBA")
    else:
        # Pillow can neither pack nor fill this mode: its rows are written
        # in place, and the same values in "I;16" are what it should give.
        rows = ctypes.cast(dict(im.im.unsafe_ptrs)["image"], ctypes.POINTER(ctypes.c_void_p))
        for y in range(2):
            row = b"".join(v.to_bytes(2, sys.byteorder) for v in values[3 * y:3 * y + 3])
            ctypes.memmove(rows[y], row, len(row))
        expected = Image.new("I;16", (3, 2))
        expected.putdata(values)
        expected = expected.convert("RGBA")
    assert interop.to_pil(interop.from_pil(im)).tobytes() == expected.tobytes()
