"""Smoke test of a repaired wheel on a machine whose own SDL, image, audio,
font, X11 and glib libraries are hidden (run by scripts/test.sh in a mount
namespace): every module imports, text renders to PNG with the packaged font,
each image format loads, sounds decode and play through SDL's disk driver, a
dummy display presents, and no bundled library is GPL-only.

    python -P wheel_isolated_smoke.py FIXTURES OUT

FIXTURES holds image.webp, image.gif, tone.ogg, tone.flac, tone.mp3,
tone.opus (made outside the namespace, by Pillow, sox and opusenc).
"""

import array
import importlib
import importlib.metadata
import os
import pkgutil
import re
import sys
import wave

fixtures, out = sys.argv[1], sys.argv[2]
recording = os.path.join(out, "speakers.raw")
os.environ.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
                  SDL_DISKAUDIOFILE=recording, SDL_DISKAUDIODELAY="0")

import plexa  # noqa: E402

folder = os.path.dirname(plexa.__file__)
assert "site-packages" in folder, f"not an installed copy: {folder}"

# Every module imports without the hidden libraries.
modules = sorted(m.name for m in pkgutil.iter_modules([folder]) if not m.name.startswith("_"))
for name in modules:
    importlib.import_module(f"plexa.{name}")
from plexa import audio, display, font, image  # noqa: E402

# Libraries licensed for bundling: an expression passes if one of its
# alternatives is on the list.
ALLOWED = {"Zlib", "MIT", "BSD-2-Clause", "BSD-3-Clause", "Libpng", "libpng-2.0", "FTL",
           "MIT-Modern-Variant", "bzip2-1.0.6", "Apache-2.0", "ISC", "LGPL-2.1-or-later", "LGPL-2.1-only",
           "Public-Domain"}
dist = importlib.metadata.distribution("plexa")
table = {}
for line in dist.read_text("licenses/BUNDLED").splitlines():
    if line.strip() and not line.startswith("#"):
        soname, rest = line.split(None, 1)
        *licence, package = rest.split()
        table[soname] = (" ".join(licence), package)
libs = os.path.join(os.path.dirname(folder), "plexa.libs")
bundled = sorted(os.listdir(libs))
assert bundled, "the wheel bundles no library"
for name in bundled:
    soname = re.sub(r"-[0-9a-f]{8}\.", ".", name, count=1)
    assert soname in table, f"{name} has no licence entry"
    licence, package = table[soname]
    alternatives = [a.strip("() ") for a in licence.split(" OR ")]
    assert any(a in ALLOWED for a in alternatives), f"{name}: {licence} is not allowed"
    texts = [f for f in dist.files if str(f).startswith(f"plexa-{dist.version}.dist-info/licenses/{package}/")]
    assert texts, f"no licence text for {package} ({name})"
    print(f"  {name:34} {licence:28} {package}")
licence_files = dist.metadata.get_all("License-File") or []
assert "BUNDLED" in licence_files, licence_files

plexa.init()
try:
    # Text to PNG with the packaged font, and back.
    text = font.Font(None, 32).render("plexa", True, (255, 255, 255), (0, 0, 64))
    png = os.path.join(out, "text.png")
    image.save(text, png)
    again = image.load(png)
    assert again.get_size() == text.get_size() and again.get_at((0, 0)) == (0, 0, 64, 255)
    w, h = text.get_size()
    assert any(again.get_at((x, h // 2))[0] > 200 for x in range(w)), "no text drawn"

    # Image formats: PNG and JPEG written here, the others made outside.
    jpg = os.path.join(out, "text.jpg")
    image.save(text, jpg)
    svg = os.path.join(out, "box.svg")
    with open(svg, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">'
                '<rect width="20" height="10" fill="#ff0000"/></svg>')
    loaded = {
        "png": image.load(png),
        "jpg": image.load(jpg),
        "svg": image.load(svg),
        "svg sized": image.load(svg, size=(40, 20)),
        "webp": image.load(os.path.join(fixtures, "image.webp")),
        "gif": image.load(os.path.join(fixtures, "image.gif")),
    }
    assert loaded["jpg"].get_size() == text.get_size()
    assert loaded["svg"].get_size() == (20, 10) and loaded["svg sized"].get_size() == (40, 20)
    assert loaded["svg"].get_at((5, 5))[:3] == (255, 0, 0)
    for name in ("webp", "gif"):
        r, g, b, _ = loaded[name].get_at((2, 2))
        assert loaded[name].get_size() == (16, 8) and r < 30 and g > 200 and b < 30, (name, r, g, b)

    # A dummy display shows a frame.
    screen = display.open((64, 48), "smoke")
    assert display.get_driver() == "dummy"
    screen.fill((10, 20, 30))
    screen.blit(text, (0, 0))
    try:
        from plexa import sprite
    except ImportError:
        sprite = None
    if sprite is not None and hasattr(sprite, "Sprite") and hasattr(sprite, "Group"):
        group = sprite.Group([sprite.Sprite(loaded["webp"], (32.0, 24.0), angle=30.0)])
        changed = group.draw(screen)
        assert changed.width > 0 and changed.height > 0, changed
        print("  sprite frame drawn")
    display.present()
    display.close()

    # Sounds: every decoder, and one played through the disk driver.
    audio.open(48000, 2, 512)
    rate = 48000
    wav = os.path.join(out, "tone.wav")
    with wave.open(wav, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(rate)
        frames = bytearray()
        for i in range(rate // 4):
            v = (8000 if (i // 50) % 2 else -8000).to_bytes(2, "little", signed=True)
            frames += v + v
        f.writeframes(bytes(frames))
    sounds = {"wav": audio.Sound(wav)}
    for ext in ("ogg", "flac", "mp3", "opus"):
        sounds[ext] = audio.Sound(os.path.join(fixtures, f"tone.{ext}"))
    for ext, sound in sounds.items():
        assert 0.2 < sound.length < 0.4, (ext, sound.length)
    channel = sounds["ogg"].play()
    import time
    deadline = time.monotonic() + 20
    while channel.is_playing() and time.monotonic() < deadline:
        time.sleep(0.01)
    audio.close()
    # The driver writes silence as fast as it can before and after the
    # sound: count the loud samples, not their share.
    samples = array.array("h")
    with open(recording, "rb") as f:
        samples.frombytes(f.read())
    loud = sum(1 for v in samples if abs(v) > 1000)
    assert loud > 2 * rate // 10, f"the recording is silent ({loud} loud samples)"
finally:
    plexa.quit()

# Nothing was loaded from the system for SDL, images, sound, fonts, X11 or glib.
with open("/proc/self/maps") as f:
    mapped = {line.split()[-1] for line in f if ".so" in line}
system = [m for m in mapped if re.search(r"/(libSDL2|libfreetype|libharfbuzz|libpng|libjpeg|libwebp"
                                          r"|libogg|libopus|libvorbis|libFLAC|libX|libxcb|libglib)", m)
          and "plexa.libs" not in m]
assert not system, system
print(f"isolated wheel smoke test passed: plexa {plexa.__version__} on Python "
      f"{sys.version.split()[0]} ({sys.executable}), {len(bundled)} bundled libraries, "
      f"modules: {', '.join(modules)}")
