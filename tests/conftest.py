import os

# Headless everywhere; the package itself never sets these.
os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

import pytest  # noqa: E402


@pytest.fixture
def video():
    """SDL's video and event subsystems, started for one test."""
    from plexa import base

    base.init()
    yield base
    base.close_window()
    base.quit()
