"""ArrayPort through its Python surface and real consumers: memoryview,
numpy (buffer protocol and both array interfaces), Pillow."""

import gc
import sys
import tracemalloc
import weakref

import pytest

numpy = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")

from plexa import arrayport, surface
from plexa.arrayport import ArrayPort


def make_surface(size=(4, 3), depth=32):
    return surface.Surface(size, depth)


def described(target, **entries):
    """A dictionary parent describing target's pixels (read through numpy, not
    through ArrayPort), plus any extra entries."""
    d = dict(numpy.asarray(target).__array_interface__)
    d.update(entries)
    return d


class Hooks:
    def __init__(self):
        self.calls = []

    def before(self, parent):
        self.calls.append(("before", parent))

    def after(self, parent):
        self.calls.append(("after", parent))

    def count(self, name):
        return sum(1 for call, _ in self.calls if call == name)

    def entries(self):
        return {"before": self.before, "after": self.after}


def hooked(target, hooks, **entries):
    return ArrayPort(described(target, **hooks.entries(), **entries))


# ---- the type and the module ------------------------------------------------

DOC = "ArrayPort(parent) -> ArrayPort\nplexa object to export a surface buffer through an array protocol"


def test_module_and_type_identity():
    assert arrayport.__doc__ == DOC
    assert ArrayPort.__doc__ == DOC
    assert ArrayPort.__module__ == "plexa.arrayport"
    assert ArrayPort.__qualname__ == "ArrayPort"
    assert not [name for name in vars(arrayport) if not name.startswith("_") and name != "ArrayPort"]


@pytest.mark.parametrize(
    "name, doc",
    [
        ("__array_struct__", "Version 3 array interface, C level"),
        ("__array_interface__", "Version 3 array interface, Python level"),
        ("parent", "parent -> Surface\nparent -> parent\nReturn wrapped exporting object."),
        ("__dict__", "The object's attribute dictionary, read-only"),
        ("raw", "raw -> bytes\nA copy of the exported buffer as a single block of bytes."),
        ("length", "length -> int\nThe size, in bytes, of the exported buffer."),
        ("write", "write(buffer, offset=0)\nWrite raw bytes to object buffer."),
    ],
)
def test_attribute_docs_and_read_only(name, doc):
    assert vars(ArrayPort)[name].__doc__ == doc
    port = ArrayPort(make_surface())
    if name != "write":
        with pytest.raises(AttributeError):
            setattr(port, name, 1)


@pytest.mark.parametrize("args", [(), (1, 2)])
def test_constructor_argument_count(args):
    with pytest.raises(TypeError, match="ArrayPort"):
        ArrayPort(*args)


def test_constructor_ignores_keywords():
    s = make_surface()
    assert ArrayPort(s, whatever=1).parent is s


def test_instance_dict_and_weak_references():
    port = ArrayPort(make_surface())
    assert port.__dict__ == {}
    port.note = "x"
    assert port.__dict__ == {"note": "x"}
    assert port.__dict__ is port.__dict__
    ref = weakref.ref(port)
    assert ref() is port
    del port
    assert ref() is None


def test_subclass():
    class Port(ArrayPort):
        def doubled(self):
            return 2 * self.length

    s = make_surface()
    port = Port(s)
    assert port.parent is s
    assert port.doubled() == 96
    port.extra = 1
    assert port.__dict__ == {"extra": 1}
    assert numpy.asarray(port).shape == (3, 4)
    assert repr(port) == "<ArrayPort(48)>"


# ---- parent, length, raw, repr ----------------------------------------------


@pytest.mark.parametrize("size, depth, length", [((4, 3), 32, 48), ((5, 2), 8, 10), ((1, 1), 32, 4)])
def test_parent_length_repr(size, depth, length):
    s = make_surface(size, depth)
    port = ArrayPort(s)
    assert port.parent is s
    assert port.length == length
    assert repr(port) == f"<ArrayPort({length})>"


def test_raw_copies_contiguous_bytes():
    s = make_surface()
    s.set_at((1, 0), (1, 2, 3, 4))
    port = ArrayPort(s)
    raw = port.raw
    assert isinstance(raw, bytes)
    assert len(raw) == port.length
    assert raw == bytes(memoryview(s))
    # A copy: later pixel changes do not show in it.
    s.fill((9, 9, 9, 9))
    assert raw != port.raw


