// Table "plexa.mask._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* mask_capsule = "plexa.mask._PLEXA_C_API";
inline constexpr int mask_slot_count = 2;

enum MaskSlot : int {
    mask_type_slot = 0,
    mask_from_surface_slot = 1,
};

// A new Mask of the surface's size: pixels whose alpha is above threshold
// (0..255), those not of the colour key on a keyed surface, all without
// alpha or key. Null with an exception set on failure.
using MaskFromSurface = PyObject* (*)(SDL_Surface*, int threshold);

inline ImportedTable mask_table{"plexa.mask", mask_capsule};

inline PyObject* mask_from_surface(SDL_Surface* surface, int threshold)
{
    return slot_as<MaskFromSurface>(mask_table, mask_from_surface_slot)(surface, threshold);
}

}  // namespace plexa::api
