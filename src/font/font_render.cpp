// Font.render, Font.size and Font.metrics: text to pixels and numbers.
#include "font_private.hpp"

#include "plexa/api/color.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"

#include <cstring>
#include <memory>

namespace plexa::font {
namespace {

constexpr const char* text_type_message = "text must be a unicode or bytes";

struct PyMemDeleter {
    void operator()(Py_UCS4* p) const noexcept { PyMem_Free(p); }
};
using CodePoints = std::unique_ptr<Py_UCS4, PyMemDeleter>;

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
    SDL_ClearError();
    if (utf8[0] == '\0') {
        // SDL_ttf refuses empty text; an empty line of the font's height stands in.
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, 0, TTF_FontHeight(ttf_font), 0,
                                                     SDL_PIXELFORMAT_RGB888));
    } else {
        TtfCall call;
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
    }
    if (!surface) {
        raise_ttf_error("Text could not be rendered (too large for a surface?)");
    }
    return api::surface_wrap_owned(std::move(surface));
}

PyObject* font_size(PyObject* self, PyObject* text)
{
    TTF_Font* ttf_font = checked_font(self);
    int width = 0;
    int height = 0;
    int status = 0;
    SDL_ClearError();
    if (PyUnicode_Check(text)) {
        Ref utf8 = require(Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "strict")));
        TtfCall call;
        status = TTF_SizeUTF8(ttf_font, PyBytes_AS_STRING(utf8.get()), &width, &height);
    } else if (PyBytes_Check(text)) {
        // bytes are measured as Latin-1, one character per byte.
        TtfCall call;
        status = TTF_SizeText(ttf_font, PyBytes_AS_STRING(text), &width, &height);
    } else {
        raise(PyExc_TypeError, text_type_message);
    }
    if (status != 0) {
        raise_ttf_error("Text could not be measured");
    }
    return require(Py_BuildValue("(ii)", width, height));
}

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
    CodePoints codes{PyUnicode_AsUCS4Copy(str.get())};
    str.reset();
    if (!codes) {
        throw PyErrOccurred{};
    }
    Ref list = require(Ref::steal(PyList_New(0)));
    TtfCall call;
    // The walk ends at the first U+0000, like the zero-terminated copy.
    for (const Py_UCS4* code = codes.get(); *code != 0; ++code) {
        int minx = 0;
        int maxx = 0;
        int miny = 0;
        int maxy = 0;
        int advance = 0;
        Ref entry;
        if (TTF_GlyphMetrics32(ttf_font, *code, &minx, &maxx, &miny, &maxy, &advance) == 0) {
            entry = require(Ref::steal(Py_BuildValue("(iiiii)", minx, maxx, miny, maxy, advance)));
        } else {
            entry = Ref::take(Py_None);
        }
        require_status(PyList_Append(list.get(), entry.get()));
    }
    return list.release();
}

}  // namespace plexa::font