def test_other_exporters():
    data = bytearray(b"abcdef")
    port = ArrayPort(data)
    assert port.parent is data
    assert port.raw == b"abcdef"
    port.write(b"XY", 2)
    assert data == bytearray(b"abXYef")


def test_parent_that_cannot_export_fails_at_each_use():
    port = ArrayPort(object())  # accepted: nothing is acquired yet
    for use in (lambda: port.length, lambda: port.raw, lambda: port.parent, lambda: repr(port)):
        with pytest.raises(TypeError, match="bytes-like"):
            use()
        # and the next use tries again
        with pytest.raises(TypeError, match="bytes-like"):
            use()


def test_cached_view_is_shared_and_kept():
    hooks = Hooks()
    s = make_surface()
    port = hooked(s, hooks, parent=s)
    assert port.length == 48
    assert port.__array_interface__["shape"] == (3, 4)
    assert port.__array_struct__ is not None
    assert port.raw == bytes(memoryview(s))
    assert port.parent is s
    repr(port)
    assert hooks.calls == [("before", s)]
    del port
    assert hooks.calls == [("before", s), ("after", s)]


def test_raw_of_non_contiguous_drops_and_reacquires():
    s = make_surface((4, 4))
    sub = s.subsurface((1, 1, 2, 2))
    with pytest.raises(ValueError, match="^the bytes are not contiguous$"):
        ArrayPort(sub).raw

    hooks = Hooks()
    port = hooked(sub, hooks, parent=sub)
    with pytest.raises(ValueError, match="^the bytes are not contiguous$"):
        port.raw
    assert hooks.calls == [("before", sub), ("after", sub)]
    assert port.length == 16  # acquired afresh
    assert hooks.calls == [("before", sub), ("after", sub), ("before", sub)]


# ---- write -------------------------------------------------------------------

LENGTH = 48  # a 4x3 surface of 32 bits


@pytest.mark.parametrize(
    "data, offset",
    [
        (b"", LENGTH),
        (b"", 0),
        (b"\x01", LENGTH - 1),
        (b"\x01\x02", LENGTH - 2),
        (b"\x07" * LENGTH, 0),
    ],
)
def test_write_in_bounds(data, offset):
    s = make_surface()
    port = ArrayPort(s)
    expected = bytearray(LENGTH)
    expected[offset : offset + len(data)] = data
    assert port.write(data, offset) is None
    assert bytes(memoryview(s)) == bytes(expected)


@pytest.mark.parametrize(
    "data, offset, error, message",
    [
        (b"", LENGTH + 1, IndexError, "'offset' is out of range"),
        (b"\x01", LENGTH, IndexError, "'offset' is out of range"),
        (b"\x01\x02", LENGTH - 1, IndexError, "'offset' is out of range"),
        (b"\x01", -1, IndexError, "'offset' is out of range"),
        (b"", -1, IndexError, "'offset' is out of range"),
        (b"\x01", sys.maxsize, IndexError, "'offset' is out of range"),
        (b"\x01", -sys.maxsize - 1, IndexError, "'offset' is out of range"),
        (b"\x01" * LENGTH, 1, IndexError, "'offset' is out of range"),
        (b"\x01" * (LENGTH + 1), 0, ValueError, "'buffer' object length is too large"),
        (b"\x01" * (LENGTH + 1), -5, ValueError, "'buffer' object length is too large"),
        (b"\x01" * (LENGTH + 1), sys.maxsize, ValueError, "'buffer' object length is too large"),
    ],
)
def test_write_out_of_bounds_changes_nothing(data, offset, error, message):
    s = make_surface()
    s.fill((1, 2, 3, 4))
    before = bytes(memoryview(s))
    with pytest.raises(error) as info:
        ArrayPort(s).write(data, offset)
    assert str(info.value) == message
    assert bytes(memoryview(s)) == before


def test_write_arguments():
    s = make_surface()
    port = ArrayPort(s)
    port.write("é", offset=4)  # a str is written as UTF-8
    port.write(buffer=b"\x05")
    assert bytes(memoryview(s))[:6] == b"\x05\x00\x00\x00\xc3\xa9"
    with pytest.raises(TypeError):
        port.write(bytearray(b"x"))  # only read-only bytes-like objects
    with pytest.raises(TypeError):
        port.write()
    with pytest.raises(OverflowError):
        port.write(b"x", 2**70)


