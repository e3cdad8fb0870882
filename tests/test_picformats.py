"""plexa.picformats: loading through SDL_image and saving PNG/JPEG.

Every image is made at test time with Pillow, which also serves as the
reference decoder.
"""

import ctypes
import io
import os
import pathlib
import re
import subprocess
import sys

import pytest

Image = pytest.importorskip("PIL.Image")

from plexa import base, picformats
from plexa.surface import Surface

W, H = 7, 5


# ---- images ------------------------------------------------------------------


def rgba_image():
    im = Image.new("RGBA", (W, H))
    im.putdata([(x * 36, y * 60, (x * y * 17) % 256, (x + y) * 25 % 256) for y in range(H) for x in range(W)])
    return im


def palette_image(transparent=None):
    im = Image.new("P", (W, H))
    im.putpalette([10, 20, 30, 200, 40, 50, 60, 210, 70, 80, 90, 220, 5, 6, 7, 230])
    im.putdata([(x + 2 * y) % 4 for y in range(H) for x in range(W)])
    if transparent is not None:
        im.info["transparency"] = transparent
    return im


def encode(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


# name -> (bytes, extension); all lossless, so the pixels must equal Pillow's.
LOSSLESS = {
    "png-rgba": lambda: (encode(rgba_image(), "PNG"), "png"),
    "png-palette-transparent": lambda: (encode(palette_image(1), "PNG", transparency=1), "png"),
    "bmp": lambda: (encode(rgba_image().convert("RGB"), "BMP"), "bmp"),
    "gif": lambda: (encode(palette_image(), "GIF"), "gif"),
    "tga": lambda: (encode(rgba_image(), "TGA"), "tga"),
}


def pixels(surface):
    w, h = surface.get_size()
    return [surface.get_at((x, y)) for y in range(h) for x in range(w)]


def reference(data):
    return list(Image.open(io.BytesIO(data)).convert("RGBA").getdata())


def assert_same_pixels(surface, data):
    """Pillow gives the transparent palette entry alpha 0; SDL keys on it
    instead, with the entry opaque."""
    assert surface.get_size() == (W, H)
    key = surface.get_colorkey()
    for got, want in zip(pixels(surface), reference(data), strict=True):
        if want[3] == 0 and key is not None:
            assert got == key == want[:3] + (255,)
        else:
            assert got == want


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def open_fds():
    return len(os.listdir("/proc/self/fd"))


# ---- module ------------------------------------------------------------------


def test_module_surface():
    assert picformats.__doc__ == "additional image loaders"
    assert not hasattr(picformats, "_PLEXA_C_API")
    assert picformats.load_extended.__doc__ == (
        "load_extended(file, namehint='') -> Surface\nLoad an image from a file (or file-like object).")
    assert picformats.save_extended.__doc__ == (
        "save_extended(surface, file, namehint='') -> None\n"
        "Save a png/jpg image to file (or file-like object).")
    assert picformats._get_sdl_image_version.__doc__ == (
        "_get_sdl_image_version() -> (major, minor, patch)\nNote: Should not be used directly.")
    assert picformats._load_sized_svg.__doc__ == "Note: Should not be used directly."
    assert picformats._load_animation.__doc__ == "Note: Should not be used directly."


def header_version():
    try:
        flags = subprocess.run(["pkg-config", "--cflags-only-I", "SDL2_image"], capture_output=True,
                               text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("pkg-config cannot find SDL2_image")
    for include in [f[2:] for f in flags] + ["/usr/include/SDL2"]:
        header = pathlib.Path(include, "SDL_image.h")
        if header.exists():
            text = header.read_text()
            return tuple(int(re.search(rf"#define\s+SDL_IMAGE_{part}\s+(\d+)", text).group(1))
                         for part in ("MAJOR_VERSION", "MINOR_VERSION", "PATCHLEVEL"))
    pytest.skip("SDL_image.h not found")


def test_version_built_against_comes_from_the_header():
    assert picformats._get_sdl_image_version(linked=False) == header_version()
    assert picformats._get_sdl_image_version(linked=0) == header_version()
    assert picformats._get_sdl_image_version([]) == header_version()


def test_version_linked_is_the_library_in_use():
    sdlimage = pytest.importorskip("sdl2.sdlimage")
    v = sdlimage.IMG_Linked_Version().contents
    assert picformats._get_sdl_image_version() == (v.major, v.minor, v.patch)
    assert picformats._get_sdl_image_version(linked=True) == (v.major, v.minor, v.patch)


# ---- load_extended -----------------------------------------------------------


@pytest.mark.parametrize("kind", LOSSLESS)
def test_lossless_formats_decode_like_pillow(tmp_path, kind):
    data, ext = LOSSLESS[kind]()
    from_path = picformats.load_extended(write(tmp_path, f"pic.{ext}", data))
    from_object = picformats.load_extended(io.BytesIO(data), f"pic.{ext}")
    for surface in (from_path, from_object):
        assert type(surface) is Surface
        assert_same_pixels(surface, data)


def test_jpeg_loads_close_to_pillow(tmp_path):
    data = encode(rgba_image().convert("RGB"), "JPEG", quality=95)
    surface = picformats.load_extended(str(write(tmp_path, "pic.jpg", data)))
    assert surface.get_size() == (W, H)
    for got, want in zip(pixels(surface), reference(data), strict=True):
        assert max(abs(a - b) for a, b in zip(got, want)) <= 8


def test_svg_loads_at_its_own_size(tmp_path):
    path = write(tmp_path, "pic.svg", SVG)
    surface = picformats.load_extended(path)
    assert surface.get_size() == (10, 10)
    assert surface.get_at((5, 5)) == (255, 0, 0, 255)


XPM = b"""/* XPM */
static char * key_xpm[] = {
"3 2 2 1",
"  c None",
". c #FF8000",
" . ",
". ."};
"""


def test_colorkey_palette_entry_made_opaque(tmp_path):
    # SDL_image's XPM loader keys on the "None" colour and leaves that
    # palette entry at alpha 0; load_extended makes it opaque.
    path = write(tmp_path, "key.xpm", XPM)
    sdl2 = pytest.importorskip("sdl2")
    from sdl2 import sdlimage

    raw = sdlimage.IMG_Load(str(path).encode())
    try:
        fmt = raw.contents.format.contents
        key = ctypes.c_uint32()
        assert sdl2.SDL_GetColorKey(raw, ctypes.byref(key)) == 0
        entry = fmt.palette.contents.colors[key.value]
        raw_entry = (entry.r, entry.g, entry.b, entry.a)
        assert sdl2.SDL_ISPIXELFORMAT_INDEXED(fmt.format) and raw_entry[3] == 0
    finally:
        sdl2.SDL_FreeSurface(raw)

    surface = picformats.load_extended(path)
    fixed = raw_entry[:3] + (255,)
    assert surface.get_palette()[key.value] == fixed
    assert surface.get_colorkey() == fixed
    assert surface.get_at((0, 0)) == fixed
    assert surface.get_at((1, 0)) == (255, 128, 0, 255)


def test_palette_without_colorkey_is_left_alone():
    data = encode(palette_image(), "PNG")
    surface = picformats.load_extended(io.BytesIO(data))
    assert surface.get_colorkey() is None
    assert surface.get_palette()[:4] == [(10, 20, 30, 255), (200, 40, 50, 255),
                                         (60, 210, 70, 255), (80, 90, 220, 255)]


TGA_NAMEHINTS = [
    ("photo.TGA", True),
    (".tga", True),
    ("TGA", True),
    ("archive.v2.tga", True),
    ("", False),
    ("x.png", False),
]


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation"])
@pytest.mark.parametrize("namehint, loads", TGA_NAMEHINTS)
def test_namehint_gives_the_type_hint(loader, namehint, loads):
    # TGA has no magic: only the hint lets SDL_image read it.
    load = getattr(picformats, loader)
    data = encode(rgba_image(), "TGA")
    if loads:
        load(io.BytesIO(data), namehint)
        load(io.BytesIO(data), namehint=namehint)
    else:
        with pytest.raises(base.error):
            load(io.BytesIO(data), namehint)


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation"])
def test_file_name_extension_is_the_hint_only_without_namehint(tmp_path, loader):
    load = getattr(picformats, loader)
    path = write(tmp_path, "pic.tga", encode(rgba_image(), "TGA"))
    load(path)
    with open(path, "rb") as f:
        load(f)
    with pytest.raises(base.error):
        load(path, "")
    with pytest.raises(base.error):
        load(io.BytesIO(path.read_bytes()))


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation"])
@pytest.mark.parametrize("args", [(), (1, 2), ("a.png", None), ("a.png", 5)])
def test_loader_argument_errors(loader, args):
    with pytest.raises(TypeError):
        getattr(picformats, loader)(*args)


# ---- bad input ---------------------------------------------------------------


class RaisingReader(io.BytesIO):
    def read(self, *args):
        raise OSError("boom")


class StrReader(io.BytesIO):
    def read(self, *args):
        return "not bytes"


class LateRaisingReader(io.BytesIO):
    """Reads the header, then fails."""

    def read(self, size=-1):
        if self.tell() > 40:
            raise OSError("boom")
        return super().read(size)


def png_bytes():
    return encode(rgba_image(), "PNG")


BAD_DATA = {
    "truncated png": lambda: png_bytes()[: len(png_bytes()) // 2],
    "png header only": lambda: png_bytes()[:40],
    "random bytes": lambda: bytes(range(256)) * 4,
    "empty": lambda: b"",
}


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation"])
@pytest.mark.parametrize("bad", BAD_DATA)
def test_bad_data_raises_and_releases_everything(tmp_path, loader, bad):
    load = getattr(picformats, loader)
    path = write(tmp_path, "bad.png", BAD_DATA[bad]())
    fds = open_fds()
    for _ in range(20):
        with pytest.raises(base.error):
            load(path)
    assert open_fds() == fds
    f = io.BytesIO(BAD_DATA[bad]())
    refs = sys.getrefcount(f)
    with pytest.raises(base.error):
        load(f)
    assert sys.getrefcount(f) == refs


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation"])
@pytest.mark.parametrize("reader", [RaisingReader, StrReader, LateRaisingReader])
def test_broken_file_object_raises(loader, reader):
    f = reader(png_bytes())
    refs = sys.getrefcount(f)
    with pytest.raises(base.error):
        getattr(picformats, loader)(f)
    assert sys.getrefcount(f) == refs
    assert not f.closed


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation"])
def test_missing_path_and_wrong_objects(tmp_path, loader):
    load = getattr(picformats, loader)
    with pytest.raises(FileNotFoundError):
        load(tmp_path / "missing.png")
    with pytest.raises(IsADirectoryError):
        load(str(tmp_path))
    with pytest.raises(TypeError):
        load(42)


# ---- _load_sized_svg ---------------------------------------------------------

SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
       b'<rect width="10" height="10" fill="#ff0000"/></svg>')


def test_sized_svg(tmp_path):
    path = write(tmp_path, "pic.svg", SVG)
    surface = picformats._load_sized_svg(path, (24, 24))
    assert type(surface) is Surface
    assert surface.get_size() == (24, 24)
    assert surface.get_at((12, 12)) == (255, 0, 0, 255)
    f = io.BytesIO(SVG)
    refs = sys.getrefcount(f)
    assert picformats._load_sized_svg(file=f, size=[30.0, 30.0]).get_size() == (30, 30)
    assert sys.getrefcount(f) == refs


class Untouchable:
    """A file object that must not be read."""

    def read(self, *args):
        raise AssertionError("read")

    def seek(self, *args):
        raise AssertionError("seek")

    def tell(self):
        raise AssertionError("tell")


@pytest.mark.parametrize("size, error, message", [
    ((0, 10), ValueError, "both components of size must be positive"),
    ((10, -1), ValueError, "both components of size must be positive"),
    (5, TypeError, "size must be two numbers"),
    (None, TypeError, "size must be two numbers"),
    (("a", "b"), TypeError, "size must be two numbers"),
    ((1, 2, 3), TypeError, "size must be two numbers"),
])
def test_sized_svg_bad_size_is_refused_before_reading(size, error, message):
    with pytest.raises(error) as info:
        picformats._load_sized_svg(Untouchable(), size)
    assert str(info.value) == message


def test_sized_svg_bad_data(tmp_path):
    with pytest.raises(base.error):
        picformats._load_sized_svg(io.BytesIO(b"not an svg at all"), (5, 5))
    with pytest.raises(FileNotFoundError):
        picformats._load_sized_svg(tmp_path / "missing.svg", (5, 5))
    with pytest.raises(TypeError):
        picformats._load_sized_svg(SVG)


# ---- _load_animation ---------------------------------------------------------

FRAME_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
FRAME_DELAYS = [100, 250, 70]


def animated_gif():
    frames = [Image.new("RGB", (4, 3), colour) for colour in FRAME_COLOURS]
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], duration=FRAME_DELAYS,
                   loop=0)
    return out.getvalue()


