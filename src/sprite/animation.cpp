// The Animation type: frames (Surfaces) with how long each shows. A sprite
// playing one takes its image from it as its group updates.
#include "plexa/api/surface.hpp"
#include "sprite_private.hpp"

#include <cmath>
#include <new>

namespace plexa::sprite {
namespace {

// A frame's duration: a finite number of seconds above zero.
double duration_argument(PyObject* obj)
{
    const double seconds = finite_number(obj, "a frame's duration");
    if (seconds <= 0) {
        raise(PyExc_ValueError, "a frame's duration must be > 0 seconds");
    }
    return seconds;
}

// PyObject_TypeCheck also accepts subclasses of Surface. The error names the offending type, cut
// to 100 characters.
void need_surface(PyObject* obj)
{
    if (!PyObject_TypeCheck(obj, api::surface_type())) {
        raise_format(PyExc_TypeError, "animation frames must be Surfaces (or (Surface, seconds) pairs), not %.100s",
                     Py_TYPE(obj)->tp_name);
    }
}

// Builds the frames tuple and the duration vector side by side. Each frame starts at 1/fps seconds
// (12 fps gives about 0.0833), a (Surface, seconds) pair overrides that, and a durations entry
// overrides both. Nothing is allocated until every frame has been checked, so a bad argument never
// leaves a half-built Animation.
PyObject* animation_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded([&]() -> PyObject* {
        static const char* keywords[] = {"frames", "fps", "durations", "loop", nullptr};
        PyObject* frames_obj = nullptr;
        PyObject* fps_obj = nullptr;
        PyObject* durations_obj = Py_None;
        int loop = 1;
        // frames is the only positional argument. fps, durations and loop are keyword-only, and
        // loop takes any object's truth value.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOp:Animation", const_cast<char**>(keywords),
                                         &frames_obj, &fps_obj, &durations_obj, &loop)) {
            throw PyErrOccurred{};
        }
        const double fps = fps_obj != nullptr ? finite_number(fps_obj, "fps") : 12.0;
        if (fps <= 0) {
            raise(PyExc_ValueError, "fps must be > 0");
        }
        // Copying into a new list accepts any iterable, such as a generator, and fixes the count
        // even if the source changes later.
        Ref items = require(Ref::steal(PySequence_List(frames_obj)));
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        if (n == 0) {
            raise(PyExc_ValueError, "an Animation needs at least one frame");
        }
        Ref durations_list;
        if (durations_obj != Py_None) {
            durations_list = require(Ref::steal(PySequence_List(durations_obj)));
            if (PyList_GET_SIZE(durations_list.get()) != n) {
                raise_format(PyExc_ValueError, "durations has %zd values for %zd frames",
                             PyList_GET_SIZE(durations_list.get()), n);
            }
        }
        Ref frames = require(Ref::steal(PyTuple_New(n)));
        std::vector<double> seconds(static_cast<std::size_t>(n), 1.0 / fps);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Held: reading a pair may run Python code that changes the list.
            Ref item = Ref::take(PyList_GET_ITEM(items.get(), i));
            PyObject* surface = item.get();
            Ref pair;
            // Only tuples and lists are read as pairs. Any other object must itself be a Surface,
            // and a pair must have exactly two items.
            if (PyTuple_Check(item.get()) || PyList_Check(item.get())) {
                pair = require(Ref::steal(PySequence_Tuple(item.get())));
                if (PyTuple_GET_SIZE(pair.get()) != 2) {
                    raise(PyExc_TypeError, "an animation frame is a Surface or a (Surface, seconds) pair");
                }
                surface = PyTuple_GET_ITEM(pair.get(), 0);
                seconds[static_cast<std::size_t>(i)] = duration_argument(PyTuple_GET_ITEM(pair.get(), 1));
            }
            need_surface(surface);
            // A pair's seconds are still validated before a durations entry replaces them.
            if (durations_list) {
                Ref d = Ref::take(PyList_GET_ITEM(durations_list.get(), i));
                seconds[static_cast<std::size_t>(i)] = duration_argument(d.get());
            }
            // SET_ITEM steals a reference, so a new one is taken. The tuple then keeps the Surface
            // alive after the pair and item are released.
            PyTuple_SET_ITEM(frames.get(), i, Py_NewRef(surface));
        }
        PyObject* obj = require(type->tp_alloc(type, 0));
        AnimationObject* a = animation_of(obj);
        // tp_alloc returns raw memory, so the vector is constructed in place. animation_dealloc
        // destroys it explicitly to match.
        new (&a->durations) std::vector<double>(std::move(seconds));
        a->frames = frames.release();
        a->loop = loop != 0;
        return obj;
    }, nullptr);
}

