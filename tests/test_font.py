"""plexa.font: the module's life, Font construction and destruction, the
validity rule across quit()/init() and the published capsule."""

import ctypes
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest

import capi
import font_ttf

from plexa import base, font, pkgdata

DEJAVU = font_ttf.DEJAVU
STALE = "Invalid font (font module quit since font created)"
BLANK = "Invalid font (no font opened)"

needs_dejavu = pytest.mark.skipif(not DEJAVU.exists(), reason="fonts-dejavu-core not installed")


@pytest.fixture
def ttf():
    font.init()
    yield font
    font.quit()


def default_font_path():
    with pkgdata.getResource("freesansbold.ttf") as f:
        return f.name


def open_fds():
    return set(os.listdir("/proc/self/fd"))


# Every operation of a Font, for the stale and blank rules.
OPERATIONS = {
    "render": lambda f: f.render("text", True, (255, 255, 255)),
    "render_bad_args": lambda f: f.render(1.5, True, "not a colour", 1, -1),
    "size": lambda f: f.size("text"),
    "size_bad_type": lambda f: f.size(None),
    "metrics": lambda f: f.metrics("text"),
    "get_height": lambda f: f.get_height(),
    "get_descent": lambda f: f.get_descent(),
    "get_ascent": lambda f: f.get_ascent(),
    "get_linesize": lambda f: f.get_linesize(),
    "set_linesize": lambda f: f.set_linesize(2),
    "set_linesize_bad": lambda f: f.set_linesize(2.5),
    "get_bold": lambda f: f.get_bold(),
    "set_bold": lambda f: f.set_bold(True),
    "get_italic": lambda f: f.get_italic(),
    "set_italic": lambda f: f.set_italic(True),
    "get_underline": lambda f: f.get_underline(),
    "set_underline": lambda f: f.set_underline(True),
    "get_strikethrough": lambda f: f.get_strikethrough(),
    "set_strikethrough": lambda f: f.set_strikethrough(True),
    "get_point_size": lambda f: f.get_point_size(),
    "set_point_size": lambda f: f.set_point_size(12),
    "set_script": lambda f: f.set_script("Latn"),
    "set_script_bad": lambda f: f.set_script(b"Latn"),
    "set_direction": lambda f: f.set_direction(1),
    "set_direction_bad": lambda f: f.set_direction("x"),
    "name": lambda f: f.name,
    "style_name": lambda f: f.style_name,
    "bold": lambda f: f.bold,
    "italic": lambda f: f.italic,
    "underline": lambda f: f.underline,
    "strikethrough": lambda f: f.strikethrough,
    "outline": lambda f: f.outline,
    "align": lambda f: f.align,
    "point_size": lambda f: f.point_size,
    "set bold": lambda f: setattr(f, "bold", 1),
    "set italic": lambda f: setattr(f, "italic", 1),
    "set underline": lambda f: setattr(f, "underline", 1),
    "set strikethrough": lambda f: setattr(f, "strikethrough", 1),
    "set outline": lambda f: setattr(f, "outline", 1),
    "set align": lambda f: setattr(f, "align", 1),
    "set point_size": lambda f: setattr(f, "point_size", 12),
    "del bold": lambda f: delattr(f, "bold"),
    "del point_size": lambda f: delattr(f, "point_size"),
}


# --- module ------------------------------------------------------------------


def test_module_attributes():
    assert font.Font is font.FontType
    assert font.UCS4 == 1
    assert font.__doc__ == "plexa module for loading and rendering fonts"
    assert font.Font.__name__ == "Font" and font.Font.__module__ == "plexa.font"
    assert font.Font.__doc__.startswith("Font(filename=None, size=20) -> Font\n")
    assert font.init.__doc__ == "init() -> None\nInitialize the font module."
    assert capi.capsule_name(font) == "plexa.font._PLEXA_C_API"


def test_init_quit_cycle():
    assert not font.get_init()
    font.init()
    font.init()
    try:
        # A second init() does not start SDL_ttf again (its count stays 1).
        assert font.get_init() and font_ttf.ttf.TTF_WasInit() == 1
    finally:
        font.quit()
    font.quit()
    assert not font.get_init() and font_ttf.ttf.TTF_WasInit() == 0