def test_write_refusals():
    s = make_surface((4, 4))
    sub = s.subsurface((1, 1, 2, 2))
    with pytest.raises(ValueError, match="^the ArrayPort bytes are not contiguous$"):
        ArrayPort(sub).write(b"x")
    assert bytes(memoryview(s)) == bytes(64)
    data = b"abcd"
    with pytest.raises(BufferError):
        ArrayPort(data).write(b"x")  # the getter refuses a writable request
    assert data == b"abcd"


def test_write_uses_its_own_acquisition():
    hooks = Hooks()
    s = make_surface()
    port = hooked(s, hooks)
    port.length
    port.write(b"\x01", 3)
    port.write(b"\x02", 2)
    assert hooks.calls == [("before", None)] + [("before", None), ("after", None)] * 2
    assert s.get_at((0, 0))[3] == 1  # alpha is the high byte of ARGB8888


# ---- consumers ----------------------------------------------------------------


def test_memoryview_export():
    s = make_surface()
    port = ArrayPort(s)
    with memoryview(port) as view:
        assert view.obj is port  # consumers hold the port, not the parent
        assert (view.shape, view.strides, view.itemsize, view.format) == ((3, 4), (16, 4), 4, "I")
        assert not view.readonly
        view[2, 1] = 0x11223344
    assert s.get_at((1, 2)) == (0x22, 0x33, 0x44, 0x11)


def test_numpy_through_buffer_protocol():
    s = make_surface()
    array = numpy.asarray(ArrayPort(s))
    assert (array.shape, array.dtype, array.strides) == ((3, 4), numpy.dtype("<u4"), (16, 4))
    array[1, 3] = 0x80FF0000
    assert s.get_at((3, 1)) == (255, 0, 0, 128)


class Holder:
    """Offers exactly one array interface of a port, as a plain attribute."""

    def __init__(self, port, name):
        self.port = port
        setattr(self, name, getattr(port, name))


@pytest.mark.parametrize("name", ["__array_interface__", "__array_struct__"])
def test_numpy_through_array_interfaces(name):
    s = make_surface()
    port = ArrayPort(s)
    array = numpy.asarray(Holder(port, name))
    assert (array.shape, array.dtype, array.strides) == ((3, 4), numpy.dtype("<u4"), (16, 4))
    array[2, 0] = 0xFF0000FF
    assert s.get_at((0, 2)) == (0, 0, 255, 255)


@pytest.mark.parametrize("name", ["__array_interface__", "__array_struct__"])
def test_numpy_array_interfaces_of_a_subsurface(name):
    s = make_surface((4, 4))
    sub = s.subsurface((1, 2, 2, 2))
    array = numpy.asarray(Holder(ArrayPort(sub), name))
    assert (array.shape, array.strides) == ((2, 2), (16, 4))
    array[1, 1] = 0xFF010203
    assert s.get_at((2, 3)) == (1, 2, 3, 255)


def test_array_interface_dictionary():
    s = make_surface((2, 2), 8)
    interface = ArrayPort(s).__array_interface__
    assert interface["version"] == 3
    assert interface["shape"] == (2, 2)
    assert interface["typestr"] == "|u1"
    assert interface["data"][1] is False


def test_pillow_frombuffer():
    s = make_surface((3, 2))
    s.set_at((2, 1), (10, 20, 30, 40))
    # Pillow maps an RGBA buffer in place; ARGB8888 is B, G, R, A in memory.
    image = Image.frombuffer("RGBA", (3, 2), ArrayPort(s), "raw", "RGBA", 0, 1)
    assert image.getpixel((2, 1)) == (30, 20, 10, 40)
    assert image.getpixel((1, 1)) == (0, 0, 0, 0)
    s.set_at((1, 1), (200, 100, 50, 255))
    assert image.getpixel((1, 1)) == (50, 100, 200, 255)
    r, g, b, a = image.split()
    assert Image.merge("RGBA", (b, g, r, a)).getpixel((2, 1)) == (10, 20, 30, 40)


def test_exports_are_independent():
    s = make_surface()
    port = ArrayPort(s)
    first = memoryview(port)
    second = memoryview(port)
    port.length
    first.release()
    assert second[0, 0] == 0
    second.release()
    assert port.length == 48


