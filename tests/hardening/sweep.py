"""Hostile-argument sweep of one plexa module.

    python -P sweep.py MODULE LOGFILE

Every public function, type constructor, method, slot wrapper and property of
the module, found at run time, is called with each hostile value of
hostile.py in each argument position (the other arguments valid), then with
every argument hostile, with a missing and a surplus argument, and under
warnings turned into errors. The capsule slots of the module, whose C
signatures are listed below and checked against include/plexa/api/, are swept
the same way through ctypes. Only ordinary exceptions are allowed: a
SystemError, an escaping BaseException or a leaked reference to an argument
fails the run, and a crash kills it; LOGFILE then names the call in flight.
"""

import array
import ast
import ctypes
import faulthandler
import gc
import io
import os
import pathlib
import re
import sys
import tempfile
import warnings

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path[:0] = [str(HERE), str(HERE.parent)]

import hostile  # noqa: E402

import plexa  # noqa: E402

# Calls that would wait for ever: run only after an event was posted.
POST_BEFORE = {"timeout"}

TMP = pathlib.Path(tempfile.mkdtemp(prefix="plexa-sweep-"))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def _make_files():
    from PIL import Image

    im = Image.new("RGBA", (5, 4), (10, 200, 30, 128))
    png = TMP / "in.png"
    im.save(png)
    gif = TMP / "in.gif"
    im.convert("P").save(gif)
    svg = TMP / "in.svg"
    svg.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">'
                   '<rect width="8" height="8" fill="red"/></svg>')
    return png, gif, svg


PNG, GIF, SVG = _make_files()


def _make_wav():
    import wave

    path = TMP / "in.wav"
    with wave.open(str(path), "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(48000)
        f.writeframes(bytes(range(256)) * 16)
    return path


WAV = _make_wav()


# ---- failures -----------------------------------------------------------------

failures = []
calls = 0
log = None


def fail(label, text):
    failures.append(f"{label}: {text}")


def note(label):
    log.seek(0)
    log.write(label.ljust(300)[:300])
    log.flush()


# ---- valid arguments ----------------------------------------------------------

def virtual_pad():
    from plexa import joystick

    sdl = ctypes.CDLL("libSDL2-2.0.so.0")

    class Desc(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint16), ("type", ctypes.c_uint16),
                    ("naxes", ctypes.c_uint16), ("nbuttons", ctypes.c_uint16),
                    ("nhats", ctypes.c_uint16), ("vendor_id", ctypes.c_uint16),
                    ("product_id", ctypes.c_uint16), ("padding", ctypes.c_uint16),
                    ("button_mask", ctypes.c_uint32), ("axis_mask", ctypes.c_uint32),
                    ("name", ctypes.c_char_p), ("rest", ctypes.c_void_p * 7)]

    joystick.init()
    sdl.SDL_JoystickAttachVirtualEx.argtypes = [ctypes.POINTER(Desc)]
    desc = Desc(version=1, type=1, naxes=2, nbuttons=2, nhats=1, name=b"sweep pad")
    index = sdl.SDL_JoystickAttachVirtualEx(ctypes.byref(desc))
    assert index >= 0
    return index


PAD = None


# Second sweeps of a callable with other valid arguments, to reach its other
# branches (JPEG rather than PNG saving).
VARIANTS = {"picformats.save_extended": {"namehint": "jpg", "file": io.BytesIO()}}
variant = {}


def valid(qualname, param):
    """A valid value for a parameter, by function and parameter name."""
    from plexa.surface import Surface

    if param in variant:
        return variant[param]
    special = {
        ("font.Font", "size"): 20,
        ("font.Font", "filename"): DEJAVU,
        ("picformats._load_sized_svg", "file"): str(SVG),
        ("picformats._load_sized_svg", "size"): (16, 16),
        ("picformats._load_animation", "file"): str(GIF),
        ("picformats.save_extended", "file"): str(TMP / "out.png"),
        ("joystick.Joystick", "id"): PAD,
        ("gamepad.Gamepad", "index"): 0,
        ("gamepad.Gamepad.get_axis", "name"): "left_x",
        ("gamepad.VirtualPad.press", "button"): "a",
        ("gamepad.VirtualPad.release", "button"): "a",
        ("gamepad.VirtualPad.set_axis", "axis"): "left_x",
        ("gamepad.VirtualPad.set_axis", "value"): 0.5,
        ("gamepad.add_mapping", "mapping"): "00000000000000000000000000000000,sweep,a:b0,",
        ("pkgdata.getResource", "name"): "freesansbold.ttf",
        ("base.open_window", "size"): (16, 16),
        ("event.post", "type"): "sweep",
        ("time.set_timer", "type"): "sweep",
        ("time.set_timer", "interval"): 5.0,
        ("time.Clock.tick", "fps"): 1000,
        ("audio.Sound", "file"): str(WAV),
        ("music.load", "file"): str(WAV),
        ("audio.open", "buffer"): 512,
        ("music.play", "start"): 0.0,
        ("audio.Sound.from_samples", "array"): array.array("h", range(64)),
    }
    if (qualname, param) in special:
        return special[(qualname, param)]
    by_name = {
        "file": str(PNG), "filename": str(PNG), "text": "hi", "antialias": True,
        "color": (255, 0, 0), "bgcolor": None, "wraplength": 0, "linesize": 10,
        "value": True, "val": 12, "script_code": "Latn", "direction": 0,
        "low_frequency": 0.5, "high_frequency": 0.5, "low": 0.5, "high": 0.5, "duration": 1, "axis_number": 0,
        "button": 0, "ball_number": 0, "hat_number": 0, "color_arg": (1, 2, 3),
        "delay": 0, "interval": 0, "mods": 0, "key": 97, "use_compat": True,
        "name": "a", "rect": (0, 0, 4, 4), "iterable": (), "namehint": "",
        "linked": True, "parent": Surface((4, 4)), "buffer": b"ab", "offset": 0,
        "sx": 1.0, "sy": 1.0, "pos": (0, 0), "depth": 32, "scancode": 4, "down": True,
        "surface": Surface((4, 4)), "size": (8, 8), "title": "sweep", "timeout": 0,
        "flags": 0, "source": Surface((2, 2)), "dest": (0, 0), "area": None,
        "format": "ARGB8888", "colors": [(1, 2, 3)], "smooth": True, "blend": True,
        "start": (0, 0), "end": (3, 2), "points": [(0, 0), (3, 1), (1, 3)], "center": (2, 2),
        "radius": 2, "width": 1, "cap": "round", "join": "round", "closed": True,
        "even_odd": True, "start_angle": 10, "stop_angle": 200, "angle": 30, "scale": 1.5,
        "x": True, "y": True,
        "frequency": 48000, "channels": 2, "voices": 8, "n": 8, "index": 0, "loops": 0,
        "volume": 0.5, "pan": 0.0, "fade": 0.0, "seconds": 0.01,
        "items": [(Surface((2, 2)), (0, 0)), (Surface((2, 2)), (1, 1), None)],
    }
    if param == "sound":
        from plexa import audio

        return audio.Sound(str(WAV))
    return by_name.get(param, 0)


