// plexa.audio.Sound: samples decoded into the device's format, played on voices.
#include "audio_private.hpp"

#include "plexa/audio_source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace plexa::audio {
namespace {

// Every Sound is treated as 16-bit. The shape and strides, the buffer format "h" and
// from_samples's output all use this size, and it matches the 2 in start_voice's frame.
constexpr Py_ssize_t bytes_per_sample = 2;

// Releases a buffer view on every path.
class BufferView {
public:
    BufferView(PyObject* obj, int flags)
    {
        require_status(PyObject_GetBuffer(obj, &view_, flags));
        // held_ is set only after require_status has accepted the result, so the destructor
        // releases only a view that was actually obtained.
        held_ = true;
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView()
    {
        if (held_) {
            PyBuffer_Release(&view_);
        }
    }
    const Py_buffer& operator*() const noexcept { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Fills the object's fields for a chunk decoded for the current device.
Ref wrap_chunk(PyTypeObject* type, Mix_Chunk* chunk, Uint8* samples, Uint32 generation,
               int frequency, int channels)
{
    // The call passes ownership of chunk and samples to this function. If the object cannot be
    // allocated, both are freed here and tp_alloc's error is left for the caller.
    PyObject* raw = type->tp_alloc(type, 0);
    if (raw == nullptr) {
        Mix_FreeChunk(chunk);
        // samples is freed separately because a chunk from Mix_QuickLoad_RAW only points into it.
        // For decoded Sounds samples is null.
        SDL_free(samples);
        throw PyErrOccurred{};
    }
    SoundObject* self = as_sound(raw);
    self->chunk = chunk;
    self->samples = samples;
    self->generation = generation;
    self->frequency = frequency;
    self->channels = channels;
    const Py_ssize_t frame = bytes_per_sample * channels;
    // Integer division keeps whole frames. A stereo chunk of 176400 bytes has a frame of 4 bytes
    // and so 44100 frames, and a trailing partial frame is left out of the shape.
    self->shape[0] = static_cast<Py_ssize_t>(chunk->alen) / frame;
    self->shape[1] = channels;
    self->strides[0] = frame;
    self->strides[1] = bytes_per_sample;
    return Ref::steal(raw);
}

struct SdlFreeDeleter {
    void operator()(void* p) const noexcept { SDL_free(p); }
};

// SDL's own readers of WAV, AIFF and VOC take their samples in one read.
bool read_in_one_piece(SDL_RWops* stream) noexcept
{
    char magic[4] = {};
    // The position is saved and restored, so the decoder starts where the caller's stream stood
    // whether or not four bytes could be read. A shorter stream counts as not one-piece.
    const Sint64 at = SDL_RWtell(stream);
    const bool read = SDL_RWread(stream, magic, 1, sizeof magic) == sizeof magic;
    SDL_RWseek(stream, at, RW_SEEK_SET);
    return read && (std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "FORM", 4) == 0
                    || std::memcmp(magic, "Crea", 4) == 0);
}

// Decodes a stream, taking it on every path. A compressed file is read
// whole first: its decoders read in small pieces and seek, which costs more
// than the decode itself on a file stream, and a Sound is held in memory
// whole anyway. Runs without the interpreter lock; on failure, `error`
// gets SDL's text.
Mix_Chunk* decode(StreamPtr stream, bool in_memory, std::string& error)
{
    if (const char* fault = sdl_mixer_fault(stream.get())) {
        error = fault;
        return nullptr;
    }
    if (!in_memory && !read_in_one_piece(stream.get())) {
        const Sint64 size = SDL_RWsize(stream.get());
        // The size must be known, positive and small enough for SDL_RWFromConstMem's int.
        // Otherwise, as also when the allocation fails, decoding falls through to reading the
        // stream directly.
        if (size > 0 && size <= SDL_MAX_SINT32) {
            std::unique_ptr<Uint8, SdlFreeDeleter> data{
                static_cast<Uint8*>(SDL_malloc(static_cast<std::size_t>(size)))};
            if (data) {
                std::size_t got = 0;
                // SDL_RWread may return fewer bytes than asked. Reading stops at the first 0, and
                // only the `got` bytes read are decoded.
                while (got < static_cast<std::size_t>(size)) {
                    const std::size_t n = SDL_RWread(stream.get(), data.get() + got, 1,
                                                     static_cast<std::size_t>(size) - got);
                    if (n == 0) {
                        break;
                    }
                    got += n;
                }
                // The original stream is closed once its bytes are in memory. The memory stream
                // goes to SDL_mixer with 1, so SDL_mixer closes it, and `data` is freed by its
                // unique_ptr on return, after decoding.
                stream.reset();
                StreamPtr memory{SDL_RWFromConstMem(data.get(), static_cast<int>(got))};
                Mix_Chunk* chunk =
                    memory ? Mix_LoadWAV_RW(memory.release(), 1) : nullptr;
                if (chunk == nullptr) {
                    error = Mix_GetError();
                }
                return chunk;
            }
        }
    }
    // SDL_mixer takes the stream on every path.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(stream.release(), 1);
    if (chunk == nullptr) {
        error = Mix_GetError();
    }
    return chunk;
}

PyObject* sound_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            static const char* keywords[] = {"file", "namehint", nullptr};
            PyObject* file = nullptr;
            const char* namehint = "";
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s:Sound",
                                             const_cast<char**>(keywords), &file, &namehint)) {
                throw PyErrOccurred{};
            }
            require_open();
            AudioSource source = open_audio_source(file, namehint);
            Mix_Chunk* chunk = nullptr;
            Device decoded_for;
            std::string error;
            {
                // Decoding runs with the interpreter lock released. The shared lock makes open()
                // and close() wait, and the device is copied under it so that the Sound is stamped
                // with the device it was decoded for.
                ReleaseGil unlocked;
                std::shared_lock lock{device_lock};
                decoded_for = device;
                if (decoded_for.generation != 0) {
                    chunk = decode(std::move(source.stream), bool(source.data), error);
                }
            }
            // The device closed after require_open. The stream was then never moved out and is
            // dropped with source.
            if (decoded_for.generation == 0) {
                raise(api::base_error(), "audio not open");
            }
            if (chunk == nullptr) {
                raise(api::base_error(), error.c_str());
            }
            // The snapshot's fields are used, not device's current ones, which may have changed
            // once the lock was released. If they did, start_voice refuses the Sound as coming
            // from an earlier device.
            return wrap_chunk(type, chunk, nullptr, decoded_for.generation,
                              decoded_for.frequency, decoded_for.channels)
                .release();
        },
        nullptr);
}

