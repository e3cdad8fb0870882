// Table "plexa.surface._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"
#include "plexa/sdl.hpp"
#include "plexa/surface_object.hpp"

namespace plexa::api {

inline constexpr const char* surface_capsule = "plexa.surface._PLEXA_C_API";
inline constexpr int surface_slot_count = 3;

enum SurfaceSlot : int {
    surface_type_slot = 0,
    surface_wrap_slot = 1,
    surface_blit_at_slot = 2,
};

// With owns == 1 the new object frees the SDL surface; on failure (null) the
// surface stays the caller's.
using SurfaceWrap = PyObject* (*)(SDL_Surface*, int owns);
// Blends src (whole) onto dst with its top-left at (x, y), as blit does,
// its alpha times alpha / 255 (0..255); writes the changed area to changed
// (may be null). 0, or -1 with an exception set.
using SurfaceBlitAt = int (*)(PyObject* dst, PyObject* src, int x, int y, int alpha,
                              SDL_Rect* changed);

inline ImportedTable surface_table{"plexa.surface", surface_capsule};

inline PyTypeObject* surface_type()
{
    return static_cast<PyTypeObject*>(surface_table.need()[surface_type_slot]);
}

inline PyObject* surface_wrap(SDL_Surface* surface, int owns)
{
    return slot_as<SurfaceWrap>(surface_table, surface_wrap_slot)(surface, owns);
}

// Throws PyErrOccurred on failure.
inline SDL_Rect surface_blit_at(PyObject* dst, PyObject* src, int x, int y, int alpha)
{
    SDL_Rect changed{};
    require_status(slot_as<SurfaceBlitAt>(surface_table, surface_blit_at_slot)(dst, src, x, y,
                                                                                alpha, &changed));
    return changed;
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
