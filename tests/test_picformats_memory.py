"""Loads from an io.BytesIO read its memory directly; they must behave as
the read() path does (a BytesIO subclass still takes that path)."""

import io
import sys

import pytest

Image = pytest.importorskip("PIL.Image")

from plexa import base, picformats


class ReadPath(io.BytesIO):
    """Not exactly a BytesIO: loaded through read(), seek() and tell()."""


def image_bytes(fmt, frames=1):
    ims = [Image.new("RGB", (9, 6), (40 * i, 100, 200)) for i in range(frames)]
    out = io.BytesIO()
    ims[0].save(out, fmt, save_all=frames > 1, append_images=ims[1:])
    return out.getvalue()


PREFIX = b"\x00junk before the image\xff"
TRAILER = b"bytes after the image"


def pixels(surface):
    w, h = surface.get_size()
    return [surface.get_at((x, y)) for y in range(h) for x in range(w)]


def load_both(load, data, start):
    """(result or exception, final position) for each path, from `start`."""
    outcomes = []
    for kind in (io.BytesIO, ReadPath):
        f = kind(data)
        f.seek(start)
        try:
            result = load(f)
        except base.error as e:
            result = ("error", str(e))
        outcomes.append((result, f.tell(), f))
    return outcomes


@pytest.mark.parametrize("fmt", ["PNG", "BMP", "GIF", "JPEG"])
def test_load_from_an_offset_matches_the_read_path(fmt):
    data = PREFIX + image_bytes(fmt) + TRAILER
    (ours, our_pos, f), (theirs, their_pos, _) = load_both(
        picformats.load_extended, data, len(PREFIX))
    assert ours.get_size() == theirs.get_size() == (9, 6)
    assert pixels(ours) == pixels(theirs)
    assert our_pos == their_pos
    f.seek(0, io.SEEK_END)
    f.write(b"more")
    assert f.getvalue() == data + b"more"


def test_animation_and_failures_match_the_read_path():
    gif = image_bytes("GIF", frames=3)
    (ours, our_pos, _), (theirs, their_pos, _) = load_both(picformats._load_animation, gif, 0)
    assert [delay for _, delay in ours] == [delay for _, delay in theirs]
    assert our_pos == their_pos
    for start in (0, 3, 10_000):  # garbage, a cut image, past the end
        (ours, our_pos, f), (theirs, their_pos, _) = load_both(
            lambda f: picformats.load_extended(f, "png"), b"\x89PNG\r\n\x1a\nnot really", start)
        assert ours[0] == theirs[0] == "error"
        assert our_pos == their_pos
        f.write(b"writable")


def test_writes_during_a_load_do_not_reach_it():
    # The load reads the contents it started with; the object stays writable.
    import threading
    data = image_bytes("PNG") + TRAILER
    f = io.BytesIO(data)
    stop = threading.Event()

    def scribble():
        while not stop.is_set():
            f.getbuffer()[-1:] = b"x"
            f.write(b"")
    worker = threading.Thread(target=scribble)
    worker.start()
    try:
        for _ in range(200):
            f.seek(0)
            assert picformats.load_extended(f).get_size() == (9, 6)
    finally:
        stop.set()
        worker.join()


def test_references_and_closed_objects():
    data = image_bytes("PNG")
    f = io.BytesIO(data)
    before = sys.getrefcount(f)
    for _ in range(3):
        f.seek(0)
        picformats.load_extended(f)
    assert sys.getrefcount(f) == before
    errors = []
    for kind in (io.BytesIO, ReadPath):
        closed = kind(data)
        closed.close()
        with pytest.raises(Exception) as info:
            picformats.load_extended(closed)
        errors.append((info.type, str(info.value)))
    assert errors[0] == errors[1]


def test_name_attribute_still_gives_the_hint():
    # TGA has no signature: only the hint from the name finds its loader.
    out = io.BytesIO()
    Image.new("RGB", (3, 2), (1, 2, 3)).save(out, "TGA")
    f = io.BytesIO(out.getvalue())
    f.name = "picture.tga"
    assert picformats.load_extended(f).get_size() == (3, 2)
