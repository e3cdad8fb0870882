"""plexa.gamepad against SDL's virtual devices: a virtual joystick described
as a game controller gets SDL's standard mapping (buttons and axes in SDL's
order), a plain one gets none until a mapping line is added for it."""

import ctypes
import io
import os
import subprocess
import sys
import time

import pytest
from test_joystick import RUMBLE_FN, VirtualJoystickDesc, sdl

from plexa import base, event, gamepad

BUTTONS = ["a", "b", "x", "y", "back", "guide", "start", "left_stick", "right_stick",
           "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
           "misc1", "paddle1", "paddle2", "paddle3", "paddle4", "touchpad"]
AXES = ["left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger"]
# SDL's names of the same, in the same order, for mapping lines.
SDL_BUTTONS = ["a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick",
               "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright", "misc1",
               "paddle1", "paddle2", "paddle3", "paddle4", "touchpad"]
SDL_AXES = ["leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"]

SDL_INIT_GAMECONTROLLER = 0x2000
SDL_JOYSTICK_TYPE_UNKNOWN = 0
SDL_JOYSTICK_TYPE_GAMECONTROLLER = 1


class GUID(ctypes.Structure):
    _fields_ = [("data", ctypes.c_uint8 * 16)]


sdl.SDL_JoystickDetachVirtual.restype = ctypes.c_int
sdl.SDL_JoystickDetachVirtual.argtypes = [ctypes.c_int]
sdl.SDL_JoystickGetDeviceGUID.restype = GUID
sdl.SDL_JoystickGetDeviceGUID.argtypes = [ctypes.c_int]
sdl.SDL_InitSubSystem.restype = ctypes.c_int
sdl.SDL_InitSubSystem.argtypes = [ctypes.c_uint32]
sdl.SDL_QuitSubSystem.restype = None
sdl.SDL_QuitSubSystem.argtypes = [ctypes.c_uint32]


class Device:
    """One attached virtual device: a full game controller by default."""

    def __init__(self, name=b"plexa virtual pad", kind=SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                 naxes=len(AXES), nbuttons=len(BUTTONS), rumble=True):
        self.rumbles = []
        self._rumble = RUMBLE_FN(lambda _data, low, high: self.rumbles.append((low, high)) or 0)
        self.desc = VirtualJoystickDesc(version=1, type=kind, naxes=naxes, nbuttons=nbuttons,
                                        name=name)
        if rumble:
            self.desc.Rumble = self._rumble
        self.index = sdl.SDL_JoystickAttachVirtualEx(ctypes.byref(self.desc))
        assert self.index >= 0, sdl.SDL_GetError()

    def handle(self):
        instance = sdl.SDL_JoystickGetDeviceInstanceID(self.index)
        return sdl.SDL_JoystickFromInstanceID(instance)

    def set(self, setter, index, value, pad):
        assert setter(sdl.SDL_JoystickFromInstanceID(pad.instance_id), index, value) == 0
        sdl.SDL_JoystickUpdate()

    def unplug(self):
        assert sdl.SDL_JoystickDetachVirtual(self.index) == 0


sdl.SDL_JoystickGetDeviceInstanceID.restype = ctypes.c_int32
sdl.SDL_JoystickGetDeviceInstanceID.argtypes = [ctypes.c_int]


def pad_events():
    return [(e.type, *(getattr(e, f) for f in ("device_index", "instance_id", "button", "axis",
                                                 "value") if hasattr(e, f)))
            for e in event.get() if e.type.startswith("pad_")]


@pytest.fixture
def subsystem():
    sdl.SDL_SetHint(b"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", b"1")
    base.init()
    gamepad.init()
    event.get()
    yield gamepad
    # Also detaches every virtual device.
    gamepad.quit()
    base.quit()


def mapping_guid(index):
    # Mapping lines name a device by its GUID without the name's CRC (bytes 2, 3).
    data = bytearray(sdl.SDL_JoystickGetDeviceGUID(index).data)
    data[2:4] = b"\0\0"
    return data.hex()


@pytest.fixture
def device(subsystem):
    return gamepad.add_virtual()


