// The VirtualPad type: a game controller that exists only in SDL, attached
// through SDL's virtual joysticks, so that a program's pad code runs in a
// test. Its events and state are those of a real pad: SDL itself turns the
// button and axis values set here into them.
#include "gamepad_private.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace plexa::gamepad {
namespace {

struct VirtualPadObject {
    PyObject_HEAD
    SDL_Joystick* stick;  // our open of the device; null once unplugged
    SDL_JoystickID instance_id;
    PyObject* name;  // str
};

VirtualPadObject* as_pad(PyObject* self) noexcept { return reinterpret_cast<VirtualPadObject*>(self); }

// Our handle while the device is attached. Stopping SDL's joysticks (by
// anyone) detaches every virtual device and frees the handles: a handle
// counts only while SDL finds it by its instance id, as for Gamepad.
SDL_Joystick* live_stick(VirtualPadObject* self) noexcept
{
    if (self->stick != nullptr
        && (SDL_WasInit(SDL_INIT_JOYSTICK) == 0
            || SDL_JoystickFromInstanceID(self->instance_id) != self->stick)) {
        self->stick = nullptr;
    }
    return self->stick;
}

// SDL's device index of the attached device, or -1.
int device_index(SDL_JoystickID instance_id) noexcept
{
    const int devices = SDL_NumJoysticks();
    for (int device = 0; device < devices; ++device) {
        if (SDL_JoystickGetDeviceInstanceID(device) == instance_id) {
            return device;
        }
    }
    return -1;
}

SDL_Joystick* require_attached(PyObject* self)
{
    SDL_Joystick* stick = live_stick(as_pad(self));
    if (stick == nullptr) {
        raise(api::base_error(), "the virtual pad is unplugged");
    }
    return stick;
}

void detach(VirtualPadObject* self) noexcept
{
    SDL_Joystick* stick = live_stick(self);
    if (stick == nullptr) {
        return;
    }
    self->stick = nullptr;
    SDL_JoystickClose(stick);
    const int device = device_index(self->instance_id);
    if (device >= 0) {
        SDL_JoystickDetachVirtual(device);
    }
}

// Sets one value and lets SDL take it in at once, so that reads right after
// see it and its events are queued.
void settle(int status)
{
    if (status != 0) {
        raise_sdl_error(api::base_error());
    }
    SDL_JoystickUpdate();
}

PyObject* pad_press(PyObject* self, PyObject* name)
{
    const int button = parse_name(name, gamepad_names::buttons, "button");
    settle(SDL_JoystickSetVirtualButton(require_attached(self), button, SDL_PRESSED));
    return none();
}

PyObject* pad_release(PyObject* self, PyObject* name)
{
    const int button = parse_name(name, gamepad_names::buttons, "button");
    settle(SDL_JoystickSetVirtualButton(require_attached(self), button, SDL_RELEASED));
    return none();
}

bool is_trigger(int axis) noexcept
{
    return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
}

// The raw value that Gamepad.get_axis reads back as `value`: sticks span
// -32767..32767, triggers SDL's whole range (its mapping puts -32768 at 0).
Sint16 raw_axis(int axis, double value) noexcept
{
    if (is_trigger(axis)) {
        return static_cast<Sint16>(std::lround(value * 65535.0) - 32768);
    }
    return static_cast<Sint16>(std::lround(value * 32767.0));
}

PyObject* pad_set_axis(PyObject* self, PyObject* args)
{
    PyObject* name = nullptr;
    double value = 0.0;
    if (!PyArg_ParseTuple(args, "Od:set_axis", &name, &value)) {
        throw PyErrOccurred{};
    }
    const int axis = parse_name(name, gamepad_names::axes, "axis");
    const double low = is_trigger(axis) ? 0.0 : -1.0;
    if (!(value >= low && value <= 1.0)) {
        raise_format(PyExc_ValueError, "%s must be between %s and 1.0, not %R",
                     gamepad_names::axes[static_cast<std::size_t>(axis)],
                     is_trigger(axis) ? "0.0" : "-1.0", PyTuple_GET_ITEM(args, 1));
    }
    settle(SDL_JoystickSetVirtualAxis(require_attached(self), axis, raw_axis(axis, value)));
    return none();
}

PyObject* pad_unplug(PyObject* self)
{
    require_attached(self);
    detach(as_pad(self));
    return none();
}

PyObject* pad_get_index(PyObject* self)
{
    require_attached(self);
    const int device = device_index(as_pad(self)->instance_id);
    int index = 0;
    for (int other = 0; other < device; ++other) {
        index += SDL_IsGameController(other) ? 1 : 0;
    }
    return require(PyLong_FromLong(index));
}

PyObject* pad_get_instance_id(PyObject* self) { return require(PyLong_FromLong(as_pad(self)->instance_id)); }

PyObject* pad_repr(PyObject* self) noexcept
{
    return guarded(
        [&] {
            VirtualPadObject* pad = as_pad(self);
            return require(PyUnicode_FromFormat("<VirtualPad %R, instance %d%s>", pad->name,
                                                static_cast<int>(pad->instance_id),
                                                live_stick(pad) != nullptr ? "" : ", unplugged"));
        },
        nullptr);
}

void pad_dealloc(PyObject* self) noexcept
{
    detach(as_pad(self));
    Py_XDECREF(as_pad(self)->name);
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef pad_methods[] = {
    {"press", method_args<pad_press>, METH_O,
     "press($self, button, /)\n--\n\nHold a button down, by its Gamepad name ('a', 'start', ...)."},
    {"release", method_args<pad_release>, METH_O,
     "release($self, button, /)\n--\n\nLet a button go, by its Gamepad name."},
    {"set_axis", method_args<pad_set_axis>, METH_VARARGS,
     "set_axis($self, axis, value, /)\n--\n\n"
     "Move an axis, by its Gamepad name: sticks in -1.0..1.0, triggers in 0.0..1.0."},
    {"unplug", method_noargs<pad_unplug>, METH_NOARGS,
     "unplug($self)\n--\n\nPull the device out ('pad_removed'); unplugging twice raises."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef pad_getset[] = {
    {"index", getter<pad_get_index>, nullptr,
     "The index that Gamepad() opens it by (it moves when devices before it go).", nullptr},
    {"instance_id", getter<pad_get_instance_id>, nullptr,
     "SDL's instance id of the device, as events and Gamepad.instance_id give it.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// SDL's names of the buttons and axes, in SDL's order, for mapping lines.
constexpr std::array<const char*, SDL_CONTROLLER_BUTTON_MAX> sdl_buttons = {
    "a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick", "leftshoulder",
    "rightshoulder", "dpup", "dpdown", "dpleft", "dpright", "misc1", "paddle1", "paddle2",
    "paddle3", "paddle4", "touchpad",
};
constexpr std::array<const char*, SDL_CONTROLLER_AXIS_MAX> sdl_axes = {
    "leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger",
};

// The GUID SDL 2 gives a virtual joystick with no vendor and product, as
// mapping lines write it (without the name's checksum): the virtual bus,
// the name's first 9 bytes, 'v' and the type.
SDL_JoystickGUID virtual_guid(const char* name) noexcept
{
    SDL_JoystickGUID guid{};
    guid.data[0] = 0xFF;
    SDL_strlcpy(reinterpret_cast<char*>(guid.data + 4), name, 10);
    guid.data[14] = 'v';
    guid.data[15] = SDL_JOYSTICK_TYPE_UNKNOWN;
    return guid;
}

SDL_JoystickGUID device_guid(int device) noexcept
{
    SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(device);
    guid.data[2] = guid.data[3] = 0;
    return guid;
}

// A mapping of every button and axis in SDL's order. SDL's own mapping of
// a virtual game controller leaves the touchpad out, so the device is a
// plain joystick that this line makes a gamepad.
void add_mapping(SDL_JoystickGUID guid, const char* name)
{
    char text[33];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    std::string line = text;
    line += ',';
    // Commas separate the fields.
    for (const char* c = name; *c != '\0'; ++c) {
        line += *c == ',' ? ' ' : *c;
    }
    for (std::size_t i = 0; i < sdl_buttons.size(); ++i) {
        line += "," + std::string(sdl_buttons[i]) + ":b" + std::to_string(i);
    }
    for (std::size_t i = 0; i < sdl_axes.size(); ++i) {
        line += "," + std::string(sdl_axes[i]) + ":a" + std::to_string(i);
    }
    line += ',';
    if (SDL_GameControllerAddMapping(line.c_str()) < 0) {
        raise_sdl_error(api::base_error());
    }
}

}  // namespace

PyTypeObject virtual_pad_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.gamepad.VirtualPad",
    .tp_basicsize = sizeof(VirtualPadObject),
    .tp_dealloc = pad_dealloc,
    .tp_repr = pad_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_doc = "A game controller that exists only in SDL, made by add_virtual(): every\n"
              "Gamepad button and axis, driven by press, release and set_axis. Dropping it\n"
              "unplugs it.",
    .tp_methods = pad_methods,
    .tp_getset = pad_getset,
};

PyObject* add_virtual(PyObject* name)
{
    if (!PyUnicode_Check(name)) {
        raise_format(PyExc_TypeError, "name must be a str, not %.100s", Py_TYPE(name)->tp_name);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    if (std::strlen(text) != static_cast<std::size_t>(size)) {
        raise(PyExc_ValueError, "name must not contain NUL characters");
    }
    require_subsystem();
    // SDL drops pad events and state changes while windows exist and none
    // has the keyboard focus, which a test's window (dummy driver, a bare X
    // server) never gets. The environment or the program may still say no.
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1", SDL_HINT_DEFAULT);
    Ref obj = require(Ref::steal(virtual_pad_type.tp_alloc(&virtual_pad_type, 0)));
    VirtualPadObject* self = as_pad(obj.get());
    self->name = Py_NewRef(name);
    // The mapping goes first, so that SDL announces a gamepad ("pad_added")
    // as the device arrives.
    const SDL_JoystickGUID expected = virtual_guid(text);
    add_mapping(expected, text);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = text;
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    if (device < 0) {
        raise_sdl_error(api::base_error());
    }
    self->instance_id = SDL_JoystickGetDeviceInstanceID(device);
    self->stick = SDL_JoystickOpen(device);
    if (self->stick == nullptr) {
        std::string message = SDL_GetError();
        SDL_JoystickDetachVirtual(device);
        raise(api::base_error(), message.c_str());
    }
    // From here the object owns the device: a failure below detaches it.
    const SDL_JoystickGUID got = device_guid(device);
    if (std::memcmp(got.data, expected.data, sizeof got.data) != 0) {
        // Another SDL makes its GUIDs otherwise: mapped late, the pad works
        // but was announced as a joystick only.
        add_mapping(got, text);
    }
    // Released triggers: the mapping reads an axis at rest (0) as a
    // half-pressed trigger.
    for (int axis : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
        if (SDL_JoystickSetVirtualAxis(self->stick, axis, raw_axis(axis, 0.0)) != 0) {
            raise_sdl_error(api::base_error());
        }
    }
    SDL_JoystickUpdate();
    return obj.release();
}

}  // namespace plexa::gamepad
