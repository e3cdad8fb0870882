"""Loads an image with SDL_image alone (through PySDL2, no plexa code in the
process) to show that a crash kept here is SDL_image's own.

    python3 reproduce.py FILE FORMAT          exit status of the child load
    python3 reproduce.py --minimize FILE FORMAT OUT
"""

import pathlib
import subprocess
import sys

CHILD = """
import sys, ctypes, sdl2, sdl2.sdlimage
data = open(sys.argv[1], "rb").read()
buf = ctypes.create_string_buffer(data, len(data))
rw = sdl2.SDL_RWFromConstMem(buf, len(data))
surface = sdl2.sdlimage.IMG_LoadTyped_RW(rw, 1, sys.argv[2].upper().encode())
if sys.argv[2].lower() in ("gif", "webp"):
    rw = sdl2.SDL_RWFromConstMem(buf, len(data))
    sdl2.sdlimage.IMG_LoadAnimationTyped_RW(rw, 1, sys.argv[2].upper().encode())
"""


def load_status(path, fmt):
    """The child's exit status: negative is the signal that killed it."""
    env = {"SDL_VIDEODRIVER": "dummy", "PATH": "/usr/bin:/bin"}
    return subprocess.run(["/usr/bin/python3", "-I", "-c", CHILD, str(path), fmt], env=env,
                          capture_output=True, timeout=60).returncode


def minimize(path, fmt, out):
    """Drops chunks of bytes while the load still dies of the same signal."""
    data = pathlib.Path(path).read_bytes()
    want = load_status(path, fmt)
    assert want < 0, "the input does not crash SDL_image"
    tmp = pathlib.Path(out).with_suffix(".try")
    chunk = len(data) // 2
    while chunk >= 1:
        i = 0
        while i < len(data):
            trial = data[:i] + data[i + chunk:]
            tmp.write_bytes(trial)
            if trial and load_status(tmp, fmt) == want:
                data = trial
            else:
                i += chunk
        chunk //= 2
    tmp.unlink()
    pathlib.Path(out).write_bytes(data)
    return data


if __name__ == "__main__":
    if sys.argv[1] == "--minimize":
        print(minimize(*sys.argv[2:5]))
    else:
        print(load_status(sys.argv[1], sys.argv[2]))
