"""Sprite-sheet tiles, animations stepped with a fake dt, and particles: their
pixels inside the returned Rect, their lives, their bad input."""

import math

import pytest

from plexa import event, sprite
from plexa.rect import Rect
from plexa.surface import Surface


@pytest.fixture
def sheet():
    # Four 6x5 frames in a row, 1 pixel of margin and 2 of spacing, each
    # filled with its own colour.
    s = Surface((1 + 4 * 6 + 3 * 2 + 1, 7))
    s.set_colorkey((0, 0, 0))
    for i in range(4):
        s.fill((10 + 60 * i, 0, 0, 255), (1 + i * 8, 1, 6, 5))
    return s


def test_tiles_are_subsurfaces_row_by_row(sheet):
    tiles = sheet.tiles((6, 5), margin=1, spacing=2)
    assert [t.get_at((0, 0))[0] for t in tiles] == [10, 70, 130, 190]
    assert all(t.get_parent() is sheet and t.get_size() == (6, 5) for t in tiles)
    assert tiles[2].get_colorkey() == sheet.get_colorkey()
    sheet.fill((1, 2, 3, 255), (9, 1, 1, 1))
    assert tiles[1].get_at((0, 0)) == (1, 2, 3, 255)  # shared pixels, no copy
    assert len(Surface((10, 10)).tiles((3, 2))) == 3 * 5


@pytest.mark.parametrize("size, kwargs, error", [
    ((40, 5), {}, ValueError), ((0, 5), {}, ValueError), ((6, 5), {"margin": -1}, ValueError),
    ((6, 5), {"spacing": 2**31}, OverflowError), ("6x5", {}, TypeError), ((6, 5), {"margin": 20}, ValueError),
])
def test_tiles_that_do_not_fit(sheet, size, kwargs, error):
    with pytest.raises(error):
        sheet.tiles(size, **kwargs)


def test_animation_steps_at_the_right_times_and_ends_once(video, sheet):
    frames = sheet.tiles((6, 5), margin=1, spacing=2)
    once = sprite.Animation(frames[:3], fps=10, loop=False)
    s = sprite.Sprite()
    s.play(once)
    g = sprite.Group([s])
    event.get()
    seen = []
    for _ in range(6):
        seen.append(s.frame)
        assert s.image is frames[s.frame]
        g.update(0.05)
    assert seen == [0, 0, 1, 1, 2, 2]
    g.update(0.2)
    g.update(0.2)
    ends = [e for e in event.get() if e.type == "animation_end"]
    assert len(ends) == 1 and ends[0].sprite is s and s.frame == 2
    s.play(once)  # restarts, and may end again
    assert s.frame == 0 and s.image is frames[0]

    looping = sprite.Animation([(frames[0], 0.5), (frames[1], 0.25)])
    s.animation = looping
    g.update(0.6)
    assert s.frame == 1
    s.animation = looping  # the same one goes on
    assert s.frame == 1
    g.update(0.75 * 1000 + 0.25)  # whole runs skipped at once
    assert s.frame == 0
    assert not [e for e in event.get() if e.type == "animation_end"]
    s.animation = None
    assert s.animation is None and s.image is frames[0]


@pytest.mark.parametrize("frames, kwargs, error", [
    ([], {}, ValueError), ([1], {}, TypeError), (["sheet"], {}, TypeError),
    ([(None, 1.0)], {}, TypeError), ([("s", 0)], {}, ValueError), ([("s", -1)], {}, ValueError),
    ([("s", math.nan)], {}, ValueError), (["s"], {"fps": 0}, ValueError), (["s"], {"fps": math.inf}, ValueError),
    (["s", "s"], {"durations": [0.1]}, ValueError), (["s"], {"durations": [0]}, ValueError), (5, {}, TypeError),
])
def test_bad_animations(frames, kwargs, error):
    img = Surface((2, 2))
    frames = frames if isinstance(frames, int) else [
        (img, f[1]) if isinstance(f, tuple) and f[0] == "s" else img if f == "s" else f for f in frames]
    with pytest.raises(error):
        sprite.Animation(frames, **kwargs)


