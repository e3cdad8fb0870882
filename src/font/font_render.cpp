// Font.render, Font.size and Font.metrics: text to pixels and numbers.
#include "font_private.hpp"

#include "plexa/api/color.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace plexa::font {
namespace {

constexpr const char* text_type_message = "text must be a unicode or bytes";

// Only red, green and blue reach SDL_ttf: rendering is always opaque.
SDL_Color opaque_color(PyObject* obj)
{
    Uint8 rgba[4] = {0, 0, 0, 0};
    if (!api::color_to_rgba(obj, rgba, api::color_accept_all)) {
        throw PyErrOccurred{};
    }
    return SDL_Color{rgba[0], rgba[1], rgba[2], 255};
}

// The zero-terminated UTF-8 form of a render text (str, bytes or None).
// The buffer belongs to `text`.
const char* render_text(PyObject* text)
{
    if (PyUnicode_Check(text)) {
        Py_ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text, &length);
        if (utf8 == nullptr) {
            throw PyErrOccurred{};
        }
        if (static_cast<Py_ssize_t>(std::strlen(utf8)) != length) {
            raise(PyExc_ValueError, "A null character was found in the text");
        }
        return utf8;
    }
    if (PyBytes_Check(text)) {
        char* buffer = nullptr;
        // Without a length pointer the interpreter refuses embedded zero bytes.
        require_status(PyBytes_AsStringAndSize(text, &buffer, nullptr));
        return buffer;
    }
    return "";
}

}  // namespace

PyObject* font_render(PyObject* self, PyObject* args, PyObject* kwargs)
{
    (void)checked_font(self);
    static const char* keywords[] = {"text", "antialias", "color", "bgcolor", "wraplength",
                                     nullptr};
    PyObject* text_arg = nullptr;
    int antialias = 0;
    PyObject* color_arg = nullptr;
    PyObject* bgcolor_arg = Py_None;
    int wraplength = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OpO|Oi", const_cast<char**>(keywords),
                                     &text_arg, &antialias, &color_arg, &bgcolor_arg,
                                     &wraplength)) {
        throw PyErrOccurred{};
    }
    // The colour conversions may run Python code: hold the text meanwhile.
    Ref text = Ref::take(text_arg);
    Ref bgcolor = Ref::take(bgcolor_arg);
    const SDL_Color foreground = opaque_color(color_arg);
    const bool has_background = bgcolor.get() != Py_None;
    SDL_Color background{0, 0, 0, 255};
    if (has_background) {
        background = opaque_color(bgcolor.get());
    }
    if (!PyUnicode_Check(text.get()) && !PyBytes_Check(text.get()) && text.get() != Py_None) {
        raise(PyExc_TypeError, text_type_message);
    }
    if (wraplength < 0) {
        raise(PyExc_ValueError, "wraplength parameter must be positive");
    }
    const char* utf8 = render_text(text.get());
    // Python code run by the colour conversion may have called quit() or
    // __init__() again: look at the font afresh before SDL_ttf gets it.
    TTF_Font* ttf_font = checked_font(self);

    const auto wrap = static_cast<Uint32>(wraplength);
    SurfacePtr surface;
    Ref read_error;
    SDL_ClearError();
    if (utf8[0] == '\0') {
        // SDL_ttf refuses empty text; an empty line of the font's height stands in.
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, 0, TTF_FontHeight(ttf_font), 0,
                                                     SDL_PIXELFORMAT_RGB888));
    } else {
        TtfCall call{ttf_font};
        if (antialias && !has_background) {
            surface.reset(TTF_RenderUTF8_Blended_Wrapped(ttf_font, utf8, foreground, wrap));
        } else if (antialias) {
            surface.reset(
                TTF_RenderUTF8_Shaded_Wrapped(ttf_font, utf8, foreground, background, wrap));
        } else {
            surface.reset(TTF_RenderUTF8_Solid_Wrapped(ttf_font, utf8, foreground, wrap));
            if (surface && has_background) {
                // Solid rendering keys out entry 0; with a background it becomes
                // an opaque entry of the background colour instead.
                SDL_SetColorKey(surface.get(), 0, 0);
                if (SDL_Palette* palette = surface->format->palette; palette != nullptr) {
                    palette->colors[0].r = background.r;
                    palette->colors[0].g = background.g;
                    palette->colors[0].b = background.b;
                }
            }
        }
        read_error = take_read_error();
    }
    if (!surface) {
        raise_ttf_error("Text could not be rendered (too large for a surface?)",
                        std::move(read_error));
    }
    api::raise_stream_interrupt(std::move(read_error));
    return api::surface_wrap_owned(std::move(surface));
}

