"""plexa.joystick against SDL virtual joysticks: no physical device needed.

The virtual devices are attached through the very libSDL2 the extension uses,
with Rumble and SetLED callbacks that record what SDL passed on to the device.
"""

import ctypes
import math
import os
import subprocess
import sys
import warnings

import capi
import pytest

from plexa import base, joystick

# The libSDL2 already loaded by the extension.
sdl = capi.SDL

RUMBLE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint16, ctypes.c_uint16)
SET_LED_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8)


class VirtualJoystickDesc(ctypes.Structure):
    # SDL_VirtualJoystickDesc, version 1.
    _fields_ = [
        ("version", ctypes.c_uint16),
        ("type", ctypes.c_uint16),
        ("naxes", ctypes.c_uint16),
        ("nbuttons", ctypes.c_uint16),
        ("nhats", ctypes.c_uint16),
        ("vendor_id", ctypes.c_uint16),
        ("product_id", ctypes.c_uint16),
        ("padding", ctypes.c_uint16),
        ("button_mask", ctypes.c_uint32),
        ("axis_mask", ctypes.c_uint32),
        ("name", ctypes.c_char_p),
        ("userdata", ctypes.c_void_p),
        ("Update", ctypes.c_void_p),
        ("SetPlayerIndex", ctypes.c_void_p),
        ("Rumble", RUMBLE_FN),
        ("RumbleTriggers", ctypes.c_void_p),
        ("SetLED", SET_LED_FN),
        ("SendEffect", ctypes.c_void_p),
    ]


SDL_VIRTUAL_JOYSTICK_DESC_VERSION = 1
SDL_JOYSTICK_TYPE_GAMECONTROLLER = 1
SDL_INIT_JOYSTICK = 0x200

sdl.SDL_JoystickAttachVirtualEx.restype = ctypes.c_int
sdl.SDL_JoystickAttachVirtualEx.argtypes = [ctypes.POINTER(VirtualJoystickDesc)]
sdl.SDL_JoystickFromInstanceID.restype = ctypes.c_void_p
sdl.SDL_JoystickFromInstanceID.argtypes = [ctypes.c_int32]
sdl.SDL_JoystickSetVirtualAxis.restype = ctypes.c_int
sdl.SDL_JoystickSetVirtualAxis.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int16]
sdl.SDL_JoystickSetVirtualButton.restype = ctypes.c_int
sdl.SDL_JoystickSetVirtualButton.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint8]
sdl.SDL_JoystickSetVirtualHat.restype = ctypes.c_int
sdl.SDL_JoystickSetVirtualHat.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint8]
sdl.SDL_JoystickUpdate.restype = None
sdl.SDL_JoystickUpdate.argtypes = []
sdl.SDL_WasInit.restype = ctypes.c_uint32
sdl.SDL_WasInit.argtypes = [ctypes.c_uint32]
sdl.SDL_SetHint.restype = ctypes.c_int
sdl.SDL_SetHint.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
sdl.SDL_GetError.restype = ctypes.c_char_p
sdl.SDL_GetError.argtypes = []

_table = capi.slots(joystick)
slot_open = capi.slot(joystick, 1, ctypes.py_object, ctypes.c_int32)
slot_index_of_instance = capi.slot(joystick, 2, ctypes.c_int, ctypes.c_int32)

INIT_WARNING = (
    "plexa.joystick.Joystick.init() is deprecated since 2.4.0. Bear in mind in future it will "
    "not be possible to reinitialise a closed Joystick object."
)
GET_ID_WARNING = (
    "plexa.joystick.Joystick.get_id() is deprecated since 2.4.0. The original device index is "
    "not useful in plexa 2. Use get_instance_id() instead."
)


class VirtualPad:
    """One attached virtual device whose effect callbacks record their arguments."""

    def __init__(self, name=b"plexa test pad", naxes=2, nbuttons=4, nhats=1, effects=True):
        self.rumbles = []
        self.leds = []
        # The callback objects must outlive the device.
        self._rumble = RUMBLE_FN(self._on_rumble)
        self._set_led = SET_LED_FN(self._on_set_led)
        self._name = name
        self.desc = VirtualJoystickDesc(
            version=SDL_VIRTUAL_JOYSTICK_DESC_VERSION,
            type=SDL_JOYSTICK_TYPE_GAMECONTROLLER,
            naxes=naxes,
            nbuttons=nbuttons,
            nhats=nhats,
            name=name,
        )
        if effects:
            self.desc.Rumble = self._rumble
            self.desc.SetLED = self._set_led
        self.index = sdl.SDL_JoystickAttachVirtualEx(ctypes.byref(self.desc))
        assert self.index >= 0, sdl.SDL_GetError()

    def _on_rumble(self, _userdata, low, high):
        self.rumbles.append((low, high))
        return 0

    def _on_set_led(self, _userdata, red, green, blue):
        self.leds.append((red, green, blue))
        return 0