# ---- signatures from the stubs ------------------------------------------------

class Params:
    def __init__(self, positional, keyword, required):
        self.positional = positional  # names, in order
        self.keyword = keyword        # names that may be passed by keyword
        self.required = required      # how many positional are required


def _params(node, skip_first):
    a = node.args
    pos = [x.arg for x in a.posonlyargs + a.args]
    if skip_first:
        pos = pos[1:]
    kw = [x.arg for x in a.args if x.arg not in ("self", "cls")] + [x.arg for x in a.kwonlyargs]
    required = len(pos) - len(a.defaults)
    return Params(pos, kw, max(required, 0))


def _walk(body):
    for node in body:
        if isinstance(node, ast.If):
            yield from _walk(node.body)
        else:
            yield node


def stub_signatures(module):
    """{name: Params} and {class: {member: Params or 'property'/'setter'}}."""
    path = pathlib.Path(module.__file__).parent / (module.__name__.rsplit(".", 1)[1] + ".pyi")
    functions, classes = {}, {}
    if not path.exists():
        return functions, classes
    tree = ast.parse(path.read_text())
    for node in _walk(tree.body):
        if isinstance(node, ast.FunctionDef):
            functions[node.name] = _params(node, False)
        elif isinstance(node, ast.ClassDef):
            members = classes.setdefault(node.name, {})
            for item in _walk(node.body):
                if not isinstance(item, ast.FunctionDef):
                    continue
                decorators = [ast.unparse(d) for d in item.decorator_list]
                if "property" in decorators:
                    members[item.name] = "property"
                elif any(d.endswith(".setter") for d in decorators):
                    members[item.name] = "setter"
                else:
                    members[item.name] = _params(item, True)
    return functions, classes


PROBE = Params(["arg0", "arg1", "arg2"], [], 0)


# ---- the sweep ----------------------------------------------------------------

harvest = {}


def keep(result):
    """Instances of plexa types met on the way, for the method sweeps."""
    items = result if isinstance(result, (list, tuple)) and type(result) in (list, tuple) else [result]
    for item in items[:4]:
        if isinstance(item, tuple) and type(item) is tuple:
            keep(item)
            continue
        mod = getattr(type(item), "__module__", "") or ""
        if mod.startswith("plexa.") and not isinstance(item, BaseException):
            bucket = harvest.setdefault(type(item), [])
            if len(bucket) < 8:
                bucket.append(item)


def attempt(qualname, label, fn, args=(), kwargs=None, check_refs=()):
    global calls
    kwargs = kwargs or {}
    calls += 1
    note(f"{qualname} {label}")
    check_refs = [v for v in check_refs if type(v).__module__ == "hostile"
                  or type(v) in (tuple, list, dict, bytearray, memoryview)]
    before = [sys.getrefcount(v) for v in check_refs]
    result = None
    try:
        result = fn(*args, **kwargs)
    except SystemError as e:
        fail(f"{qualname} {label}", f"SystemError: {e}")
    except Exception:
        pass
    except BaseException as e:  # noqa: B036 - the point of the check
        fail(f"{qualname} {label}", f"{type(e).__name__} escaped: {e}")
    else:
        keep(result)
    result = None
    # rwobject keeps a failed callback's exception (and so its file object)
    # for the thread's next operation to chain: not a leak.
    drop_kept_stream_error()
    after = [sys.getrefcount(v) for v in check_refs]
    if after != before:
        gc.collect()
        after = [sys.getrefcount(v) for v in check_refs]
        for v, b, a in zip(check_refs, before, after):
            if a > b and not _held_by_harvest(v):
                fail(f"{qualname} {label}", f"reference to argument {type(v).__name__} leaked")


_take_error = []


def drop_kept_stream_error():
    if not _take_error:
        from plexa import rwobject

        address = api.PyCapsule_GetPointer(rwobject._PLEXA_C_API, b"plexa.rwobject._PLEXA_C_API")
        slot = (VP * 5).from_address(address)[1]
        _take_error.append(ctypes.PYFUNCTYPE(VP)(slot) if slot else None)
    if _take_error[0] is not None:
        address = _take_error[0]()
        if address:
            ctypes.pythonapi.Py_DecRef(ctypes.c_void_p(address))