@pytest.fixture
def pad(device):
    opened = gamepad.Gamepad(device.index)
    event.get()
    return opened


# --- names --------------------------------------------------------------------


@pytest.mark.parametrize("name", BUTTONS)
def test_every_button_by_name(device, pad, name):
    device.press(name)
    assert [b for b in BUTTONS if pad.get_button(b)] == [name]
    device.release(name)
    assert not any(pad.get_button(b) for b in BUTTONS)
    got = pad_events()
    # SDL holds back the guide button's release until it was down a while.
    deadline = time.monotonic() + 30
    while len(got) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
        sdl.SDL_JoystickUpdate()
        got += pad_events()
    assert got == [("pad_button_down", pad.instance_id, name),
                   ("pad_button_up", pad.instance_id, name)]


def test_device_still_gives_joystick_events(device, pad):
    device.press("x")
    device.set_axis("left_x", 1.0)
    got = [(e.type, e.instance_id, getattr(e, "button", None), getattr(e, "axis", None))
           for e in event.get()]
    assert sorted(got, key=str) == sorted([
        ("pad_button_down", pad.instance_id, "x", None), ("joy_button_down", pad.instance_id, 2, None),
        ("pad_axis", pad.instance_id, None, "left_x"), ("joy_axis", pad.instance_id, None, 0),
    ], key=str)


@pytest.mark.parametrize("name, value", [
    ("left_x", -1.0), ("left_y", 1.0), ("right_x", 0.5), ("right_y", -0.5),
    ("left_trigger", 1.0), ("right_trigger", 0.25),
])
def test_every_axis_by_name(device, pad, name, value):
    assert pad.get_axis("left_trigger") == pad.get_axis("right_trigger") == 0.0
    device.set_axis(name, value)
    assert pad.get_axis(name) == pytest.approx(value, abs=1e-4)
    [(kind, instance_id, axis, got)] = pad_events()
    assert (kind, instance_id, axis) == ("pad_axis", pad.instance_id, name)
    assert got == pytest.approx(value, abs=1e-4)


@pytest.mark.parametrize("method", ["get_button", "get_axis"])
@pytest.mark.parametrize("name, error", [
    ("A", ValueError), ("", ValueError), ("a ", ValueError), ("trigger", ValueError),
    (0, TypeError), (None, TypeError), (b"a", TypeError),
])
def test_other_names_refused(pad, method, name, error):
    if method == "get_axis" and name == "trigger":
        name = "left"
    with pytest.raises(error):
        getattr(pad, method)(name)


# --- identity -----------------------------------------------------------------


def test_virtual_controller_gets_sdl_mapping(subsystem):
    device = Device()
    pad = gamepad.Gamepad(0)
    assert (pad.name, pad.type) == ("plexa virtual pad", "virtual")
    assert pad.instance_id == sdl.SDL_JoystickGetDeviceInstanceID(device.index)
    assert gamepad.Gamepad(0) is pad
    assert isinstance(pad, gamepad.Gamepad)
    mapping = pad.get_mapping()
    assert ",plexa virtual pad," in mapping and "a:b0" in mapping and "righttrigger:a5" in mapping
    assert repr(pad) == f"<Gamepad 'plexa virtual pad' virtual, instance {pad.instance_id}>"
    device.set(sdl.SDL_JoystickSetVirtualButton, 3, 1, pad)
    device.set(sdl.SDL_JoystickSetVirtualAxis, 4, 32767, pad)
    assert (pad.get_button("y"), pad.get_axis("left_trigger")) == (True, 1.0)


def test_same_device_keeps_refcounts(pad):
    before = sys.getrefcount(pad)
    for _ in range(10):
        gamepad.Gamepad(0)
    assert sys.getrefcount(pad) == before


def test_device_released_with_last_reference(subsystem):
    # A plain device: a VirtualPad keeps its own open of the device.
    Device()
    first, second = gamepad.Gamepad(0), gamepad.Gamepad(0)
    instance_id = first.instance_id
    assert sdl.SDL_JoystickFromInstanceID(instance_id)
    del first, second
    assert not sdl.SDL_JoystickFromInstanceID(instance_id)


