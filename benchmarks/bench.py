"""plexa against the same work done by SDL from C, through PySDL2, and by
Pillow/numpy where they do the same job.

Run through benchmarks/run.sh, which builds the C program (rawc) and finds a
Python with plexa installed. Prints one table of medians over interleaved
rounds (every variant of an operation is measured in every round), then how
cost grows with input size. No assertion: figures only.

    python -P benchmarks/bench.py --rawc PATH [--quick] [--json OUT]
"""

import argparse
import ctypes
import gc
import importlib.util
import io
import itertools
import json
import math
import os
import platform
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_SIZE = 24
SENTENCE = "The quick brown fox jumps over the lazy dog. "
COLUMNS = ("plexa", "raw C", "PySDL2", "Pillow/numpy")


def text_of(n):
    return (SENTENCE * (n // len(SENTENCE) + 1))[:n]


class Rawc:
    """The C program, kept running so its batches interleave with ours."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def time(self, op, count, *args):
        line = "\t".join([op, str(count), *map(str, args)])
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline() or '{"error": "rawc exited"}')
        if "error" in reply:
            raise RuntimeError(f"rawc {op}: {reply['error']}")
        return reply["ns"] / 1000.0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


class Bare:
    """A call timed as a game's loop makes it, fn(*args) with nothing
    around it: a lambda would add a Python call of its own to what is
    timed."""

    def __init__(self, fn, *args):
        self.fn = fn
        self.args = args
        names = ", ".join(f"a{i}" for i in range(len(args)))
        scope = {"repeat": itertools.repeat}
        exec(f"def run(count, fn, {names}):\n"
             f"    for _ in repeat(None, count):\n"
             f"        fn({names})\n", scope)
        self.run = scope["run"]

    def loop(self, count):
        self.run(count, self.fn, *self.args)


class Variant:
    """One way of doing an operation; time(count) gives microseconds per call."""

    def __init__(self, rawc, how):
        self.rawc = rawc
        self.how = how
        self.count = None

    def time(self, count):
        if isinstance(self.how, tuple):
            return self.rawc.time(self.how[0], count, *self.how[1:])
        fn = self.how
        gc.disable()
        try:
            start = time.perf_counter_ns()
            if isinstance(fn, Bare):
                fn.loop(count)
            else:
                for _ in itertools.repeat(None, count):
                    fn()
            elapsed = time.perf_counter_ns() - start
        finally:
            gc.enable()
        return elapsed / count / 1000.0

    def calibrate(self, batch_us):
        # A first call runs cold (caches, lazy set-up) and can cost a
        # hundred later ones: sized from it alone, a fast call's batch came
        # out a few microseconds long, and the wake-up after the other
        # process's turn was most of what it timed. Grow the batch until it
        # takes a fair share of batch_us, then size it from that.
        self.time(1)
        count = 1
        while True:
            per_call = self.time(count)
            if per_call * count >= batch_us / 4 or count >= 1_000_000:
                break
            count *= 10
        self.count = max(1, min(1_000_000, int(batch_us / max(per_call, 0.001))))


def measure(rawc, ops, rounds, batch_us):
    """Medians per operation and column over interleaved rounds."""
    table = []
    for name, variants in ops:
        table.append((name, {col: Variant(rawc, how) for col, how in variants.items()}))
    for _, variants in table:
        for v in variants.values():
            v.calibrate(batch_us)
    samples = {(name, col): [] for name, vs in table for col in vs}
    for r in range(rounds):
        for name, variants in table:
            order = list(variants.items())
            if r % 2:
                order.reverse()  # cancels drift inside a round
            for col, v in order:
                samples[(name, col)].append(v.time(v.count))
    return {name: {col: statistics.median(samples[(name, col)]) for col in vs}
            for name, vs in table}


# ---- inputs ----------------------------------------------------------------------------

def make_inputs(tmp, image_sizes):
    rng = np.random.default_rng(1)
    paths = {}

    def photo(size):
        # A smooth gradient with grain: compresses like a photograph, not
        # like noise or a flat colour.
        y, x = np.mgrid[0:size, 0:size].astype(np.float32) * (255.0 / size)
        grain = rng.normal(0, 8, (size, size, 3)).astype(np.float32)
        rgb = np.stack([x, y, (x + y) / 2], axis=-1) + grain
        return Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB")

    for size in sorted(set(image_sizes) | {1024}):
        im = photo(size)
        paths[f"png{size}"] = os.path.join(tmp, f"photo{size}.png")
        im.save(paths[f"png{size}"])
        if size == 1024:
            paths["jpg1024"] = os.path.join(tmp, "photo1024.jpg")
            im.save(paths["jpg1024"], quality=90)
    small = rng.integers(0, 255, (16, 16, 4), dtype=np.uint8)
    paths["png16"] = os.path.join(tmp, "small.png")
    Image.fromarray(small, "RGBA").save(paths["png16"])
    sprite = np.zeros((64, 64, 4), np.uint8)
    sprite[..., 0] = 200
    sprite[..., 3] = np.linspace(0, 255, 64, dtype=np.uint8)[None, :]
    paths["sprite"] = os.path.join(tmp, "sprite.png")
    Image.fromarray(sprite, "RGBA").save(paths["sprite"])
    frames = [Image.fromarray(rng.integers(0, 255, (32, 32), dtype=np.uint8), "L").convert("P")
              for _ in range(4)]
    paths["gif"] = os.path.join(tmp, "anim.gif")
    frames[0].save(paths["gif"], save_all=True, append_images=frames[1:], duration=50, loop=0)
    return paths


def text_file(tmp, n):
    path = os.path.join(tmp, f"text{n}.txt")
    if not os.path.exists(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text_of(n))
    return path


# ---- peers through PySDL2 ----------------------------------------------------------------

def load_pysdl2():
    try:
        import sdl2
        import sdl2.ext
        import sdl2.rwops
        import sdl2.sdlimage
        import sdl2.sdlttf
    except ImportError:
        return None
    sdl2.sdlttf.TTF_Init()
    return sdl2


def sdl_lib():
    lib = ctypes.CDLL("libSDL2-2.0.so.0")
    lib.SDL_PeepEvents.restype = ctypes.c_int
    lib.SDL_PeepEvents.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint32, ctypes.c_uint32]
    lib.SDL_JoystickAttachVirtual.restype = ctypes.c_int
    lib.SDL_JoystickAttachVirtual.argtypes = [ctypes.c_int] * 4
    lib.SDL_JoystickSetVirtualAxis.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int16]
    lib.SDL_JoystickFromInstanceID.restype = ctypes.c_void_p
    lib.SDL_JoystickFromInstanceID.argtypes = [ctypes.c_int32]
    return lib


def key_events(n):
    """n SDL key-down events for the letter A, as one ctypes array."""
    size = 56  # sizeof(SDL_Event)
    buf = (ctypes.c_uint8 * (size * n))()
    for i in range(n):
        # type, timestamp, windowID, state, repeat, padding, scancode, sym, mod
        struct.pack_into("<IIIBBxxiiH", buf, i * size, 0x300, 0, 0, 1, 0, 4, ord("a"), 0)
    return buf


# ---- the table ---------------------------------------------------------------------------

def operations(tmp, paths, sdl2, lib):
    from plexa import font, key, picformats
    from plexa.arrayport import ArrayPort
    from plexa.surface import Surface
    import plexa

    plexa.init()
    ops = []
    white = (255, 255, 255)
    ours = font.Font(FONT, FONT_SIZE)
    theirs = sdl2.sdlttf.TTF_OpenFont(FONT.encode(), FONT_SIZE) if sdl2 else None
    for n in (11, 200):
        text = text_of(n)
        encoded = text.encode()
        tf = text_file(tmp, n)
        modes = {
            "solid": (lambda t=text: ours.render(t, False, white),
                      "TTF_RenderUTF8_Solid_Wrapped", ()),
            "shaded": (lambda t=text: ours.render(t, True, white, (0, 0, 0)),
                       "TTF_RenderUTF8_Shaded_Wrapped", ("black",)),
            "blended": (lambda t=text: ours.render(t, True, white),
                        "TTF_RenderUTF8_Blended_Wrapped", ()),
        }
        for mode, (fn, peer_name, extra) in modes.items():
            variants = {"plexa": fn, "raw C": (f"render_{mode}", FONT, FONT_SIZE, tf, 0)}
            if sdl2:
                fg = sdl2.SDL_Color(255, 255, 255, 255)
                args = (fg, sdl2.SDL_Color(0, 0, 0, 255)) if extra else (fg,)
                # Older PySDL2 lacks some _Wrapped renderers: the unwrapped
                # one does the same work for a single line.
                peer = getattr(sdl2.sdlttf, peer_name, None)
                if peer is not None:
                    args = (*args, 0)
                else:
                    peer = getattr(sdl2.sdlttf, peer_name.replace("_Wrapped", ""))
                variants["PySDL2"] = (lambda p=peer, e=encoded, a=args:
                                      sdl2.SDL_FreeSurface(p(theirs, e, *a)))
            ops.append((f"Font.render {mode}, {n} chars", variants))
    pil_font = None
    try:
        from PIL import ImageFont
        pil_font = ImageFont.truetype(FONT, FONT_SIZE)
    except (ImportError, OSError):
        pass
    for n in (11, 200):
        text = text_of(n)
        encoded = text.encode()
        tf = text_file(tmp, n)
        variants = {"plexa": lambda t=text: ours.size(t), "raw C": ("size", FONT, FONT_SIZE, tf)}
        if sdl2:
            w, h = ctypes.c_int(), ctypes.c_int()
            variants["PySDL2"] = lambda e=encoded: (
                sdl2.sdlttf.TTF_SizeUTF8(theirs, e, ctypes.byref(w), ctypes.byref(h)),
                (w.value, h.value))
        if pil_font:
            variants["Pillow/numpy"] = lambda t=text: pil_font.getbbox(t)
        ops.append((f"Font.size, {n} chars", variants))
    for n in (11, 200):
        text = text_of(n)
        tf = text_file(tmp, n)
        variants = {"plexa": lambda t=text: ours.metrics(t),
                    "raw C": ("metrics", FONT, FONT_SIZE, tf)}
        if sdl2:
            m = [ctypes.c_int() for _ in range(5)]
            refs = [ctypes.byref(x) for x in m]
            glyph = sdl2.sdlttf.TTF_GlyphMetrics

            def py_metrics(t=text):
                out = []
                for ch in t:
                    glyph(theirs, ord(ch), *refs)
                    out.append(tuple(x.value for x in m))
                return out
            variants["PySDL2"] = py_metrics
        ops.append((f"Font.metrics, {n} chars", variants))
    with open(FONT, "rb") as f:
        font_bytes = f.read()
    variants = {"plexa": lambda: font.Font(FONT, FONT_SIZE),
                "raw C": ("open_font_path", FONT, FONT_SIZE)}
    if sdl2:
        variants["PySDL2"] = lambda: sdl2.sdlttf.TTF_CloseFont(
            sdl2.sdlttf.TTF_OpenFont(FONT.encode(), FONT_SIZE))
    if pil_font:
        variants["Pillow/numpy"] = lambda: ImageFont.truetype(FONT, FONT_SIZE)
    ops.append(("Font(path)", variants))
    variants = {"plexa": lambda: font.Font(io.BytesIO(font_bytes), FONT_SIZE),
                "raw C": ("open_font_mem", FONT, FONT_SIZE)}
    if sdl2:
        def their_font_from_file():
            # The stream's callbacks must outlive the font, which reads lazily.
            rw = sdl2.rwops.rw_from_object(io.BytesIO(font_bytes))
            sdl2.sdlttf.TTF_CloseFont(sdl2.sdlttf.TTF_OpenFontRW(rw, 1, FONT_SIZE))
        variants["PySDL2"] = their_font_from_file
    if pil_font:
        variants["Pillow/numpy"] = lambda: ImageFont.truetype(io.BytesIO(font_bytes), FONT_SIZE)
    ops.append(("Font(BytesIO)", variants))

    def pil_load(src):
        with Image.open(src) as im:
            im.load()

    for kind in ("png1024", "jpg1024"):
        path = paths[kind]
        label = "PNG" if kind.startswith("png") else "JPEG"
        variants = {"plexa": lambda p=path: picformats.load_extended(p),
                    "raw C": ("load_path", path),
                    "Pillow/numpy": lambda p=path: pil_load(p)}
        if sdl2:
            variants["PySDL2"] = lambda p=path.encode(): sdl2.SDL_FreeSurface(
                sdl2.sdlimage.IMG_Load(p))
        ops.append((f"load_extended {label} 1024² (path)", variants))

        def from_file(fn, p=path):
            with open(p, "rb") as f:
                return fn(f)
        variants = {"plexa": lambda f=from_file: f(picformats.load_extended),
                    "raw C": ("load_file", path),
                    "Pillow/numpy": lambda f=from_file: f(pil_load)}
        if sdl2:
            variants["PySDL2"] = lambda f=from_file: f(lambda fo: sdl2.SDL_FreeSurface(
                sdl2.sdlimage.IMG_Load_RW(sdl2.rwops.rw_from_object(fo), 1)))
        ops.append((f"load_extended {label} 1024² (file object)", variants))
    with open(paths["png16"], "rb") as f:
        small = f.read()
    variants = {"plexa": lambda: picformats.load_extended(io.BytesIO(small)),
                "raw C": ("load_mem", paths["png16"]),
                "Pillow/numpy": lambda: pil_load(io.BytesIO(small))}
    if sdl2:
        variants["PySDL2"] = lambda: sdl2.SDL_FreeSurface(sdl2.sdlimage.IMG_Load_RW(
            sdl2.rwops.rw_from_object(io.BytesIO(small)), 1))
    ops.append(("load_extended PNG 16² (BytesIO)", variants))

    ours_image = picformats.load_extended(paths["png1024"])
    pil_image = Image.open(paths["png1024"])
    pil_image.load()
    their_image = sdl2.sdlimage.IMG_Load(paths["png1024"].encode()) if sdl2 else None
    for ext, raw_op in (("png", "save_png"), ("jpg", "save_jpg")):
        outs = {col: os.path.join(tmp, f"out-{i}.{ext}") for i, col in enumerate(COLUMNS)}
        variants = {"plexa": lambda o=outs["plexa"]: picformats.save_extended(ours_image, o),
                    "raw C": (raw_op, paths["png1024"], outs["raw C"]),
                    "Pillow/numpy": (lambda o=outs["Pillow/numpy"], e=ext:
                                     pil_image.save(o, quality=85) if e == "jpg"
                                     else pil_image.save(o))}
        if sdl2:
            if ext == "png":
                variants["PySDL2"] = lambda o=outs["PySDL2"].encode(): sdl2.sdlimage.IMG_SavePNG(
                    their_image, o)
            else:
                variants["PySDL2"] = lambda o=outs["PySDL2"].encode(): sdl2.sdlimage.IMG_SaveJPG(
                    their_image, o, 85)
        ops.append((f"save_extended {'PNG' if ext == 'png' else 'JPEG'} 1024² (path)", variants))

    def pil_frames(p=paths["gif"]):
        with Image.open(p) as im:
            for i in range(im.n_frames):
                im.seek(i)
                im.load()
    ops.append(("_load_animation GIF 32², 4 frames", {
        "plexa": lambda: picformats._load_animation(paths["gif"]),
        "raw C": ("load_animation", paths["gif"]),
        "Pillow/numpy": pil_frames}))

    variants = {"plexa": key.get_pressed, "raw C": ("key_state",)}
    if sdl2:
        variants["PySDL2"] = lambda: sdl2.SDL_GetKeyboardState(None)[:512]
    ops.append(("key.get_pressed", variants))
    ops.append(("key.get_just_pressed", {"plexa": key.get_just_pressed, "raw C": ("key_state",)}))

    big = Surface((4096, 4096))
    port = ArrayPort(big)
    mib = port.length
    data = bytes(mib)
    view = np.asarray(port)
    source = np.frombuffer(data, dtype=view.dtype).reshape(view.shape)
    ops.append((f"ArrayPort.raw, {mib >> 20} MiB", {
        "plexa": lambda: port.raw, "raw C": ("copy_out", mib), "Pillow/numpy": view.tobytes}))
    ops.append((f"ArrayPort.write, {mib >> 20} MiB", {
        "plexa": lambda: port.write(data), "raw C": ("copy_in", mib),
        "Pillow/numpy": lambda: np.copyto(view, source)}))
    ops.append((f"numpy.asarray(ArrayPort), {mib >> 20} MiB", {
        "plexa": lambda: np.asarray(port)}))

    small_surface = Surface((64, 64))
    variants = {"plexa": lambda: (small_surface.lock(), small_surface.unlock()),
                "raw C": ("lock_unlock",)}
    if sdl2:
        sdl_surface = sdl2.SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32,
                                                          sdl2.SDL_PIXELFORMAT_ARGB8888)
        variants["PySDL2"] = lambda: (sdl2.SDL_LockSurface(sdl_surface),
                                      sdl2.SDL_UnlockSurface(sdl_surface))
    ops.append(("Surface.lock + unlock (pinning slots 2, 3)", variants))
    from plexa import pinning
    table_address = ctypes.pythonapi.PyCapsule_GetPointer
    table_address.restype = ctypes.c_void_p
    table_address.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = (ctypes.c_void_p * 6).from_address(
        table_address(pinning._PLEXA_C_API, b"plexa.pinning._PLEXA_C_API"))
    slot_type = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.py_object)
    lock_for, unlock_for = slot_type(table[4]), slot_type(table[5])
    class Locker:  # lockers are held by weak reference
        pass
    locker = Locker()
    ops.append(("lock_for + unlock_for (ctypes, slots 4, 5)", {
        "plexa": lambda: (lock_for(small_surface, locker), unlock_for(small_surface, locker)),
        "raw C": ("lock_unlock",)}))

    from plexa import joystick
    index = lib.SDL_JoystickAttachVirtual(1, 2, 4, 1)
    stick = joystick.Joystick(index)
    handle = lib.SDL_JoystickFromInstanceID(stick.get_instance_id())
    lib.SDL_JoystickSetVirtualAxis(handle, 0, 12345)
    lib.SDL_JoystickUpdate()
    variants = {"plexa": lambda: stick.get_axis(0), "raw C": ("joy_axis",)}
    if sdl2:
        their_stick = sdl2.SDL_JoystickFromInstanceID(stick.get_instance_id())
        variants["PySDL2"] = lambda: sdl2.SDL_JoystickGetAxis(their_stick, 0) / 32768.0
    ops.append(("Joystick.get_axis (virtual)", variants))

    ops.extend(interactive_operations(paths, sdl2, lib))
    ops.extend(frame_operations(tmp, paths))
    ops.extend(event_get_operations(lib, sdl2))
    ops.extend(shape_operations(tmp))
    ops.extend(game_operations())
    return ops


def shape_operations(tmp):
    """plexa.draw and Surface.rotated on a 640x480 screen. raw C is cairo for
    the antialiased rows (SDL2_gfx has no antialiased wide lines or filled
    shapes) and SDL2_gfx otherwise; Pillow's ImageDraw does not antialias and
    overwrites instead of blending."""
    if not has_module("plexa.draw"):
        return []
    from PIL import ImageDraw
    from plexa import draw, picformats
    from plexa.surface import Surface

    rng = np.random.default_rng(5)
    lines = rng.integers(0, [640, 480, 640, 480], (1000, 4)).tolist()
    centres = rng.integers(20, [620, 460], (1000, 2)).tolist()
    turns = np.linspace(0, 2 * np.pi, 12, endpoint=False)
    gons = [[(float(x + 40 * np.cos(t)), float(y + 40 * np.sin(t))) for t in turns]
            for x, y in rng.integers(40, [600, 440], (100, 2)).tolist()]

    def numbers_file(name, rows):
        path = os.path.join(tmp, name)
        with open(path, "w", encoding="ascii") as f:
            for row in rows:
                f.write(" ".join(map(str, row)) + "\n")
        return path

    line_file = numbers_file("lines.txt", lines)
    circle_file = numbers_file("circles.txt", centres)
    gon_file = numbers_file("gons.txt", [[v for p in g for v in p] for g in gons])
    color = (200, 60, 40, 200)
    screen = Surface((640, 480))
    screen.fill((0, 0, 0))
    canvas = Image.new("RGBA", (640, 480), (0, 0, 0, 255))
    pen = ImageDraw.Draw(canvas)

    ops = []
    for width in (1, 5):
        for aa in (True, False):
            def ours(w=width, aa=aa):
                for x0, y0, x1, y1 in lines:
                    draw.line(screen, color, (x0, y0), (x1, y1), w, antialias=aa)
            variants = {"plexa": ours,
                        "raw C": ("cairo_lines", line_file, width, int(aa)) if aa and width > 1
                        else ("gfx_lines", line_file, width, int(aa))}
            if not aa:
                variants["Pillow/numpy"] = lambda w=width: [pen.line(l, color, w) for l in lines]
            peer = "cairo" if aa and width > 1 else "SDL2_gfx"
            ops.append((f"draw.line x1000, {width} px, {'aa' if aa else 'aliased'} (C: {peer})",
                        variants))
        if width == 1:
            ops.append(("draw.line x1000, 1 px, aa (C: cairo)",
                        {"plexa": ops[-2][1]["plexa"], "raw C": ("cairo_lines", line_file, 1, 1)}))
    for aa in (True, False):
        def circles(aa=aa):
            for c in centres:
                draw.circle(screen, color, c, 20, antialias=aa)

        def polygons(aa=aa):
            for g in gons:
                draw.polygon(screen, color, g, antialias=aa)
        tag = "aa (C: cairo)" if aa else "aliased (C: SDL2_gfx)"
        circle_variants = {"plexa": circles, "raw C": ("cairo_circles", circle_file, int(aa))
                           if aa else ("gfx_circles", circle_file)}
        gon_variants = {"plexa": polygons, "raw C": ("cairo_polygons", gon_file, int(aa))
                        if aa else ("gfx_polygons", gon_file)}
        if not aa:
            circle_variants["Pillow/numpy"] = lambda: [
                pen.ellipse((x - 20, y - 20, x + 20, y + 20), color) for x, y in centres]
            gon_variants["Pillow/numpy"] = lambda: [pen.polygon(g, color) for g in gons]
        ops.append((f"draw.circle x1000 r=20 filled, {tag}", circle_variants))
        ops.append((f"draw.polygon x100 12-gon filled, {tag}", gon_variants))

    # A 256x256 sprite: an opaque disc with a soft edge on transparency.
    yy, xx = np.mgrid[0:256, 0:256]
    rgba = np.zeros((256, 256, 4), np.uint8)
    rgba[..., 0], rgba[..., 1], rgba[..., 2] = xx, yy, 128
    rgba[..., 3] = np.clip((110 - np.hypot(xx - 128, yy - 128)) * 16, 0, 255)
    sprite_path = os.path.join(tmp, "sprite256.png")
    Image.fromarray(rgba, "RGBA").save(sprite_path)
    sprite = picformats.load_extended(sprite_path)
    pil_sprite = Image.open(sprite_path)
    pil_sprite.load()
    ops.append(("Surface.rotated 256² RGBA 30°, smooth (C: SDL2_gfx rotozoom)", {
        "plexa": lambda: sprite.rotated(30),
        "raw C": ("gfx_rotozoom", sprite_path, 30),
        "Pillow/numpy": lambda: pil_sprite.rotate(30, Image.BILINEAR, expand=True),
    }))
    return ops


def game_operations():
    """Rect collisions against a C loop over SDL_HasIntersection, and mask
    overlaps against numpy on the same windows."""
    ops = []
    if not has_module("plexa.rect") or not hasattr(__import__("plexa.rect").rect, "Rect"):
        print("not measured (not in this build): Rect", file=sys.stderr)
        return ops
    from plexa.rect import Rect
    rects = [Rect(i * 37 % 1000, i * 91 % 1000, 8, 8) for i in range(1000)]
    probe = Rect(2000, 2000, 10, 10)   # misses them all: every rect is tested
    ops.append(("Rect.collide_list, 1 000 rects", {
        "plexa": lambda: probe.collide_list(rects), "raw C": ("collide_loop", 1000)}))

    def each():
        for r in rects:
            probe.collide_rect(r)
    ops.append(("Rect.collide_rect x 1 000 (Python loop)", {
        "plexa": each, "raw C": ("collide_loop", 1000)}))
    if has_module("plexa.mask"):
        from plexa.mask import Mask
        rng = np.random.default_rng(7)
        bits_a = rng.random((256, 256)) < 0.5
        bits_b = rng.random((256, 256)) < 0.5
        a, b = Mask((256, 256)), Mask((256, 256))
        for m, bits in ((a, bits_a), (b, bits_b)):
            for y, x in zip(*np.nonzero(bits)):
                m.set_at((int(x), int(y)))
        offsets = [(dx, dy) for dx in range(-225, 226, 50) for dy in range(-225, 226, 50)]
        windows = []
        for dx, dy in offsets:
            x0, y0, x1, y1 = max(0, dx), max(0, dy), min(256, dx + 256), min(256, dy + 256)
            windows.append(((slice(y0, y1), slice(x0, x1)),
                            (slice(y0 - dy, y1 - dy), slice(x0 - dx, x1 - dx))))
        assert sum(a.overlap_area(b, o) for o in offsets) == \
            sum(int((bits_a[wa] & bits_b[wb]).sum()) for wa, wb in windows)

        def ours():
            for o in offsets:
                a.overlap_area(b, o)

        def theirs():
            for wa, wb in windows:
                (bits_a[wa] & bits_b[wb]).sum()
        ops.append(("Mask.overlap_area 256², 100 offsets", {"plexa": ours, "Pillow/numpy": theirs}))
    return ops


def busy(seconds):
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def pacing(frames, work=0.004):
    """Frame intervals at 60 fps with `work` seconds of work per frame: the
    Clock, and time.sleep towards the same absolute deadlines."""
    from plexa import time as ptime
    period = 1 / 60

    def clock():
        c = ptime.Clock()
        c.tick()
        out = []
        for _ in range(frames):
            busy(work)
            out.append(c.tick(60))
        return out

    def sleeping():
        out, last = [], time.perf_counter()
        deadline = last
        for _ in range(frames):
            busy(work)
            deadline = max(deadline + period, time.perf_counter() - period)
            time.sleep(max(0.0, deadline - time.perf_counter()))
            now = time.perf_counter()
            out.append(now - last)
            last = now
        return out

    rows = []
    for name, run in (("Clock.tick(60)", clock), ("time.sleep to deadlines", sleeping)):
        intervals = run()
        errors = sorted(abs(t - period) * 1000 for t in intervals)
        rows.append({"pacing": name, "frames": frames,
                     "fps": len(intervals) / sum(intervals),
                     "median_error_ms": statistics.median(errors),
                     "p99_error_ms": errors[min(len(errors) - 1, int(len(errors) * 0.99))]})
    return rows
    ops.extend(audio_operations(tmp, sdl2))
    return ops


def tone_wav(path, seconds=1.0, rate=48000):
    """A stereo 16-bit sine, the device's own format."""
    import wave
    t = np.arange(int(seconds * rate)) / rate
    mono = (0.4 * 32767 * np.sin(2 * np.pi * 440 * t)).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(np.repeat(mono, 2).tobytes())
    return path


def audio_operations(tmp, sdl2):
    """Sound loading and voice starts against SDL_mixer from C."""
    import shutil
    from plexa import audio

    audio.open()
    files = {"WAV": tone_wav(os.path.join(tmp, "tone1s.wav"))}
    if shutil.which("sox"):
        ogg = os.path.join(tmp, "tone1s.ogg")
        subprocess.run(["sox", files["WAV"], ogg], check=True, capture_output=True)
        files["OGG"] = ogg
    else:
        print("not measured: Sound(path) OGG (sox is not installed)", file=sys.stderr)
    mixer = None
    if sdl2:
        try:
            import sdl2.sdlmixer as mixer  # the device plexa opened serves it too
        except ImportError:
            mixer = None
    ops = []
    for label, path in files.items():
        variants = {"plexa": lambda p=path: audio.Sound(p), "raw C": ("load_wav", path)}
        if mixer:
            variants["PySDL2"] = lambda p=path.encode(): mixer.Mix_FreeChunk(mixer.Mix_LoadWAV(p))
        ops.append((f"Sound(path) {label} 1 s", variants))
    sound = audio.Sound(files["WAV"])
    variants = {"plexa": lambda: sound.play().stop(), "raw C": ("play_stop", files["WAV"])}
    if mixer:
        chunk = mixer.Mix_LoadWAV(files["WAV"].encode())
        variants["PySDL2"] = lambda: mixer.Mix_HaltChannel(mixer.Mix_PlayChannel(-1, chunk, 0))
    ops.append(("Sound.play + Channel.stop", variants))
    return ops


MIXING = """
import json, os, sys, time
import numpy as np
from plexa import audio
out, seconds = sys.argv[1], float(sys.argv[2])
audio.open(48000, 2, 512, voices=64)
t = np.arange(48000) / 48000
sounds = [audio.Sound.from_samples((0.01 * np.sin(2 * np.pi * (200 + 7 * i) * t)).astype(np.float32))
          for i in range(64)]

def window():
    size, cpu = os.path.getsize(out), time.process_time()
    time.sleep(seconds)
    return (os.path.getsize(out) - size) / (48000 * 4) / (time.process_time() - cpu)

idle = window()
voices = [s.play(-1) for s in sounds]
assert all(v is not None for v in voices)
busy = window()

# 16 voices, with and without a capture copying each mixed buffer: short
# windows taken in turn, each capture fresh and never full.
for voice in voices[16:]:
    voice.stop()
totals = {False: [0.0, 0.0], True: [0.0, 0.0]}
for _ in range(20):
    for capturing in (False, True):
        cap = audio.capture(60.0) if capturing else None
        size, cpu = os.path.getsize(out), time.process_time()
        time.sleep(seconds / 20)
        totals[capturing][0] += (os.path.getsize(out) - size) / (48000 * 4)
        totals[capturing][1] += time.process_time() - cpu
        if cap is not None:
            assert not cap.full
            cap.stop()
plain, captured = (totals[c][0] / totals[c][1] for c in (False, True))
print(json.dumps({"voices_64": busy, "idle": idle, "voices_16": plain,
                  "voices_16_capture": captured}))
"""


def mixing_rate(tmp, quick):
    """Audio seconds SDL_mixer renders per CPU second of the process, with 64
    looping voices and with none, and with 16 with and without a capture of
    the mix, on SDL's disk driver writing as fast as it can (the main thread
    sleeps meanwhile)."""
    out = os.path.join(tmp, "mix.raw")
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=out, SDL_DISKAUDIODELAY="0",
               SDL_NO_SIGNAL_HANDLERS="1")
    run = subprocess.run([sys.executable, "-P", "-c", MIXING, out, "0.5" if quick else "2"],
                         env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print(f"mixing not measured: {run.stderr[-500:]}", file=sys.stderr)
        return None
    return json.loads(run.stdout)


def has_module(name):
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:
        return False


def interactive_operations(paths, sdl2, lib):
    """Rows for the drawing, display, event and interop calls that exist."""
    from plexa import picformats
    from plexa.surface import Surface
    ops = []
    skipped = []
    if hasattr(Surface, "blit"):
        sprite = picformats.load_extended(paths["sprite"])
        target = Surface((640, 480))
        pil_target = Image.new("RGBA", (640, 480))
        pil_sprite = Image.open(paths["sprite"]).convert("RGBA")
        variants = {"plexa": lambda: target.blit(sprite, (10, 10)),
                    "raw C": ("blit", paths["sprite"], 640, 480),
                    "Pillow/numpy": lambda: pil_target.alpha_composite(pil_sprite, (10, 10))}
        if sdl2:
            their_sprite = sdl2.sdlimage.IMG_Load(paths["sprite"].encode())
            their_target = sdl2.SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32,
                                                               sdl2.SDL_PIXELFORMAT_ARGB8888)
            rect = sdl2.SDL_Rect(10, 10, 0, 0)
            variants["PySDL2"] = lambda: sdl2.SDL_BlitSurface(their_sprite, None, their_target,
                                                              rect)
        ops.append(("Surface.blit 64² alpha sprite", variants))
    else:
        skipped.append("Surface.blit")
    screen = Surface((640, 480))
    array = np.zeros((480, 640), np.uint32)
    variants = {"plexa": lambda: screen.fill((10, 20, 30)), "raw C": ("fill", 640, 480),
                "Pillow/numpy": lambda: array.fill(0xFF0A141E)}
    if sdl2:
        their_screen = sdl2.SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32,
                                                           sdl2.SDL_PIXELFORMAT_ARGB8888)
        variants["PySDL2"] = lambda: sdl2.SDL_FillRect(their_screen, None, 0xFF0A141E)
    ops.append(("Surface.fill 640x480", variants))
    if has_module("plexa.display") and hasattr(__import__("plexa.display").display, "present"):
        from plexa import display
        display.open((640, 480))
        variants = {"plexa": display.present, "raw C": ("present", 640, 480)}
        if sdl2:
            window = sdl2.SDL_CreateWindow(b"peer", 0, 0, 640, 480, 0)
            renderer = sdl2.SDL_CreateRenderer(window, -1, sdl2.SDL_RENDERER_SOFTWARE)
            texture = sdl2.SDL_CreateTexture(renderer, sdl2.SDL_PIXELFORMAT_ARGB8888,
                                             sdl2.SDL_TEXTUREACCESS_STREAMING, 640, 480)
            pixels = sdl2.SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32,
                                                         sdl2.SDL_PIXELFORMAT_ARGB8888)

            def their_present():
                sdl2.SDL_UpdateTexture(texture, None, pixels.contents.pixels,
                                       pixels.contents.pitch)
                sdl2.SDL_RenderClear(renderer)
                sdl2.SDL_RenderCopy(renderer, texture, None, None)
                sdl2.SDL_RenderPresent(renderer)
            variants["PySDL2"] = their_present
        ops.append(("display.present 640x480", variants))
    else:
        skipped.append("display.present")
    from plexa import event
    if hasattr(event, "get"):
        queued = key_events(100)

        def queue():
            lib.SDL_PeepEvents(queued, 100, 0, 0, 0xFFFF)  # SDL_ADDEVENT
        event.get()
        variants = {"plexa": lambda: (queue(), event.get()), "raw C": ("events", 100)}
        if sdl2:
            variants["PySDL2"] = lambda: (queue(), sdl2.ext.get_events())
        ops.append(("event.get, 100 queued (queueing included)", variants))
    else:
        skipped.append("event.get")
    if has_module("plexa.interop") and hasattr(__import__("plexa.interop").interop, "to_array"):
        from plexa import interop
        surface = Surface((1024, 1024))
        image = Image.new("RGBA", (1024, 1024))
        ops.append(("interop.to_array 1024² (vs numpy.asarray(PIL.Image))", {
            "plexa": lambda: interop.to_array(surface), "raw C": ("to_rgba", 1024, 1024),
            "Pillow/numpy": lambda: np.asarray(image)}))
    else:
        skipped.append("interop.to_array")
    if skipped:
        print(f"not measured (not in this build): {', '.join(skipped)}", file=sys.stderr)
    return ops


