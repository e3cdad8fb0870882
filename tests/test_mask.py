"""plexa.mask: bit-packed masks against numpy boolean references at many
offsets, masks from surfaces, and hostile sizes and offsets."""

import math
import random

import pytest

from plexa.mask import Mask
from plexa.rect import Rect
from plexa.surface import Surface

try:
    import numpy as np
except ImportError:
    np = None

needs_numpy = pytest.mark.skipif(np is None, reason="numpy not installed")


def mask_from(bits):
    h, w = bits.shape
    m = Mask((w, h))
    for y, x in zip(*np.nonzero(bits)):
        m.set_at((int(x), int(y)))
    return m


def reference_window(a, b, dx, dy):
    """a's bits and b's bits where b, placed at (dx, dy), overlaps a."""
    ah, aw = a.shape
    bh, bw = b.shape
    x0, y0, x1, y1 = max(0, dx), max(0, dy), min(aw, dx + bw), min(ah, dy + bh)
    both = np.zeros_like(a)
    if x0 < x1 and y0 < y1:
        both[y0:y1, x0:x1] = a[y0:y1, x0:x1] & b[y0 - dy:y1 - dy, x0 - dx:x1 - dx]
    return both


SHAPES = [((1, 1), (1, 1)), ((64, 3), (64, 3)), ((65, 7), (63, 9)), ((130, 5), (70, 6)),
          ((200, 4), (1, 4)), ((3, 3), (129, 2))]


@needs_numpy
@pytest.mark.parametrize("size_a,size_b", SHAPES)
def test_overlaps_match_numpy_at_many_offsets(size_a, size_b):
    rng = np.random.default_rng(sum(size_a) * 31 + sum(size_b))
    a = rng.random(size_a[::-1]) < 0.3
    b = rng.random(size_b[::-1]) < 0.5
    ma, mb = mask_from(a), mask_from(b)
    offsets = {(dx, dy) for dx in range(-size_b[0] - 2, size_a[0] + 3)
               for dy in (-size_b[1], -1, 0, 1, size_a[1] - 1, size_a[1])}
    for dx, dy in sorted(offsets):
        both = reference_window(a, b, dx, dy)
        assert ma.overlap_area(mb, (dx, dy)) == both.sum(), (dx, dy)
        ys, xs = np.nonzero(both)
        assert ma.overlap(mb, (dx, dy)) == ((int(xs[0]), int(ys[0])) if ys.size else None)
        out = ma.overlap_mask(mb, (dx, dy))
        assert out.get_size() == size_a and out.count() == both.sum()
        assert all(out.get_at((int(x), int(y))) for y, x in zip(ys[:20], xs[:20]))


@needs_numpy
def test_count_bounding_rect_and_to_surface_match_numpy():
    rng = np.random.default_rng(3)
    bits = np.zeros((37, 150), bool)
    bits[5:30, 66:140] = rng.random((25, 74)) < 0.2
    bits[5, 70] = bits[29, 139] = bits[17, 66] = True
    m = mask_from(bits)
    assert m.count() == bits.sum()
    assert m.get_bounding_rect() == Rect(66, 5, 74, 25)
    from plexa import interop

    pixels = interop.to_array(m.to_surface((1, 2, 3, 4), (5, 6, 7, 8)))
    assert (pixels[bits] == (1, 2, 3, 4)).all() and (pixels[~bits] == (5, 6, 7, 8)).all()


def test_basics():
    m = Mask((70, 3))
    assert m.get_size() == (70, 3) and m.count() == 0 and not m.get_at((69, 2))
    assert m.get_bounding_rect() == (0, 0, 0, 0)
    m.set_at((69, 2))
    m.set_at((64.5, 0), 1)
    assert m.get_at((69, 2)) and m.get_at((64, 0)) and m.count() == 2
    m.set_at((69, 2), False)
    assert m.count() == 1 and m.get_bounding_rect() == (64, 0, 1, 1)
    full = Mask((70, 3), fill=True)
    assert full.count() == 210 and full.get_bounding_rect() == (0, 0, 70, 3)
    copy = full.copy()
    copy.set_at((0, 0), False)
    assert full.count() == 210 and copy.count() == 209
    assert full.overlap(full, (0, 0)) == (0, 0) and full.overlap_area(full, (69, 2)) == 1
    assert full.overlap(full, (69, -2)) == (69, 0)
    assert repr(full) == "<Mask(70x3)>"