def sdl_handle(stick):
    handle = sdl.SDL_JoystickFromInstanceID(stick.get_instance_id())
    assert handle
    return handle


def set_state(stick, setter, index, value):
    assert setter(sdl_handle(stick), index, value) == 0
    # Virtual values reach the device state on the next update.
    sdl.SDL_JoystickUpdate()


@pytest.fixture
def subsystem():
    # Keep state changes visible while a window of another test might exist.
    sdl.SDL_SetHint(b"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", b"1")
    joystick.init()
    yield joystick
    # Also detaches every virtual device.
    joystick.quit()


@pytest.fixture
def pad(subsystem):
    return VirtualPad()


@pytest.fixture
def stick(pad):
    return joystick.Joystick(pad.index)


@pytest.fixture
def closed_stick(stick):
    stick.quit()
    return stick


# --- module frame ---------------------------------------------------------


def test_module_surface():
    assert joystick.__doc__ == "Joystick(id, /) -> Joystick\nCreate a new Joystick object."
    assert joystick.JoystickType.__name__ == "Joystick"
    assert joystick.JoystickType.__module__ == "plexa.joystick"
    assert joystick.JoystickType.__doc__ == joystick.__doc__
    assert joystick.Joystick is not joystick.JoystickType
    assert capi.capsule_name(joystick) == "plexa.joystick._PLEXA_C_API"
    assert _table[0] == id(joystick.JoystickType)


def test_type_cannot_be_called_or_subclassed():
    with pytest.raises(TypeError):
        joystick.JoystickType()
    with pytest.raises(TypeError):
        type("Sub", (joystick.JoystickType,), {})


@pytest.mark.parametrize(
    "name, doc",
    [
        ("init", "init() -> None\nInitialize the joystick module."),
        ("quit", "quit() -> None\nUninitialize the joystick module."),
        ("get_init", "get_init() -> bool\nReturns True if the joystick module is initialized."),
        ("get_count", "get_count() -> count\nReturns the number of joysticks."),
        ("Joystick", "Joystick(id, /) -> Joystick\nCreate a new Joystick object."),
    ],
)
def test_module_docstrings(name, doc):
    assert getattr(joystick, name).__doc__ == doc


# --- subsystem --------------------------------------------------------------


def test_init_quit_get_init():
    joystick.quit()
    assert joystick.get_init() is False
    assert joystick.init() is None
    assert joystick.get_init() is True
    # A second init changes nothing: one quit still stops the subsystem.
    assert joystick.init() is None
    assert joystick.quit() is None
    assert joystick.get_init() is False
    assert sdl.SDL_WasInit(SDL_INIT_JOYSTICK) == 0


def test_quit_without_init_is_harmless():
    joystick.quit()
    assert joystick.quit() is None
    assert joystick.get_init() is False


@pytest.mark.parametrize(
    "call",
    [
        lambda: joystick.get_count(),
        lambda: joystick.Joystick(0),
        lambda: slot_open(0),
    ],
    ids=["get_count", "Joystick", "slot_open"],
)
def test_before_init(call):
    joystick.quit()
    with pytest.raises(base.error, match="^joystick system not initialized$"):
        call()


def test_get_count(subsystem):
    before = joystick.get_count()
    VirtualPad()
    VirtualPad()
    assert joystick.get_count() == before + 2


# --- factory ------------------------------------------------------------------


def test_same_device_same_object(pad):
    first = joystick.Joystick(pad.index)
    assert type(first) is joystick.JoystickType
    assert joystick.Joystick(pad.index) is first
    assert slot_open(pad.index) is first


def test_repeated_open_keeps_refcounts(stick, pad):
    before = sys.getrefcount(stick)
    for _ in range(10):
        joystick.Joystick(pad.index)
        slot_open(pad.index)
    assert sys.getrefcount(stick) == before


