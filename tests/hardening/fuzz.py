"""Seeded mutation fuzzing of image bytes (load_extended, _load_animation,
_load_sized_svg), font bytes (Font + render, size, metrics) and sound bytes
(audio.Sound + play, music.load + play, in every format the tools here make).

    python -P fuzz.py [--seconds N] [--seed S] [--workers W] [--out DIR]

Inputs run in child worker processes; a worker that dies takes the input it
was on with it: that input is saved under DIR with the crash report. A crash
whose signature is listed in tests/known_crashes/known.json (crashes inside
SDL_image itself, see README "Known issues") is counted and skipped; any
other crash fails the run.
"""

import argparse
import io
import json
import os
import pathlib
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
KNOWN = HERE.parent / "known_crashes"
DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")

SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="12" height="10" viewBox="0 0 12 10">'
       b'<rect x="1" y="1" width="8" height="6" fill="#c03"/><circle cx="6" cy="5" r="3" '
       b'stroke="blue" fill="none"/><path d="M0 0 L12 10 Z" stroke="green"/></svg>')

XPM = b"""/* XPM */
static char * x_xpm[] = {
"6 4 3 1",
" \tc None",
".\tc #FF0000",
"+\tc blue",
" ..++ ",
".++.. ",
"++..++",
"  ..  "};
"""


def image_seeds():
    from PIL import Image

    im = Image.new("RGBA", (9, 7))
    im.putdata([(x * 28, y * 36, (x * y * 17) % 256, 128 + x) for y in range(7) for x in range(9)])
    seeds = {}
    for fmt, mode, ext, opts in [
        ("PNG", "RGBA", "png", {}), ("PNG", "P", "png", {}), ("JPEG", "RGB", "jpg", {"quality": 80}),
        ("BMP", "RGB", "bmp", {}), ("GIF", "P", "gif", {}), ("TGA", "RGBA", "tga", {}),
        ("TIFF", "RGBA", "tif", {}), ("WEBP", "RGBA", "webp", {"lossless": True}),
        ("PCX", "RGB", "pcx", {}), ("PPM", "RGB", "pnm", {}), ("ICO", "RGBA", "ico", {}),
    ]:
        out = io.BytesIO()
        im.convert(mode).save(out, fmt, **opts)
        seeds[f"{ext}-{mode.lower()}"] = (ext, out.getvalue())
    frames = [im.convert("P"), im.rotate(90).convert("P")]
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], duration=[30, 50], loop=0)
    seeds["gif-animated"] = ("gif", out.getvalue())
    out = io.BytesIO()
    im.save(out, "WEBP", save_all=True, append_images=[im.rotate(90)], duration=40)
    seeds["webp-animated"] = ("webp", out.getvalue())
    seeds["svg"] = ("svg", SVG)
    seeds["xpm"] = ("xpm", XPM)
    return seeds


def font_seeds():
    import plexa

    packaged = pathlib.Path(plexa.__file__).with_name("freesansbold.ttf")
    seeds = {"ttf-packaged": ("ttf", packaged.read_bytes())}
    if DEJAVU.exists():
        seeds["ttf-dejavu"] = ("ttf", DEJAVU.read_bytes())
    return seeds


def _tone_wav(seconds=0.1, rate=48000):
    import math
    import struct
    import wave

    out = io.BytesIO()
    with wave.open(out, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(i / 7.0))) * 2
                               for i in range(int(seconds * rate))))
    return out.getvalue()


# Encoders of the test tools (sox, opusenc), by extension; missing tools
# leave their format out.
SOUND_ENCODERS = {
    "flac": ["sox", "{wav}", "{out}"],
    "ogg": ["sox", "{wav}", "-C", "3", "{out}"],
    "mp3": ["sox", "{wav}", "-C", "128", "{out}"],
    "opus": ["opusenc", "--quiet", "{wav}", "{out}"],
}


def sound_seeds():
    import shutil

    wav = _tone_wav()
    seeds = {"wav": ("wav", wav)}
    folder = pathlib.Path(tempfile.mkdtemp(prefix="plexa-fuzz-sound-"))
    (folder / "seed.wav").write_bytes(wav)
    for ext, command in SOUND_ENCODERS.items():
        if shutil.which(command[0]) is None:
            continue
        out = folder / f"seed.{ext}"
        args = [a.format(wav=folder / "seed.wav", out=out) for a in command]
        if subprocess.run(args, capture_output=True, timeout=60).returncode == 0:
            seeds[ext] = (ext, out.read_bytes())
    shutil.rmtree(folder)
    return seeds


