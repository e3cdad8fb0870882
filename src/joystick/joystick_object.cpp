// The Joystick type: one device opened through SDL, its queries and effects.
#include "joystick_private.hpp"

#include <array>
#include <cstring>

namespace plexa {
namespace {

// Indexed by SDL's power level; anything outside (SDL's -1 included) is unknown.
constexpr std::array<const char*, 6> power_level_names = {
    "empty", "low", "medium", "full", "wired", "max",
};
// get_power_level indexes power_level_names by SDL's level itself, which is right only while SDL
// numbers empty as 0 and max as 5; the build stops here otherwise.
static_assert(SDL_JOYSTICK_POWER_EMPTY == 0 && SDL_JOYSTICK_POWER_MAX == 5);

// Pairs the SDL call that counts one kind of input on a handle with the message raised for an
// index outside that count; require_index takes one of the four instances below.
struct IndexedQuery {
    int (*count)(SDL_Joystick*);
    const char* bad_index;
};

constexpr IndexedQuery axis_query{SDL_JoystickNumAxes, "Invalid joystick axis"};
constexpr IndexedQuery button_query{SDL_JoystickNumButtons, "Invalid joystick button"};
constexpr IndexedQuery ball_query{SDL_JoystickNumBalls, "Invalid joystick trackball"};
constexpr IndexedQuery hat_query{SDL_JoystickNumHats, "Invalid joystick hat"};

// Every method in this file is registered on joystick_type, so self is a JoystickObject, and
// PyObject_HEAD comes first in it, which the cast relies on.
JoystickObject* as_joystick(PyObject* self) noexcept { return reinterpret_cast<JoystickObject*>(self); }

// Both checks, subsystem first; returns the open handle.
SDL_Joystick* require_open(PyObject* self)
{
    // With the subsystem down live_handle would also find no handle; checking the subsystem first
    // makes that case report as such rather than as an unopened joystick.
    require_joystick_subsystem();
    SDL_Joystick* handle = live_handle(as_joystick(self));
    if (handle == nullptr) {
        raise(api::base_error(), "Joystick not initialized");
    }
    return handle;
}

void warn_deprecated(const char* text)
{
    // PyErr_WarnEx returns a negative value when the warning filters turn the warning into an
    // error, with the exception already set; throwing PyErrOccurred carries that exception out
    // instead of going on. Stack level 1 attributes the warning to the Python code that called the
    // method.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, text, 1) < 0) {
        throw PyErrOccurred{};
    }
}

int parse_index(PyObject* args, const char* format)
{
    int index = 0;
    // The text after the colon in format names the method in the TypeError that PyArg_ParseTuple
    // sets for a missing, extra or non-integer argument.
    if (!PyArg_ParseTuple(args, format, &index)) {
        throw PyErrOccurred{};
    }
    return index;
}

// Checks that come after parsing, then the index against the device's count.
SDL_Joystick* require_index(PyObject* self, int index, const IndexedQuery& query)
{
    SDL_Joystick* handle = require_open(self);
    // Valid indexes run from 0 to one below the count: on a device with 4 axes, 0 to 3 pass while
    // -1 and 4 both raise query.bad_index.
    if (index < 0 || index >= query.count(handle)) {
        raise(api::base_error(), query.bad_index);
    }
    return handle;
}

PyObject* int_result(long value) { return require(PyLong_FromLong(value)); }

PyObject* pair_result(int first, int second) { return require(Py_BuildValue("(ii)", first, second)); }

// Out-of-range strengths are clamped; NaN counts as no strength at all, since
// converting it to an integer is undefined.
Uint16 rumble_strength(double value) noexcept
{
    // Written as a negated greater-than so that NaN, for which every comparison is false, lands in
    // this branch along with zero and negatives.
    if (!(value > 0.0)) {
        value = 0.0;
    } else if (value > 1.0) {
        value = 1.0;
    }
    // Truncates toward zero: 1.0 gives 65535, 0.5 gives 32767 from 32767.5, and -0.2 or NaN give
    // 0.
    return static_cast<Uint16>(value * 65535.0);
}

void joystick_dealloc(PyObject* self) noexcept
{
    JoystickObject* obj = as_joystick(self);
    // Only a handle SDL still holds is closed; one freed when the subsystem stopped is never
    // passed back to SDL.
    if (live_handle(obj) != nullptr) {
        SDL_JoystickClose(obj->sdl_joystick);
    }
    // Unlinks from the newest-first registry whether open or closed. With C, B, A registered,
    // deallocating B sets C.next to A and A.prev to C; deallocating C, which has no prev, moves
    // the registry head to B.
    if (obj->prev != nullptr) {
        obj->prev->next = obj->next;
    } else {
        joystick_registry = obj->next;
    }
    if (obj->next != nullptr) {
        obj->next->prev = obj->prev;
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* joystick_init(PyObject* self)
{
    // Warns before anything else, so when warnings are errors the call fails without opening the
    // device.
    warn_deprecated(
        "plexa.joystick.Joystick.init() is deprecated since 2.4.0. Bear in mind in future it will "
        "not be possible to reinitialise a closed Joystick object.");
    JoystickObject* obj = as_joystick(self);
    // On an open object init does nothing; after quit or a stopped subsystem the object is closed,
    // and this reopens it from the stored device index.
    if (live_handle(obj) == nullptr) {
        // No subsystem check: with the subsystem down SDL's open says why.
        SDL_Joystick* handle = SDL_JoystickOpen(obj->device_index);
        if (handle == nullptr) {
            raise_sdl_error(api::base_error());
        }
        adopt_handle(obj, handle);
    }
    return none();
}

PyObject* joystick_quit(PyObject* self)
{
    require_joystick_subsystem();
    JoystickObject* obj = as_joystick(self);
    if (live_handle(obj) != nullptr) {
        // std::exchange nulls the field before SDL_JoystickClose runs, so the object reads as
        // closed and get_init returns False afterwards; a second quit finds no handle and does
        // nothing.
        SDL_JoystickClose(std::exchange(obj->sdl_joystick, nullptr));
    }
    return none();
}

PyObject* joystick_get_init(PyObject* self) { return boolean(live_handle(as_joystick(self)) != nullptr); }

PyObject* joystick_get_id(PyObject* self)
{
    warn_deprecated(
        "plexa.joystick.Joystick.get_id() is deprecated since 2.4.0. The original device index is "
        "not useful in plexa 2. Use get_instance_id() instead.");
    return int_result(as_joystick(self)->device_index);
}

// Unlike get_id, this raises on a closed object, because the instance id is read from the open
// handle.
PyObject* joystick_get_instance_id(PyObject* self) { return int_result(SDL_JoystickInstanceID(require_open(self))); }

PyObject* joystick_get_guid(PyObject* self)
{
    require_joystick_subsystem();
    JoystickObject* obj = as_joystick(self);
    SDL_Joystick* handle = live_handle(obj);
    // A closed object still names its device by index.
    const SDL_JoystickGUID guid = handle != nullptr ? SDL_JoystickGetGUID(handle)
                                                    : SDL_JoystickGetDeviceGUID(obj->device_index);
    // A GUID is 16 bytes, written as 32 hex digits plus the terminator, which 33 bytes hold. The
    // zero fill keeps the buffer terminated even if SDL writes nothing.
    std::array<char, 33> text{};
    SDL_JoystickGetGUIDString(guid, text.data(), static_cast<int>(text.size()));
    return require(PyUnicode_FromString(text.data()));
}

PyObject* joystick_get_power_level(PyObject* self)
{
    const int level = SDL_JoystickCurrentPowerLevel(require_open(self));
    const char* name = "unknown";
    // SDL's -1 and any value of 6 or more stay "unknown"; level 3, for example, maps to "full".
    if (level >= 0 && static_cast<size_t>(level) < power_level_names.size()) {
        name = power_level_names[static_cast<size_t>(level)];
    }
    return require(PyUnicode_FromString(name));
}

PyObject* joystick_rumble(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"low_frequency", "high_frequency", "duration", nullptr};
    double low = 0.0;
    double high = 0.0;
    unsigned int duration = 0;
    // "I" wraps a negative duration instead of refusing it.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddI:rumble", const_cast<char**>(keywords), &low, &high,
                                     &duration)) {
        throw PyErrOccurred{};
    }
    // The open check comes after parsing, so bad arguments raise TypeError even on a closed
    // joystick.
    SDL_Joystick* handle = require_open(self);
    // rumble(0.5, 2.0, 1000) sends strengths 32767 and 65535 for 1000 milliseconds. A device
    // without rumble makes SDL return -1, which comes back as False rather than an exception.
    const int result = SDL_JoystickRumble(handle, rumble_strength(low), rumble_strength(high), duration);
    return boolean(result != -1);
}

