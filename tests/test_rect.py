"""plexa.rect.Rect: values worked out by hand, the integer rule of every
rect, position and size argument, and the C table other modules use."""

import copy
import ctypes
import math
import pickle
import random

import pytest

import capi
from plexa import rect
from plexa.rect import Rect
from plexa.surface import Surface

try:
    import numpy as np
except ImportError:
    np = None

needs_numpy = pytest.mark.skipif(np is None, reason="numpy not installed")
INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


@pytest.mark.parametrize("args,expected", [
    ((1, 2, 3, 4), (1, 2, 3, 4)),
    (((1, 2), (3, 4)), (1, 2, 3, 4)),
    (([1, 2], [3, 4]), (1, 2, 3, 4)),
    (((1, 2, 3, 4),), (1, 2, 3, 4)),
    (([1, 2, 3, 4],), (1, 2, 3, 4)),
    ((((1, 2), (3, 4)),), (1, 2, 3, 4)),
    ((Rect(5, 6, 7, 8),), (5, 6, 7, 8)),
    ((1.9, -0.5, 3.0, 4.99), (1, -1, 3, 4)),       # floored
    ((True, 0, 2, 2), (1, 0, 2, 2)),
    ((INT_MAX - 5, INT_MIN, 5, 0), (INT_MAX - 5, INT_MIN, 5, 0)),
])
def test_construction(args, expected):
    assert tuple(Rect(*args)) == expected


