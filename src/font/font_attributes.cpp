// Font settings and metrics: style flags, point size, outline, alignment, line
// spacing, vertical metrics, face names, and the shaping script and direction.
#include "font_private.hpp"

#include "plexa/sdl.hpp"

#include <array>
#include <climits>
#include <cstring>

namespace plexa::font {
namespace {

// The four style flags and the names their setters report.
struct StyleFlag {
    // Attribute name used in the deletion error raised by the matching property setter.
    const char* name;
    // The TTF_STYLE_* mask that is tested, set or cleared in the font's style word.
    int bit;
};
constexpr std::array<StyleFlag, 4> style_flags{{
    {"bold", TTF_STYLE_BOLD},
    {"italic", TTF_STYLE_ITALIC},
    {"underline", TTF_STYLE_UNDERLINE},
    {"strikethrough", TTF_STYLE_STRIKETHROUGH},
}};
// Indexes into style_flags; the assert below ties each index to its bit, so reordering the array
// without the enum fails to compile.
enum StyleIndex : int { bold_flag, italic_flag, underline_flag, strikethrough_flag };
static_assert(style_flags[bold_flag].bit == 1 && style_flags[italic_flag].bit == 2 &&
              style_flags[underline_flag].bit == 4 && style_flags[strikethrough_flag].bit == 8);

// The align and direction setters check range by casting to unsigned. The asserts prove that the
// valid values run without gaps from 0 to the last one, so a negative input wraps to a huge
// unsigned value and fails the same test: align -1 becomes UINT_MAX, which is greater than 2.
constexpr int last_align = TTF_WRAPPED_ALIGN_RIGHT;
static_assert(TTF_WRAPPED_ALIGN_LEFT == 0 && TTF_WRAPPED_ALIGN_CENTER == 1 && last_align == 2);
constexpr int last_direction = TTF_DIRECTION_BTT;
static_assert(TTF_DIRECTION_LTR == 0 && last_direction == 3);

// PyLong_AsLong narrowed to a C int. long is wider than int here, so values
// past 32 bits need their own check to raise the interpreter's OverflowError.
bool long_as_int(PyObject* value, int* result) noexcept
{
    // On failure PyLong_AsLong returns -1 with an error set; -1 alone is a valid result, hence the
    // PyErr_Occurred test.
    const long wide = PyLong_AsLong(value);
    if (wide == -1 && PyErr_Occurred()) {
        return false;
    }
    // Example: 2**31 fits a long here but exceeds INT_MAX (2147483647), so it is refused with
    // OverflowError instead of being truncated.
    if (wide < INT_MIN || wide > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    *result = static_cast<int>(wide);
    return true;
}

// Like long_as_int, but turns failure into the C++ exception PyErrOccurred, leaving the Python
// error set.
int require_int(PyObject* value)
{
    int result = 0;
    if (!long_as_int(value, &result)) {
        throw PyErrOccurred{};
    }
    return result;
}

// Property setters receive a null value on del; deletion is refused with AttributeError naming the
// attribute.
void refuse_deletion(PyObject* value, const char* name)
{
    if (value == nullptr) {
        raise_format(PyExc_AttributeError, "Cannot delete attribute %s", name);
    }
}

// Reads the whole style word and tests one bit, so the other flags do not affect the result.
PyObject* get_style_flag(PyObject* self, StyleIndex flag)
{
    return boolean((TTF_GetFontStyle(checked_font(self)) & style_flags[flag].bit) != 0);
}

// Read-modify-write on the style word: with bold and italic set (3), clearing italic gives 3 & ~2
// = 1, and setting underline on 1 gives 1 | 4 = 5.
void set_style_flag(PyObject* self, PyObject* value, StyleIndex flag)
{
    const int truth = require_status(PyObject_IsTrue(value));
    // Taking the truth may run Python code: fetch the font afresh.
    TTF_Font* ttf_font = checked_font(self);
    const int style = TTF_GetFontStyle(ttf_font);
    const int bit = style_flags[flag].bit;
    // Advanced before the change, so any metrics loop under way stops sharing entries cached under
    // the old settings.
    ++settings_epoch;
    // Marks the record as in a call, so checked_font refuses this font for nested use until the
    // guard is destroyed on return.
    TtfCall call{ttf_font};
    TTF_SetFontStyle(ttf_font, truth ? (style | bit) : (style & ~bit));
    // The setter cannot fail; only an interrupt that read() met is passed on.
    api::raise_stream_interrupt(take_read_error());
}

PyObject* style_flag_method(PyObject* self, PyObject* value, StyleIndex flag)
{
    // Checked before the truth test, so a stale or blank font reports that error before the
    // value's __bool__ can run.
    checked_font(self);
    set_style_flag(self, value, flag);
    return none();
}

int style_flag_property(PyObject* self, PyObject* value, StyleIndex flag)
{
    // The font check comes first, so on a stale font even del reports the font error rather than
    // AttributeError.
    checked_font(self);
    refuse_deletion(value, style_flags[flag].name);
    set_style_flag(self, value, flag);
    return 0;
}

void set_point_size(PyObject* self, PyObject* value)
{
    // The accepted range is 1 to largest_scaled_value (INT_MAX / 64 = 33554431), which keeps size
    // * 64 within a C int.
    const int size = require_int(value);
    if (size <= 0) {
        raise(PyExc_ValueError, "point_size cannot be equal to, or less than 0");
    }
    if (size > largest_scaled_value) {
        raise_format(PyExc_ValueError, "point_size must be <= %d", largest_scaled_value);
    }
    TTF_Font* ttf_font = checked_font(self);
    // Cleared so that raise_ttf_error uses its own fallback text when SDL_ttf fails without
    // setting an error.
    SDL_ClearError();
    int status = 0;
    Ref read_error;
    ++settings_epoch;
    {
        TtfCall call{ttf_font};
        status = TTF_SetFontSize(ttf_font, size);
        // Taken inside the TtfCall scope, before the guard's destructor can run deferred closes
        // that might lose it.
        read_error = take_read_error();
    }
    if (status < 0) {
        raise_ttf_error("SDL_ttf refused the point size", std::move(read_error));
    }
    // Only a size that SDL_ttf accepted is recorded (even if read() then met
    // an interrupt: the size is in effect).
    as_font(self)->point_size = size;
    api::raise_stream_interrupt(std::move(read_error));
}

// SDL_ttf may report no family or style name; null becomes an empty str.
PyObject* face_name(const char* name) { return require(PyUnicode_FromString(name ? name : "")); }

PyObject* int_result(long value) { return require(PyLong_FromLong(value)); }

}  // namespace

// The four metric getters pass SDL_ttf's value through unchanged as a Python int.
PyObject* font_get_height(PyObject* self)
{
    return int_result(TTF_FontHeight(checked_font(self)));
}

PyObject* font_get_descent(PyObject* self)
{
    return int_result(TTF_FontDescent(checked_font(self)));
}

PyObject* font_get_ascent(PyObject* self)
{
    return int_result(TTF_FontAscent(checked_font(self)));
}

PyObject* font_get_linesize(PyObject* self)
{
    return int_result(TTF_FontLineSkip(checked_font(self)));
}

PyObject* font_set_linesize(PyObject* self, PyObject* value)
{
    checked_font(self);
    // Any int, bool and other subclasses included, passes; any other type gets this TypeError
    // before conversion is tried.
    if (!PyLong_Check(value)) {
        raise(PyExc_TypeError, "linesize must be an integer");
    }
    const int linesize = require_int(value);
    // Zero is allowed; negatives get ValueError here, and values past a C int already got
    // OverflowError from require_int.
    if (linesize < 0) {
        raise(PyExc_ValueError, "linesize must be >= 0");
    }
#if SDL_TTF_VERSION_ATLEAST(2, 22, 0)
    ++settings_epoch;
    TTF_SetFontLineSkip(checked_font(self), linesize);
    return none();
#else
    // The call appeared in SDL_ttf 2.22; older builds can only refuse.
    raise_format(api::base_error(),
                 "set_linesize needs SDL_ttf 2.22 or newer (built against %d.%d.%d)",
                 SDL_TTF_MAJOR_VERSION, SDL_TTF_MINOR_VERSION, SDL_TTF_PATCHLEVEL);
#endif
}

PyObject* font_get_bold(PyObject* self)
{
    return get_style_flag(self, bold_flag);
}

PyObject* font_get_italic(PyObject* self)
{
    return get_style_flag(self, italic_flag);
}

PyObject* font_get_underline(PyObject* self)
{
    return get_style_flag(self, underline_flag);
}

PyObject* font_get_strikethrough(PyObject* self)
{
    return get_style_flag(self, strikethrough_flag);
}

// set_bold() and the other method setters return None; the font_*_set property setters below
// return 0 and also refuse deletion.
PyObject* font_set_bold(PyObject* self, PyObject* value)
{
    return style_flag_method(self, value, bold_flag);
}

PyObject* font_set_italic(PyObject* self, PyObject* value)
{
    return style_flag_method(self, value, italic_flag);
}

PyObject* font_set_underline(PyObject* self, PyObject* value)
{
    return style_flag_method(self, value, underline_flag);
}

PyObject* font_set_strikethrough(PyObject* self, PyObject* value)
{
    return style_flag_method(self, value, strikethrough_flag);
}

int font_bold_set(PyObject* self, PyObject* value)
{
    return style_flag_property(self, value, bold_flag);
}

int font_italic_set(PyObject* self, PyObject* value)
{
    return style_flag_property(self, value, italic_flag);
}

int font_underline_set(PyObject* self, PyObject* value)
{
    return style_flag_property(self, value, underline_flag);
}

int font_strikethrough_set(PyObject* self, PyObject* value)
{
    return style_flag_property(self, value, strikethrough_flag);
}

PyObject* font_get_point_size(PyObject* self)
{
    checked_font(self);
    // Reports the last size SDL_ttf accepted through set_point_size, not a value queried from the
    // font.
    return require(PyLong_FromLong(as_font(self)->point_size));
}

PyObject* font_set_point_size(PyObject* self, PyObject* value)
{
    checked_font(self);
    set_point_size(self, value);
    return none();
}

int font_point_size_set(PyObject* self, PyObject* value)
{
    checked_font(self);
    refuse_deletion(value, "point_size");
    set_point_size(self, value);
    return 0;
}

PyObject* font_outline_get(PyObject* self)
{
    return int_result(TTF_GetFontOutline(checked_font(self)));
}

// The outline has the same fixed-point ceiling as the point size, but 0 is allowed and means no
// outline.
int font_outline_set(PyObject* self, PyObject* value)
{
    checked_font(self);
    refuse_deletion(value, "outline");
    const int outline = require_int(value);
    if (outline < 0) {
        raise(PyExc_ValueError, "outline must be >= 0");
    }
    if (outline > largest_scaled_value) {
        raise_format(PyExc_ValueError, "outline must be <= %d", largest_scaled_value);
    }
    TTF_Font* ttf_font = checked_font(self);
    ++settings_epoch;
    // Guarded as a call that may run Python code; an interrupt that read() met is raised once the
    // outline is set.
    TtfCall call{ttf_font};
    TTF_SetFontOutline(ttf_font, outline);
    api::raise_stream_interrupt(take_read_error());
    return 0;
}

PyObject* font_align_get(PyObject* self)
{
    return int_result(TTF_GetFontWrappedAlign(checked_font(self)));
}

int font_align_set(PyObject* self, PyObject* value)
{
    checked_font(self);
    refuse_deletion(value, "align");
    int align = 0;
    // long_as_int is used rather than require_int: its error is discarded, so a wrong type and an
    // overflow both surface as this TypeError.
    if (!long_as_int(value, &align)) {
        // Whatever went wrong, overflow included, reads as a wrong type.
        PyErr_Clear();
        raise(PyExc_TypeError,
              "font.align must be an integer. Must correspond with FONT_LEFT, FONT_CENTER, or "
              "FONT_RIGHT.");
    }
    // Accepts 0 to 2 only; 3 and -1 (as unsigned) both exceed 2 and raise the module's base error,
    // not ValueError.
    if (static_cast<unsigned>(align) > static_cast<unsigned>(last_align)) {
        raise(api::base_error(), "font.align must be FONT_LEFT, FONT_CENTER, or FONT_RIGHT.");
    }
    ++settings_epoch;
    TTF_SetFontWrappedAlign(checked_font(self), align);
    return 0;
}

PyObject* font_name_get(PyObject* self)
{
    return face_name(TTF_FontFaceFamilyName(checked_font(self)));
}

PyObject* font_style_name_get(PyObject* self)
{
    return face_name(TTF_FontFaceStyleName(checked_font(self)));
}

PyObject* font_set_script(PyObject* self, PyObject* value)
{
    // The font is checked before the value, so a stale font is reported ahead of a type error.
    TTF_Font* ttf_font = checked_font(self);
    if (!PyUnicode_Check(value)) {
        raise(PyExc_TypeError, "script code must be a string");
    }
    Py_ssize_t length = 0;
    // A str without a UTF-8 form (a lone surrogate) fails here with the
    // codec's own error, before SDL_ttf is called.
    const char* script = PyUnicode_AsUTF8AndSize(value, &length);
    if (script == nullptr) {
        throw PyErrOccurred{};
    }
    // length counts UTF-8 bytes, so "ñabc", four characters but 5 bytes, is refused here.
    if (length != 4) {
        raise(PyExc_ValueError, "script code must be exactly 4 characters");
    }
    // SDL_ttf reads a C string: a zero inside would shorten it unseen.
    if (std::memchr(script, '\0', 4) != nullptr) {
        raise(PyExc_ValueError, "A null character was found in the script code");
    }
    SDL_ClearError();
    ++settings_epoch;
    // A negative status means SDL_ttf rejected the tag; SDL's error text, cleared just before, is
    // used when the call set one.
    if (TTF_SetFontScriptName(ttf_font, script) < 0) {
        raise_ttf_error("SDL_ttf refused the script code");
    }
    return none();
}

PyObject* font_set_direction(PyObject* self, PyObject* args, PyObject* kwargs)
{
    checked_font(self);
    // Takes one int, by position or as direction=; the "i" format itself raises on a non-int or on
    // a value outside the C int range.
    static const char* keywords[] = {"direction", nullptr};
    int direction = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i", const_cast<char**>(keywords),
                                     &direction)) {
        throw PyErrOccurred{};
    }
    // Valid directions are 0 to 3; the unsigned cast refuses negatives in the same comparison.
    if (static_cast<unsigned>(direction) > static_cast<unsigned>(last_direction)) {
        raise(PyExc_ValueError, "invalid input parameter for Font.set_direction");
    }
    // Checked again after parsing, since argument conversion may have run Python code that called
    // quit() or reopened the font.
    TTF_Font* ttf_font = checked_font(self);
    SDL_ClearError();
    ++settings_epoch;
    // Any nonzero status is treated as a refusal and raised with SDL's text or the fallback.
    if (TTF_SetFontDirection(ttf_font, static_cast<TTF_Direction>(direction)) != 0) {
        raise_ttf_error("SDL_ttf refused the direction");
    }
    return none();
}

}  // namespace plexa::font
