"""The capsule of plexa.arrayport through ctypes, and exports attempted while
an ArrayPort is being deallocated."""

import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

numpy = pytest.importorskip("numpy")

import plexa
from plexa import arrayport, base, surface
from plexa.arrayport import ArrayPort

CAPSULE_NAME = b"plexa.arrayport._PLEXA_C_API"

ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
ctypes.pythonapi.PyCapsule_GetName.restype = ctypes.c_char_p
ctypes.pythonapi.PyCapsule_GetName.argtypes = [ctypes.py_object]

# Getter: (object, record, flags) -> int. Objects go as raw pointers so that
# null can be passed.
GETTER = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
NEW = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p)
GET_PARENT = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)
TRIP = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)
BASE_GET = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)

PyBUF_RECORDS_RO = 28


def table(module, name, count):
    pointer = ctypes.pythonapi.PyCapsule_GetPointer(module._PLEXA_C_API, name)
    return (ctypes.c_void_p * count).from_address(pointer)


SLOTS = table(arrayport, CAPSULE_NAME, 4)
arrayport_new = NEW(SLOTS[1])
arrayport_get_parent = GET_PARENT(SLOTS[2])
arrayport_trip = TRIP(SLOTS[3])
base_object_get_buffer = BASE_GET(table(base, b"plexa.base._PLEXA_C_API", 20)[15])


def address(obj):
    return None if obj is None else id(obj)


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    """Calls a slot and returns its result together with the exception it
    left, so failures can be checked on both counts."""
    cc = sysconfig.get_config_var("CC") or "cc"
    if shutil.which(cc.split()[0]) is None:
        pytest.skip("no C compiler for the test shim")
    out = tmp_path_factory.mktemp("shim") / "arrayport_shim.so"
    source = pathlib.Path(__file__).with_name("arrayport_shim.c")
    subprocess.run(
        [*cc.split(), "-shared", "-fPIC", "-O1", "-I" + sysconfig.get_paths()["include"], str(source), "-o", str(out)],
        check=True,
    )
    lib = ctypes.PyDLL(str(out))
    lib.arrayport_shim_new.restype = ctypes.py_object
    lib.arrayport_shim_new.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    lib.arrayport_shim_object.restype = ctypes.py_object
    lib.arrayport_shim_object.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.arrayport_shim_status.restype = ctypes.py_object
    lib.arrayport_shim_status.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    return lib


def test_capsule():
    assert ctypes.pythonapi.PyCapsule_GetName(arrayport._PLEXA_C_API) == CAPSULE_NAME
    assert SLOTS[0] == id(ArrayPort)
    assert all(SLOTS[1:])


def test_new_with_an_object_uses_the_default_getter():
    s = surface.Surface((2, 2))
    port = arrayport_new(id(s), None)
    assert type(port) is ArrayPort
    assert port.parent is s
    assert port.length == 16
    # No dictionary test here: a dictionary gets the default getter too.
    d = dict(numpy.asarray(s).__array_interface__)
    with pytest.raises(TypeError, match="bytes-like"):
        arrayport_new(id(d), None).length


def test_new_with_both_null(shim):
    returned_null, result, exc = shim.arrayport_shim_new(SLOTS[1], None, None)
    assert returned_null and result is None
    assert type(exc) is ValueError
    assert str(exc) == "One of arguments 'obj' or 'get_buffer' is required: both NULL instead"


def test_new_with_a_getter_and_no_object():
    source = bytearray(b"abcdefgh")
    seen = []

    @GETTER
    def getter(obj, record, flags):
        seen.append((obj, flags))
        return base_object_get_buffer(source, record, flags)

    port = arrayport_new(None, ctypes.cast(getter, ctypes.c_void_p).value)
    assert port.parent is source  # the exporter named in the record
    assert port.raw == b"abcdefgh"
    port.write(b"XY", 6)
    assert source == bytearray(b"abcdefXY")
    assert seen == [(None, PyBUF_RECORDS_RO), (None, PyBUF_RECORDS_RO | 1)]
    del port


def test_write_refuses_a_read_only_record():
    """A getter that ignores the writable request cannot make write change
    memory its owner declared read-only."""
    source = b"abcd"

    @GETTER
    def getter(obj, record, flags):
        return base_object_get_buffer(source, record, flags & ~1)

    port = arrayport_new(None, ctypes.cast(getter, ctypes.c_void_p).value)
    with pytest.raises(BufferError, match="^the ArrayPort buffer is read-only$"):
        port.write(b"X")
    assert source == b"abcd"
    del port


def test_get_parent():
    s = surface.Surface((2, 2))
    assert arrayport_get_parent(ArrayPort(s)) is s
    marker = object()
    d = dict(numpy.asarray(s).__array_interface__, parent=marker)
    assert arrayport_get_parent(ArrayPort(d)) is marker
    assert arrayport_get_parent(ArrayPort(dict(numpy.asarray(s).__array_interface__))) is None

    class Port(ArrayPort):
        pass

    assert arrayport_get_parent(Port(s)) is s


@pytest.mark.parametrize("slot", [2, 3])
@pytest.mark.parametrize("obj, name", [(1, "int"), (surface.Surface((1, 1)), "plexa.surface.Surface"), (None, "NoneType")])
def test_queries_refuse_other_objects(shim, slot, obj, name):
    if slot == 2:
        returned_null, _, exc = shim.arrayport_shim_object(SLOTS[2], id(obj))
        assert returned_null
    else:
        status, exc = shim.arrayport_shim_status(SLOTS[3], id(obj))
        assert status == -1
    assert type(exc) is TypeError
    assert str(exc) == f"Expected a ArrayPort object: got {name} instance instead"