INTERESTING = [0, 1, 0x7F, 0x80, 0xFF, 0xFE, 0x40]


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 4, 8])):
        if not data:
            data += bytes([rng.randrange(256)])
        op = rng.randrange(7)
        # Headers hold most of the structure: aim half the edits there.
        limit = len(data) if rng.random() < 0.5 else min(len(data), 512)
        pos = rng.randrange(limit)
        if op == 0:
            data[pos] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[pos] = rng.choice(INTERESTING)
        elif op == 2:
            end = min(len(data), pos + 4)
            data[pos:end] = rng.choice([b"\xff\xff\xff\xff", b"\0\0\0\0", b"\x7f\xff\xff\xff", b"\x80\0\0\0"])[: end - pos]
        elif op == 3:
            del data[pos:pos + rng.randrange(1, 64)]
        elif op == 4:
            chunk = data[pos:pos + rng.randrange(1, 64)]
            data[pos:pos] = chunk * rng.randrange(1, 4)
        elif op == 5:
            data = data[: max(1, pos)]
        else:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16)))
    return bytes(data)


# ---- worker -------------------------------------------------------------------

def worker():
    """Reads 'path kind ext' lines, runs each input, answers 'ok'."""
    from plexa import audio, base, font, music, picformats

    base.init()
    font.init()
    audio.open()
    for line in sys.stdin:
        path, kind, ext = line.split()
        data = pathlib.Path(path).read_bytes()
        try:
            if kind == "sound":
                # Music decodes while it plays, on the audio thread: it plays
                # a little before it stops.
                try:
                    music.load(io.BytesIO(data))
                    music.play()
                    time.sleep(0.005)
                    music.get_position()
                except Exception:
                    pass
                finally:
                    music.unload()
                sound = audio.Sound(io.BytesIO(data), ext)
                channel = sound.play()
                memoryview(sound).tobytes()
                if channel is not None:
                    channel.stop()
            elif kind == "font":
                f = font.Font(io.BytesIO(data), 14)
                f.render("Hello, w\u00f6rld \ufb01 \u0416", True, (10, 20, 30))
                f.render("Wrap me\nplease", False, (1, 2, 3), (200, 200, 200), 40)
                f.size("Hello")
                f.metrics("Ag\u00e9")
                f.bold = True
                f.outline = 1
                f.render("x", True, (0, 0, 0))
            else:
                picformats.load_extended(io.BytesIO(data), ext)
                if ext in ("gif", "webp"):
                    picformats._load_animation(io.BytesIO(data), ext)
                if ext == "svg":
                    picformats._load_sized_svg(io.BytesIO(data), (20, 16))
        except SystemError as e:
            print(f"systemerror {e}", flush=True)
            continue
        except Exception:
            pass
        print("ok", flush=True)


# ---- parent -------------------------------------------------------------------

FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ (?:in (\S+) )?\s*\(?([^()\s]+?)(\+0x[0-9a-f]+)?\)?$", re.M)


def signature(report):
    """The crash's innermost frames in shared libraries, up to the first frame
    of plexa (which has a source location) or of the interpreter: each as
    library:function, or library+offset where the library exports no name."""
    frames = []
    for m in FRAME.finditer(report):
        func, where, offset = m.groups()
        lib = os.path.basename(where)
        if not where.startswith(("/lib", "/usr/lib")) or lib.startswith("python"):
            break
        if func and func.startswith(("__interceptor_", "__asan", "__sanitizer")):
            continue
        frames.append(f"{lib}:{func}" if func else f"{lib}{offset}")
    return frames[:3]


def load_known():
    path = KNOWN / "known.json"
    return json.loads(path.read_text()) if path.exists() else []


def is_known(ext, frames, known):
    for entry in known:
        if entry["format"] == ext and frames[: len(entry["frames"])] == entry["frames"] and frames:
            return entry
    return None