void sound_dealloc(PyObject* obj) noexcept
{
    SoundObject* self = as_sound(obj);
    // Weak references are cleared first, so their callbacks never see a half-freed Sound.
    if (self->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(obj);
    }
    if (self->chunk != nullptr) {
        // A playing voice holds its Sound, so none plays it now; halting
        // stays as a guard, and Mix_FreeChunk checks again under the audio
        // lock.
        halt_voices_of(self);
        Mix_FreeChunk(self->chunk);
        self->chunk = nullptr;
    }
    // The raw samples are freed after the chunk, which points into them for a Sound from
    // from_samples.
    SDL_free(self->samples);
    Py_TYPE(obj)->tp_free(obj);
}

// One sample of a numpy-style buffer as a 16-bit sample.
Sint16 read_sample(const char* at, bool is_float) noexcept
{
    if (!is_float) {
        Sint16 value = 0;
        // memcpy reads a sample at any stride without needing an aligned access.
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    float value = 0.0F;
    std::memcpy(&value, at, sizeof value);
    // NaN is mapped to silence before clamping, because std::clamp would pass NaN through and
    // lround of NaN has no defined result.
    if (std::isnan(value)) {
        return 0;
    }
    // For example, 1.0 gives 32767 and -1.0 gives -32767, never -32768. 0.5 gives lround(16383.5)
    // = 16384, and 2.0 is clamped to 32767.
    return static_cast<Sint16>(std::lround(std::clamp(value, -1.0F, 1.0F) * 32767.0F));
}

// The sample type of a buffer format: 'h' int16, 'f' float32; else 0.
char sample_kind(const char* format) noexcept
{
    if (format == nullptr) {
        return 0;
    }
    const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    // One prefix meaning native byte order is skipped: '@', '=', or the explicit order marker
    // matching the host. On a little-endian host "<h" gives 'h' while ">h" gives 0.
    if (*format == '@' || *format == '=' || (little ? *format == '<' : *format == '>')) {
        ++format;
    }
    // After the prefix exactly one code must remain, so "hh" and "2h" are refused.
    if ((format[0] == 'h' || format[0] == 'f') && format[1] == '\0') {
        return format[0];
    }
    return 0;
}

PyDoc_STRVAR(from_samples_doc,
    "from_samples($type, array, /)\n--\n\n"
    "A Sound from int16 or float32 samples at the device frequency, shape (n,)\n"
    "(mono, copied to every device channel) or (n, channels).");

PyObject* sound_from_samples(PyObject* cls, PyObject* array)
{
    require_open();
    // Python's own refusal of a list speaks of bytes-like objects, which
    // this does not take either.
    if (!PyObject_CheckBuffer(array)) {
        raise_format(PyExc_TypeError,
                     "samples must be an int16 or float32 array (numpy, array.array or "
                     "memoryview) of shape (n,) or (n, channels), not %.200s",
                     Py_TYPE(array)->tp_name);
    }
    // Strided views are accepted, so stepped slices read correctly. PyBUF_FORMAT asks for the
    // format string that sample_kind needs.
    BufferView view{array, PyBUF_STRIDED_RO | PyBUF_FORMAT};
    // Getting the buffer can run Python code, which may have closed audio.
    require_open();
    const Py_buffer& buf = *view;
    const char kind = sample_kind(buf.format);
    if (kind == 0 || buf.itemsize != (kind == 'h' ? 2 : 4)) {
        raise(PyExc_TypeError, "samples must be int16 or float32");
    }
    const int channels = device.channels;
    // With 2 device channels, shapes (n,) and (n, 2) are accepted and (n, 1) is refused.
    if (buf.ndim != 1 && !(buf.ndim == 2 && buf.shape[1] == channels)) {
        raise_format(PyExc_ValueError, "samples must have the shape (n,) or (n, %d)", channels);
    }
    const Py_ssize_t frames = buf.shape[0];
    if (frames < 1) {
        raise(PyExc_ValueError, "samples must not be empty");
    }
    // The byte count must fit a signed 32-bit value. With 2 channels that allows at most
    // 2147483647 / 4 = 536870911 frames, and dividing keeps the check itself from overflowing.
    if (frames > SDL_MAX_SINT32 / (bytes_per_sample * channels)) {
        raise(PyExc_ValueError, "too many samples");
    }
    const std::size_t size = static_cast<std::size_t>(frames * bytes_per_sample * channels);
    Uint8* samples = static_cast<Uint8*>(SDL_malloc(size));
    if (samples == nullptr) {
        throw std::bad_alloc{};
    }
    auto* out = reinterpret_cast<Sint16*>(samples);
    const char* base = static_cast<const char*>(buf.buf);
    for (Py_ssize_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // For a 1-D array the column offset is 0, so each mono sample is written to every
            // channel. Strides are followed as given, negative ones included.
            const char* at = base + f * buf.strides[0] + (buf.ndim == 2 ? c * buf.strides[1] : 0);
            out[f * channels + c] = read_sample(at, kind == 'f');
        }
    }
    // Mix_QuickLoad_RAW wraps the samples without copying them. They are kept in the Sound and
    // freed after its chunk in sound_dealloc.
    Mix_Chunk* chunk = Mix_QuickLoad_RAW(samples, static_cast<Uint32>(size));
    if (chunk == nullptr) {
        SDL_free(samples);
        raise(api::base_error(), Mix_GetError());
    }
    return wrap_chunk(reinterpret_cast<PyTypeObject*>(cls), chunk, samples, device.generation,
                      device.frequency, channels)
        .release();
}

