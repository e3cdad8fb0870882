"""plexa.draw: every shape on every kind of surface, antialiased and not,
against references computed here: the area of each pixel inside the shape
(exact for axis-aligned edges, from a fine grid of samples for curves and
slopes) or its centre inside (aliased), combined with the straight-alpha
"over" formula."""

import math

import pytest

np = pytest.importorskip("numpy")

from plexa import draw
from plexa.interop import from_array, to_array
from plexa.surface import Surface

W, H = 24, 20
GRID = 48  # samples per pixel side for the coverage references


# ---- shapes as inside-tests on points (x, y) in pixel coordinates -------------

def centre(p):
    return p[0] + 0.5, p[1] + 0.5


def in_rect(x0, y0, w, h):
    return lambda x, y: (x >= x0) & (x < x0 + w) & (y >= y0) & (y < y0 + h)


def in_rect_band(x0, y0, w, h, width):
    outer, inner = in_rect(x0, y0, w, h), in_rect(x0 + width, y0 + width, w - 2 * width, h - 2 * width)
    return lambda x, y: outer(x, y) & ~inner(x, y)


def in_round_rect(x0, y0, w, h, r):
    def inside(x, y):
        cx = np.clip(x, x0 + r, x0 + w - r)
        cy = np.clip(y, y0 + r, y0 + h - r)
        return in_rect(x0, y0, w, h)(x, y) & ((x - cx) ** 2 + (y - cy) ** 2 <= r * r)
    return inside


def in_ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 < 1


def in_ring(cx, cy, r, width):
    return lambda x, y: in_ellipse(cx, cy, r, r)(x, y) & ~in_ellipse(cx, cy, r - width, r - width)(x, y)


def in_arc(cx, cy, r, width, a0, a1):
    def inside(x, y):
        angle = np.degrees(np.arctan2(-(y - cy), x - cx)) % 360
        return in_ring(cx, cy, r, width)(x, y) & ((angle - a0) % 360 <= (a1 - a0) % 360)
    return inside


def in_segment(p0, p1, width, cap):
    (x0, y0), (x1, y1) = centre(p0), centre(p1)
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length

    def inside(x, y):
        t = (x - x0) * ux + (y - y0) * uy
        d = -(x - x0) * uy + (y - y0) * ux
        if cap == "round":
            tc = np.clip(t, 0, length)
            return (t - tc) ** 2 + d ** 2 <= (width / 2) ** 2
        reach = width / 2 if cap == "square" else 0
        return (t >= -reach) & (t <= length + reach) & (np.abs(d) <= width / 2)
    return inside


def in_polyline(points, width):
    """Round caps and joins: everything within width / 2 of the line."""
    parts = [in_segment(a, b, width, "round") for a, b in zip(points, points[1:])]
    return lambda x, y: np.logical_or.reduce([p(x, y) for p in parts])


def winding(points):
    pts = [centre(p) for p in points]

    def count(x, y):
        n = np.zeros(np.broadcast(x, y).shape, int)
        for (xa, ya), (xb, yb) in zip(pts, pts[1:] + pts[:1]):
            up = (ya <= y) & (yb > y)
            down = (yb <= y) & (ya > y)
            side = (xb - xa) * (y - ya) - (x - xa) * (yb - ya)
            n += np.where(up & (side > 0), 1, 0) - np.where(down & (side < 0), 1, 0)
        return n
    return count


def edge_crossings(points):
    pts = [np.array(centre(p)) for p in points]
    edges = list(zip(pts, pts[1:] + pts[:1]))
    found = []
    for i, (a, b) in enumerate(edges):
        for c, d in edges[i + 2:]:
            m = np.array([b - a, c - d]).T
            if abs(np.linalg.det(m)) < 1e-12:
                continue
            t, u = np.linalg.solve(m, c - a)
            if 0 < t < 1 and 0 < u < 1:
                found.append(a + t * (b - a))
    return found


