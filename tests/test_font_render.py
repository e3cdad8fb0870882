"""Font.render, Font.size and Font.metrics, checked against SDL_ttf itself."""

import pathlib
import sys

import pytest

import font_ttf

from plexa import base, font, pkgdata, surface

DEJAVU = font_ttf.DEJAVU
RGB888 = 0x16161804
WHITE = (255, 255, 255)

needs_dejavu = pytest.mark.skipif(not DEJAVU.exists(), reason="fonts-dejavu-core not installed")


def default_font_path():
    with pkgdata.getResource("freesansbold.ttf") as f:
        return pathlib.Path(f.name)


@pytest.fixture
def ttf():
    font.init()
    yield font
    font.quit()


@pytest.fixture
def f(ttf):
    return font.Font(None, 32)


# --- differential: the same calls made on SDL_ttf directly ----------------------

TEXTS = {
    "ascii": ("Hello, World!", 0),
    "accented": ("Grüße, déjà vu: ñandú", 0),
    "non-bmp": ("math \U0001d400\U0001d401 and clef \U0001d11e", 0),
    "wrapped": ("The quick brown fox jumps over the lazy dog.\nPack my box with five dozen "
                "liquor jugs.", 150),
}
FG = (250, 180, 20)
BG = (10, 40, 90)


@pytest.fixture(params=["dejavu", "default"])
def font_path(request):
    if request.param == "dejavu":
        if not DEJAVU.exists():
            pytest.skip("fonts-dejavu-core not installed")
        return DEJAVU
    return default_font_path()


@pytest.mark.parametrize("size", [11, 24])
@pytest.mark.parametrize("text_id", sorted(TEXTS))
def test_same_as_sdl_ttf(ttf, font_path, size, text_id):
    text, wraplength = TEXTS[text_id]
    ours = font.Font(font_path, size)
    reference = font_ttf.Font(font_path, size)
    try:
        assert ours.size(text) == reference.size(text)
        assert ours.metrics(text) == [reference.glyph_metrics(ord(c)) for c in text]
        for mode, antialias, bgcolor in [("solid", False, None), ("shaded", True, BG),
                                         ("blended", True, None)]:
            got = font_ttf.image_of(ours.render(text, antialias, FG, bgcolor, wraplength))
            want = reference.render(mode, text, FG, BG, wraplength)
            assert got[0] == want[0], mode
            assert got[1] == want[1], mode
            assert got[2] == want[2], mode
            assert got[3] == want[3], mode
    finally:
        reference.close()


# --- render ------------------------------------------------------------------


@pytest.mark.parametrize("text", ["", None, b""])
@pytest.mark.parametrize("antialias", [True, False])
@pytest.mark.parametrize("bgcolor", [None, (1, 2, 3)])
def test_empty_text(f, text, antialias, bgcolor):
    s = f.render(text, antialias, WHITE, bgcolor)
    assert isinstance(s, surface.Surface)
    assert s.get_size() == (0, f.get_height())
    assert s.get_pixel_format() == RGB888
    assert s.get_colorkey() is None


def test_result_is_a_surface(f):
    s = f.render("Hi", True, WHITE)
    assert isinstance(s, surface.Surface)
    assert s.get_size()[0] > 0 and s.get_pixel_format() != RGB888


def test_line_endings_break_lines(f):
    one = f.render("first", True, WHITE).get_size()
    two = f.render("first\nsecond", True, WHITE).get_size()
    assert two[1] > one[1]


def test_wraplength_breaks_words(f):
    text = "many short words in one line"
    wide = f.render(text, True, WHITE).get_size()
    narrow = f.render(text, True, WHITE, None, 100).get_size()
    assert narrow[1] > wide[1] and narrow[0] < wide[0]


def test_negative_wraplength_refused_before_text(f):
    with pytest.raises(ValueError, match="^wraplength parameter must be positive$"):
        f.render("\ud800", True, WHITE, None, -1)


@pytest.mark.parametrize("antialias, bgcolor", [(True, None), (True, BG), (False, None),
                                                (False, BG)])
def test_alpha_never_reaches_sdl_ttf(f, antialias, bgcolor):
    transparent = font_ttf.image_of(f.render("Alpha", antialias, (*FG, 0),
                                             bgcolor and (*bgcolor, 0)))
    opaque = font_ttf.image_of(f.render("Alpha", antialias, (*FG, 255), bgcolor))
    assert transparent == opaque


def test_solid_with_background_is_opaque(f):
    s = f.render("Solid", False, FG, BG)
    assert s.get_colorkey() is None
    palette = s.get_palette()
    assert palette is not None and palette[0][:3] == BG
    keyed = f.render("Solid", False, FG)
    assert keyed.get_colorkey() is not None


