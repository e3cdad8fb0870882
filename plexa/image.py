"""Loading and saving images: the public face of plexa.picformats.

Every format SDL_image reads loads here; SVG images load at a chosen size,
and the frames of animations (GIF, WEBP) come with their delays. Saving writes PNG or JPEG.
"""

import os

from . import picformats
from .surface import Surface

__all__ = ["load", "load_frames", "save"]

# SDL_image takes a file for SVG when this tag appears in its first 4096 bytes.
_SVG_TAG = b"<svg"
_SNIFF_SIZE = 4096


def _is_path(file) -> bool:
    return isinstance(file, (str, bytes, os.PathLike))


def _is_svg(file, namehint: str) -> bool:
    # The hint, then the path's extension, name the format; without either
    # the content decides, as it does for SDL_image.
    if namehint:
        return namehint.rpartition(".")[2].lower() == "svg"
    if _is_path(file):
        extension = os.path.splitext(os.fsdecode(os.fspath(file)))[1]
        if extension:
            return extension[1:].lower() == "svg"
        with open(file, "rb") as f:
            return _SVG_TAG in f.read(_SNIFF_SIZE)
    start = file.tell()
    try:
        head = file.read(_SNIFF_SIZE)
    finally:
        file.seek(start)
    return isinstance(head, bytes) and _SVG_TAG in head


def load(file, namehint="", *, size=None):
    """load(file, namehint="", *, size=None) -> Surface

    Load an image from a path or a binary file object. `namehint` names the
    format (an extension such as "tga" or a file name) where the content does
    not tell it. `size` (width, height) renders an SVG image into a surface
    of exactly that size, as a browser fits one into such a box: scaled to
    fit, aspect ratio kept, centred, the rest transparent. For any other
    format `size` is a ValueError.
    """
    if size is None:
        # An empty hint would hide a path's extension from the loader.
        return picformats.load_extended(file, namehint) if namehint else picformats.load_extended(file)
    if not _is_svg(file, namehint):
        raise ValueError("size applies to SVG images only")
    fitted = picformats._load_sized_svg(file, size)
    # SDL_image renders into the largest box of the picture's own aspect
    # ratio that fits: centre that box in one of the size asked for.
    w, h = size
    fw, fh = fitted.get_size()
    if (fw, fh) == (w, h):
        return fitted
    box = Surface((w, h))
    box.blit(fitted, ((w - fw) // 2, (h - fh) // 2), blend=False)
    return box


def load_frames(file, namehint=""):
    """load_frames(file, namehint="") -> list[tuple[Surface, int]]

    Load every frame of an animation (GIF, WEBP), each with the time in
    milliseconds it stays on show. A still image gives one frame.
    """
    frames = (picformats._load_animation(file, namehint) if namehint
              else picformats._load_animation(file))
    return [(surface, int(delay)) for surface, delay in frames]


def save(surface, file, namehint=""):
    """save(surface, file, namehint="") -> None

    Save a surface as PNG or JPEG. A path's extension names the format; for a
    binary file object `namehint` does ("png", "jpg" or a file name).
    """
    picformats.save_extended(surface, file, namehint)