STAR = [(12, 1), (17, 17), (2, 6), (22, 6), (6, 17)]
ZIGZAG = [(2, 3), (9, 15), (14, 4), (21, 16)]

# name, drawing call, inside-test, exact (axis-aligned edges on whole pixels)
SHAPES = [
    ("rect", lambda s, c, aa: draw.rect(s, c, (3, 2, 15, 11), antialias=aa),
     in_rect(3, 2, 15, 11), True),
    ("rect-band", lambda s, c, aa: draw.rect(s, c, (3, 2, 15, 11), 3, antialias=aa),
     in_rect_band(3, 2, 15, 11, 3), True),
    ("rect-round", lambda s, c, aa: draw.rect(s, c, (2, 3, 19, 14), radius=4.5, antialias=aa),
     in_round_rect(2, 3, 19, 14, 4.5), False),
    ("circle", lambda s, c, aa: draw.circle(s, c, (10.3, 9.6), 7.4, antialias=aa),
     in_ellipse(10.8, 10.1, 7.4, 7.4), False),
    ("circle-ring", lambda s, c, aa: draw.circle(s, c, (11, 9), 8.3, 2.5, antialias=aa),
     in_ring(11.5, 9.5, 8.3, 2.5), False),
    ("circle-clipped", lambda s, c, aa: draw.circle(s, c, (21.2, 1.3), 6.7, antialias=aa),
     in_ellipse(21.7, 1.8, 6.7, 6.7), False),
    ("ellipse", lambda s, c, aa: draw.ellipse(s, c, (1, 3, 21, 13), antialias=aa),
     in_ellipse(11.5, 9.5, 10.5, 6.5), False),
    ("arc", lambda s, c, aa: draw.arc(s, c, (2, 1, 17, 17), 30, 250, 3.5, antialias=aa),
     in_arc(10.5, 9.5, 8.5, 3.5, 30, 250), False),
    ("line-square", lambda s, c, aa: draw.line(s, c, (3, 7), (19, 7), antialias=aa),
     in_rect(3, 7, 17, 1), True),
    # 1-wide lines between whole pixels, shallow (both ways), steep, and off
    # the surface at one end: drawn without an outline when aliased.
    ("line-thin", lambda s, c, aa: draw.line(s, c, (1, 2), (22, 13), antialias=aa),
     in_segment((1, 2), (22, 13), 1, "square"), False),
    ("line-thin-back", lambda s, c, aa: draw.line(s, c, (1, 17), (21, 4), antialias=aa),
     in_segment((1, 17), (21, 4), 1, "square"), False),
    ("line-thin-inside", lambda s, c, aa: draw.line(s, c, (14, 1), (6, 18), antialias=aa),
     in_segment((14, 1), (6, 18), 1, "square"), False),
    ("line-thin-steep", lambda s, c, aa: draw.line(s, c, (13, 27), (5, -6), antialias=aa),
     in_segment((13, 27), (5, -6), 1, "square"), False),
    ("line-butt", lambda s, c, aa: draw.line(s, c, (2.2, 3), (19.7, 15.2), 3.2, cap="butt",
                                             antialias=aa),
     in_segment((2.2, 3), (19.7, 15.2), 3.2, "butt"), False),
    ("line-round", lambda s, c, aa: draw.line(s, c, (4, 16), (18, 2), 4.6, cap="round", antialias=aa),
     in_segment((4, 16), (18, 2), 4.6, "round"), False),
    ("lines-round", lambda s, c, aa: draw.lines(s, c, ZIGZAG, width=2.7, cap="round", join="round",
                                                antialias=aa),
     in_polyline(ZIGZAG, 2.7), False),
    ("polygon", lambda s, c, aa: draw.polygon(s, c, STAR, antialias=aa),
     lambda x, y: winding(STAR)(x, y) != 0, False),
    ("polygon-even-odd", lambda s, c, aa: draw.polygon(s, c, STAR, antialias=aa, even_odd=True),
     lambda x, y: winding(STAR)(x, y) % 2 == 1, False),
]

