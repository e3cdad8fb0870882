// Table "plexa.arrayport._PLEXA_C_API".
#pragma once

#include "plexa/buffer.hpp"
#include "plexa/capsule.hpp"

namespace plexa::api {

inline constexpr const char* arrayport_capsule = "plexa.arrayport._PLEXA_C_API";
inline constexpr int arrayport_slot_count = 4;

enum ArrayportSlot : int {
    arrayport_type_slot = 0,
    arrayport_new_slot = 1,
    arrayport_get_parent_slot = 2,
    arrayport_trip_slot = 3,
};

// obj or get_buffer may be null, not both.
using ArrayportNew = PyObject* (*)(PyObject* obj, BufferGetter get_buffer);
using ArrayportGetParent = PyObject* (*)(PyObject* obj);
// 0 once the cached view is held, -1 with an exception.
using ArrayportTrip = int (*)(PyObject* obj);

}  // namespace plexa::api
