"""100k iterations of each hot operation, checking that the process does not
grow and that no reference is leaked.

    python -P soak.py [--iterations N]

For each operation: a warm-up of N/10 iterations, then N more. After the
warm-up and at the end it records the resident set size, the live heap
(ASan's allocator count when running under the sanitizer, else mallinfo2),
the tracemalloc total of Python allocations, the number of objects the
collector tracks and sys.getrefcount of the inputs. Growth of RSS or of the
live heap over RSS_BOUND, any growth of the tracked objects beyond a small
slack, or any change of an input's reference count fails the run.
"""

import argparse
import ctypes
import gc
import io
import os
import pathlib
import sys
import tempfile
import time
import tracemalloc

RSS_BOUND = 16 << 20  # bytes over the N measured iterations
HEAP_BOUND = 1 << 20  # live heap bytes over the N measured iterations
OBJECT_SLACK = 50


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


_libc = ctypes.CDLL(None)
try:
    _asan_allocated = _libc.__sanitizer_get_current_allocated_bytes
    _asan_allocated.restype = ctypes.c_size_t
except AttributeError:
    _asan_allocated = None


class MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                 "fordblks", "keepcost")]


def heap():
    if _asan_allocated is not None:
        return _asan_allocated()
    _libc.mallinfo2.restype = MallInfo2
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def operations(tmp):
    from PIL import Image
    import numpy

    from plexa import base, display, event, font, interop, key, picformats
    from plexa.arrayport import ArrayPort
    from plexa.surface import Surface

    base.init()
    font.init()
    f = font.Font(None, 16)
    text = "Soak test"
    color = (200, 100, 50)
    png = tmp / "soak.png"
    Image.new("RGBA", (8, 6), (1, 2, 3, 4)).save(png)
    png_bytes = png.read_bytes()
    target = Surface((8, 6))
    sink = io.BytesIO()

    def save_png():
        sink.seek(0)
        sink.truncate()
        picformats.save_extended(target, sink, "png")

    def export():
        port = ArrayPort(target)
        numpy.asarray(port)[0, 0]

    def lock():
        target.lock()
        target.unlock()

    from plexa import event
    from plexa import time as ptime
    from plexa.mask import Mask
    from plexa.rect import Rect

    rects = [Rect(i * 7 % 500, i * 13 % 500, 20, 20) for i in range(200)]
    probe = Rect(250, 250, 30, 30)
    ring, dot = Mask((64, 64), True), Mask((16, 16), True)
    payload = {"soak": [1, 2, 3]}
    sprite = Surface((4, 4))

    def post_read():
        event.post("soak", payload=payload, n=1)
        event.get()

    def post_discarded():
        event.post("soak", payload=payload)
        event.pump()

    posts = [0]

    def post_dropped_by_quit():
        # Never read: every 100 calls the queue is dropped with them in it.
        event.post("soak", payload=payload)
        posts[0] += 1
        if posts[0] % 100 == 0:
            base.quit()
            base.init()

    def timer_cycle():
        # SDL keeps a cancelled timer until it is due: a short interval lets
        # it go soon.
        ptime.cancel_timer(ptime.set_timer("soak", 0.001, payload=payload))
        event.pump()

    audio_posts = [0]

    def post_dropped_by_audio_close():
        # Audio alone holds SDL's events: every 1 000 calls its close drops
        # the queue with the posted events (and a one-shot timer's) in it.
        from plexa import audio

        if audio_posts[0] == 0:
            base.quit()
            audio.open()
        event.post("soak", payload=payload)
        audio_posts[0] += 1
        if audio_posts[0] % 1000 == 0:
            ptime.set_timer("soak", 0.001, repeat=False, payload=payload)
            time.sleep(0.005)
            audio.close()
            audio.open()

    # What a game does each frame: clear the screen, draw text on it, show
    # it, read the events, look at the pixels.
    screen = display.open((64, 48))
    label = f.render(text, True, color)

    def frame():
        screen.fill((0, 0, 40))
        screen.blit(label, (2, 2))
        display.present()
        event.post_key(4)
        event.get()

    # Sprites: a group drawn turned and collided, particles, a label whose
    # text changes (so it renders every time).
    from plexa import sprite as sprites

    turned = sprites.Group([sprites.Sprite(sprite, (i * 3.5, 2.25), angle=i * 40, scale=1.5) for i in range(4)])
    camera = sprites.Camera((4, 4), zoom=1.5)
    burst = sprites.Particles(64, seed=1)
    hud = font.Label(f, text, color)
    texts = [text, text + "!"]

    def sprite_frame():
        turned.draw(target, camera=camera)
        turned.collide(turned, kind="mask")
        turned.update(0.01)

    def particle_frame():
        burst.emit(4, (4, 3), life=0.05, size=(3, 1))
        burst.update(0.01)
        burst.draw(target)

    def label_frame():
        hud.text = texts[hud.text == text]
        hud.image

    # Fire and forget: each Sound is referenced only by its voice, and must
    # go once the voice ends (or at once when every voice is busy).
    from plexa import audio

    audio.open(48000, 2, 256)
    blip = numpy.zeros((64, 2), numpy.int16)
    blip[:, :] = 1000

    def fire_and_forget():
        audio.Sound.from_samples(blip).play()
        event.pump()

    return [
        ("sprite-draw-collide", sprite_frame, (turned, camera, target)),
        ("particles", particle_frame, (burst, target)),
        ("label-text", label_frame, (hud, f)),
        ("sound-fire-and-forget", fire_and_forget, (blip,)),
        ("rect-collide-list", lambda: probe.collide_all(rects), (probe, rects)),
        ("blit-fill-rects", lambda: (target.blit(sprite, (2, 2)), target.fill(color, probe)),
         (target, sprite, probe, color)),
        ("mask-overlap", lambda: (ring.overlap_area(dot, (20, 30)), ring.overlap(dot, (-3, 50))),
         (ring, dot)),
        ("event-post-read", post_read, (payload,)),
        ("event-post-discarded", post_discarded, (payload,)),
        ("timer-set-cancel", timer_cycle, (payload,)),
        ("render", lambda: f.render(text, True, color), (f, text, color)),
        ("render-shaded-wrapped", lambda: f.render(text, False, color, (0, 0, 0), 30), (f, text, color)),
        ("size", lambda: f.size(text), (f, text)),
        ("metrics", lambda: f.metrics(text), (f, text)),
        ("load-png-path", lambda: picformats.load_extended(str(png)), (png,)),
        ("load-png-bytesio", lambda: picformats.load_extended(io.BytesIO(png_bytes), "png"), (png_bytes,)),
        ("save-png", save_png, (target, sink)),
        ("arrayport-numpy", export, (target,)),
        ("lock-unlock", lock, (target,)),
        ("get-pressed", key.get_pressed, ()),
        ("key-name", lambda: key.name(97), ()),
        ("frame", frame, (screen, label)),
        ("frame-to-array", lambda: interop.to_array(screen), (screen,)),
        # Last: their quits close the display the frame above draws on.
        ("event-post-dropped-by-quit", post_dropped_by_quit, (payload,)),
        ("event-post-dropped-by-audio-close", post_dropped_by_audio_close, (payload,)),
    ]