def test_animation_frames_in_order_with_delays(tmp_path):
    data = animated_gif()
    for source in (write(tmp_path, "anim.gif", data), io.BytesIO(data)):
        frames = picformats._load_animation(source)
        assert type(frames) is list and len(frames) == len(FRAME_COLOURS)
        for (surface, delay), colour, ms in zip(frames, FRAME_COLOURS, FRAME_DELAYS):
            assert type(surface) is Surface and surface.get_size() == (4, 3)
            assert surface.get_at((2, 1)) == colour + (255,)
            assert type(delay) is float and delay == float(ms)


def test_still_image_is_one_frame():
    [(surface, delay)] = picformats._load_animation(io.BytesIO(png_bytes()))
    assert pixels(surface) == reference(png_bytes())
    assert delay == 0.0


def test_animation_frames_outlive_each_other():
    frames = picformats._load_animation(io.BytesIO(animated_gif()))
    del frames[0]
    surface = frames.pop()[0]
    del frames
    assert surface.get_at((0, 0)) == FRAME_COLOURS[-1] + (255,)


# ---- save_extended -----------------------------------------------------------


def source_surface():
    surface = picformats.load_extended(io.BytesIO(encode(rgba_image(), "PNG")))
    assert surface.get_size() == (W, H)
    return surface