def test_device_released_after_last_reference(pad):
    # The second open must not leave SDL holding the device after the object goes.
    first = joystick.Joystick(pad.index)
    second = joystick.Joystick(pad.index)
    instance_id = first.get_instance_id()
    assert sdl.SDL_JoystickFromInstanceID(instance_id)
    del first, second
    assert not sdl.SDL_JoystickFromInstanceID(instance_id)


@pytest.mark.parametrize("opener", [joystick.Joystick, slot_open], ids=["Joystick", "slot_open"])
def test_invalid_device_number(subsystem, opener):
    VirtualPad()
    with pytest.raises(base.error, match="^Invalid joystick device number$"):
        opener(joystick.get_count())


@pytest.mark.parametrize("opener", [joystick.Joystick, slot_open], ids=["Joystick", "slot_open"])
def test_negative_index_reports_sdl_error(subsystem, opener):
    VirtualPad()
    with pytest.raises(base.error) as caught:
        opener(-1)
    assert str(caught.value) == sdl.SDL_GetError().decode()
    assert str(caught.value)


@pytest.mark.parametrize(
    "args, error",
    [(("0",), TypeError), ((1.5,), TypeError), ((), TypeError), ((0, 1), TypeError), ((2**31,), OverflowError)],
)
def test_factory_argument_errors(subsystem, args, error):
    with pytest.raises(error):
        joystick.Joystick(*args)


def test_arguments_parsed_before_subsystem_check():
    joystick.quit()
    with pytest.raises(TypeError):
        joystick.Joystick("0")


# --- registry and capsule slot 2 ----------------------------------------------


def test_index_of_instance(stick, pad):
    assert slot_index_of_instance(stick.get_instance_id()) == pad.index
    assert slot_index_of_instance(stick.get_instance_id() + 1000) == -1


def test_index_of_instance_skips_closed_objects(closed_stick):
    # A closed object has no instance; SDL's -1 for its null handle is no match.
    assert slot_index_of_instance(-1) == -1


def test_module_quit_closes_every_object(subsystem):
    pads = [VirtualPad() for _ in range(3)]
    sticks = [joystick.Joystick(p.index) for p in pads]
    instance_ids = [s.get_instance_id() for s in sticks]
    joystick.quit()
    assert [s.get_init() for s in sticks] == [False, False, False]
    assert [slot_index_of_instance(i) for i in instance_ids] == [-1, -1, -1]
    # After a restart the factory makes a new object; the old one stays closed.
    joystick.init()
    pad = VirtualPad()
    fresh = joystick.Joystick(pad.index)
    assert all(fresh is not s for s in sticks)
    assert fresh.get_init() is True
    assert [s.get_init() for s in sticks] == [False, False, False]


@pytest.mark.parametrize("victim", [0, 1, 2], ids=["tail", "middle", "head"])
def test_registry_unlink(subsystem, victim):
    pads = [VirtualPad() for _ in range(3)]
    # Opened oldest first, so the last one is the registry's head.
    sticks = [joystick.Joystick(p.index) for p in pads]
    instance_ids = [s.get_instance_id() for s in sticks]
    del sticks[victim]
    survivors = [i for i in range(3) if i != victim]
    assert slot_index_of_instance(instance_ids[victim]) == -1
    assert not sdl.SDL_JoystickFromInstanceID(instance_ids[victim])
    for stick, i in zip(sticks, survivors):
        assert slot_index_of_instance(instance_ids[i]) == pads[i].index
    # The walk of quit() still reaches every survivor through the links.
    joystick.quit()
    assert [s.get_init() for s in sticks] == [False, False]
    sticks.clear()


# --- method checks ------------------------------------------------------------

BOTH_CHECKS = [
    ("get_instance_id", ()),
    ("get_power_level", ()),
    ("rumble", (0.5, 0.5, 10)),
    ("get_name", ()),
    ("get_numaxes", ()),
    ("get_axis", (0,)),
    ("get_numbuttons", ()),
    ("get_button", (0,)),
    ("get_numballs", ()),
    ("get_ball", (0,)),
    ("get_numhats", ()),
    ("get_hat", (0,)),
    ("set_led", ((1, 2, 3),)),
]


@pytest.mark.parametrize("name, args", BOTH_CHECKS, ids=[c[0] for c in BOTH_CHECKS])
def test_closed_object_refuses(closed_stick, name, args):
    with pytest.raises(base.error, match="^Joystick not initialized$"):
        getattr(closed_stick, name)(*args)