# ---- the game frame, present on an X server, event.get ----------------------------------

FRAME_SPRITES = 5000
LABEL = "score 12345"


def sprite_place(i, size, w=640, h=480):
    """Where the game frame puts sprite i of a size (rawc walks the same way)."""
    return ((i * 97) % (w - size), (i * 61) % (h - size))


def frame_operations(tmp, paths):
    """fill 640x480, 5 000 32² and 5 000 64² alpha sprites, a text label,
    present; rawc draws the same frame straight into its window's surface."""
    from plexa import display, font, picformats
    from plexa.surface import Surface
    if not hasattr(Surface, "blit") or not hasattr(display, "present"):
        print("not measured (not in this build): the game frame", file=sys.stderr)
        return []
    small_path = os.path.join(tmp, "sprite32.png")
    Image.open(paths["sprite"]).resize((32, 32)).save(small_path)
    small = picformats.load_extended(small_path).convert("ARGB8888")
    large = picformats.load_extended(paths["sprite"]).convert("ARGB8888")
    label_font = font.Font(FONT, FONT_SIZE)
    white = (255, 255, 255)
    screen = display.open((640, 480))
    places = ([(small, sprite_place(i, 32)) for i in range(FRAME_SPRITES)]
              + [(large, sprite_place(i, 64)) for i in range(FRAME_SPRITES)])

    def per_call():
        screen.fill((10, 20, 30))
        blit = screen.blit
        for sprite, place in places:
            blit(sprite, place)
        blit(label_font.render(LABEL, True, white), (8, 8))
        display.present()

    name = "game frame 640x480, 5 000 32² + 5 000 64² alpha sprites, label, present"
    raw = ("frame", small_path, paths["sprite"], FONT, FONT_SIZE, FRAME_SPRITES)
    ops = [(f"{name} (blit)", {"plexa": per_call, "raw C": raw})]
    if hasattr(Surface, "blits"):
        def batched():
            screen.fill((10, 20, 30))
            screen.blits(places)
            screen.blit(label_font.render(LABEL, True, white), (8, 8))
            display.present()
        ops.append((f"{name} (blits)", {"plexa": batched, "raw C": raw}))
    else:
        print("not measured (not in this build): the game frame with Surface.blits",
              file=sys.stderr)
    return ops


