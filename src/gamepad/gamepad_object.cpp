// The Gamepad type: one device opened through SDL's game controller API,
// read by standard button and axis names.
#include "gamepad_private.hpp"

#include "plexa/gamepad_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace plexa::gamepad {
namespace {

GamepadObject* as_gamepad(PyObject* self) noexcept { return reinterpret_cast<GamepadObject*>(self); }

// Both checks, subsystem first; returns the open handle.
SDL_GameController* require_open(PyObject* self)
{
    // The subsystem is checked first because stopping it frees every handle. A stopped subsystem
    // then raises its own error, rather than every object reporting "Gamepad not initialized".
    require_subsystem();
    SDL_GameController* handle = live_handle(as_gamepad(self));
    if (handle == nullptr) {
        raise(api::base_error(), "Gamepad not initialized");
    }
    return handle;
}

// Out-of-range strengths are clamped; NaN counts as none.
Uint16 rumble_strength(double value) noexcept
{
    // Clamped values scale to SDL's 0..65535 motor range and the cast truncates. For example, 0.5
    // gives 32767.5, which becomes 32767; 2.0 clamps to 1.0 and gives 65535; -1.0 and NaN both
    // give 0.
    return static_cast<Uint16>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * 65535.0);
}

Ref open_pad(int index)
{
    require_subsystem();
    // The index counts only mapped devices, so it can differ from SDL's device index. If device 0
    // is an unmapped joystick and devices 1 and 2 are mapped, index 1 opens device 2.
    const int device = device_of_pad(index);
    if (device < 0) {
        raise(api::base_error(), "Invalid gamepad device number");
    }
    // Until release() below, the GamepadPtr owns this open. Any raise before then closes it
    // through the deleter.
    GamepadPtr handle{SDL_GameControllerOpen(device)};
    if (!handle) {
        raise_sdl_error(api::base_error());
    }
    // SDL hands back the same handle for an open device and counts the open:
    // the guard gives that extra open back, so the existing object's single
    // close still lets SDL release the device. Only live handles compare, as
    // a freed one may share its address with this one.
    for (GamepadObject* obj = gamepad_registry; obj != nullptr; obj = obj->next) {
        if (live_handle(obj) == handle.get()) {
            return Ref::take(reinterpret_cast<PyObject*>(obj));
        }
    }
    // Names come from drivers and mappings, not always as valid UTF-8.
    const char* sdl_name = SDL_GameControllerName(handle.get());
    if (sdl_name == nullptr) {
        sdl_name = "";
    }
    // The name is decoded before PyObject_New. If allocation fails, the Ref frees the string and
    // nothing half-built is left.
    Ref name = require(Ref::steal(
        PyUnicode_DecodeUTF8(sdl_name, static_cast<Py_ssize_t>(std::strlen(sdl_name)), "replace")));
    // name_at can return null for a type the table lacks; the object then reports "unknown".
    const char* type = gamepad_names::name_at(gamepad_names::types, SDL_GameControllerGetType(handle.get()));
    // PyObject_New leaves the fields uninitialised. Nothing between here and the return can raise,
    // so dealloc never sees an object with unset fields.
    GamepadObject* obj = PyObject_New(GamepadObject, &gamepad_type);
    if (obj == nullptr) {
        throw PyErrOccurred{};
    }
    // The instance id is read while the handle is open. live_handle later compares against it to
    // tell whether SDL still knows this handle.
    obj->instance_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle.get()));
    obj->sdl_pad = handle.release();
    obj->name = name.release();
    obj->type = type != nullptr ? type : "unknown";
    obj->prev = nullptr;
    // The object is pushed at the head so the registry stays newest first. The old head's prev is
    // pointed back at it.
    obj->next = gamepad_registry;
    if (gamepad_registry != nullptr) {
        gamepad_registry->prev = obj;
    }
    gamepad_registry = obj;
    return Ref::steal(reinterpret_cast<PyObject*>(obj));
}