// frames is the only Python reference the object holds. The durations are plain doubles.
int animation_traverse(PyObject* self, visitproc visit, void* arg) noexcept
{
    Py_VISIT(animation_of(self)->frames);
    return 0;
}

int animation_clear(PyObject* self) noexcept
{
    // Leaves frames null. get_frames then reports None, and advance_animation stops playing the
    // animation.
    Py_CLEAR(animation_of(self)->frames);
    return 0;
}

void animation_dealloc(PyObject* self) noexcept
{
    PyObject_GC_UnTrack(self);
    AnimationObject* a = animation_of(self);
    if (a->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    (void)animation_clear(self);
    // Matches the placement new in animation_new. It runs after the frames are released, and
    // tp_free does not run destructors.
    a->durations.~vector();
    Py_TYPE(self)->tp_free(self);
}

// len() counts the durations, which always match the frame count set in animation_new, even after
// clearing has dropped the frames.
Py_ssize_t animation_length(PyObject* self) noexcept
{
    return static_cast<Py_ssize_t>(animation_of(self)->durations.size());
}

PyObject* get_frames(PyObject* self)
{
    PyObject* frames = animation_of(self)->frames;
    return Py_NewRef(frames != nullptr ? frames : Py_None);
}

PyObject* get_durations(PyObject* self)
{
    const std::vector<double>& d = animation_of(self)->durations;
    // A new tuple is built on every access, so changing it cannot alter the animation.
    Ref out = require(Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(d.size()))));
    for (std::size_t i = 0; i < d.size(); ++i) {
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), require(PyFloat_FromDouble(d[i])));
    }
    return out.release();
}

PyObject* get_duration(PyObject* self)
{
    // The sum of all durations: six frames at 12 fps give 0.5 seconds.
    double total = 0;
    for (const double d : animation_of(self)->durations) {
        total += d;
    }
    return require(PyFloat_FromDouble(total));
}

PyObject* get_loop(PyObject* self) { return boolean(animation_of(self)->loop); }

PyGetSetDef animation_getset[] = {
    {"frames", getter<get_frames>, nullptr, "The frames, a tuple of Surfaces.", nullptr},
    {"durations", getter<get_durations>, nullptr, "Seconds each frame shows, a tuple of floats.", nullptr},
    {"duration", getter<get_duration>, nullptr, "Seconds of one run through every frame.", nullptr},
    {"loop", getter<get_loop>, nullptr,
     "True: starts again after the last frame; False: stops on it and posts \"animation_end\".", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods animation_as_sequence = {
    .sq_length = animation_length,
};

PyDoc_STRVAR(animation_doc,
             "Animation(frames, *, fps=12.0, durations=None, loop=True)\n--\n\n"
             "Frames (Surfaces, or (Surface, seconds) pairs) shown one after the other: each for\n"
             "1/fps seconds unless durations or its pair says otherwise. A sprite plays it with\n"
             "sprite.play(animation) or sprite.animation = animation.");

}  // namespace

PyTypeObject animation_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.sprite.Animation",
    .tp_basicsize = sizeof(AnimationObject),
    .tp_dealloc = animation_dealloc,
    .tp_as_sequence = &animation_as_sequence,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = animation_doc,
    .tp_traverse = animation_traverse,
    .tp_clear = animation_clear,
    .tp_weaklistoffset = offsetof(AnimationObject, weakrefs),
    .tp_getset = animation_getset,
    .tp_new = animation_new,
    .tp_free = PyObject_GC_Del,
};