def sprite_rows(paths, quick, rounds):
    """Group.draw and Group.collide beside the alternatives a game would
    write without them, each pair timed in the same rounds (medians, ms)."""
    if not has_module("plexa.sprite"):
        print("not measured (not in this build): sprites", file=sys.stderr)
        return []
    from plexa import picformats, sprite
    from plexa.rect import Rect
    from plexa.surface import Surface

    def median_ms(fns):
        samples = {name: [] for name in fns}
        for r in range(rounds):
            order = list(fns.items())
            for name, fn in (order if r % 2 == 0 else order[::-1]):
                gc.disable()
                start = time.perf_counter()
                fn()
                samples[name].append((time.perf_counter() - start) * 1000)
                gc.enable()
        return {name: statistics.median(v) for name, v in samples.items()}

    image = picformats.load_extended(paths["sprite"]).convert("ARGB8888").scaled((32, 32))
    screen = Surface((640, 480))
    rng = random.Random(3)
    n = 2_000 if quick else 10_000
    places = [(rng.uniform(0, 608), rng.uniform(0, 448)) for _ in range(n)]
    turned = sprite.Group([sprite.Sprite(image, p, angle=rng.uniform(0, 360), scale=rng.uniform(0.5, 1.5))
                           for p in places])
    plain = sprite.Group([sprite.Sprite(image, (int(x), int(y)), anchor="topleft") for x, y in places])
    items = [(image, (int(x), int(y))) for x, y in places]
    angles = [(rng.uniform(0, 360), rng.uniform(0.5, 1.5)) for _ in places]

    def rotated_blits():
        for (picture, place), (angle, scale) in zip(items, angles):
            screen.blit(picture.rotated(angle, scale), place)

    rows = []
    got = median_ms({"draw": lambda: turned.draw(screen), "blits": lambda: screen.blits(items),
                     "rotated": rotated_blits})
    rows.append({"row": f"Group.draw, {n} turned+scaled 32² alpha sprites", "ms": got["draw"],
                 "vs": f"blits of the same untransformed {got['blits']:.2f} ms "
                       f"({got['draw'] / got['blits']:.2f}x, bar <= 3); rotated()+blit from Python "
                       f"{got['rotated']:.2f} ms ({got['rotated'] / got['draw']:.1f}x faster, bar >= 3)"})
    got = median_ms({"draw": lambda: plain.draw(screen), "blits": lambda: screen.blits(items)})
    rows.append({"row": f"Group.draw, {n} untransformed 32² alpha sprites", "ms": got["draw"],
                 "vs": f"blits of the same list {got['blits']:.2f} ms "
                       f"({got['draw'] / got['blits']:.3f}x, bar <= 1.1)"})

    def scene(count):
        # The density of 5 000 sprites on a 1600 x 1200 field.
        side = 1600 * math.sqrt(count / 5000)
        return sprite.Group([sprite.Sprite(image, (rng.uniform(0, side), rng.uniform(0, side * 0.75)),
                                           scale=rng.uniform(0.3, 0.8)) for _ in range(count)])

    group = scene(2_000 if quick else 5_000)
    rects = [s.rect for s in group]

    def python_loop():
        pairs = []
        for i, r in enumerate(rects):
            rest = rects[i + 1:]
            offset = i + 1
            while True:
                k = r.collide_list(rest)
                if k < 0:
                    break
                pairs.append((i, offset + k))
                offset += k + 1
                rest = rest[k + 1:]
        return pairs

    for kind in ("rect", "circle"):
        got = median_ms({"collide": lambda: group.collide(group, kind=kind), "loop": python_loop})
        rows.append({"row": f"Group.collide, {len(group)} sprites with themselves, {kind!r}", "ms": got["collide"],
                     "vs": f"Python loop over Rect.collide_list {got['loop']:.1f} ms "
                           f"({got['collide'] / got['loop']:.3f}x, bar <= 0.05)"})
    sizes = (1_000, 4_000) if quick else (1_000, 5_000, 20_000)
    costs = []
    for count in sizes:
        g = scene(count)
        costs.append(median_ms({"c": lambda: g.collide(g)})["c"])
    slope = math.log(costs[-1] / costs[0]) / math.log(sizes[-1] / sizes[0])
    rows.extend(label_and_particle_rows(median_ms, screen, quick))
    rows.append({"row": f"Group.collide growth, {sizes[0]} to {sizes[-1]} sprites",
                 "ms": costs[-1], "vs": "ms " + ", ".join(f"{c:.2f}" for c in costs)
                 + f"; log-log exponent {slope:.2f} (1 = linear)"})
    return rows


