"""Drawing between surfaces: blit, fill, copy, convert, scaled, colour keys,
surface alpha and palettes. Blending results are checked against the
alpha-over formula computed here with numpy."""

import sys

import pytest

np = pytest.importorskip("numpy")

from plexa import base, draw
from plexa.interop import from_array, to_array
from plexa.surface import Surface

KEY = (1, 2, 3)


def random_rgba(seed, h=48, w=40):
    a = np.random.default_rng(seed).integers(0, 256, (h, w, 4), dtype=np.uint8)
    a[::3, ::2, :3] = KEY  # some pixels carry the colour key
    return a


def alpha_over(src, dst, alpha):
    """Straight-alpha src over dst with source alpha `alpha` in 0..1, in float;
    where nothing is left (both alphas 0) the destination stays."""
    s, d = src.astype(float), dst.astype(float)
    dst_a = d[..., 3:4] / 255
    out_a = alpha + dst_a * (1 - alpha)
    with np.errstate(invalid="ignore", divide="ignore"):
        rgb = (s[..., :3] * alpha + d[..., :3] * dst_a * (1 - alpha)) / out_a
    rgb = np.where(out_a > 0, rgb, d[..., :3])
    return np.dstack([rgb, out_a[..., 0] * 255])


# mode, source depth, tolerance: every channel is the exact value rounded to
# the nearest integer.
BLENDS = [
    ("pixel", 32, 0.5), ("key", 32, 0.5), ("alpha", 32, 0.5), ("key+alpha", 32, 0.5),
    ("pixel+key+alpha", 32, 0.5),
    ("key", 24, 0.5), ("alpha", 24, 0.5), ("key+alpha", 24, 0.5),
]


@pytest.mark.parametrize("mode,depth,tolerance", BLENDS)
@pytest.mark.parametrize("dst_depth", [32, 24])
def test_blend_matches_alpha_over(mode, depth, tolerance, dst_depth):
    sa, da = random_rgba(1), random_rgba(2)
    if depth == 24 or "pixel" not in mode:
        sa[..., 3] = 255  # no per-pixel alpha to speak of
    src = from_array(sa)
    if depth == 24:
        src = src.convert("RGB24")
    dst = from_array(da)
    if dst_depth == 24:
        dst = dst.convert("RGB24")
        da[..., 3] = 255
    coverage = sa[..., 3:4] / 255.0
    if "key" in mode:
        src.set_colorkey(KEY)
        coverage = np.where((sa[..., :3] == KEY).all(-1, keepdims=True), 0.0, coverage)
    if "alpha" in mode:
        src.set_alpha(100)
        coverage = coverage * 100 / 255
    assert dst.blit(src) == (0, 0, 40, 48)
    expected = alpha_over(sa, da, coverage)
    if dst_depth == 24:
        expected[..., 3] = 255
    assert np.abs(to_array(dst) - expected).max() <= tolerance + 1e-9


def test_blend_false_copies_straight_and_keeps_the_settings():
    sa, da = random_rgba(3), random_rgba(4)
    src, dst = from_array(sa), from_array(da)
    src.set_colorkey(KEY)
    src.set_alpha(77)
    assert dst.blit(src, blend=False) == (0, 0, 40, 48)
    assert (to_array(dst) == sa).all()
    assert src.get_colorkey()[:3] == KEY and src.get_alpha() == 77
    # The settings are back: the next blend blit leaves keyed pixels alone.
    dst = from_array(da)
    dst.blit(src)
    keyed = (sa[..., :3] == KEY).all(-1)
    assert (to_array(dst)[keyed] == da[keyed]).all()


def test_palette_source_with_colorkey_and_alpha():
    src = Surface((4, 1), 8)
    src.set_palette([(200, 0, 0), (0, 200, 0)])
    src.fill((0, 200, 0), (2, 0, 2, 1))
    src.set_colorkey((0, 200, 0))
    src.set_alpha(128)
    dst = Surface((4, 1))
    dst.fill((0, 0, 100))
    dst.blit(src)
    out = to_array(dst)
    assert (out[0, 2:] == (0, 0, 100, 255)).all()  # keyed
    expected = alpha_over(np.array([[200, 0, 0, 255]]), np.array([[0, 0, 100, 255]]),
                          np.array([[[128 / 255]]]))
    assert np.abs(out[0, :2] - expected[0]).max() <= 1