@pytest.mark.parametrize("args,error,text", [
    ((1, 2, 3), TypeError, "Rect()"),
    ((), TypeError, "Rect()"),
    (("1", 2, 3, 4), TypeError, "x must be a number"),
    ((1, 2, None, 4), TypeError, "w must be a number"),
    (((1, 2), "ab"), TypeError, "size must be two numbers"),
    (("abcd",), TypeError, "rect must be a Rect"),
    ((2**31, 0, 0, 0), OverflowError, "x is out of range"),
    ((0, 0, 0, -(2**31) - 1), OverflowError, "h is out of range"),
    ((1e300, 0, 0, 0), OverflowError, "x is out of range"),
    ((math.inf, 0, 0, 0), OverflowError, "x is out of range"),
    ((math.nan, 0, 0, 0), ValueError, "x must not be NaN"),
    ((INT_MAX, 0, 1, 1), OverflowError, "edges"),        # right edge beyond int
    ((0, INT_MIN, 0, -1), OverflowError, "edges"),
])
def test_construction_refused(args, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        Rect(*args)


@pytest.mark.parametrize("name,value", [
    ("x", 10), ("y", 20), ("w", 30), ("h", 41), ("width", 30), ("height", 41),
    ("left", 10), ("top", 20), ("right", 40), ("bottom", 61), ("centerx", 25),
    ("centery", 40), ("center", (25, 40)), ("size", (30, 41)), ("topleft", (10, 20)),
    ("topright", (40, 20)), ("bottomleft", (10, 61)), ("bottomright", (40, 61)),
    ("midtop", (25, 20)), ("midbottom", (25, 61)), ("midleft", (10, 40)),
    ("midright", (40, 40)),
])
def test_attributes_read(name, value):
    assert getattr(Rect(10, 20, 30, 41), name) == value


@pytest.mark.parametrize("name,value,expected", [
    ("x", 1, (1, 20, 30, 41)), ("right", 100, (70, 20, 30, 41)),
    ("bottom", 0, (10, -41, 30, 41)), ("centerx", 0, (-15, 20, 30, 41)),
    ("centery", 0, (10, -20, 30, 41)), ("center", (0, 0), (-15, -20, 30, 41)),
    ("w", 5, (10, 20, 5, 41)), ("height", 1, (10, 20, 30, 1)),
    ("size", (2, 3), (10, 20, 2, 3)), ("topright", (50, 60), (20, 60, 30, 41)),
    ("bottomleft", (0, 0), (0, -41, 30, 41)), ("bottomright", (1.5, 1.5), (-29, -40, 30, 41)),
    ("midtop", (0, 0), (-15, 0, 30, 41)), ("midbottom", (0, 0), (-15, -41, 30, 41)),
    ("midleft", (0, 0), (0, -20, 30, 41)), ("midright", (0, 0), (-30, -20, 30, 41)),
])
def test_attributes_written(name, value, expected):
    r = Rect(10, 20, 30, 41)
    setattr(r, name, value)
    assert r == expected


def test_centre_of_a_negative_size_floors():
    assert Rect(0, 0, -3, -1).center == (-2, -1)


@pytest.mark.parametrize("name,value,error", [
    ("x", "1", TypeError), ("center", 5, TypeError), ("center", (1, 2, 3), TypeError),
    ("w", 2**31, OverflowError), ("right", INT_MIN, OverflowError),
    ("x", INT_MAX, OverflowError), ("size", (INT_MAX, 1), OverflowError),
    ("y", math.nan, ValueError),
])
def test_attributes_refused_leave_the_rect_unchanged(name, value, error):
    r = Rect(10, 20, 30, 41)
    with pytest.raises(error):
        setattr(r, name, value)
    assert r == (10, 20, 30, 41)
    with pytest.raises(AttributeError):
        delattr(r, "x")


def test_sequence_behaviour():
    r = Rect(1, 2, 3, 4)
    x, y, w, h = r
    assert (x, y, w, h) == (1, 2, 3, 4) and len(r) == 4 and list(r) == [1, 2, 3, 4]
    assert r[0] == 1 and r[-1] == 4 and r[1:3] == (2, 3)
    r[2] = 9.7
    assert r == Rect(1, 2, 9, 4) and r == [1, 2, 9, 4] and r != (1, 2, 9, 5)
    assert r != "abcd" and r != (1, 2, 9) and not (r == ((1, 2), (9, 4)))
    for bad in (4, -5):
        with pytest.raises(IndexError):
            r[bad]
    with pytest.raises(OverflowError):
        r[2] = INT_MAX
    with pytest.raises(TypeError):
        del r[0]
    with pytest.raises(TypeError):
        hash(r)
    assert repr(r) == "Rect(1, 2, 9, 4)" and str(r) == "Rect(1, 2, 9, 4)"


@pytest.mark.parametrize("r,truth", [((0, 0, 1, 1), True), ((5, 5, -1, 2), True),
                                     ((0, 0, 0, 5), False), ((0, 0, 5, 0), False)])
def test_truth(r, truth):
    assert bool(Rect(r)) is truth


def test_copies_and_pickles_are_independent():
    r = Rect(-1, 2, 3, INT_MAX - 2)
    for other in (r.copy(), copy.copy(r), copy.deepcopy(r), pickle.loads(pickle.dumps(r))):
        assert type(other) is Rect and other == r and other is not r
        other.x = 0
        assert r.x == -1


class Box(Rect):
    pass


def test_subclass_keeps_its_type_through_pickling():
    b = pickle.loads(pickle.dumps(Box(1, 2, 3, 4)))
    assert type(b) is Box and b == (1, 2, 3, 4) and repr(b) == "Box(1, 2, 3, 4)"


R = Rect(10, 20, 30, 40)


@pytest.mark.parametrize("call,expected", [
    (lambda: R.move(5, -5), (15, 15, 30, 40)),
    (lambda: R.move((1.5, 2)), (11, 22, 30, 40)),
    (lambda: R.inflate(10, -10), (5, 25, 40, 30)),
    (lambda: R.inflate((3, 3)), (9, 19, 33, 43)),    # x -= 3 // 2
    (lambda: R.inflate(-3, -3), (12, 22, 27, 37)),   # x -= -3 // 2 == -2
    (lambda: R.clamp((0, 0, 100, 100)), (10, 20, 30, 40)),
    (lambda: R.clamp((50, 70, 100, 100)), (50, 70, 30, 40)),
    (lambda: R.clamp((0, 0, 25, 25)), (-3, -8, 30, 40)),    # larger: centred
    (lambda: R.clamp((0, 0, 20, 100)), (-5, 20, 30, 40)),
    (lambda: R.clamp((0, 0, 20, 50)), (-5, 10, 30, 40)),
    (lambda: R.clip((0, 0, 20, 30)), (10, 20, 10, 10)),
    (lambda: R.clip((40, 0, 5, 100)), (10, 20, 0, 0)),     # touching: none
    (lambda: R.clip((0, 0, 0, 0)), (10, 20, 0, 0)),
    (lambda: R.union((0, 0, 1, 1)), (0, 0, 40, 60)),
    (lambda: R.union((100, 100, 0, 5)), (10, 20, 30, 40)),  # empty adds nothing
    (lambda: Rect(3, 4, 0, 0).union((100, 100, 0, 0)), (3, 4, 0, 0)),
    (lambda: Rect(0, 0, 10, 20).fit((0, 0, 100, 100)), (25, 0, 50, 100)),
    (lambda: Rect(0, 0, 40, 10).fit((10, 10, 100, 100)), (10, 47, 100, 25)),
    (lambda: Rect(0, 0, 3, 3).fit((0, 0, 10, 7)), (1, 0, 7, 7)),
    (lambda: Rect(10, 10, -5, -6).normalize(), (5, 4, 5, 6)),
    (lambda: R.normalize(), (10, 20, 30, 40)),
])
def test_new_rects(call, expected):
    result = call()
    assert type(result) is Rect and result == expected
    assert R == (10, 20, 30, 40)


@pytest.mark.parametrize("call,error", [
    (lambda: Rect(INT_MAX - 10, 0, 10, 1).move(1, 0), OverflowError),
    (lambda: Rect(0, 0, INT_MAX, 1).inflate(2, 0), OverflowError),
    (lambda: Rect(0, 0, 1, 1).move(2**31, 0), OverflowError),
    (lambda: Rect(0, 0, INT_MIN, 1).normalize(), OverflowError),
    (lambda: Rect(0, 0, 1, 1).clip((INT_MAX, 0, 1, 1)), OverflowError),
    (lambda: Rect(0, 0, 1, 1).move("a", 1), TypeError),
    (lambda: Rect(0, 0, 1, 1).move(1, 2, 3), TypeError),
    (lambda: Rect(0, 0, 1, 1).clamp("abcd"), TypeError),
    (lambda: Rect(0, 0, 0, 1).fit((0, 0, 5, 5)), ValueError),
    (lambda: Rect(0, 0, 1, 1).fit((0, 0, -5, 5)), ValueError),
])
def test_new_rects_refused(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("other,inside", [
    ((10, 20, 30, 40), True), ((15, 25, 5, 5), True), ((40, 60, 0, 0), True),
    ((9, 20, 30, 40), False), ((10, 20, 31, 40), False), ((0, 0, 5, 5), False),
])
def test_contains(other, inside):
    assert R.contains(other) is inside


@pytest.mark.parametrize("point,inside", [
    ((10, 20), True), ((39, 59), True), ((40, 20), False), ((10, 60), False),
    ((9.99, 20), False), ((39.99, 59.5), True), ((INT_MAX, 0), False),
])
def test_collide_point(point, inside):
    assert R.collide_point(point) is inside and R.collide_point(*point) is inside


@pytest.mark.parametrize("other,hit", [
    ((0, 0, 11, 21), True), ((39, 59, 5, 5), True), ((40, 20, 5, 5), False),
    ((0, 0, 10, 100), False), ((20, 30, 0, 5), False), ((20, 30, 5, -5), False),
    ((15, 25, 1, 1), True), ((0, 0, 100, 100), True),
])
def test_collide_rect(other, hit):
    assert R.collide_rect(other) is hit and Rect(other).collide_rect(R) is hit


def test_collide_list_and_all():
    rects = [(0, 0, 5, 5), Rect(35, 55, 10, 10), [40, 60, 1, 1], ((20, 30), (1, 1))]
    assert R.collide_list(rects) == 1 and R.collide_all(rects) == [1, 3]
    assert R.collide_list(tuple(rects[:1])) == -1 and R.collide_all([]) == []
    assert R.collide_all(iter(rects)) == [1, 3]
    with pytest.raises(TypeError, match="each item of rects"):
        R.collide_list([(0, 0, 1, 1), "abcd"])
    with pytest.raises(TypeError):
        R.collide_all(5)


def test_collide_list_survives_a_list_emptied_by_a_conversion_hook():
    class Shrinking:
        def __index__(self):
            rects.clear()
            return 0

    rects = [(Shrinking(), 0, 1, 1), (20, 30, 1, 1)]
    assert R.collide_list(rects) == -1


@pytest.mark.parametrize("start,end,expected", [
    ((0, 30), (100, 30), ((10, 30), (39, 30))),
    ((20, 0), (20, 100), ((20, 20), (20, 59))),
    ((15, 25), (20, 30), ((15, 25), (20, 30))),
    ((0, 0), (5, 100), None),
    ((0, 10), (60, 70), ((10, 20), (39, 49))),
    ((INT_MIN, INT_MIN), (INT_MAX, INT_MAX), ((20, 20), (39, 39))),
])
def test_clip_line(start, end, expected):
    assert R.clip_line(start, end) == expected


def test_clip_line_matches_sdl_where_sdl_cannot_overflow():
    sdl = capi.SDL
    sdl.SDL_IntersectRectAndLine.restype = ctypes.c_int
    rng = random.Random(5)
    box = (ctypes.c_int * 4)(-20, -10, 45, 30)
    r = Rect(*box)
    for _ in range(3000):
        values = [rng.randint(-100, 100) for _ in range(4)]
        pts = [ctypes.c_int(v) for v in values]
        expected = None
        if sdl.SDL_IntersectRectAndLine(box, *(ctypes.byref(p) for p in pts)):
            expected = ((pts[0].value, pts[1].value), (pts[2].value, pts[3].value))
        start, end = tuple(values[:2]), tuple(values[2:])
        assert r.clip_line(start, end) == expected, (start, end)


# ---- the integer rule across the package -----------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("make", [int, float, Index] + (
    [np.int64, np.int32, np.uint16, np.float64, np.float32] if np is not None else []))