def label_and_particle_rows(median_ms, screen, quick):
    """A HUD of labels and a particle effect, each beside the code a game
    writes without them."""
    from plexa import draw, font, sprite

    font.init()
    face = font.Font(FONT, 16)
    texts = [f"{name:<10}{0:>10}" for name in ("score", "time", "lives", "ammo", "level") * 4]
    labels = [font.Label(face, t, (255, 255, 255), position=(8, 8 + 20 * i)) for i, t in enumerate(texts)]
    hud = sprite.Group(labels)
    tick = itertools.count()

    def hud_two_change():
        n = next(tick)
        for k in (n % 20, (n + 7) % 20):
            labels[k].text = f"{k:<10}{n:>10}"
        hud.draw(screen)

    def hud_all_change():
        n = next(tick)
        for k, label in enumerate(labels):
            label.text = f"{k:<10}{n:>10}"
        hud.draw(screen)

    def render_all():
        n = next(tick)
        for k in range(20):
            screen.blit(face.render(f"{k:<10}{n:>10}", True, (255, 255, 255)), (8, 8 + 20 * k))

    rows = []
    got = median_ms({"two": hud_two_change, "all": hud_all_change, "render": render_all})
    rows.append({"row": "HUD of 20 labels of 20 characters, 2 change a frame", "ms": got["two"],
                 "vs": f"Font.render + blit of all 20 {got['render']:.3f} ms "
                       f"({got['two'] / got['render']:.2f}x, bar <= 0.2)"})
    rows.append({"row": "HUD of 20 labels of 20 characters, all 20 change", "ms": got["all"],
                 "vs": f"Font.render + blit of all 20 {got['render']:.3f} ms "
                       f"({got['all'] / got['render']:.2f}x, bar <= 1.1)"})

    count = 5_000 if quick else 20_000
    rng = random.Random(5)
    effect = sprite.Particles(count, seed=5)
    effect.emit(count, (320, 240), speed=(20, 200), life=(10, 20), size=(4, 1),
                color=((255, 220, 120, 255), (255, 60, 20, 0)), gravity=(0, 30))
    effect.update(0.2)
    plain = [[320 + rng.uniform(-40, 40), 240 + rng.uniform(-40, 40), rng.uniform(-100, 100),
              rng.uniform(-100, 100), 0.0, rng.uniform(10, 20)] for _ in range(count)]

    def particles_frame():
        effect.update(1 / 600)
        effect.draw(screen)

    def python_frame():
        dt = 1 / 600
        for p in plain:
            p[3] += 30 * dt
            p[0] += p[2] * dt
            p[1] += p[3] * dt
            p[4] += dt
            t = p[4] / p[5]
            draw.circle(screen, (255, int(220 - 160 * t), int(120 - 100 * t), int(255 * (1 - t))),
                        (p[0], p[1]), (4 - 3 * t) / 2)

    got = median_ms({"particles": particles_frame, "python": python_frame})
    rows.append({"row": f"Particles, {count} on 640x480, update + draw", "ms": got["particles"],
                 "vs": f"draw.circle in a Python loop {got['python']:.2f} ms "
                       f"({got['python'] / got['particles']:.1f}x faster, bar >= 5); "
                       f"{count / got['particles'] * 16.7:,.0f} particles per 16.7 ms frame"})
    return rows