def test_default_font_name_and_versions():
    assert font.get_default_font() == "freesansbold.ttf"
    font.init()
    font.quit()
    assert font.get_default_font() == "freesansbold.ttf"
    linked = font_ttf.ttf.TTF_Linked_Version
    linked.restype = ctypes.POINTER(ctypes.c_uint8 * 3)
    assert font.get_sdl_ttf_version() == tuple(linked().contents)
    assert font.get_sdl_ttf_version(linked=[]) == font.get_sdl_ttf_version(False)
    built = font.get_sdl_ttf_version(linked=False)
    assert len(built) == 3 and built[0] == 2 and all(isinstance(v, int) for v in built)
    header = pathlib.Path("/usr/include/SDL2/SDL_ttf.h")
    if header.exists():
        macros = dict(re.findall(r"#define SDL_TTF_(MAJOR_VERSION|MINOR_VERSION|PATCHLEVEL)"
                                 r"\s+(\d+)", header.read_text()))
        assert built == tuple(int(macros[k]) for k in
                              ("MAJOR_VERSION", "MINOR_VERSION", "PATCHLEVEL"))


# --- construction ----------------------------------------------------------


@pytest.mark.parametrize(
    "args, points",
    [((), 13), ((None,), 13), ((None, 20), 13), ((None, 1), 1), ((None, -5), 1), ((None, 40), 27)],
)
def test_default_font_sizes(ttf, args, points):
    f = font.Font(*args)
    assert f.point_size == points
    assert f.name == font.Font(default_font_path(), 20).name


@needs_dejavu
@pytest.mark.parametrize("size, points", [(0, 1), (1, 1), (-7, 1), (30, 30)])
def test_file_sizes(ttf, size, points):
    assert font.Font(DEJAVU, size).point_size == points


@needs_dejavu
@pytest.mark.parametrize(
    "make",
    [
        lambda: str(DEJAVU),
        lambda: os.fsencode(DEJAVU),
        lambda: DEJAVU,
        lambda: open(DEJAVU, "rb"),
        lambda: io.BytesIO(DEJAVU.read_bytes()),
    ],
    ids=["str", "bytes", "pathlike", "file", "bytesio"],
)
def test_sources(ttf, make):
    f = font.Font(make(), 18)
    assert f.name == "DejaVu Sans" and f.style_name == "Book"
    assert f.point_size == 18 and f.size("Hello")[0] > 0
    assert f.size("Hello") == font.Font(str(DEJAVU), 18).size("Hello")


LARGEST = (2**31 - 1) // 64


@pytest.mark.parametrize(
    "source, size, error, message",
    [
        # SDL_ttf scales the size by 64 in a C int: past LARGEST it wraps
        # around and would open a font of another size than the one asked.
        ("path", LARGEST + 1, ValueError, f"^size must be <= {LARGEST}$"),
        ("path", 2**31 - 1, ValueError, f"^size must be <= {LARGEST}$"),
        (None, 2**26, ValueError, f"^size must be <= {LARGEST}$"),
        # Representable, but beyond what FreeType scales to.
        ("path", LARGEST, RuntimeError, r"^unable to load font\.$"),
        (None, 2**25, RuntimeError, r"^unable to load font\.$"),
    ],
)
def test_sizes_beyond_sdl_ttf(ttf, source, size, error, message):
    with pytest.raises(error, match=message):
        font.Font(default_font_path() if source == "path" else None, size)


def test_keywords(ttf):
    f = font.Font(filename=None, size=40)
    assert f.point_size == 27


def test_fallback_to_packaged_font(ttf, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    f = font.Font("freesansbold.ttf", 20)
    # Not scaled: the name was given, not None.
    assert f.point_size == 20
    assert f.name == font.Font(None).name
    # bytes get no fallback: the stream error stays.
    with pytest.raises(FileNotFoundError):
        font.Font(b"freesansbold.ttf", 20)


def test_resource_without_name_is_read_as_file(ttf, monkeypatch):
    data = pathlib.Path(default_font_path()).read_bytes()
    monkeypatch.setattr(pkgdata, "getResource", lambda name: io.BytesIO(data))
    assert font.Font(None, 32).point_size == 22


def test_resource_failures_pass_through(ttf, monkeypatch):
    path = default_font_path()

    def refuse(name):
        raise LookupError(f"no {name}")

    monkeypatch.setattr(pkgdata, "getResource", refuse)
    with pytest.raises(LookupError, match="no freesansbold.ttf"):
        font.Font()

    class Unclosable(io.BytesIO):
        name = path
        refused = False

        def close(self):
            if not self.refused:
                self.refused = True
                raise OSError("close failed")
            super().close()

    monkeypatch.setattr(pkgdata, "getResource", lambda name: Unclosable())
    with pytest.raises(OSError, match="close failed"):
        font.Font()


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        ((None, "big"), {}, TypeError),
        ((None, 1.5), {}, TypeError),
        ((None, 2**31), {}, OverflowError),
        ((), {"file": None}, TypeError),
        ((None, 1, 2), {}, TypeError),
    ],
)
def test_argument_errors_come_first(args, kwargs, error):
    assert not font.get_init()
    with pytest.raises(error):
        font.Font(*args, **kwargs)