FORMATS = ["ARGB8888", "RGBA32", "RGB24", "BGR24", "INDEX8"]


_covered = {}


def coverage(inside, antialias):
    """Per pixel: the share of its area inside, or whether its centre is."""
    key = (inside, antialias)
    if key not in _covered:
        _covered[key] = _coverage(inside, antialias)
    return _covered[key]


def _coverage(inside, antialias):
    if not antialias:
        y, x = np.mgrid[0:H, 0:W] + 0.5
        return inside(x, y).astype(float)
    offsets = (np.arange(GRID) + 0.5) / GRID
    y = (np.arange(H)[:, None] + offsets[None, :]).reshape(-1)
    x = (np.arange(W)[:, None] + offsets[None, :]).reshape(-1)
    samples = inside(x[None, :], y[:, None]).astype(float)
    return samples.reshape(H, GRID, W, GRID).mean(axis=(1, 3))


def over(color, dst, cover):
    """The straight-alpha rule with the colour's alpha scaled by cover."""
    a = color[3] / 255 * cover
    da = dst[..., 3] / 255
    out_a = a + da * (1 - a)
    safe = np.where(out_a > 0, out_a, 1)
    rgb = (np.array(color[:3], float) * a[..., None]
           + dst[..., :3] * (da * (1 - a))[..., None]) / safe[..., None]
    rgb = np.where(out_a[..., None] > 0, rgb, dst[..., :3])
    return np.dstack([rgb, out_a * 255])


def weighted(rgba):
    return np.dstack([rgba[..., :3] * rgba[..., 3:] / 255, rgba[..., 3]])


