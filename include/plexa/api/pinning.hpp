// Table "plexa.pinning._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

namespace plexa::api {

inline constexpr const char* pinning_capsule = "plexa.pinning._PLEXA_C_API";
inline constexpr int pinning_slot_count = 6;

// Indices into the imported table; slots 4 and 5 hold PinSurfaceFor functions, which take a locker
// object as well as the surface.
enum PinningSlot : int {
    lock_parents_slot = 0,
    unlock_parents_slot = 1,
    lock_slot = 2,
    unlock_slot = 3,
    lock_for_slot = 4,
    unlock_for_slot = 5,
};

// 1 on success, 0 with an exception (lock_parents/unlock_parents: 0 also for
// an ordinary surface, without an exception).
using PinSurface = int (*)(PyObject* surface);
using PinSurfaceFor = int (*)(PyObject* surface, PyObject* locker);

inline ImportedTable pinning_table{"plexa.pinning", pinning_capsule};

// A 0 result is ambiguous here: check PyErr_Occurred to tell an ordinary surface (no exception
// set) from a real failure.
inline int pinning_lock_parents(PyObject* surface)
{
    // Each wrapper fetches its slot through slot_as on every call, casting the stored pointer to
    // PinSurface.
    return slot_as<PinSurface>(pinning_table, lock_parents_slot)(surface);
}

inline int pinning_unlock_parents(PyObject* surface)
{
    return slot_as<PinSurface>(pinning_table, unlock_parents_slot)(surface);
}

inline int pinning_lock(PyObject* surface)
{
    return slot_as<PinSurface>(pinning_table, lock_slot)(surface);
}

inline int pinning_unlock(PyObject* surface)
{
    return slot_as<PinSurface>(pinning_table, unlock_slot)(surface);
}

}  // namespace plexa::api
