// plexa.audio.Capture: the final mix, copied as the device plays it into
// memory allocated when the capture starts. SDL_mixer's post-mix hook runs on
// its audio thread, holding the audio lock: it only copies and publishes a
// count, so it never allocates, locks the interpreter or runs Python.
#include "audio_private.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace plexa::audio {
namespace {

// A test or a recording session, not an archive: past an hour the
// up-front buffer is a mistake rather than a plan.
constexpr double max_capture_seconds = 3600.0;

struct CaptureObject {
    PyObject_HEAD
    Uint8* data;          // capacity bytes, allocated at the start
    std::size_t capacity;  // whole frames' bytes
    // Bytes recorded: written by the audio thread (release) while tapped,
    // read on ours (acquire), so the bytes below it are complete.
    std::size_t used;
    std::size_t frame_bytes;
    Py_ssize_t itemsize;
    const char* format;  // buffer format: "h", "i" or "f"
    int channels;
    bool tapped;  // in the set the audio thread copies into
};

CaptureObject* as_capture(PyObject* obj) noexcept { return reinterpret_cast<CaptureObject*>(obj); }

std::size_t recorded(CaptureObject* self) noexcept
{
    return std::atomic_ref<std::size_t>(self->used).load(std::memory_order_acquire);
}

// The captures the audio thread copies into, made on our thread and never
// changed once handed over; each change hands over a new one.
struct Tap {
    std::vector<CaptureObject*> captures;
};

Tap* current_tap = nullptr;

void SDLCALL copy_mix(void* udata, Uint8* stream, int len) noexcept
{
    const Tap* tap = static_cast<const Tap*>(udata);
    for (CaptureObject* capture : tap->captures) {
        std::atomic_ref<std::size_t> used(capture->used);
        const std::size_t at = used.load(std::memory_order_relaxed);
        const std::size_t n = std::min(static_cast<std::size_t>(len), capture->capacity - at);
        if (n > 0) {
            std::memcpy(capture->data + at, stream, n);
            used.store(at + n, std::memory_order_release);
        }
    }
}

// Hands the audio thread the tapped captures; the hook is swapped under
// SDL_mixer's audio lock, so once this returns no mix uses the old set.
void retap(std::vector<CaptureObject*> captures)
{
    Tap* next = captures.empty() ? nullptr : new Tap{std::move(captures)};
    Mix_SetPostMix(next != nullptr ? copy_mix : nullptr, next);
    delete std::exchange(current_tap, next);
}

void untap(CaptureObject* self) noexcept
{
    if (!self->tapped) {
        return;
    }
    self->tapped = false;
    std::vector<CaptureObject*> rest;
    try {
        rest = current_tap->captures;
        std::erase(rest, self);
        retap(std::move(rest));
    } catch (...) {
        // Without memory for the new set, nothing is tapped any more.
        Mix_SetPostMix(nullptr, nullptr);
        for (CaptureObject* other : current_tap->captures) {
            other->tapped = false;
        }
        delete std::exchange(current_tap, nullptr);
    }
}

void capture_dealloc(PyObject* obj) noexcept
{
    CaptureObject* self = as_capture(obj);
    untap(self);
    SDL_free(self->data);
    Py_TYPE(obj)->tp_free(obj);
}

PyObject* get_frames(PyObject* self)
{
    CaptureObject* capture = as_capture(self);
    return PyLong_FromSize_t(recorded(capture) / capture->frame_bytes);
}

PyObject* get_full(PyObject* self)
{
    CaptureObject* capture = as_capture(self);
    return boolean(recorded(capture) == capture->capacity);
}

PyObject* get_samples(PyObject* self) { return PyMemoryView_FromObject(self); }

PyDoc_STRVAR(stop_doc,
    "stop($self)\n--\n\nStop recording; what was recorded stays. Stopping twice does nothing.");

PyObject* capture_stop(PyObject* self)
{
    untap(as_capture(self));
    return none();
}

PyObject* capture_enter(PyObject* self) { return Py_NewRef(self); }

PyObject* capture_exit(PyObject* self, PyObject* /*args*/)
{
    untap(as_capture(self));
    return none();
}

// Each export has its own shape: the count grows between exports.
struct Layout {
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
};

int capture_getbuffer(PyObject* obj, Py_buffer* view, int flags) noexcept
{
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "a Capture's samples are read-only");
        view->obj = nullptr;
        return -1;
    }
    CaptureObject* self = as_capture(obj);
    const std::size_t frames = recorded(self) / self->frame_bytes;
    auto* layout = static_cast<Layout*>(PyMem_Malloc(sizeof(Layout)));
    if (layout == nullptr) {
        PyErr_NoMemory();
        view->obj = nullptr;
        return -1;
    }
    const auto length = static_cast<Py_ssize_t>(frames * self->frame_bytes);
    if (PyBuffer_FillInfo(view, obj, self->data, length, 1, flags) < 0) {
        PyMem_Free(layout);
        return -1;
    }
    *layout = Layout{{static_cast<Py_ssize_t>(frames), self->channels},
                     {static_cast<Py_ssize_t>(self->frame_bytes), self->itemsize}};
    view->internal = layout;
    view->itemsize = self->itemsize;
    view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>(self->format) : nullptr;
    if ((flags & PyBUF_ND) == PyBUF_ND) {
        view->ndim = 2;
        view->shape = layout->shape;
    }
    if ((flags & PyBUF_STRIDES) == PyBUF_STRIDES) {
        view->strides = layout->strides;
    }
    return 0;
}

