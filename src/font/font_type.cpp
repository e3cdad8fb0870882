// The Font type: construction from paths, file objects and the packaged
// default font, destruction, the validity stamp, and the type's tables.
#include "font_private.hpp"

#include "plexa/api/rwobject.hpp"
#include "plexa/sdl.hpp"

#include <cstddef>
#include <utility>

namespace plexa::font {
namespace {

constexpr const char* default_font_name = "freesansbold.ttf";
// The default font is opened smaller, so that its default size suits text
// next to other fonts opened at the same nominal size.
constexpr double default_font_scale = 0.6875;

constexpr const char* quit_during_open_message =
    "font not initialized (font module quit while the font was being opened)";

// Leaves the object blank. Its record is closed by the rules that fit SDL_ttf's
// state, once no SDL_ttf call is in progress: a call under way (this font's,
// reading it through a file object, or another's) may still use it.
void close_font(FontObject* self) noexcept
{
    release_record(std::exchange(self->ttf_font, nullptr), self->life);
}

// The packaged default font: the UTF-8 path of the file as bytes or, when the
// resource has no name, the resource itself as a file object. Null with an
// exception (normally) on failure.
Ref resolve_default_font(const char* name)
{
    Ref pkgdata = Ref::steal(PyImport_ImportModule("plexa.pkgdata"));
    if (!pkgdata) {
        return {};
    }
    Ref resource = Ref::steal(PyObject_CallMethod(pkgdata.get(), "getResource", "s", name));
    pkgdata.reset();
    if (!resource) {
        return {};
    }
    Ref source = Ref::steal(PyObject_GetAttrString(resource.get(), "name"));
    if (source) {
        // Only the path is needed; the file is opened again as a stream.
        Ref closed = Ref::steal(PyObject_CallMethod(resource.get(), "close", nullptr));
        if (!closed) {
            return {};
        }
    } else if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        return {};
    } else {
        PyErr_Clear();
        source = std::move(resource);
    }
    Ref encoded = Ref::steal(api::rw_encode_string(source.get(), "UTF-8", nullptr, nullptr));
    if (!encoded) {
        return {};
    }
    if (encoded.get() == Py_None) {
        return source;
    }
    return encoded;
}

Ref require_default_font()
{
    Ref source = resolve_default_font(default_font_name);
    if (!source) {
        if (!PyErr_Occurred()) {
            raise_format(PyExc_RuntimeError, "default font '%.1024s' not found",
                         default_font_name);
        }
        throw PyErrOccurred{};
    }
    return source;
}

// A str naming the default font gets the packaged file when no such file is
// reachable; bytes get no such fallback.
bool is_fallback_name(PyObject* obj) noexcept
{
    return PyUnicode_Check(obj) && PyUnicode_CompareWithASCIIString(obj, default_font_name) == 0;
}

void construct(FontObject* self, PyObject* args, PyObject* kwargs)
{
    // Running __init__ again must neither leak the old font nor leave it
    // reachable when the new construction fails.
    close_font(self);

    static const char* keywords[] = {"filename", "size", nullptr};
    PyObject* filename = Py_None;
    int size = 20;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Oi", const_cast<char**>(keywords),
                                     &filename, &size)) {
        throw PyErrOccurred{};
    }
    if (!initialized) {
        raise(api::base_error(), "font not initialized");
    }
    Ref source = Ref::take(filename);
    if (size < 1) {
        size = 1;
    }
    if (source.get() == Py_None) {
        source = require_default_font();
        size = static_cast<int>(size * default_font_scale);
    }

    StreamPtr stream{api::rw_from_object(source.get(), nullptr)};
    if (!stream) {
        if (!is_fallback_name(source.get())) {
            throw PyErrOccurred{};
        }
        PyErr_Clear();
        source = require_default_font();
        stream.reset(api::rw_from_object(source.get(), nullptr));
        if (!stream) {
            throw PyErrOccurred{};
        }
    }
    if (size < 1) {
        size = 1;
    }
    if (size > largest_scaled_value) {
        raise_format(PyExc_ValueError, "size must be <= %d", largest_scaled_value);
    }

    const Sint64 length = SDL_RWsize(stream.get());
    Ref size_error = take_read_error();
    if (length <= 0) {
        stream.reset();
        char text[80];
        PyOS_snprintf(text, sizeof text, "Font file object has an invalid file size: %lld",
                      static_cast<long long>(length));
        api::raise_stream_error(PyExc_ValueError, text, std::move(size_error));
    }
    api::raise_stream_interrupt(std::move(size_error));

    // Python code ran since the check above (the file object's seek() and
    // tell(), the path's conversion): a quit() from it or from another
    // thread may have shut SDL_ttf down. Checked again with no Python code
    // before the TtfCall, after which SDL_ttf stays up for the whole open.
    if (!initialized) {
        raise(api::base_error(), quit_during_open_message);
    }
    // Stamped with the generation the font is opened in: a quit() from another
    // thread (or from the stream's read()) during the open leaves it stale.
    // The library life cannot change meanwhile: TTF_Quit waits for the open.
    const std::uint32_t generation = current_generation;
    const std::uint32_t life = library_life;
    TTF_Font* opened = nullptr;
    Ref read_error;
    {
        TtfCall call;
        {
            ReleaseGil unlocked;
            // SDL_ttf takes the stream on every path, failures included.
            opened = TTF_OpenFontRW(stream.release(), 1, size);
        }
        read_error = take_read_error();
        if (opened != nullptr && api::is_stream_interrupt(read_error.get())) {
            // The interrupt is raised below: the construction failed, and
            // the object stays blank as after any failed construction.
            release_record(std::exchange(opened, nullptr), life);
        }
        // Another thread may have run __init__ on this object meanwhile.
        close_font(self);
        if (opened != nullptr) {
            self->point_size = size;
            stamp(self, opened, generation, life);
        }
    }
    source.reset();
    if (opened == nullptr) {
        api::raise_stream_error(PyExc_RuntimeError, "unable to load font.",
                                std::move(read_error));
    }
}

