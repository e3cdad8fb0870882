"""The same sources must compile, warning-free, against newer interpreters'
headers (3.12 and 3.13 provide calls that compat.h supplies on 3.11).
Checks every header set found on this machine; skips when there is none."""

import glob
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADERS = sorted(
    set(glob.glob("/usr/include/python3.1[2-9]"))
    | set(glob.glob(os.path.expanduser("~/.pyenv/versions/3.1[2-9]*/include/python3.1[2-9]")))
)
SOURCES = sorted(glob.glob(os.path.join(ROOT, "src", "*", "*.cpp")))


def sdl_flags():
    out = subprocess.run(["pkg-config", "--cflags-only-I", "sdl2", "SDL2_ttf", "SDL2_image",
                          "SDL2_mixer", "libagg", "libhwy"],
                         capture_output=True, text=True, check=True)
    # Include paths only (SDL2_mixer's flags define feature macros that the
    # interpreter's own pyconfig.h defines again), as system headers, whose
    # warnings are their authors' (AGG's) and not ours.
    return ["-isystem" + flag[2:] for flag in out.stdout.split()]


@pytest.mark.skipif(not SOURCES, reason="source tree not present")
@pytest.mark.skipif(shutil.which("g++") is None, reason="no C++ compiler")
@pytest.mark.parametrize("include", HEADERS or [None])
def test_sources_compile_against_newer_pythons(include):
    if include is None:
        pytest.skip("no headers of a newer Python on this machine")
    flags = ["-std=c++20", "-Wall", "-Wextra", "-Werror", "-Wno-missing-field-initializers",
             "-fsyntax-only", f"-I{ROOT}/include", f"-I{include}", *sdl_flags()]

    def check(source):
        cmd = ["g++", *flags, f"-I{os.path.dirname(source)}", source]
        result = subprocess.run(cmd, capture_output=True, text=True)
        return source, result.returncode, result.stderr

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        failures = [(s, err) for s, rc, err in pool.map(check, SOURCES) if rc != 0]
    assert not failures, "\n".join(f"{s}:\n{err}" for s, err in failures)