# ---- dictionary parents -------------------------------------------------------


def test_dictionary_parent_without_entries():
    s = make_surface()
    port = ArrayPort(described(s))
    assert port.parent is None
    assert port.length == 48
    array = numpy.asarray(port)
    array[0, 0] = 0x01020304
    assert s.get_at((0, 0)) == (2, 3, 4, 1)


def test_dictionary_subclass_is_a_dictionary_parent():
    class Described(dict):
        pass

    s = make_surface()
    port = ArrayPort(Described(described(s, parent=s)))
    assert port.parent is s


def test_hooks_receive_none_without_parent():
    hooks = Hooks()
    port = hooked(make_surface(), hooks)
    assert port.parent is None
    del port
    assert hooks.calls == [("before", None), ("after", None)]


def test_two_live_exports_call_each_hook_twice():
    hooks = Hooks()
    s = make_surface()
    marker = object()
    port = hooked(s, hooks, parent=marker)
    first = memoryview(port)
    second = memoryview(port)
    assert first.obj is port and second.obj is port
    assert hooks.calls == [("before", marker)] * 2
    first.release()
    second.release()
    assert hooks.calls == [("before", marker)] * 2 + [("after", marker)] * 2


def boom(parent):
    raise KeyError("hook failed")


@pytest.mark.parametrize(
    "use",
    [
        lambda port: port.length,
        lambda port: port.raw,
        lambda port: port.parent,
        lambda port: repr(port),
        lambda port: port.__array_interface__,
        lambda port: port.__array_struct__,
        lambda port: port.write(b"x"),
        lambda port: memoryview(port),
        lambda port: numpy.asarray(port),
    ],
)
def test_before_raising_leaves_nothing_held(use):
    s = make_surface()
    parent = object()
    calls = []
    d = described(s, parent=parent, before=boom, after=calls.append)
    port = ArrayPort(d)
    held = sys.getrefcount(parent), sys.getrefcount(d)
    with pytest.raises(KeyError, match="hook failed"):
        use(port)
    assert (sys.getrefcount(parent), sys.getrefcount(d)) == held
    assert calls == []
    d["before"] = calls.append  # the next acquisition calls "before" again
    assert port.length == 48
    assert calls == [parent]


