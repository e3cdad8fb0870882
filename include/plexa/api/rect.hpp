// Table "plexa.rect._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* rect_capsule = "plexa.rect._PLEXA_C_API";
inline constexpr int rect_slot_count = 7;

enum RectSlot : int {
    rect_type_slot = 0,
    rect_new_slot = 1,
    rect_from_object_slot = 3,
    rect_argument_slot = 4,
    rect_pair_argument_slot = 5,
    rect_int_argument_slot = 6,
};
static_assert(rect_int_argument_slot < rect_slot_count);

// Numbers, for every slot below: ints and anything with __index__, and floats
// (floored). A Rect, (x, y, w, h) or ((x, y), (w, h)) is a rectangle.

// The scratch rectangle filled in, or null when obj is not a rectangle (an
// out-of-range value included), with no exception left pending.
using RectFromObject = SDL_Rect* (*)(PyObject*, SDL_Rect* scratch);
// A new Rect, or null with OverflowError when an edge (x + w, y + h) passes
// the range of int.
using RectNew = PyObject* (*)(int x, int y, int w, int h);
// Argument readers: 0, or -1 with TypeError naming `what` for a wrong shape
// or a non-number, OverflowError beyond int, ValueError for NaN. A null
// `what` gives the plain text "Invalid rect argument" to every TypeError.
using RectArgument = int (*)(PyObject*, SDL_Rect* out, const char* what);
using RectPairArgument = int (*)(PyObject*, int* first, int* second, const char* what);
using RectIntArgument = int (*)(PyObject*, int* out, const char* what);

inline ImportedTable rect_table{"plexa.rect", rect_capsule};

// Borrowed for the life of the process.
inline PyTypeObject* rect_type()
{
    return static_cast<PyTypeObject*>(rect_table.need()[rect_type_slot]);
}

inline PyObject* rect_new(int x, int y, int w, int h)
{
    return slot_as<RectNew>(rect_table, rect_new_slot)(x, y, w, h);
}

inline SDL_Rect* rect_from_object(PyObject* obj, SDL_Rect* scratch)
{
    return slot_as<RectFromObject>(rect_table, rect_from_object_slot)(obj, scratch);
}

// These three throw PyErrOccurred on failure.
inline SDL_Rect rect_argument(PyObject* obj, const char* what)
{
    SDL_Rect out{};
    require_status(slot_as<RectArgument>(rect_table, rect_argument_slot)(obj, &out, what));
    return out;
}

struct IntPair {
    int first;
    int second;
};

inline IntPair rect_pair_argument(PyObject* obj, const char* what)
{
    IntPair out{};
    require_status(slot_as<RectPairArgument>(rect_table, rect_pair_argument_slot)(
        obj, &out.first, &out.second, what));
    return out;
}

inline int rect_int_argument(PyObject* obj, const char* what)
{
    int out = 0;
    require_status(slot_as<RectIntArgument>(rect_table, rect_int_argument_slot)(obj, &out, what));
    return out;
}

}  // namespace plexa::api