def test_not_initialised():
    with pytest.raises(base.error, match="^font not initialized$"):
        font.Font()


QUIT_DURING_OPEN = "font not initialized (font module quit while the font was being opened)"


class QuitOnSeek(io.BytesIO):
    """A font file whose first seek() (the size query before the open) runs
    `action`, as another thread could at that moment."""

    def __init__(self, data, action):
        super().__init__(data)
        self.action = action

    def seek(self, *args):
        action, self.action = self.action, None
        if action is not None:
            action()
        return super().seek(*args)


def test_quit_before_the_open_refuses_the_font():
    """A quit() while Font() reads the file's size leaves SDL_ttf shut down:
    the font is refused as opened while quit, not handed to SDL_ttf."""
    font.init()
    try:
        source = QuitOnSeek(font_data(), font.quit)
        with pytest.raises(base.error) as info:
            font.Font(source, 20)
        assert str(info.value) == QUIT_DURING_OPEN
        assert not font.get_init()
    finally:
        font.quit()


def test_quit_and_init_before_the_open_give_a_valid_font():
    def quit_and_init():
        font.quit()
        font.init()

    font.init()
    try:
        opened = font.Font(QuitOnSeek(font_data(), quit_and_init), 20)
        assert opened.size("x")[0] > 0
    finally:
        font.quit()


@pytest.mark.parametrize(
    "source, error",
    [
        ("/nonexistent/font.ttf", FileNotFoundError),
        (b"/nonexistent/font.ttf", FileNotFoundError),
        (12, TypeError),
        (object(), TypeError),
    ],
)
def test_unopenable_sources(ttf, source, error):
    with pytest.raises(error):
        font.Font(source, 12)


def test_zero_size_file(ttf, tmp_path):
    empty = tmp_path / "empty.ttf"
    empty.write_bytes(b"")
    before = open_fds()
    with pytest.raises(ValueError, match="^Font file object has an invalid file size: 0$"):
        font.Font(empty, 12)
    assert open_fds() == before  # the stream was closed
    with pytest.raises(ValueError, match="invalid file size: 0$"):
        font.Font(io.BytesIO(), 12)


def test_not_a_font(ttf, tmp_path):
    junk = tmp_path / "junk.ttf"
    junk.write_bytes(b"this is no font" * 10)
    before = open_fds()
    with pytest.raises(RuntimeError, match=r"^unable to load font\.$"):
        font.Font(junk, 12)
    assert open_fds() == before


@needs_dejavu
def test_reconstruction_closes_the_old_font(ttf):
    f = font.Font(DEJAVU, 12)
    before = open_fds()
    f.__init__(DEJAVU, 30)
    assert open_fds() == before and f.point_size == 30
    # A failed second construction leaves the object blank, not the old font.
    with pytest.raises(FileNotFoundError):
        f.__init__("/nonexistent/font.ttf")
    assert len(open_fds()) == len(before) - 1
    with pytest.raises(base.error, match=f"^{re.escape(BLANK)}$"):
        f.get_height()
    f.__init__(None, 20)
    assert f.point_size == 13


@pytest.mark.parametrize("name", sorted(OPERATIONS))
def test_blank_font_refused(ttf, name):
    # A blank font carries generation 0: once any quit() happened it also
    # reads as stale. Either way SDL_ttf never sees a null font.
    blank = font.Font.__new__(font.Font)
    with pytest.raises(base.error) as info:
        OPERATIONS[name](blank)
    assert str(info.value) in (BLANK, STALE)


