// Shared between the module file and the Gamepad type of plexa.gamepad.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/sdl.hpp"
#include "plexa/gamepad_names.hpp"

#include <memory>
#include <string_view>

namespace plexa::gamepad {

// A device opened through SDL's game controller API. Registered from
// creation to deallocation, open or closed; the links own no references.
struct GamepadObject {
    PyObject_HEAD
    SDL_GameController* sdl_pad;  // null while closed
    GamepadObject* next;          // next older in the registry
    GamepadObject* prev;          // next newer in the registry
    SDL_JoystickID instance_id;   // kept after closing: it names the device in events
    PyObject* name;               // str
    const char* type;             // a static name
};

struct GamepadDeleter {
    void operator()(SDL_GameController* pad) const noexcept { SDL_GameControllerClose(pad); }
};
using GamepadPtr = std::unique_ptr<SDL_GameController, GamepadDeleter>;

extern PyTypeObject gamepad_type;

// Newest object first; null when nothing is registered.
extern GamepadObject* gamepad_registry;

// The object's handle while it is usable, else null. Anyone in the process
// may stop SDL's game controller subsystem, which frees every handle: a
// handle counts only while SDL finds it by its instance id (SDL never reuses
// ids), so a freed one is never passed to SDL again. An unplugged device is
// closed here, at the first look after SDL noticed: it reads as closed.
SDL_GameController* live_handle(GamepadObject* obj) noexcept;

// Closes the object's handle if it has a live one.
void close_handle(GamepadObject* obj) noexcept;

// Raises base_error unless SDL's game controller subsystem is up.
void require_subsystem();

// SDL's device index of the index-th connected device that has a mapping,
// or -1 when there are not that many.
int device_of_pad(int index) noexcept;

// The index of a name in `table`; TypeError for a non-str, ValueError for
// a name not in it.
template <std::size_t N>
int parse_name(PyObject* obj, const std::array<const char*, N>& table, const char* what)
{
    if (!PyUnicode_Check(obj)) {
        raise_format(PyExc_TypeError, "%s name must be a str, not %.100s", what, Py_TYPE(obj)->tp_name);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    const int index = gamepad_names::index_of(table, std::string_view(text, static_cast<std::size_t>(size)));
    if (index < 0) {
        raise_format(PyExc_ValueError, "unknown %s name %R", what, obj);
    }
    return index;
}

extern PyTypeObject virtual_pad_type;

// gamepad.add_virtual(name): attaches a VirtualPad.
PyObject* add_virtual(PyObject* name);

}  // namespace plexa::gamepad