def paste(dst, src, x, y, area=None):
    """numpy reference for a straight blit with SDL's clipping."""
    out = dst.copy()
    ax, ay, aw, ah = area if area is not None else (0, 0, src.shape[1], src.shape[0])
    for row in range(ay, ay + ah):
        for col in range(ax, ax + aw):
            tx, ty = x + col - ax, y + row - ay
            if (0 <= row < src.shape[0] and 0 <= col < src.shape[1]
                    and 0 <= tx < dst.shape[1] and 0 <= ty < dst.shape[0]):
                out[ty, tx] = src[row, col]
    return out


BIG = 2**31 - 1
# source size, destination size, dest, area, changed rect
CLIPS = [
    ((3, 2), (6, 5), (1, 2), None, (1, 2, 3, 2)),
    ((3, 2), (6, 5), (4, 4), None, (4, 4, 2, 1)),
    ((3, 2), (6, 5), (-2, -1), None, (0, 0, 1, 1)),
    ((3, 2), (6, 5), (6, 0), None, (6, 0, 0, 0)),
    ((3, 2), (6, 5), (-3, 0), None, (-3, 0, 0, 0)),
    ((3, 2), (6, 5), (BIG, BIG), None, (BIG, BIG, 0, 0)),
    ((3, 2), (6, 5), (-BIG - 1, 0), None, (-BIG - 1, 0, 0, 0)),
    ((4, 4), (6, 5), (0, 0), (1, 1, 2, 2), (0, 0, 2, 2)),
    ((4, 4), (6, 5), (1, 1), (-1, -1, 3, 3), (2, 2, 2, 2)),
    ((4, 4), (6, 5), (0, 0), (3, 3, 5, 5), (0, 0, 1, 1)),
    ((4, 4), (6, 5), (0, 0), (1, 1, 0, 2), (0, 0, 0, 0)),
    ((4, 4), (6, 5), (0, 0), (BIG, BIG, BIG, BIG), (0, 0, 0, 0)),
    ((0, 0), (6, 5), (2, 3), None, (2, 3, 0, 0)),
    ((3, 2), (0, 0), (0, 0), None, (0, 0, 0, 0)),
]


@pytest.mark.parametrize("src_size,dst_size,dest,area,changed", CLIPS)
def test_blit_clipping(src_size, dst_size, dest, area, changed):
    sa = random_rgba(5, src_size[1], src_size[0])
    da = random_rgba(6, dst_size[1], dst_size[0])
    dst = from_array(da)
    assert dst.blit(from_array(sa), dest, area, blend=False) == changed
    if dst_size[0] and dst_size[1]:
        small = area is None or max(map(abs, area)) < 100
        expected = paste(da, sa, *dest, area) if small and max(map(abs, dest)) < 100 else da
        assert (to_array(dst) == expected).all()


def test_blit_onto_itself_and_between_shared_pixels():
    a = random_rgba(7, 6, 8)
    s = from_array(a)
    assert s.blit(s, (2, 1), blend=False) == (2, 1, 6, 5)
    expected = paste(a, a, 2, 1)
    assert (to_array(s) == expected).all()
    # A subsurface and its owner share memory, in both directions.
    sub = s.subsurface((1, 1, 4, 3))
    before = to_array(s)
    s.blit(sub, (2, 2), blend=False)
    assert (to_array(s) == paste(before, before[1:4, 1:5], 2, 2)).all()
    before = to_array(s)
    sub.blit(s, (-1, 0), blend=False)
    assert (to_array(s) == paste(before, before, 1, 1, (1, 0, 4, 3))).all()


