// Shared by the font module's translation units: the module state, the Font
// object layout and the functions that the type's tables point at.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/api/font.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/ref.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace plexa::font {

// 1 while SDL_ttf is initialised through this module (published as slot 2).
extern int initialized;
// Number of effective quit() calls; fonts stamped with an older value are stale.
extern std::uint32_t current_generation;

// SDL_ttf calls under way. SDL_ttf reads a font opened from a file object
// lazily, so Python code (any thread's, once the stream takes the lock) runs
// inside render, size, metrics and the rest; opening even releases the lock.
// While any such call is under way, TTF_Quit and the closing of font records
// wait (see TtfCall), so no record or face is freed under a running call.
// A plain count under the interpreter lock: a callback cannot deadlock on it.
extern int calls_in_progress;
// True once a TTF_Quit or a close has been put off.
extern bool work_deferred;
// The life of SDL_ttf's FreeType library: advanced each time the library is
// found gone. A face belongs to the life it was opened in.
extern std::uint32_t library_life;

// Runs the TTF_Quit calls and closes that were put off; called when the last
// call in progress ends.
void finish_deferred() noexcept;

// Font records inside an SDL_ttf call right now. HarfBuzz's lock on a font
// is not re-entrant: Python code run inside the call (the font's file
// object's read(), or another thread it lets in) that used the same record
// would wait for itself with the interpreter lock held.
extern std::vector<TTF_Font*> fonts_in_call;

// Counts one SDL_ttf call that may run Python code or release the lock, and
// marks its font record (if any) as in a call. Made and destroyed with the
// interpreter lock held.
class [[nodiscard]] TtfCall {
public:
    TtfCall() noexcept { ++calls_in_progress; }
    explicit TtfCall(TTF_Font* font) : font_(font)
    {
        fonts_in_call.push_back(font);
        ++calls_in_progress;
    }
    TtfCall(const TtfCall&) = delete;
    TtfCall& operator=(const TtfCall&) = delete;
    ~TtfCall()
    {
        if (font_ != nullptr) {
            fonts_in_call.erase(std::find(fonts_in_call.begin(), fonts_in_call.end(), font_));
        }
        if (--calls_in_progress == 0 && work_deferred) {
            finish_deferred();
        }
    }

private:
    TTF_Font* font_ = nullptr;
};

// Advanced by every change to a font's settings, through any Font: lets a
// metrics call tell that Python code run inside it (a file object's read())
// changed what the glyph metrics would be.
extern std::uint32_t settings_epoch;

// SDL_ttf computes sizes and outlines in 26.6 fixed point in a C int
// (value * 64): larger values wrap around.
inline constexpr int largest_scaled_value = INT_MAX / 64;

// What a font file object's read() raised during the SDL_ttf call just made
// (rwobject keeps it for this thread), or null. Taken right after the call,
// inside its TtfCall: the deferred closes that end a call may run Python code
// that makes another stream, which would forget it.
inline Ref take_read_error() { return Ref::steal(api::rw_take_callback_error()); }

// Raises base_error with SDL's error text, or with `fallback` when the failed
// call set none (several SDL_ttf failures do not). Callers clear SDL's error
// before the call, so that no text of an unrelated earlier failure shows.
// A read() failure met by the call is the error's __cause__; an interrupt
// that read() met is raised as itself.
[[noreturn]] inline void raise_ttf_error(const char* fallback, Ref read_error = {})
{
    const char* text = SDL_GetError();
    api::raise_stream_error(api::base_error(),
                            (text != nullptr && text[0] != '\0') ? text : fallback,
                            std::move(read_error));
}

extern PyTypeObject font_type;

struct FontObject {
    PyObject_HEAD
    TTF_Font* ttf_font;  // owned; null while blank
    PyObject* weak_refs;
    int point_size;
    std::uint32_t generation;
    std::uint32_t life;  // library_life when ttf_font was opened or wrapped
};

inline FontObject* as_font(PyObject* obj) noexcept { return reinterpret_cast<FontObject*>(obj); }

// Closes a font record of the given life now, or once no call is in progress.
void release_record(TTF_Font* ttf_font, std::uint32_t life) noexcept;

// Hands a font record to a Font, stamped with the generation and library
// life in which it was opened.
void stamp(FontObject* font, TTF_Font* ttf_font, std::uint32_t generation,
           std::uint32_t life) noexcept;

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
    if (std::find(fonts_in_call.begin(), fonts_in_call.end(), font->ttf_font)
        != fonts_in_call.end()) {
        raise(api::base_error(), "Font is in use: a call on it is still under way");
    }
    return font->ttf_font;
}

// label.cpp: the module's __getattr__, which makes Label on first use.
PyObject* font_getattr(PyObject* module, PyObject* name);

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
