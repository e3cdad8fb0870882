"""plexa.display's fullscreen, icon and desktop size on SDL's dummy driver:
the calls' contracts and errors (what they look like on a real X server is
in test_window_x11.py and test_window_wm.py)."""

import sys

import pytest

from plexa import base, display
from plexa.surface import Surface


@pytest.fixture
def closed(video):
    display.close()
    yield display
    display.close()


def test_desktop_size(closed):
    desktop = display.get_desktop_size()
    assert len(desktop) == 2 and min(desktop) > 0
    display.open((10, 8))
    assert display.get_desktop_size() == desktop


def test_fullscreen_at_open_and_toggled(closed):
    assert display.is_fullscreen() is False
    display.open((32, 24), fullscreen=True)
    assert display.is_fullscreen() is True
    assert display.get_window_size() == display.get_desktop_size()
    display.present()
    display.set_fullscreen(False)
    assert display.is_fullscreen() is False
    display.set_fullscreen(1)
    assert display.is_fullscreen() is True
    # Reopening without the flag gives a window again.
    display.open((32, 24))
    assert display.is_fullscreen() is False
    display.close()
    assert display.is_fullscreen() is False


def test_icon_is_copied(closed):
    icon = Surface((4, 4))
    before = sys.getrefcount(icon)
    display.set_icon(icon)
    display.open((8, 8))
    display.set_icon(icon.subsurface((1, 1, 2, 2)))
    assert sys.getrefcount(icon) == before
    del icon
    display.open((8, 8))


@pytest.mark.parametrize("call, error, text", [
    (lambda: display.set_fullscreen(True), base.error, "display is not open"),
    (lambda: display.set_icon(None), TypeError, "icon must be a Surface, not NoneType"),
    (lambda: display.set_icon((4, 4)), TypeError, "icon must be a Surface, not tuple"),
])
def test_refusals(closed, call, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        call()


def test_set_fullscreen_truth_error(closed):
    display.open((8, 8))

    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        display.set_fullscreen(Undecided())
    assert display.is_fullscreen() is False


@pytest.mark.parametrize("call", [display.get_desktop_size, lambda: display.set_icon(Surface((2, 2)))],
                         ids=["get_desktop_size", "set_icon"])
def test_before_video(call):
    base.quit()
    with pytest.raises(base.error, match="^video system not initialized$"):
        call()
