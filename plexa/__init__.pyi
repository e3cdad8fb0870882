"""plexa: a 2-D multimedia and game library on SDL2."""

from .base import error as error
from .constants import (
    FONT_LEFT as FONT_LEFT,
    FONT_CENTER as FONT_CENTER,
    FONT_RIGHT as FONT_RIGHT,
    DIRECTION_LTR as DIRECTION_LTR,
    DIRECTION_RTL as DIRECTION_RTL,
    DIRECTION_TTB as DIRECTION_TTB,
    DIRECTION_BTT as DIRECTION_BTT,
    MOD_NONE as MOD_NONE,
    MOD_LSHIFT as MOD_LSHIFT,
    MOD_RSHIFT as MOD_RSHIFT,
    MOD_LCTRL as MOD_LCTRL,
    MOD_RCTRL as MOD_RCTRL,
    MOD_LALT as MOD_LALT,
    MOD_RALT as MOD_RALT,
    MOD_LGUI as MOD_LGUI,
    MOD_RGUI as MOD_RGUI,
    MOD_NUM as MOD_NUM,
    MOD_CAPS as MOD_CAPS,
    MOD_MODE as MOD_MODE,
    MOD_SCROLL as MOD_SCROLL,
    MOD_SHIFT as MOD_SHIFT,
    MOD_CTRL as MOD_CTRL,
    MOD_ALT as MOD_ALT,
    MOD_GUI as MOD_GUI,
    keys as keys,
    scancodes as scancodes,
)

__version__: str

def init() -> None: ...
def quit() -> None: ...