PyObject* joystick_stop_rumble(PyObject* self)
{
    // No checks: a closed object has nothing to stop.
    if (SDL_Joystick* handle = live_handle(as_joystick(self))) {
        (void)SDL_JoystickRumble(handle, 0, 0, 1);
    }
    return none();
}

PyObject* joystick_get_name(PyObject* self)
{
    const char* name = SDL_JoystickName(require_open(self));
    // SDL may know no name for a device; that reads as an empty one. Names
    // come from drivers and devices, not always as valid UTF-8.
    if (name == nullptr) {
        return require(PyUnicode_FromString(""));
    }
    // The "replace" error handler puts U+FFFD in place of each bad byte sequence instead of
    // raising UnicodeDecodeError.
    return require(PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(std::strlen(name)), "replace"));
}

PyObject* joystick_get_numaxes(PyObject* self) { return int_result(SDL_JoystickNumAxes(require_open(self))); }

PyObject* joystick_get_axis(PyObject* self, PyObject* args)
{
    const int axis = parse_index(args, "i:get_axis");
    SDL_Joystick* handle = require_index(self, axis, axis_query);
    // Raw axis values run from -32768 to 32767; dividing by 32768 maps them from -1.0 to just
    // under 1.0, so 16384 reads as 0.5.
    return require(PyFloat_FromDouble(SDL_JoystickGetAxis(handle, axis) / 32768.0));
}

