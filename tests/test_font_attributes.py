"""Font settings and metrics: styles, sizes, outline, alignment, line spacing,
names, and the shaping script and direction."""

import io
import re
import struct

import pytest

import font_ttf

from plexa import base, font

DEJAVU = font_ttf.DEJAVU
needs_dejavu = pytest.mark.skipif(not DEJAVU.exists(), reason="fonts-dejavu-core not installed")

FLAGS = ["bold", "italic", "underline", "strikethrough"]
ALIGN_TYPE = ("font.align must be an integer. Must correspond with FONT_LEFT, FONT_CENTER, or "
              "FONT_RIGHT.")
ALIGN_RANGE = "font.align must be FONT_LEFT, FONT_CENTER, or FONT_RIGHT."


@pytest.fixture
def f():
    # A regular face: SDL_ttf reports bold and italic as always on for faces
    # that are bold or italic themselves.
    if not DEJAVU.exists():
        pytest.skip("fonts-dejavu-core not installed")
    font.init()
    yield font.Font(DEJAVU, 30)
    font.quit()


# The largest size or outline that SDL_ttf can scale to 26.6 fixed point in an int.
LARGEST = (2**31 - 1) // 64


def exact(message):
    return f"^{re.escape(message)}$"


def test_vertical_metrics(f):
    assert f.get_height() > 0 and f.get_ascent() > 0 and f.get_descent() <= 0
    assert f.get_linesize() >= f.get_height() - 1


@pytest.mark.parametrize("flag", FLAGS)
def test_style_flags(f, flag):
    others = [o for o in FLAGS if o != flag]
    setattr(f, others[0], True)
    getter = getattr(f, f"get_{flag}")
    setter = getattr(f, f"set_{flag}")
    for true in ["yes", [0], 1, True]:
        setattr(f, flag, false_value := [])
        assert getattr(f, flag) is False and getter() is False
        setattr(f, flag, true)
        assert getattr(f, flag) is True and getter() is True
        setter(false_value)
        assert getattr(f, flag) is False
        setter(true)
        assert getter() is True
    # The other flags keep their state.
    assert getattr(f, others[0]) is True
    assert getattr(f, others[1]) is False and getattr(f, others[2]) is False


def test_style_changes_rendering(f):
    plain = f.size("Styled")
    f.bold = True
    assert f.size("Styled") != plain


def test_style_truth_error(f):
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        f.bold = Bad()
    with pytest.raises(ZeroDivisionError):
        f.set_italic(Bad())
    assert f.bold is False and f.italic is False


@pytest.mark.parametrize("name", FLAGS + ["outline", "align", "point_size"])
def test_deletion_refused(f, name):
    with pytest.raises(AttributeError, match=exact(f"Cannot delete attribute {name}")):
        delattr(f, name)


@pytest.mark.parametrize("name", ["name", "style_name"])
def test_read_only_names(f, name):
    with pytest.raises(AttributeError):
        setattr(f, name, "x")
    with pytest.raises(AttributeError):
        delattr(f, name)


def test_names(f):
    assert f.name == "DejaVu Sans" and f.style_name == "Book"
    packaged = font.Font(None)
    assert packaged.name == "FreeSans" and packaged.style_name == "Bold"
    # The face is bold itself: SDL_ttf reports the bold flag as always on.
    packaged.bold = False
    assert packaged.bold is True


def test_empty_names(f):
    # The same face with its name table hidden under another tag.
    data = bytearray(DEJAVU.read_bytes())
    (tables,) = struct.unpack(">H", data[4:6])
    for record in range(12, 12 + 16 * tables, 16):
        if data[record:record + 4] == b"name":
            data[record:record + 4] = b"xame"
    nameless = font.Font(io.BytesIO(bytes(data)), 20)
    assert nameless.name == "" and nameless.style_name == ""
    assert nameless.size("still renders")[0] > 0


def test_outline(f):
    plain = f.size("O")
    f.outline = 2
    assert f.outline == 2 and f.size("O") != plain
    f.outline = 0
    assert f.outline == 0 and f.size("O") == plain