def test_every_number_kind_is_accepted(make):
    two, four, nine = make(2), make(4), make(9)
    s = Surface((nine, nine))
    assert s.get_size() == (9, 9)
    assert s.fill((1, 2, 3), (two, two, four, four)) == (2, 2, 4, 4)
    s.set_at((two, two), (9, 9, 9))
    assert s.get_at((two, two)) == (9, 9, 9, 255)
    assert s.subsurface(((two, two), (four, four))).get_size() == (4, 4)
    assert s.blit(Surface((two, two)), (four, four)) == (4, 4, 2, 2)
    assert s.blit(Surface((two, two)), (four, four, 1, 1), area=(0, 0, two, two)) == (4, 4, 2, 2)
    assert s.scaled((four, two)).get_size() == (4, 2)
    assert Rect(two, two, four, four).collide_point(four, four)


@needs_numpy
def test_numpy_integers_as_colours_and_ints():
    s = Surface((2, 2))
    s.fill(np.uint32(0x01020304))
    assert s.get_at((0, 0)) == (1, 2, 3, 4)
    s.fill(np.array([5, 6, 7]).tolist())
    s.set_at((np.int8(1), np.int8(1)), (np.uint8(200), np.int64(100), np.int16(0)))
    assert s.get_at((1, 1)) == (200, 100, 0, 255)
    s.set_alpha(np.uint8(7))
    assert s.get_alpha() == 7
    with pytest.raises(ValueError):
        s.set_alpha(np.int64(256))