class Worker:
    def __init__(self, logdir, n):
        self.logdir, self.n, self.proc = logdir, n, None

    def start(self):
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        # Each worker's sanitizer reports go to its own files; the crash report
        # is read back from there.
        opts = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("log_path")]
        # An impossible allocation size gives null, as the C library's
        # allocator does, rather than the sanitizer's abort: decoders check.
        # Above 2 GiB counts as impossible: a mutated header can ask for
        # tens of GiB that the sanitizer would hand out, and two workers
        # touching them bring the kernel's OOM killer, not a finding.
        env["ASAN_OPTIONS"] = ":".join(opts + [f"log_path={self.logdir}/w{self.n}", "handle_abort=1",
                                               "allocator_may_return_null=1",
                                               "max_allocation_size_mb=2048"])
        # Standard error goes to a file: decoders write notes there (mpg123
        # one per bad frame), and an unread pipe would fill and stall the worker.
        self.err = open(pathlib.Path(self.logdir) / f"stderr-{self.n}.txt", "w+", errors="replace")
        self.proc = subprocess.Popen([sys.executable, "-P", __file__, "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True, env=env)

    def run(self, path, kind, ext):
        """'ok', 'systemerror ...' or ('crash', report)."""
        if self.proc is None or self.proc.poll() is not None:
            self.start()
        try:
            self.proc.stdin.write(f"{path} {kind} {ext}\n")
            self.proc.stdin.flush()
            answer = self.proc.stdout.readline().strip()
        except BrokenPipeError:
            answer = ""
        if answer:
            return answer
        self.proc.wait()
        self.err.seek(0)
        err = self.err.read()
        self.err.close()
        self.proc = None
        reports = ""
        for f in pathlib.Path(self.logdir).glob(f"w{self.n}.*"):
            reports += f.read_text(errors="replace")
            f.unlink()
        return ("crash", reports + err[-4000:])

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait()
        if self.proc is not None:
            self.err.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--seconds", type=float, default=150)
    ap.add_argument("--seed", type=int, default=20240610)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--out", default=None)
    ap.add_argument("--only", default=None, help="seed name prefix")
    args = ap.parse_args()
    if args.worker:
        worker()
        return
    sys.path.insert(0, str(HERE))
    seeds = [(name, "image", ext, data) for name, (ext, data) in image_seeds().items()]
    seeds += [(name, "font", ext, data) for name, (ext, data) in font_seeds().items()]
    seeds += [(f"sound-{name}", "sound", ext, data) for name, (ext, data) in sound_seeds().items()]
    if args.only:
        seeds = [s for s in seeds if s[0].startswith(args.only)]
    out = pathlib.Path(args.out or tempfile.mkdtemp(prefix="plexa-fuzz-"))
    out.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="plexa-fuzz-work-"))
    known = load_known()
    rng = random.Random(args.seed)
    lock = threading.Lock()
    stats = {"inputs": 0, "known": 0, "new": [], "systemerror": []}
    deadline = time.monotonic() + args.seconds
    counter = iter(range(10**9))

    def next_input():
        with lock:
            i = next(counter)
            name, kind, ext, data = seeds[i % len(seeds)]
            # Fonts cost more per input: one font input per three images.
            if kind == "font" and rng.random() < 0.66:
                name, kind, ext, data = seeds[rng.randrange(len(seeds))]
            mutated = mutate(data, rng) if i >= len(seeds) else data
        return i, name, kind, ext, mutated

    def drive(n):
        w = Worker(work, n)
        while time.monotonic() < deadline:
            i, name, kind, ext, data = next_input()
            path = work / f"in-{n}.{ext}"
            path.write_bytes(data)
            answer = w.run(path, kind, ext)
            with lock:
                stats["inputs"] += 1
                if answer == "ok":
                    continue
                saved = out / f"{name}-{i}.{ext}"
                saved.write_bytes(data)
                if isinstance(answer, str):
                    stats["systemerror"].append(f"{saved}: {answer}")
                    continue
                frames = signature(answer[1])
                entry = is_known(ext, frames, known)
                if entry is not None:
                    stats["known"] += 1
                    saved.unlink()
                else:
                    saved.with_suffix(".report").write_text(answer[1])
                    stats["new"].append(f"{saved} {frames}")
        w.stop()

    start = time.monotonic()
    threads = [threading.Thread(target=drive, args=(n,)) for n in range(args.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    print(f"fuzz: inputs={stats['inputs']} seeds={len(seeds)} workers={args.workers} "
          f"seconds={wall:.0f} known_sdl_image_crashes={stats['known']} new_crashes={len(stats['new'])} "
          f"system_errors={len(stats['systemerror'])}")
    for line in stats["new"] + stats["systemerror"]:
        print("FAIL", line)
    sys.exit(1 if stats["new"] or stats["systemerror"] else 0)


if __name__ == "__main__":
    main()