# ---- particles --------------------------------------------------------------

def test_particles_stay_inside_the_rect_and_die_after_their_life():
    np = pytest.importorskip("numpy")
    from plexa.interop import to_array

    p = sprite.Particles(500, seed=4)
    p.emit(300, (60, 40), speed=(10, 80), life=(0.2, 0.5), size=(6, 2), gravity=(0, 30), drag=1.0,
           color=((255, 220, 80, 255), (255, 40, 0, 60)))
    p.update(0.1)
    target = Surface((120, 80))
    target.fill((0, 0, 40, 255))
    before = to_array(target)
    changed = p.draw(target)
    moved = np.argwhere((to_array(target) != before).any(axis=-1))
    assert len(moved) > 50
    assert Rect(changed).contains(Rect(moved[:, 1].min(), moved[:, 0].min(),
                                       moved[:, 1].max() - moved[:, 1].min() + 1,
                                       moved[:, 0].max() - moved[:, 0].min() + 1))
    assert (to_array(target)[..., 3] == 255).all()
    assert len(p) == 300
    p.update(0.3)
    assert 0 < len(p) < 300
    p.update(0.2)
    assert len(p) == 0 and p.draw(target) == Rect(0, 0, 0, 0)


def test_particles_are_capped_oldest_first_and_seeded():
    a, b = sprite.Particles(10, seed=9), sprite.Particles(10, seed=9)
    for p in (a, b):
        p.emit(8, (0, 0), life=1.0)
        p.update(0.5)
        p.emit(5, (0, 0), life=1.0)  # 3 of the first burst go
    assert len(a) == 10
    a.update(0.6)
    assert len(a) == 5  # the first burst's rest died at 1 s
    t1, t2 = Surface((40, 40)), Surface((40, 40))
    a.draw(t1, camera=sprite.Camera((0, 0)))
    b.update(0.6)
    b.draw(t2, camera=sprite.Camera((0, 0)))
    assert [t1.get_at((x, y)) for x in range(40) for y in range(40)] == \
        [t2.get_at((x, y)) for x in range(40) for y in range(40)]
    a.clear()
    assert len(a) == 0


def test_image_particles_scale_and_fade():
    img = Surface((10, 10))
    img.fill((0, 255, 0, 255))
    p = sprite.Particles(4, image=img, seed=1)
    p.emit(1, (10, 10), speed=0, size=(4, 4), color=((255, 255, 255, 128), (255, 255, 255, 128)))
    target = Surface((20, 20))
    target.fill((0, 0, 0, 255))
    assert p.draw(target) == Rect(8, 8, 4, 4)
    assert target.get_at((9, 9)) == (0, 128, 0, 255)


@pytest.mark.parametrize("call, error", [
    (lambda: sprite.Particles(0), ValueError), (lambda: sprite.Particles(-5), ValueError),
    (lambda: sprite.Particles(2**60), MemoryError), (lambda: sprite.Particles(4, image=3), TypeError),
    (lambda: sprite.Particles(4).emit(1, (math.nan, 0)), ValueError),
    (lambda: sprite.Particles(4).emit(1, (0, 0), speed=(1, math.inf)), ValueError),
    (lambda: sprite.Particles(4).emit(1, (0, 0), life=0), ValueError),
    (lambda: sprite.Particles(4).emit(1, (0, 0), life=(2, 1)), ValueError),
    (lambda: sprite.Particles(4).emit(-1, (0, 0)), ValueError),
    (lambda: sprite.Particles(4).emit(1, (0, 0), color="no such colour"), ValueError),
    (lambda: sprite.Particles(4).emit(1, (0, 0), size=-2), ValueError),
    (lambda: sprite.Particles(4).update(math.nan), ValueError),
    (lambda: sprite.Particles(4).draw(Surface((4, 4), 8)), ValueError),
])
def test_bad_particles(call, error):
    with pytest.raises(error):
        call()