def test_index_counts_only_mapped_devices(subsystem):
    Device(b"plain stick", kind=SDL_JOYSTICK_TYPE_UNKNOWN, naxes=2, nbuttons=2)
    assert gamepad.get_count() == 0
    with pytest.raises(base.error, match="^Invalid gamepad device number$"):
        gamepad.Gamepad(0)
    virtual = gamepad.add_virtual()
    assert gamepad.get_count() == 1
    # SDL's device index 1 is the first gamepad: event and constructor agree.
    assert pad_events() == [("pad_added", 0)] and virtual.index == 0
    assert gamepad.Gamepad(0).name == "plexa virtual pad"
    with pytest.raises(base.error, match="^Invalid gamepad device number$"):
        gamepad.Gamepad(1)
    with pytest.raises(base.error, match="^Invalid gamepad device number$"):
        gamepad.Gamepad(-1)


# --- hot-plug and closing ------------------------------------------------------


def test_hot_plug_and_unplug_while_open(subsystem):
    device = gamepad.add_virtual()
    assert pad_events() == [("pad_added", 0)]
    pad = gamepad.Gamepad(0)
    instance_id = pad.instance_id
    assert device.instance_id == instance_id
    device.unplug()
    assert pad_events() == [("pad_removed", instance_id)]
    assert (pad.name, pad.type) == ("plexa virtual pad", "virtual")
    assert gamepad.get_count() == 0
    # Unplugged reads as closed; SDL's handle is never used again.
    with pytest.raises(base.error, match="^Gamepad not initialized$"):
        pad.get_button("a")
    assert pad.instance_id == instance_id
    assert repr(pad).endswith(", closed>")
    assert pad.close() is None
    again = gamepad.add_virtual()
    assert pad_events() == [("pad_added", 0)]
    assert gamepad.Gamepad(again.index) is not pad


# Each way a pad's SDL handle goes: the object is left closed, not dangling.
CLOSERS = {
    "close": lambda pad: pad.close(),
    "module quit": lambda pad: gamepad.quit(),
    "outside quit": lambda pad: sdl.SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER),
}


@pytest.mark.parametrize("closer", CLOSERS.values(), ids=CLOSERS)
@pytest.mark.parametrize("call", [
    lambda pad: pad.get_button("a"), lambda pad: pad.get_axis("left_x"),
    lambda pad: pad.rumble(1, 1, 1), lambda pad: pad.get_mapping(),
], ids=["get_button", "get_axis", "rumble", "get_mapping"])
def test_closed_pad_refuses(pad, closer, call):
    closer(pad)
    gamepad.init()
    with pytest.raises(base.error, match="^Gamepad not initialized$"):
        call(pad)
    assert pad.close() is None


def test_outside_stop_with_subsystem_still_counted(pad):
    # Someone else's init and quit leave our subsystem up; our handle too.
    assert sdl.SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0
    sdl.SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER)
    assert pad.get_button("a") is False


@pytest.mark.parametrize("call", [
    gamepad.get_count, lambda: gamepad.Gamepad(0), lambda: gamepad.add_mapping("x"),
    lambda: gamepad.add_mappings(io.BytesIO(b"")),
], ids=["get_count", "Gamepad", "add_mapping", "add_mappings"])
def test_before_init(call):
    gamepad.quit()
    assert gamepad.get_init() is False
    with pytest.raises(base.error, match="^gamepad system not initialized$"):
        call()


def test_init_quit(subsystem):
    assert gamepad.get_init() is True
    assert gamepad.init() is None
    gamepad.quit()
    assert gamepad.get_init() is False
    assert sdl.SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0
    assert gamepad.quit() is None


# --- virtual pads ----------------------------------------------------------------