def background(fmt):
    """A destination with every kind of pixel: colours, translucent and
    transparent areas (32-bit formats with alpha)."""
    rng = np.random.default_rng(7)
    pixels = rng.integers(0, 256, (H, W, 4), dtype=np.uint8)
    pixels[:, : W // 3, 3] = 0
    pixels[:, W // 3: 2 * W // 3, 3] = 255
    surface = from_array(pixels).convert(fmt)
    return surface, to_array(surface).astype(float)


@pytest.mark.parametrize("antialias", [True, False], ids=["aa", "aliased"])
@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("name, call, inside, exact", SHAPES, ids=[s[0] for s in SHAPES])
def test_shape(name, call, inside, exact, fmt, antialias):
    surface, before = background(fmt)
    color = (250, 40, 120, 170)
    touched = call(surface, color, antialias)
    after = to_array(surface).astype(float)

    if fmt == "INDEX8":
        # Covered pixel centres take the palette entry nearest the colour.
        cover = coverage(inside, False)
        palette = np.array(surface.get_palette(), float)
        nearest = palette[np.argmin(((palette[:, :3] - color[:3]) ** 2).sum(axis=1))]
        expected = np.where(cover[..., None] > 0, nearest, before)
        tolerance = 0
    else:
        cover = coverage(inside, antialias)
        expected = over(color, before, cover)
        tolerance = 1 if exact or not antialias else 3
    # Where the result is nearly transparent its colour carries little
    # weight (a sliver of coverage on a transparent pixel decides it), so
    # colours are compared weighted by alpha.
    diff = np.abs(weighted(after) - weighted(expected))
    if name.startswith("polygon") and antialias:
        # In a pixel where two edges cross, the rasteriser adds up the signed
        # areas of the parts (it keeps no winding per part): the pixels around
        # the star's five crossings are left out.
        for x, y in edge_crossings(STAR):
            diff[int(y) - 1:int(y) + 2, int(x) - 1:int(x) + 2] = 0
    assert diff.max() <= tolerance, (np.argwhere(diff > tolerance)[:5].tolist(), diff.max())

    # The result names the touched pixels, clipped to the surface.
    x, y, w, h = touched
    assert 0 <= x and 0 <= y and x + w <= W and y + h <= H
    changed = np.argwhere((after != before).any(axis=2))
    if len(changed):
        assert changed[:, 1].min() >= x and changed[:, 1].max() < x + w
        assert changed[:, 0].min() >= y and changed[:, 0].max() < y + h
    ys, xs = np.nonzero(coverage(inside, True) > 0 if antialias and fmt != "INDEX8" else cover > 0)
    assert x >= xs.min() - 1 and x + w <= xs.max() + 2
    assert y >= ys.min() - 1 and y + h <= ys.max() + 2


@pytest.mark.parametrize("color", [(200, 10, 90, 128), (0, 255, 0, 1), (17, 33, 250, 254),
                                   (255, 255, 255, 255), (90, 90, 90, 0)])
def test_blending_matches_alpha_composite(color):
    Image = pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(3)
    pixels = rng.integers(0, 256, (16, 16, 4), dtype=np.uint8)
    surface = from_array(pixels).convert("RGBA32")
    draw.rect(surface, color, (0, 0, 16, 16))
    composite = Image.alpha_composite(Image.fromarray(pixels, "RGBA"),
                                      Image.new("RGBA", (16, 16), color))
    diff = np.abs(to_array(surface).astype(int) - np.asarray(composite, int))
    # Pillow keeps the colour of a fully transparent result; so does the rule.
    assert diff.max() <= 1


def test_opaque_destination_stays_opaque():
    surface = Surface((32, 8))
    surface.fill((10, 20, 30, 255))
    for alpha in range(1, 256, 7):
        draw.circle(surface, (200, 100, 50, alpha), (alpha % 32, 4), 5.5)
    assert (to_array(surface)[..., 3] == 255).all()


def test_translucent_colour_on_transparent_pixels_keeps_its_colour():
    surface = Surface((12, 12))
    draw.circle(surface, (30, 200, 90, 77), (6, 6), 4.6)
    a = to_array(surface)
    seen = a[..., 3] > 0
    assert seen.any() and (a[seen][:, :3] == (30, 200, 90)).all()


def test_square_capped_line_covers_both_end_pixels():
    surface = Surface((10, 3))
    assert tuple(draw.line(surface, (255, 255, 255), (2, 1), (7, 1))) == (2, 1, 6, 1)
    a = to_array(surface)[..., 3]
    assert (a[1, 2:8] == 255).all() and a.sum() == 6 * 255


@pytest.mark.parametrize("cap, pixels", [("square", {(4, 4)}), ("round", {(4, 4)}), ("butt", set())])
def test_line_of_no_length(cap, pixels):
    surface = Surface((9, 9))
    draw.line(surface, (255, 0, 0), (4, 4), (4, 4), cap=cap, antialias=False)
    drawn = {(x, y) for y, x in np.argwhere(to_array(surface)[..., 3] > 0)}
    assert drawn == pixels


def test_subsurface_and_locked_and_exported_surfaces():
    parent = Surface((20, 20))
    child = parent.subsurface((5, 6, 8, 8))
    view = memoryview(parent)
    child.lock()
    try:
        assert tuple(draw.rect(child, (255, 0, 0), (-10, -10, 100, 100))) == (0, 0, 8, 8)
    finally:
        child.unlock()
    view.release()
    alpha = to_array(parent)[..., 3]
    assert (alpha[6:14, 5:13] == 255).all() and alpha.sum() == 64 * 255


@pytest.mark.parametrize("call, touched, rows", [
    (lambda s: draw.line(s, (255, 0, 0), (-1e9, 3), (1e9, 3)), (0, 3, 10, 1), [3]),
    (lambda s: draw.polygon(s, (255, 0, 0), [(-1e9, -1e9), (1e9, -1e9), (1e9, 2.5), (-1e9, 2.5)]),
     (0, 0, 10, 3), [0, 1, 2]),
    (lambda s: draw.rect(s, (255, 0, 0), (-2**30, -2**30, 2**31 - 1, 2**30 + 3)), (0, 0, 10, 3),
     [0, 1, 2]),
    (lambda s: draw.circle(s, (255, 0, 0), (5, 1e9), 1e9 + 10), (0, 0, 10, 6), range(6)),
], ids=["line", "polygon", "rect", "circle"])
def test_far_coordinates_clip(call, touched, rows):
    surface = Surface((10, 6))
    assert tuple(call(surface)) == touched
    alpha = to_array(surface)[..., 3]
    assert (alpha[list(rows)] == 255).all() and alpha.sum() == 255 * 10 * len(rows)


def test_circle_far_away():
    surface = Surface((10, 6))
    assert tuple(draw.circle(surface, (255, 0, 0), (1e12, -1e12), 50)) == (2**31 - 1, -2**31, 0, 0)
    assert to_array(surface)[..., 3].sum() == 0


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("call", [
    lambda s, v: draw.line(s, (1, 2, 3), (v, 0), (3, 3)),
    lambda s, v: draw.lines(s, (1, 2, 3), [(0, 0), (3, v)]),
    lambda s, v: draw.polygon(s, (1, 2, 3), [(0, 0), (3, 1), (v, 3)]),
    lambda s, v: draw.circle(s, (1, 2, 3), (2, 2), v),
    lambda s, v: draw.line(s, (1, 2, 3), (0, 0), (3, 3), v),
    lambda s, v: draw.arc(s, (1, 2, 3), (0, 0, 4, 4), 0, v),
    lambda s, v: draw.rect(s, (1, 2, 3), (0, 0, 4, 4), radius=v),
], ids=["line", "lines", "polygon", "circle", "width", "arc", "radius"])
def test_non_finite_numbers_are_refused(call, bad):
    surface = Surface((4, 4))
    with pytest.raises(ValueError, match="finite"):
        call(surface, bad)
    assert to_array(surface).sum() == 0


@pytest.mark.parametrize("call, error", [
    (lambda s: draw.line(s, (1, 2, 3), (0, 0), (3, 3), cap="flat"), ValueError),
    (lambda s: draw.lines(s, (1, 2, 3), [(0, 0), (3, 3)], join="sharp"), ValueError),
    (lambda s: draw.lines(s, (1, 2, 3), [(0, 0)]), ValueError),
    (lambda s: draw.polygon(s, (1, 2, 3), [(0, 0), (1, 1)]), ValueError),
    (lambda s: draw.circle(s, (1, 2, 3), (0, 0), -1), ValueError),
    (lambda s: draw.rect(s, (1, 2, 3), (0, 0, 2, 2), -1), ValueError),
    (lambda s: draw.line(s, (1, 2, 3), "ab", (3, 3)), TypeError),
    (lambda s: draw.circle(s, (1, 2, 3), (0, 0, 0), 1), TypeError),
    (lambda s: draw.circle(s, "nope", (0, 0), 1), ValueError),
    (lambda s: draw.circle(object(), (1, 2, 3), (0, 0), 1), TypeError),
], ids=["cap", "join", "lines", "polygon", "radius", "width", "point-str", "point-3",
        "color", "surface"])
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call(Surface((4, 4)))


@pytest.mark.parametrize("call", [
    lambda s: draw.line(s, (1, 2, 3), (1e300, 0), (3, 3)),
    lambda s: draw.line(s, (1, 2, 3), (0, 0), (3, 3), 1e300),
    lambda s: draw.circle(s, (1, 2, 3), (0, 0), 1e300),
], ids=["point", "width", "radius"])
def test_huge_finite_numbers_are_refused(call):
    with pytest.raises(ValueError, match="within"):
        call(Surface((4, 4)))


@pytest.mark.parametrize("rect, error", [
    ((0, math.nan, 4, 4), ValueError), ((0, math.inf, 4, 4), OverflowError),
    ((1e300, 0, 4, 4), OverflowError), ((0, 0, "4", 4), TypeError),
])
def test_rects_are_read_like_every_rect_argument(rect, error):
    surface = Surface((4, 4))
    with pytest.raises(error):
        draw.ellipse(surface, (1, 2, 3), rect)
    assert to_array(surface).sum() == 0


def test_results_are_rects():
    from plexa.rect import Rect

    touched = draw.circle(Surface((8, 8)), (1, 2, 3), (3.5, 3.5), 2.2)
    assert isinstance(touched, Rect) and touched == (1, 1, 6, 6)


def test_nothing_drawn_gives_an_empty_rect():
    surface = Surface((8, 8))
    assert tuple(draw.circle(surface, (1, 2, 3), (30, 40), 3)) == (30, 40, 0, 0)
    assert tuple(draw.circle(surface, (1, 2, 3), (3, 4), 0)) == (3, 4, 0, 0)
    assert tuple(draw.arc(surface, (1, 2, 3), (1, 1, 5, 5), 40, 40)) == (1, 1, 0, 0)
    assert tuple(draw.line(surface, (1, 2, 3), (1, 1), (5, 5), 0)) == (1, 1, 0, 0)
    assert to_array(surface).sum() == 0


def test_index8_ignores_alpha_and_antialiasing():
    surface = Surface((10, 10), 8)
    surface.set_palette([(0, 0, 0), (250, 0, 0), (0, 250, 0), (0, 0, 250)])
    draw.circle(surface, (10, 240, 5, 3), (5, 5), 3.3)
    values = {c[:3] for c in (surface.get_at((x, y)) for x in range(10) for y in range(10))}
    assert values == {(0, 0, 0), (0, 250, 0)}


# ---- shapes of very many edges, each in a child process (a hang or a broken
# rasteriser there cannot take the suite with it) --------------------------------

def run_child(body):
    import os
    import subprocess
    import sys
    import textwrap

    proc = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(body)], capture_output=True,
                          text=True, timeout=120, env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout.split()


def test_shape_of_millions_of_cells_is_whole_and_leaves_the_next_shape_right():
    # 4 400 vertical strokes down an 8 x 1024 surface: more cells than AGG's
    # store takes at once. Drawn in two halves (subsurfaces) the shape needs
    # half as many, and its edges, vertical at multiples of 1/8, cross the
    # cut exactly: the halves are the reference, to the last bit.
    out = run_child("""
        from plexa import draw
        from plexa.interop import to_array
        from plexa.surface import Surface

        def circle():
            s = Surface((40, 40))
            draw.circle(s, (255, 255, 255), (19.3, 18.7), 15.4)
            return to_array(s)

        before = circle()
        points = []
        for i in range(2200):
            a, b = i * 13 % 61 / 8, i * 29 % 59 / 8
            points += [(a, 0), (a, 1023), (b, 1023), (b, 0)]
        whole = Surface((8, 1024))
        draw.polygon(whole, (255, 0, 0), points, even_odd=True)
        halves = Surface((8, 1024))
        for top in (0, 512):
            draw.polygon(halves.subsurface((0, top, 8, 512)), (255, 0, 0),
                         [(x, y - top) for x, y in points], even_odd=True)
        whole, halves = to_array(whole), to_array(halves)
        print((whole == halves).all(), len(set(halves[..., 3].flat)) > 5, (circle() == before).all())
    """)
    assert out == ["True", "True", "True"]


def test_aliased_polygon_of_many_points_is_not_quadratic():
    # Every row of a polygon of random points crosses most of its edges:
    # sorting them by insertion took minutes for this one, now well under a
    # second (the timeout only catches the old cost).
    out = run_child("""
        import random
        from plexa import draw
        from plexa.surface import Surface

        rng = random.Random(1)
        points = [(rng.uniform(0, 64), rng.uniform(0, 64)) for _ in range(400_000)]
        s = Surface((64, 64))
        print(draw.polygon(s, (255, 255, 255), points, antialias=False))
    """)
    assert out[0].startswith("Rect(")
