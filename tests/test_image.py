"""plexa.image: load, load_frames and save over picformats.

The pictures are built here byte by byte or saved by plexa itself, so these
tests also run on interpreters without Pillow; only the animation needs it.
"""

import io
import struct

import pytest

from plexa import base, image
from plexa.surface import Surface

SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
       b'<rect width="10" height="10" fill="#00ff00"/></svg>')


def tga_bytes():
    # 2x1 uncompressed 32-bit, top-left origin: red then blue. TGA carries no
    # signature: only a hint or the file's extension names it.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 2, 1, 32, 0x28)
    return header + b"\x00\x00\xff\xff" + b"\xff\x00\x00\xff"


def png_bytes():
    picture = Surface((3, 2))
    picture.fill((10, 20, 30))
    out = io.BytesIO()
    image.save(picture, out, "png")
    return out.getvalue()


def test_load_by_path_extension_and_by_hint(tmp_path):
    path = tmp_path / "pic.tga"
    path.write_bytes(tga_bytes())
    for picture in (image.load(path), image.load(str(path)),
                    image.load(io.BytesIO(tga_bytes()), "tga"),
                    image.load(io.BytesIO(tga_bytes()), namehint="x.TGA")):
        assert type(picture) is Surface
        assert [picture.get_at((x, 0)) for x in (0, 1)] == [(255, 0, 0, 255), (0, 0, 255, 255)]
    # Content with a signature needs no hint.
    assert image.load(io.BytesIO(png_bytes())).get_at((1, 1)) == (10, 20, 30, 255)


def test_load_failures():
    with pytest.raises(base.error):
        image.load(io.BytesIO(b"no picture here"))
    with pytest.raises(FileNotFoundError):
        image.load("/nonexistent/pic.png")


def test_sized_svg_by_extension_hint_or_content(tmp_path):
    path = tmp_path / "pic.svg"
    path.write_bytes(SVG)
    bare = tmp_path / "drawing"
    bare.write_bytes(SVG)
    stream = io.BytesIO(b"...." + SVG)
    stream.seek(4)
    for source, hint in ((path, ""), (bare, ""), (stream, ""), (io.BytesIO(SVG), "svg")):
        picture = image.load(source, hint, size=(32, 32))
        assert picture.get_size() == (32, 32)
        assert picture.get_at((16, 16)) == (0, 255, 0, 255)
    assert image.load(path).get_size() == (10, 10)


def test_size_for_other_formats_is_a_value_error(tmp_path):
    path = tmp_path / "pic.png"
    path.write_bytes(png_bytes())
    stream = io.BytesIO(png_bytes())
    stream.seek(2)
    cases = [(path, ""), (stream, ""), (io.BytesIO(SVG), "png")]
    for source, hint in cases:
        with pytest.raises(ValueError, match="size applies to SVG images only"):
            image.load(source, hint, size=(8, 8))
    assert stream.tell() == 2  # looking at the content moved nothing
    with pytest.raises(ValueError, match="positive"):
        image.load(io.BytesIO(SVG), size=(0, 8))


def test_load_frames_of_a_still_image():
    [(picture, delay)] = image.load_frames(io.BytesIO(png_bytes()))
    assert picture.get_size() == (3, 2)
    assert delay == 0 and type(delay) is int


def test_load_frames_of_an_animation(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    colours, delays = [(255, 0, 0), (0, 0, 255)], [120, 40]
    frames = [Image.new("RGB", (4, 3), colour) for colour in colours]
    path = tmp_path / "anim.gif"
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=delays, loop=0)
    loaded = image.load_frames(path)
    assert [(s.get_at((1, 1))[:3], d) for s, d in loaded] == list(zip(colours, delays))


def test_save_by_extension_and_hint_round_trips(tmp_path):
    picture = Surface((4, 4))
    picture.fill((200, 100, 50))
    path = tmp_path / "out.png"
    assert image.save(picture, path) is None
    assert image.load(path).get_at((3, 3)) == (200, 100, 50, 255)
    out = io.BytesIO()
    image.save(picture, out, namehint="shot.jpg")
    assert out.getvalue()[:2] == b"\xff\xd8"
    r, g, b, _ = image.load(io.BytesIO(out.getvalue())).get_at((2, 2))
    assert abs(r - 200) < 12 and abs(g - 100) < 12 and abs(b - 50) < 12
    with pytest.raises(base.error, match="Unrecognized image type"):
        image.save(picture, io.BytesIO())
