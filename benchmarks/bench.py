"""Speed and memory figures for plexa against direct library calls.

Prints a table; no assertion. Run with the installed package, e.g.
    SDL_VIDEODRIVER=dummy build/test/venv/bin/python -P benchmarks/bench.py
"""

import ctypes
import io
import os
import resource
import sys
import tempfile
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXT = "The quick brown fox jumps over the lazy dog 0123456789"


def per_call(fn, number):
    best = min(timeit.repeat(fn, number=number, repeat=5))
    return best / number * 1e6


def row(what, ours, peer, peer_name):
    ratio = ours / peer if peer else float("nan")
    print(f"{what:<38} {ours:10.1f} us  {peer_name:>8} {peer:10.1f} us  ratio {ratio:5.2f}")


def bench_font():
    from plexa import font
    import sdl2
    import sdl2.sdlttf as ttf

    font.init()
    ours = font.Font(FONT, 24)
    ttf.TTF_Init()
    theirs = ttf.TTF_OpenFont(FONT.encode(), 24)
    colour = sdl2.SDL_Color(255, 255, 255, 255)
    text = TEXT.encode()

    # The renderers straight from the libraries, without binding overhead.
    lib = ctypes.CDLL("libSDL2_ttf-2.0.so.0")
    free = ctypes.CDLL("libSDL2-2.0.so.0").SDL_FreeSurface
    free.argtypes = [ctypes.c_void_p]
    handle = ctypes.cast(theirs, ctypes.c_void_p)
    renderers = {}
    for mode in ("Solid", "Blended"):
        fn = getattr(lib, f"TTF_RenderUTF8_{mode}_Wrapped")
        fn.restype = ctypes.c_void_p
        fn.argtypes = [ctypes.c_void_p, ctypes.c_char_p, sdl2.SDL_Color, ctypes.c_uint32]
        renderers[mode] = fn

    def peer(mode):
        return lambda: free(renderers[mode](handle, text, colour, 0))

    w, h = ctypes.c_int(), ctypes.c_int()
    row("font render blended (54 chars)", per_call(lambda: ours.render(TEXT, True, (255, 255, 255)), 300),
        per_call(peer("Blended"), 300), "SDL_ttf")
    row("font render solid", per_call(lambda: ours.render(TEXT, False, (255, 255, 255)), 300),
        per_call(peer("Solid"), 300),
        "SDL_ttf")
    row("font size()", per_call(lambda: ours.size(TEXT), 3000),
        per_call(lambda: ttf.TTF_SizeUTF8(theirs, text, ctypes.byref(w), ctypes.byref(h)), 3000),
        "SDL_ttf")
    row("font open from path", per_call(lambda: font.Font(FONT, 24), 50),
        per_call(lambda: ttf.TTF_CloseFont(ttf.TTF_OpenFont(FONT.encode(), 24)), 50), "SDL_ttf")
    ttf.TTF_CloseFont(theirs)


def bench_images(tmp):
    from plexa import picformats
    from plexa.surface import Surface

    rng = np.random.default_rng(1)
    pixels = rng.integers(0, 255, (256, 256, 4), dtype=np.uint8)
    path = os.path.join(tmp, "noise.png")
    Image.fromarray(pixels, "RGBA").save(path)
    with open(path, "rb") as f:
        data = f.read()

    row("PNG load 256x256 (path)", per_call(lambda: picformats.load_extended(path), 50),
        per_call(lambda: Image.open(path).load(), 50), "Pillow")
    row("PNG load 256x256 (file object)",
        per_call(lambda: picformats.load_extended(io.BytesIO(data), "x.png"), 50),
        per_call(lambda: Image.open(io.BytesIO(data)).load(), 50), "Pillow")
    surf = picformats.load_extended(path)
    image = Image.open(path)
    image.load()
    row("PNG save 256x256 (file object)",
        per_call(lambda: picformats.save_extended(surf, io.BytesIO(), "x.png"), 20),
        per_call(lambda: image.save(io.BytesIO(), "PNG"), 20), "Pillow")
    big = Surface((512, 512))
    row("JPEG save 512x512 (path)",
        per_call(lambda: picformats.save_extended(big, os.path.join(tmp, "b.jpg")), 20),
        per_call(lambda: Image.new("RGB", (512, 512)).save(os.path.join(tmp, "p.jpg"), quality=85), 20),
        "Pillow")


def bench_arrayport():
    from plexa.arrayport import ArrayPort
    from plexa.surface import Surface

    surf = Surface((640, 480))
    port = ArrayPort(surf)
    row("numpy.asarray(ArrayPort) 640x480", per_call(lambda: np.asarray(port), 3000),
        per_call(lambda: np.asarray(surf), 3000), "buffer")
    row("memoryview(ArrayPort) 640x480", per_call(lambda: memoryview(port).release(), 3000),
        per_call(lambda: memoryview(surf).release(), 3000), "buffer")

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(200_000):
        memoryview(port).release()
        ArrayPort(surf).length
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{'200k exports + 200k ArrayPorts':<38} peak RSS grew {after - before} KiB")


def main():
    print(f"python {sys.version.split()[0]}")
    bench_font()
    with tempfile.TemporaryDirectory() as tmp:
        bench_images(tmp)
    bench_arrayport()


if __name__ == "__main__":
    main()
