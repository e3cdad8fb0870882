"""plexa showcase: a type specimen, an image gallery, a numpy/Pillow round
trip and a sheet of shapes and transforms, each saved as a PNG in an output
folder.

    python examples/showcase.py [--out FOLDER] [--no-window]

With a display it then opens the playable example; headless it says how.
"""

from __future__ import annotations

import argparse
import math
import os
import shlex
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "assets")
# Debian's fonts-dejavu-core: the same files everywhere the test command has
# run, so the specimen's pixels do not depend on the machine.
DEJAVU = "/usr/share/fonts/truetype/dejavu"
FACES = ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf",
         "DejaVuSerif-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"]

PAPER = (250, 248, 240)
INK = (24, 28, 40)
ACCENT = (200, 60, 40)
MUTED = (110, 116, 130)
WIDTH = 960
MARGIN = 24
GAP = 14

PANGRAM = "Sphinx of black quartz, judge my vow."
PARAGRAPH = ("plexa draws text with SDL_ttf: every line here was wrapped by the "
             "library at a fixed width and aligned with one of the FONT_ constants.")


def progress(step: str, detail: str) -> None:
    print(f"[showcase] {step:<10} {detail}", flush=True)


class Sheet:
    """Rows of surfaces stacked top to bottom on a paper-coloured canvas."""

    def __init__(self) -> None:
        self.rows: list[tuple[list, int]] = []

    def row(self, *surfaces, gap: int = 18) -> None:
        self.rows.append(([s for s in surfaces if s is not None], gap))

    def render(self):
        from plexa.surface import Surface

        height = MARGIN * 2 + sum(max(s.get_size()[1] for s in items) + GAP
                                  for items, _ in self.rows if items)
        canvas = Surface((WIDTH, height))
        canvas.fill(PAPER)
        y = MARGIN
        for items, gap in self.rows:
            if not items:
                continue
            tallest = max(s.get_size()[1] for s in items)
            x = MARGIN
            for s in items:
                w, h = s.get_size()
                # Bottom-aligned, so text of several sizes shares a baseline.
                canvas.blit(s, (x, y + tallest - h))
                x += w + gap
            y += tallest + GAP
        return canvas


def dejavu(name: str) -> str | None:
    path = os.path.join(DEJAVU, name)
    return path if os.path.exists(path) else None


def label(text: str, size: int = 15, color=MUTED):
    from plexa import font

    return font.Font(dejavu("DejaVuSans.ttf"), size).render(text, True, color)


def outlined(face: str | None, size: int, text: str, width: int):
    """Coloured text over its own outline: the outline is drawn one width larger."""
    from plexa import font
    from plexa.surface import Surface

    edge = font.Font(face, size)
    edge.outline = width
    back = edge.render(text, True, INK)
    front = font.Font(face, size).render(text, True, (250, 200, 40))
    w, h = back.get_size()
    out = Surface((w, h))
    out.blit(back, (0, 0), blend=False)
    out.blit(front, (width, width))
    return out


def specimen():
    from plexa import font
    from plexa.constants import DIRECTION_RTL, FONT_CENTER, FONT_LEFT, FONT_RIGHT

    sans = dejavu("DejaVuSans.ttf")
    sheet = Sheet()
    sheet.row(font.Font(None, 40).render("plexa type specimen", True, INK),
              label(f"SDL_ttf {'.'.join(map(str, font.get_sdl_ttf_version()))}"))

    sheet.row(label("Sizes (the packaged default font, freesansbold)"))
    sheet.row(*[font.Font(None, size).render("Aa", True, INK) for size in (10, 14, 18, 24, 32, 44, 60, 80)])

    sheet.row(label("Styles"))
    styles = []
    for name in ("bold", "italic", "underline", "strikethrough"):
        f = font.Font(sans, 24)
        setattr(f, name, True)
        styles.append(f.render(name, True, INK))
    sheet.row(font.Font(sans, 24).render("regular", True, INK), *styles,
              outlined(sans, 24, "outline", 2))

    sheet.row(label("Render modes: solid (no antialiasing), shaded (on a background), blended (alpha)"))
    f = font.Font(sans, 22)
    sheet.row(f.render("solid", False, ACCENT),
              f.render("shaded", True, (255, 255, 255), (40, 80, 160)),
              f.render("blended", True, ACCENT),
              f.render(PANGRAM, True, INK))

    sheet.row(label("Wrapped at 280 px: FONT_LEFT, FONT_CENTER, FONT_RIGHT"))
    columns = []
    for align in (FONT_LEFT, FONT_CENTER, FONT_RIGHT):
        f = font.Font(sans, 16)
        f.align = align
        columns.append(f.render(PARAGRAPH, True, INK, None, 280))
    sheet.row(*columns, gap=24)

    found = [name for name in FACES if dejavu(name)]
    sheet.row(label(f"Fonts found on this machine ({DEJAVU})"))
    for name in found:
        f = font.Font(dejavu(name), 20)
        sheet.row(f.render(f"{f.name} {f.style_name}", True, INK),
                  f.render("0123456789 &@?!", True, MUTED))

    if sans:
        sheet.row(label("Right to left, shaped: Arabic and Hebrew"))
        rtl = []
        for script, text in (("Arab", "مرحبا بالعالم"), ("Hebr", "שלום עולם")):
            f = font.Font(sans, 28)
            f.set_script(script)
            f.set_direction(DIRECTION_RTL)
            rtl.append(f.render(text, True, INK))
        sheet.row(*rtl, gap=40)
    return sheet.render(), len(found)