@pytest.mark.parametrize(
    "value, error, message",
    [
        (-1, ValueError, exact("outline must be >= 0")),
        (2.5, TypeError, None),
        ("2", TypeError, None),
        (2**31, OverflowError, None),
        (-(2**31) - 1, OverflowError, None),
        # SDL_ttf scales the outline by 64 in a C int: past this it wraps.
        (LARGEST + 1, ValueError, exact(f"outline must be <= {LARGEST}")),
        (2**31 - 1, ValueError, exact(f"outline must be <= {LARGEST}")),
    ],
)
def test_outline_errors(f, value, error, message):
    f.outline = 1
    with pytest.raises(error, match=message):
        f.outline = value
    assert f.outline == 1


def test_largest_outline(f):
    # Accepted, measured without wrapping around; too wide a glyph image to
    # render, which is reported as an error with a text.
    f.outline = LARGEST
    assert f.outline == LARGEST and f.size("O")[0] > 2 * LARGEST
    with pytest.raises(base.error, match=".+"):
        f.render("Hello world", True, (255, 255, 255))


def test_outline_accepts_index(f):
    class Index:
        def __index__(self):
            return 3

    f.outline = Index()
    assert f.outline == 3


@pytest.mark.parametrize("value, expected", [(0, 0), (1, 1), (2, 2), (True, 1), (False, 0)])
def test_align(f, value, expected):
    f.align = value
    assert f.align == expected


@pytest.mark.parametrize(
    "value, error, message",
    [
        (3, base.error, exact(ALIGN_RANGE)),
        (-1, base.error, exact(ALIGN_RANGE)),
        (2**31 - 1, base.error, exact(ALIGN_RANGE)),
        (1.0, TypeError, exact(ALIGN_TYPE)),
        ("1", TypeError, exact(ALIGN_TYPE)),
        (None, TypeError, exact(ALIGN_TYPE)),
        (2**31, TypeError, exact(ALIGN_TYPE)),
        (2**64, TypeError, exact(ALIGN_TYPE)),
    ],
)
def test_align_errors(f, value, error, message):
    f.align = 1
    with pytest.raises(error, match=message):
        f.align = value
    assert f.align == 1


def test_align_moves_wrapped_lines(f):
    text = "a\nwide line"
    images = []
    for align in (0, 1, 2):
        f.align = align
        images.append(font_ttf.image_of(f.render(text, True, (255, 255, 255), None, 400)))
    assert images[0][0] == images[1][0] == images[2][0]
    assert len({img[2] for img in images}) == 3


def test_linesize_checks(f):
    with pytest.raises(TypeError, match=exact("linesize must be an integer")):
        f.set_linesize(3.0)
    with pytest.raises(TypeError, match=exact("linesize must be an integer")):
        f.set_linesize("3")
    with pytest.raises(ValueError, match=exact("linesize must be >= 0")):
        f.set_linesize(-1)
    with pytest.raises(OverflowError):
        f.set_linesize(2**31)
    assert not hasattr(f, "linesize")


def test_set_linesize(f):
    if font.get_sdl_ttf_version(linked=False) >= (2, 22, 0):
        f.set_linesize(True)
        assert f.get_linesize() == 1
        f.set_linesize(40)
        assert f.get_linesize() == 40
    else:
        before = f.get_linesize()
        with pytest.raises(base.error, match="SDL_ttf 2.22 or newer"):
            f.set_linesize(True)
        assert f.get_linesize() == before


@pytest.mark.parametrize("how", ["property", "method"])
def test_point_size(f, how):
    height = f.get_height()
    if how == "property":
        f.point_size = 60
    else:
        f.set_point_size(60)
    assert f.point_size == 60 and f.get_point_size() == 60
    assert f.get_height() > height


@pytest.mark.parametrize(
    "value, error, message",
    [
        (0, ValueError, exact("point_size cannot be equal to, or less than 0")),
        (-3, ValueError, exact("point_size cannot be equal to, or less than 0")),
        (12.0, TypeError, None),
        (2**31, OverflowError, None),
        (LARGEST + 1, ValueError, exact(f"point_size must be <= {LARGEST}")),
        (2**31 - 1, ValueError, exact(f"point_size must be <= {LARGEST}")),
    ],
)
def test_point_size_errors(f, value, error, message):
    with pytest.raises(error, match=message):
        f.point_size = value
    with pytest.raises(error, match=message):
        f.set_point_size(value)
    assert f.point_size == 30