def _held_by_harvest(v):
    return any(r is v for xs in harvest.values() for x in xs
               for r in gc.get_referents(x) + gc.get_referents(getattr(x, "__dict__", None) or {}))


def sweep_callable(qualname, fn, params):
    """Valid call, then each hostile value in each position and keyword."""
    pos = params.positional
    base_args = [valid(qualname, p) for p in pos]
    needs_event = bool(POST_BEFORE & set(pos + params.keyword)) or qualname.endswith(".wait")
    call = fn
    if needs_event:
        def call(*a, **k):
            try:
                from plexa import event

                event.post_key(4)
            except Exception:
                pass
            return fn(*a, **k)
    attempt(qualname, "valid", call, base_args)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        attempt(qualname, "valid warnings-as-errors", call, base_args)
    attempt(qualname, "missing-arg", call, base_args[:-1] if base_args else [])
    attempt(qualname, "surplus-arg", call, base_args + [0])
    attempt(qualname, "unknown-keyword", call, base_args, {"no_such_keyword": 1})
    after_reentry = False
    for label, make in hostile.all_values() + _surfaces():
        if label.startswith("reenter-") or after_reentry:
            # These values quit and close: each, and the value after them,
            # starts from a running plexa with an open display.
            _restore()
            after_reentry = label.startswith("reenter-")
        for i in range(len(pos)):
            args = list(base_args)
            args[i] = make()
            attempt(qualname, f"{pos[i]}={label}", call, args, check_refs=[args[i]])
        for k in params.keyword:
            if k in pos[: params.required]:
                continue
            v = make()
            attempt(qualname, f"{k}=(keyword){label}", call, base_args[: params.required], {k: v},
                    check_refs=[v])
        if len(pos) > 1:
            args = [make() for _ in pos]
            attempt(qualname, f"all={label}", call, args)
        if not pos:
            attempt(qualname, f"only-arg={label}", call, [make()])


def reset():
    for name in ("base", "font", "joystick", "gamepad"):
        try:
            __import__(f"plexa.{name}", fromlist=["x"]).init()
        except Exception:
            pass
    if "plexa.audio" in sys.modules:
        audio = sys.modules["plexa.audio"]
        if not audio.get_init():
            audio.open()
        if "plexa.music" in sys.modules:
            try:
                sys.modules["plexa.music"].load(str(WAV))
            except Exception:
                pass


def _restore():
    """Back to a running plexa with an open display and the virtual pad, after
    a value that quit or closed."""
    global PAD
    reset()
    from plexa import display, joystick

    if joystick.get_count() <= (PAD or 0):
        PAD = virtual_pad()  # SDL drops virtual joysticks when they quit
    try:
        display.open((8, 8))
    except Exception:
        pass


def sweep_module(modname):
    global PAD
    module = __import__(f"plexa.{modname}", fromlist=["x"])
    reset()
    PAD = virtual_pad()
    functions, classes = stub_signatures(module)
    types = []
    for name in sorted(dir(module)):
        if name.startswith("__"):
            continue
        obj = getattr(module, name)
        if isinstance(obj, type):
            if obj.__module__ == module.__name__ and not issubclass(obj, BaseException) \
                    and obj not in types:
                types.append(obj)
            continue
        if not callable(obj) or getattr(obj, "__module__", module.__name__) != module.__name__:
            continue
        qualname = f"{modname}.{name}"
        faulthandler.dump_traceback_later(120, exit=True)
        sweep_callable(qualname, obj, functions.get(name, PROBE))
        if qualname in VARIANTS:
            variant.update(VARIANTS[qualname])
            sweep_callable(qualname + "[" + VARIANTS[qualname]["namehint"] + "]", obj,
                           functions.get(name, PROBE))
            variant.clear()
        reset()
    for t in types:
        members = classes.get(t.__name__, {})
        ctor = members.get("__new__") or members.get("__init__") or PROBE
        faulthandler.dump_traceback_later(120, exit=True)
        sweep_callable(f"{modname}.{t.__name__}()", t, ctor)
        reset()
    for t in types:
        sweep_type(modname, t, members=classes.get(t.__name__, {}))
    sweep_capsule(modname, module)
    faulthandler.cancel_dump_traceback_later()


def factory(modname, t):
    """A fresh valid instance of t, or one met during the sweep."""
    from plexa.surface import Surface

    made = {
        "font.Font": lambda: t(None, 20),
        "surface.Surface": lambda: Surface((8, 8)),
        "joystick.JoystickType": lambda: __import__("plexa.joystick", fromlist=["x"]).Joystick(PAD),
        "gamepad.Gamepad": lambda: t(0),
        "gamepad.VirtualPad": lambda: __import__("plexa.gamepad", fromlist=["x"]).add_virtual(),
        "key.ScancodeWrapper": lambda: __import__("plexa.key", fromlist=["x"]).get_pressed(),
        "arrayport.ArrayPort": lambda: t(Surface((4, 4))),
        "rect.Rect": lambda: t(1, 2, 3, 4),
        "mask.Mask": lambda: t((70, 5), True),
        "time.Clock": lambda: t(),
        "audio.Sound": lambda: t(str(WAV)),
        "audio.Channel": lambda: t(0),
        "sprite.Animation": lambda: t([Surface((4, 4)), Surface((4, 4))], fps=30),
        "sprite.Particles": lambda: t(16, seed=1),
        "sprite.Sprite": lambda: t(Surface((6, 4)), (3.5, 2.0), angle=20),
        "font.Label": lambda: t(__import__("plexa.font", fromlist=["x"]).Font(None, 12), "label"),
        "audio.Capture": lambda: __import__("plexa.audio", fromlist=["x"]).capture(0.5),
    }.get(f"{modname}.{t.__name__}")
    if made is not None:
        return made()
    bucket = harvest.get(t)
    return bucket[0] if bucket else None


