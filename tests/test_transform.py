"""Surface.flipped and Surface.rotated: exact permutations where the pixels
only move, and clean edges where rotation resamples."""

import math

import pytest

np = pytest.importorskip("numpy")

from plexa import base
from plexa.interop import from_array, to_array
from plexa.surface import Surface


def random_surface(fmt, w=7, h=5, seed=1):
    pixels = np.random.default_rng(seed).integers(0, 256, (h, w, 4), dtype=np.uint8)
    return from_array(pixels).convert(fmt)


@pytest.mark.parametrize("fmt", ["ARGB8888", "RGBA32", "RGB24", "BGR24", "INDEX8"])
@pytest.mark.parametrize("x, y", [(True, False), (False, True), (True, True), (False, False)])
def test_flipped_moves_pixels_exactly(fmt, x, y):
    surface = random_surface(fmt)
    surface.set_colorkey(surface.get_at((2, 1)))
    surface.set_alpha(99)
    flipped = surface.flipped(x, y)
    expected = to_array(surface)[:: -1 if y else 1, :: -1 if x else 1]
    assert (to_array(flipped) == expected).all()
    assert flipped.get_pixel_format() == surface.get_pixel_format()
    assert flipped.get_colorkey() == surface.get_colorkey()
    assert flipped.get_alpha() == 99
    assert flipped.get_palette() == surface.get_palette()


def test_flipped_defaults_to_left_right_and_reads_subsurfaces():
    parent = random_surface("ARGB8888", 9, 8)
    child = parent.subsurface((2, 1, 5, 4))
    assert (to_array(child.flipped()) == to_array(parent)[1:5, 2:7][:, ::-1]).all()


@pytest.mark.parametrize("fmt", ["ARGB8888", "RGB24", "INDEX8"])
@pytest.mark.parametrize("angle", [0, 90, 180, 270, 360, -90, 450, -720])
@pytest.mark.parametrize("smooth", [True, False])
def test_quarter_turns_are_permutations(fmt, angle, smooth):
    surface = random_surface(fmt)
    turned = surface.rotated(angle, smooth=smooth)
    assert turned.get_pixel_format_name() == "SDL_PIXELFORMAT_ARGB8888"
    # np.rot90 turns counter-clockwise as seen on screen, like rotated.
    assert (to_array(turned) == np.rot90(to_array(surface), angle // 90)).all()


@pytest.mark.parametrize("angle, scale", [(30, 1.0), (-135, 0.7), (12.5, 2.0), (90, 1.5), (200, 1.0)])
@pytest.mark.parametrize("smooth", [True, False])
def test_rotation_size_edges_and_area(angle, scale, smooth):
    w, h = 40, 24
    surface = Surface((w, h))
    surface.fill((20, 180, 60, 255))
    turned = surface.rotated(angle, scale, smooth=smooth)
    t = math.radians(angle)
    c, s = abs(math.cos(t)), abs(math.sin(t))
    assert turned.get_size() == (math.ceil(scale * (w * c + h * s) - 1e-9),
                                 math.ceil(scale * (w * s + h * c) - 1e-9))
    a = to_array(turned).astype(int)
    # Outside the picture (0, 0, 0, 0); wherever it shows, its colour.
    assert (a[a[..., 3] == 0] == 0).all()
    assert (a[a[..., 3] > 0][:, :3] == (20, 180, 60)).all()
    # The corners of the box lie outside a turned picture.
    if angle % 90:
        assert a[0, 0, 3] == a[-1, -1, 3] == 0
    # The alpha adds up to the picture's area: closely where the edges are
    # antialiased, within half a pixel along the edges where they are not.
    area = w * h * scale * scale
    slack = 0.02 * area if smooth else (w + h) * scale
    assert abs(a[..., 3].sum() / 255 - area) < slack


def test_smooth_rotation_leaves_no_fringe():
    # An opaque square inside pixels that are transparent but carry another
    # colour: no trace of that colour, nor darkening, may show at the edges.
    pixels = np.zeros((32, 32, 4), np.uint8)
    pixels[...] = (255, 0, 255, 0)
    pixels[8:24, 8:24] = (40, 200, 90, 255)
    pixels[12:20, 12:20] = (40, 200, 90, 128)
    turned = to_array(from_array(pixels).rotated(33))
    seen = turned[turned[..., 3] > 0]
    assert 0 < seen[:, 3].min() < 64  # the edge is antialiased
    assert (np.abs(seen[:, :3].astype(int) - (40, 200, 90)) <= 1).all()


def test_rotation_keeps_the_colour_key_out_and_the_surface_alpha():
    pixels = np.zeros((6, 6, 3), np.uint8)
    pixels[...] = (9, 9, 9)
    pixels[2:4, 2:4] = (200, 0, 0)
    surface = from_array(pixels).convert("RGB24")
    surface.set_colorkey((9, 9, 9))
    surface.set_alpha(77)
    turned = surface.rotated(90)
    a = to_array(turned)
    assert (a[a[..., 3] > 0][:, :3] == (200, 0, 0)).all() and (a[..., 3] > 0).sum() == 4
    assert turned.get_alpha() == 77


@pytest.mark.parametrize("args, error", [
    ((math.nan,), ValueError), ((math.inf,), ValueError), ((10, -1.0), ValueError),
    ((10, math.nan), ValueError), (("ten",), TypeError), ((10, 1e9), ValueError),
    # Within the side limit, beyond any memory.
    ((30, 1e6), MemoryError),
])
def test_rotated_refuses_bad_arguments(args, error):
    with pytest.raises(error):
        Surface((4, 4)).rotated(*args)


def test_rotation_to_nothing_and_of_nothing():
    assert Surface((4, 4)).rotated(30, 0.0).get_size() == (0, 0)
    # A scale so small that one output pixel spans the whole source.
    assert Surface((10000, 1)).rotated(30, 2e-13).get_size() == (1, 1)
    assert Surface((0, 5)).rotated(30).get_size() == (3, 5)
    assert Surface((0, 0)).flipped().get_size() == (0, 0)
    # Rows of no pixels have no memory to copy.
    for size in ((0, 5), (5, 0)):
        assert Surface(size).flipped(x=False, y=True).get_size() == size
        assert Surface(size).flipped(x=False).get_size() == size


def test_scaling_nothing_to_more_than_the_side_limit_is_refused():
    # Refused before the target is made, not 18 GB made and cleared.
    with pytest.raises(base.error, match="65535 pixels a side"):
        Surface((0, 5)).scaled((65536, 70000))
    assert Surface((0, 5)).scaled((65536, 0)).get_size() == (65536, 0)