PyObject* sound_from_samples_entry(PyObject* cls, PyObject* array) noexcept
{
    return guarded([&] { return sound_from_samples(cls, array); }, nullptr);
}

PyDoc_STRVAR(play_doc,
    "play($self, loops=0, *, volume=1.0, pan=0.0, fade=0.0, duration=None)\n--\n\n"
    "Play on the first free voice and return its Channel, or None when every\n"
    "voice is busy. loops: extra plays (-1: for ever); fade, duration: seconds.");

PyObject* sound_play(PyObject* self, PyObject* args, PyObject* kwargs)
{
    const PlayOptions options = parse_play(args, kwargs, 0, false);
    // Index -1 asks for the first free voice. A result of -1 means every voice was busy and
    // nothing started.
    const int voice = start_voice(self, -1, options);
    if (voice < 0) {
        return none();
    }
    // The Channel is the cached one for that voice, so plays that land on the same voice return
    // the same object.
    return make_channel(voice).release();
}

PyDoc_STRVAR(stop_doc, "stop($self)\n--\n\nStop every voice playing this Sound.");

PyObject* sound_stop(PyObject* self)
{
    halt_voices_of(as_sound(self));
    return none();
}

PyDoc_STRVAR(get_playing_doc,
    "get_playing($self)\n--\n\nThe number of voices playing this Sound.");

PyObject* sound_get_playing(PyObject* self)
{
    const SoundObject* sound = as_sound(self);
    long count = 0;
    // A Sound from an earlier device counts 0 without its chunk being compared against the current
    // voices.
    if (sound->generation == device.generation) {
        for (int i = 0; i < voice_count(); ++i) {
            // Voices count by chunk identity, so a voice counts whether it was started by
            // Sound.play or Channel.play.
            count += (Mix_Playing(i) != 0 && Mix_GetChunk(i) == sound->chunk) ? 1 : 0;
        }
    }
    return PyLong_FromLong(count);
}

