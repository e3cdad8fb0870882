"""The blend kernels through blit, blits and fill: the straight-alpha rule on
every format they draw, far coordinates and very large surfaces, and opaque
screens staying opaque."""

import io
import os
import subprocess
import sys
import textwrap

import pytest

from plexa.surface import Surface

# depth or format name: 8-bit surfaces go through SDL's blitter, the rest
# through the kernels.
FAR_TARGETS = [32, 24, 8, "RGBA32", "BGR24"]


def make(size, kind):
    if kind == 8:
        made = Surface(size, 8)
        made.set_palette([(0, 0, 0), (255, 255, 255), (9, 9, 9)])
        return made
    if isinstance(kind, int):
        return Surface(size, kind)
    return Surface(size).convert(kind)


@pytest.mark.parametrize("kind", FAR_TARGETS)
def test_blit_far_rows_land_where_asked(kind):
    dst = make((1, 70000), kind)
    dst.fill((0, 0, 0))
    dot = make((1, 1), kind)
    dot.fill((255, 255, 255))
    assert dst.blit(dot, (0, 65540)) == (0, 65540, 1, 1)
    assert dst.get_at((0, 65540))[:3] == (255, 255, 255)
    assert dst.get_at((0, 4))[:3] == (0, 0, 0)
    # An area far down the source reads those rows, not wrapped ones.
    column = make((1, 70000), kind)
    column.fill((0, 0, 0))
    column.fill((255, 255, 255), (0, 65543, 1, 1))
    small = make((1, 1), kind)
    small.fill((9, 9, 9))
    assert small.blit(column, (0, 0), (0, 65543, 1, 1)) == (0, 0, 1, 1)
    assert small.get_at((0, 0))[:3] == (255, 255, 255)


HUGE = textwrap.dedent("""
    from plexa.surface import Surface
    s = Surface((16384, 32769))
    assert s.fill((1, 2, 3), (0, 32768, 1, 1)) == (0, 32768, 1, 1)
    assert s.get_at((0, 32768)) == (1, 2, 3, 255)
    dot = Surface((2, 2))
    dot.fill((200, 100, 50, 128))
    assert s.blit(dot, (16382, 32767)) == (16382, 32767, 2, 2)
    assert s.get_at((16383, 32768)) == (200, 100, 50, 128)
    assert s.fill((10, 20, 30, 255), (5, 32768, 2, 1), blend=True) == (5, 32768, 2, 1)
    assert s.get_at((6, 32768)) == (10, 20, 30, 255)
    s.set_at((3, 32768), (7, 8, 9))
    assert s.get_at((3, 32768)) == (7, 8, 9, 255)
    print("ok")
""")