OWN_SKIP = {"__new__", "__doc__", "__module__", "__weakref__", "__slots__",
            "__hash__", "__text_signature__", "__qualname__", "__name__"}


def sweep_type(modname, t, members):
    public = [v for n, v in vars(t).items() if not n.startswith("_")]
    if public and not any(callable(v) or hasattr(v, "__get__") for v in public):
        return  # a namespace of constants (constants.keys): nothing to call
    if factory(modname, t) is None:
        fail(f"{modname}.{t.__name__}", "no instance to sweep: add a factory to sweep.py")
        return
    own = [n for n in vars(t) if n not in OWN_SKIP]
    for name in own:
        descriptor = vars(t)[name]
        qualname = f"{modname}.{t.__name__}.{name}"
        faulthandler.dump_traceback_later(120, exit=True)
        reset()
        instance = factory(modname, t)
        if type(descriptor).__name__ in ("getset_descriptor", "member_descriptor", "property"):
            sweep_property(qualname, instance, name)
            continue
        params = members.get(name)
        if not isinstance(params, Params):
            params = PROBE
        bound = getattr(instance, name)
        sweep_callable(qualname, bound, params)
        # Each instance met on the way gets the valid call too.
        for other in harvest.get(t, [])[1:]:
            args = [valid(qualname, p) for p in params.positional]
            attempt(qualname, "valid on harvested instance", getattr(other, name, lambda *a: None), args)
    reset()


# What a program does with an object after changing one of its properties.
USE = {
    "Font": lambda f: (f.render("Hi", True, (0, 0, 0)), f.render("Hi", False, (0, 0, 0), (9, 9, 9), 5),
                       f.size("Hi"), f.metrics("Hi")),
}


def sweep_property(qualname, instance, name):
    attempt(qualname, "get", getattr, (instance, name))
    for label, make in hostile.all_values():
        v = make()
        attempt(qualname, f"set {label}", setattr, (instance, name, v), check_refs=[v])
        attempt(qualname, "get after set", getattr, (instance, name))
        use = USE.get(type(instance).__name__)
        if use is not None:
            attempt(qualname, f"use after set {label}", use, (instance,))
    attempt(qualname, "delete", delattr, (instance, name))
    for other in harvest.get(type(instance), []):
        attempt(qualname, "get on harvested instance", getattr, (other, name))


# ---- capsule slots ------------------------------------------------------------

P = ctypes.py_object
VP = ctypes.c_void_p
I = ctypes.c_int
api = ctypes.pythonapi
api.PyCapsule_GetPointer.restype = VP
api.PyCapsule_GetPointer.argtypes = [P, ctypes.c_char_p]
SDL = ctypes.CDLL("libSDL2-2.0.so.0")
for _fn, _res, _args in [("SDL_RWread", ctypes.c_size_t, [VP, VP, ctypes.c_size_t, ctypes.c_size_t]),
                         ("SDL_RWwrite", ctypes.c_size_t, [VP, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t]),
                         ("SDL_RWseek", ctypes.c_int64, [VP, ctypes.c_int64, I]),
                         ("SDL_RWtell", ctypes.c_int64, [VP]),
                         ("SDL_RWsize", ctypes.c_int64, [VP]),
                         ("SDL_RWclose", I, [VP])]:
    getattr(SDL, _fn).restype = _res
    getattr(SDL, _fn).argtypes = _args
libc = ctypes.CDLL(None)
libc.free.argtypes = [VP]

# Record large enough for the extended buffer record (Py_buffer + 2 pointers).
RECORD = 160
INTS = [0, 1, -1, 3, 2**31 - 1, -(2**31), 28, 0x11C]


def _exercise_stream(rw):
    """Reads, seeks, writes and closes a stream made by rwobject, without the
    interpreter lock, as SDL_ttf and SDL_image use it."""
    if not rw:
        return
    buf = ctypes.create_string_buffer(256)
    SDL.SDL_RWsize(rw)
    SDL.SDL_RWread(rw, buf, 1, 256)
    SDL.SDL_RWread(rw, buf, 0, 0)
    SDL.SDL_RWseek(rw, -(2**62), 0)
    SDL.SDL_RWseek(rw, 5, 2)
    SDL.SDL_RWtell(rw)
    SDL.SDL_RWwrite(rw, b"abcdef", 1, 6)
    SDL.SDL_RWwrite(rw, b"abcdef", 2**40, 0)
    SDL.SDL_RWclose(rw)


def _pinning(slots):
    # The surface argument is typed at C level (pinning reads the surface
    # layout without a type check, as its callers pass surfaces): it gets
    # surfaces in every state; the locker gets every hostile value.
    for i, name in enumerate(("lock_parents", "unlock_parents", "lock", "unlock")):
        yield name, ctypes.PYFUNCTYPE(I, P)(slots[i]), "surface"
    for i, name in ((4, "lock_for"), (5, "unlock_for")):
        fn = ctypes.PYFUNCTYPE(I, P, P)(slots[i])
        yield name + "(surface, x)", (lambda fn: lambda o: fn(_surface(), o))(fn), "obj"
        yield name + "(subsurface, x)", (lambda fn: lambda o: fn(_surface().subsurface((1, 1, 2, 2)), o))(fn), "obj"
        yield name + "(x, x)", (lambda fn: lambda o: fn(o, o))(fn), "surface"


