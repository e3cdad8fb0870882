// What the rect module's files share: the Rect object and the readers of
// numbers, pairs and rectangles that every plexa argument goes through.
#pragma once

#include "plexa/ref.hpp"

#include <SDL.h>

#include <cstdint>

namespace plexa::rect_detail {

// The four values always keep x + w and y + h inside int, so no edge or
// centre computed from them can overflow.
struct RectObject {
    PyObject_HEAD
    SDL_Rect r;
};

extern PyTypeObject rect_type;

inline RectObject* rect_of(PyObject* obj) noexcept { return reinterpret_cast<RectObject*>(obj); }
inline bool is_rect(PyObject* obj) noexcept { return PyObject_TypeCheck(obj, &rect_type) != 0; }

// x + w and y + h inside int, or OverflowError.
SDL_Rect checked_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

// A new Rect of the exact type (from a free list when one is kept).
PyObject* new_rect(const SDL_Rect& r);

// Throwing readers; `what` names the argument in the messages (null: the
// plain "Invalid rect argument" for a wrong shape).
int int_value(PyObject* item, const char* what);
void pair_value(PyObject* obj, int* first, int* second, const char* what);
SDL_Rect rect_value(PyObject* obj, const char* what);
// A rectangle operand of a Rect method: as rect_value, and its edges in range.
SDL_Rect rect_operand(PyObject* obj, const char* what);
// Reads (a, b) from a call's arguments: two numbers or one pair.
void pair_from_args(PyObject* args, int* first, int* second, const char* what);

// Slot 3: no exception is ever left pending.
SDL_Rect* rect_from_object(PyObject* obj, SDL_Rect* scratch) noexcept;

}  // namespace plexa::rect_detail
