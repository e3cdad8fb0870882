// Table "plexa.rect._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* rect_capsule = "plexa.rect._PLEXA_C_API";
inline constexpr int rect_slot_count = 4;
inline constexpr int rect_from_object_slot = 3;

// The scratch rectangle filled in, or null when obj is not a rectangle.
using RectFromObject = SDL_Rect* (*)(PyObject*, SDL_Rect* scratch);

inline ImportedTable rect_table{"plexa.rect", rect_capsule};

inline SDL_Rect* rect_from_object(PyObject* obj, SDL_Rect* scratch)
{
    return slot_as<RectFromObject>(rect_table, rect_from_object_slot)(obj, scratch);
}

}  // namespace plexa::api
