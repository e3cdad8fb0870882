"""python -m plexa: what this installation of plexa runs on.

Prints the package and interpreter versions, the SDL libraries' versions
(the ones loaded and the ones plexa was built against), the video driver,
how display.present() reaches the window, the image formats SDL_image
loads here, the sound and music formats SDL_mixer decodes here and the number
of joysticks.
"""

import base64
import io
import os
import platform
import struct
import sys
import zlib

import plexa


def _version(triple):
    return ".".join(str(part) for part in triple)


def _versions_line(name, get_version):
    linked, built = get_version(linked=True), get_version(linked=False)
    return f"{name} {_version(linked)} (built against {_version(built)})"


# ---- one tiny sample per format, made here without any imaging package ------


def _png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)  # 1x1 RGBA
    pixels = zlib.compress(b"\x00\xff\x00\x00\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def _jpg():
    # SDL_image encodes JPEG itself: saved from a surface.
    from . import picformats, surface

    picture = surface.Surface((1, 1))
    picture.fill((255, 0, 0))
    out = io.BytesIO()
    picformats.save_extended(picture, out, "jpg")
    return out.getvalue()


def _bmp():
    info = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + 4, 0, 0, 14 + 40) + info + b"\x00\x00\xff\x00"


def _icon(kind):
    # An icon directory of one 1x1 32-bit image (height doubled for the mask).
    dib = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0)
    dib += b"\x00\x00\xff\xff" + b"\x00\x00\x00\x00"
    planes_or_x, bits_or_y = (1, 32) if kind == 1 else (0, 0)
    entry = struct.pack("<BBBBHHII", 1, 1, 0, 0, planes_or_x, bits_or_y, len(dib), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + dib


def _tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 1, 1, 32, 0x28)
    return header + b"\x00\x00\xff\xff"


def _pcx():
    header = struct.pack("<BBBBHHHHHH48sBBHH58s", 10, 5, 1, 8, 0, 0, 0, 0, 72, 72, b"",
                         0, 3, 2, 1, b"")
    return header + b"\xc1\xff\x00" + b"\x00\x00" + b"\x00\x00"


def _qoi():
    return b"qoif" + struct.pack(">IIBB", 1, 1, 4, 0) + b"\xfe\xff\x00\x00" + b"\x00" * 7 + b"\x01"


# Formats whose smallest file is easier quoted than built.
_GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
        b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
_TIF = base64.b64decode(
    "SUkqAAgAAAALAAABBAABAAAAAgAAAAEBBAABAAAAAgAAAAIBAwAEAAAAkgAAAAMBAwABAAAAAQAAAAYBAwABAAAA"
    "AgAAABEBBAABAAAAmgAAABUBAwABAAAABAAAABYBBAABAAAAAgAAABcBBAABAAAAEAAAABwBAwABAAAAAQAAAFIB"
    "AwABAAAAAgAAAAAAAAAIAAgACAAIAP8AAP//AAD//wAA//8AAP8=")
_WEBP = base64.b64decode("UklGRhwAAABXRUJQVlA4TA8AAAAvAUAAAAcQ/Y/+ByKi/wEA")
_SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1">'
        b'<rect width="1" height="1" fill="#ff0000"/></svg>')
_XPM = b'/* XPM */\nstatic char *p[] = {\n"1 1 1 1",\n"a c #FF0000",\n"a"\n};\n'
_PNM = b"P6\n1 1\n255\n\xff\x00\x00"
_XV = b"P7 332\n#XVVERSION:\n#END_OF_COMMENTS\n1 1 255\n\xe0"

# name -> sample maker; TGA has no signature, so its loader needs the hint.
SAMPLES = {
    "BMP": _bmp, "CUR": lambda: _icon(2), "GIF": lambda: _GIF, "ICO": lambda: _icon(1),
    "JPG": _jpg, "PCX": _pcx, "PNG": _png, "PNM": lambda: _PNM, "QOI": _qoi,
    "SVG": lambda: _SVG, "TGA": _tga, "TIF": lambda: _TIF, "WEBP": lambda: _WEBP,
    "XPM": lambda: _XPM, "XV": lambda: _XV,
}
# SDL_image knows these too; no sample of them is small enough to carry here.
UNTRIED = ("AVIF", "JXL", "LBM", "XCF")


def loadable_formats():
    """loadable_formats() -> tuple[list[str], dict[str, str]]

    (formats that load, {format: reason} for those that do not).
    """
    from . import picformats

    loaded, failed = [], {}
    for name, make in SAMPLES.items():
        try:
            picformats.load_extended(io.BytesIO(make()), name.lower())
            loaded.append(name)
        except Exception as exc:  # any failure means: not loadable here
            failed[name] = str(exc) or type(exc).__name__
    return loaded, failed


def video_driver():
    """video_driver() -> str

    The video driver SDL starts here, or "none (reason)".
    """
    from . import base

    try:
        base.init()
    except base.error as exc:
        return f"none ({exc})"
    try:
        try:
            from . import display
        except ImportError:
            display = None
        if display is not None and hasattr(display, "get_driver"):
            return display.get_driver()
        return os.environ.get("SDL_VIDEODRIVER") or "SDL's choice"
    finally:
        base.quit()


def audio_decoders():
    """(sound decoders, music decoders), or a reason why audio does not open."""
    from . import audio, base

    try:
        audio.open()
    except base.error as exc:
        return f"none (audio does not open: {exc})"
    try:
        return audio.get_decoders(), audio.get_music_decoders()
    finally:
        audio.close()


def present_path():
    """How display.present() shows the screen here, at scale 1 without vsync."""
    from . import base

    try:
        base.init()
    except base.error as exc:
        return f"none ({exc})"
    try:
        try:
            from . import display
        except ImportError:
            return "not in this build"
        return display._present_path()
    finally:
        base.quit()


def joystick_count():
    """joystick_count() -> int

    The joysticks connected now.
    """
    from . import joystick

    joystick.init()
    try:
        return joystick.get_count()
    finally:
        joystick.quit()


def main():
    """main() -> None

    Print the report of python -m plexa.
    """
    from . import base, font, picformats

    print(f"plexa {plexa.__version__} ({os.path.dirname(os.path.abspath(plexa.__file__))})")
    print(f"Python {platform.python_version()} ({sys.executable})")
    print(_versions_line("SDL", base.get_sdl_version))
    print(_versions_line("SDL_ttf", font.get_sdl_ttf_version))
    print(_versions_line("SDL_image", picformats._get_sdl_image_version))
    print(f"video driver: {video_driver()}")
    print(f"present: {present_path()}")
    loaded, failed = loadable_formats()
    print(f"image formats loaded here: {' '.join(loaded) or 'none'}")
    for name, reason in failed.items():
        print(f"  {name} does not load: {reason}")
    print(f"  not tried (no sample): {' '.join(UNTRIED)}")
    decoders = audio_decoders()
    if isinstance(decoders, str):
        print(f"audio decoders: {decoders}")
    else:
        print(f"audio decoders: {' '.join(decoders[0])}")
        print(f"music decoders: {' '.join(decoders[1])}")
    print(f"joysticks: {joystick_count()}")


if __name__ == "__main__":
    main()