def test_blit_and_fill_while_locked_or_exported():
    dst, src = Surface((4, 4)), from_array(random_rgba(8, 2, 2))
    sub = dst.subsurface((0, 0, 2, 2))
    view = np.asarray(dst)
    dst.lock()
    sub.lock()
    src.lock()
    counts = (dst.get_lock_count(), sub.get_lock_count(), src.get_lock_count())
    assert dst.blit(src, (1, 1), blend=False) == (1, 1, 2, 2)
    assert sub.blit(src, blend=False) == (0, 0, 2, 2)
    assert dst.fill((9, 8, 7), (3, 3, 1, 1)) == (3, 3, 1, 1)
    assert (dst.get_lock_count(), sub.get_lock_count(), src.get_lock_count()) == counts
    assert dst.get_at((3, 3)) == (9, 8, 7, 255)
    assert view[3, 3] == 0xFF090807 if sys.byteorder == "little" else True
    assert dst.get_at((1, 1)) == src.get_at((1, 1))
    src.unlock()
    sub.unlock()
    dst.unlock()
    assert dst.get_lock_count() == 0


# rect, changed rect
FILLS = [
    (None, (0, 0, 5, 4)), ((1, 1, 2, 2), (1, 1, 2, 2)), ((-1, -2, 3, 4), (0, 0, 2, 2)),
    ((4, 3, 9, 9), (4, 3, 1, 1)), ((5, 0, 1, 1), (5, 0, 0, 0)), ((1, 1, 0, 3), (1, 1, 0, 0)),
    ((BIG, BIG, BIG, BIG), (BIG, BIG, 0, 0)), (((-5, 0), (BIG, 2)), (0, 0, 5, 2)), (((-BIG - 1, 0), (BIG, 2)), (-BIG - 1, 0, 0, 0)),
]


@pytest.mark.parametrize("rect,changed", FILLS)
def test_fill_clips(rect, changed):
    s = Surface((5, 4))
    assert s.fill((10, 20, 30), rect) == changed
    expected = np.zeros((4, 5, 4), np.uint8)
    x, y, w, h = changed
    expected[y:y + h, x:x + w] = (10, 20, 30, 255)
    assert (to_array(s) == expected).all()


@pytest.mark.parametrize("fmt", ["RGB565", "XRGB1555", "ARGB1555", "ARGB4444", "BGR565", "RGB444"])
def test_fill_blends_on_formats_of_partial_bytes(fmt):
    # The same "over" as drawing a rect on the same surface, only inside the rect.
    filled, drawn = (Surface((6, 5)).convert(fmt) for _ in range(2))
    for s in (filled, drawn):
        s.fill((255, 0, 0, 255))
    assert filled.fill((0, 0, 255, 128), (1, 1, 3, 2), blend=True) == (1, 1, 3, 2)
    draw.rect(drawn, (0, 0, 255, 128), (1, 1, 3, 2))
    assert (to_array(filled) == to_array(drawn)).all()
    assert filled.get_at((2, 2))[:3] not in ((255, 0, 0), (0, 0, 255))


def test_palette_onto_palette_with_surface_alpha_says_what_to_do():
    # SDL has no such blend; the error says so, and its advice works.
    src, dst = Surface((4, 4), 8), Surface((4, 4), 8)
    src.set_palette([(0, 0, 0), (255, 0, 0)])
    dst.set_palette([(0, 0, 0), (255, 0, 0), (128, 0, 0)])
    src.fill((255, 0, 0))
    src.set_alpha(128)
    with pytest.raises(base.error, match=r'blends INDEX8 pixels with surface alpha 128 onto INDEX8 '
                                         r'pixels: convert the source to "XRGB8888" first'):
        dst.blit(src, (0, 0))
    assert dst.blit(src.convert("XRGB8888"), (0, 0)) == (0, 0, 4, 4)
    assert dst.get_at((1, 1)) == (128, 0, 0, 255)


def test_size_zero_surfaces():
    empty = Surface((0, 0))
    assert empty.fill((1, 2, 3)) == (0, 0, 0, 0)
    assert empty.blit(Surface((2, 2)), (1, 1)) == (1, 1, 0, 0)
    assert Surface((3, 3)).blit(Surface((0, 5)), (1, 2)) == (1, 2, 0, 0)
    for made in (empty.copy(), empty.convert("RGB24"), empty.scaled((0, 3)),
                 Surface((2, 2)).scaled((0, 0))):
        assert 0 in made.get_size()
    assert Surface((0, 4)).scaled((3, 2)).get_size() == (3, 2)