def test_blank_font_before_any_quit():
    out = run_script("""
        from plexa import base, font
        font.init()
        blank = font.Font.__new__(font.Font)
        for op in (lambda: blank.get_height(), lambda: blank.render("x", True, (1, 2, 3)),
                   lambda: setattr(blank, "bold", True), lambda: blank.point_size):
            try:
                op()
            except base.error as e:
                print(e)
    """)
    assert out.splitlines() == [BLANK] * 4


def test_subclass_and_weakref(ttf):
    import weakref

    class Labelled(font.Font):
        pass

    f = Labelled(None, 20)
    ref = weakref.ref(f)
    assert ref() is f and f.point_size == 13
    del f
    assert ref() is None


def test_open_releases_the_interpreter_lock(ttf):
    """Another Python thread runs while SDL_ttf opens a font.

    The constructions run from C (map over BytesIO streams): no bytecode runs
    in this thread meanwhile, so it lets go of the interpreter only where
    construction releases it explicitly (and where the stream callbacks give
    back the lock they then had to take). With a tiny switch interval the
    waiting thread asks for the lock, and the interpreter hands it over at
    the first such release. The waiting thread records how far each stream
    was read when it ran: some not yet at all if it ran during the opens.
    On a busy machine the system may not wake it in time for one batch, so a
    few batches are tried; without any release none of them can show it."""
    data = pathlib.Path(default_font_path()).read_bytes()

    def batch():
        streams = [io.BytesIO(data) for _ in range(50)]
        go = threading.Event()
        seen = []

        def other():
            go.wait()
            seen.append([s.tell() for s in streams])

        thread = threading.Thread(target=other)
        thread.start()
        interval = sys.getswitchinterval()
        try:
            go.set()
            sys.setswitchinterval(1e-6)
            fonts = list(map(font.Font, streams, [20] * len(streams)))
        finally:
            sys.setswitchinterval(interval)
        thread.join()
        assert len(fonts) == len(streams)
        return seen[0] != [s.tell() for s in streams]

    assert any(batch() for _ in range(20))


def test_slow_file_object_in_another_thread(ttf):
    data = pathlib.Path(default_font_path()).read_bytes()
    reading = threading.Event()
    proceed = threading.Event()

    class Slow(io.BytesIO):
        def read(self, *args):
            reading.set()
            assert proceed.wait(60)
            return super().read(*args)

    result = []
    thread = threading.Thread(target=lambda: result.append(font.Font(Slow(data), 20)))
    thread.start()
    assert reading.wait(60)
    # The construction is under way in the other thread; this one still runs.
    assert font.Font(io.BytesIO(data), 10).point_size == 10
    proceed.set()
    thread.join()
    assert result[0].point_size == 20


def test_concurrent_construction_from_file_objects(ttf):
    data = pathlib.Path(default_font_path()).read_bytes()
    results = [None] * 4

    def build(i):
        results[i] = font.Font(io.BytesIO(data), 10 + i).size("threads")

    threads = [threading.Thread(target=build, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r is not None and r[0] > 0 for r in results)


# --- the validity rule ---------------------------------------------------------


@pytest.mark.parametrize("name", sorted(OPERATIONS))
def test_stale_font_refused_after_quit_and_init(name):
    font.init()
    stale = font.Font(None, 20)
    font.quit()
    with pytest.raises(base.error, match=f"^{re.escape(STALE)}$"):
        OPERATIONS[name](stale)
    font.init()
    try:
        with pytest.raises(base.error, match="font module quit since font created"):
            OPERATIONS[name](stale)
        fresh = font.Font(None, 20)
        assert fresh.get_height() > 0
    finally:
        font.quit()


def run_script(body, *args):
    script = textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-P", "-c", script, *args], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


STALE_DESTRUCTION = """
    import io, gc
    from plexa import font, pkgdata
    with pkgdata.getResource("freesansbold.ttf") as f:
        data = f.read()
        path = f.name
    font.init()
    # Fonts that outlive a quit(), destroyed after a new init(): their face
    # went with the old FreeType library and must not be touched again.
    stale = [font.Font(path, 20), font.Font(io.BytesIO(data), 14), font.Font(None, 30)]
    for f in stale:
        f.render("warm the glyph cache", True, (255, 255, 255))
        f.render("solid", False, (255, 255, 255), (0, 0, 0), 40)
    font.quit()
    font.init()
    fresh = font.Font(path, 20)
    del stale, f
    gc.collect()
    print(fresh.size("still fine"))
    # Fonts destroyed while the module is quit close nothing.
    orphan = font.Font(io.BytesIO(data), 12)
    font.quit()
    del orphan, fresh
    font.init()
    font.quit()
    print("done")
"""


def test_stale_destruction_in_subprocess():
    out = run_script(STALE_DESTRUCTION)
    assert out.splitlines()[-1] == "done"


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind not installed")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer build checks this under AddressSanitizer instead")
def test_stale_destruction_under_valgrind():
    # Leaks are not errors here: a font destroyed while the module is quit is
    # abandoned on purpose.
    proc = subprocess.run(
        ["valgrind", "--error-exitcode=1", "--errors-for-leak-kinds=none", sys.executable, "-P",
         "-c", textwrap.dedent(STALE_DESTRUCTION)],
        capture_output=True, text=True, timeout=600,
        env={**os.environ, "PYTHONMALLOC": "malloc"},
    )
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert proc.stdout.splitlines()[-1] == "done"


