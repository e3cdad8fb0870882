"""plexa: a 2-D multimedia and game library on SDL2.

Importing the package starts nothing and loads no extension module;
``plexa.init()`` starts video, events, fonts and joysticks.
"""

import threading

__version__ = "0.1.0"


# A quit lets other threads run while it waits for those inside SDL's event
# wait; one of them starting plexa again then would have its start undone by
# the rest of the quit. Start and stop take turns (a thread may nest them,
# from an object's __del__ for one).
_starting_or_stopping = threading.RLock()


def init() -> None:
    """init() -> None

    Start SDL's video and event subsystems, then the font and joystick modules.
    """
    from . import base, font, joystick

    with _starting_or_stopping:
        base.init()
        font.init()
        joystick.init()


def quit() -> None:
    """quit() -> None

    Stop the joystick and font modules, then SDL's video and event subsystems.
    """
    from . import base, font, joystick

    with _starting_or_stopping:
        joystick.quit()
        font.quit()
        base.quit()


def __getattr__(name: str):
    if name == "error":
        from .base import error

        return error
    if name in ("keys", "scancodes") or name.startswith(("FONT_", "DIRECTION_", "MOD_")):
        from . import constants

        if hasattr(constants, name):
            return getattr(constants, name)
    raise AttributeError(f"module 'plexa' has no attribute {name!r}")