@pytest.mark.parametrize("size", [(0, 5), (5, 0), (0, 0)])
def test_empty_masks(size):
    m = Mask(size, fill=True)
    other = Mask((3, 3), fill=True)
    assert m.count() == 0 and m.get_bounding_rect() == (0, 0, 0, 0)
    assert m.overlap(other, (0, 0)) is None and other.overlap_area(m, (0, 0)) == 0
    assert m.overlap_mask(other, (0, 0)).get_size() == size
    assert m.to_surface().get_size() == size


@pytest.mark.parametrize("offset", [
    (2**31, 0), (-(2**31), 0), (0, 2**31), (0, -(2**31)), (2**31 - 1, 2**31 - 1),
    (2**63, -(2**63)), (10**40, 0), (1e300, 0), (-math.inf, 0), (math.inf, math.inf),
])
def test_huge_offsets_overlap_nothing(offset):
    a, b = Mask((100, 100), fill=True), Mask((100, 100), fill=True)
    assert a.overlap(b, offset) is None and a.overlap_area(b, offset) == 0
    assert a.overlap_mask(b, offset).count() == 0


@pytest.mark.parametrize("call,error", [
    (lambda: Mask((-1, 2)), ValueError),
    (lambda: Mask((2**31, 2)), OverflowError),
    (lambda: Mask(("a", 2)), TypeError),
    (lambda: Mask((2**31 - 1, 2**31 - 1)), MemoryError),
    (lambda: Mask((2, 2)).get_at((2, 0)), IndexError),
    (lambda: Mask((2, 2)).set_at((-1, 0)), IndexError),
    (lambda: Mask((2, 2)).overlap(Surface((2, 2)), (0, 0)), TypeError),
    (lambda: Mask((2, 2)).overlap(Mask((2, 2)), (0, math.nan)), ValueError),
    (lambda: Mask((2, 2)).overlap_area(Mask((2, 2)), (0, "1")), TypeError),
    (lambda: Mask((2, 2)).overlap_mask(Mask((2, 2)), 5), TypeError),
    (lambda: Mask((2, 2)).to_surface((1, 2, 300)), ValueError),
    (lambda: Surface((2, 2)).get_mask(256), ValueError),
    (lambda: Surface((2, 2)).get_mask("1"), TypeError),
])
def test_refused(call, error):
    with pytest.raises(error):
        call()


def test_surface_masks_by_alpha_key_or_all():
    s = Surface((3, 1))
    for x, alpha in enumerate((0, 127, 128)):
        s.set_at((x, 0), (9, 9, 9, alpha))
    assert [s.get_mask().get_at((x, 0)) for x in range(3)] == [False, False, True]
    assert [s.get_mask(0).get_at((x, 0)) for x in range(3)] == [False, True, True]
    s.set_colorkey((9, 9, 9))
    s.set_at((1, 0), (1, 1, 1, 0))
    assert [s.get_mask().get_at((x, 0)) for x in range(3)] == [False, True, False]
    rgb = Surface((4, 2), 24)
    assert rgb.get_mask().count() == 8
    indexed = Surface((5, 5), 8)
    indexed.set_palette([(0, 0, 0), (255, 255, 255)])
    indexed.set_at((2, 2), (255, 255, 255))
    indexed.set_colorkey((0, 0, 0))
    assert indexed.get_mask().get_bounding_rect() == (2, 2, 1, 1)


def test_pixel_perfect_collision_of_two_sprites():
    ring = Surface((20, 20))
    ring.fill((255, 0, 0, 255))
    ring.fill((0, 0, 0, 0), (5, 5, 10, 10))
    dot = Surface((4, 4))
    dot.fill((0, 255, 0, 255))
    ring_mask, dot_mask = ring.get_mask(), dot.get_mask()
    assert ring_mask.overlap(dot_mask, (8, 8)) is None       # inside the hole
    assert ring_mask.overlap(dot_mask, (3, 8)) == (3, 8)
    assert ring_mask.overlap_area(dot_mask, (3, 8)) == 8


def test_random_set_and_get_round_trip():
    rng = random.Random(9)
    m = Mask((300, 40))
    chosen = {(rng.randrange(300), rng.randrange(40)) for _ in range(500)}
    for p in chosen:
        m.set_at(p)
    assert m.count() == len(chosen)
    assert all(m.get_at(p) for p in chosen)
