"""Four threads mixing renders, loads, saves, exports and font.quit()/init();
then a game's frame loop on the main thread (draw, present, read events,
now and then plexa.quit()/init()) while workers draw onto the screen, wait
for events and post them.

    python -P stress.py [--iterations N] [--threads T] [--seed S] [--frames F]

Each thread runs N operations drawn with its own seeded generator. Errors
that the package reports for a state another thread caused (a font of an
earlier font.init(), font system not initialised) are expected; anything
else, a SystemError, a crash, or RSS growth over RSS_BOUND after the warm-up
fails the run.
"""

import argparse
import io
import os
import pathlib
import random
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

RSS_BOUND = 64 << 20
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iterations", type=int, default=5000)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--frames", type=int, default=1500)
    args = ap.parse_args()

    import numpy
    from PIL import Image

    import plexa
    from plexa import base, font, picformats
    from plexa.arrayport import ArrayPort
    from plexa.surface import Surface

    base.init()
    font.init()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="plexa-stress-"))
    png = tmp / "in.png"
    Image.new("RGBA", (16, 12), (9, 8, 7, 6)).save(png)
    png_bytes = png.read_bytes()
    gif = io.BytesIO()
    Image.new("P", (8, 8)).save(gif, "GIF")
    gif_bytes = gif.getvalue()
    shared = Surface((32, 24))
    packaged = pathlib.Path(plexa.__file__).with_name("freesansbold.ttf")
    font_bytes = packaged.read_bytes()
    def open_font(rng):
        source = rng.choice([None, DEJAVU, str(packaged), io.BytesIO(font_bytes)])
        return font.Font(source, rng.choice([10, 14, 20]))

    def quit_init():
        font.quit()
        font.init()

    errors = []
    counts = {}
    expected = (base.error, RuntimeError)

    def run(n):
        rng = random.Random(args.seed * 100 + n)
        f = None
        for i in range(args.iterations):
            op = rng.choice(["render", "render", "size", "load", "load-bytes", "animation", "save",
                             "export", "lock", "quit-init" if rng.random() < 0.1 else "render"])
            try:
                if op in ("render", "size"):
                    if f is None or rng.random() < 0.05:
                        f = open_font(rng)
                    if op == "render":
                        s = f.render("Thread %d" % n, rng.random() < 0.5, (255, 0, 0), None, rng.choice([0, 40]))
                        s.get_size()
                    else:
                        f.size("stress")
                elif op == "load":
                    picformats.load_extended(str(png))
                elif op == "load-bytes":
                    picformats.load_extended(io.BytesIO(png_bytes), "png")
                elif op == "animation":
                    picformats._load_animation(io.BytesIO(gif_bytes), "gif")
                elif op == "save":
                    picformats.save_extended(shared, io.BytesIO(), rng.choice(["png", "jpg"]))
                elif op == "export":
                    a = numpy.asarray(ArrayPort(shared))
                    a[0, 0] = i
                elif op == "lock":
                    shared.lock()
                    shared.unlock()
                else:
                    quit_init()
                counts[op] = counts.get(op, 0) + 1
            except SystemError as e:
                errors.append(f"thread {n} {op}: SystemError {e}")
            except expected:
                # Another thread quit the font module: this font is stale.
                f = None
            except Exception as e:  # noqa: BLE001
                errors.append(f"thread {n} {op}: {type(e).__name__}: {e}")

    # Warm-up on one thread, so the RSS bound measures the mixed run only.
    saved = args.iterations
    args.iterations = 200
    run(99)
    args.iterations = saved
    r0 = rss()
    start = time.monotonic()
    threads = [threading.Thread(target=run, args=(n,)) for n in range(args.threads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    grown = rss() - r0
    if grown > RSS_BOUND:
        errors.append(f"RSS grew {grown} bytes")
    total = args.threads * args.iterations
    print(f"stress: threads={args.threads} iterations={args.iterations} each, calls={total} "
          f"({', '.join(f'{k}={v}' for k, v in sorted(counts.items()))}), RSS {grown / 2**20:+.1f} MiB "
          f"(bound {RSS_BOUND >> 20} MiB), seconds={wall:.0f}, errors={len(errors)}")
    errors += frame_loop(args)
    for e in errors[:20]:
        print("FAIL", e)
    sys.exit(1 if errors else 0)


def frame_loop(args):
    """The main thread runs frames; workers draw onto the screen, wait for
    and post events. Errors for a state another thread caused (plexa quit,
    the display closed or reopened) are expected."""
    import plexa
    from plexa import base, display, event, font
    from plexa.surface import Surface

    plexa.init()
    errors = []
    counts = {}
    stop = threading.Event()

    def count(op):
        counts[op] = counts.get(op, 0) + 1

    def worker(n):
        rng = random.Random(args.seed * 1000 + n)
        sprite = Surface((12, 8))
        while not stop.is_set():
            op = rng.choice(["draw", "draw", "text", "wait", "post"])
            try:
                if op == "draw":
                    sprite.fill((rng.randrange(256), 0, 0, rng.randrange(256)))
                    screen = display.get_screen()
                    if screen is not None:
                        screen.blit(sprite, (rng.randrange(-8, 64), rng.randrange(-8, 48)))
                elif op == "text":
                    label = font.Font(None, 12).render("worker", True, (255, 255, 0))
                    sprite.blit(label, (0, 0))
                elif op == "wait":
                    event.wait(rng.choice([0, 0.002, 0.01]))
                else:
                    event.post_key(rng.randrange(4, 30), rng.random() < 0.5)
                count(op)
            except base.error:
                count(op + "-refused")
            except Exception as e:  # noqa: BLE001
                errors.append(f"worker {n} {op}: {type(e).__name__}: {e}")

    r0 = rss()
    start = time.monotonic()
    workers = [threading.Thread(target=worker, args=(n,)) for n in range(max(args.threads - 1, 1))]
    for w in workers:
        w.start()
    rng = random.Random(args.seed)
    events = 0
    try:
        for i in range(args.frames):
            try:
                if i % 100 == 99:
                    plexa.quit()
                    plexa.init()
                    count("restart")
                elif i % 25 == 24:
                    display.close()
                    count("close")
                screen = display.get_screen() or display.open((64, 48))
                screen.fill((0, 0, rng.randrange(256)))
                display.present()
                events += len(event.get())
                event.poll()
                count("frame")
            except base.error:
                count("frame-refused")
            except Exception as e:  # noqa: BLE001
                errors.append(f"frame {i}: {type(e).__name__}: {e}")
    finally:
        stop.set()
        for w in workers:
            w.join()
    wall = time.monotonic() - start
    grown = rss() - r0
    if grown > RSS_BOUND:
        errors.append(f"frame loop: RSS grew {grown} bytes")
    plexa.quit()
    print(f"stress frames: frames={args.frames} workers={len(workers)} events={events} "
          f"({', '.join(f'{k}={v}' for k, v in sorted(counts.items()))}), RSS {grown / 2**20:+.1f} MiB "
          f"(bound {RSS_BOUND >> 20} MiB), seconds={wall:.0f}, errors={len(errors)}")
    return errors


if __name__ == "__main__":
    main()
