// plexa.audio: the audio device through SDL_mixer, its voices, and the
// events that tell a program when a voice has finished.
#include "audio_private.hpp"

#include "plexa/api/audio.hpp"
#include "plexa/api/event.hpp"
#include "plexa/api/rwobject.hpp"

#include <cstdint>
#include <mutex>

namespace plexa::audio {

// The open device's settings; generation 0 means closed, and every open-or-closed test in this
// file reads that field.
Device device;
// Open and close take this exclusively; device_enter and device_leave, exported to other modules,
// hold it shared so the device cannot close under them.
std::shared_mutex device_lock;
// One slot per voice: a strong reference to the Sound that voice plays, or null. While open its
// size is the allocated voice count; on close it is emptied.
std::vector<PyObject*> voice_sounds;
std::vector<bool> voice_panned;

namespace {

// Highest voice count set_voices accepts: SDL_mixer mixes every voice on
// each buffer, and more than this is a mistake rather than a plan.
constexpr int max_voices = 4096;
// Below the lowest telephone rate a buffer lasts so long that closing the
// device (which waits for the buffer in flight) seems to hang.
constexpr int min_frequency = 8000;
constexpr int max_frequency = 384000;

// Source of Device::generation; bumped on each successful open and never left at 0, so each open's
// value differs from the last one and from the closed state.
Uint32 generations = 0;
// plexa's own event type, read on the importing thread before any callback
// can run.
Uint32 private_event_type = 0;

// SDL_mixer calls this on its audio thread, holding the audio lock (or on
// the thread that halts the voice): it only queues an event. Waiting for
// the interpreter lock here would deadlock against a Python thread that
// holds it and calls into SDL_mixer.
void SDLCALL voice_finished(int channel) noexcept
{
    // The voice number travels in data1 as a pointer-sized integer. If the push fails only the
    // notice is lost: release_finished checks every voice on its own.
    SDL_Event event{};
    event.type = private_event_type;
    event.user.code = api::private_sound_end;
    event.user.data1 = reinterpret_cast<void*>(static_cast<std::intptr_t>(channel));
    SDL_PushEvent(&event);
}

// Read without taking device_lock.
Uint32 device_generation() noexcept { return device.generation; }

// Returns the generation read under the shared lock; the caller must call device_leave exactly
// once afterwards, whatever the value, and 0 means the device is closed.
Uint32 device_enter() noexcept
{
    device_lock.lock_shared();
    return device.generation;
}

void device_leave() noexcept { device_lock.unlock_shared(); }

void close_device()
{
    // Already closed: nothing to halt, and no subsystem reference to give back.
    if (device.generation == 0) {
        return;
    }
    {
        // Exclusive, so it waits until every device_enter holder has left before anything is
        // halted or closed.
        std::unique_lock lock{device_lock};
        Mix_HaltChannel(-1);
        Mix_HaltMusic();
        // Unhooked after the halts, which still report each stopped voice, and before
        // Mix_CloseAudio.
        Mix_ChannelFinished(nullptr);
        stop_captures();
        Mix_CloseAudio();
        voice_panned.clear();
        device = Device{};
    }
    // Out of the lock: a dropped Sound's weak-reference callbacks may call
    // us, and the last user of SDL's events lets go of the Python objects of
    // its queue, which may run their code.
    drop_voice_sounds(0);
    // Gives back what audio_open's SDL_InitSubSystem took.
    api::event_quit_subsystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
}

// ---- module functions ------------------------------------------------------

PyDoc_STRVAR(open_doc,
    "open(frequency=48000, channels=2, buffer=512, *, voices=16)\n--\n\n"
    "Open the audio device (closing it first if open) with 16-bit samples;\n"
    "return the (frequency, channels) obtained.");

PyObject* audio_open(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"frequency", "channels", "buffer", "voices", nullptr};
    int frequency = 48000;
    int channels = 2;
    int buffer = 512;
    int voices = 16;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|iii$i:open", const_cast<char**>(keywords),
                                     &frequency, &channels, &buffer, &voices)) {
        throw PyErrOccurred{};
    }
    // Every argument is checked before close_device, so a rejected call leaves an open device
    // untouched.
    if (frequency < min_frequency || frequency > max_frequency) {
        raise_format(PyExc_ValueError, "frequency must be between %d and %d", min_frequency,
                     max_frequency);
    }
    if (channels != 1 && channels != 2 && channels != 4 && channels != 6 && channels != 8) {
        raise(PyExc_ValueError, "channels must be 1, 2, 4, 6 or 8");
    }
    if (buffer < 1 || buffer > 65535) {
        raise(PyExc_ValueError, "buffer must be between 1 and 65535 frames");
    }
    if (voices < 0 || voices > max_voices) {
        raise_format(PyExc_ValueError, "voices must be between 0 and %d", max_voices);
    }
    // Reopening closes first, which also drops the Sounds held by the old voices.
    close_device();

    // Held for the whole open, so a shared holder sees either the closed state or the finished
    // Device, never a half-set one.
    std::unique_lock lock{device_lock};
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
        raise_sdl_error(api::base_error());
    }
    // Decoders SDL_mixer cannot load stay unavailable; that is no error.
    Mix_Init(MIX_INIT_FLAC | MIX_INIT_MOD | MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_MID
             | MIX_INIT_OPUS);
    // The format is fixed at 16-bit, but frequency and channel count may differ from the request;
    // the values actually obtained are read back below and returned.
    if (Mix_OpenAudioDevice(frequency, AUDIO_S16SYS, channels, buffer, nullptr,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE)
        != 0) {
        // The message is copied before anything can overwrite SDL's error text, and the lock is
        // let go before the quit, which can run Python code as in close_device.
        std::string message = Mix_GetError();
        lock.unlock();
        api::event_quit_subsystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
        raise(api::base_error(), message.c_str());
    }
    int got_frequency = 0;
    Uint16 format = 0;
    int got_channels = 0;
    Mix_QuerySpec(&got_frequency, &format, &got_channels);
    Mix_AllocateChannels(voices);
    // Mix_AllocateChannels(-1) reports the count actually allocated; that sizes voice_sounds, with
    // every slot empty.
    voice_sounds.assign(static_cast<std::size_t>(Mix_AllocateChannels(-1)), nullptr);
    Mix_ChannelFinished(voice_finished);
    // Skips 0, which means closed: when the counter wraps from its maximum to 0, it becomes 1.
    if (++generations == 0) {
        generations = 1;
    }
    device = Device{.generation = generations, .frequency = got_frequency,
                    .channels = got_channels, .format = format};
    return Py_BuildValue("(ii)", got_frequency, got_channels);
}