// Switches a sprite to an animation, or stops it on None, and resets the frame, time and ended
// flag. The new reference is taken before the old one is dropped, so restarting the animation the
// sprite already plays cannot free it in between. A real animation shows its first frame at once,
// without waiting for the next update.
void start_animation(SpriteObject* s, PyObject* animation)
{
    PyObject* old = s->animation;
    s->animation = animation == Py_None ? nullptr : Py_NewRef(animation);
    s->frame = 0;
    s->frame_time = 0;
    s->animation_ended = false;
    if (s->animation != nullptr) {
        PyObject* first = PyTuple_GET_ITEM(animation_of(s->animation)->frames, 0);
        PyObject* image = s->image;
        s->image = Py_NewRef(first);
        Py_XDECREF(image);
    }
    Py_XDECREF(old);
}

// Adds dt to the time spent on the current frame and steps through as many frames as that time
// covers, then swaps the sprite's image if the frame changed. For a non-looping animation,
// reaching the end of the last frame posts an event once.
void advance_animation(SpriteObject* s, double dt)
{
    if (s->animation == nullptr || s->animation_ended || animation_of(s->animation)->frames == nullptr) {
        return;
    }
    // Held: posting the end event runs Python code.
    Ref animation = Ref::take(s->animation);
    AnimationObject* a = animation_of(animation.get());
    const std::vector<double>& durations = a->durations;
    const auto n = static_cast<Py_ssize_t>(durations.size());
    // Clamps a stored frame index that is beyond this animation's last frame to its last index.
    Py_ssize_t frame = s->frame < n ? s->frame : n - 1;
    double t = s->frame_time + dt;
    bool ended = false;
    // Only looping runs wrap: durations 0.1, 0.2 and 0.3 sum to 0.6, so a t of 1.45 on frame 0
    // becomes fmod(1.45, 0.6) = 0.25. The loop below then moves to frame 1 with 0.15 left.
    // Subtracting whole runs from the current frame is exact, since every run lasts the same
    // total.
    if (a->loop) {
        // A long step skips whole runs at once.
        double total = 0;
        for (const double d : durations) {
            total += d;
        }
        if (t >= total) {
            t = std::fmod(t, total);
        }
    }
    // A non-looping animation stops on its last frame with t pinned to that frame's duration. It
    // sets ended so that later calls return early.
    while (t >= durations[static_cast<std::size_t>(frame)]) {
        if (frame + 1 == n && !a->loop) {
            t = durations[static_cast<std::size_t>(frame)];
            ended = true;
            break;
        }
        t -= durations[static_cast<std::size_t>(frame)];
        // The modulo takes a looping animation from the last frame back to frame 0.
        frame = (frame + 1) % n;
    }
    s->frame = frame;
    s->frame_time = t;
    PyObject* wanted = PyTuple_GET_ITEM(a->frames, frame);
    // The image is replaced only when it differs, so most updates leave reference counts alone.
    if (s->image != wanted) {
        PyObject* image = s->image;
        s->image = Py_NewRef(wanted);
        Py_XDECREF(image);
    }
    if (ended) {
        // Set before the event is posted, so Python code run by post that updates the sprite again
        // finds it ended and does nothing.
        s->animation_ended = true;
        // Looked up on the first end event only, then reused by every later one.
        static PyObject* post = nullptr;
        if (post == nullptr) {
            Ref module = require(Ref::steal(PyImport_ImportModule("plexa.event")));
            // Kept for the life of the process, as the module is.
            post = require(PyObject_GetAttrString(module.get(), "post"));
        }
        Ref type = require(Ref::steal(PyUnicode_FromString("animation_end")));
        Ref fields = require(Ref::steal(PyDict_New()));
        // Makes the call post("animation_end", sprite=s). The sprite goes in as a keyword field,
        // and post's result is discarded.
        require_status(PyDict_SetItemString(fields.get(), "sprite", reinterpret_cast<PyObject*>(s)));
        Ref args = require(Ref::steal(PyTuple_Pack(1, type.get())));
        Ref result = require(Ref::steal(PyObject_Call(post, args.get(), fields.get())));
    }
}

}  // namespace plexa::sprite