SAVE_NAMES = [
    ("a.png", "PNG"),
    ("a.PNG", "PNG"),
    ("a.JPG", "JPEG"),
    ("a.Jpeg", "JPEG"),
    ("a.jpeg", "JPEG"),
    ("png", "PNG"),
    ("jpg", "JPEG"),
    ("a.bmp", None),
    ("maps.old/image", None),
    ("a.png.txt", None),
    ("a.", None),
]


@pytest.mark.parametrize("name, fmt", SAVE_NAMES)
def test_save_to_path_chooses_format_by_extension(tmp_path, monkeypatch, name, fmt):
    # Relative names: the whole path counts when it holds no '.'.
    monkeypatch.chdir(tmp_path)
    pathlib.Path("maps.old").mkdir()
    path = pathlib.Path(name)
    surface = source_surface()
    if fmt is None:
        with pytest.raises(base.error, match="^Unrecognized image type$"):
            picformats.save_extended(surface, name)
        assert not path.exists()
    else:
        assert picformats.save_extended(surface, name) is None
        with Image.open(path) as im:
            assert im.format == fmt and im.size == (W, H)


def test_saved_png_holds_the_pixels(tmp_path):
    surface = source_surface()
    path = tmp_path / "out.png"
    picformats.save_extended(surface, path)
    with Image.open(path) as im:
        assert list(im.convert("RGBA").getdata()) == pixels(surface)