def event_get_operations(lib, sdl2):
    """100 queued key events read by event.get(), by SDL_PollEvent in C."""
    from plexa import event
    if not hasattr(event, "get"):
        return []
    queued = key_events(100)

    def queue():
        lib.SDL_PeepEvents(queued, 100, 0, 0, 0xFFFF)  # SDL_ADDEVENT
    event.get()
    variants = {"plexa": lambda: (queue(), event.get()), "raw C": ("poll_events", 100)}
    if sdl2:
        variants["PySDL2"] = lambda: (queue(), sdl2.ext.get_events())
    return [("event.get, 100 queued vs SDL_PollEvent loop (queueing included)", variants)]


PRESENT_SIZES = ((640, 480), (1280, 720))


def present_rows(rawc_path, rounds, batch_us):
    """display.present() on a private X server (Xvfb) against the C program
    drawing into its window's surface (zero copy); run in a child process
    whose SDL uses that server. Returns medians as measure() does."""
    import shutil
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        print("not measured (no Xvfb): display.present on an X server", file=sys.stderr)
        return {}
    # -displayfd lets the server pick a free display and tell us its number.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        # Wide enough for plexa's window and rawc's side by side (rawc.cpp).
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "4000x1600x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number.isdigit():
            print("not measured (Xvfb did not start): display.present", file=sys.stderr)
            return {}
        env = dict(os.environ, DISPLAY=f":{number}", SDL_VIDEODRIVER="x11")
        child = subprocess.run(
            [sys.executable, "-P", os.path.abspath(__file__), "--rawc", rawc_path,
             "--present-child", "--rounds", str(rounds), "--batch-us", str(batch_us)],
            env=env, capture_output=True, text=True, timeout=1800)
        print(child.stderr, end="", file=sys.stderr)
        if child.returncode != 0:
            print("display.present on Xvfb failed", file=sys.stderr)
            return {}
        return json.loads(child.stdout.splitlines()[-1])
    finally:
        server.terminate()
        server.wait(timeout=30)