def available_memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def test_drawing_beyond_two_gib():
    # 16384 x 32769 pixels of 4 bytes: 2 GiB and one row.
    if available_memory() < 3 << 30:
        pytest.skip("needs 3 GiB of free memory")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    done = subprocess.run([sys.executable, "-P", "-c", HUGE], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


np = pytest.importorskip("numpy")

from plexa.interop import from_array, to_array  # noqa: E402


def exact_over(src, dst, alpha):
    """The rule in float: src over dst with source alpha `alpha` (0..1)."""
    s, d = src.astype(float), dst.astype(float)
    dst_a = d[..., 3:4] / 255
    out_a = alpha + dst_a * (1 - alpha)
    with np.errstate(invalid="ignore", divide="ignore"):
        rgb = (s[..., :3] * alpha + d[..., :3] * dst_a * (1 - alpha)) / out_a
    rgb = np.where(out_a > 0, rgb, d[..., :3])
    return np.dstack([rgb, out_a[..., 0] * 255])


def pixels(seed, h=9, w=67):
    rgba = np.random.default_rng(seed).integers(0, 256, (h, w, 4), dtype=np.uint8)
    rgba[::4, :, 3] = 0
    rgba[1::4, :, 3] = 255
    return rgba


# source format, destination format, destination opaque, surface alpha
TABLE = [
    (src, dst, opaque, alpha)
    for src in ["ARGB8888", "RGBA32", "RGB24", "BGR24"]
    for dst in ["ARGB8888", "RGBA32", "RGB24", "BGR24"]
    for opaque in [True, False]
    for alpha in [None, 77]
    if not (opaque is False and dst in ("RGB24", "BGR24"))
]


@pytest.mark.parametrize("src_format,dst_format,opaque,surface_alpha", TABLE)
def test_blit_is_the_exact_rule(src_format, dst_format, opaque, surface_alpha):
    sa, da = pixels(1), pixels(2)
    if opaque or dst_format in ("RGB24", "BGR24"):
        da[..., 3] = 255
    if src_format in ("RGB24", "BGR24"):
        sa[..., 3] = 255
    src = from_array(sa).convert(src_format)
    dst = from_array(da).convert(dst_format)
    alpha = sa[..., 3:4] / 255
    if surface_alpha is not None:
        src.set_alpha(surface_alpha)
        alpha = alpha * surface_alpha / 255
    assert dst.blit(src, (0, 0)) == (0, 0, 67, 9)
    expected = exact_over(sa, da, alpha)
    assert np.abs(to_array(dst) - expected).max() <= 0.5 + 1e-9


@pytest.mark.parametrize("dst_format", ["ARGB8888", "RGBA32", "RGB24", "BGR24"])
@pytest.mark.parametrize("color", [(200, 10, 90, 0), (200, 10, 90, 1), (200, 10, 90, 128),
                                   (200, 10, 90, 255)])
def test_fill_blend_is_the_exact_rule(dst_format, color):
    da = pixels(3)
    if dst_format in ("RGB24", "BGR24"):
        da[..., 3] = 255
    dst = from_array(da).convert(dst_format)
    assert dst.fill(color, (1, 2, 60, 5), blend=True) == (1, 2, 60, 5)
    src = np.broadcast_to(np.array(color, np.uint8), da.shape)
    expected = da.astype(float)
    expected[2:7, 1:61] = exact_over(src, da, np.full(da.shape[:2] + (1,), color[3] / 255))[2:7, 1:61]
    assert np.abs(to_array(dst) - expected).max() <= 0.5 + 1e-9


def test_blits_is_blit_in_turn():
    sprites = [from_array(pixels(seed, 5 + seed, 3 + 2 * seed)) for seed in range(4)]
    sprites[1].set_colorkey(tuple(int(v) for v in pixels(1, 6, 5)[0, 0, :3]))
    sprites[2].set_alpha(90)
    items = [(sprites[i % 4], (i * 7 - 5, i * 3 - 2)) for i in range(12)]
    items.append((sprites[0], (3, 3), (1, 1, 2, 3)))
    one, many = from_array(pixels(9, 40, 70)), from_array(pixels(9, 40, 70))
    for item in items:
        one.blit(*item)
    assert many.blits(iter(items)) is None
    assert (to_array(one) == to_array(many)).all()


@pytest.mark.parametrize("item,error", [
    (5, TypeError), ((None, (0, 0)), TypeError), ((1,), TypeError), (("s", (0, 0), None, 1), TypeError),
])
def test_blits_refuses_bad_items(item, error):
    screen = Surface((4, 4))
    with pytest.raises(error):
        screen.blits([item])


def test_alpha_blits_leave_an_opaque_screen_opaque():
    screen = Surface((64, 48))
    screen.fill((20, 40, 60))
    sprite = from_array(pixels(5, 16, 16))
    for x in range(-8, 64, 5):
        for y in range(-8, 48, 7):
            screen.blit(sprite, (x, y))
    assert (to_array(screen)[..., 3] == 255).all()
    image = pytest.importorskip("PIL.Image")
    from plexa import image as plexa_image

    saved = io.BytesIO()
    plexa_image.save(screen, saved, "png")
    picture = image.open(io.BytesIO(saved.getvalue())).convert("RGBA")
    assert np.asarray(picture)[..., 3].min() == 255


def test_blit_agrees_with_pillow_alpha_composite():
    image = pytest.importorskip("PIL.Image")
    from plexa.interop import to_pil

    sa, da = pixels(7, 31, 33), pixels(8, 31, 33)
    dst = from_array(da)
    dst.blit(from_array(sa))
    theirs = image.alpha_composite(image.fromarray(da, "RGBA"), image.fromarray(sa, "RGBA"))
    diff = np.abs(np.asarray(to_pil(dst), dtype=int) - np.asarray(theirs, dtype=int))
    # Pillow's integer arithmetic is within 1 of the exact value, as ours is at 0.
    assert diff[da[..., 3] + sa[..., 3] > 0].max() <= 1
