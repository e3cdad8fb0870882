// The Camera type: which world point a view shows at its anchor, and at
// what zoom. Group.draw and Particles.draw take one.
#include "sprite_private.hpp"

#include <cmath>
#include <new>

namespace plexa::sprite {

// Each time, the size comes from the camera's own size if set, else from the draw target. A named
// anchor, such as "center", becomes fractions of that size: fractions 0.5 and 0.5 on an 800×600
// view give (400, 300). A negative code means a custom point, already stored in screen pixels.
View camera_view(const CameraObject* camera, double target_w, double target_h) noexcept
{
    View v;
    v.x = camera->x;
    v.y = camera->y;
    v.zoom = camera->zoom;
    const double w = camera->has_size ? camera->w : target_w;
    const double h = camera->has_size ? camera->h : target_h;
    if (camera->anchor >= 0) {
        double fx = 0;
        double fy = 0;
        anchor_fractions(camera->anchor, fx, fy);
        v.anchor_x = fx * w;
        v.anchor_y = fy * h;
    } else {
        v.anchor_x = camera->anchor_x;
        v.anchor_y = camera->anchor_y;
    }
    return v;
}

// Records the size of the last target drawn on, so to_screen and to_world work on a camera with no
// size of its own.
void note_target(CameraObject* camera, double target_w, double target_h) noexcept
{
    camera->has_last = true;
    camera->last_w = target_w;
    camera->last_h = target_h;
}

namespace {

// Zoom must be above zero because to_world divides by it.
double zoom_argument(PyObject* obj)
{
    const double zoom = finite_number(obj, "zoom");
    if (zoom <= 0) {
        raise(PyExc_ValueError, "zoom must be > 0");
    }
    return zoom;
}

// tp_alloc zeroes the object, so the position is (0, 0) and there is no size. Zoom 1 and the
// center anchor are set here, so these defaults hold even if a subclass never calls __init__.
PyObject* camera_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) noexcept
{
    return guarded([&]() -> PyObject* {
        PyObject* obj = require(type->tp_alloc(type, 0));
        CameraObject* c = camera_of(obj);
        c->zoom = 1;
        c->anchor = center_anchor;
        return obj;
    }, nullptr);
}

// None makes the view follow each target's size. A zero width or height is allowed, but a negative
// one is not.
void set_size(CameraObject* c, PyObject* value)
{
    if (value == Py_None) {
        c->has_size = false;
        return;
    }
    double w = 0;
    double h = 0;
    finite_pair(value, "size", w, h);
    if (w < 0 || h < 0) {
        raise(PyExc_ValueError, "size must not be negative");
    }
    c->has_size = true;
    c->w = w;
    c->h = h;
}

int camera_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded([&] {
        static const char* keywords[] = {"position", "zoom", "anchor", "size", nullptr};
        PyObject* position = nullptr;
        PyObject* zoom = nullptr;
        PyObject* anchor = nullptr;
        PyObject* size = Py_None;
        // position may be positional; zoom, anchor and size are keyword-only.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$OOO:Camera", const_cast<char**>(keywords), &position,
                                         &zoom, &anchor, &size)) {
            throw PyErrOccurred{};
        }
        CameraObject* c = camera_of(self);
        // Omitted arguments keep the current values. size is the exception: it defaults to None,
        // so calling __init__ again without it drops any fixed size.
        if (position != nullptr) {
            finite_pair(position, "position", c->x, c->y);
        }
        if (zoom != nullptr) {
            c->zoom = zoom_argument(zoom);
        }
        if (anchor != nullptr) {
            // anchor_argument writes a custom point into anchor_x and anchor_y and returns the
            // anchor code.
            c->anchor = anchor_argument(anchor, "anchor", c->anchor_x, c->anchor_y);
        }
        set_size(c, size);
        return 0;
    }, -1);
}

// The instance __dict__ is the only Python reference a Camera holds.
int camera_traverse(PyObject* self, visitproc visit, void* arg) noexcept
{
    Py_VISIT(camera_of(self)->dict);
    return 0;
}

int camera_clear(PyObject* self) noexcept
{
    Py_CLEAR(camera_of(self)->dict);
    return 0;
}