def present_child(rawc_path, rounds, batch_us):
    """The child of present_rows: one size at a time, since the display has
    one window; prints the medians as one JSON line."""
    import plexa
    from plexa import display
    plexa.init()
    rawc = Rawc(rawc_path)
    medians = {}
    path = ""
    for w, h in PRESENT_SIZES:
        display.open((w, h))
        path = display._present_path()
        # The first frames of a new window wait for the server to map it.
        for _ in range(50):
            display.present()
        rawc.time("present_window", 50, w, h)
        ops = [(f"display.present {w}x{h} on Xvfb",
                {"plexa": display.present, "raw C": ("present_window", w, h)})]
        medians.update(measure(rawc, ops, rounds, batch_us))
    display.close()
    rawc.close()
    print(f"present on Xvfb: {path}", file=sys.stderr)
    print(json.dumps(medians))


# ---- growth ----------------------------------------------------------------------------

def fit(xs, ys):
    """Least-squares line and log-log exponent of cost against size."""
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
    lx = [math.log(x) for x in xs]
    ly = [math.log(y) for y in ys]
    mlx, mly = sum(lx) / n, sum(ly) / n
    exponent = (sum((a - mlx) * (b - mly) for a, b in zip(lx, ly))
                / sum((a - mlx) ** 2 for a in lx))
    return slope, my - slope * mx, exponent