# --- SDL_ttf calls that run Python code -----------------------------------------
# A font opened from a file object is read lazily: Python code runs inside
# SDL_ttf's calls. Whatever it does, SDL_ttf is not quit and no font record is
# closed until the call is over. These ran into freed memory before, so they
# run in a child process.

REENTRY = """
    import ctypes, io, sys
    from plexa import base, font, pkgdata
    ttf = ctypes.CDLL("libSDL2_ttf-2.0.so.0")
    with pkgdata.getResource("freesansbold.ttf") as f:
        data = f.read()
    action, operation = sys.argv[1:]
    font.init()
    expected_after = font.Font(io.BytesIO(data), 20).size("after")

    class Hostile(io.BytesIO):
        armed = False

        def read(self, *args):
            if self.armed:
                self.armed = False
                if action == "quit":
                    font.quit()
                elif action == "quit_init":
                    font.quit()
                    font.init()
                elif action == "reinit":
                    target.__init__(io.BytesIO(data), 30)
                else:  # a second construction that fails on its arguments
                    try:
                        target.__init__(io.BytesIO(data), "thirty")
                    except TypeError:
                        pass
            return super().read(*args)

    def call(f):
        text = "Hello, wörld"
        if operation == "render":
            return f.render(text, True, (255, 255, 255)).get_size()
        if operation == "size":
            return f.size(text)
        return f.metrics(text)

    # The call goes on with the font it started with.
    expected = call(font.Font(io.BytesIO(data), 20))
    source = Hostile(data)
    target = font.Font(source, 20)
    source.armed = True
    result = call(target)
    assert not source.armed, "the call read nothing"
    print(result == expected)
    try:
        print(target.point_size)
    except base.error as e:
        print(e)
    print(font.get_init(), ttf.TTF_WasInit())
    del target, source
    font.init()
    print(font.Font(io.BytesIO(data), 20).size("after") == expected_after)
    font.quit()
    print(ttf.TTF_WasInit())
"""


@pytest.mark.parametrize("operation", ["render", "size", "metrics"])
@pytest.mark.parametrize(
    "action, state, init",
    [
        # The quit counts at once (the font is stale) and takes effect in
        # SDL_ttf when the call is over.
        ("quit", STALE, "False 0"),
        # The init() balances the quit still waiting in SDL_ttf's own count.
        ("quit_init", STALE, "True 1"),
        ("reinit", "30", "True 1"),
        ("reinit_bad_args", BLANK, "True 1"),
    ],
)
def test_python_code_inside_sdl_ttf_calls(action, operation, state, init):
    out = run_script(REENTRY, action, operation).splitlines()
    assert out == ["True", state, init, "True", "0"]


