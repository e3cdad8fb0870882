// Table "plexa.font._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL_ttf.h>

namespace plexa::api {

inline constexpr const char* font_capsule = "plexa.font._PLEXA_C_API";
inline constexpr int font_slot_count = 3;

enum FontSlot : int {
    font_type_slot = 0,
    font_wrap_slot = 1,
    font_initialized_slot = 2,
};

// A new Font owning `font`, or null (the font then stays the caller's).
using FontWrap = PyObject* (*)(TTF_Font* font);

}  // namespace plexa::api
