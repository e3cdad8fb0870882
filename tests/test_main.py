"""python -m plexa reports the installation, in a child process."""

import os
import platform
import re
import subprocess
import sys

import plexa
from plexa import base, font, picformats


def version(triple):
    return ".".join(map(str, triple))


def test_report():
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(plexa.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root, SDL_VIDEODRIVER="dummy")
    result = subprocess.run([sys.executable, "-P", "-m", "plexa"], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert f"plexa {plexa.__version__} " in out
    assert f"Python {platform.python_version()} " in out
    for name, get in (("SDL", base.get_sdl_version), ("SDL_ttf", font.get_sdl_ttf_version),
                      ("SDL_image", picformats._get_sdl_image_version)):
        assert (f"{name} {version(get())} (built against {version(get(linked=False))})\n"
                in out), name
    assert "video driver: dummy\n" in out
    formats = re.search(r"image formats loaded here: (.*)\n", out).group(1).split()
    # Built into SDL_image itself, whatever optional libraries are installed.
    assert {"BMP", "GIF", "PCX", "PNM", "QOI", "SVG", "TGA", "XPM", "XV"} <= set(formats)
    assert re.search(r"joysticks: \d+\n", out)
    # SDL_mixer decodes these itself; the test environment's audio is SDL's dummy driver.
    assert {"WAVE", "AIFF", "VOC"} <= set(re.search(r"audio decoders: (.*)\n", out).group(1).split())
    assert "WAVE" in re.search(r"music decoders: (.*)\n", out).group(1).split()


def test_sdl_version_linked_and_built():
    linked, built = base.get_sdl_version(), base.get_sdl_version(linked=False)
    assert all(type(t) is tuple and len(t) == 3 for t in (linked, built))
    assert linked[0] == built[0] == 2
