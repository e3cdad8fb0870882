// Table "plexa.surface._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"
#include "plexa/sdl.hpp"
#include "plexa/surface_object.hpp"

namespace plexa::api {

inline constexpr const char* surface_capsule = "plexa.surface._PLEXA_C_API";
inline constexpr int surface_slot_count = 2;

enum SurfaceSlot : int {
    surface_type_slot = 0,
    surface_wrap_slot = 1,
};

// With owns == 1 the new object frees the SDL surface; on failure (null) the
// surface stays the caller's.
using SurfaceWrap = PyObject* (*)(SDL_Surface*, int owns);

inline ImportedTable surface_table{"plexa.surface", surface_capsule};

inline PyTypeObject* surface_type()
{
    return static_cast<PyTypeObject*>(surface_table.need()[surface_type_slot]);
}

inline PyObject* surface_wrap(SDL_Surface* surface, int owns)
{
    return slot_as<SurfaceWrap>(surface_table, surface_wrap_slot)(surface, owns);
}

// A new surface object that owns `surface`; if wrapping fails, the guard
// still frees it and the wrapper's exception is thrown.
inline PyObject* surface_wrap_owned(SurfacePtr surface)
{
    PyObject* obj = require(surface_wrap(surface.get(), 1));
    (void)surface.release();
    return obj;
}

}  // namespace plexa::api
