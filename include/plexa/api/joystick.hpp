// Table "plexa.joystick._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

namespace plexa::api {

inline constexpr const char* joystick_capsule = "plexa.joystick._PLEXA_C_API";
inline constexpr int joystick_slot_count = 3;

enum JoystickSlot : int {
    joystick_type_slot = 0,
    joystick_open_slot = 1,
    joystick_index_of_instance_slot = 2,
};

using JoystickOpen = PyObject* (*)(int device_index);
// The device index of the registered object with that instance id, or -1.
using JoystickIndexOfInstance = int (*)(int instance_id);

}  // namespace plexa::api
