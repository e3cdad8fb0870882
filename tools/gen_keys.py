"""Prints the `keys` (or `scancodes`) namespace of plexa/constants.py from
SDL's headers.

Run once when SDL's key list changes (needs libsdl2-dev and a C compiler):
    python3 tools/gen_keys.py > /tmp/keys.txt
    python3 tools/gen_keys.py scancodes > /tmp/scancodes.txt
tests/test_constants.py checks the committed tables against SDL_GetKeyName
and SDL_GetScancodeName.
"""

import ctypes
import keyword
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HEADER = Path("/usr/include/SDL2/SDL_keycode.h")
SCANCODE_HEADER = Path("/usr/include/SDL2/SDL_scancode.h")


def identifier(text):
    name = text.upper().replace(" ", "_")
    # "_" (the underscore key) would read as a private name.
    if name.isascii() and name.isidentifier() and not name.startswith("_") \
            and not keyword.iskeyword(name):
        return name
    return None


def sdlk_values():
    ids = re.findall(r"^\s*SDLK_(\w+)\s*=", HEADER.read_text(), re.M)
    lines = "".join(f'printf("%s %ld\\n", "{i}", (long)SDLK_{i});\n' for i in ids)
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder, "keys.c")
        source.write_text(f"#include <SDL.h>\n#include <stdio.h>\nint main(void){{\n{lines}return 0;}}\n")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl2"], check=True,
                               capture_output=True, text=True).stdout.split()
        program = Path(folder, "keys")
        subprocess.run(["cc", str(source), *flags, "-o", str(program)], check=True)
        out = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout
    return [(i, int(v)) for i, v in (line.split() for line in out.splitlines())]


def scancode_values():
    # The scancode enum spells every value as a literal: no compiler needed.
    rows = re.findall(r"^\s*SDL_SCANCODE_(\w+)\s*=\s*(\d+)", SCANCODE_HEADER.read_text(), re.M)
    return [(i, int(v)) for i, v in rows]


def table(rows, sdl_name):
    names = {}
    # SDL's identifiers first: they settle clashes such as "Return", the
    # name of both SDLK_RETURN and SDLK_RETURN2.
    for ident, value in rows:
        names.setdefault(f"DIGIT_{ident}" if ident.isdigit() else ident.upper(), value)
    for _, value in rows:
        name = identifier(sdl_name(value).decode())
        if name is not None:
            names.setdefault(name, value)
    return names


def main():
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    if sys.argv[1:] == ["scancodes"]:
        sdl.SDL_GetScancodeName.restype = ctypes.c_char_p
        sdl.SDL_GetScancodeName.argtypes = [ctypes.c_int]
        names = table(scancode_values(), sdl.SDL_GetScancodeName)
    else:
        sdl.SDL_GetKeyName.restype = ctypes.c_char_p
        sdl.SDL_GetKeyName.argtypes = [ctypes.c_int32]
        names = table(sdlk_values(), sdl.SDL_GetKeyName)
    for name, value in names.items():
        print(f"    {name}: Final = {value}")


if __name__ == "__main__":
    main()
