// Table "plexa.color._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* color_capsule = "plexa.color._PLEXA_C_API";
inline constexpr int color_slot_count = 3;
inline constexpr int color_to_rgba_slot = 2;
// The mode every caller passes: accept every colour form.
inline constexpr int color_accept_all = 3;

// Fills rgba[0..3]; nonzero on success, zero with an exception set.
using ColorToRgba = int (*)(PyObject*, Uint8* rgba, int mode);

inline ImportedTable color_table{"plexa.color", color_capsule};

inline int color_to_rgba(PyObject* obj, Uint8* rgba, int mode)
{
    return slot_as<ColorToRgba>(color_table, color_to_rgba_slot)(obj, rgba, mode);
}

}  // namespace plexa::api