int font_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&] {
            construct(as_font(self), args, kwargs);
            return 0;
        },
        -1);
}

void font_dealloc(PyObject* self) noexcept
{
    FontObject* font = as_font(self);
    if (font->ttf_font != nullptr) {
        // Closing may call into a Python file object: keep a pending error.
        PyObject* pending = PyErr_GetRaisedException();
        close_font(font);
        PyErr_SetRaisedException(pending);
    }
    if (font->weak_refs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    Py_TYPE(self)->tp_free(self);
}

PyDoc_STRVAR(render_doc,
             "render($self, text, antialias, color, bgcolor=None, wraplength=0)\n--\n\n" "render(text, antialias, color, bgcolor=None, wraplength=0) -> Surface\n"
             "Draw text on a new Surface.");
PyDoc_STRVAR(size_doc,
             "size($self, text, /)\n--\n\n" "size(text, /) -> tuple[int, int]\n"
             "Determine the amount of space needed to render text.");
PyDoc_STRVAR(metrics_doc,
             "metrics($self, text, /)\n--\n\n" "metrics(text, /) -> list\n"
             "Gets the metrics for each character in the passed string.");
PyDoc_STRVAR(get_height_doc, "get_height($self)\n--\n\n" "get_height() -> int\nGet the height of the font.");
PyDoc_STRVAR(get_descent_doc, "get_descent($self)\n--\n\n" "get_descent() -> int\nGet the descent of the font.");
PyDoc_STRVAR(get_ascent_doc, "get_ascent($self)\n--\n\n" "get_ascent() -> int\nGet the ascent of the font.");
PyDoc_STRVAR(get_linesize_doc, "get_linesize($self)\n--\n\n" "get_linesize() -> int\nGet the line space of the font text.");
PyDoc_STRVAR(set_linesize_doc,
             "set_linesize($self, linesize, /)\n--\n\n" "set_linesize(linesize, /) -> None\nSet the line space of the font text.");
PyDoc_STRVAR(get_bold_doc, "get_bold($self)\n--\n\n" "get_bold() -> bool\nCheck if text will be rendered bold.");
PyDoc_STRVAR(set_bold_doc, "set_bold($self, value, /)\n--\n\n" "set_bold(value, /) -> None\nEnable fake rendering of bold text.");
PyDoc_STRVAR(get_italic_doc,
             "get_italic($self)\n--\n\n" "get_italic() -> bool\nCheck if the text will be rendered italic.");
PyDoc_STRVAR(set_italic_doc,
             "set_italic($self, value, /)\n--\n\n" "set_italic(value, /) -> None\nEnable fake rendering of italic text.");
PyDoc_STRVAR(get_underline_doc,
             "get_underline($self)\n--\n\n" "get_underline() -> bool\nCheck if text will be rendered with an underline.");
PyDoc_STRVAR(set_underline_doc,
             "set_underline($self, value, /)\n--\n\n" "set_underline(value, /) -> None\nControl if text is rendered with an underline.");
PyDoc_STRVAR(get_strikethrough_doc,
             "get_strikethrough($self)\n--\n\n" "get_strikethrough() -> bool\nCheck if text will be rendered with a strikethrough.");
PyDoc_STRVAR(set_strikethrough_doc,
             "set_strikethrough($self, value, /)\n--\n\n" "set_strikethrough(value, /) -> None\n"
             "Control if text is rendered with a strikethrough.");
PyDoc_STRVAR(get_point_size_doc, "get_point_size($self)\n--\n\n" "get_point_size() -> int\nGet the point size of the font.");
PyDoc_STRVAR(set_point_size_doc,
             "set_point_size($self, val, /)\n--\n\n" "set_point_size(val, /) -> None\nSet the point size of the font.");
PyDoc_STRVAR(set_script_doc,
             "set_script($self, script_code, /)\n--\n\n" "set_script(script_code, /) -> None\nSet the script code for text shaping.");
PyDoc_STRVAR(set_direction_doc,
             "set_direction($self, direction)\n--\n\n" "set_direction(direction) -> None\nSet the script direction for text shaping.");

PyMethodDef font_methods[] = {
    {"render", as_pycfunction(method_kwargs<font_render>), METH_VARARGS | METH_KEYWORDS,
     render_doc},
    {"size", method_args<font_size>, METH_O, size_doc},
    {"metrics", method_args<font_metrics>, METH_O, metrics_doc},
    {"get_height", method_noargs<font_get_height>, METH_NOARGS, get_height_doc},
    {"get_descent", method_noargs<font_get_descent>, METH_NOARGS, get_descent_doc},
    {"get_ascent", method_noargs<font_get_ascent>, METH_NOARGS, get_ascent_doc},
    {"get_linesize", method_noargs<font_get_linesize>, METH_NOARGS, get_linesize_doc},
    {"set_linesize", method_args<font_set_linesize>, METH_O, set_linesize_doc},
    {"get_bold", method_noargs<font_get_bold>, METH_NOARGS, get_bold_doc},
    {"set_bold", method_args<font_set_bold>, METH_O, set_bold_doc},
    {"get_italic", method_noargs<font_get_italic>, METH_NOARGS, get_italic_doc},
    {"set_italic", method_args<font_set_italic>, METH_O, set_italic_doc},
    {"get_underline", method_noargs<font_get_underline>, METH_NOARGS, get_underline_doc},
    {"set_underline", method_args<font_set_underline>, METH_O, set_underline_doc},
    {"get_strikethrough", method_noargs<font_get_strikethrough>, METH_NOARGS,
     get_strikethrough_doc},
    {"set_strikethrough", method_args<font_set_strikethrough>, METH_O, set_strikethrough_doc},
    {"get_point_size", method_noargs<font_get_point_size>, METH_NOARGS, get_point_size_doc},
    {"set_point_size", method_args<font_set_point_size>, METH_O, set_point_size_doc},
    {"set_script", method_args<font_set_script>, METH_O, set_script_doc},
    {"set_direction", as_pycfunction(method_kwargs<font_set_direction>),
     METH_VARARGS | METH_KEYWORDS, set_direction_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef font_getset[] = {
    {"name", getter<font_name_get>, nullptr, "name -> str\nGets the font's name.", nullptr},
    {"style_name", getter<font_style_name_get>, nullptr,
     "style_name -> str\nGets the font's style_name.", nullptr},
    {"bold", getter<font_get_bold>, setter<font_bold_set>,
     "bold -> bool\nGets or sets whether the font should be rendered in (faked) bold.", nullptr},
    {"italic", getter<font_get_italic>, setter<font_italic_set>,
     "italic -> bool\nGets or sets whether the font should be rendered in (faked) italics.",
     nullptr},
    {"underline", getter<font_get_underline>, setter<font_underline_set>,
     "underline -> bool\nGets or sets whether the font should be rendered with an underline.",
     nullptr},
    {"strikethrough", getter<font_get_strikethrough>, setter<font_strikethrough_set>,
     "strikethrough -> bool\n"
     "Gets or sets whether the font should be rendered with a strikethrough.",
     nullptr},
    {"outline", getter<font_outline_get>, setter<font_outline_set>,
     "outline -> int\nGets or sets the font's outline thickness (pixels).", nullptr},
    {"align", getter<font_align_get>, setter<font_align_set>,
     "align -> int\nGets or sets how rendered text is aligned when given a wrap length.",
     nullptr},
    {"point_size", getter<font_get_point_size>, setter<font_point_size_set>,
     "point_size -> int\nGets or sets the font's point size.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(font_doc,
             "Font(filename=None, size=20)\n--\n\n" "Font(filename=None, size=20) -> Font\n"
             "Font(filename, size) -> Font\n"
             "Font(pathlib.Path, size) -> Font\n"
             "Font(object, size) -> Font\n"
             "Create a new Font object from a file.");

}  // namespace

PyTypeObject font_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.font.Font",
    .tp_basicsize = sizeof(FontObject),
    .tp_itemsize = 0,
    .tp_dealloc = font_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = font_doc,
    .tp_weaklistoffset = offsetof(FontObject, weak_refs),
    .tp_methods = font_methods,
    .tp_getset = font_getset,
    .tp_init = font_init,
    .tp_new = PyType_GenericNew,
};

bool ready_font_type() noexcept { return PyType_Ready(&font_type) == 0; }

PyObject* font_wrap(TTF_Font* ttf_font) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            if (ttf_font == nullptr) {
                raise(PyExc_RuntimeError, "unable to load font.");
            }
            // tp_new alone: a zero-filled object, construction does not run.
            Ref no_args = require(Ref::steal(PyTuple_New(0)));
            Ref obj = require(Ref::steal(font_type.tp_new(&font_type, no_args.get(), nullptr)));
            stamp(as_font(obj.get()), ttf_font, current_generation, library_life);
            return obj.release();
        },
        nullptr);
}

}  // namespace plexa::font
