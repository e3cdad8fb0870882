"""plexa.key: key names in both directions (the legacy table first, then
SDL's own names)."""

import warnings

import pytest

from plexa import base, key

SCANCODE_BIT = 1 << 30
NOT_INITIALIZED_WARNING = (
    "plexa.init() has not been called. This function may return incorrect results"
)


def named_key(scancode):
    return scancode | SCANCODE_BIT


# The legacy table, row by row, written out independently of the module.
COMPAT_ROWS = (
    [("", 0)]
    + [("backspace", 8), ("tab", 9), ("return", 13), ("escape", 27), ("space", 32)]
    + [(chr(c), c) for c in range(33, 65)]
    + [(chr(c), c) for c in range(91, 123)]
    + [("delete", 127), ("caps lock", named_key(57))]
    + [(f"f{i}", named_key(57 + i)) for i in range(1, 13)]
    + [
        ("print screen", named_key(70)),
        ("scroll lock", named_key(71)),
        ("break", named_key(72)),
        ("insert", named_key(73)),
        ("home", named_key(74)),
        ("page up", named_key(75)),
        ("end", named_key(77)),
        ("page down", named_key(78)),
        ("right", named_key(79)),
        ("left", named_key(80)),
        ("down", named_key(81)),
        ("up", named_key(82)),
        ("numlock", named_key(83)),
        ("[/]", named_key(84)),
        ("[*]", named_key(85)),
        ("[-]", named_key(86)),
        ("[+]", named_key(87)),
        ("enter", named_key(88)),
    ]
    + [(f"[{i}]", named_key(88 + i)) for i in range(1, 10)]
    + [
        ("[0]", named_key(98)),
        ("[.]", named_key(99)),
        ("power", named_key(102)),
        ("equals", named_key(103)),
        ("f13", named_key(104)),
        ("f14", named_key(105)),
        ("f15", named_key(106)),
        ("help", named_key(117)),
        ("menu", named_key(118)),
        ("sys req", named_key(154)),
        ("clear", named_key(156)),
        ("euro", named_key(180)),
        ("CurrencySubUnit", named_key(181)),
        ("left ctrl", named_key(224)),
        ("left shift", named_key(225)),
        ("left alt", named_key(226)),
        ("left meta", named_key(227)),
        ("right ctrl", named_key(228)),
        ("right shift", named_key(229)),
        ("right alt", named_key(230)),
        ("right meta", named_key(231)),
        ("alt gr", named_key(257)),
        ("AC Back", named_key(270)),
    ]
)
assert len(COMPAT_ROWS) == 134


@pytest.fixture
def no_video():
    base.quit()
    assert not base.get_init()


def mixed_case(text):
    return "".join(c.upper() if i % 2 else c.lower() for i, c in enumerate(text))


@pytest.mark.parametrize("row_name, code", COMPAT_ROWS, ids=repr)
def test_compat_row_both_ways(video, row_name, code):
    assert key.name(code) == row_name
    assert key.name(key=code, use_compat=True) == row_name
    if code == 0:
        return
    for spelling in {row_name, row_name.upper(), row_name.lower(), mixed_case(row_name)}:
        assert key.key_code(spelling) == code
    assert key.key_code(name=row_name) == code


def test_compat_names_need_no_video(no_video):
    assert key.name(13) == "return"
    assert key.name(named_key(270)) == "AC Back"


@pytest.mark.parametrize(
    "code",
    [
        65,  # "A": not an SDL key code, and no row
        ord("{"),
        named_key(107),  # F16
        named_key(76),  # SDL's delete key is ASCII 127, not this
        -1,
        2**31 - 1,
        -(2**31),
    ],
)
def test_codes_without_a_row_have_the_empty_name(no_video, code):
    assert key.name(code) == ""


@pytest.mark.parametrize(
    "code, sdl_name",
    [
        (13, "Return"),
        (ord("a"), "A"),
        (named_key(107), "F16"),
        (named_key(89), "Keypad 1"),
        (named_key(227), "Left GUI"),
        (0, ""),
        (-1, ""),
    ],
)
def test_name_without_compat_is_sdls_name(video, code, sdl_name):
    assert key.name(code, False) == sdl_name
    assert key.name(code, use_compat=[]) == sdl_name  # any false object


@pytest.mark.parametrize("code", [0xD800, 0xDFFF, 0x110000])
def test_name_without_compat_replaces_invalid_utf8(video, code):
    # SDL spells lone surrogates and codes past U+10FFFF in bytes that are
    # not UTF-8.
    name = key.name(code, False)
    assert name and set(name) == {"\ufffd"}


@pytest.mark.parametrize(
    "sdl_name, code",
    [
        ("F16", named_key(107)),
        ("Keypad 5", named_key(93)),
        ("keypad *", named_key(85)),
        ("Left GUI", named_key(227)),
        ("Mute", named_key(127)),
        ("A", ord("a")),  # one character: the table's "a" row, any case
        ("é", ord("é")),  # one UTF-8 character is its own code to SDL
    ],
)
def test_key_code_falls_back_to_sdl_names(video, sdl_name, code):
    assert key.key_code(sdl_name) == code


@pytest.mark.parametrize("unknown", ["", "no such key", "f99", "A B"])
def test_key_code_unknown_name(video, unknown):
    with pytest.raises(ValueError, match="^unknown key name$"):
        key.key_code(unknown)


def test_key_code_warns_on_every_call_before_video(no_video):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert key.key_code("return") == 13
        assert key.key_code("[*]") == named_key(85)
    assert [type(w.message) for w in caught] == [Warning, Warning]
    assert all(str(w.message) == NOT_INITIALIZED_WARNING for w in caught)
    assert all(w.category is Warning for w in caught)


def test_key_code_warning_as_error_before_video(no_video):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(Warning, match=r"^plexa\.init\(\) has not been called"):
            key.key_code("return")


def test_key_code_does_not_warn_with_video(video):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert key.key_code("return") == 13
