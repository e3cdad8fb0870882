"""plexa.constants: the keys table agrees with SDL's key names and
identifiers, and the package re-exports the constants lazily."""

import ctypes
import os
import re
import subprocess
import sys
from pathlib import Path

import capi
import pytest

import plexa
from plexa import constants
from plexa.constants import keys, scancodes

sdl = capi.SDL
sdl.SDL_GetKeyName.restype = ctypes.c_char_p
sdl.SDL_GetKeyName.argtypes = [ctypes.c_int32]

sdl.SDL_GetScancodeName.restype = ctypes.c_char_p
sdl.SDL_GetScancodeName.argtypes = [ctypes.c_int]

HEADER = Path("/usr/include/SDL2/SDL_keycode.h")
SCANCODE_HEADER = Path("/usr/include/SDL2/SDL_scancode.h")
TABLE = {name: value for name, value in vars(keys).items() if not name.startswith("_")}
SCANCODES = {name: value for name, value in vars(scancodes).items() if not name.startswith("_")}


def name_of(value):
    """SDL's key name as the table spells it, or None when it makes no identifier."""
    name = sdl.SDL_GetKeyName(value).decode().upper().replace(" ", "_")
    usable = name.isascii() and name.isidentifier() and not name.startswith("_")
    return name if usable else None


def sdl_identifiers():
    if not HEADER.exists():
        pytest.skip("SDL's headers are not installed")
    return re.findall(r"^\s*SDLK_(\w+)\s*=", HEADER.read_text(), re.M)


def test_every_key_with_a_usable_name_is_under_it():
    for value in set(TABLE.values()):
        name = name_of(value)
        if name is not None:
            assert name in TABLE, name
    assert not [entry for entry in TABLE if entry != entry.upper()]


def test_entries_are_sdl_names_or_sdl_identifiers():
    entries = {f"DIGIT_{i}" if i.isdigit() else i.upper() for i in sdl_identifiers()}
    assert len(entries) > 200
    # Every SDLK_ identifier is present; everything else is a key's name.
    assert entries <= set(TABLE)
    for entry, value in TABLE.items():
        assert entry in entries or entry == name_of(value), entry
    assert keys.RETURN == 13 and keys.KP_ENTER == (1 << 30) | 88


@pytest.mark.parametrize(
    "entry, sdl_name",
    [("A", b"A"), ("SPACE", b"Space"), ("LEFT", b"Left"), ("ESCAPE", b"Escape"), ("F1", b"F1"),
     ("KEYPAD_ENTER", b"Keypad Enter"), ("KP_ENTER", b"Keypad Enter"),
     ("LEFT_SHIFT", b"Left Shift"), ("LSHIFT", b"Left Shift"), ("EQUALS", b"="),
     ("QUOTE", b"'"), ("DIGIT_0", b"0"), ("DIGIT_9", b"9"), ("RETURN", b"Return")],
)
def test_named_entries(entry, sdl_name):
    assert sdl.SDL_GetKeyName(getattr(keys, entry)) == sdl_name


@pytest.mark.skipif(not HEADER.exists(), reason="SDL's headers are not installed")
def test_modifier_masks_match_sdl():
    text = HEADER.read_text()
    simple = dict(re.findall(r"^\s*KMOD_(\w+)\s*=\s*(0x[0-9A-Fa-f]+)", text, re.M))
    for name, value in simple.items():
        assert getattr(constants, f"MOD_{name}") == int(value, 16), name
    assert constants.MOD_SHIFT == constants.MOD_LSHIFT | constants.MOD_RSHIFT
    assert constants.MOD_GUI == 0x0C00


def test_font_constants_are_what_font_accepts(tmp_path):
    from plexa import font

    font.init()
    try:
        face = font.Font(None, 12)
        for value in (plexa.FONT_LEFT, plexa.FONT_CENTER, plexa.FONT_RIGHT):
            face.align = value
            assert face.align == value
        for value in (plexa.DIRECTION_LTR, plexa.DIRECTION_RTL, plexa.DIRECTION_TTB,
                      plexa.DIRECTION_BTT):
            face.set_direction(value)
        with pytest.raises(ValueError):
            face.set_direction(plexa.DIRECTION_BTT + 1)
    finally:
        font.quit()


def test_scancodes_are_sdl_identifiers_or_scancode_names():
    if not SCANCODE_HEADER.exists():
        pytest.skip("SDL's headers are not installed")
    rows = dict(re.findall(r"^\s*SDL_SCANCODE_(\w+)\s*=\s*(\d+)", SCANCODE_HEADER.read_text(),
                           re.M))
    identifiers = {f"DIGIT_{i}" if i.isdigit() else i: int(v) for i, v in rows.items()}
    assert identifiers.items() <= SCANCODES.items()
    for entry, value in SCANCODES.items():
        if entry not in identifiers:
            assert sdl.SDL_GetScancodeName(value).decode().upper().replace(" ", "_") == entry
    # Positions, not meanings: W is the key above S on any layout.
    assert (scancodes.W, scancodes.A, scancodes.S, scancodes.D) == (26, 4, 22, 7)
    assert scancodes.LEFT_SHIFT == scancodes.LSHIFT == 225
    assert scancodes.DIGIT_1 == 30 and scancodes.KP_ENTER == scancodes.KEYPAD_ENTER == 88


def test_package_reexports_lazily():
    code = (
        "import sys, plexa\n"
        "assert not [m for m in sys.modules if m.startswith('plexa.')], sys.modules\n"
        "assert plexa.keys.SPACE == 32 and plexa.MOD_CTRL == 0xC0 and plexa.FONT_RIGHT == 2\n"
        "assert plexa.DIRECTION_RTL == 1 and plexa.scancodes.W == 26\n"
        "assert sorted(m for m in sys.modules if m.startswith('plexa.')) == ['plexa.constants']\n"
        "try:\n    plexa.MOD_NOTHING\nexcept AttributeError as e:\n    print(e)\n"
    )
    package_root = str(Path(plexa.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=package_root)
    result = subprocess.run([sys.executable, "-P", "-c", code], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "module 'plexa' has no attribute 'MOD_NOTHING'\n"