def test_saved_jpeg_uses_quality_85(tmp_path):
    surface = source_surface()
    path = tmp_path / "out.jpg"
    picformats.save_extended(surface, path)
    rgb = Image.open(io.BytesIO(encode(rgba_image(), "PNG"))).convert("RGB")
    with Image.open(path) as ours, Image.open(io.BytesIO(encode(rgb, "JPEG", quality=85))) as q85, \
            Image.open(io.BytesIO(encode(rgb, "JPEG", quality=84))) as q84:
        assert ours.quantization == q85.quantization
        assert ours.quantization != q84.quantization


def test_path_ignores_namehint(tmp_path):
    path = tmp_path / "a.png"
    picformats.save_extended(source_surface(), path, "jpg")
    with Image.open(path) as im:
        assert im.format == "PNG"
    with pytest.raises(base.error, match="Unrecognized image type"):
        picformats.save_extended(source_surface(), tmp_path / "a.bmp", namehint="x.png")


@pytest.mark.parametrize("namehint, fmt", [
    ("x.png", "PNG"), ("PNG", "PNG"), ("dir.d/x.JPG", "JPEG"), ("jpeg", "JPEG"),
    (None, None), ("", None), ("x.gif", None),
])
def test_save_to_file_object(namehint, fmt):
    surface = source_surface()
    f = io.BytesIO()
    args = (surface, f) if namehint is None else (surface, f, namehint)
    refs = sys.getrefcount(f)
    if fmt is None:
        with pytest.raises(base.error, match="^Unrecognized image type$"):
            picformats.save_extended(*args)
        assert f.getvalue() == b""
    else:
        assert picformats.save_extended(*args) is None
        with Image.open(io.BytesIO(f.getvalue())) as im:
            assert im.format == fmt and im.size == (W, H)
    # The stream let go of the file object and did not close it.
    assert sys.getrefcount(f) == refs
    assert not f.closed
    f.write(b"still open")