OPEN_AND_QUIT = """
    import ctypes, io, sys, threading, time
    from plexa import base, font, pkgdata
    ttf = ctypes.CDLL("libSDL2_ttf-2.0.so.0")
    with pkgdata.getResource("freesansbold.ttf") as f:
        data = f.read()
        path = f.name

    def refused(f):
        try:
            f.size("x")
        except base.error as e:
            return str(e)

    # quit() from the stream's read() while SDL_ttf opens the font.
    font.init()

    class QuitOnRead(io.BytesIO):
        reads = 0

        def read(self, *args):
            self.reads += 1
            if self.reads == 2:
                font.quit()
            return super().read(*args)

    f = QuitOnRead(data)
    opened = font.Font(f, 20)
    print(f.reads > 2, refused(opened), ttf.TTF_WasInit())
    del opened

    # quit() and init() on this thread while another opens: the open runs
    # with the interpreter lock released, its read() waits for the main thread.
    font.init()
    reading, proceed = threading.Event(), threading.Event()

    class Slow(io.BytesIO):
        def read(self, *args):
            reading.set()
            assert proceed.wait(60)
            return super().read(*args)

    result = []
    thread = threading.Thread(target=lambda: result.append(font.Font(Slow(data), 20)))
    thread.start()
    assert reading.wait(60)
    font.quit()
    print(font.get_init(), ttf.TTF_WasInit())
    font.init()
    proceed.set()
    thread.join()
    print(refused(result[0]), ttf.TTF_WasInit(), font.Font(path, 12).size("x")[0] > 0)
    del result[:]
    font.quit()

    # quit() and init() over and over on one thread while another renders
    # with fonts opened from open(path, "rb").
    sys.setswitchinterval(1e-6)
    font.init()
    stop = False
    rendered = []

    def render():
        while not stop:
            try:
                f = font.Font(open(path, "rb"), 20 + len(rendered) % 7)
                for text in ("abc", "Hello world", "xyz 0123"):
                    f.render(text, True, (255, 255, 255))
                    rendered.append(1)
                    f.size(text)
                    f.metrics(text)
            except base.error as e:
                # quit() before Font(), during its size query, or after the open.
                assert str(e) in (STALE, QUIT_DURING_OPEN, "font not initialized"), e

    thread = threading.Thread(target=render)
    thread.start()
    cycles = 0
    deadline = time.monotonic() + 120
    while (len(rendered) < 300 or cycles < 300) and time.monotonic() < deadline:
        font.quit()
        font.init()
        cycles += 1
        if cycles % 2 == 0:
            # A short nap now and then lets the other thread get through a
            # whole open; without it, a busy machine can starve it.
            time.sleep(0.001)
    stop = True
    thread.join()
    font.quit()
    print(len(rendered) >= 300 and cycles >= 300, ttf.TTF_WasInit())
"""


def test_quit_while_fonts_open_and_render():
    out = run_script(f"STALE = {STALE!r}\nQUIT_DURING_OPEN = {QUIT_DURING_OPEN!r}\n"
                     + textwrap.dedent(OPEN_AND_QUIT)).splitlines()
    assert out == [f"True {STALE} 0", "False 1", f"{STALE} 1 True", "True 0"]


# --- the capsule ------------------------------------------------------------------


def test_capsule_slots():
    table = capi.slots(font)
    assert table[0] == id(font.Font)
    initialized = ctypes.c_int.from_address(table[2])
    assert initialized.value == 0
    font.init()
    try:
        assert initialized.value == 1
    finally:
        font.quit()
    assert initialized.value == 0


font_wrap = capi.slot(font, 1, ctypes.py_object, ctypes.c_void_p)


@needs_dejavu
def test_font_wrap_after_a_new_init():
    font.init()
    font.quit()
    font.init()
    try:
        handle = font_ttf.ttf.TTF_OpenFont(str(DEJAVU).encode(), 16)
        assert handle
        f = font_wrap(handle)
        assert type(f) is font.Font
        assert f.point_size == 0 and f.get_point_size() == 0
        assert f.name == "DejaVu Sans" and f.size("wrapped")[1] > 0
        del f  # the Font closes what it wrapped
    finally:
        font.quit()


def test_font_wrap_null(ttf):
    with pytest.raises(RuntimeError, match=r"^unable to load font\.$"):
        font_wrap(None)


@needs_dejavu
def test_quit_while_not_initialised_keeps_the_generation():
    """A font wrapped while the module is quit stays valid across another
    quit(): only an effective quit() starts a new generation."""
    ttf = font_ttf.ttf
    assert ttf.TTF_Init() == 0  # SDL_ttf kept alive on its own count
    try:
        font.init()
        font.quit()
        handle = ttf.TTF_OpenFont(str(DEJAVU).encode(), 16)
        f = font_wrap(handle)
        font.quit()
        assert f.get_height() > 0
        font.init()
        assert f.get_height() > 0
        font.quit()
        with pytest.raises(base.error, match="font module quit since font created"):
            f.get_height()
    finally:
        ttf.TTF_Quit()