@pytest.mark.parametrize(
    "name, args", BOTH_CHECKS + [("quit", ()), ("get_guid", ())], ids=[c[0] for c in BOTH_CHECKS] + ["quit", "get_guid"]
)
def test_subsystem_check_comes_first(stick, name, args):
    joystick.quit()
    with pytest.raises(base.error, match="^joystick system not initialized$"):
        getattr(stick, name)(*args)


@pytest.mark.parametrize(
    "name, args",
    [("get_axis", ("0",)), ("get_button", ()), ("get_ball", (None,)), ("get_hat", (0, 1)), ("rumble", (0.5, "x", 1))],
)
def test_arguments_parsed_before_checks(stick, name, args):
    joystick.quit()
    with pytest.raises(TypeError):
        getattr(stick, name)(*args)


def test_closed_object_queries(closed_stick):
    assert closed_stick.get_init() is False
    assert closed_stick.stop_rumble() is None
    assert closed_stick.quit() is None


def test_name_that_is_not_utf8(subsystem):
    stick = joystick.Joystick(VirtualPad(name=b"\xff\xfe pad").index)
    assert stick.get_name() == "\ufffd\ufffd pad"


# --- another user of SDL stops the subsystem ------------------------------------

# SDL frees every open handle; the objects must notice without reading them.
# In a child: on failure the freed handles would be handed to SDL.
EXTERNAL_QUIT = r"""
import ctypes, warnings
from plexa import base, joystick
sdl = ctypes.CDLL("libSDL2-2.0.so.0")
sdl.SDL_JoystickAttachVirtual.argtypes = [ctypes.c_int] * 4
warnings.simplefilter("ignore", DeprecationWarning)
BOTH_CHECKS = %r

def attach():
    index = sdl.SDL_JoystickAttachVirtual(1, 2, 4, 1)
    assert index >= 0
    return index

def refuses(stick, name, args, message):
    try:
        getattr(stick, name)(*args)
    except base.error as e:
        assert str(e) == message, (name, e)
    else:
        raise AssertionError(name + " did not refuse")

joystick.init()
stick, other, third = (joystick.Joystick(attach()) for _ in range(3))
sdl.SDL_QuitSubSystem(0x200)
assert [j.get_init() for j in (stick, other, third)] == [False] * 3
assert stick.stop_rumble() is None
for name, args in BOTH_CHECKS + [("quit", ()), ("get_guid", ())]:
    refuses(stick, name, args, "joystick system not initialized")
del third  # nothing to close

joystick.init()
assert stick.get_init() is False
assert stick.stop_rumble() is None and stick.quit() is None
for name, args in BOTH_CHECKS:
    refuses(stick, name, args, "Joystick not initialized")
fresh = joystick.Joystick(attach())
assert fresh is not stick and fresh is not other
assert fresh.get_init() and fresh.get_numaxes() == 2
stick.init()  # reopens its device index, now the fresh device
assert stick.get_init() and stick.get_numbuttons() == 4
del other
joystick.quit()
assert not stick.get_init() and not fresh.get_init()
del stick, fresh
print("clean")
"""


def test_subsystem_stopped_by_someone_else():
    result = subprocess.run(
        [sys.executable, "-P", "-c", EXTERNAL_QUIT % (BOTH_CHECKS,)],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "clean\n"


# --- identity -----------------------------------------------------------------


def test_identity(stick, pad):
    assert stick.get_init() is True
    assert stick.get_name() == "plexa test pad"
    assert stick.get_power_level() == "unknown"
    instance_id = stick.get_instance_id()
    assert isinstance(instance_id, int) and instance_id >= 0
    guid = stick.get_guid()
    assert len(guid) == 32 and int(guid, 16) != 0


def test_guid_of_closed_object(stick):
    guid = stick.get_guid()
    stick.quit()
    assert stick.get_guid() == guid


def test_get_id_warns(stick, pad):
    with pytest.warns(DeprecationWarning) as record:
        assert stick.get_id() == pad.index
    assert [str(w.message) for w in record] == [GET_ID_WARNING]
    # Stack level 1: the warning points at the caller's line.
    assert record[0].filename == __file__


@pytest.mark.parametrize("name, text", [("get_id", GET_ID_WARNING), ("init", INIT_WARNING)])
def test_warning_as_error(stick, name, text):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning) as caught:
            getattr(stick, name)()
    assert str(caught.value) == text


def test_warning_as_error_leaves_closed_object_closed(closed_stick):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            closed_stick.init()
    assert closed_stick.get_init() is False