def _surfaces():
    from plexa.surface import Surface

    def locked():
        s = Surface((4, 4))
        s.lock()
        return s

    def orphan():
        return Surface((6, 6)).subsurface((1, 1, 4, 4)).subsurface((0, 0, 2, 2))

    return [("surface", lambda: Surface((4, 4))), ("zero-surface", lambda: Surface((0, 0))),
            ("palette-surface", lambda: Surface((3, 3), 8)), ("locked-surface", locked),
            ("subsurface", lambda: Surface((4, 4)).subsurface((1, 1, 2, 2))),
            ("sub-subsurface", orphan)]


def _surface():
    from plexa.surface import Surface

    return Surface((4, 4))


def _arrayport(slots):
    new = ctypes.PYFUNCTYPE(P, P, VP)(slots[1])
    yield "arrayport_new", lambda o: new(o, None), "obj"
    yield "arrayport_get_parent", ctypes.PYFUNCTYPE(P, P)(slots[2]), "obj"
    yield "arrayport_trip", ctypes.PYFUNCTYPE(I, P)(slots[3]), "obj"


def _base(slots):
    pair = ctypes.PYFUNCTYPE(I, P, ctypes.POINTER(I), ctypes.POINTER(I))(slots[4])
    yield "int_pair", lambda o: pair(o, ctypes.byref(I()), ctypes.byref(I())), "obj"
    getbuf = ctypes.PYFUNCTYPE(I, P, VP, I)(slots[15])
    release = ctypes.PYFUNCTYPE(None, VP)(slots[16])
    as_iface = ctypes.PYFUNCTYPE(P, VP)(slots[13])
    as_struct = ctypes.PYFUNCTYPE(P, VP)(slots[14])
    dictbuf = ctypes.PYFUNCTYPE(I, VP, P, I)(slots[17])

    def object_get_buffer(o, flags=28):
        record = ctypes.create_string_buffer(RECORD)
        if getbuf(o, ctypes.addressof(record), flags) == 0:
            as_iface(ctypes.addressof(record))
            as_struct(ctypes.addressof(record))
            release(ctypes.addressof(record))

    def dict_get_buffer(d, flags=28):
        record = ctypes.create_string_buffer(RECORD)
        if dictbuf(ctypes.addressof(record), d, flags) == 0:
            as_iface(ctypes.addressof(record))
            as_struct(ctypes.addressof(record))
            release(ctypes.addressof(record))

    yield "object_get_buffer", object_get_buffer, "obj"
    yield "object_get_buffer(flags)", lambda n: object_get_buffer(bytearray(8), n), "int"
    yield "dict_get_buffer", dict_get_buffer, "obj"
    yield "dict_get_buffer(flags)", lambda n: dict_get_buffer(_array_dict(), n), "int"
    for key in ("shape", "typestr", "data", "strides"):
        yield f"dict_get_buffer({key})", (lambda key: lambda v: dict_get_buffer(_array_dict(**{key: v})))(key), "obj"
    yield "default_window", lambda o: ctypes.PYFUNCTYPE(VP)(slots[19])(), "none"
    open_window = ctypes.PYFUNCTYPE(VP, ctypes.POINTER(WindowRequest))(slots[20])
    close_window = ctypes.PYFUNCTYPE(None)(slots[21])

    def open_sized(n, title=b"sweep", flags=0):
        open_window(ctypes.byref(WindowRequest(n, n, title, flags, flags, None)))
        close_window()

    yield "open_default_window(size)", open_sized, "int"
    yield "open_default_window(title)", lambda o: open_sized(8, o if isinstance(o, bytes) else None), "obj"
    yield "open_default_window(flags)", lambda n: open_sized(8, b"t", n & 0xFFFFFFFF), "int"
    yield "close_default_window", lambda o: close_window(), "none"
    enter = ctypes.PYFUNCTYPE(I, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32))(slots[23])
    leave = ctypes.PYFUNCTYPE(I, ctypes.c_uint32)(slots[24])

    def enter_and_leave(n):
        # Always paired, as the event module pairs them around its wait.
        ticket = ctypes.c_uint32()
        if enter(n & 0xFFFFFFFF, ctypes.byref(ticket)) == 0:
            leave(ticket.value)

    yield "wait_enter/wait_leave", enter_and_leave, "int"
    yield "events_life", lambda o: ctypes.PYFUNCTYPE(ctypes.c_uint32)(slots[25])(), "none"
    yield "stop_waiters", lambda o: ctypes.PYFUNCTYPE(None)(slots[26])(), "none"


class WindowRequest(ctypes.Structure):
    _fields_ = [("w", I), ("h", I), ("title", ctypes.c_char_p), ("window_flags", ctypes.c_uint32),
                ("renderer_flags", ctypes.c_uint32), ("on_closed", VP)]


_DICT_BACKING = ctypes.create_string_buffer(64)


def _array_dict(**entries):
    d = {"shape": (2, 2), "typestr": "<u4", "data": (ctypes.addressof(_DICT_BACKING), False)}
    d.update(entries)
    return d


def _color(slots):
    fn = ctypes.PYFUNCTYPE(I, P, ctypes.POINTER(ctypes.c_uint8 * 4), I)(slots[2])
    yield "color_to_rgba", lambda o: fn(o, ctypes.byref((ctypes.c_uint8 * 4)()), 3), "obj"


