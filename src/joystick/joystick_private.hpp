// Shared between the module file and the Joystick type of plexa.joystick.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/joystick.hpp"
#include "plexa/drop_events.hpp"
#include "plexa/sdl.hpp"

#include <memory>

namespace plexa {

// A device opened through SDL. Registered from creation to deallocation,
// open or closed; the registry links own no references.
struct JoystickObject {
    PyObject_HEAD
    int device_index;
    SDL_Joystick* sdl_joystick;  // null while closed
    JoystickObject* next;        // next older in the registry
    JoystickObject* prev;        // next newer in the registry
    SDL_JoystickID instance_id;  // of sdl_joystick, while that is set
};

struct JoystickDeleter {
    void operator()(SDL_Joystick* j) const noexcept { SDL_JoystickClose(j); }
};
using JoystickPtr = std::unique_ptr<SDL_Joystick, JoystickDeleter>;

extern PyTypeObject joystick_type;

// Newest object first; null when nothing is registered.
extern JoystickObject* joystick_registry;

// The object's handle while SDL still holds it open, else null. Anyone in
// the process may stop SDL's joystick subsystem, which frees every handle: a
// handle counts only while SDL finds it by its instance id, a test that
// reads no freed memory (SDL never reuses instance ids). A handle SDL let
// go is forgotten, never passed to SDL again: the object is closed.
SDL_Joystick* live_handle(JoystickObject* obj) noexcept;

// Gives the object a freshly opened handle.
void adopt_handle(JoystickObject* obj, SDL_Joystick* handle) noexcept;

// Raises base_error unless SDL's joystick subsystem is up.
void require_joystick_subsystem();

// Capsule slots 1 and 2.
PyObject* joystick_open(int device_index) noexcept;
int joystick_index_of_instance(int instance_id) noexcept;

}  // namespace plexa