PyObject* joystick_get_numbuttons(PyObject* self) { return int_result(SDL_JoystickNumButtons(require_open(self))); }

PyObject* joystick_get_button(PyObject* self, PyObject* args)
{
    const int button = parse_index(args, "i:get_button");
    SDL_Joystick* handle = require_index(self, button, button_query);
    return int_result(SDL_JoystickGetButton(handle, button));
}

PyObject* joystick_get_numballs(PyObject* self) { return int_result(SDL_JoystickNumBalls(require_open(self))); }

PyObject* joystick_get_ball(PyObject* self, PyObject* args)
{
    const int ball = parse_index(args, "i:get_ball");
    SDL_Joystick* handle = require_index(self, ball, ball_query);
    // SDL leaves the outputs untouched when it fails; start them at no motion.
    int dx = 0;
    int dy = 0;
    (void)SDL_JoystickGetBall(handle, ball, &dx, &dy);
    // The pair is the motion SDL has gathered for the ball since it was last read, not a position.
    return pair_result(dx, dy);
}

PyObject* joystick_get_numhats(PyObject* self) { return int_result(SDL_JoystickNumHats(require_open(self))); }

PyObject* joystick_get_hat(PyObject* self, PyObject* args)
{
    const int hat = parse_index(args, "i:get_hat");
    SDL_Joystick* handle = require_index(self, hat, hat_query);
    const Uint8 bits = SDL_JoystickGetHat(handle, hat);
    // Right beats left and up beats down when both are set.
    const int x = (bits & SDL_HAT_RIGHT) != 0 ? 1 : (bits & SDL_HAT_LEFT) != 0 ? -1 : 0;
    const int y = (bits & SDL_HAT_UP) != 0 ? 1 : (bits & SDL_HAT_DOWN) != 0 ? -1 : 0;
    return pair_result(x, y);
}

PyObject* joystick_set_led(PyObject* self, PyObject* color)
{
    // Here the open check comes before the colour is parsed, so a closed joystick raises "Joystick
    // not initialized" even for a bad colour.
    SDL_Joystick* handle = require_open(self);
    std::array<Uint8, 4> rgba{};
    if (api::color_to_rgba(color, rgba.data(), api::color_accept_all) == 0) {
        throw PyErrOccurred{};
    }
    // The alpha slot is filled but unused, since SDL's LED call takes only red, green and blue;
    // SDL's negative result for a device without a settable LED comes back as False.
    return boolean(SDL_JoystickSetLED(handle, rgba[0], rgba[1], rgba[2]) >= 0);
}