PyDoc_STRVAR(close_doc,
    "close()\n--\n\n"
    "Stop every voice and the music and close the audio device. Sounds loaded\n"
    "before refuse to play afterwards.");

PyObject* audio_close(PyObject* /*module*/)
{
    close_device();
    return none();
}

PyDoc_STRVAR(get_init_doc, "get_init()\n--\n\nTrue while the audio device is open.");

PyObject* audio_get_init(PyObject* /*module*/) { return boolean(device.generation != 0); }

PyDoc_STRVAR(get_spec_doc,
    "get_spec()\n--\n\nThe open device's (frequency, channels), or None when closed.");

PyObject* audio_get_spec(PyObject* /*module*/)
{
    if (device.generation == 0) {
        return none();
    }
    return Py_BuildValue("(ii)", device.frequency, device.channels);
}

PyDoc_STRVAR(get_format_doc,
    "get_format()\n--\n\n"
    "The device's sample format: 's16', 's32' or 'f32' (what a Capture records).");

PyObject* audio_get_format(PyObject* /*module*/) { return get_format(); }

PyDoc_STRVAR(capture_doc,
    "capture(max_seconds=600.0)\n--\n\n"
    "Start recording the final mix as the device plays it; return the Capture. Its\n"
    "memory (max_seconds of frames) is set aside now; recording stops when it is full,\n"
    "at stop() or the end of a with block, and when audio closes.");

