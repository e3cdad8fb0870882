import os

# Headless everywhere; the package itself never sets these.
os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# Under valgrind, child processes run untraced: they must not inherit
# valgrind's preloaded helpers, which only work inside valgrind.
_preload = os.environ.get("LD_PRELOAD", "").split()
if any("vgpreload" in p for p in _preload):
    os.environ["LD_PRELOAD"] = " ".join(p for p in _preload if "vgpreload" not in p)

import pytest  # noqa: E402


@pytest.fixture
def video():
    """SDL's video and event subsystems, started for one test."""
    from plexa import base

    base.init()
    yield base
    base.close_window()
    base.quit()