// The type argument is ignored: the type cannot be subclassed, so this always builds gamepad_type.
// guarded turns a raised error into a null return with the Python error set.
PyObject* gamepad_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            static const char* keywords[] = {"index", nullptr};
            int index = 0;
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i:Gamepad", const_cast<char**>(keywords),
                                             &index)) {
                throw PyErrOccurred{};
            }
            return open_pad(index).release();
        },
        nullptr);
}

void gamepad_dealloc(PyObject* self) noexcept
{
    GamepadObject* obj = as_gamepad(self);
    // close_handle does nothing for a handle that is already closed or freed, so dealloc is
    // correct in every state.
    close_handle(obj);
    // A null prev means the object is the head, so the registry pointer itself moves on to the
    // next object.
    if (obj->prev != nullptr) {
        obj->prev->next = obj->next;
    } else {
        gamepad_registry = obj->next;
    }
    if (obj->next != nullptr) {
        obj->next->prev = obj->prev;
    }
    Py_XDECREF(obj->name);
    Py_TYPE(self)->tp_free(self);
}

PyObject* gamepad_get_button(PyObject* self, PyObject* name)
{
    // The name is parsed before the handle is checked. A bad name therefore raises TypeError or
    // ValueError even on a closed pad.
    const int button = parse_name(name, gamepad_names::buttons, "button");
    SDL_GameController* handle = require_open(self);
    return boolean(SDL_GameControllerGetButton(handle, static_cast<SDL_GameControllerButton>(button)) != 0);
}

PyObject* gamepad_get_axis(PyObject* self, PyObject* name)
{
    const int axis = parse_name(name, gamepad_names::axes, "axis");
    SDL_GameController* handle = require_open(self);
    const Sint16 value = SDL_GameControllerGetAxis(handle, static_cast<SDL_GameControllerAxis>(axis));
    // Sticks reach both ends of -1..1; SDL keeps triggers in 0..32767.
    return require(PyFloat_FromDouble(std::max(-1.0, value / 32767.0)));
}

PyObject* gamepad_rumble(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"low", "high", "duration", nullptr};
    double low = 0.0;
    double high = 0.0;
    double duration = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddd:rumble", const_cast<char**>(keywords), &low, &high,
                                     &duration)) {
        throw PyErrOccurred{};
    }
    // The negated comparison also rejects NaN, which every ordered comparison fails.
    if (!(duration >= 0.0)) {
        raise(PyExc_ValueError, "duration must be >= 0");
    }
    SDL_GameController* handle = require_open(self);
    // Longer than SDL can say (49 days) is as long as it can say.
    const double ms = std::min(std::ceil(duration * 1000.0), 4294967295.0);
    const int result =
        SDL_GameControllerRumble(handle, rumble_strength(low), rumble_strength(high), static_cast<Uint32>(ms));
    // SDL returns 0 on success; any other result, such as a device without rumble, gives False.
    return boolean(result == 0);
}

PyObject* gamepad_get_mapping(PyObject* self)
{
    SDL_GameController* handle = require_open(self);
    char* text = SDL_GameControllerMapping(handle);
    if (text == nullptr) {
        return none();
    }
    // The SDL string is decoded and freed before require can raise, so a failed decode does not
    // leak it.
    Ref mapping = Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
    SDL_free(text);
    return require(std::move(mapping)).release();
}

PyObject* gamepad_close(PyObject* self)
{
    // The object stays registered and keeps its name, type and instance id. Only the handle goes,
    // so a second close finds nothing to close.
    close_handle(as_gamepad(self));
    return none();
}

PyObject* gamepad_get_name(PyObject* self) { return Py_NewRef(as_gamepad(self)->name); }

PyObject* gamepad_get_type(PyObject* self) { return require(PyUnicode_FromString(as_gamepad(self)->type)); }