def test_colour_before_text_type(f):
    with pytest.raises(ValueError, match="invalid color argument"):
        f.render(12, True, "not a colour")
    with pytest.raises(ValueError, match="invalid color argument"):
        f.render(12, True, WHITE, "not a colour")
    with pytest.raises(TypeError, match="^text must be a unicode or bytes$"):
        f.render(12, True, WHITE)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("a\0b", True, WHITE), {}, ValueError, "^A null character was found in the text$"),
        ((b"a\0b", True, WHITE), {}, ValueError, None),
        (("\ud800", True, WHITE), {}, UnicodeEncodeError, None),
        ((bytearray(b"abc"), True, WHITE), {}, TypeError, "^text must be a unicode or bytes$"),
        (("a", True), {}, TypeError, None),
        (("a", True, WHITE, None, 1.5), {}, TypeError, None),
        (("a", True, WHITE), {"wrap": 3}, TypeError, None),
    ],
)
def test_render_errors(f, args, kwargs, error, message):
    with pytest.raises(error, match=message):
        f.render(*args, **kwargs)


def test_failure_without_sdl_text(f):
    # Glyph images this wide are past FreeType's limit: SDL_ttf's blended
    # rendering fails without setting a text, and an older unrelated one must
    # not show instead.
    f.outline = 20000
    font_ttf.sdl.SDL_SetError(b"unrelated earlier error")
    with pytest.raises(base.error,
                       match=r"^Text could not be rendered \(too large for a surface\?\)$"):
        f.render("A", True, WHITE)


def test_render_keywords(f):
    s = f.render(text="key", antialias=1, color=WHITE, bgcolor=BG, wraplength=50)
    assert s.get_size()[0] > 0


def test_bytes_render_as_utf8(f):
    assert (font_ttf.image_of(f.render("é".encode(), True, WHITE))
            == font_ttf.image_of(f.render("é", True, WHITE)))


def test_subclasses_of_str_and_bytes(f):
    class S(str):
        pass

    class B(bytes):
        pass

    assert (font_ttf.image_of(f.render(S("sub"), True, WHITE))
            == font_ttf.image_of(f.render("sub", True, WHITE)))
    assert f.size(B(b"sub")) == f.size("sub")
    assert f.metrics(S("ab")) == f.metrics("ab")


# --- size -------------------------------------------------------------------


def test_size_of_bytes_is_latin1(f):
    utf8 = "é".encode()
    assert f.size(utf8) == f.size(utf8.decode("latin-1"))
    assert f.size(utf8) != f.size("é")


def test_size_stops_at_zero(f):
    assert f.size("ab\0cd") == f.size("ab")
    assert f.size(b"ab\0cd") == f.size(b"ab")


@pytest.mark.parametrize("text", [None, 12, bytearray(b"x")])
def test_size_type_errors(f, text):
    with pytest.raises(TypeError, match="^text must be a unicode or bytes$"):
        f.size(text)


def test_size_encoding_error(f):
    with pytest.raises(UnicodeEncodeError):
        f.size("\ud800")


# --- metrics ------------------------------------------------------------------


def test_metrics_entries(f):
    m = f.metrics("Ab")
    assert len(m) == 2
    assert all(isinstance(e, tuple) and len(e) == 5 for e in m)
    minx, maxx, miny, maxy, advance = m[0]
    assert maxx > minx and maxy > miny and advance > 0


def test_metrics_edge_cases(f):
    assert f.metrics("") == []
    assert f.metrics(b"") == []
    assert len(f.metrics("\U0001d11e")) == 1
    assert f.metrics("a\0b") == f.metrics("a")
    assert f.metrics("é".encode()) == f.metrics("é")
    with pytest.raises(UnicodeDecodeError):
        f.metrics(b"\xff")
    with pytest.raises(TypeError, match="^text must be a unicode or bytes$"):
        f.metrics(None)


def test_missing_glyph_gets_the_box_metrics(ttf):
    path = default_font_path()
    ours = font.Font(path, 20)
    reference = font_ttf.Font(path, 20)
    try:
        missing = "\U0010fffd"
        assert ours.metrics(missing) == [reference.glyph_metrics(0x10FFFD)]
    finally:
        reference.close()


def test_stale_font_render_reports_staleness_first():
    font.init()
    f = font.Font(None, 20)
    font.quit()
    with pytest.raises(base.error, match="font module quit since font created"):
        f.render(None, None, None, None, None)


def test_reference_counts_after_repeated_calls(f):
    text, data, colour, background = "counted text", b"counted bytes", (1, 2, 3), [4, 5, 6]
    objects = (text, data, colour, background, f)
    counts = [sys.getrefcount(o) for o in objects]
    for _ in range(20):
        f.render(text, True, colour, background, 30)
        f.render(data, False, colour, background)
        f.size(text), f.size(data), f.metrics(text), f.metrics(data)
        with pytest.raises(ValueError):
            f.render(text, True, colour, background, -1)
        with pytest.raises(TypeError):
            f.render(1, True, colour, background)
    assert [sys.getrefcount(o) for o in objects] == counts