@pytest.mark.parametrize("call,error", [
    (lambda s: s.blit(None), TypeError),
    (lambda s: s.blit(np.zeros((2, 2))), TypeError),
    (lambda s: s.blit(Surface((1, 1)), "xy"), TypeError),
    (lambda s: s.blit(Surface((1, 1)), (0, 0), (1, 2)), TypeError),
    (lambda s: s.blit(Surface((1, 1)), (0, 0), (0, 0, -1, 1)), ValueError),
    (lambda s: s.fill((1, 2, 3), "rect"), TypeError),
    (lambda s: s.fill((1, 2, 3), (0, 0, 1, -1)), ValueError),
    (lambda s: s.fill("nope"), ValueError),
    (lambda s: s.convert("RGB565X"), ValueError),
    (lambda s: s.convert(0), ValueError),
    (lambda s: s.convert(0x32315659), ValueError),  # YV12, a video layout
    (lambda s: s.convert(-1), ValueError),
    (lambda s: s.convert(2**40), ValueError),
    (lambda s: s.convert(1.5), TypeError),
    (lambda s: s.convert(0x12200400), ValueError),  # INDEX4MSB: SDL cannot draw into it
    (lambda s: s.scaled((1, -1)), ValueError),
    (lambda s: s.scaled(3), TypeError),
    (lambda s: s.set_alpha(256), ValueError),
    (lambda s: s.set_alpha(-1), ValueError),
    (lambda s: s.set_alpha(2**70), ValueError),
    (lambda s: s.set_alpha(0.5), TypeError),
    (lambda s: s.set_alpha("7"), TypeError),
    (lambda s: s.set_colorkey("red"), ValueError),
    (lambda s: s.set_palette([(1, 2, 3)]), base.error),
])
def test_errors(call, error):
    s = Surface((3, 3))
    s.fill((5, 6, 7))
    with pytest.raises(error):
        call(s)
    assert s.get_at((1, 1)) == (5, 6, 7, 255) and s.get_alpha() is None


def test_copy_is_independent_and_complete():
    p = Surface((3, 2), 8)
    p.set_palette([(10, 20, 30), (40, 50, 60, 70)])
    p.set_at((1, 1), (40, 50, 60, 70))
    p.set_colorkey((10, 20, 30))
    p.set_alpha(90)
    c = p.copy()
    assert c.get_pixel_format() == p.get_pixel_format() and c.get_palette() == p.get_palette()
    assert c.get_colorkey() == p.get_colorkey() and c.get_alpha() == 90
    assert (np.asarray(c) == np.asarray(p)).all()
    c.set_palette([(1, 1, 1)])
    c.set_at((0, 0), (40, 50, 60, 70))
    assert p.get_palette()[0] == (10, 20, 30, 255) and p.get_at((0, 0)) == (10, 20, 30, 255)
    sub = from_array(random_rgba(9)).subsurface((3, 4, 5, 6))
    copied = sub.copy()
    assert copied.get_parent() is None and (to_array(copied) == to_array(sub)).all()


@pytest.mark.parametrize("name,sdl_name", [
    ("ARGB8888", "SDL_PIXELFORMAT_ARGB8888"), ("rgba32", "SDL_PIXELFORMAT_ABGR8888"),
    ("Rgb24", "SDL_PIXELFORMAT_RGB24"), ("bgr24", "SDL_PIXELFORMAT_BGR24"),
    ("INDEX8", "SDL_PIXELFORMAT_INDEX8"), ("sdl_pixelformat_rgb24", "SDL_PIXELFORMAT_RGB24"),
    (0x16762004, "SDL_PIXELFORMAT_ABGR8888"), (0x15151002, "SDL_PIXELFORMAT_RGB565"),
])
def test_convert_formats(name, sdl_name):
    grey = np.arange(0, 256, 255 / 7, dtype=np.uint8)[:8]
    a = np.dstack([np.tile(grey, (3, 1))] * 3 + [np.full((3, 8), 255, np.uint8)])
    s = from_array(a)
    c = s.convert(name)
    assert c.get_pixel_format_name() == sdl_name and c.get_size() == (8, 3)
    # The 3-3-2 cube and RGB565 hold these greys only approximately.
    exact = sdl_name.endswith(("8888", "24"))
    assert np.abs(to_array(c).astype(int) - a).max() <= (0 if exact else 40)
    assert (to_array(s) == a).all()  # the source is untouched