# --- failures of a font file object's read() ---------------------------------
# The failure of read() is the cause of the error raised, not hidden behind
# SDL_ttf's own text; an interrupt raised in read() reaches the caller as
# itself, even from a call that SDL_ttf got through.


class BrokenRead(io.BytesIO):
    """A font file whose read() raises `error` once `after` bytes were read
    (never while `error` is None); counts the reads that raised."""

    def __init__(self, data, error=None, after=0):
        super().__init__(data)
        self.error = error
        self.after = after
        self.served = 0
        self.raised = 0

    def read(self, n=-1):
        if self.error is not None and self.served >= self.after:
            self.raised += 1
            raise self.error
        chunk = super().read(n)
        self.served += len(chunk)
        return chunk


class BrokenSeek(io.BytesIO):
    def __init__(self, error):
        super().__init__(b"font")
        self.error = error

    def seek(self, *args):
        raise self.error


def font_data():
    return pathlib.Path(default_font_path()).read_bytes()


# Each opens a font from the file object `f`, or uses the one opened from it.
READERS = {
    "open": (lambda f: font.Font(f, 20), RuntimeError, r"^unable to load font\.$"),
    "file size": (lambda f: font.Font(f, 20), ValueError,
                  "^Font file object has an invalid file size: -1$"),
    "render": (lambda f: f.render("Hello", True, (255, 255, 255)), base.error, "."),
    "render solid": (lambda f: f.render("Hello", False, (255, 255, 255), (0, 0, 0)),
                     base.error, "."),
    "size": (lambda f: f.size("Hello"), base.error, "."),
    "size bytes": (lambda f: f.size(b"Hello"), base.error, "."),
    "metrics": (lambda f: f.metrics("Hello"), base.error, "."),
}


def broken_source(name, error):
    """The argument for READERS[name]: a file object, or a font opened from
    one, whose next read() (seek() for "file size") raises `error`."""
    if name == "file size":
        return BrokenSeek(error), None
    if name == "open":
        source = BrokenRead(font_data(), error, after=1000)
        return source, source
    source = BrokenRead(font_data())
    opened = font.Font(source, 20)
    source.error = error
    source.after = source.served
    return opened, source


@pytest.mark.parametrize("name", sorted(READERS))
def test_failed_read_is_the_cause(ttf, name):
    call, error, message = READERS[name]
    target, source = broken_source(name, OSError("disk unplugged"))
    with pytest.raises(error, match=message) as info:
        call(target)
    cause = info.value.__cause__
    assert type(cause) is OSError and str(cause) == "disk unplugged"
    # Nothing is left behind for a later failure to claim as its cause.
    with pytest.raises(RuntimeError) as info:
        font.Font(io.BytesIO(b"this is no font" * 10), 12)
    assert info.value.__cause__ is None
    wide = font.Font(None, 20)
    wide.outline = 20000
    with pytest.raises(base.error, match="too large") as info:
        wide.render("A", True, (255, 255, 255))
    assert info.value.__cause__ is None


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("name", sorted(READERS))
def test_interrupt_in_read_propagates(ttf, name, interrupt):
    call, _, _ = READERS[name]
    target, source = broken_source(name, interrupt("stop"))
    with pytest.raises(interrupt, match="^stop$"):
        call(target)
    if source is not None:
        # The stream called no more Python code once interrupted.
        assert source.raised == 1
    # The interrupt was handed over, not kept for the next call to find.
    assert font.Font(io.BytesIO(font_data()), 20).size("Hello")[0] > 0


# --- references ---------------------------------------------------------------


def test_construction_keeps_reference_counts(ttf):
    data = pathlib.Path(default_font_path()).read_bytes()
    stream = io.BytesIO(data)
    path = default_font_path()
    missing = "/nonexistent/" + "font.ttf"
    counts = [sys.getrefcount(o) for o in (stream, path, missing)]
    for _ in range(20):
        stream.seek(0)
        f = font.Font(stream, 12)
        f.__init__(path, 14)
        with pytest.raises(FileNotFoundError):
            f.__init__(missing, 12)
        del f
    assert [sys.getrefcount(o) for o in (stream, path, missing)] == counts