def test_init_on_open_object(stick):
    instance_id = stick.get_instance_id()
    with pytest.warns(DeprecationWarning) as record:
        assert stick.init() is None
    assert [str(w.message) for w in record] == [INIT_WARNING]
    assert stick.get_instance_id() == instance_id


def test_init_reopens_closed_object(stick, pad):
    stick.quit()
    with pytest.warns(DeprecationWarning):
        assert stick.init() is None
    assert stick.get_init() is True
    assert slot_index_of_instance(stick.get_instance_id()) == pad.index
    assert joystick.Joystick(pad.index) is stick


def test_init_without_subsystem_reports_sdl_error(closed_stick):
    joystick.quit()
    with pytest.warns(DeprecationWarning):
        with pytest.raises(base.error) as caught:
            closed_stick.init()
    assert str(caught.value)
    assert closed_stick.get_init() is False


# --- counts and values ----------------------------------------------------------


def test_counts(subsystem):
    pad = VirtualPad(naxes=3, nbuttons=5, nhats=2)
    stick = joystick.Joystick(pad.index)
    assert (stick.get_numaxes(), stick.get_numbuttons(), stick.get_numballs(), stick.get_numhats()) == (3, 5, 0, 2)


@pytest.mark.parametrize("value, expected", [(-32768, -1.0), (0, 0.0), (32767, 0.999969482421875), (16384, 0.5)])
def test_axis_values(stick, value, expected):
    set_state(stick, sdl.SDL_JoystickSetVirtualAxis, 1, value)
    result = stick.get_axis(1)
    assert type(result) is float
    assert result == expected


@pytest.mark.parametrize("pressed", [1, 0])
def test_button_values(stick, pressed):
    set_state(stick, sdl.SDL_JoystickSetVirtualButton, 2, pressed)
    result = stick.get_button(2)
    assert type(result) is int
    assert result == pressed


UP, RIGHT, DOWN, LEFT = 0x01, 0x02, 0x04, 0x08
HAT_CASES = [
    (0, (0, 0)),
    (UP, (0, 1)),
    (RIGHT, (1, 0)),
    (DOWN, (0, -1)),
    (LEFT, (-1, 0)),
    (RIGHT | UP, (1, 1)),
    (RIGHT | DOWN, (1, -1)),
    (LEFT | UP, (-1, 1)),
    (LEFT | DOWN, (-1, -1)),
    (RIGHT | LEFT, (1, 0)),
    (UP | DOWN, (0, 1)),
    (RIGHT | LEFT | UP, (1, 1)),
    (RIGHT | LEFT | DOWN, (1, -1)),
    (UP | DOWN | RIGHT, (1, 1)),
    (UP | DOWN | LEFT, (-1, 1)),
    (UP | DOWN | RIGHT | LEFT, (1, 1)),
]


@pytest.mark.parametrize("bits, expected", HAT_CASES, ids=[f"bits{b:#x}" for b, _ in HAT_CASES])
def test_hat_values(stick, bits, expected):
    set_state(stick, sdl.SDL_JoystickSetVirtualHat, 0, bits)
    assert stick.get_hat(0) == expected


@pytest.mark.parametrize(
    "name, message, count",
    [
        ("get_axis", "Invalid joystick axis", 2),
        ("get_button", "Invalid joystick button", 4),
        ("get_ball", "Invalid joystick trackball", 0),
        ("get_hat", "Invalid joystick hat", 1),
    ],
)
@pytest.mark.parametrize("where", ["negative", "count"])
def test_index_out_of_range(stick, name, message, count, where):
    index = -1 if where == "negative" else count
    with pytest.raises(base.error, match=f"^{message}$"):
        getattr(stick, name)(index)


@pytest.mark.parametrize("name", ["get_axis", "get_button", "get_ball", "get_hat"])
@pytest.mark.parametrize("args, error", [(("0",), TypeError), ((), TypeError), ((2**31,), OverflowError)])
def test_index_argument_errors(stick, name, args, error):
    with pytest.raises(error):
        getattr(stick, name)(*args)


# --- effects ------------------------------------------------------------------


@pytest.mark.parametrize(
    "low, high, expected",
    [
        (2.0, -1.0, (65535, 0)),
        (0.5, 0.5, (32767, 32767)),
        (1.0, 0.25, (65535, 16383)),
        (math.inf, -math.inf, (65535, 0)),
        # NaN strengths count as none.
        (math.nan, 0.75, (0, 49151)),
    ],
)
def test_rumble_strengths(stick, pad, low, high, expected):
    assert stick.rumble(low, high, 100) is True
    assert pad.rumbles == [expected]


