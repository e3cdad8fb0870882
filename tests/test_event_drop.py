"""Drop events: SDL allocates the dropped path or text and leaves freeing it
to whoever takes the event off the queue, including when the queue is
thrown away unread. Every way plexa reads or discards events frees it."""

import ctypes
import os
import struct
import subprocess
import sys
import textwrap

import capi
import pytest

from plexa import event

sdl = capi.SDL
sdl.SDL_PushEvent.restype = ctypes.c_int
sdl.SDL_PushEvent.argtypes = [ctypes.c_void_p]
sdl.SDL_malloc.restype = ctypes.c_void_p
sdl.SDL_malloc.argtypes = [ctypes.c_size_t]

SDL_DROPFILE, SDL_DROPTEXT, SDL_DROPBEGIN, SDL_DROPCOMPLETE = 0x1000, 0x1001, 0x1002, 0x1003


def push_drop(kind, data):
    """Pushes a drop event whose string SDL_malloc made, as SDL's own are."""
    text = None
    if data is not None:
        text = sdl.SDL_malloc(len(data) + 1)
        ctypes.memmove(text, data + b"\0", len(data) + 1)
    raw = struct.pack("<IIQI", kind, 0, text or 0, 0).ljust(56, b"\0")
    assert sdl.SDL_PushEvent(ctypes.create_string_buffer(raw, 56)) == 1


@pytest.mark.parametrize("kind, data, text", [
    (SDL_DROPFILE, b"/tmp/a b.png", "Event(type='drop_file', path='/tmp/a b.png')"),
    # Paths are bytes to the system: undecodable ones survive os.fsencode.
    (SDL_DROPFILE, b"/tmp/\xff.png", "Event(type='drop_file', path='/tmp/\\udcff.png')"),
    (SDL_DROPTEXT, "dropped é".encode(), "Event(type='drop_text', text='dropped é')"),
    (SDL_DROPTEXT, b"\xff!", "Event(type='drop_text', text='\ufffd!')"),
    (SDL_DROPFILE, None, "Event(type='drop_file', path='')"),
    (SDL_DROPBEGIN, None, "Event(type='other', sdl_type=4098)"),
    (SDL_DROPCOMPLETE, None, "Event(type='other', sdl_type=4099)"),
])
def test_drop_kinds(video, kind, data, text):
    event.get()
    push_drop(kind, data)
    (got,) = event.get()
    assert repr(got) == text
    if kind == SDL_DROPFILE and data:
        assert os.fsencode(got.path) == data


# Each way the events can go: read, pumped away, or lost with the queue
# when the last subsystem that needs it stops (after a read moved them from
# SDL's queue into plexa's, or before).
WAYS = {
    "get": ("base.init()", "event.get()"),
    "poll": ("base.init()", "while event.poll(): pass"),
    "wait": ("base.init()", "while event.wait(0): pass"),
    "pump": ("base.init()", "event.pump()"),
    "base quit": ("base.init()", "base.quit()"),
    "base quit after a read": ("base.init()", "event.poll(); base.quit(); event.pump()"),
    "gamepad quit": ("gamepad.init()", "gamepad.quit()"),
    "joystick quit": ("joystick.init()", "joystick.quit()"),
}

CHILD = textwrap.dedent("""
    import ctypes, os, struct, sys
    from plexa import base, event, gamepad, joystick

    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    sdl.SDL_malloc.restype = ctypes.c_void_p
    sdl.SDL_malloc.argtypes = [ctypes.c_size_t]
    sdl.SDL_PushEvent.argtypes = [ctypes.c_void_p]
    start, finish = sys.argv[1], sys.argv[2]
    page = os.sysconf("SC_PAGE_SIZE")

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * page

    def round_of_drops():
        exec(start)
        for _ in range(1000):
            path = sdl.SDL_malloc(4096)
            ctypes.memset(path, ord("d"), 4095)
            ctypes.memset(path + 4095, 0, 1)
            raw = struct.pack("<IIQI", 0x1000, 0, path, 0).ljust(56, b"\\0")
            assert sdl.SDL_PushEvent(ctypes.create_string_buffer(raw, 56)) == 1
        exec(finish)

    for _ in range(2):
        round_of_drops()
    before = rss()
    for _ in range(18):
        round_of_drops()
    print(rss() - before)
""")


@pytest.mark.parametrize("start, finish", WAYS.values(), ids=WAYS)
def test_twenty_thousand_drops_leak_nothing(start, finish):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    # The sanitizer would hold freed blocks back; let it reuse them at once.
    env["ASAN_OPTIONS"] = ",".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    result = subprocess.run([sys.executable, "-P", "-c", CHILD, start, finish], env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    growth = int(result.stdout.split()[-1])
    # 18 000 lost paths would be 72 MiB.
    assert growth < 16 * 2**20, growth
