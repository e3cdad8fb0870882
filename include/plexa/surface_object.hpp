// Layout of the surface module's object, read and written by other modules.
#pragma once

#include "plexa/compat.h"

#include <SDL.h>

namespace plexa {

struct SubsurfaceInfo {
    PyObject* owner;  // strong reference held by the subsurface object
    int offset_x;
    int offset_y;
};

struct SurfaceObject {
    PyObject_HEAD
    SDL_Surface* sdl_surface;
    SubsurfaceInfo* subsurface_info;  // null for an ordinary surface
    PyObject* lockers;                // list of weak references, created by pinning
    PyObject* weak_refs;
};

inline SurfaceObject* as_surface(PyObject* obj) noexcept
{
    return reinterpret_cast<SurfaceObject*>(obj);
}

}  // namespace plexa