def test_point_size_refused_by_sdl_ttf(f):
    height = f.get_height()
    # An earlier unrelated SDL error text must not stand in for SDL_ttf's.
    font_ttf.sdl.SDL_SetError(b"unrelated earlier error")
    with pytest.raises(base.error, match=r"^(?!unrelated).+"):
        f.point_size = 100000
    assert f.point_size == 30 and f.get_point_size() == 30 and f.get_height() == height


def test_script(f):
    f.set_script("Latn")
    f.set_script("Arab")
    # Four UTF-8 bytes pass the module's check, whatever SDL_ttf makes of them.
    try:
        f.set_script("éé")
    except base.error:
        pass


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("Lat", ValueError, exact("script code must be exactly 4 characters")),
        ("Latin", ValueError, exact("script code must be exactly 4 characters")),
        ("ééé", ValueError, exact("script code must be exactly 4 characters")),
        (b"Latn", TypeError, exact("script code must be a string")),
        (None, TypeError, exact("script code must be a string")),
        ("\ud800\ud800", UnicodeEncodeError, None),
        ("La\0n", ValueError, exact("A null character was found in the script code")),
        ("\0\0\0\0", ValueError, exact("A null character was found in the script code")),
    ],
)
def test_script_errors(f, value, error, message):
    with pytest.raises(error, match=message):
        f.set_script(value)


def test_direction(f):
    f.set_direction(3)
    f.set_direction(direction=0)
    f.set_direction(True)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((4,), {}, ValueError, exact("invalid input parameter for Font.set_direction")),
        ((-1,), {}, ValueError, exact("invalid input parameter for Font.set_direction")),
        (("1",), {}, TypeError, None),
        ((1.0,), {}, TypeError, None),
        ((), {}, TypeError, None),
        ((), {"dir": 1}, TypeError, None),
        ((2**31,), {}, OverflowError, None),
    ],
)
def test_direction_errors(f, args, kwargs, error, message):
    with pytest.raises(error, match=message):
        f.set_direction(*args, **kwargs)


def widest_gap(image):
    """(start, width) of the widest run of blank columns inside the ink of a
    blended rendering: the space between two words."""
    (w, h), _, rows, _ = image
    ink = [any(rows[(y * w + x) * 4 + 3] for y in range(h)) for x in range(w)]
    first, last = ink.index(True), w - 1 - ink[::-1].index(True)
    best, start = (0, 0), None
    for x in range(first, last + 1):
        if ink[x]:
            start = None
            continue
        start = x if start is None else start
        if x - start + 1 > best[1]:
            best = (start, x - start + 1)
    return best


@needs_dejavu
def test_arabic_shaping():
    font.init()
    try:
        short, long = "في", "المدرسة"
        text = short + " " + long
        plain = font.Font(DEJAVU, 28)
        shaped = font.Font(DEJAVU, 28)
        shaped.set_script("Arab")
        shaped.set_direction(1)
        white = (255, 255, 255)
        rtl = font_ttf.image_of(shaped.render(text, True, white))
        ltr = font_ttf.image_of(plain.render(text, True, white))
        assert rtl[0][0] > 0 and any(rtl[2]) and rtl[2] != ltr[2]
        # Left to right the short first word comes first; right to left the
        # long second word stands at the left, before the space.
        ltr_space, rtl_space = widest_gap(ltr)[0], widest_gap(rtl)[0]
        assert ltr_space <= plain.size(short)[0] < rtl_space
        assert shaped.size(short)[0] < rtl_space
    finally:
        font.quit()


def test_methods_docstrings():
    assert font.Font.get_height.__doc__ == "get_height() -> int\nGet the height of the font."
    assert font.Font.set_direction.__doc__ == (
        "set_direction(direction) -> None\nSet the script direction for text shaping.")
    assert font.Font.point_size.__doc__ == "point_size -> int\nGets or sets the font's point size."
    assert font.Font.render.__doc__.startswith(
        "render(text, antialias, color, bgcolor=None, wraplength=0) -> Surface\n")