def _rect(slots):
    fn = ctypes.PYFUNCTYPE(VP, P, ctypes.POINTER(ctypes.c_int * 4))(slots[3])
    yield "rect_from_object", lambda o: fn(o, ctypes.byref((ctypes.c_int * 4)())), "obj"
    new = ctypes.PYFUNCTYPE(P, I, I, I, I)(slots[1])
    yield "rect_new", lambda n: new(n, n, n, 1), "int"
    yield "rect_new(0, 0, n, n)", lambda n: new(0, 0, n, n), "int"
    argument = ctypes.PYFUNCTYPE(I, P, ctypes.POINTER(ctypes.c_int * 4), ctypes.c_char_p)(slots[4])
    pair = ctypes.PYFUNCTYPE(I, P, ctypes.POINTER(I), ctypes.POINTER(I), ctypes.c_char_p)(slots[5])
    one = ctypes.PYFUNCTYPE(I, P, ctypes.POINTER(I), ctypes.c_char_p)(slots[6])
    for what in (b"rect", None):
        yield f"rect_argument({what})", (lambda w: lambda o: argument(o, ctypes.byref((ctypes.c_int * 4)()), w))(what), "obj"
        yield f"rect_pair_argument({what})", (lambda w: lambda o: pair(o, ctypes.byref(I()), ctypes.byref(I()), w))(what), "obj"
        yield f"rect_int_argument({what})", (lambda w: lambda o: one(o, ctypes.byref(I()), w))(what), "obj"


def _rwobject(slots):
    from_object = ctypes.PYFUNCTYPE(VP, P, ctypes.POINTER(VP))(slots[0])
    encode = ctypes.PYFUNCTYPE(P, P, ctypes.c_char_p, ctypes.c_char_p, VP)(slots[3])
    from_file = ctypes.PYFUNCTYPE(VP, P)(slots[4])

    def open_read(o):
        ext = VP()
        rw = from_object(o, ctypes.byref(ext))
        libc.free(ext)
        _exercise_stream(rw)

    def open_read_no_ext(o):
        _exercise_stream(from_object(o, None))

    yield "rw_from_object", open_read, "obj"
    yield "rw_from_object(no extension)", open_read_no_ext, "obj"
    for_load = ctypes.PYFUNCTYPE(VP, P, ctypes.POINTER(VP))(slots[2])

    def open_for_load(o):
        ext = VP()
        rw = for_load(o, ctypes.byref(ext))
        libc.free(ext)
        _exercise_stream(rw)

    yield "rw_from_object_for_load", open_for_load, "obj"
    yield "rw_encode_string", lambda o: encode(o, None, None, None), "obj"
    yield "rw_encode_string(utf-8, surrogateescape)", lambda o: encode(o, b"utf-8", b"surrogateescape", None), "obj"
    yield "rw_encode_string(bogus codec)", lambda o: encode(o, b"no-such-codec", b"strict", id(ValueError)), "obj"
    yield "rw_from_file_object", lambda o: _exercise_stream(from_file(o)), "obj"
    take = ctypes.PYFUNCTYPE(P)(slots[1])
    yield "rw_take_callback_error", lambda o: _exercise_stream(from_file(FailingWriter())) or take(), "none"


class FailingWriter:
    def write(self, b):
        raise OSError("hostile")


def _event(slots):
    set_repeat = ctypes.PYFUNCTYPE(I, I, I)(slots[4])
    get_repeat = ctypes.PYFUNCTYPE(I, ctypes.POINTER(I), ctypes.POINTER(I))(slots[5])
    down = ctypes.PYFUNCTYPE(ctypes.POINTER(ctypes.c_uint8 * 512))(slots[6])
    up = ctypes.PYFUNCTYPE(ctypes.POINTER(ctypes.c_uint8 * 512))(slots[7])
    yield "set_key_repeat", lambda n: set_repeat(n, n), "int"
    yield "set_key_repeat(0, n)", lambda n: set_repeat(0, n), "int"
    yield "get_key_repeat", lambda o: get_repeat(ctypes.byref(I()), ctypes.byref(I())), "none"
    yield "key_down_state", lambda o: sum(down().contents), "none"
    yield "key_up_state", lambda o: sum(up().contents), "none"
    yield "private_type", lambda o: ctypes.PYFUNCTYPE(ctypes.c_uint32)(slots[8])(), "none"
    check_type = ctypes.PYFUNCTYPE(P, P)(slots[10])
    yield "check_post_type", check_type, "obj"
    # No flags: SDL stops nothing, the queue's events stay where they are.
    quit_subsystem = ctypes.PYFUNCTYPE(None, ctypes.c_uint32)(slots[12])
    yield "quit_subsystem(0)", lambda o: quit_subsystem(0), "none"


def _joystick(slots):
    yield "joystick_open", ctypes.PYFUNCTYPE(P, ctypes.c_int32)(slots[1]), "int"
    yield "index_of_instance", ctypes.PYFUNCTYPE(I, ctypes.c_int32)(slots[2]), "int"


def _font(slots):
    ttf = ctypes.CDLL("libSDL2_ttf-2.0.so.0")
    ttf.TTF_OpenFont.restype = VP
    ttf.TTF_OpenFont.argtypes = [ctypes.c_char_p, I]
    wrap = ctypes.PYFUNCTYPE(P, VP)(slots[1])

    def wrap_real(_):
        handle = ttf.TTF_OpenFont(DEJAVU.encode(), 12)
        obj = wrap(handle)
        obj.render("x", True, (1, 2, 3))
        obj.size("x")

    yield "font_wrap", wrap_real, "none"
    yield "initialized", lambda o: ctypes.c_int.from_address(slots[2]).value, "none"


