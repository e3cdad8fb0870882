"""plexa.interop: surfaces to and from numpy arrays and Pillow images, always
in R, G, B, A order. Loaded files are checked against Pillow's own decode."""

import pytest

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")

from plexa import interop, picformats
from plexa.surface import Surface

W, H = 9, 6


def rgba_image():
    im = Image.new("RGBA", (W, H))
    im.putdata([(x * 28, y * 50, (x * y * 17) % 256, (x + y) * 25 % 256)
                for y in range(H) for x in range(W)])
    return im


def palette_image():
    im = Image.new("P", (W, H))
    im.putpalette([10, 20, 30, 200, 40, 50, 60, 210, 70, 80, 90, 220, 5, 6, 7, 230])
    im.putdata([(x + 2 * y) % 4 for y in range(H) for x in range(W)])
    return im


# file name, image, save options
FILES = [
    ("rgba.png", rgba_image, {}),
    ("rgb.png", lambda: rgba_image().convert("RGB"), {}),
    ("palette.png", palette_image, {}),
    ("palette-keyed.png", palette_image, {"transparency": 2}),
    ("grey.png", lambda: rgba_image().convert("L"), {}),
    ("photo.jpg", lambda: rgba_image().convert("RGB"), {"quality": 90}),
    ("rgb.bmp", lambda: rgba_image().convert("RGB"), {}),
    ("anim.gif", palette_image, {"transparency": 1}),
    ("rgba.tga", rgba_image, {}),
    ("rgb.tga", lambda: rgba_image().convert("RGB"), {}),
]


@pytest.mark.parametrize("name,make,options", FILES, ids=[f[0] for f in FILES])
def test_loaded_files_match_pillow(tmp_path, name, make, options):
    path = tmp_path / name
    make().save(path, **options)
    surface = picformats.load_extended(str(path))
    with Image.open(path) as im:
        expected = np.asarray(im.convert("RGBA"))
    got = interop.to_array(surface)
    assert got.shape == (H, W, 4) and got.dtype == np.uint8
    # Both decoders link Debian's libjpeg-turbo with its default (islow)
    # inverse DCT and fancy upsampling, so even JPEG compares exactly.
    assert (got == expected).all()


@pytest.mark.parametrize("depth", [32, 24, 8])
def test_to_array_is_rgba_for_every_depth(depth):
    s = Surface((2, 1), depth)
    if depth == 8:
        s.set_palette([(1, 2, 3), (200, 150, 100)])
    s.set_at((1, 0), (200, 150, 100, 255))
    a = interop.to_array(s)
    assert a.tolist() == [[[*s.get_at((0, 0))], [200, 150, 100, 255]]]
    assert a.flags.writeable and a.flags.owndata or a.base is not None
    a[...] = 0  # a copy: the surface keeps its pixels
    assert s.get_at((1, 0)) == (200, 150, 100, 255)


def test_to_array_of_a_subsurface():
    full = interop.from_array(np.asarray(rgba_image()))
    sub = full.subsurface((2, 1, 4, 3))
    assert (interop.to_array(sub) == np.asarray(rgba_image())[1:4, 2:6]).all()


@pytest.mark.parametrize("shape", [(H, W, 4), (H, W, 3), (H, W), (0, W, 4), (H, 0)])
def test_from_array_round_trip(shape):
    a = np.random.default_rng(3).integers(0, 256, shape, dtype=np.uint8)
    s = interop.from_array(a)
    assert s.get_size() == (shape[1], shape[0]) and s.get_bytesize() == 4
    back = interop.to_array(s)
    if len(shape) == 2:
        expected = np.dstack([a, a, a, np.full(shape, 255, np.uint8)])
    elif shape[2] == 3:
        expected = np.dstack([a, np.full(shape[:2], 255, np.uint8)])
    else:
        expected = a
    assert (back == expected).all()
    # A non-contiguous view works the same.
    if a.size:
        assert (interop.to_array(interop.from_array(a[::-1])) == expected[::-1]).all()


@pytest.mark.parametrize("mode", ["RGBA", "RGB", "P", "L", "LA", "1", "I", "CMYK"])
def test_from_pil_round_trip(mode):
    im = rgba_image() if mode == "RGBA" else rgba_image().convert(mode)
    s = interop.from_pil(im)
    expected = np.asarray(im.convert("RGBA"))
    assert (interop.to_array(s) == expected).all()
    back = interop.to_pil(s)
    assert back.mode == "RGBA" and back.size == (W, H)
    assert (np.asarray(back) == expected).all()


def test_empty_images():
    assert interop.to_pil(Surface((0, 3))).size == (0, 3)
    assert interop.from_pil(Image.new("RGB", (4, 0))).get_size() == (4, 0)


@pytest.mark.parametrize("call,error,message", [
    (lambda: interop.from_array(np.zeros((2, 2, 4), np.float32)), TypeError, "uint8"),
    (lambda: interop.from_array(np.zeros((2, 2, 4), np.uint16)), TypeError, "uint8"),
    (lambda: interop.from_array(np.zeros((2, 2, 2), np.uint8)), ValueError, "shape"),
    (lambda: interop.from_array(np.zeros((2,), np.uint8)), ValueError, "shape"),
    (lambda: interop.from_array(np.zeros((1, 2, 2, 4), np.uint8)), ValueError, "shape"),
    (lambda: interop.to_array(np.zeros((2, 2, 4), np.uint8)), TypeError, "Surface"),
    (lambda: interop.to_pil("image"), TypeError, "Surface"),
    (lambda: interop.from_pil(np.zeros((2, 2, 4), np.uint8)), TypeError, "Pillow"),
])
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()