def test_convert_keeps_palette_and_keyed_transparency():
    p = Surface((2, 1), 8)
    p.set_palette([(10, 20, 30), (40, 50, 60)])
    p.set_at((1, 0), (40, 50, 60))
    p.set_colorkey((40, 50, 60))
    indexed = p.convert("INDEX8")
    assert indexed.get_palette()[:2] == p.get_palette()[:2]
    assert indexed.get_colorkey() == p.get_colorkey()
    rgba = p.convert("RGBA32")
    assert [rgba.get_at((x, 0)) for x in (0, 1)] == [(10, 20, 30, 255), (40, 50, 60, 0)]
    assert p.get_palette()[1] == (40, 50, 60, 255)  # the source palette is as it was
    cube = from_array(np.array([[[255, 0, 0, 255], [0, 255, 0, 255]]], np.uint8)).convert("INDEX8")
    assert [cube.get_at((x, 0)) for x in (0, 1)] == [(255, 0, 0, 255), (0, 255, 0, 255)]


@pytest.mark.parametrize("depth", [32, 24, 8])
def test_scaled(depth):
    s = from_array(np.array([[[0, 0, 0, 255], [200, 100, 40, 255]]], np.uint8))
    if depth != 32:
        s = s.convert("RGB24" if depth == 24 else "INDEX8")
    s.set_colorkey(s.get_at((0, 0)))
    nearest = s.scaled((4, 2), smooth=False)
    assert nearest.get_pixel_format() == s.get_pixel_format()
    assert nearest.get_colorkey() == s.get_colorkey()
    assert (np.asarray(nearest) == np.repeat(np.repeat(np.asarray(s), 2, 0), 2, 1)).all()
    smooth = to_array(s.scaled((8, 1)))
    middle = smooth[0, 3:5, 0]
    if depth == 8:
        assert (smooth == to_array(s.scaled((8, 1), smooth=False))).all()
    else:
        # Linear filtering puts values between the two ends.
        assert ((middle > 0) & (middle < 200)).all()
        assert (np.diff(smooth[0, :, 0].astype(int)) >= 0).all()


def test_alpha_and_colorkey_settings():
    s = Surface((2, 2), 24)
    assert s.get_alpha() is None and s.get_colorkey() is None
    s.set_alpha(255)
    assert s.get_alpha() == 255
    s.set_alpha(0)
    assert s.get_alpha() == 0
    s.set_alpha(None)
    assert s.get_alpha() is None
    s.set_colorkey("#102030")
    assert s.get_colorkey() == (16, 32, 48, 255)
    s.set_colorkey(None)
    assert s.get_colorkey() is None


def test_set_palette():
    p = Surface((2, 1), 8)
    view = memoryview(p)
    p.set_palette([(1, 2, 3), "#040506", 0x070809FF])
    assert p.get_palette()[:3] == [(1, 2, 3, 255), (4, 5, 6, 255), (7, 8, 9, 255)]
    before = p.get_palette()
    for bad, error in [([(1, 2, 3)] * 257, ValueError), ([(1, 2, 3), "bad"], ValueError),
                       (5, TypeError), ([None], TypeError)]:
        with pytest.raises(error):
            p.set_palette(bad)
    assert p.get_palette() == before and view[0, 0] == 0
    p.set_palette([(9, 9, 9)] * 256)
    # A subsurface shares its owner's palette.
    assert p.subsurface((1, 0, 1, 1)).get_at((0, 0)) == (9, 9, 9, 255)


def test_reference_counts_stay_exact():
    src, dst = Surface((4, 4)), Surface((8, 8))
    area, dest = (0, 0, 2, 2), (1, 1)
    before = [sys.getrefcount(o) for o in (src, dst, area, dest)]
    for _ in range(100):
        dst.blit(src, dest, area)
        dst.fill((1, 2, 3), area)
        src.copy()
        src.scaled((3, 3))
        with pytest.raises(TypeError):
            dst.blit(area)
    assert [sys.getrefcount(o) for o in (src, dst, area, dest)] == before