def test_save_to_real_file_keeps_it_open(tmp_path):
    path = tmp_path / "out.png"
    with open(path, "wb") as f:
        picformats.save_extended(source_surface(), f, "out.png")
        assert not f.closed
    with Image.open(path) as im:
        assert im.format == "PNG"


class RaisingWriter:
    def write(self, data):
        raise OSError("disk full")


def test_write_failures_raise(tmp_path):
    surface = source_surface()
    f = RaisingWriter()
    refs = sys.getrefcount(f)
    for hint in ("x.png", "x.jpg"):
        with pytest.raises(base.error):
            picformats.save_extended(surface, f, hint)
    assert sys.getrefcount(f) == refs
    with pytest.raises(base.error):
        picformats.save_extended(surface, tmp_path / "missing" / "a.png")
    # SDL_image ignores its own write results; these must still fail.
    with open(tmp_path / "text.png", "w") as text_file:
        with pytest.raises(base.error, match="bytes"):
            picformats.save_extended(surface, text_file, "x.png")


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("name", ["full.png", "full.jpg"])
def test_full_disk_is_reported(tmp_path, name):
    link = tmp_path / name
    link.symlink_to("/dev/full")
    with pytest.raises(base.error):
        picformats.save_extended(source_surface(), link)


@pytest.mark.parametrize("file, type_name", [(42, "int"), (object(), "object"), (None, "NoneType")])
def test_save_refuses_what_is_neither_path_nor_file(file, type_name):
    with pytest.raises(TypeError) as info:
        picformats.save_extended(source_surface(), file, "x.png")
    assert str(info.value) == f"Expected a string or file object for the file argument: got {type_name}"


@pytest.mark.parametrize("args", [
    ("not a surface", "a.png"),
    (None, "a.png"),
    ("SURFACE", "a.png", None),
    ("SURFACE", "a.png", 3),
    ("SURFACE",),
])
def test_save_argument_errors(tmp_path, args):
    args = tuple(source_surface() if a == "SURFACE" else a for a in args)
    with pytest.raises(TypeError):
        picformats.save_extended(*args)