def test_a_virtual_pad_is_driven_like_a_real_one(subsystem):
    first = gamepad.add_virtual()
    second = gamepad.add_virtual(name="second pad")
    assert pad_events() == [("pad_added", 0), ("pad_added", 1)]
    assert (first.index, second.index) == (0, 1)
    pad = gamepad.Gamepad(second.index)
    assert (pad.name, pad.type, pad.instance_id) == ("second pad", "virtual", second.instance_id)
    assert repr(second) == f"<VirtualPad 'second pad', instance {second.instance_id}>"
    second.press("start")
    second.set_axis("right_trigger", 0.5)
    assert pad.get_button("start") and pad.get_axis("right_trigger") == pytest.approx(0.5, abs=1e-4)
    first.unplug()
    # Indexes move down as devices before them go.
    assert second.index == 0 and gamepad.Gamepad(0) is pad
    with pytest.raises(base.error, match="^the virtual pad is unplugged$"):
        first.unplug()
    with pytest.raises(base.error, match="^the virtual pad is unplugged$"):
        first.press("a")
    with pytest.raises(base.error, match="^the virtual pad is unplugged$"):
        first.index
    assert repr(first).endswith(", unplugged>")
    second_id = second.instance_id
    del second
    # Dropping a VirtualPad unplugs it; SDL lets its held button go first.
    assert [e for e in pad_events() if e[0] in ("pad_removed", "pad_button_up")] == [
        ("pad_removed", first.instance_id), ("pad_button_up", second_id, "start"),
        ("pad_removed", second_id)]
    assert gamepad.get_count() == 0


def test_a_virtual_pad_outlives_the_subsystem(subsystem):
    device = gamepad.add_virtual()
    gamepad.quit()
    gamepad.init()
    assert gamepad.get_count() == 0
    with pytest.raises(base.error, match="^the virtual pad is unplugged$"):
        device.release("a")


# A test's window never has the keyboard focus, where SDL drops pad input
# unless background events are allowed; the hint from the environment wins.
BEHIND_A_WINDOW = """
from plexa import base, display, event, gamepad
base.init()
display.open((8, 8))
gamepad.init()
device = gamepad.add_virtual()
pad = gamepad.Gamepad(device.index)
device.press("b")
print(pad.get_button("b"), [e.type for e in event.get() if e.type.startswith("pad_")])
"""


