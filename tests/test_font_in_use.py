"""A font used from Python code that runs inside an SDL_ttf call on that same
font (its file object's read()) is refused with plexa.error; SDL_ttf's
shaping lock would otherwise wait for itself with the interpreter lock held.
A deadlock cannot be caught in-process: each case runs in a child process
that is killed when it does not end."""

import os
import subprocess
import sys
import textwrap

import pytest

INSIDE = """
    import io, sys
    from plexa import base, font, pkgdata

    with pkgdata.getResource("freesansbold.ttf") as f:
        data = f.read()
    outer, inner = sys.argv[1:]
    font.init()
    USE = {
        "render": lambda f: f.render("Hello, world", True, (1, 2, 3)),
        "size": lambda f: f.size("Hello, world"),
        "metrics": lambda f: f.metrics("Hello, world"),
        "point_size": lambda f: f.point_size,
        "bold": lambda f: setattr(f, "bold", True),
    }

    class Reader(io.BytesIO):
        target = None
        seen = []

        def read(self, *args):
            if self.target is not None:
                target, self.target = self.target, None
                try:
                    USE[inner](target)
                    self.seen.append("ran")
                except base.error as e:
                    self.seen.append(str(e))
                # Any other font is free meanwhile.
                self.seen.append(font.Font(io.BytesIO(data), 12).size("x")[1] > 0)
            return super().read(*args)

    source = Reader(data)
    used = font.Font(source, 20)
    source.target = used
    USE[outer](used)
    assert source.target is None, "the call read nothing"
    # Once the call is over the font is free again.
    print(source.seen, used.size("after")[0] > 0)
"""


@pytest.mark.parametrize("outer", ["render", "size", "metrics"])
@pytest.mark.parametrize("inner", ["render", "size", "metrics", "point_size", "bold"])
def test_font_used_inside_its_own_call(outer, inner):
    proc = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(INSIDE), outer, inner],
                          capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.strip() == "['Font is in use: a call on it is still under way', True] True"