def growth(rawc, tmp, paths, quick, rounds, batch_us):
    from plexa import font, picformats
    ours = font.Font(FONT, FONT_SIZE)
    white = (255, 255, 255)
    chars = (10, 100, 1000) if quick else (10, 100, 1000, 3000, 10000)
    wrapped = (64, 128) if quick else (256, 512, 1024, 2048)
    sizes = (256, 512) if quick else (256, 1024, 2048, 4096)
    series = [
        ("Font.render blended", "char", chars,
         lambda n: (lambda t=text_of(n): ours.render(t, True, white)),
         lambda n: ("render_blended", FONT, FONT_SIZE, text_file(tmp, n), 0)),
        ("Font.metrics", "char", chars,
         lambda n: (lambda t=text_of(n): ours.metrics(t)),
         lambda n: ("metrics", FONT, FONT_SIZE, text_file(tmp, n))),
        ("Font.render blended, wraplength 30", "char", wrapped,
         lambda n: (lambda t=text_of(n): ours.render(t, True, white, None, 30)),
         lambda n: ("render_blended", FONT, FONT_SIZE, text_file(tmp, n), 30)),
        ("load_extended PNG (path)", "Mpixel", sizes,
         lambda s: (lambda p=paths[f"png{s}"]: picformats.load_extended(p)),
         lambda s: ("load_path", paths[f"png{s}"])),
    ]
    results = []
    for name, unit, xs, ours_of, raw_of in series:
        ops = [(str(x), {"plexa": ours_of(x), "raw C": raw_of(x)}) for x in xs]
        medians = measure(rawc, ops, rounds, batch_us)
        scale = (lambda s: s * s / 1e6) if unit == "Mpixel" else (lambda n: n)
        row = {"operation": name, "unit": unit, "sizes": list(xs), "us": {}}
        for col in ("plexa", "raw C"):
            ys = [medians[str(x)][col] for x in xs]
            slope, intercept, exponent = fit([scale(x) for x in xs], ys)
            row["us"][col] = ys
            row[col] = {"us_per_unit": slope, "fixed_us": intercept, "exponent": exponent}
        results.append(row)
    return results


# ---- blend kernels ----------------------------------------------------------------------

KERNEL_SPRITE = 64
SCREEN_PIXELS = 640 * 480


def kernel_targets(rawc):
    """The forced kernel targets worth a row: AVX2 and the lowest SIMD one,
    plus AVX3 where the machine has it."""
    found = []
    for target in ("AVX3", "AVX2", "SSSE3"):
        try:
            rawc.time("kernel_fill", 1, target)
            found.append(target)
        except RuntimeError:
            pass
    return found