@pytest.mark.parametrize("hint, expected", [
    (None, "True ['pad_added', 'pad_button_down']"),
    ("0", "False ['pad_added']"),
])
def test_a_virtual_pad_drives_a_game_behind_its_window(hint, expected):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), SDL_VIDEODRIVER="dummy")
    env.pop("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", None)
    if hint is not None:
        env["SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"] = hint
    result = subprocess.run([sys.executable, "-P", "-c", BEHIND_A_WINDOW], capture_output=True,
                            text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == expected


@pytest.mark.parametrize("call, error, message", [
    (lambda d: d.press("A"), ValueError, "^unknown button name 'A'$"),
    (lambda d: d.release("left_x"), ValueError, "^unknown button name 'left_x'$"),
    (lambda d: d.press(0), TypeError, "^button name must be a str, not int$"),
    (lambda d: d.set_axis("a", 0.0), ValueError, "^unknown axis name 'a'$"),
    (lambda d: d.set_axis("left_x", 1.5), ValueError, "^left_x must be between -1.0 and 1.0, not 1.5$"),
    (lambda d: d.set_axis("right_y", -1.01), ValueError, "^right_y must be between -1.0 and 1.0"),
    (lambda d: d.set_axis("left_trigger", -0.1), ValueError,
     "^left_trigger must be between 0.0 and 1.0, not -0.1$"),
    (lambda d: d.set_axis("left_x", float("nan")), ValueError, "not nan$"),
    (lambda d: d.set_axis("right_trigger", float("inf")), ValueError, "not inf$"),
    (lambda d: d.set_axis("left_x", "0"), TypeError, None),
    (lambda d: d.set_axis("left_x"), TypeError, None),
])
def test_virtual_pad_refusals(device, call, error, message):
    with pytest.raises(error, match=message):
        call(device)


@pytest.mark.parametrize("call, error, message", [
    (lambda: gamepad.add_virtual(name="a\0b"), ValueError, "^name must not contain NUL characters$"),
    (lambda: gamepad.add_virtual(name=b"pad"), TypeError, "^name must be a str, not bytes$"),
    (lambda: gamepad.VirtualPad(), TypeError, None),
])
def test_add_virtual_refusals(subsystem, call, error, message):
    with pytest.raises(error, match=message):
        call()
    assert gamepad.get_count() == 0


def test_add_virtual_before_init():
    gamepad.quit()
    with pytest.raises(base.error, match="^gamepad system not initialized$"):
        gamepad.add_virtual()


# --- effects ---------------------------------------------------------------------


@pytest.mark.parametrize("low, high, expected", [
    (0.5, 1.0, (32767, 65535)), (0.25, 0, (16383, 0)), (-1, 2, (0, 65535)),
    (float("nan"), 1, (0, 65535)),
])
def test_rumble(subsystem, low, high, expected):
    device = Device()
    pad = gamepad.Gamepad(0)
    assert pad.rumble(low, high, 0.25) is True
    assert device.rumbles[-1] == expected


def test_rumble_refusals(subsystem):
    Device(rumble=False)
    pad = gamepad.Gamepad(0)
    assert pad.rumble(1, 1, 0.1) is False
    with pytest.raises(ValueError, match="^duration must be >= 0$"):
        pad.rumble(1, 1, -1)
    with pytest.raises(ValueError, match="^duration must be >= 0$"):
        pad.rumble(1, 1, float("nan"))


# --- mappings ---------------------------------------------------------------------


def test_add_mapping_makes_a_plain_joystick_a_gamepad(subsystem):
    stick = Device(b"plain stick", kind=SDL_JOYSTICK_TYPE_UNKNOWN, naxes=2, nbuttons=2)
    line = f"{mapping_guid(stick.index)},Remapped stick,a:b1,b:b0,leftx:a1,platform:Linux,"
    assert gamepad.get_count() == 0
    assert gamepad.add_mapping(line) is True
    assert gamepad.add_mapping(line) is False
    assert gamepad.get_count() == 1
    pad = gamepad.Gamepad(0)
    assert (pad.name, pad.type) == ("Remapped stick", "virtual")
    stick.set(sdl.SDL_JoystickSetVirtualButton, 1, 1, pad)
    stick.set(sdl.SDL_JoystickSetVirtualAxis, 1, -32768, pad)
    assert (pad.get_button("a"), pad.get_button("b"), pad.get_axis("left_x")) == (True, False, -1.0)
    assert pad.get_mapping().endswith(",Remapped stick,a:b1,b:b0,leftx:a1,platform:Linux,")


def test_add_mappings_from_files(subsystem, tmp_path):
    first = Device(b"plain one", kind=SDL_JOYSTICK_TYPE_UNKNOWN, naxes=1, nbuttons=1)
    second = Device(b"plain two", kind=SDL_JOYSTICK_TYPE_UNKNOWN, naxes=1, nbuttons=1)
    text = (f"# a comment\n{mapping_guid(first.index)},One,a:b0,platform:Linux,\n"
            f"{mapping_guid(second.index)},Two,a:b0,platform:Windows,\n")
    assert gamepad.add_mappings(io.BytesIO(text.encode())) == 1
    path = tmp_path / "mappings.txt"
    path.write_text(text.replace("Windows", "Linux"))
    # Only new devices count; the first line now replaces its own.
    assert gamepad.add_mappings(str(path)) == 1
    assert gamepad.add_mappings(path) == 0
    assert gamepad.get_count() == 2


@pytest.mark.parametrize("line, error", [
    ("not a mapping", ValueError),
    ("0300000000000000000000000000000000,", ValueError),
    ("a\0b", ValueError),
    (b"03000000,x,a:b0", TypeError),
    (None, TypeError),
])
def test_add_mapping_refusals(subsystem, line, error):
    with pytest.raises(error):
        gamepad.add_mapping(line)


def test_add_mappings_missing_file(subsystem, tmp_path):
    with pytest.raises((FileNotFoundError, base.error)):
        gamepad.add_mappings(str(tmp_path / "missing.txt"))
