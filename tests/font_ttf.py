"""SDL_ttf itself, called through ctypes on the same shared library that
plexa.font links, as a reference for the font tests."""

import ctypes
import pathlib
from ctypes import POINTER, Structure, byref, c_char_p, c_int, c_uint8, c_uint32, c_void_p

# A second real font beside the packaged one (Debian fonts-dejavu-core).
DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")

ttf = ctypes.CDLL("libSDL2_ttf-2.0.so.0")
sdl = ctypes.CDLL("libSDL2-2.0.so.0")


class Color(Structure):
    _fields_ = [("r", c_uint8), ("g", c_uint8), ("b", c_uint8), ("a", c_uint8)]


class Palette(Structure):
    _fields_ = [("ncolors", c_int), ("colors", POINTER(Color)), ("version", c_uint32),
                ("refcount", c_int)]


class PixelFormat(Structure):
    _fields_ = [("format", c_uint32), ("palette", POINTER(Palette)),
                ("BitsPerPixel", c_uint8), ("BytesPerPixel", c_uint8)]


class SdlSurface(Structure):
    _fields_ = [("flags", c_uint32), ("format", POINTER(PixelFormat)), ("w", c_int),
                ("h", c_int), ("pitch", c_int), ("pixels", c_void_p)]


_render_fg = [c_void_p, c_char_p, Color, c_uint32]
_render_fg_bg = [c_void_p, c_char_p, Color, Color, c_uint32]
_size_out = [c_void_p, c_char_p, POINTER(c_int), POINTER(c_int)]
for _name, _restype, _argtypes in [
    ("TTF_Init", c_int, []),
    ("TTF_Quit", None, []),
    ("TTF_WasInit", c_int, []),
    ("TTF_OpenFont", c_void_p, [c_char_p, c_int]),
    ("TTF_CloseFont", None, [c_void_p]),
    ("TTF_SizeUTF8", c_int, _size_out),
    ("TTF_GlyphMetrics32", c_int, [c_void_p, c_uint32] + [POINTER(c_int)] * 5),
    ("TTF_RenderUTF8_Solid_Wrapped", POINTER(SdlSurface), _render_fg),
    ("TTF_RenderUTF8_Shaded_Wrapped", POINTER(SdlSurface), _render_fg_bg),
    ("TTF_RenderUTF8_Blended_Wrapped", POINTER(SdlSurface), _render_fg),
]:
    _fn = getattr(ttf, _name)
    _fn.restype = _restype
    _fn.argtypes = _argtypes
sdl.SDL_FreeSurface.restype = None
sdl.SDL_FreeSurface.argtypes = [POINTER(SdlSurface)]


class Font:
    """A font opened by SDL_ttf directly; SDL_ttf must be initialised."""

    def __init__(self, path, size):
        self.handle = ttf.TTF_OpenFont(str(path).encode(), size)
        assert self.handle, "SDL_ttf could not open the reference font"

    def close(self):
        ttf.TTF_CloseFont(self.handle)
        self.handle = None

    def size(self, text):
        w, h = c_int(), c_int()
        assert ttf.TTF_SizeUTF8(self.handle, text.encode(), byref(w), byref(h)) == 0
        return w.value, h.value

    def glyph_metrics(self, code_point):
        out = [c_int() for _ in range(5)]
        if ttf.TTF_GlyphMetrics32(self.handle, code_point, *[byref(v) for v in out]) != 0:
            return None
        return tuple(v.value for v in out)

    def render(self, mode, text, fg, bg, wraplength):
        """An image of the rendering: see image_of()."""
        data = text.encode()
        if mode == "solid":
            ptr = ttf.TTF_RenderUTF8_Solid_Wrapped(self.handle, data, Color(*fg), wraplength)
        elif mode == "shaded":
            ptr = ttf.TTF_RenderUTF8_Shaded_Wrapped(self.handle, data, Color(*fg), Color(*bg),
                                                    wraplength)
        else:
            ptr = ttf.TTF_RenderUTF8_Blended_Wrapped(self.handle, data, Color(*fg), wraplength)
        assert ptr, "SDL_ttf could not render the reference text"
        try:
            return _image_of_sdl(ptr.contents)
        finally:
            sdl.SDL_FreeSurface(ptr)


def _image_of_sdl(s):
    fmt = s.format.contents
    row = s.w * fmt.BytesPerPixel
    base = s.pixels
    rows = b"".join(ctypes.string_at(base + y * s.pitch, row) for y in range(s.h)) if row else b""
    palette = None
    if fmt.palette:
        pal = fmt.palette.contents
        palette = [(c.r, c.g, c.b, c.a) for c in pal.colors[: pal.ncolors]]
    return (s.w, s.h), fmt.format, rows, palette


def image_of(surface):
    """(size, pixel format, packed pixel rows, palette) of a plexa surface."""
    w, h = surface.get_size()
    rows = memoryview(surface).tobytes() if w and h else b""
    return (w, h), surface.get_pixel_format(), rows, surface.get_palette()