@pytest.mark.parametrize("call,error", [
    (lambda: Surface((2**31, 1)), OverflowError),
    (lambda: Surface((1, -(2**40))), OverflowError),
    (lambda: Surface((Index(2**40), 1)), OverflowError),
    (lambda: Surface((math.nan, 1)), ValueError),
    (lambda: Surface(("1", 1)), TypeError),
    (lambda: Surface((4, 4)).get_at((2**31, 0)), OverflowError),
    (lambda: Surface((4, 4)).fill((1, 2, 3), (0, 0, 2**32, 1)), OverflowError),
    (lambda: Surface((4, 4)).blit(Surface((1, 1)), (2**31, 0)), OverflowError),
    (lambda: Surface((4, 4)).blit(Surface((1, 1)), (0, 0), (0, 0, 1, 2**31)), OverflowError),
    (lambda: Surface((4, 4)).subsurface((0, 0, 1, 2**31)), OverflowError),
    (lambda: Surface((4, 4)).scaled((1, 2**31)), OverflowError),
    (lambda: Surface((4, 4)).fill((1, 2, 256)), ValueError),
    (lambda: Surface((4, 4)).fill((1, 2, Index(-1))), ValueError),
])
def test_out_of_range_is_not_a_type_error(call, error):
    with pytest.raises(error):
        call()


def test_bad_kinds_say_which_argument():
    s = Surface((4, 4))
    with pytest.raises(TypeError, match="^dest "):
        s.blit(Surface((1, 1)), "ab")
    with pytest.raises(TypeError, match="^area "):
        s.blit(Surface((1, 1)), (0, 0), "abcd")
    with pytest.raises(TypeError, match="^rect "):
        s.fill((1, 2, 3), (0, "0", 1, 1))
    with pytest.raises(TypeError, match="^size "):
        Surface((None, 1))
    with pytest.raises(TypeError, match="^position "):
        s.get_at(("a", 0))


# ---- blit, fill and get_rect give Rects ----------------------------------------------------


def test_blit_and_fill_return_rects():
    s = Surface((10, 10))
    for result, expected in [
        (s.fill((1, 2, 3)), (0, 0, 10, 10)),
        (s.fill((1, 2, 3), Rect(8, 8, 5, 5)), (8, 8, 2, 2)),
        (s.fill((1, 2, 3), (20, 20, 5, 5)), (20, 20, 0, 0)),
        (s.blit(Surface((4, 4)), Rect(-2, 3, 1, 1)), (0, 3, 2, 4)),
        (s.blit(Surface((4, 4)), (50, 50)), (50, 50, 0, 0)),
    ]:
        assert type(result) is Rect and result == expected