def _surface_slots(slots):
    sdl_create = SDL.SDL_CreateRGBSurfaceWithFormat
    sdl_create.restype = VP
    sdl_create.argtypes = [ctypes.c_uint32, I, I, I, ctypes.c_uint32]
    wrap = ctypes.PYFUNCTYPE(P, VP, I)(slots[1])

    def wrap_real(owns):
        s = sdl_create(0, 4, 4, 32, 0x16362004)
        obj = wrap(s, 1)
        obj.get_size()
        obj.get_at((1, 1))

    yield "surface_wrap", wrap_real, "none"
    blit_at = ctypes.PYFUNCTYPE(I, P, P, I, I, I, VP)(slots[2])
    from plexa.surface import Surface
    yield "blit_at(x, surface)", lambda o: blit_at(o, Surface((3, 3)), 1, 1, 128, None), "obj"
    yield "blit_at(surface, x)", lambda o: blit_at(Surface((3, 3)), o, -1, 2, 255, None), "obj"
    yield "blit_at(surface, surface, n)", lambda n: blit_at(Surface((3, 3)), Surface((2, 2)), n, n, n, None), "int"


def _mask(slots):
    from_surface = ctypes.PYFUNCTYPE(P, VP, I)(slots[1])
    # The surface argument is a raw SDL pointer: real surfaces of each kind.
    for label, make in _surfaces():
        def call(n, make=make):
            s = make()
            return from_surface(VP.from_address(id(s) + ctypes.sizeof(VP) * 2).value, n)
        yield f"mask_from_surface({label})", call, "int"


def _audio(slots):
    generation = ctypes.PYFUNCTYPE(ctypes.c_uint32)(slots[0])
    # Enter and leave run without the interpreter lock, in pairs.
    enter = ctypes.CFUNCTYPE(ctypes.c_uint32)(slots[1])
    leave = ctypes.CFUNCTYPE(None)(slots[2])
    yield "device_generation", lambda o: generation(), "none"
    yield "device_enter/leave", lambda o: (enter(), leave()), "none"


# module -> (capsule slot names swept or set aside, generator of sweep entries)
# Slots left out on purpose: type slots (checked to be types) and slots whose
# arguments are raw pointers from C, which are called with real values only.
CAPSULES = {
    "pinning": ({0, 1, 2, 3, 4, 5}, _pinning),
    "arrayport": ({0, 1, 2, 3}, _arrayport),
    # Slot 22 takes a C function pointer: event and time call it for real.
    "base": ({0, 4, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26}, _base),
    "color": ({2}, _color),
    "rect": ({0, 1, 3, 4, 5, 6}, _rect),
    "mask": ({0, 1}, _mask),
    "rwobject": ({0, 1, 2, 3, 4}, _rwobject),
    # Slots 9 and 11 take C function pointers: time and audio call them for real.
    "event": ({4, 5, 6, 7, 8, 9, 10, 11, 12}, _event),
    "joystick": ({0, 1, 2}, _joystick),
    "font": ({0, 1, 2}, _font),
    "surface": ({0, 1, 2}, _surface_slots),
    "sprite": ({0}, None),
    "audio": ({0, 1, 2}, _audio),
}


def slot_counts():
    """{capsule name: slot count} from the headers under include/plexa/api/."""
    counts = {}
    for header in (REPO / "include" / "plexa" / "api").glob("*.hpp"):
        text = header.read_text()
        name = re.search(r'_capsule = "([^"]+)"', text)
        count = re.search(r"_slot_count = (\d+);", text)
        if name and count:
            counts[name.group(1)] = int(count.group(1))
    return counts


def sweep_capsule(modname, module):
    capsule = getattr(module, "_PLEXA_C_API", None)
    if capsule is None:
        return
    name = f"plexa.{modname}._PLEXA_C_API"
    count = slot_counts().get(name)
    if count is None:
        fail(name, "no header under include/plexa/api/ gives its slot count")
        return
    address = api.PyCapsule_GetPointer(capsule, name.encode())
    slots = (VP * count).from_address(address)
    known, entries = CAPSULES.get(modname, (set(), None))
    for i in range(count):
        if slots[i] and i not in known:
            fail(name, f"slot {i} is not swept: add its C signature to sweep.py")
    if entries is None:
        return
    ints = [v for v in INTS]
    for slot_name, fn, kind in entries(slots):
        qualname = f"{modname}[capsule].{slot_name}"
        faulthandler.dump_traceback_later(120, exit=True)
        if kind == "none":
            attempt(qualname, "call", fn, (None,))
            continue
        if kind == "int":
            for n in ints:
                attempt(qualname, str(n), fn, (n,))
            continue
        values = _surfaces() if kind == "surface" else hostile.all_values() + _surfaces()
        for label, make in values:
            v = make()
            attempt(qualname, label, fn, (v,), check_refs=[v])
        reset()


# ---- raw SDL events -------------------------------------------------------------

# Every SDL event type, by number, but the window-manager message, whose
# pointer SDL itself reads when the event is pushed. Fields that SDL fills
# with pointers (drop file names, the text of long edits) are kept null: a
# raw event cannot hand plexa a pointer that is not SDL's own.
RAW_TYPES = [0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x150, 0x200,
             0x300, 0x301, 0x302, 0x303, 0x304, 0x305, 0x400, 0x401, 0x402, 0x403,
             0x600, 0x601, 0x602, 0x603, 0x604, 0x605, 0x606, 0x607,
             0x650, 0x651, 0x652, 0x653, 0x654, 0x655, 0x656, 0x657, 0x658, 0x659, 0x65A,
             0x700, 0x701, 0x702, 0x800, 0x801, 0x802, 0x900, 0x1000, 0x1001, 0x1002, 0x1003,
             0x1100, 0x1101, 0x1200, 0x2000, 0x2001, 0x8000, 0xFFFF]