def test_trip():
    calls = []
    s = surface.Surface((2, 2))
    d = dict(numpy.asarray(s).__array_interface__, before=calls.append)
    port = ArrayPort(d)
    assert arrayport_trip(port) == 0
    assert arrayport_trip(port) == 0  # held: acquired only once
    assert port.length == 16
    assert calls == [None]


def test_trip_failure(shim):
    port = ArrayPort(object())
    status, exc = shim.arrayport_shim_status(SLOTS[3], id(port))
    assert status == -1
    assert type(exc) is TypeError
    assert "bytes-like" in str(exc)
    returned_null, _, exc = shim.arrayport_shim_object(SLOTS[2], id(port))
    assert returned_null and type(exc) is TypeError


# ---- exports while deallocating ---------------------------------------------
# These reach a dying object through a borrowed pointer, so they run in a
# child interpreter: a mistake crashes the child, not the test run.


def run_child(code, tmp_path):
    # The child imports the same plexa as this process, wherever it lives.
    package_root = str(pathlib.Path(plexa.__file__).resolve().parent.parent)
    path = os.pathsep.join(filter(None, [package_root, os.environ.get("PYTHONPATH")]))
    result = subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent(code)],
        cwd=tmp_path,
        # Freed memory is poisoned, so a use after free crashes every time.
        env={**os.environ, "PYTHONPATH": path, "PYTHONMALLOC": "malloc_debug"},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


DYING_PRELUDE = """
    import ctypes, gc, re, sys, weakref
    import numpy
    from plexa import surface
    from plexa.arrayport import ArrayPort

    s = surface.Surface((2, 2))
    errors = []

    def attempt(use):
        try:
            use()
        except RuntimeError as e:
            errors.append(str(e))
        else:
            errors.append("no error")
"""


@pytest.mark.parametrize("cls", ["ArrayPort", "type('Port', (ArrayPort,), {})"])
def test_export_while_deallocating(tmp_path, cls):
    out = run_child(
        DYING_PRELUDE
        + f"""
    cls = {cls}
    d = dict(numpy.asarray(s).__array_interface__, parent=s)
    type_refs = sys.getrefcount(cls)
    port = cls(d)
    where = id(port)

    def after(parent):
        dying = ctypes.cast(where, ctypes.py_object).value
        attempt(lambda: memoryview(dying))
        attempt(lambda: dying.length)
        attempt(lambda: dying.write(b"x"))
        del dying

    d["after"] = after
    port.length
    del port
    gc.collect()
    name = "plexa.arrayport.ArrayPort" if cls is ArrayPort else "Port"
    expected = (
        f"Attempted buffer export on <{{name}} at {{hex(where)}}, "
        f"parent=<dict at {{hex(id(d))}}>> while deallocating it"
    )
    assert errors == [expected] * 3, (errors, expected)
    assert sys.getrefcount(cls) == type_refs, (sys.getrefcount(cls), type_refs)
    print("ok")
    """,
        tmp_path,
    )
    assert out == "ok\n"


def test_export_while_deallocating_without_object(tmp_path):
    out = run_child(
        DYING_PRELUDE
        + """
    from plexa import arrayport, base
    api = lambda m, n, k: (ctypes.c_void_p * k).from_address(
        ctypes.pythonapi.PyCapsule_GetPointer(m._PLEXA_C_API, n))
    ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
    ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    new = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p)(
        api(arrayport, b"plexa.arrayport._PLEXA_C_API", 4)[1])
    base_get = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
        api(base, b"plexa.base._PLEXA_C_API", 20)[15])
    d = dict(numpy.asarray(s).__array_interface__)
    inner = ArrayPort(d)
    getter = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)(
        lambda obj, record, flags: base_get(inner, record, flags))
    port = new(None, ctypes.cast(getter, ctypes.c_void_p).value)
    where = id(port)

    def after(parent):
        attempt(lambda: memoryview(ctypes.cast(where, ctypes.py_object).value))

    d["after"] = after
    port.length
    del port
    assert errors == [
        f"Attempted buffer export on <plexa.arrayport.ArrayPort at {hex(where)}, parent=<NULL>> "
        "while deallocating it"
    ], errors
    print("ok")
    """,
        tmp_path,
    )
    assert out == "ok\n"


def test_weak_reference_is_dead_before_hooks_run(tmp_path):
    out = run_child(
        DYING_PRELUDE
        + """
    seen = []
    d = dict(numpy.asarray(s).__array_interface__)
    port = ArrayPort(d)
    ref = weakref.ref(port)
    kept = []
    d["after"] = lambda parent: (seen.append(ref()), kept.append(ref()))
    port.length
    del port
    gc.collect()
    assert seen == [None], seen
    print("ok")
    """,
        tmp_path,
    )
    assert out == "ok\n"


@pytest.mark.parametrize("cls", ["ArrayPort", "type('Port', (ArrayPort,), {})"])
def test_port_kept_by_a_hook_stays_dead(tmp_path, cls):
    """A hook that keeps the dying port through a borrowed pointer gets an
    object that refuses every export, never freed memory."""
    out = run_child(
        DYING_PRELUDE
        + f"""
    cls = {cls}
    kept = []
    d = dict(numpy.asarray(s).__array_interface__)
    port = cls(d)
    where = id(port)
    d["after"] = lambda parent: kept.append(ctypes.cast(where, ctypes.py_object).value)
    port.length
    del port
    gc.collect()
    assert len(kept) == 1 and type(kept[0]) is cls
    attempt(lambda: kept[0].length)
    attempt(lambda: numpy.asarray(kept[0]))
    assert all(e.startswith("Attempted buffer export on <") for e in errors), errors
    assert len(errors) == 2
    kept.clear()
    gc.collect()
    print(sys.getrefcount(cls) > 1)
    """,
        tmp_path,
    )
    assert out == "True\n"