void capture_releasebuffer(PyObject* /*obj*/, Py_buffer* view) noexcept
{
    PyMem_Free(view->internal);
}

PyBufferProcs capture_buffer = {
    .bf_getbuffer = capture_getbuffer,
    .bf_releasebuffer = capture_releasebuffer,
};

PyMethodDef capture_methods[] = {
    {"stop", method_noargs<capture_stop>, METH_NOARGS, stop_doc},
    {"__enter__", method_noargs<capture_enter>, METH_NOARGS, "__enter__($self)\n--\n\nThis Capture."},
    {"__exit__", method_args<capture_exit>, METH_VARARGS,
     "__exit__($self, *exc_info)\n--\n\nStop recording."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef capture_getset[] = {
    {"frames", getter<get_frames>, nullptr, "The number of frames recorded so far.", nullptr},
    {"samples", getter<get_samples>, nullptr,
     "A read-only memoryview of the frames recorded so far, shape (frames, channels), in\n"
     "the device's sample format (see get_format()); numpy reads it without a copy.",
     nullptr},
    {"full", getter<get_full>, nullptr,
     "True once max_seconds were recorded (recording then stops).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject capture_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.audio.Capture",
    .tp_basicsize = sizeof(CaptureObject),
    .tp_dealloc = capture_dealloc,
    .tp_as_buffer = &capture_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_doc = "A recording of the final mix as the device plays it; made by capture().\n"
              "A context manager: leaving the with block stops it.",
    .tp_methods = capture_methods,
    .tp_getset = capture_getset,
};

const char* format_name(Uint16 format) noexcept
{
    switch (format) {
    case AUDIO_S16LSB:
    case AUDIO_S16MSB:
        return "s16";
    case AUDIO_S32LSB:
    case AUDIO_S32MSB:
        return "s32";
    case AUDIO_F32LSB:
    case AUDIO_F32MSB:
        return "f32";
    default:
        return nullptr;
    }
}

PyObject* start_capture(double max_seconds)
{
    if (!(max_seconds > 0.0 && max_seconds <= max_capture_seconds)) {
        raise_format(PyExc_ValueError, "max_seconds must be > 0 and at most %d",
                     static_cast<int>(max_capture_seconds));
    }
    require_open();
    const char* name = format_name(device.format);
    if (name == nullptr || SDL_AUDIO_ISBIGENDIAN(device.format) != (SDL_BYTEORDER == SDL_BIG_ENDIAN)) {
        raise(api::base_error(), "the device's sample format cannot be captured");
    }
    const auto itemsize = static_cast<std::size_t>(SDL_AUDIO_BITSIZE(device.format) / 8);
    const std::size_t frame_bytes = itemsize * static_cast<std::size_t>(device.channels);
    const auto frames =
        static_cast<std::size_t>(std::ceil(max_seconds * static_cast<double>(device.frequency)));
    const std::size_t capacity = frames * frame_bytes;
    Ref obj = require(Ref::steal(capture_type.tp_alloc(&capture_type, 0)));
    CaptureObject* self = as_capture(obj.get());
    self->frame_bytes = frame_bytes;
    // Pages are only touched as the mix fills them.
    self->data = static_cast<Uint8*>(SDL_malloc(capacity));
    if (self->data == nullptr) {
        throw std::bad_alloc{};
    }
    self->capacity = capacity;
    self->itemsize = static_cast<Py_ssize_t>(itemsize);
    self->format = name[0] == 's' ? (itemsize == 2 ? "h" : "i") : "f";
    self->channels = device.channels;
    std::vector<CaptureObject*> captures =
        current_tap != nullptr ? current_tap->captures : std::vector<CaptureObject*>{};
    captures.push_back(self);
    retap(std::move(captures));
    self->tapped = true;
    return obj.release();
}

PyObject* get_format()
{
    require_open();
    const char* name = format_name(device.format);
    return PyUnicode_FromString(name != nullptr ? name : "other");
}

void stop_captures() noexcept
{
    if (current_tap == nullptr) {
        return;
    }
    Mix_SetPostMix(nullptr, nullptr);
    for (CaptureObject* capture : current_tap->captures) {
        capture->tapped = false;
    }
    delete std::exchange(current_tap, nullptr);
}

}  // namespace plexa::audio