void camera_dealloc(PyObject* self) noexcept
{
    PyObject_GC_UnTrack(self);
    if (camera_of(self)->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    (void)camera_clear(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject* get_position(PyObject* self)
{
    return require(Py_BuildValue("(dd)", camera_of(self)->x, camera_of(self)->y));
}

int put_position(PyObject* self, PyObject* value)
{
    need_value(value, "position");
    // The pair is parsed into locals, so a bad value leaves the position unchanged.
    double x = 0;
    double y = 0;
    finite_pair(value, "position", x, y);
    camera_of(self)->x = x;
    camera_of(self)->y = y;
    return 0;
}

PyObject* get_zoom(PyObject* self) { return require(PyFloat_FromDouble(camera_of(self)->zoom)); }

int put_zoom(PyObject* self, PyObject* value)
{
    need_value(value, "zoom");
    camera_of(self)->zoom = zoom_argument(value);
    return 0;
}

PyObject* get_anchor(PyObject* self)
{
    const CameraObject* c = camera_of(self);
    return anchor_value(c->anchor, c->anchor_x, c->anchor_y);
}

int put_anchor(PyObject* self, PyObject* value)
{
    need_value(value, "anchor");
    CameraObject* c = camera_of(self);
    // Copies are used so a failing parse leaves the stored custom point as it was.
    double ax = c->anchor_x;
    double ay = c->anchor_y;
    c->anchor = anchor_argument(value, "anchor", ax, ay);
    c->anchor_x = ax;
    c->anchor_y = ay;
    return 0;
}

PyObject* get_size(PyObject* self)
{
    const CameraObject* c = camera_of(self);
    if (!c->has_size) {
        return none();
    }
    return require(Py_BuildValue("(dd)", c->w, c->h));
}

int put_size(PyObject* self, PyObject* value)
{
    need_value(value, "size");
    set_size(camera_of(self), value);
    return 0;
}

PyObject* camera_move(PyObject* self, PyObject* args)
{
    PyObject* dx_obj = nullptr;
    PyObject* dy_obj = nullptr;
    if (!PyArg_ParseTuple(args, "OO:move", &dx_obj, &dy_obj)) {
        throw PyErrOccurred{};
    }
    const double dx = finite_number(dx_obj, "dx");
    const double dy = finite_number(dy_obj, "dy");
    CameraObject* c = camera_of(self);
    // Two finite values can still add up to infinity (1e308 + 1e308), so the sum is checked before
    // the camera is changed.
    const double x = c->x + dx;
    const double y = c->y + dy;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        raise(PyExc_ValueError, "the camera would move beyond the float range");
    }
    c->x = x;
    c->y = y;
    return none();
}

// The view the conversions use: the camera's size, else the last target's.
View conversion_view(const CameraObject* c)
{
    // If the camera has a size, camera_view ignores last_w and last_h. Otherwise they must come
    // from an earlier draw.
    if (!c->has_size && !c->has_last) {
        raise(PyExc_ValueError, "the camera has no size and has not drawn yet: give it a size");
    }
    return camera_view(c, c->last_w, c->last_h);
}

PyObject* camera_to_screen(PyObject* self, PyObject* point)
{
    double x = 0;
    double y = 0;
    finite_pair(point, "point", x, y);
    const View v = conversion_view(camera_of(self));
    // For a position of (100, 50), zoom 2 and anchor (400, 300), world point (110, 50) maps to
    // (2·10 + 400, 2·0 + 300) = (420, 300).
    return require(Py_BuildValue("(dd)", v.zoom * (x - v.x) + v.anchor_x, v.zoom * (y - v.y) + v.anchor_y));
}

PyObject* camera_to_world(PyObject* self, PyObject* point)
{
    double x = 0;
    double y = 0;
    finite_pair(point, "point", x, y);
    const View v = conversion_view(camera_of(self));
    // This undoes to_screen. With the same camera, (420, 300) gives (20 / 2 + 100, 0 / 2 + 50) =
    // (110, 50).
    return require(Py_BuildValue("(dd)", (x - v.anchor_x) / v.zoom + v.x, (y - v.anchor_y) / v.zoom + v.y));
}

PyObject* camera_repr(PyObject* self) noexcept
{
    return guarded([&] {
        const CameraObject* c = camera_of(self);
        // The values are boxed as Python floats so %R prints them as Python would. The anchor and
        // size are not shown.
        Ref x = require(Ref::steal(PyFloat_FromDouble(c->x)));
        Ref y = require(Ref::steal(PyFloat_FromDouble(c->y)));
        Ref zoom = require(Ref::steal(PyFloat_FromDouble(c->zoom)));
        return PyUnicode_FromFormat("Camera((%R, %R), zoom=%R)", x.get(), y.get(), zoom.get());
    }, nullptr);
}

PyGetSetDef camera_getset[] = {
    {"position", getter<get_position>, setter<put_position>,
     "(x, y): the world point shown at the view's anchor.", nullptr},
    {"zoom", getter<get_zoom>, setter<put_zoom>, "Screen pixels per world pixel (> 0).", nullptr},
    {"anchor", getter<get_anchor>, setter<put_anchor>,
     "Where in the view position appears: a Rect point name or (x, y) in screen pixels.", nullptr},
    {"size", getter<get_size>, setter<put_size>,
     "(w, h) of the view in screen pixels, or None: the target's size at each draw.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(move_doc, "move($self, dx, dy, /)\n--\n\nmove(dx, dy) -> None\nMove the camera by (dx, dy) world pixels.");
PyDoc_STRVAR(to_screen_doc, "to_screen($self, point, /)\n--\n\nto_screen(point) -> (x, y)\n"
                            "Where a world point appears in the view (its size, or the last target drawn on).");
PyDoc_STRVAR(to_world_doc, "to_world($self, point, /)\n--\n\nto_world(point) -> (x, y)\n"
                           "The world point shown at a screen point: the inverse of to_screen.");

PyMethodDef camera_methods[] = {
    {"move", method_args<camera_move>, METH_VARARGS, move_doc},
    {"to_screen", method_args<camera_to_screen>, METH_O, to_screen_doc},
    {"to_world", method_args<camera_to_world>, METH_O, to_world_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(camera_doc, "Camera(position=(0.0, 0.0), *, zoom=1.0, anchor=\"center\", size=None)\n--\n\n"
                         "A view of the world: the world point position is shown at the view's anchor,\n"
                         "zoom screen pixels per world pixel.");

}  // namespace

// Subclasses are allowed, and tp_dictoffset gives each instance a __dict__. That is why the dict
// is traversed and cleared for the garbage collector.
PyTypeObject camera_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.sprite.Camera",
    .tp_basicsize = sizeof(CameraObject),
    .tp_dealloc = camera_dealloc,
    .tp_repr = camera_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = camera_doc,
    .tp_traverse = camera_traverse,
    .tp_clear = camera_clear,
    .tp_weaklistoffset = offsetof(CameraObject, weakrefs),
    .tp_methods = camera_methods,
    .tp_getset = camera_getset,
    .tp_dictoffset = offsetof(CameraObject, dict),
    .tp_init = camera_init,
    .tp_new = camera_new,
    .tp_free = PyObject_GC_Del,
};

}  // namespace plexa::sprite
