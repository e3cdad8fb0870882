"""Pixels in and out of plexa surfaces as numpy arrays and Pillow images.

Arrays and images are always in R, G, B, A order, whatever the surface's
pixel format. numpy and Pillow are imported only by the functions using them.
"""

import sys

from .surface import Surface

_SHAPES = "(h, w), (h, w, 3) or (h, w, 4)"


def _rgba_bytes(surface):
    """The surface's pixels as w * h * 4 bytes, R, G, B, A."""
    if not isinstance(surface, Surface):
        raise TypeError(f"surface must be a Surface, not {type(surface).__name__}")
    w, h = surface.get_size()
    if w == 0 or h == 0:
        return w, h, b""
    # A fresh conversion is contiguous: its bytes run row after row.
    return w, h, memoryview(surface.convert("RGBA32")).cast("B").tobytes()


def to_array(surface):
    """to_array(surface) -> numpy.ndarray

    A new (h, w, 4) uint8 array of the surface's pixels in R, G, B, A order.
    """
    import numpy as np

    w, h, data = _rgba_bytes(surface)
    return np.frombuffer(data, np.uint8).reshape(h, w, 4).copy()


def from_array(array):
    """from_array(array) -> Surface

    A new 32-bit Surface from a uint8 array of shape (h, w, 3) (RGB),
    (h, w, 4) (RGBA) or (h, w) (grey).
    """
    import numpy as np

    a = np.asarray(array)
    if a.dtype != np.uint8:
        raise TypeError(f"array must have dtype uint8, not {a.dtype}")
    if a.ndim == 2:
        rgb, alpha = a[..., None], None
    elif a.ndim == 3 and a.shape[2] in (3, 4):
        rgb, alpha = a[..., :3], (a[..., 3] if a.shape[2] == 4 else None)
    else:
        raise ValueError(f"array must have shape {_SHAPES}, not {a.shape}")
    h, w = a.shape[:2]
    surface = Surface((w, h))
    if w == 0 or h == 0:
        return surface
    # ARGB8888 pixels are native 32-bit words: the bytes of R, G, B and A
    # sit at positions that depend on the byte order.
    r, g, b, al = (2, 1, 0, 3) if sys.byteorder == "little" else (1, 2, 3, 0)
    pixels = np.asarray(surface).view(np.uint8).reshape(h, w, 4)
    pixels[..., [r, g, b]] = rgb
    pixels[..., al] = 255 if alpha is None else alpha
    return surface


def to_pil(surface):
    """to_pil(surface) -> PIL.Image.Image

    A new Pillow image of mode "RGBA" with the surface's pixels.
    """
    from PIL import Image

    w, h, data = _rgba_bytes(surface)
    if not data:
        return Image.new("RGBA", (w, h))
    return Image.frombytes("RGBA", (w, h), data)


# Modes Pillow cannot turn into "RGBA" directly, and the mode that gets them there.
_THROUGH = {"La": "LA"}


def _as_rgba(image):
    from PIL import Image

    try:
        return image.convert("RGBA")
    except ValueError:
        if image.mode == "I;16N":
            # Native-order 16-bit grey, which Pillow cannot pack: its rows as
            # they are, under the explicit name of that order.
            import ctypes

            w, h = image.size
            image.load()
            rows = ctypes.cast(dict(image.im.unsafe_ptrs)["image"], ctypes.POINTER(ctypes.c_void_p))
            data = b"".join(ctypes.string_at(rows[y], 2 * w) for y in range(h))
            named = "I;16" if sys.byteorder == "little" else "I;16B"
            return Image.frombytes(named, image.size, data).convert("RGBA")
        through = _THROUGH.get(image.mode)
        if through is None:
            raise
        return image.convert(through).convert("RGBA")


def from_pil(image):
    """from_pil(image) -> Surface

    A new 32-bit Surface from a Pillow image of any mode, read as "RGBA".
    """
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a Pillow Image, not {type(image).__name__}")
    rgba = image if image.mode == "RGBA" else _as_rgba(image)
    w, h = rgba.size
    if w == 0 or h == 0:
        return Surface((w, h))
    staging = Surface((w, h)).convert("RGBA32")
    memoryview(staging).cast("B")[:] = rgba.tobytes()
    return staging.convert("ARGB8888")