PyObject* sound_get_length(PyObject* self)
{
    const SoundObject* sound = as_sound(self);
    // The result is frames divided by the frequency stamped at decode: 22050 frames at 44100 Hz
    // give 0.5.
    return PyFloat_FromDouble(static_cast<double>(sound->shape[0]) / sound->frequency);
}

PyObject* sound_get_volume(PyObject* self)
{
    // Mix_VolumeChunk with -1 only reads. The volume is stored on the chunk, so every voice
    // playing this Sound uses it.
    return PyFloat_FromDouble(Mix_VolumeChunk(as_sound(self)->chunk, -1)
                              / static_cast<double>(MIX_MAX_VOLUME));
}

int sound_set_volume(PyObject* self, PyObject* value)
{
    if (value == nullptr) {
        raise(PyExc_AttributeError, "cannot delete volume");
    }
    // The value is converted and range-checked before it is written to the chunk: 0.25 becomes 32.
    Mix_VolumeChunk(as_sound(self)->chunk, to_mix_volume(value));
    return 0;
}

int sound_getbuffer(PyObject* obj, Py_buffer* view, int flags) noexcept
{
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "a Sound's samples are read-only");
        view->obj = nullptr;
        return -1;
    }
    SoundObject* self = as_sound(obj);
    // Only whole frames are exported, shape[0] times the frame size, straight from the chunk's
    // buffer with no copy.
    const Py_ssize_t length = self->shape[0] * self->strides[0];
    // The 1 marks the view read-only. The view also holds a reference to the Sound, which keeps
    // the chunk and the shape and strides arrays alive while the view exists.
    if (PyBuffer_FillInfo(view, obj, self->chunk->abuf, length, 1, flags) < 0) {
        return -1;
    }
    view->itemsize = bytes_per_sample;
    view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>("h") : nullptr;
    if ((flags & PyBUF_ND) == PyBUF_ND) {
        view->ndim = 2;
        view->shape = self->shape;
    }
    if ((flags & PyBUF_STRIDES) == PyBUF_STRIDES) {
        view->strides = self->strides;
    }
    return 0;
}

// There is no release hook, because shape and strides are fixed by wrap_chunk and nothing is
// allocated per export. Capture differs here, since its frame count grows.
PyBufferProcs sound_buffer = {
    .bf_getbuffer = sound_getbuffer,
    .bf_releasebuffer = nullptr,
};

PyMethodDef sound_methods[] = {
    {"from_samples", sound_from_samples_entry, METH_O | METH_CLASS, from_samples_doc},
    {"play", as_pycfunction(method_kwargs<sound_play>), METH_VARARGS | METH_KEYWORDS, play_doc},
    {"stop", method_noargs<sound_stop>, METH_NOARGS, stop_doc},
    {"get_playing", method_noargs<sound_get_playing>, METH_NOARGS, get_playing_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef sound_getset[] = {
    {"length", getter<sound_get_length>, nullptr, "The length in seconds.", nullptr},
    {"volume", getter<sound_get_volume>, setter<sound_set_volume>,
     "The Sound's own volume, 0.0..1.0, applied on every voice that plays it.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// tp_weaklistoffset points Python at the weakrefs field, which sound_dealloc clears first.
PyTypeObject sound_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.audio.Sound",
    .tp_basicsize = sizeof(SoundObject),
    .tp_dealloc = sound_dealloc,
    .tp_as_buffer = &sound_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Sound(file, namehint='')\n--\n\n"
              "A sound decoded whole into memory from a path or a binary file object.\n"
              "Its samples read as a buffer of int16, shape (frames, channels).",
    .tp_weaklistoffset = offsetof(SoundObject, weakrefs),
    .tp_methods = sound_methods,
    .tp_getset = sound_getset,
    .tp_new = sound_new,
};

void halt_voices_of(SoundObject* sound) noexcept
{
    // There is nothing to halt once the chunk is freed, or when the Sound belongs to an earlier
    // device.
    if (sound->chunk == nullptr || sound->generation != device.generation) {
        return;
    }
    for (int i = 0; i < voice_count(); ++i) {
        // A voice is halted only while it plays this Sound's chunk, so voices playing other Sounds
        // are left alone.
        if (Mix_Playing(i) != 0 && Mix_GetChunk(i) == sound->chunk) {
            Mix_HaltChannel(i);
        }
    }
}

}  // namespace plexa::audio
