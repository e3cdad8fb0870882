"""Smoke test of an installed plexa (run from outside the source tree):
the files a wheel must carry, and text rendered, saved and loaded back."""

import os
import sys
import tempfile

import plexa
from plexa import font, image

folder = os.path.dirname(plexa.__file__)
assert not os.path.exists(os.path.join(folder, "..", "meson.build")), "not an installed copy"
for name in ("LICENSE", "freesansbold.LICENSE", "freesansbold.ttf", "py.typed", "__main__.py",
             "image.py", "image.pyi", "font.pyi", "surface.pyi"):
    assert os.path.isfile(os.path.join(folder, name)), f"{name} missing from {folder}"

plexa.init()
try:
    text = font.Font(None, 24).render("plexa", True, (255, 255, 255), (0, 0, 64))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "text.png")
        image.save(text, path)
        again = image.load(path)
    assert again.get_size() == text.get_size() and again.get_at((0, 0)) == (0, 0, 64, 255)
finally:
    plexa.quit()
print(f"wheel smoke test passed: plexa {plexa.__version__} on Python {sys.version.split()[0]}")
