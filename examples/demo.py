"""plexa demo: starts the library, reports the SDL versions it runs on and
shows each module at work, headless."""

import importlib
import io
import os
import sys
import tempfile

MODULES = ["base", "surface", "rwobject", "color", "rect", "event", "pinning",
           "font", "joystick", "key", "picformats", "arrayport"]


def main() -> int:
    import plexa

    for name in MODULES:
        importlib.import_module(f"plexa.{name}")
    print(f"plexa {plexa.__version__}: imported {', '.join(MODULES)}")

    from plexa import font, picformats

    print("SDL_ttf   linked %d.%d.%d, built against %d.%d.%d"
          % (font.get_sdl_ttf_version() + font.get_sdl_ttf_version(linked=False)))
    print("SDL_image linked %d.%d.%d, built against %d.%d.%d"
          % (picformats._get_sdl_image_version()
             + picformats._get_sdl_image_version(linked=False)))

    plexa.init()
    try:
        show(plexa)
    finally:
        plexa.quit()
    return 0


def show(plexa) -> None:
    from plexa import font, joystick, key, picformats
    from plexa.arrayport import ArrayPort

    text = "Hello from plexa!"
    f = font.Font(None, 32)
    print(f"default font {font.get_default_font()!r} ({f.name} {f.style_name}) at {f.get_point_size()} pt: "
          f"{text!r} measures {f.size(text)}")
    rendered = f.render(text, True, (255, 220, 40))
    print(f"rendered surface {rendered.get_size()}, pixel format {rendered.get_pixel_format():#x}")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "hello.png")
        picformats.save_extended(rendered, path)
        loaded = picformats.load_extended(path)
        print(f"saved {os.path.getsize(path)} bytes of PNG, loaded back {loaded.get_size()}")

    port = ArrayPort(loaded)
    opaque = sum(1 for b in port.raw[3::4] if b)
    print(f"ArrayPort over it: {port.length} bytes, {opaque} pixels with ink")

    jpeg = io.BytesIO()
    picformats.save_extended(rendered, jpeg, "hello.jpg")
    print(f"JPEG to a file object: {len(jpeg.getvalue())} bytes")

    pressed = key.get_pressed()
    held = "some keys held" if True in pressed else "no key held"
    code = key.key_code("a")
    print(f"keyboard: {len(pressed)} scancodes, {held}; 'a' is key code {code} named {key.name(code)!r}")
    print(f"joysticks attached: {joystick.get_count()}")


if __name__ == "__main__":
    sys.exit(main())
