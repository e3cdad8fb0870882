// Shared by the font module's translation units: the module state, the Font
// object layout and the functions that the type's tables point at.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/api/font.hpp"
#include "plexa/ref.hpp"

#include <SDL_ttf.h>

#include <cstdint>

namespace plexa::font {

// 1 while SDL_ttf is initialised through this module (published as slot 2).
extern int initialized;
// Number of effective quit() calls; fonts stamped with an older value are stale.
extern std::uint32_t current_generation;

extern PyTypeObject font_type;

struct FontObject {
    PyObject_HEAD
    TTF_Font* ttf_font;  // owned; null while blank
    PyObject* weak_refs;
    int point_size;
    std::uint32_t generation;
};

inline FontObject* as_font(PyObject* obj) noexcept { return reinterpret_cast<FontObject*>(obj); }

inline constexpr const char* stale_message = "Invalid font (font module quit since font created)";

// The first step of every method, getter and setter: refuses fonts that
// outlived a quit(), and blank ones, which have no font to hand to SDL_ttf.
inline TTF_Font* checked_font(PyObject* self)
{
    FontObject* font = as_font(self);
    if (font->generation != current_generation) {
        raise(api::base_error(), stale_message);
    }
    if (font->ttf_font == nullptr) {
        raise(api::base_error(), "Invalid font (no font opened)");
    }
    return font->ttf_font;
}

// font_type.cpp
PyObject* font_wrap(TTF_Font* ttf_font) noexcept;
bool ready_font_type() noexcept;

// font_render.cpp
PyObject* font_render(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* font_size(PyObject* self, PyObject* text);
PyObject* font_metrics(PyObject* self, PyObject* text);

// font_attributes.cpp: methods
PyObject* font_get_height(PyObject* self);
PyObject* font_get_descent(PyObject* self);
PyObject* font_get_ascent(PyObject* self);
PyObject* font_get_linesize(PyObject* self);
PyObject* font_set_linesize(PyObject* self, PyObject* value);
PyObject* font_get_bold(PyObject* self);
PyObject* font_set_bold(PyObject* self, PyObject* value);
PyObject* font_get_italic(PyObject* self);
PyObject* font_set_italic(PyObject* self, PyObject* value);
PyObject* font_get_underline(PyObject* self);
PyObject* font_set_underline(PyObject* self, PyObject* value);
PyObject* font_get_strikethrough(PyObject* self);
PyObject* font_set_strikethrough(PyObject* self, PyObject* value);
PyObject* font_get_point_size(PyObject* self);
PyObject* font_set_point_size(PyObject* self, PyObject* value);
PyObject* font_set_script(PyObject* self, PyObject* value);
PyObject* font_set_direction(PyObject* self, PyObject* args, PyObject* kwargs);

// font_attributes.cpp: properties
PyObject* font_name_get(PyObject* self);
PyObject* font_style_name_get(PyObject* self);
int font_bold_set(PyObject* self, PyObject* value);
int font_italic_set(PyObject* self, PyObject* value);
int font_underline_set(PyObject* self, PyObject* value);
int font_strikethrough_set(PyObject* self, PyObject* value);
PyObject* font_outline_get(PyObject* self);
int font_outline_set(PyObject* self, PyObject* value);
PyObject* font_align_get(PyObject* self);
int font_align_set(PyObject* self, PyObject* value);
int font_point_size_set(PyObject* self, PyObject* value);

}  // namespace plexa::font
