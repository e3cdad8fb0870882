// Label: a Sprite whose image is text. It renders through Font.render again
// only when its text, colour, background, wrap length or font changed, at
// the next draw or image read; an unchanged label costs only its blit. The
// type subclasses the sprite module's Sprite, so it is made on first use.
#include "plexa/api/color.hpp"
#include "plexa/api/sprite.hpp"
#include "plexa/api/surface.hpp"
#include "font_private.hpp"

#include <climits>

namespace plexa::font {
namespace {

// The Sprite part comes first, so one pointer serves both Sprite's slots and Label's fields. When
// dirty is true, label_refresh renders the image again before its next use.
struct LabelObject {
    sprite::SpriteObject sprite;
    PyObject* font;
    PyObject* text;
    PyObject* color;       // an (r, g, b, a) tuple
    PyObject* background;  // an (r, g, b, a) tuple, or null
    int wraplength;
    bool dirty;
};

// The cast holds only for objects of label_type or a subclass of it.
LabelObject* label_of(PyObject* o) noexcept { return reinterpret_cast<LabelObject*>(o); }

// Stays null until font_getattr first builds the type on a lookup of plexa.font.Label.
PyTypeObject* label_type = nullptr;

// A colour as an (r, g, b, a) tuple, so that equal colours compare equal
// however they were written.
Ref color_tuple(PyObject* value)
{
    // On failure color_to_rgba returns 0 with a Python error set, and the error is rethrown.
    Uint8 rgba[4] = {0, 0, 0, 255};
    if (api::color_to_rgba(value, rgba, api::color_accept_all) == 0) {
        throw PyErrOccurred{};
    }
    return require(Ref::steal(Py_BuildValue("(iiii)", rgba[0], rgba[1], rgba[2], rgba[3])));
}

// Replaces *field with value (a new reference, or null) and marks the label
// for rendering when the value differs.
void replace(LabelObject* l, PyObject** field, Ref value)
{
    PyObject* old = *field;
    // The same object, or null replacing null, is no change and does not mark the label dirty.
    if (old == value.get()) {
        return;
    }
    // The equality test may run Python __eq__ code, and a negative result is an error. Equal
    // values keep the old object and skip re-rendering, so setting color to an equal tuple costs
    // nothing.
    if (old != nullptr && value) {
        const int same = PyObject_RichCompareBool(old, value.get(), Py_EQ);
        if (same < 0) {
            throw PyErrOccurred{};
        }
        if (same != 0) {
            return;
        }
    }
    *field = value.release();
    Py_XDECREF(old);
    l->dirty = true;
}

void set_font(LabelObject* l, PyObject* value)
{
    // PyObject_TypeCheck also accepts Font subclasses.
    if (!PyObject_TypeCheck(value, &font_type)) {
        raise_format(PyExc_TypeError, "font must be a Font, not %.100s", Py_TYPE(value)->tp_name);
    }
    // Only identity counts here. Changing the settings of the same Font object does not mark the
    // label dirty, while a different Font with equal settings does.
    if (value != l->font) {
        PyObject* old = l->font;
        l->font = Py_NewRef(value);
        Py_XDECREF(old);
        l->dirty = true;
    }
}

void set_text(LabelObject* l, PyObject* value)
{
    if (!PyUnicode_Check(value)) {
        raise_format(PyExc_TypeError, "text must be a str, not %.100s", Py_TYPE(value)->tp_name);
    }
    // Ref::take adds a reference for replace to own. An equal str keeps the old object.
    replace(l, &l->text, Ref::take(value));
}

void set_background(LabelObject* l, PyObject* value)
{
    // None clears the field to null, which refresh later passes to render as None. Any other value
    // is normalised to a tuple first.
    replace(l, &l->background, value == Py_None ? Ref{} : color_tuple(value));
}

int wraplength_argument(PyObject* value)
{
    // A -1 only counts as an error when an exception is set. A real -1 is then rejected by the
    // range check, and the INT_MAX bound matters where long is wider than int.
    const long w = PyLong_AsLong(value);
    if (w == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (w < 0 || w > INT_MAX) {
        raise(PyExc_ValueError, "wraplength must be 0 (no wrapping) or a positive width in pixels");
    }
    return static_cast<int>(w);
}

// label_init installs this as the sprite's refresh hook. It does nothing when the label is clean,
// or when font is null, as after label_clear.
int label_refresh(PyObject* self) noexcept
{
    return guarded([&] {
        LabelObject* l = label_of(self);
        if (!l->dirty || l->font == nullptr) {
            return 0;
        }
        // Held: rendering may run Python code that changes the label.
        Ref font = Ref::take(l->font);
        Ref text = Ref::take(l->text);
        Ref color = Ref::take(l->color);
        // A null background is passed as None. Antialias is always True.
        Ref background = Ref::take(l->background != nullptr ? l->background : Py_None);
        Ref wrap = require(Ref::steal(PyLong_FromLong(l->wraplength)));
        Ref image = require(Ref::steal(PyObject_CallMethod(font.get(), "render", "OOOOO", text.get(), Py_True,
                                                           color.get(), background.get(), wrap.get())));
        // render can be overridden in a Font subclass, so its result is checked before it becomes
        // the sprite's image.
        if (!PyObject_TypeCheck(image.get(), api::surface_type())) {
            raise(PyExc_TypeError, "Font.render did not return a Surface");
        }
        PyObject* old = l->sprite.image;
        l->sprite.image = image.release();
        Py_XDECREF(old);
        // dirty is cleared only on success. After any failure the label stays dirty and the next
        // refresh tries again.
        l->dirty = false;
        return 0;
    }, -1);
}

int label_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded([&] {
        // Label's own arguments first; the rest go to Sprite.__init__.
        static const char* names[] = {"font", "text", "color", "position", "anchor", "background", "wraplength"};
        // given follows names: 0 font, 1 text, 2 color, 3 position, 4 anchor, 5 background, 6
        // wraplength. Only the first three can be positional.
        PyObject* given[7] = {};
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        if (nargs > 3) {
            raise_format(PyExc_TypeError, "Label() takes at most 3 positional arguments (%zd given)", nargs);
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            given[i] = PyTuple_GET_ITEM(args, i);
        }
        // kwargs is copied so that removing Label's keys leaves the caller's dict untouched. What
        // remains goes on to Sprite.__init__.
        Ref rest = require(Ref::steal(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New()));
        // Held while the others are read: their conversions may run Python code.
        Ref held[7];
        for (int i = 0; i < 7; ++i) {
            // The lookup returns a borrowed reference, and held keeps it alive after the key is
            // deleted. For example, Label(f, "hi", text="x") fails here with multiple values for
            // 'text'.
            PyObject* found = PyDict_GetItemString(rest.get(), names[i]);
            if (found != nullptr) {
                if (given[i] != nullptr) {
                    raise_format(PyExc_TypeError, "Label() got multiple values for argument '%s'", names[i]);
                }
                given[i] = found;
                held[i] = Ref::take(found);
                require_status(PyDict_DelItemString(rest.get(), names[i]));
            }
        }
        if (given[0] == nullptr) {
            raise(PyExc_TypeError, "Label() missing required argument 'font' (pos 1)");
        }
        LabelObject* l = label_of(self);
        set_font(l, given[0]);
        Ref empty = require(Ref::steal(PyUnicode_FromString("")));
        set_text(l, given[1] != nullptr ? given[1] : empty.get());
        Ref white = require(Ref::steal(Py_BuildValue("(iii)", 255, 255, 255)));
        // The default white goes through the same conversion as a colour that is given.
        replace(l, &l->color, color_tuple(given[2] != nullptr ? given[2] : white.get()));
        set_background(l, given[5] != nullptr ? given[5] : Py_None);
        l->wraplength = given[6] != nullptr ? wraplength_argument(given[6]) : 0;
        Ref anchor = require(Ref::steal(PyUnicode_FromString("topleft")));
        // The anchor defaults to "topleft" and is written into the remaining keywords, so Sprite
        // receives it as a keyword argument.
        require_status(PyDict_SetItemString(rest.get(), "anchor", given[4] != nullptr ? given[4] : anchor.get()));
        Ref origin = require(Ref::steal(Py_BuildValue("(dd)", 0.0, 0.0)));
        // Sprite.__init__ gets two positional arguments: None, then the position, which defaults
        // to (0.0, 0.0).
        Ref sprite_args = require(Ref::steal(PyTuple_Pack(2, Py_None, given[3] != nullptr ? given[3] : origin.get())));
        // dirty is forced true even when replace found every value unchanged, as on a second
        // __init__ with the same arguments, so the first draw always renders.
        l->dirty = true;
        l->sprite.refresh = label_refresh;
        return require_status(api::sprite_type()->tp_init(self, sprite_args.get(), rest.get()));
    }, -1);
}

// Visits the type, which instances of a heap type reference, and the font, then lets Sprite visit
// its own fields.
int label_traverse(PyObject* self, visitproc visit, void* arg) noexcept
{
    LabelObject* l = label_of(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(l->font);
    return api::sprite_type()->tp_traverse(self, visit, arg);
}

// Once cleared, font is null, so any later label_refresh returns without rendering.
int label_clear(PyObject* self) noexcept
{
    LabelObject* l = label_of(self);
    Py_CLEAR(l->font);
    Py_CLEAR(l->text);
    Py_CLEAR(l->color);
    Py_CLEAR(l->background);
    return api::sprite_type()->tp_clear(self);
}

void label_dealloc(PyObject* self) noexcept
{
    // The type is saved before the instance is freed and released last. Instances of a heap type
    // hold a reference to it, and the type must outlive the free.
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first, so the collector never traverses a half-cleared object.
    PyObject_GC_UnTrack(self);
    LabelObject* l = label_of(self);
    Py_CLEAR(l->font);
    Py_CLEAR(l->text);
    Py_CLEAR(l->color);
    Py_CLEAR(l->background);
    // Sprite's dealloc untracks again (harmless), clears and frees.
    api::sprite_type()->tp_dealloc(self);
    Py_DECREF(type);
}

// Each getter returns None for a field that label_clear has already emptied.
PyObject* get_font(PyObject* self) { return Py_NewRef(label_of(self)->font ? label_of(self)->font : Py_None); }
PyObject* get_text(PyObject* self) { return Py_NewRef(label_of(self)->text ? label_of(self)->text : Py_None); }
PyObject* get_color(PyObject* self) { return Py_NewRef(label_of(self)->color ? label_of(self)->color : Py_None); }

PyObject* get_background(PyObject* self)
{
    return Py_NewRef(label_of(self)->background ? label_of(self)->background : Py_None);
}

PyObject* get_wraplength(PyObject* self) { return require(PyLong_FromLong(label_of(self)->wraplength)); }

// A null value means a del statement, which every Label setter rejects.
void need_value(PyObject* value, const char* name)
{
    if (value == nullptr) {
        raise_format(PyExc_AttributeError, "%s cannot be deleted", name);
    }
}

int put_font(PyObject* self, PyObject* value)
{
    need_value(value, "font");
    set_font(label_of(self), value);
    return 0;
}

int put_text(PyObject* self, PyObject* value)
{
    need_value(value, "text");
    set_text(label_of(self), value);
    return 0;
}

int put_color(PyObject* self, PyObject* value)
{
    need_value(value, "color");
    LabelObject* l = label_of(self);
    replace(l, &l->color, color_tuple(value));
    return 0;
}

int put_background(PyObject* self, PyObject* value)
{
    need_value(value, "background");
    set_background(label_of(self), value);
    return 0;
}

int put_wraplength(PyObject* self, PyObject* value)
{
    need_value(value, "wraplength");
    LabelObject* l = label_of(self);
    const int w = wraplength_argument(value);
    // This compares plain ints with no Python code. Only a different width marks the label dirty.
    if (w != l->wraplength) {
        l->wraplength = w;
        l->dirty = true;
    }
    return 0;
}

PyGetSetDef label_getset[] = {
    {"font", getter<get_font>, setter<put_font>, "The Font the text renders with.", nullptr},
    {"text", getter<get_text>, setter<put_text>, "The text shown.", nullptr},
    {"color", getter<get_color>, setter<put_color>, "The text's colour, as (r, g, b, a).", nullptr},
    {"background", getter<get_background>, setter<put_background>,
     "The colour behind the text as (r, g, b, a), or None: transparent.", nullptr},
    {"wraplength", getter<get_wraplength>, setter<put_wraplength>,
     "Width in pixels the text wraps at; 0: no wrapping.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(label_doc,
             "Label(font, text=\"\", color=(255, 255, 255), *, position=(0.0, 0.0), anchor=\"topleft\", "
             "background=None, wraplength=0, **sprite_options)\n--\n\n"
             "A Sprite whose image is text rendered by font.render: again only when text, color,\n"
             "background, wraplength or font change (at the next draw or image read), never for an\n"
             "unchanged value. sprite_options are Sprite's (angle, scale, alpha, layer, ...).");

// Label's own slots. Any slot not listed here, such as tp_new, is inherited from the Sprite base
// that is given at creation.
PyType_Slot label_slots[] = {
    {Py_tp_doc, const_cast<char*>(label_doc)},
    {Py_tp_init, reinterpret_cast<void*>(label_init)},
    {Py_tp_traverse, reinterpret_cast<void*>(label_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(label_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(label_dealloc)},
    {Py_tp_getset, label_getset},
    {0, nullptr},
};

// basicsize covers the Sprite part plus Label's fields. HAVE_GC is set because the label holds
// object references and takes part in the cycle collector.
PyType_Spec label_spec = {
    .name = "plexa.font.Label",
    .basicsize = static_cast<int>(sizeof(LabelObject)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .slots = label_slots,
};

}  // namespace

// As the module's __getattr__, this runs only for names missing from the module dict. After the
// first lookup, Label is added to the module, so later accesses find it directly, and the sprite
// module is imported only then.
PyObject* font_getattr(PyObject* module, PyObject* name)
{
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "Label") == 0) {
        if (label_type == nullptr) {
            import_table(api::sprite_table);
            // Failure of import_table is detected through PyErr_Occurred.
            if (PyErr_Occurred()) {
                throw PyErrOccurred{};
            }
            PyObject* base = reinterpret_cast<PyObject*>(api::sprite_type());
            // Kept for the life of the process, like the static types.
            label_type = reinterpret_cast<PyTypeObject*>(require(PyType_FromModuleAndSpec(module, &label_spec, base)));
        }
        PyObject* type = reinterpret_cast<PyObject*>(label_type);
        // PyModule_AddObjectRef takes its own reference, so the new reference returned below
        // belongs to the caller.
        require_status(PyModule_AddObjectRef(module, "Label", type));
        return Py_NewRef(type);
    }
    raise_format(PyExc_AttributeError, "module 'plexa.font' has no attribute '%U'", name);
}

}  // namespace plexa::font