// Each text starts with a signature line, then "--" and a blank line, the layout CPython parses
// into __text_signature__ for inspect.signature; the rest is the help text.
PyDoc_STRVAR(init_doc, "init($self)\n--\n\n" "init() -> None\ninitialize the Joystick");
PyDoc_STRVAR(quit_doc, "quit($self)\n--\n\n" "quit() -> None\nuninitialize the Joystick");
PyDoc_STRVAR(get_init_doc, "get_init($self)\n--\n\n" "get_init() -> bool\ncheck if the Joystick is initialized");
PyDoc_STRVAR(get_id_doc, "get_id($self)\n--\n\n" "get_id() -> int\nget the device index (deprecated)");
PyDoc_STRVAR(get_instance_id_doc, "get_instance_id($self)\n--\n\n" "get_instance_id() -> int\nget the joystick instance id");
PyDoc_STRVAR(get_guid_doc, "get_guid($self)\n--\n\n" "get_guid() -> str\nget the joystick GUID");
PyDoc_STRVAR(get_power_level_doc, "get_power_level($self)\n--\n\n" "get_power_level() -> str\nget the approximate power status of the device");
PyDoc_STRVAR(rumble_doc, "rumble($self, low_frequency, high_frequency, duration)\n--\n\n" "rumble(low_frequency, high_frequency, duration) -> bool\nStart a rumbling effect");
PyDoc_STRVAR(stop_rumble_doc, "stop_rumble($self)\n--\n\n" "stop_rumble() -> None\nStop any rumble effect playing");
PyDoc_STRVAR(get_name_doc, "get_name($self)\n--\n\n" "get_name() -> string\nget the Joystick system name");
PyDoc_STRVAR(get_numaxes_doc, "get_numaxes($self)\n--\n\n" "get_numaxes() -> int\nget the number of axes on a Joystick");
PyDoc_STRVAR(get_axis_doc, "get_axis($self, axis_number, /)\n--\n\n" "get_axis(axis_number, /) -> float\nget the current position of an axis");
PyDoc_STRVAR(get_numbuttons_doc, "get_numbuttons($self)\n--\n\n" "get_numbuttons() -> int\nget the number of buttons on a Joystick");
PyDoc_STRVAR(get_button_doc, "get_button($self, button, /)\n--\n\n" "get_button(button, /) -> bool\nget the current button state");
PyDoc_STRVAR(get_numballs_doc, "get_numballs($self)\n--\n\n" "get_numballs() -> int\nget the number of trackballs on a Joystick");
PyDoc_STRVAR(get_ball_doc, "get_ball($self, ball_number, /)\n--\n\n" "get_ball(ball_number, /) -> x, y\nget the relative position of a trackball");
PyDoc_STRVAR(get_numhats_doc, "get_numhats($self)\n--\n\n" "get_numhats() -> int\nget the number of hat controls on a Joystick");
PyDoc_STRVAR(get_hat_doc, "get_hat($self, hat_number, /)\n--\n\n" "get_hat(hat_number, /) -> x, y\nget the position of a joystick hat");
PyDoc_STRVAR(set_led_doc, "set_led($self, color_arg, /)\n--\n\n" "set_led(color_arg) -> bool\nSet the LED color of the joystick");
PyDoc_STRVAR(joystick_type_doc, "Joystick(id, /) -> Joystick\nCreate a new Joystick object.");

// CPython stops at the all-null entry. Each flag must fit its function: METH_NOARGS passes no
// arguments, METH_VARARGS the tuple parse_index unpacks, METH_KEYWORDS adds the dict rumble
// parses, and METH_O passes the single argument itself, which is how set_led receives the colour
// object.
PyMethodDef joystick_methods[] = {
    {"init", method_noargs<joystick_init>, METH_NOARGS, init_doc},
    {"quit", method_noargs<joystick_quit>, METH_NOARGS, quit_doc},
    {"get_init", method_noargs<joystick_get_init>, METH_NOARGS, get_init_doc},
    {"get_id", method_noargs<joystick_get_id>, METH_NOARGS, get_id_doc},
    {"get_instance_id", method_noargs<joystick_get_instance_id>, METH_NOARGS, get_instance_id_doc},
    {"get_guid", method_noargs<joystick_get_guid>, METH_NOARGS, get_guid_doc},
    {"get_power_level", method_noargs<joystick_get_power_level>, METH_NOARGS, get_power_level_doc},
    {"rumble", as_pycfunction(method_kwargs<joystick_rumble>), METH_VARARGS | METH_KEYWORDS, rumble_doc},
    {"stop_rumble", method_noargs<joystick_stop_rumble>, METH_NOARGS, stop_rumble_doc},
    {"get_name", method_noargs<joystick_get_name>, METH_NOARGS, get_name_doc},
    {"get_numaxes", method_noargs<joystick_get_numaxes>, METH_NOARGS, get_numaxes_doc},
    {"get_axis", method_args<joystick_get_axis>, METH_VARARGS, get_axis_doc},
    {"get_numbuttons", method_noargs<joystick_get_numbuttons>, METH_NOARGS, get_numbuttons_doc},
    {"get_button", method_args<joystick_get_button>, METH_VARARGS, get_button_doc},
    {"get_numballs", method_noargs<joystick_get_numballs>, METH_NOARGS, get_numballs_doc},
    {"get_ball", method_args<joystick_get_ball>, METH_VARARGS, get_ball_doc},
    {"get_numhats", method_noargs<joystick_get_numhats>, METH_NOARGS, get_numhats_doc},
    {"get_hat", method_args<joystick_get_hat>, METH_VARARGS, get_hat_doc},
    {"set_led", method_args<joystick_set_led>, METH_O, set_led_doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// No tp_new: the type cannot be called; the factory makes every object.
PyTypeObject joystick_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.joystick.Joystick",
    .tp_basicsize = sizeof(JoystickObject),
    .tp_dealloc = joystick_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = joystick_type_doc,
    .tp_methods = joystick_methods,
};

}  // namespace plexa