PyObject* gamepad_get_instance_id(PyObject* self) { return require(PyLong_FromLong(as_gamepad(self)->instance_id)); }

PyObject* gamepad_repr(PyObject* self) noexcept
{
    return guarded(
        [&] {
            GamepadObject* obj = as_gamepad(self);
            // Calling live_handle here can itself close a device that SDL has seen unplugged, so
            // the repr shows ", closed" at once.
            return require(PyUnicode_FromFormat("<Gamepad %R %s, instance %d%s>", obj->name, obj->type,
                                                static_cast<int>(obj->instance_id),
                                                live_handle(obj) != nullptr ? "" : ", closed"));
        },
        nullptr);
}

PyDoc_STRVAR(get_button_doc,
    "get_button($self, name, /)\n--\n\n"
    "True while the button is held: 'a', 'b', 'x', 'y', 'back', 'guide', 'start',\n"
    "'left_stick', 'right_stick', 'left_shoulder', 'right_shoulder', 'dpad_up', 'dpad_down',\n"
    "'dpad_left', 'dpad_right', 'misc1', 'paddle1' to 'paddle4' or 'touchpad'.");
PyDoc_STRVAR(get_axis_doc,
    "get_axis($self, name, /)\n--\n\n"
    "The axis position: 'left_x', 'left_y', 'right_x', 'right_y' in -1.0..1.0 (y grows\n"
    "downwards), 'left_trigger', 'right_trigger' in 0.0..1.0.");
PyDoc_STRVAR(rumble_doc,
    "rumble($self, low, high, duration)\n--\n\n"
    "Rumble the low- and high-frequency motors at strengths 0..1 for duration seconds\n"
    "(0 stops them); False when the device cannot rumble.");
PyDoc_STRVAR(get_mapping_doc,
    "get_mapping($self)\n--\n\nThe mapping line SDL uses for the device, or None.");
PyDoc_STRVAR(close_doc,
    "close($self)\n--\n\nClose the device; the object then refuses reads. Closing twice is harmless.");
PyDoc_STRVAR(gamepad_doc,
    "Gamepad(index)\n--\n\n"
    "Open the index-th connected gamepad (0 <= index < get_count()). The same device gives\n"
    "the same object while it is open. A device unplugged, closed or left when the subsystem\n"
    "stops reads as closed.");

PyMethodDef gamepad_methods[] = {
    {"get_button", method_args<gamepad_get_button>, METH_O, get_button_doc},
    {"get_axis", method_args<gamepad_get_axis>, METH_O, get_axis_doc},
    {"rumble", as_pycfunction(method_kwargs<gamepad_rumble>), METH_VARARGS | METH_KEYWORDS, rumble_doc},
    {"get_mapping", method_noargs<gamepad_get_mapping>, METH_NOARGS, get_mapping_doc},
    {"close", method_noargs<gamepad_close>, METH_NOARGS, close_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef gamepad_getset[] = {
    {"name", getter<gamepad_get_name>, nullptr, "The device's name.", nullptr},
    {"type", getter<gamepad_get_type>, nullptr,
     "The kind of device: 'xbox360', 'xboxone', 'ps3', 'ps4', 'ps5', 'switch_pro', 'virtual', "
     "'unknown', ...",
     nullptr},
    {"instance_id", getter<gamepad_get_instance_id>, nullptr,
     "SDL's instance id of the device, as events report it.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// No Py_TPFLAGS_BASETYPE is set, so Python code cannot subclass the type. No GC flags are set, as
// the registry links hold no references to track.
PyTypeObject gamepad_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.gamepad.Gamepad",
    .tp_basicsize = sizeof(GamepadObject),
    .tp_dealloc = gamepad_dealloc,
    .tp_repr = gamepad_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = gamepad_doc,
    .tp_methods = gamepad_methods,
    .tp_getset = gamepad_getset,
    .tp_new = gamepad_new,
};

}  // namespace plexa::gamepad