@pytest.mark.parametrize("anchors,expected", [
    ({}, (0, 0, 20, 10)),
    ({"center": (100, 50)}, (90, 45, 20, 10)),
    ({"bottomright": (5, 5)}, (-15, -5, 20, 10)),
    ({"x": 3, "centery": 0.5}, (3, -5, 20, 10)),
    ({"size": (2, 2), "center": (10, 10)}, (9, 9, 2, 2)),   # keyword order
    ({"center": (10, 10), "size": (2, 2)}, (0, 5, 2, 2)),
])
def test_get_rect(anchors, expected):
    r = Surface((20, 10)).get_rect(**anchors)
    assert type(r) is Rect and r == expected


@pytest.mark.parametrize("anchors,error", [
    ({"centre": (1, 1)}, TypeError), ({"copy": 1}, TypeError), ({"x": "a"}, TypeError),
    ({"right": 2**31}, OverflowError),
])
def test_get_rect_refused(anchors, error):
    with pytest.raises(error):
        Surface((20, 10)).get_rect(**anchors)
    with pytest.raises(TypeError):
        Surface((2, 2)).get_rect((1, 1))


# ---- the C table ---------------------------------------------------------------------------

IntArray = ctypes.c_int * 4
from_object = capi.slot(rect, 3, ctypes.c_void_p, ctypes.py_object, ctypes.POINTER(IntArray))
new = capi.slot(rect, 1, ctypes.py_object, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int)


@pytest.mark.parametrize("value,expected", [
    (Rect(1, 2, 3, 4), (1, 2, 3, 4)), ((1.5, 2, 3, 4), (1, 2, 3, 4)),
    ((Index(7), 2, 3, 4), (7, 2, 3, 4)), (((1, 2), [3, 4]), (1, 2, 3, 4)),
    ((2**31, 0, 0, 0), None), ((math.nan, 0, 0, 0), None), ("abcd", None), ((1, 2, 3), None),
    ((Index(2**40), 0, 0, 0), None),
])
def test_slot_from_object_gives_null_for_non_rects_with_no_exception(value, expected):
    scratch = IntArray()
    address = from_object(value, ctypes.byref(scratch))
    assert (tuple(scratch) if address else None) == expected
    if address:
        assert address == ctypes.addressof(scratch)


def test_slot_new_builds_rects_and_refuses_overflowing_edges():
    made = [new(i, -i, 2 * i, 3) for i in range(600)]
    assert all(type(r) is Rect for r in made) and made[5] == (5, -5, 10, 3)
    assert capi.slots(rect)[0] == id(Rect)
    with pytest.raises(OverflowError):
        new(INT_MAX, 0, 1, 0)


@needs_numpy
def test_window_and_image_sizes_take_numpy_integers(tmp_path):
    from plexa import base, display, image

    base.init()
    try:
        screen = display.open((np.int64(8), np.uint16(6)), scale=np.int32(2))
        assert screen.get_size() == (8, 6) and display.get_window_size() == (16, 12)
        base.set_render_viewport(Rect(0, 0, 4, 4))
        with pytest.raises(OverflowError):
            display.open((2**31, 1))
        with pytest.raises(OverflowError):
            base.set_render_viewport((0, 0, 2**31, 1))
        display.close()
        svg = tmp_path / "box.svg"
        svg.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">'
                       '<rect width="8" height="8" fill="red"/></svg>')
        assert image.load(str(svg), size=(np.int64(4), np.int64(4))).get_size() == (4, 4)
    finally:
        base.quit()


def test_collisions_follow_sdl_has_intersection():
    sdl = capi.SDL
    sdl.SDL_HasIntersection.restype = ctypes.c_int
    rng = random.Random(11)
    probe = Rect(10, -5, 20, 15)
    mine = (ctypes.c_int * 4)(*probe)
    others = [Rect(rng.randint(-20, 40), rng.randint(-20, 30), rng.randint(-5, 25),
                   rng.randint(-5, 25)) for _ in range(3000)]
    expected = [i for i, r in enumerate(others)
                if sdl.SDL_HasIntersection(mine, (ctypes.c_int * 4)(*r))]
    assert probe.collide_all(others) == expected
    assert [i for i, r in enumerate(others) if probe.collide_rect(r)] == expected
    assert probe.collide_list(others) == (expected[0] if expected else -1)