def test_save_accepts_surface_subclass_and_keywords(tmp_path):
    class Mine(Surface):
        pass

    surface = Mine((3, 2))
    surface.fill((1, 2, 3))
    picformats.save_extended(surface=surface, file=str(tmp_path / "a.png"), namehint="x.jpg")
    with Image.open(tmp_path / "a.png") as im:
        assert im.convert("RGBA").getpixel((2, 1)) == (1, 2, 3, 255)


# ---- subsurfaces -------------------------------------------------------------

SUB_RECT = (2, 1, 3, 3)


def owner_and_sub():
    owner = source_surface()
    return owner, owner.subsurface(SUB_RECT)


def assert_unlocked(owner, sub):
    assert owner.get_locks() == () and owner.get_lock_count() == 0
    assert sub.get_locks() == () and sub.get_lock_count() == 0


def test_subsurface_saves_its_own_pixels(tmp_path):
    owner, sub = owner_and_sub()
    path = tmp_path / "sub.png"
    picformats.save_extended(sub, path)
    x0, y0, w, h = SUB_RECT
    expected = [owner.get_at((x, y)) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]
    with Image.open(path) as im:
        assert im.size == (w, h)
        assert list(im.convert("RGBA").getdata()) == expected
    assert_unlocked(owner, sub)


@pytest.mark.parametrize("file, namehint, error", [
    ("sub.jpg", None, None),
    ("BYTESIO", "x.png", None),
    ("sub.bmp", None, base.error),
    ("missing/sub.png", None, base.error),
    ("BYTESIO", None, base.error),
    (42, "x.png", TypeError),
    ("RAISING", "x.png", base.error),
])
def test_subsurface_owner_unlocked_whatever_happens(tmp_path, file, namehint, error):
    owner, sub = owner_and_sub()
    if file == "BYTESIO":
        file = io.BytesIO()
    elif file == "RAISING":
        file = RaisingWriter()
    elif isinstance(file, str):
        file = tmp_path / file
    args = (sub, file) if namehint is None else (sub, file, namehint)
    if error is None:
        picformats.save_extended(*args)
    else:
        with pytest.raises(error):
            picformats.save_extended(*args)
    assert_unlocked(owner, sub)


def test_subsurface_save_keeps_other_locks(tmp_path):
    owner, sub = owner_and_sub()
    sub.lock()
    owner.lock()
    picformats.save_extended(sub, tmp_path / "sub.png")
    assert owner.get_locks() == (sub, owner) and owner.get_lock_count() == 2
    assert sub.get_locks() == (sub,) and sub.get_lock_count() == 1
    owner.unlock()
    sub.unlock()
    assert_unlocked(owner, sub)


def test_subsurface_of_subsurface(tmp_path):
    owner, sub = owner_and_sub()
    inner = sub.subsurface((1, 1, 2, 2))
    picformats.save_extended(inner, tmp_path / "inner.png")
    with Image.open(tmp_path / "inner.png") as im:
        assert im.convert("RGBA").getpixel((0, 0)) == owner.get_at((3, 2))
    assert_unlocked(owner, sub)
    assert inner.get_locks() == ()


# The surface object's shared fields, right after the object header:
# sdl_surface, subsurface_info, lockers.
_FIELD = {"sdl_surface": 0, "lockers": 2}


def field(surface, name):
    address = id(surface) + object.__basicsize__ + _FIELD[name] * ctypes.sizeof(ctypes.c_void_p)
    return ctypes.c_void_p.from_address(address)


def lockers_list(surface):
    return ctypes.cast(field(surface, "lockers").value, ctypes.py_object).value


def test_failed_owner_lock_gives_back_nothing(tmp_path):
    # The owner's lock is refused (no SDL surface to lock); save_extended must
    # not then release a lock it never took, here the one the subsurface holds.
    owner, sub = owner_and_sub()
    sub.lock()
    pixels_field = field(owner, "sdl_surface")
    saved = pixels_field.value
    pixels_field.value = None
    try:
        with pytest.raises(RuntimeError, match="error locking surface"):
            picformats.save_extended(sub, tmp_path / "sub.png")
    finally:
        pixels_field.value = saved
    assert not (tmp_path / "sub.png").exists()
    assert owner.get_locks() == (sub,) and owner.get_lock_count() == 1
    sub.unlock()
    assert_unlocked(owner, sub)


