"""plexa.sprite: sprites drawn through an affine map (checked against a numpy
model of the resampling and of the "over" rule), groups in draw order,
collisions against brute force, cameras, and hostile use."""

import gc
import math
import random
import weakref

import pytest

np = pytest.importorskip("numpy")

from plexa import sprite
from plexa.interop import from_array, to_array
from plexa.rect import Rect
from plexa.surface import Surface


def random_image(w, h, seed, alpha="mixed"):
    rng = np.random.default_rng(seed)
    px = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
    if alpha == "opaque":
        px[..., 3] = 255
    elif alpha == "mixed":
        # Whole opaque and transparent areas as well as translucent ones.
        px[: h // 3, :, 3] = 255
        px[h // 3: h // 2, :, 3] = 0
    return from_array(px)


def background(w, h, seed=7, opaque=True):
    px = np.random.default_rng(seed).integers(0, 256, (h, w, 4), dtype=np.uint8)
    if opaque:
        px[..., 3] = 255
    return from_array(px)


# ---- a numpy model of drawing one sprite --------------------------------

def forward_map(sp, w, h, zoom=1.0, cam=(0.0, 0.0), view_anchor=(0.0, 0.0)):
    """(A, t): image pixel coordinates to target pixel coordinates."""
    t = math.radians(sp.angle)
    c, s = math.cos(t), math.sin(t)
    sx, sy = (sp.scale, sp.scale) if isinstance(sp.scale, float) else sp.scale
    anchor = sp.anchor
    names = {"topleft": (0, 0), "center": (0.5, 0.5), "midbottom": (0.5, 1), "bottomright": (1, 1)}
    ax, ay = (names[anchor][0] * w, names[anchor][1] * h) if isinstance(anchor, str) else anchor
    fu, fv = (-1 if sp.flip[0] else 1), (-1 if sp.flip[1] else 1)
    ou, ov = (w if sp.flip[0] else 0) - ax, (h if sp.flip[1] else 0) - ay
    a = np.array([[c * sx * fu, s * sy * fv], [-s * sx * fu, c * sy * fv]])
    tr = np.array([c * sx * ou + s * sy * ov + sp.x, -s * sx * ou + c * sy * ov + sp.y])
    return zoom * a, zoom * (tr - np.array(cam)) + np.array(view_anchor)


def model_draw(dst, img, a, t, alpha=255, smooth=True):
    """What drawing img through target = a @ image + t over dst gives: the
    sample of each target pixel centre (premultiplied bilinear with 1/256
    weights, transparent beyond the edges) blended "over" exactly."""
    dst = dst.astype(np.float64)
    src = img.astype(np.float64)
    h, w = src.shape[:2]
    H, W = dst.shape[:2]
    ys, xs = np.mgrid[0:H, 0:W] + 0.5
    inv = np.linalg.inv(a)
    u = inv[0, 0] * (xs - t[0]) + inv[0, 1] * (ys - t[1])
    v = inv[1, 0] * (xs - t[0]) + inv[1, 1] * (ys - t[1])

    def tex(ix, iy):
        inside = (ix >= 0) & (iy >= 0) & (ix < w) & (iy < h)
        out = np.zeros(ix.shape + (4,))
        out[inside] = src[iy[inside], ix[inside]]
        return out

    if smooth:
        pu, pv = np.round((u - 0.5) * 256), np.round((v - 0.5) * 256)
        ix, iy = np.floor_divide(pu, 256).astype(int), np.floor_divide(pv, 256).astype(int)
        wx, wy = (pu - ix * 256) / 256, (pv - iy * 256) / 256
        acc = np.zeros(ix.shape + (4,))
        for dx, dy, wt in ((0, 0, (1 - wx) * (1 - wy)), (1, 0, wx * (1 - wy)),
                           (0, 1, (1 - wx) * wy), (1, 1, wx * wy)):
            tx_ = tex(ix + dx, iy + dy)
            k = wt * tx_[..., 3] / 255
            acc[..., :3] += tx_[..., :3] * k[..., None]
            acc[..., 3] += k
        sa = acc[..., 3]
        col = np.where(sa[..., None] > 0, acc[..., :3] / np.maximum(sa, 1e-12)[..., None], 0)
        sample = np.concatenate([col, np.round(sa * 255)[..., None]], axis=-1)
    else:
        sample = tex(np.floor(u).astype(int), np.floor(v).astype(int))
    A = sample[..., 3] / 255 * alpha / 255
    da = dst[..., 3] / 255
    out_a = A + da * (1 - A)
    safe = np.maximum(out_a, 1e-12)[..., None]
    out = dst.copy()
    out[..., :3] = np.where(A[..., None] > 0,
                            (sample[..., :3] * A[..., None] + dst[..., :3] * (da * (1 - A))[..., None]) / safe,
                            dst[..., :3])
    out[..., 3] = np.where(A > 0, out_a * 255, dst[..., 3])
    return np.round(out)


CASES = [
    # angle, scale, flip, anchor, position, alpha, smooth
    (30, 1.0, (False, False), "center", (24.3, 20.7), 255, True),
    (-75, (1.4, 0.6), (True, False), "topleft", (30.0, 12.5), 200, True),
    (200, 0.5, (False, True), (3.0, 2.0), (20.25, 28.0), 255, True),
    (0, 2.0, (True, True), "midbottom", (31.5, 40.0), 128, True),
    (40, 1.5, (False, False), "center", (25.3, 24.8), 255, False),
    (0, 1.0, (False, False), "center", (24.4, 19.6), 255, True),
]


@pytest.mark.parametrize("angle, scale, flip, anchor, position, alpha, smooth", CASES)
@pytest.mark.parametrize("opaque_target", [True, False])
def test_drawn_pixels_match_the_model(angle, scale, flip, anchor, position, alpha, smooth, opaque_target):
    img = random_image(11, 9, seed=3)
    target = background(56, 52, opaque=opaque_target)
    before = to_array(target)
    sp = sprite.Sprite(img, position, angle=angle, scale=scale, flip=flip, anchor=anchor,
                       alpha=alpha, smooth=smooth)
    changed = sprite.Group([sp]).draw(target)
    a, t = forward_map(sp, 11, 9)
    if not smooth:
        t = np.round(t)
    expected = model_draw(before, to_array(img), a, t, alpha, smooth)
    got = to_array(target).astype(np.float64)
    diff = np.abs(got - expected)
    # Weights are rounded to 1/256 along a row in fixed point; the model
    # rounds each position afresh, which may pick the neighbouring weight.
    assert diff.max() <= 3
    assert (diff > 1).mean() < 0.01
    # Nothing changes outside the returned Rect, which is the sprite's rect.
    moved = np.argwhere((to_array(target) != before).any(axis=-1))
    if len(moved):
        r = Rect(changed)
        assert moved[:, 1].min() >= r.x and moved[:, 1].max() < r.right
        assert moved[:, 0].min() >= r.y and moved[:, 0].max() < r.bottom
    assert changed == sp.rect


@pytest.mark.parametrize("fmt", ["ARGB8888", "XRGB8888", "RGB24", "ABGR8888"])
def test_whole_pixel_sprites_blit_exactly(fmt):
    img = random_image(9, 7, seed=5)
    target = background(40, 30).convert(fmt)
    expected = target.copy()
    expected.blit(img, (10, 8))
    sp = sprite.Sprite(img, (10, 8), anchor="topleft")
    assert sprite.Group([sp]).draw(target) == Rect(10, 8, 9, 7)
    assert (to_array(target) == to_array(expected)).all()


@pytest.mark.parametrize("angle", [90, 180, 270, -90])
def test_quarter_turns_and_flips_are_permutations(angle):
    img = random_image(6, 4, seed=9, alpha="opaque")
    target = Surface((20, 20))
    sprite.Group([sprite.Sprite(img, (10, 10), angle=angle, flip=(True, False))]).draw(target)
    drawn = to_array(target)
    turned = np.rot90(to_array(img)[:, ::-1], angle // 90)
    ys, xs = np.nonzero(drawn[..., 3])
    assert (drawn[ys.min():ys.max() + 1, xs.min():xs.max() + 1] == turned).all()


def test_alpha_multiplies_and_faded_whole_pixel_sprites_blend():
    img = Surface((4, 4))
    img.fill((200, 100, 0, 255))
    target = Surface((8, 8))
    target.fill((0, 0, 200, 255))
    sp = sprite.Sprite(img, (2, 2), anchor="topleft", alpha=128)
    sprite.Group([sp]).draw(target)
    assert target.get_at((3, 3)) == (100, 50, 100, 255)
    assert target.get_at((0, 0)) == (0, 0, 200, 255)


@pytest.mark.parametrize("depth_or_fmt", [8, "RGB565"])
def test_other_targets_and_keyed_images(depth_or_fmt):
    img = Surface((5, 5))
    img.fill((255, 0, 0, 255))
    img.set_at((0, 0), (0, 255, 0, 255))
    keyed = img.convert("RGB24")
    keyed.set_colorkey((0, 255, 0))
    if depth_or_fmt == 8:
        target = Surface((16, 16), 8)
        target.set_palette([(0, 0, 0), (255, 0, 0), (0, 255, 0)])
    else:
        target = Surface((16, 16)).convert(depth_or_fmt)
    g = sprite.Group([sprite.Sprite(keyed, (8, 8), angle=20, smooth=False)])
    assert g.draw(target).w > 0
    assert target.get_at((8, 8))[:3] == (255, 0, 0)


# ---- groups ---------------------------------------------------------------

def test_draw_order_follows_layers_then_insertion():
    a, b, c = (sprite.Sprite(None, layer=1), sprite.Sprite(None), sprite.Sprite(None, layer=1))
    g = sprite.Group([a, b, c])
    assert g.sprites() == [b, a, c] == list(g)
    b.layer = 2
    assert g.sprites() == [a, c, b]
    g.add(a)
    assert len(g) == 3 and a in g and g.sprites() == [a, c, b]
    g.remove(c, sprite.Sprite())
    assert g.sprites() == [a, b] and c.groups() == []


def test_update_calls_subclasses_and_survives_removal_while_updating():
    calls = []

    class Ship(sprite.Sprite):
        def update(self, dt):
            calls.append((self.name, dt))
            for other in list(self.groups()[0]):
                if other is not self:
                    self.groups()[0].remove(other)
            self.x += 10 * dt

    g, h = sprite.Group(), sprite.Group()
    ships = [Ship(position=(i, 0)) for i in range(3)]
    for i, s in enumerate(ships):
        s.name = i
    g.add(ships)
    h.add(ships[1])
    g.update(0.5)
    assert calls == [(0, 0.5)]
    assert ships[0].x == 5.0 and len(g) == 1 and ships[1].groups() == [h]


def test_a_group_holding_itself_is_collected():
    class Level(sprite.Group):
        pass

    level = Level([sprite.Sprite(Surface((2, 2)))])
    level.me = level
    level.sprites()[0].level = level
    ref = weakref.ref(level)
    del level
    gc.collect()
    assert ref() is None


def test_sprites_outside_the_target_are_culled():
    img = Surface((4, 4))
    img.fill((255, 255, 255, 255))
    g = sprite.Group([sprite.Sprite(img, (-100, 5)), sprite.Sprite(img, (5, 500), angle=33)])
    target = Surface((10, 10))
    assert g.draw(target) == Rect(0, 0, 0, 0)
    assert not to_array(target).any()


# ---- collisions -------------------------------------------------------------

def scene(n, seed, size=200):
    rnd = random.Random(seed)
    imgs = []
    for w, h in ((6, 4), (10, 10), (3, 12)):
        im = Surface((w, h))
        im.fill((255, 255, 255, 255))
        im.set_at((0, 0), (0, 0, 0, 0))
        imgs.append(im)
    out = []
    for _ in range(n):
        s = sprite.Sprite(rnd.choice(imgs), (rnd.uniform(0, size), rnd.uniform(0, size)),
                          angle=rnd.choice([0, 0, rnd.uniform(0, 360)]), scale=rnd.uniform(0.5, 2.5))
        if rnd.random() < 0.05:
            s.scale = 30.0  # a body spanning many cells
        out.append(s)
    return out


def brute(a_list, b_list, kind, same):
    pairs = set()
    for i, a in enumerate(a_list):
        for j, b in enumerate(b_list):
            if a is b or (same and j <= i):
                continue
            ra, rb = a.rect, b.rect
            if kind == "circle":
                (ax, ay), (bx, by) = ((r.x + r.w / 2, r.y + r.h / 2) for r in (ra, rb))
                hit = math.hypot(ax - bx, ay - by) < a.radius + b.radius
            else:
                hit = ra.collide_rect(rb)
                if hit and kind == "mask":
                    hit = a.mask.overlap(b.mask, (rb.x - ra.x, rb.y - ra.y)) is not None
            if hit:
                pairs.add((id(a), id(b)))
    return pairs


@pytest.mark.parametrize("kind", ["rect", "circle", "mask"])
def test_collide_matches_brute_force(kind):
    sprites = scene(120, seed=1)
    g = sprite.Group(sprites)
    got = g.collide(g, kind=kind)
    assert len(got) == len({(id(a), id(b)) for a, b in got})
    assert {(id(a), id(b)) for a, b in got} == brute(g.sprites(), g.sprites(), kind, True)
    other = sprite.Group(scene(60, seed=2) + sprites[:10])
    got = g.collide(other, kind=kind)
    assert {(id(a), id(b)) for a, b in got} == brute(g.sprites(), other.sprites(), kind, False)
    probe = sprites[3]
    assert {(id(a), id(b)) for a, b in g.collide(probe, kind=kind)} == brute(g.sprites(), [probe], kind, False)


def test_at_finds_sprites_topmost_first_through_masks():
    ring = Surface((10, 10))
    ring.fill((255, 0, 0, 255))
    ring.fill((0, 0, 0, 0), (3, 3, 4, 4))
    low = sprite.Sprite(ring, (5, 5))
    high = sprite.Sprite(ring, (6, 5), layer=1)
    g = sprite.Group([high, low])
    assert g.at((1, 5)) == [high, low]
    assert g.at((5.5, 5.5)) == []
    assert g.at((100, 100)) == []


def test_mask_is_cached_until_the_shape_changes():
    sp = sprite.Sprite(Surface((4, 2)), (10, 10))
    sp.image.fill((1, 2, 3, 255))
    m = sp.mask
    assert m.get_size() == (4, 2) and m.count() == 8
    sp.position = (50, 50)
    assert sp.mask is m
    sp.angle = 90
    assert sp.mask is not m and sp.mask.get_size() == (2, 4)


# ---- camera ---------------------------------------------------------------

def test_camera_round_trips_and_draws_through_its_view():
    cam = sprite.Camera((100.0, 50.0), zoom=2.0, size=(320, 240))
    for p in [(0.0, 0.0), (100.0, 50.0), (-3.25, 71.5)]:
        back = cam.to_world(cam.to_screen(p))
        assert back == pytest.approx(p)
    assert cam.to_screen((100, 50)) == (160.0, 120.0)
    cam.move(10, -5)
    assert cam.position == (110.0, 45.0)

    img = random_image(8, 8, seed=4, alpha="opaque")
    sp = sprite.Sprite(img, (113.0, 47.0), angle=15)
    view = sprite.Camera((110.0, 45.0), zoom=1.5, anchor="topleft")
    target = Surface((40, 40))
    sprite.Group([sp]).draw(target, camera=view)
    a, t = forward_map(sp, 8, 8, zoom=1.5, cam=(110.0, 45.0))
    expected = model_draw(np.zeros((40, 40, 4), np.uint8), to_array(img), a, t)
    assert np.abs(to_array(target).astype(float) - expected).max() <= 3
    assert view.to_screen((110, 45)) == (0.0, 0.0)


# ---- bad input ------------------------------------------------------------

@pytest.mark.parametrize("attr, value, error", [
    ("x", math.nan, ValueError), ("y", math.inf, ValueError), ("angle", -math.inf, ValueError),
    ("position", (1, math.nan), ValueError), ("scale", math.nan, ValueError),
    ("scale", (1, math.inf), ValueError), ("scale", -1, ValueError), ("alpha", 256, ValueError),
    ("alpha", 10**30, ValueError), ("anchor", "middle", ValueError), ("anchor", (math.nan, 0), ValueError),
    ("image", "ship.png", TypeError), ("x", "1", TypeError), ("flip", True, TypeError),
    ("position", 10**400, TypeError), ("x", 10**400, ValueError), ("radius", -1, ValueError),
])
def test_bad_values_raise_and_change_nothing(attr, value, error):
    sp = sprite.Sprite(Surface((2, 2)), (1.0, 2.0))
    before = (sp.position, sp.angle, sp.scale, sp.alpha, sp.anchor, sp.image)
    with pytest.raises(error):
        setattr(sp, attr, value)
    assert (sp.position, sp.angle, sp.scale, sp.alpha, sp.anchor, sp.image) == before


@pytest.mark.parametrize("kwargs, error", [
    ({"position": (0, math.inf)}, ValueError), ({"zoom": 0}, ValueError),
    ({"zoom": math.nan}, ValueError), ({"size": (-1, 5)}, ValueError), ({"anchor": 3}, TypeError),
])
def test_bad_cameras(kwargs, error):
    with pytest.raises(error):
        sprite.Camera(**kwargs)


def test_camera_without_size_converts_after_a_draw():
    cam = sprite.Camera((0, 0))
    with pytest.raises(ValueError):
        cam.to_screen((0, 0))
    sprite.Group().draw(Surface((100, 60)), camera=cam)
    assert cam.to_screen((0, 0)) == (50.0, 30.0)


def test_huge_sprites_draw_clipped_and_refuse_a_whole_mask():
    img = Surface((32, 32))
    img.fill((10, 20, 30, 255))
    sp = sprite.Sprite(img, (5, 5), angle=10, scale=1e7)
    target = Surface((30, 20))
    assert sprite.Group([sp]).draw(target) == Rect(0, 0, 30, 20)
    assert target.get_at((29, 19)) == (10, 20, 30, 255)
    assert sp.rect.w > 10**8
    with pytest.raises(ValueError, match="too large"):
        sp.mask
    far = sprite.Sprite(img, (1e300, -1e300), scale=1e300)
    assert sprite.Group([far]).draw(target).w >= 0


def test_images_drawn_onto_themselves_and_locked_images():
    sheet = background(16, 16)
    part = sheet.subsurface((0, 0, 8, 8))
    part.lock()
    g = sprite.Group([sprite.Sprite(part, (8.5, 8.5), angle=30), sprite.Sprite(part, (4, 4), anchor="topleft")])
    g.draw(sheet)
    part.unlock()
    with pytest.raises(TypeError):
        g.draw(part.get_rect())
    with pytest.raises(TypeError):
        g.collide(g, kind=None)
    with pytest.raises(ValueError):
        g.collide(g, kind="polygon")


def test_a_screen_image_outlives_its_display(video):
    from plexa import display

    screen = display.open((16, 12))
    screen.fill((255, 0, 0))
    sp = sprite.Sprite(screen, (8, 6), angle=10)
    assert sprite.Group([sp]).draw(Surface((20, 20))).w > 0
    display.close()
    target = Surface((20, 20))
    assert sprite.Group([sp]).draw(target) == sp.rect.clip(target.get_rect())
    assert target.get_at((8, 6)) == (255, 0, 0, 255)