PyObject* audio_capture(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"max_seconds", nullptr};
    double max_seconds = 600.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|d:capture", const_cast<char**>(keywords),
                                     &max_seconds)) {
        throw PyErrOccurred{};
    }
    return start_capture(max_seconds);
}

PyDoc_STRVAR(set_voices_doc,
    "set_voices(n, /)\n--\n\n"
    "Mix n voices at once; shrinking stops the voices beyond the new count.");

PyObject* audio_set_voices(PyObject* /*module*/, PyObject* arg)
{
    // -1 is an error only when an exception is set; n = -1 without one reaches the range check
    // instead.
    const long n = PyLong_AsLong(arg);
    if (n == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (n < 0 || n > max_voices) {
        raise_format(PyExc_ValueError, "voices must be between 0 and %d", max_voices);
    }
    require_open();
    // The voices beyond the new count stop first; their Sounds go after.
    const auto count = static_cast<std::size_t>(Mix_AllocateChannels(static_cast<int>(n)));
    drop_voice_sounds(count);
    // Dropping Sounds may run Python code that closes the device, so generation is read again:
    // closed leaves the vector empty, while open sizes it to the current count with any new slots
    // empty.
    voice_sounds.resize(device.generation != 0 ? static_cast<std::size_t>(Mix_AllocateChannels(-1))
                                               : 0,
                        nullptr);
    return none();
}

PyDoc_STRVAR(get_voices_doc, "get_voices()\n--\n\nThe number of voices mixed at once.");

PyObject* audio_get_voices(PyObject* /*module*/)
{
    require_open();
    return PyLong_FromLong(voice_count());
}

// Builds a list of str from an indexed name getter; a count of 0 gives an empty list, and a failed
// step leaves with the partial list freed by its Ref.
Ref name_list(int count, const char* (*name_at)(int))
{
    Ref list = require(Ref::steal(PyList_New(0)));
    for (int i = 0; i < count; ++i) {
        Ref name = require(Ref::steal(PyUnicode_FromString(name_at(i))));
        require_status(PyList_Append(list.get(), name.get()));
    }
    return list;
}

PyDoc_STRVAR(get_decoders_doc,
    "get_decoders()\n--\n\nThe names of the formats Sound decodes, such as 'WAVE' and 'OGG'.");

PyObject* audio_get_decoders(PyObject* /*module*/)
{
    require_open();
    return name_list(Mix_GetNumChunkDecoders(), Mix_GetChunkDecoder).release();
}

PyDoc_STRVAR(get_music_decoders_doc,
    "get_music_decoders()\n--\n\nThe names of the formats music.load decodes.");

PyObject* audio_get_music_decoders(PyObject* /*module*/)
{
    require_open();
    return name_list(Mix_GetNumMusicDecoders(), Mix_GetMusicDecoder).release();
}

PyMethodDef audio_methods[] = {
    {"open", as_pycfunction(method_kwargs<audio_open>), METH_VARARGS | METH_KEYWORDS, open_doc},
    {"close", method_noargs<audio_close>, METH_NOARGS, close_doc},
    {"get_init", method_noargs<audio_get_init>, METH_NOARGS, get_init_doc},
    {"get_spec", method_noargs<audio_get_spec>, METH_NOARGS, get_spec_doc},
    {"get_format", method_noargs<audio_get_format>, METH_NOARGS, get_format_doc},
    {"capture", as_pycfunction(method_kwargs<audio_capture>), METH_VARARGS | METH_KEYWORDS,
     capture_doc},
    {"set_voices", method_args<audio_set_voices>, METH_O, set_voices_doc},
    {"get_voices", method_noargs<audio_get_voices>, METH_NOARGS, get_voices_doc},
    {"get_decoders", method_noargs<audio_get_decoders>, METH_NOARGS, get_decoders_doc},
    {"get_music_decoders", method_noargs<audio_get_music_decoders>, METH_NOARGS,
     get_music_decoders_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef audio_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "audio",
    .m_doc = "Sound effects: the audio device, Sounds and the voices that play them.",
    .m_size = -1,
    .m_methods = audio_methods,
};

void* audio_slots[api::audio_slot_count];

}  // namespace

void require_open()
{
    if (device.generation == 0) {
        raise(api::base_error(), "audio not open");
    }
}

int voice_count() noexcept { return static_cast<int>(voice_sounds.size()); }

// Runs as the event pump hook: frees the Sound of every voice that has stopped or now plays a
// chunk other than that Sound's.
void release_finished() noexcept
{
    // Also covers a closed device, whose vector is empty.
    if (voice_sounds.empty()) {
        return;
    }
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // A pending exception is set aside while Py_DECREF may run Python code, then restored
    // unchanged.
    PyErr_Fetch(&type, &value, &traceback);
    // Dropping a Sound may run Python code that plays, closes or resizes:
    // the size is read again on every step.
    for (std::size_t i = 0; i < voice_sounds.size(); ++i) {
        PyObject* sound = voice_sounds[i];
        const int voice = static_cast<int>(i);
        if (sound != nullptr
            && (Mix_Playing(voice) == 0 || Mix_GetChunk(voice) != as_sound(sound)->chunk)) {
            // The slot is cleared before the decref, so code the Sound's teardown runs never finds
            // a reference that is already gone.
            voice_sounds[i] = nullptr;
            Py_DECREF(sound);
        }
    }
    PyErr_Restore(type, value, traceback);
}

// Shrinks voice_sounds to count, dropping references from the last slot down; count 0 empties it.
// Each slot leaves the vector before its decref, and the size is read again on every pass, so
// re-entered code that resizes the vector cannot push the loop out of bounds.
void drop_voice_sounds(std::size_t count) noexcept
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    while (voice_sounds.size() > count) {
        PyObject* sound = voice_sounds.back();
        voice_sounds.pop_back();
        Py_XDECREF(sound);
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace plexa::audio

PyMODINIT_FUNC PyInit_audio() noexcept
{
    using namespace plexa;
    using namespace plexa::audio;
    // Base, rwobject and event load first; the private event type and the pump hook below come
    // from event's table.
    if (!import_tables({&api::base_table, &api::rwobject_table, &api::event_table})) {
        return nullptr;
    }
    // 0 stops the import: guarded returns it when the lookup raises.
    const Uint32 event_type = guarded([] { return api::event_private_type(); }, 0U);
    if (event_type == 0) {
        return nullptr;
    }
    private_event_type = event_type;
    // From here on each event pump also runs release_finished.
    api::event_set_pump_hook(release_finished);
    // These types are added with PyModule_AddObjectRef, which does not ready a type as
    // PyModule_AddType does, so they are readied here.
    if (PyType_Ready(&sound_type) < 0 || PyType_Ready(&channel_type) < 0
        || PyType_Ready(&capture_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&audio_module, 1013));
    if (!module) {
        return nullptr;
    }
    if (PyModule_AddObjectRef(module.get(), "Sound", reinterpret_cast<PyObject*>(&sound_type)) < 0
        || PyModule_AddObjectRef(module.get(), "Channel",
                                 reinterpret_cast<PyObject*>(&channel_type))
               < 0
        || PyModule_AddObjectRef(module.get(), "Capture",
                                 reinterpret_cast<PyObject*>(&capture_type))
               < 0) {
        return nullptr;
    }
    // Other modules reach the device's generation and lock only through these slots.
    audio_slots[api::audio_device_generation_slot] =
        slot<api::AudioDeviceGeneration>(device_generation);
    audio_slots[api::audio_device_enter_slot] = slot<api::AudioDeviceEnter>(device_enter);
    audio_slots[api::audio_device_leave_slot] = slot<api::AudioDeviceLeave>(device_leave);
    return export_table(std::move(module), audio_slots, api::audio_capsule);
}