def soak(name, op, inputs, n):
    for _ in range(max(n // 10, 1000)):
        op()
    gc.collect()
    refs = [sys.getrefcount(x) for x in inputs]
    r0, h0, t0, o0 = rss(), heap(), tracemalloc.get_traced_memory()[0], len(gc.get_objects())
    start = time.monotonic()
    for _ in range(n):
        op()
    wall = time.monotonic() - start
    gc.collect()
    r1, h1, t1, o1 = rss(), heap(), tracemalloc.get_traced_memory()[0], len(gc.get_objects())
    refs_after = [sys.getrefcount(x) for x in inputs]
    problems = []
    if r1 - r0 > RSS_BOUND:
        problems.append(f"RSS grew {r1 - r0} bytes")
    if h1 - h0 > HEAP_BOUND:
        problems.append(f"live heap grew {h1 - h0} bytes")
    if t1 - t0 > HEAP_BOUND:
        problems.append(f"Python allocations grew {t1 - t0} bytes")
    if o1 - o0 > OBJECT_SLACK:
        problems.append(f"{o1 - o0} more tracked objects")
    if refs_after != refs:
        problems.append(f"input reference counts {refs} -> {refs_after}")
    print(f"  {name}: {n} iterations in {wall:.1f}s, RSS {r1 - r0:+d} B, heap {h1 - h0:+d} B, "
          f"python {t1 - t0:+d} B, objects {o1 - o0:+d}" + ("  FAIL " + "; ".join(problems) if problems else ""),
          flush=True)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iterations", type=int, default=100_000)
    ap.add_argument("--only", default=None)
    args = ap.parse_args()
    tracemalloc.start(1)
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="plexa-soak-"))
    failed = []
    start = time.monotonic()
    ops = operations(tmp)
    for name, op, inputs in ops:
        if args.only and not name.startswith(args.only):
            continue
        if soak(name, op, inputs, args.iterations):
            failed.append(name)
    print(f"soak: operations={len(ops)} iterations={args.iterations} each, threads=1, "
          f"RSS bound={RSS_BOUND >> 20} MiB, heap bound={HEAP_BOUND >> 20} MiB per operation, "
          f"seconds={time.monotonic() - start:.0f}, failed={failed or 'none'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