def test_rumble_keywords_and_wrapped_duration(stick, pad):
    # A negative duration wraps to an unsigned 32-bit one instead of failing.
    assert stick.rumble(duration=-1, high_frequency=1.0, low_frequency=0.0) is True
    assert pad.rumbles == [(0, 65535)]


@pytest.mark.parametrize(
    "args, kwargs, error",
    [((0.5, 0.5), {}, TypeError), ((0.5, 0.5, 1.5), {}, TypeError), ((0.5, 0.5, 1), {"speed": 1}, TypeError)],
)
def test_rumble_argument_errors(stick, args, kwargs, error):
    with pytest.raises(error):
        stick.rumble(*args, **kwargs)


def test_stop_rumble(stick, pad):
    stick.rumble(0.5, 1.0, 1000)
    assert stick.stop_rumble() is None
    assert pad.rumbles == [(32767, 65535), (0, 0)]


def test_effects_unsupported(subsystem):
    pad = VirtualPad(effects=False)
    stick = joystick.Joystick(pad.index)
    assert stick.rumble(1.0, 1.0, 100) is False
    assert stick.set_led((255, 0, 0)) is False
    assert stick.stop_rumble() is None


@pytest.mark.parametrize(
    "color, expected",
    [
        ((10, 20, 30), (10, 20, 30)),
        ([200, 100, 50, 0], (200, 100, 50)),
        (0x11223344, (0x11, 0x22, 0x33)),
        ("#A0B0C0", (0xA0, 0xB0, 0xC0)),
        ("#01020304", (1, 2, 3)),
    ],
)
def test_set_led(stick, pad, color, expected):
    assert stick.set_led(color) is True
    assert pad.leds == [expected]


@pytest.mark.parametrize(
    "color, error",
    [("nope", ValueError), ((1, 2), ValueError), ((1, 2, 300), ValueError), (object(), TypeError), (None, TypeError)],
)
def test_set_led_rejects_non_colors(stick, pad, color, error):
    with pytest.raises(error, match="^invalid color argument: "):
        stick.set_led(color)
    assert pad.leds == []


@pytest.mark.parametrize(
    "name, doc",
    [
        ("init", "init() -> None\ninitialize the Joystick"),
        ("quit", "quit() -> None\nuninitialize the Joystick"),
        ("get_init", "get_init() -> bool\ncheck if the Joystick is initialized"),
        ("get_id", "get_id() -> int\nget the device index (deprecated)"),
        ("get_instance_id", "get_instance_id() -> int\nget the joystick instance id"),
        ("get_guid", "get_guid() -> str\nget the joystick GUID"),
        ("get_power_level", "get_power_level() -> str\nget the approximate power status of the device"),
        ("rumble", "rumble(low_frequency, high_frequency, duration) -> bool\nStart a rumbling effect"),
        ("stop_rumble", "stop_rumble() -> None\nStop any rumble effect playing"),
        ("get_name", "get_name() -> string\nget the Joystick system name"),
        ("get_numaxes", "get_numaxes() -> int\nget the number of axes on a Joystick"),
        ("get_axis", "get_axis(axis_number, /) -> float\nget the current position of an axis"),
        ("get_numbuttons", "get_numbuttons() -> int\nget the number of buttons on a Joystick"),
        ("get_button", "get_button(button, /) -> bool\nget the current button state"),
        ("get_numballs", "get_numballs() -> int\nget the number of trackballs on a Joystick"),
        ("get_ball", "get_ball(ball_number, /) -> x, y\nget the relative position of a trackball"),
        ("get_numhats", "get_numhats() -> int\nget the number of hat controls on a Joystick"),
        ("get_hat", "get_hat(hat_number, /) -> x, y\nget the position of a joystick hat"),
        ("set_led", "set_led(color_arg) -> bool\nSet the LED color of the joystick"),
    ],
)
def test_method_docstrings(name, doc):
    assert getattr(joystick.JoystickType, name).__doc__ == doc


def test_method_order():
    names = [n for n in vars(joystick.JoystickType) if not n.startswith("__")]
    assert names == [
        "init", "quit", "get_init", "get_id", "get_instance_id", "get_guid", "get_power_level", "rumble",
        "stop_rumble", "get_name", "get_numaxes", "get_axis", "get_numbuttons", "get_button", "get_numballs",
        "get_ball", "get_numhats", "get_hat", "set_led",
    ]  # fmt: skip
