"""Start-up linkage: each module imports its siblings' tables in order and
stops at the first failure."""

import importlib.util
import subprocess
import sys
import textwrap

import pytest

# Each module and the sibling tables it reads at start-up, in order.
SIBLINGS = {
    "base": ["rect"],
    "surface": ["base", "color", "rect", "pinning"],
    "event": ["base"],
    "pinning": [],
    "font": ["base", "color", "surface", "pinning", "rwobject"],
    "joystick": ["base", "color"],
    "arrayport": ["base"],
    "key": ["base", "rect", "event"],
    "picformats": ["base", "surface", "pinning", "rect", "rwobject"],
    "mask": ["base", "color", "rect", "surface"],
    "time": ["base", "event"],
}
PUBLISHERS = ["base", "surface", "rwobject", "color", "rect", "event",
              "pinning", "font", "joystick", "arrayport"]

SCRIPT = textwrap.dedent("""
    import ctypes, importlib, sys, types
    target, sibling, mode = sys.argv[1:]
    name = "plexa." + sibling
    fake = types.ModuleType(name)
    if mode == "block":
        sys.modules[name] = None
    else:
        sys.modules[name] = fake
    if mode == "noncapsule":
        fake._PLEXA_C_API = 12345
    elif mode == "wrongname":
        new = ctypes.pythonapi.PyCapsule_New
        new.restype = ctypes.py_object
        new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        fake._name = b"plexa.other._PLEXA_C_API"
        fake._PLEXA_C_API = new(id(fake), fake._name, None)
    try:
        importlib.import_module("plexa." + target)
        print("ok")
    except BaseException as exc:
        print(type(exc).__name__)
    print(" ".join(sorted(m[6:] for m in sys.modules if m.startswith("plexa."))))
""")


def built(module):
    return importlib.util.find_spec(f"plexa.{module}") is not None


def run_case(target, sibling, mode):
    if not built(target):
        pytest.skip(f"plexa.{target} is not built")
    out = subprocess.run([sys.executable, "-P", "-c", SCRIPT, target, sibling, mode],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return out[0], set(out[1].split())


CASES = [(m, s) for m, sibs in SIBLINGS.items() for s in sibs]


@pytest.mark.parametrize("target,sibling", CASES)
@pytest.mark.parametrize("mode,outcome", [
    ("block", "ModuleNotFoundError"),
    ("missing", "AttributeError"),
    ("wrongname", "ValueError"),
    ("noncapsule", "ok"),
])
def test_sibling_failures(target, sibling, mode, outcome):
    result, imported = run_case(target, sibling, mode)
    assert result == outcome
    if outcome != "ok":
        # Siblings after the failing one are never imported, unless an
        # earlier sibling's own start-up pulled them in.
        order = SIBLINGS[target]
        earlier = set(order[:order.index(sibling)])
        pulled = set().union(*(transitive(e) for e in earlier)) if earlier else set()
        later = set(order[order.index(sibling) + 1:]) - pulled
        assert not (later & imported)
        assert target not in imported


def transitive(module, seen=None):
    seen = set() if seen is None else seen
    if module in seen:
        return seen
    seen.add(module)
    for s in SIBLINGS.get(module, []):
        transitive(s, seen)
    return seen


def test_unset_table_raises_instead_of_crashing():
    script = textwrap.dedent("""
        import sys, types
        fake = types.ModuleType("plexa.color")
        fake._PLEXA_C_API = "not a capsule"
        sys.modules["plexa.color"] = fake
        from plexa import surface
        s = surface.Surface((2, 2))
        try:
            s.fill((1, 2, 3))
        except RuntimeError as exc:
            print(exc)
    """)
    out = subprocess.run([sys.executable, "-P", "-c", script], capture_output=True,
                         text=True, check=True).stdout
    assert out.strip() == "the C API of plexa.color is not available"


@pytest.mark.parametrize("module", PUBLISHERS)
def test_published_capsules(module):
    if not built(module):
        pytest.skip(f"plexa.{module} is not built")
    from capi import capsule_name

    mod = importlib.import_module(f"plexa.{module}")
    assert type(mod._PLEXA_C_API).__name__ == "PyCapsule"
    assert capsule_name(mod) == f"plexa.{module}._PLEXA_C_API"


@pytest.mark.parametrize("module", ["key", "picformats"])
def test_modules_without_table(module):
    if not built(module):
        pytest.skip(f"plexa.{module} is not built")
    assert not hasattr(importlib.import_module(f"plexa.{module}"), "_PLEXA_C_API")


def test_package_import_is_lazy():
    script = "import sys, plexa; print(sorted(m for m in sys.modules if m.startswith('plexa.')))"
    out = subprocess.run([sys.executable, "-P", "-c", script], capture_output=True,
                         text=True, check=True).stdout
    assert out.strip() == "[]"


def test_package_error_is_base_error():
    import plexa
    from plexa import base

    assert plexa.error is base.error
    assert issubclass(base.error, RuntimeError)
