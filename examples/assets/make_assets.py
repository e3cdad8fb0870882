"""Makes the sample pictures that the showcase and the playable example load.

The files are committed; run this again only to change them:
    /usr/bin/python3 examples/assets/make_assets.py
"""

import math
import os

from PIL import Image, ImageDraw

here = os.path.dirname(os.path.abspath(__file__))


def ship(size: int = 48) -> Image.Image:
    """A small rocket with soft (semi-transparent) exhaust, on a clear background."""
    im = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    s = size / 48
    d.ellipse([14 * s, 34 * s, 34 * s, 47 * s], fill=(255, 170, 40, 120))
    d.polygon([(24 * s, 2 * s), (36 * s, 30 * s), (24 * s, 38 * s), (12 * s, 30 * s)],
              fill=(220, 230, 245, 255), outline=(40, 60, 90, 255))
    d.ellipse([19 * s, 14 * s, 29 * s, 24 * s], fill=(60, 140, 230, 255))
    d.polygon([(12 * s, 30 * s), (4 * s, 40 * s), (16 * s, 36 * s)], fill=(210, 50, 60, 255))
    d.polygon([(36 * s, 30 * s), (44 * s, 40 * s), (32 * s, 36 * s)], fill=(210, 50, 60, 255))
    return im


def landscape(w: int = 160, h: int = 100) -> Image.Image:
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            sky = y < h * 0.6 + 8 * math.sin(x / 17)
            if sky:
                px[x, y] = (70 + y, 130 + y // 2, 230)
            else:
                px[x, y] = (40 + (x * 3) % 40, 120 + y // 3, 50)
    d = ImageDraw.Draw(im)
    d.ellipse([w - 45, 10, w - 15, 40], fill=(255, 230, 120))
    return im


def tiles(w: int = 96, n: int = 8) -> Image.Image:
    im = Image.new("RGB", (w, w))
    d = ImageDraw.Draw(im)
    c = w // n
    for j in range(n):
        for i in range(n):
            col = (230, 230, 230) if (i + j) % 2 else (50, 90, 160)
            d.rectangle([i * c, j * c, i * c + c - 1, j * c + c - 1], fill=col)
    return im


def badge(size: int = 80) -> Image.Image:
    im = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse([2, 2, size - 3, size - 3], fill=(250, 200, 40, 255), outline=(120, 80, 0, 255), width=4)
    d.regular_polygon((size / 2, size / 2, size / 3), 5, fill=(200, 60, 30, 255))
    return im


def spinner_frames(size: int = 64, count: int = 8) -> list[Image.Image]:
    frames = []
    for k in range(count):
        im = Image.new("P", (size, size), 0)
        im.putpalette([255, 255, 255, 30, 30, 30, 230, 80, 40, 40, 120, 220] + [0] * (256 - 4) * 3)
        d = ImageDraw.Draw(im)
        d.ellipse([4, 4, size - 5, size - 5], outline=1, width=3)
        a = 2 * math.pi * k / count
        cx, cy, r = size / 2, size / 2, size / 2 - 12
        d.ellipse([cx + r * math.cos(a) - 7, cy + r * math.sin(a) - 7,
                   cx + r * math.cos(a) + 7, cy + r * math.sin(a) + 7], fill=2 + k % 2)
        frames.append(im)
    return frames


SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="2" y="2" width="60" height="60" rx="12" fill="#2b6cb0"/>
  <circle cx="32" cy="28" r="14" fill="#f6e05e"/>
  <path d="M12 54 L28 36 L38 46 L44 40 L54 54 Z" fill="#68d391"/>
</svg>
"""


def main() -> None:
    ship().save(os.path.join(here, "ship.png"))
    landscape().save(os.path.join(here, "landscape.jpg"), quality=90)
    tiles().save(os.path.join(here, "tiles.bmp"))
    badge().save(os.path.join(here, "badge.tga"))
    landscape(96, 60).convert("P", palette=Image.ADAPTIVE, colors=16).save(
        os.path.join(here, "landscape16.png"))
    frames = spinner_frames()
    frames[0].save(os.path.join(here, "spinner.gif"), save_all=True,
                   append_images=frames[1:], duration=80, loop=0)
    with open(os.path.join(here, "emblem.svg"), "w") as f:
        f.write(SVG)


if __name__ == "__main__":
    main()