def test_failed_owner_unlock_is_raised(tmp_path):
    # An item that is no weak reference makes the owner's unlock fail with
    # TypeError; the save must not report success over it.
    owner, sub = owner_and_sub()
    owner.lock()
    owner.unlock()
    lockers = lockers_list(owner)
    lockers.append("not a weak reference")
    try:
        with pytest.raises(TypeError):
            picformats.save_extended(sub, tmp_path / "sub.png")
        assert (tmp_path / "sub.png").exists()
        with pytest.raises(TypeError) as info:
            picformats.save_extended(sub, tmp_path / "sub.bmp")
        context = info.value.__context__
        assert isinstance(context, base.error) and str(context) == "Unrecognized image type"
    finally:
        lockers.remove("not a weak reference")
    assert_unlocked(owner, sub)


# ---- never a crash -----------------------------------------------------------


def test_many_bad_calls_in_a_subprocess(tmp_path):
    """Hostile input in a child, so a crash shows as a failed test."""
    code = f"""
import io, random
from plexa import picformats, base
from plexa.surface import Surface
random.seed(1)
good = {png_bytes()!r}
for n in range(300):
    data = bytearray(good)
    for _ in range(random.randint(1, 8)):
        data[random.randrange(len(data))] = random.randrange(256)
    data = bytes(data[: random.randint(0, len(data))])
    for load in (picformats.load_extended, picformats._load_animation):
        try:
            load(io.BytesIO(data), random.choice(["png", "tga", "gif", "jpg", "xpm", "svg", ""]))
        except base.error:
            pass
    try:
        picformats._load_sized_svg(io.BytesIO(data), (8, 8))
    except base.error:
        pass
print("ok")
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


# ---- sizes JPEG cannot hold --------------------------------------------------


def test_jpeg_sizes_out_of_range_are_refused(tmp_path):
    """SDL_image's JPEG writer crashes on these, so they run in a child."""
    code = """
import io, os
from plexa import picformats, base
from plexa.surface import Surface
for w, h in [(0, 0), (0, 5), (5, 0), (65501, 1), (1, 65501), (65500, 1)]:
    for dest in ("stream", "path"):
        f = io.BytesIO() if dest == "stream" else f"{w}x{h}.jpg"
        try:
            picformats.save_extended(Surface((w, h)), f, "x.jpg")
            print(w, h, dest, "saved", os.path.exists(f) if dest == "path" else len(f.getvalue()) > 0)
        except base.error as e:
            print(w, h, dest, "refused", os.path.exists(f) if dest == "path" else len(f.getvalue()) > 0, e)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 12
    for line in lines[:10]:
        w, h, dest, outcome, written, message = line.split(" ", 5)
        assert (outcome, written) == ("refused", "False"), line  # nothing written, no file made
        assert message == f"Cannot save a {w}x{h} surface as JPEG: each side must be 1 to 65500 pixels"
    assert [line.split()[3:] for line in lines[10:]] == [["saved", "True"]] * 2


# ---- file objects that take part of the data or none of it -------------------


def noisy_surface(size=(200, 200)):
    """Noise does not compress: its PNG is larger than a pipe holds."""
    import random

    from plexa.arrayport import ArrayPort

    surface = Surface(size)
    ArrayPort(surface).write(random.Random(7).randbytes(size[0] * size[1] * 4))
    return surface


def png_of(surface):
    f = io.BytesIO()
    picformats.save_extended(surface, f, "x.png")
    return f.getvalue()


class PartialWriter:
    """write() that takes some or none of what it is given."""

    def __init__(self, answer):
        self.answer = answer
        self.data = bytearray()

    def write(self, data):
        if self.answer == "half":
            taken = max(1, len(data) // 2)
            self.data += data[:taken]
            return taken
        self.data += data
        return self.answer(data) if callable(self.answer) else self.answer


def test_short_writes_are_completed():
    surface = noisy_surface()
    f = PartialWriter("half")
    assert picformats.save_extended(surface, f, "x.png") is None
    assert bytes(f.data) == png_of(surface)
    f = PartialWriter("half")
    picformats.save_extended(surface, f, "x.jpg")
    with Image.open(io.BytesIO(bytes(f.data))) as im:
        assert im.format == "JPEG" and im.size == (200, 200)


@pytest.mark.parametrize("answer, message", [
    (0, "write() returned 0 for"),
    (None, "write() returned None, nothing was written"),
    ("done", "write() returned str, not a byte count"),
    (True, "write() returned bool, not a byte count"),
    (lambda data: len(data) + 1, "write() returned"),
    (lambda data: -1, "write() returned -1 for"),
])
@pytest.mark.parametrize("hint", ["x.png", "x.jpg"])
def test_writes_that_take_nothing_fail(answer, message, hint):
    with pytest.raises(base.error, match=re.escape(message)):
        picformats.save_extended(source_surface(), PartialWriter(answer), hint)


@pytest.mark.parametrize("buffering, message", [
    (0, "write() returned None"),  # the raw file answers None when the pipe is full
    (-1, "write could not complete without blocking"),  # the buffered one raises
])
def test_save_to_a_full_nonblocking_pipe_fails(buffering, message):
    surface = noisy_surface()
    whole = len(png_of(surface))
    r, w = os.pipe()
    try:
        os.set_blocking(w, False)
        os.set_blocking(r, False)
        f = open(w, "wb", buffering=buffering, closefd=False)
        with pytest.raises(base.error, match=re.escape(message)) as info:
            picformats.save_extended(surface, f, "x.png")
        if buffering:
            assert isinstance(info.value.__cause__, BlockingIOError)
            f.raw.close()  # its unwritten buffer cannot be flushed
        received = 0
        try:
            while chunk := os.read(r, 1 << 16):
                received += len(chunk)
        except BlockingIOError:
            pass
        assert 0 < received < whole
    finally:
        os.close(r)
        os.close(w)


# ---- errors keep their cause -------------------------------------------------


class FailingFile(io.BytesIO):
    """Reads or writes raise `error`; counts the calls."""

    def __init__(self, error, data=b""):
        super().__init__(data)
        self.error = error
        self.calls = 0

    def read(self, n=-1):
        self.calls += 1
        raise self.error

    def write(self, data):
        self.calls += 1
        raise self.error


LOADERS = {
    "load_extended": lambda f: picformats.load_extended(f),
    "load_extended hinted": lambda f: picformats.load_extended(f, "x.png"),
    "_load_animation": lambda f: picformats._load_animation(f),
    "_load_sized_svg": lambda f: picformats._load_sized_svg(f, (4, 4)),
    "save_extended png": lambda f: picformats.save_extended(source_surface(), f, "x.png"),
    "save_extended jpg": lambda f: picformats.save_extended(source_surface(), f, "x.jpg"),
}


@pytest.mark.parametrize("call", LOADERS.values(), ids=LOADERS.keys())
def test_callback_error_is_the_cause(call):
    f = FailingFile(OSError("disk unplugged"), png_bytes())
    with pytest.raises(base.error) as info:
        call(f)
    cause = info.value.__cause__
    assert type(cause) is OSError and str(cause) == "disk unplugged"
    # The next failure, with no file object of its own, has no stale cause.
    with pytest.raises(base.error) as info:
        picformats.load_extended(io.BytesIO(b"not an image"))
    assert info.value.__cause__ is None


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("call", LOADERS.values(), ids=LOADERS.keys())
def test_interrupt_in_callback_propagates(call, interrupt):
    f = FailingFile(interrupt("stop"), png_bytes())
    with pytest.raises(interrupt, match="^stop$"):
        call(f)
    # The stream called no more Python code once interrupted.
    assert f.calls == 1
