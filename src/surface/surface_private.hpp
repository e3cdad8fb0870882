// What the surface type's files share: the object layout with this module's
// own fields, and the helpers that the drawing operations reuse.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/sdl.hpp"
#include "plexa/surface_object.hpp"

#include <cstring>

namespace plexa::surface_detail {

// The shared layout first; fields of this module's own after it.
struct Surface {
    SurfaceObject shared;
    bool owns;
    // set_alpha was called with a number (get_alpha answers it even at 255).
    bool alpha_set;
};

extern PyTypeObject surface_type;

inline Surface* self_of(PyObject* obj) noexcept { return reinterpret_cast<Surface*>(obj); }

// Why SDL made no surface: its failed allocation is a MemoryError, like
// Python's own; anything else is base.error with SDL's message.
[[noreturn]] inline void raise_creation_error()
{
    if (std::strcmp(SDL_GetError(), "Out of memory") == 0) {
        PyErr_NoMemory();
        throw PyErrOccurred{};
    }
    raise_sdl_error(api::base_error());
}

// MemoryError for a surface far beyond any machine's memory, before an
// allocator is asked for it (a sanitizer's allocator aborts on such sizes).
inline void check_size(int w, int h, int bytes_per_pixel)
{
    constexpr double most_bytes = 1ULL << 40;
    if (static_cast<double>(w) * h * bytes_per_pixel > most_bytes) {
        PyErr_NoMemory();
        throw PyErrOccurred{};
    }
}

// The SDL surface of a Surface object; raises when it has none.
SDL_Surface* sdl_of(PyObject* obj);

// Steals nothing: on failure the SDL surface stays the caller's.
PyObject* wrap(PyTypeObject* type, SDL_Surface* sdl, bool owns);

// A new object of `like`'s type owning `sdl`, with `like`'s surface alpha flag.
PyObject* wrap_result(PyObject* like, SurfacePtr sdl);

Uint32 mapped_color(SDL_Surface* surface, PyObject* color);
Uint8* pixel_address(SDL_Surface* surface, int x, int y);

// Methods defined in surface_draw.cpp.
PyObject* surface_blit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* surface_blits(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* surface_fill(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* surface_copy(PyObject* self);
PyObject* surface_convert(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* surface_scaled(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* surface_set_colorkey(PyObject* self, PyObject* color);
PyObject* surface_set_alpha(PyObject* self, PyObject* alpha);
PyObject* surface_get_alpha(PyObject* self);
PyObject* surface_set_palette(PyObject* self, PyObject* colors);
PyObject* surface_get_pixel_format_name(PyObject* self);
// The table's blit slot.
int surface_blit_at(PyObject* dst, PyObject* src, int x, int y, int alpha, SDL_Rect* changed) noexcept;

// Methods defined in transform.cpp.
PyObject* surface_flipped(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* surface_rotated(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace plexa::surface_detail