def test_after_raising_is_cleared(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    s = make_surface()
    port = ArrayPort(described(s, after=boom))
    view = memoryview(port)
    view.release()
    port.length
    port.write(b"x")
    del port
    assert sys.exc_info() == (None, None, None)
    assert reported == []


def test_after_is_looked_up_at_release():
    calls = []
    s = make_surface()
    d = described(s, parent=s)
    port = ArrayPort(d)
    view = memoryview(port)
    d["after"] = calls.append
    view.release()
    assert calls == [s]


def test_after_runs_while_a_failure_is_on_its_way():
    """Releases that happen while an exception propagates (a failed write,
    a frame unwinding) still run "after" normally, and the original
    exception reaches the caller."""
    seen = []

    def after(parent):
        float("1.5")  # a call that would fail if an exception were pending
        seen.append("done")

    s = make_surface()
    port = ArrayPort(described(s, after=after))
    with pytest.raises(ValueError, match="too large"):
        port.write(b"x" * 49)
    assert seen == ["done"]

    def unwinds():
        local = ArrayPort(described(s, after=after))
        local.length
        raise LookupError("unwinding")

    with pytest.raises(LookupError, match="unwinding"):
        unwinds()
    assert seen == ["done", "done"]


def test_before_hook_reentering_the_port():
    """A hook that reads the port while its cached view is being acquired
    leaves exactly one cached view, and every acquisition is given back."""
    hooks = Hooks()
    s = make_surface()
    holder = {}

    def before(parent):
        hooks.before(parent)
        if hooks.count("before") == 1:
            assert holder["port"].length == 48

    d = described(s, before=before, after=hooks.after)
    port = holder["port"] = ArrayPort(d)
    assert port.length == 48
    assert hooks.count("before") == 2
    assert hooks.count("after") == 1
    holder.clear()
    del port
    assert hooks.count("after") == 2


def test_dictionary_errors_come_from_the_reader():
    with pytest.raises(KeyError):
        ArrayPort({"shape": (1,)}).length
    with pytest.raises(BufferError):
        ArrayPort(described(make_surface(), data=(1, True))).write(b"x")


# ---- lifetime ----------------------------------------------------------------


@pytest.mark.parametrize("cls", [ArrayPort, type("Port", (ArrayPort,), {})])
def test_cycle_through_instance_dict_is_collected(cls):
    s = make_surface()
    port = cls(s)
    port.length
    port.me = port
    ref = weakref.ref(port)
    held = sys.getrefcount(s)
    del port
    gc.collect()
    assert ref() is None
    assert sys.getrefcount(s) == held - 2  # the port's reference and its cached view's


def test_cycle_through_a_hook_is_collected():
    s = make_surface()
    d = described(s)
    port = ArrayPort(d)
    d["after"] = lambda parent, port=port: None
    port.length
    ref = weakref.ref(port)
    del port, d
    gc.collect()
    assert ref() is None


def test_references_are_exact_over_repeated_use():
    s = make_surface()
    marker = object()
    d = described(s, parent=marker, before=lambda p: None, after=lambda p: None)
    for _ in range(3):
        port = ArrayPort(d)
        port.length
        memoryview(port).release()
        port.write(b"x")
        del port
    counts = sys.getrefcount(s), sys.getrefcount(marker), sys.getrefcount(d)
    for _ in range(50):
        port = ArrayPort(d)
        port.parent, port.raw, port.__array_interface__, port.__array_struct__
        memoryview(port).release()
        numpy.asarray(port)
        port.write(b"x")
        other = ArrayPort(s)
        other.raw
        memoryview(other).release()
        del port, other
    assert (sys.getrefcount(s), sys.getrefcount(marker), sys.getrefcount(d)) == counts


def test_memory_stays_flat_over_many_exports():
    s = make_surface((16, 16))
    d = described(s, parent=s, before=lambda p: None, after=lambda p: None)

    def cycle():
        for parent in (s, d):
            port = ArrayPort(parent)
            with memoryview(port) as view:
                view[0, 0] = 1
            numpy.asarray(port)[1, 1] = 2
            port.write(b"abc", 8)
            port.__array_struct__
            port.raw

    tracemalloc.start()
    try:
        for _ in range(500):
            cycle()
        gc.collect()
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(5000):
            cycle()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    # A lost record per cycle would be hundreds of kilobytes here.
    assert grown < 64 * 1024


# ---- the __array_struct__ capsule's lifetime ---------------------------------


def test_array_struct_capsule_keeps_its_port_alive():
    s = make_surface((64, 64))
    port = ArrayPort(s)
    capsule = port.__array_struct__
    alive = weakref.ref(port)
    del port, s
    gc.collect()
    assert alive() is not None
    holder = type("CapsuleHolder", (), {})()
    holder.__array_struct__ = capsule
    del capsule
    array = numpy.asarray(holder)
    del holder
    array[:] = 0x01020304
    assert array.shape == (64, 64) and (array == 0x01020304).all()
    del array
    gc.collect()
    assert alive() is None


# ---- dictionary sizes --------------------------------------------------------


@pytest.mark.parametrize("entries", [
    {"shape": (2**62, 2**62)},
    {"shape": (2, 2**62)},
    {"shape": (2**61,)},
    {"shape": (0, 2**62, 2**62)},  # no items, but the outer stride overflows
    {"shape": (3,), "strides": (2**62,)},
    {"shape": (2, 2), "strides": (2**62, 2**62)},
    {"shape": (2, 2), "strides": (-(2**62), -(2**62) - 1)},
])
def test_dictionary_sizes_that_overflow_are_refused(entries):
    parent = {"typestr": "<u4", "data": (4096, False), **entries}
    with pytest.raises(ValueError, match="^array size or strides overflow Py_ssize_t$"):
        ArrayPort(parent).length


@pytest.mark.parametrize("entries, length", [
    ({"shape": (2**30, 2**30), "typestr": "|u1"}, 2**60),
    ({"shape": (2**60 - 1,), "typestr": "<u4"}, 2**62 - 4),
    ({"shape": (2, 0, 2**62), "typestr": "|u1"}, 0),
    ({"shape": (2, 2), "typestr": "|u1", "strides": (-(2**62), 2**62)}, 4),
])
def test_dictionary_sizes_near_the_limit(entries, length):
    assert ArrayPort({"data": (4096, False), **entries}).length == length