def kernel_operations(rawc, tmp):
    """The kernels at sprite level against SDL's blitter (all in C, one
    target forced per row), then blit's call cost and blits per item from
    Python against the C loop, and loaded against converted sprites."""
    from plexa import picformats
    from plexa.surface import Surface
    ops = []
    n = KERNEL_SPRITE
    for target in kernel_targets(rawc):
        ops.append((f"kernel alpha-over {n}² sprite, {target}",
                    {"plexa": ("kernel_over", target, n, n), "raw C": ("kernel_over", "sdl", n, n)}))
        ops.append((f"kernel colour key {n}² sprite, {target}",
                    {"plexa": ("kernel_key", target, n, n), "raw C": ("kernel_key", "sdl", n, n)}))
        ops.append((f"kernel fill 640x480, {target}",
                    {"plexa": ("kernel_fill", target), "raw C": ("kernel_fill", "sdl")}))
    ops.append(("memcpy 640x480x4 bytes (bandwidth)", {"raw C": ("memcpy", SCREEN_PIXELS * 4)}))

    dot_path = os.path.join(tmp, "dot.png")
    Image.new("RGBA", (1, 1), (200, 100, 50, 255)).save(dot_path)
    dot = picformats.load_extended(dot_path)
    screen = Surface((640, 480))
    # Opaque, as the C side's screen: blends onto transparent pixels take
    # the general rule, which no game's screen needs.
    screen.fill((20, 40, 60))
    ops.append(("Surface.blit 1x1 (call cost)",
                {"plexa": Bare(screen.blit, dot, (10, 10)), "raw C": ("blit", dot_path, 640, 480)}))

    count = 1000
    rng = np.random.default_rng(3)
    sprite = np.zeros((32, 32, 4), np.uint8)
    sprite[..., :3] = rng.integers(0, 256, (32, 32, 3))
    yy, xx = np.mgrid[0:32, 0:32]
    r = np.hypot(xx - 15.5, yy - 15.5) / 16
    sprite[..., 3] = np.clip((1 - r) / 0.2 * 255, 0, 255).astype(np.uint8)
    from plexa.interop import from_array
    ball = from_array(sprite)
    items = [(ball, ((i * 37) % 600, (i * 53) % 440)) for i in range(count)]

    def loop():
        blit = screen.blit
        for item in items:
            blit(*item)

    ops.append((f"{count} 32² alpha sprites, blits",
                {"plexa": lambda: screen.blits(items), "raw C": ("blit_loop", count, 32)}))
    ops.append((f"{count} 32² alpha sprites, blit per call",
                {"plexa": loop, "raw C": ("blit_loop", count, 32)}))

    sprite_path = os.path.join(tmp, "ball.png")
    Image.fromarray(sprite, "RGBA").save(sprite_path)
    loaded = picformats.load_extended(sprite_path)
    converted = loaded.convert("ARGB8888")
    ops.append((f"blit 32² sprite as loaded ({loaded.get_pixel_format_name()[16:]})",
                {"plexa": lambda: screen.blit(loaded, (10, 10)), "raw C": ("blit", sprite_path, 640, 480)}))
    ops.append(("blit 32² sprite converted (ARGB8888)",
                {"plexa": lambda: screen.blit(converted, (10, 10)),
                 "raw C": ("blit", sprite_path, 640, 480)}))
    return ops


def print_kernel_rows(medians):
    """Mpixel/s of the kernel rows beside SDL's and the copy bandwidth."""
    n = KERNEL_SPRITE * KERNEL_SPRITE
    rows = [(name, cols) for name, cols in medians.items() if name.startswith("kernel ")]
    if not rows:
        return
    print()
    print("blend kernels, Mpixel/s (plexa's kernel on the named target; raw C = SDL)")
    for name, cols in rows:
        pixels = SCREEN_PIXELS if "fill" in name else n
        ours, sdl = cols.get("plexa"), cols.get("raw C")
        print(f"  {name:<40} {pixels / ours:9.0f} {pixels / sdl:9.0f}   {sdl / ours:5.2f}×")
    copy = medians.get("memcpy 640x480x4 bytes (bandwidth)", {}).get("raw C")
    if copy:
        print(f"  {'memcpy (one read and one write stream)':<40} {SCREEN_PIXELS / copy:9.0f}")


# ---- output ----------------------------------------------------------------------------

def fmt(us):
    if us is None:
        return "—"
    if us >= 10_000:
        return f"{us / 1000:.1f} ms"
    if us >= 100:
        return f"{us:.0f} µs"
    if us >= 1:
        return f"{us:.2f} µs"
    return f"{us * 1000:.0f} ns"


def ratio(a, b):
    return f"{a / b:.2f}×" if a is not None and b else "—"


def print_table(medians, growth_rows):
    header = ("operation", *COLUMNS, "plexa/raw C", "plexa/PySDL2")
    rows = []
    for name, cols in medians.items():
        p = cols.get("plexa")
        rows.append((name, *(fmt(cols.get(c)) for c in COLUMNS),
                     ratio(p, cols.get("raw C")), ratio(p, cols.get("PySDL2"))))
    widths = [max(len(str(r[i])) for r in (header, *rows)) for i in range(len(header))]
    line = lambda r: "  ".join(str(v).ljust(w) if i == 0 else str(v).rjust(w)  # noqa: E731
                               for i, (v, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    print()
    print("growth (least-squares line over the sizes; exponent of the log-log fit, 1 = linear)")
    for g in growth_rows:
        sizes = ", ".join(map(str, g["sizes"]))
        for col in ("plexa", "raw C"):
            f = g[col]
            per = f["us_per_unit"]
            print(f"  {g['operation']:<36} {col:<6} {per:10.3f} µs per {g['unit']:<7}"
                  f" exponent {f['exponent']:.2f}   (sizes {sizes})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rawc", required=True, help="the built C program")
    parser.add_argument("--quick", action="store_true", help="three short rounds, small sizes")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 15, quick 3)")
    parser.add_argument("--present-child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--batch-us", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    # Both sides on one core: the C program, the X server and this driver
    # take turns (each waits for the other's answer), and on a machine whose
    # cores run at different speeds, one side would otherwise get the
    # faster one.
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    rounds = args.rounds or (3 if args.quick else 15)
    # Short batches over many rounds: a burst of load elsewhere on the
    # machine then spoils a few samples of every variant, not one median.
    batch_us = args.batch_us or (2_000 if args.quick else 5_000)
    if args.present_child:
        present_child(args.rawc, rounds, batch_us)
        return

    sdl2 = load_pysdl2()
    lib = sdl_lib()
    rawc = Rawc(args.rawc)
    with tempfile.TemporaryDirectory() as tmp:
        image_sizes = (256, 512) if args.quick else (256, 2048, 4096)
        paths = make_inputs(tmp, image_sizes)
        ops = operations(tmp, paths, sdl2, lib) + kernel_operations(rawc, tmp)
        medians = measure(rawc, ops, rounds, batch_us)
        medians.update(present_rows(args.rawc, rounds, batch_us))
        del ops
        gc.collect()
        growth_rows = growth(rawc, tmp, paths, args.quick, max(1, rounds // 3), batch_us)
        mixing = mixing_rate(tmp, args.quick)
        sprites = sprite_rows(paths, args.quick, rounds)
    rawc.close()
    pacing_rows = pacing(120 if args.quick else 600) if has_module("plexa.time") else []
    print(f"python {platform.python_version()}, {platform.machine()}, rounds {rounds}"
          f"{', quick' if args.quick else ''}; medians per call")
    print_table(medians, growth_rows)
    print_kernel_rows(medians)
    if pacing_rows:
        print()
        print("frame pacing at 60 fps, 4 ms of work per frame (error = |interval - 1/60 s|)")
        for row in pacing_rows:
            print(f"  {row['pacing']:<24} {row['frames']} frames: {row['fps']:6.2f} fps, "
                  f"median error {row['median_error_ms']:.3f} ms, "
                  f"99th percentile {row['p99_error_ms']:.3f} ms")
    if sprites:
        print()
        print("sprites (medians in ms, each beside its alternative in the same rounds)")
        for row in sprites:
            print(f"  {row['row']:<58} {row['ms']:8.2f} ms; {row['vs']}")
    if mixing:
        print()
        print(f"mixing, disk audio driver at full speed: 64 looping voices "
              f"{mixing['voices_64']:.0f} audio s per CPU s; open device, no voice "
              f"{mixing['idle']:.0f} audio s per CPU s")
        print(f"capture of the mix: 16 looping voices {mixing['voices_16']:.0f} audio s per CPU s, "
              f"with audio.capture() {mixing['voices_16_capture']:.0f} "
              f"(cost x{mixing['voices_16'] / mixing['voices_16_capture']:.3f})")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"python": platform.python_version(), "quick": args.quick,
                       "rounds": rounds, "unit": "microseconds per call",
                       "operations": medians, "growth": growth_rows,
                       "pacing": pacing_rows, "mixing_audio_s_per_cpu_s": mixing,
                       "sprites": sprites},
                      f, indent=1)


if __name__ == "__main__":
    main()