# Byte offsets of pointer fields, by type.
RAW_POINTERS = {0x305: [16], 0x1000: [8], 0x1001: [8], 0x1002: [8], 0x1003: [8]}
RAW_FILLS = [b"\xff", b"\x80", b"\x7f", b"\x00", b"\x01\x80\xff\x7f"]


def _raw_event(sdl_type, fill):
    body = bytearray((fill * 56)[:56])
    body[0:4] = sdl_type.to_bytes(4, sys.byteorder)
    for offset in RAW_POINTERS.get(sdl_type, []):
        body[offset:offset + 8] = bytes(8)
    return ctypes.create_string_buffer(bytes(body), 56)


def sweep_raw_events():
    """Raw events with extreme fields, read through get, poll and wait."""
    from plexa import event

    SDL.SDL_PushEvent.argtypes = [VP]
    table = api.PyCapsule_GetPointer(event._PLEXA_C_API, b"plexa.event._PLEXA_C_API")
    private = ctypes.PYFUNCTYPE(ctypes.c_uint32)((VP * 9).from_address(table)[8])()
    types = RAW_TYPES + [private]
    readers = {"get": event.get, "poll": lambda: [event.poll() for _ in range(3)],
               "wait": lambda: [event.wait(0) for _ in range(3)]}
    for reader, read in readers.items():
        _restore()
        for sdl_type in types:
            for fill in RAW_FILLS:
                if sdl_type == private:
                    # user.code picks the kind; code 4 carries an object
                    # pointer of plexa's own: every other code is fair game.
                    body = bytearray(_raw_event(sdl_type, fill).raw)
                    code = int.from_bytes(body[12:16], sys.byteorder, signed=True)
                    if code == 4:
                        body[12:16] = (7).to_bytes(4, sys.byteorder)
                    body[16:32] = bytes(16)
                    buffer = ctypes.create_string_buffer(bytes(body), 56)
                else:
                    buffer = _raw_event(sdl_type, fill)
                SDL.SDL_PushEvent(buffer)
                attempt(f"event.{reader}", f"raw type {sdl_type:#x} fill {fill.hex()}",
                        lambda: [repr(e) for e in read() if e is not None])
        event.get()


def sweep_huge_shapes():
    """Shapes of very many edges, each followed by a small shape that must
    come out as it does in a fresh process: a huge shape may not leave the
    rasterisers it reuses broken."""
    from plexa import draw
    from plexa.surface import Surface

    def small():
        s = Surface((24, 24))
        draw.circle(s, (255, 255, 255), (11.3, 10.7), 8.4)
        draw.polygon(s, (0, 255, 0, 128), [(2, 3), (20, 5), (9, 21)], antialias=False)
        return bytes(memoryview(s))

    reference = small()
    strokes = [p for i in range(2200) for a, b in [(i * 13 % 61 / 8, i * 29 % 59 / 8)]
               for p in ((a, 0), (a, 1023), (b, 1023), (b, 0))]
    scattered = [((i * 7919) % 64 + 0.5, (i * 104729) % 64 + 0.25) for i in range(20_000)]
    huge = {
        "polygon of 4 400 tall strokes": lambda: draw.polygon(Surface((8, 1024)), (255, 0, 0), strokes),
        "aliased polygon of 20 000 points": lambda: draw.polygon(Surface((64, 64)), (255, 0, 0), scattered,
                                                                 antialias=False),
        "stroked 20 000 points": lambda: draw.lines(Surface((64, 64)), (255, 0, 0), scattered, width=3),
    }
    for label, call in huge.items():
        attempt("draw.polygon", label, call)
        attempt("draw.circle", f"after {label}",
                lambda: small() == reference or fail(f"draw after {label}", "the next shape came out wrong"))


def sweep_fade_limits():
    """Fades at SDL_mixer's limit are taken, one millisecond more refused."""
    from plexa import audio

    audio.open()
    sound = audio.Sound(str(WAV))
    longest = 33554.431
    for fade in (longest, longest + 0.001, 2.0**63, -0.0):
        for label, call in (("Sound.play", lambda: sound.play(loops=-1, fade=fade)),
                            ("Channel.fade_out", lambda: audio.Channel(0).fade_out(fade))):
            def checked():
                try:
                    call()
                except ValueError:
                    if fade <= longest:
                        fail(f"{label} fade={fade}", "refused a fade SDL_mixer computes")
                else:
                    if fade > longest:
                        fail(f"{label} fade={fade}", "took a fade SDL_mixer would wrap")
            attempt(label, f"fade={fade}", checked)
    audio.close()


def main():
    global log
    modname, logfile = sys.argv[1], sys.argv[2]
    log = open(logfile, "w")
    os.chdir(TMP)
    faulthandler.enable()
    warnings.simplefilter("ignore")
    sweep_module(modname)
    if modname == "event":
        sweep_raw_events()
    if modname == "draw":
        sweep_huge_shapes()
    if modname == "audio":
        sweep_fade_limits()
    note("done")
    print(f"sweep {modname}: calls={calls} hostile_values={len(hostile.LABELS)} failures={len(failures)}")
    for f in failures[:50]:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