def checkerboard(size, cell: int = 8):
    """A grey checkerboard, so that transparent parts of an image show."""
    import numpy as np
    from plexa import interop

    w, h = size
    yy, xx = np.mgrid[0:h, 0:w]
    shade = np.where(((xx // cell) + (yy // cell)) % 2 == 0, 205, 235).astype(np.uint8)
    return interop.from_array(shade)


def framed(surface, caption: str):
    """The image on a checkerboard with its caption below."""
    from plexa.surface import Surface

    w, h = surface.get_size()
    text = label(caption, 12)
    tw, th = text.get_size()
    out = Surface((max(w, tw), h + th + 4))
    out.fill(PAPER)
    out.blit(checkerboard((w, h)), (0, 0))
    out.blit(surface, (0, 0))
    out.blit(text, (0, h + 4))
    return out


def gallery():
    from plexa import image

    def asset(name: str) -> str:
        return os.path.join(ASSETS, name)

    stills = [
        (image.load(asset("ship.png")), "PNG, RGBA"),
        (image.load(asset("landscape16.png")), "PNG, 16 colours"),
        (image.load(asset("landscape.jpg")), "JPEG"),
        (image.load(asset("tiles.bmp")), "BMP"),
        (image.load(asset("badge.tga"), "tga"), "TGA"),
    ]
    svgs = [(image.load(asset("emblem.svg"), size=(s, s)), f"SVG at {s} px") for s in (32, 64, 128)]
    frames = image.load_frames(asset("spinner.gif"))
    sheet = Sheet()
    sheet.row(label("Images loaded with picformats", 20, INK))
    sheet.row(*[framed(s, c) for s, c in stills], gap=20)
    sheet.row(*[framed(s, c) for s, c in svgs], gap=20)
    sheet.row(label(f"Animated GIF: {len(frames)} frames, {frames[0][1]:g} ms each"))
    sheet.row(*[framed(s, f"#{i}") for i, (s, _) in enumerate(frames)], gap=8)
    return sheet.render(), len(stills) + len(svgs) + 1, len(frames)


def roundtrip():
    """Pixels out to numpy and Pillow and back, checked, then drawn."""
    import numpy as np
    from PIL import ImageFilter, ImageOps
    from plexa import image, interop

    photo = image.load(os.path.join(ASSETS, "landscape.jpg"))
    rgba = interop.to_array(photo)
    same = np.array_equal(interop.to_array(interop.from_array(rgba)), rgba)

    # numpy: a warm tint and an alpha ramp from left to right.
    tinted = rgba.astype(np.float32)
    tinted[..., 0] = np.minimum(tinted[..., 0] * 1.25 + 20, 255)
    tinted[..., 2] *= 0.7
    tinted[..., 3] = np.linspace(40, 255, rgba.shape[1])[None, :]
    from_numpy = interop.from_array(tinted.astype(np.uint8))

    # Pillow: mirrored and blurred, back as a plexa surface.
    pil = interop.to_pil(photo)
    from_pillow = interop.from_pil(ImageOps.mirror(pil).filter(ImageFilter.GaussianBlur(2)))

    sheet = Sheet()
    sheet.row(label("numpy and Pillow round trip", 20, INK))
    sheet.row(framed(photo, "loaded"), framed(from_numpy, "numpy: tint + alpha ramp"),
              framed(from_pillow, "Pillow: mirror + blur"), gap=20)
    return sheet.render(), same


STAR = [(40, 4), (63, 74), (4, 30), (76, 30), (17, 74)]


def shape_tiles(antialias: bool):
    """Every shape of plexa.draw on its own tile, in translucent colours over
    a checkerboard so that the blending shows."""
    from plexa import draw

    fill = (200, 60, 40, 200)
    line = (30, 70, 160, 230)
    tiles = [
        ("line", lambda s: draw.line(s, line, (6, 70), (72, 10), antialias=antialias)),
        ("line 7 round", lambda s: draw.line(s, line, (12, 66), (66, 14), 7, cap="round",
                                             antialias=antialias)),
        ("lines miter", lambda s: draw.lines(s, line, [(8, 70), (24, 12), (44, 60), (70, 8)],
                                             width=5, antialias=antialias)),
        ("rect round", lambda s: draw.rect(s, fill, (6, 12, 68, 56), radius=14,
                                           antialias=antialias)),
        ("rect band", lambda s: draw.rect(s, fill, (6, 12, 68, 56), 6, radius=10,
                                          antialias=antialias)),
        ("circle", lambda s: draw.circle(s, fill, (39.5, 39.5), 33, antialias=antialias)),
        ("ring", lambda s: draw.circle(s, fill, (39.5, 39.5), 33, 8, antialias=antialias)),
        ("ellipse", lambda s: draw.ellipse(s, fill, (4, 18, 72, 44), 5, antialias=antialias)),
        ("arc", lambda s: draw.arc(s, line, (6, 6, 68, 68), 30, 300, 9, antialias=antialias)),
        ("even-odd", lambda s: draw.polygon(s, fill, STAR, antialias=antialias, even_odd=True)),
    ]
    out = []
    for caption, paint in tiles:
        tile = checkerboard((80, 80))
        paint(tile)
        out.append(framed(tile, caption))
    return out


def shapes():
    """The shapes sheet: plexa.draw antialiased and not, and the transforms."""
    from plexa import image

    ship = image.load(os.path.join(ASSETS, "ship.png"))
    sheet = Sheet()
    sheet.row(label("Shapes drawn with plexa.draw", 20, INK))
    sheet.row(label("antialiased (the covered area of each pixel blends the colour over)"))
    sheet.row(*shape_tiles(True), gap=10)
    sheet.row(label("antialias=False (pixels whose centre is inside)"))
    sheet.row(*shape_tiles(False), gap=10)
    sheet.row(label("Transforms: flipped, rotated by 90, by 30 smooth and not, by 30 at scale 1.5"))
    sheet.row(framed(ship, "source"), framed(ship.flipped(), "flipped()"),
              framed(ship.rotated(90), "rotated(90)"), framed(ship.rotated(30), "rotated(30)"),
              framed(ship.rotated(30, smooth=False), "smooth=False"),
              framed(ship.rotated(30, 1.5), "scale 1.5"), gap=20)
    return sheet.render(), 10


def sprites():
    """The sprites sheet: one Group.draw per tile, each sprite turned, scaled,
    flipped or faded as it is drawn, and a camera's zoom."""
    from plexa import image, sprite

    ship = image.load(os.path.join(ASSETS, "ship.png"))
    w, h = ship.get_size()
    pixel_art = ship.scaled((w // 4, h // 4), smooth=False)

    def tile(*sprites_, camera=None, size=(120, 120)):
        canvas = checkerboard(size)
        sprite.Group(sprites_).draw(canvas, camera=camera)
        return canvas

    centre = (60.0, 60.0)
    fan = [sprite.Sprite(ship, centre, angle=a, scale=2.0, alpha=90 + a) for a in range(0, 160, 40)]
    sheet = Sheet()
    sheet.row(label("Sprites drawn by plexa.sprite.Group.draw", 20, INK))
    sheet.row(label("each turned, scaled, flipped and faded as it is drawn; nothing pre-rendered"))
    sheet.row(framed(tile(sprite.Sprite(ship, centre)), "as loaded"),
              framed(tile(sprite.Sprite(ship, centre, angle=30, scale=2.5)), "angle=30, scale=2.5"),
              framed(tile(sprite.Sprite(ship, centre, scale=(3.0, 1.5))), "scale=(3.0, 1.5)"),
              framed(tile(sprite.Sprite(ship, centre, flip=(True, False), angle=-20, scale=2.5)), "flip, angle=-20"),
              framed(tile(*fan), "a fan of alphas"), gap=16)
    sheet.row(framed(tile(sprite.Sprite(pixel_art, centre, angle=20, scale=4, smooth=False)), "smooth=False"),
              framed(tile(sprite.Sprite(pixel_art, centre, angle=20, scale=4)), "smooth=True"),
              framed(tile(sprite.Sprite(ship, (60.0, 110.0), anchor="midbottom", angle=45, scale=2.0)),
                     'anchor="midbottom"'),
              framed(tile(sprite.Sprite(ship, (20.0, 20.0), angle=15),
                          camera=sprite.Camera((20.0, 20.0), zoom=2.5)), "Camera(zoom=2.5)"),
              gap=16)
    # Animation frames: the tiles of a sheet, each a subsurface; particles
    # from a seeded burst, moved for a third of a second.
    from plexa import draw
    from plexa.surface import Surface

    strip = Surface((8 * 24, 24))  # a sprite sheet of 8 frames: a dot going round a ring
    for i in range(8):
        turn = 2 * math.pi * i / 8
        draw.circle(strip, (40, 90, 170), (i * 24 + 11.5, 11.5), 10, 2)
        draw.circle(strip, (230, 80, 40), (i * 24 + 11.5 + 7 * math.cos(turn), 11.5 - 7 * math.sin(turn)), 3)
    frames = strip.tiles((24, 24))
    walk = sprite.Animation(frames, fps=8)
    player = sprite.Sprite(None, centre, scale=3, smooth=False)
    player.play(walk)
    stepped = []
    for _ in range(4):
        stepped.append(framed(tile(player), f"frame {player.frame}"))
        sprite.Group([player]).update(0.25)
    sparks = sprite.Particles(400, seed=5)
    sparks.emit(300, centre, speed=(20, 140), life=(0.6, 1.0), size=(7, 2), gravity=(0, 90),
                color=((255, 230, 120, 255), (230, 60, 20, 40)))
    sparks.update(0.35)
    burst = checkerboard((120, 120))
    sparks.draw(burst)
    sheet.row(label("Surface.tiles as an Animation at 8 fps, a quarter second apart; Particles"))
    sheet.row(*stepped, framed(burst, "Particles, seeded"), gap=16)
    return sheet.render(), 14


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="showcase-out", help="folder for the PNGs")
    parser.add_argument("--no-window", action="store_true", help="do not open the playable example")
    args = parser.parse_args(argv)

    import plexa
    from plexa import image

    os.makedirs(args.out, exist_ok=True)
    plexa.init()
    report = []
    try:
        for step, make in (("specimen", specimen), ("gallery", gallery), ("roundtrip", roundtrip),
                           ("shapes", shapes), ("sprites", sprites)):
            start = time.perf_counter()
            surface, *figures = make()
            path = os.path.join(args.out, f"{step}.png")
            image.save(surface, path)
            ms = (time.perf_counter() - start) * 1000
            w, h = surface.get_size()
            progress(step, f"{w}x{h} -> {path} ({os.path.getsize(path)} bytes, {ms:.0f} ms)")
            report.append((step, figures))
    finally:
        plexa.quit()

    (_, (faces,)), (_, (images, frames)), (_, (same,)), (_, (shape_count,)), (_, (sprite_tiles,)) = report
    print(f"[showcase] report: specimen with the default font and {faces} DejaVu faces; "
          f"{images} images and {frames} animation frames; {shape_count} shapes; {sprite_tiles} sprite tiles; "
          f"numpy round trip {'exact' if same else 'NOT exact'}; PNGs in {os.path.abspath(args.out)}")

    headless = not os.environ.get("DISPLAY") or os.environ.get("SDL_VIDEODRIVER") == "dummy"
    play = os.path.join(HERE, "play.py")
    if args.no_window or headless:
        # This interpreter imports plexa (a bare "python" may not): the
        # commands work as printed.
        python = shlex.quote(sys.executable)
        print(f"[showcase] no display here: to play, run `{python} -P {shlex.quote(play)}` "
              f"on a desktop (or `{python} -P {shlex.quote(play)} --frames 120 "
              f"--screenshot play.png` headless)")
        return 0 if same else 1
    import runpy

    print("[showcase] opening the playable example (arrow keys move, P pauses, Esc quits)")
    sys.argv = [play]
    runpy.run_path(play, run_name="__main__")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