PyObject* font_size(PyObject* self, PyObject* text)
{
    TTF_Font* ttf_font = checked_font(self);
    int width = 0;
    int height = 0;
    int status = 0;
    Ref read_error;
    SDL_ClearError();
    if (PyUnicode_Check(text)) {
        Ref utf8 = require(Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "strict")));
        TtfCall call{ttf_font};
        status = TTF_SizeUTF8(ttf_font, PyBytes_AS_STRING(utf8.get()), &width, &height);
        read_error = take_read_error();
    } else if (PyBytes_Check(text)) {
        // bytes are measured as Latin-1, one character per byte.
        TtfCall call{ttf_font};
        status = TTF_SizeText(ttf_font, PyBytes_AS_STRING(text), &width, &height);
        read_error = take_read_error();
    } else {
        raise(PyExc_TypeError, text_type_message);
    }
    if (status != 0) {
        raise_ttf_error("Text could not be measured", std::move(read_error));
    }
    api::raise_stream_interrupt(std::move(read_error));
    return require(Py_BuildValue("(ii)", width, height));
}

namespace {

// One metrics entry: a tuple of five ints, made directly (this runs once per
// character, where parsing a build format would cost more than SDL_ttf).
PyObject* metrics_entry(const int (&values)[5])
{
    Ref entry = require(Ref::steal(PyTuple_New(5)));
    for (Py_ssize_t i = 0; i < 5; ++i) {
        PyTuple_SET_ITEM(entry.get(), i, require(PyLong_FromLong(values[i])));
    }
    return entry.release();
}

}  // namespace

PyObject* font_metrics(PyObject* self, PyObject* text)
{
    TTF_Font* ttf_font = checked_font(self);
    Ref str;
    if (PyUnicode_Check(text)) {
        str = Ref::take(text);
    } else if (PyBytes_Check(text)) {
        str = require(Ref::steal(PyUnicode_FromEncodedObject(text, "UTF-8", nullptr)));
    } else {
        raise(PyExc_TypeError, text_type_message);
    }
    // The code points are read in place: the str is held, and immutable.
    const int kind = PyUnicode_KIND(str.get());
    const void* data = PyUnicode_DATA(str.get());
    const Py_ssize_t length = PyUnicode_GET_LENGTH(str.get());
    // The list ends before the first U+0000, as SDL_ttf's zero-terminated
    // texts do.
    Py_ssize_t count = 0;
    while (count < length && PyUnicode_READ(kind, data, count) != 0) {
        ++count;
    }
    Ref list = require(Ref::steal(PyList_New(count)));
    // Python code may run inside SDL_ttf (a font read from a file object) and
    // reach the list through the collector: no slot is ever left empty.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyList_SET_ITEM(list.get(), i, Py_NewRef(Py_None));
    }
    // Text repeats characters: an entry already made for a Latin-1 character
    // is shared (entries are immutable), unless the font's settings changed
    // meanwhile. The list holds the entries that `made` points at.
    std::array<PyObject*, 256> made{};
    const std::uint32_t epoch = settings_epoch;
    bool any_missing = false;
    SDL_ClearError();
    TtfCall call{ttf_font};
    for (Py_ssize_t i = 0; i < count; ++i) {
        const Py_UCS4 code = PyUnicode_READ(kind, data, i);
        const bool cacheable = code < made.size() && settings_epoch == epoch;
        PyObject* entry = cacheable ? made[code] : nullptr;
        if (entry != nullptr) {
            Py_INCREF(entry);
        } else {
            int values[5] = {0, 0, 0, 0, 0};
            if (TTF_GlyphMetrics32(ttf_font, code, &values[0], &values[1], &values[2],
                                   &values[3], &values[4]) == 0) {
                entry = metrics_entry(values);
            } else {
                entry = Py_NewRef(Py_None);
                any_missing = true;
            }
            if (cacheable) {
                made[code] = entry;
            }
        }
        // The slot held None, which this does not free.
        Py_DECREF(PyList_GET_ITEM(list.get(), i));
        PyList_SET_ITEM(list.get(), i, entry);
    }
    // A glyph that read() failed to fetch is not a missing glyph: the list
    // would be wrong, so the failure is raised instead.
    Ref read_error = take_read_error();
    if (any_missing && read_error) {
        raise_ttf_error("Glyph metrics could not be read", std::move(read_error));
    }
    api::raise_stream_interrupt(std::move(read_error));
    return list.release();
}

}  // namespace plexa::font
