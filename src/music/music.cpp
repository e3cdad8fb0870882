// plexa.music: one piece of music at a time, streamed by SDL_mixer.
#include "plexa/api/audio.hpp"
#include "plexa/api/base.hpp"
#include "plexa/api/event.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/audio_source.hpp"
#include "plexa/sdl.hpp"

#include <SDL_mixer.h>

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

namespace plexa::music {
namespace {

// The music loaded, the memory it streams from (bytes read from a file
// object; null for a path, which streams from disk) and the device it was
// decoded for.
Mix_Music* current = nullptr;
PyObject* current_data = nullptr;
// Zero means nothing is loaded. Otherwise it is the value audio_device_enter returned when the
// music was decoded. need_music and drop_current compare it with audio_device_generation() to tell
// whether that device is still the open one.
Uint32 current_generation = 0;
// Set by PyInit_music before the module object is created, so by the time load installs
// music_finished it holds the type that event_private_type gave.
Uint32 private_event_type = 0;

// One row of type_names: an exact name and the SDL_mixer decoder it selects.
struct TypeName {
    std::string_view name;
    Mix_MusicType type;
};

// File name extensions (or hints) that name a decoder; others are guessed
// from the data.
constexpr std::array<TypeName, 14> type_names{{
    {"wav", MUS_WAV}, {"wave", MUS_WAV}, {"aif", MUS_WAV}, {"aiff", MUS_WAV},
    {"ogg", MUS_OGG}, {"opus", MUS_OPUS}, {"flac", MUS_FLAC}, {"mp3", MUS_MP3},
    {"mid", MUS_MID}, {"midi", MUS_MID}, {"mod", MUS_MOD}, {"xm", MUS_MOD},
    {"s3m", MUS_MOD}, {"it", MUS_MOD},
}};

// A linear, exact and case-sensitive scan of the 14 entries. For example, "ogg" gives MUS_OGG,
// while "OGG" or "mp4" give MUS_NONE, which leaves detection to SDL_mixer.
Mix_MusicType type_of(const std::string& name) noexcept
{
    for (const TypeName& entry : type_names) {
        if (entry.name == name) {
            return entry.type;
        }
    }
    return MUS_NONE;
}

// Runs on SDL's audio thread with the audio lock held, or on the thread
// that stops the music: it only queues an event.
void SDLCALL music_finished() noexcept
{
    // Zero-initialised so every field other than type and code reaches the queue as 0.
    SDL_Event event{};
    event.type = private_event_type;
    event.user.code = api::private_music_end;
    SDL_PushEvent(&event);
}

// Stops and frees the loaded music, if any. Can run Python code (the bytes
// it streamed from go).
void drop_current() noexcept
{
    if (current != nullptr) {
        // Mix_HaltMusic runs only when the open device is the one the music was decoded for; with
        // a stale generation the music is only freed.
        if (current_generation == api::audio_device_generation()) {
            // Halting first: freeing music that fades out would wait for the fade.
            Mix_HaltMusic();
        }
        Mix_FreeMusic(current);
        current = nullptr;
    }
    // Reset even when nothing was loaded, so a zero generation and a null current always go
    // together after this call.
    current_generation = 0;
    // Py_CLEAR nulls current_data before dropping the reference, so Python code run by that
    // release already sees no data.
    Py_CLEAR(current_data);
}

void require_audio()
{
    if (api::audio_device_generation() == 0) {
        raise(api::base_error(), "audio not open");
    }
}

// The loaded music; music decoded for a device that was closed is dropped.
Mix_Music* need_music()
{
    require_audio();
    // For example, music loaded at generation 3 meets an open device at generation 4 after a close
    // and reopen. It is freed here, and the call then raises "no music loaded".
    if (current != nullptr && current_generation != api::audio_device_generation()) {
        drop_current();
    }
    if (current == nullptr) {
        raise(api::base_error(), "no music loaded");
    }
    return current;
}

double seconds_of(PyObject* arg)
{
    // PyFloat_AsDouble also accepts ints and objects with __float__. Only -1.0 together with a
    // pending error counts as failure, so a real -1.0 passes. set_volume uses this for volumes
    // too.
    const double seconds = PyFloat_AsDouble(arg);
    if (seconds == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    return seconds;
}

// ---- module functions ------------------------------------------------------

PyDoc_STRVAR(load_doc,
    "load(file, namehint='')\n--\n\n"
    "Load music from a path (streamed from disk) or a binary file object (read\n"
    "whole first); namehint names the format, such as 'ogg', when the data\n"
    "alone does not tell.");

PyObject* music_load(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"file", "namehint", nullptr};
    PyObject* file = nullptr;
    const char* namehint = "";
    // file is required and namehint is an optional str; ":load" names the function in argument
    // errors.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s:load", const_cast<char**>(keywords),
                                     &file, &namehint)) {
        throw PyErrOccurred{};
    }
    require_audio();
    AudioSource source = open_audio_source(file, namehint);
    // An extension names a guess only; the hint is taken at its word.
    const Mix_MusicType type = namehint[0] != '\0' ? type_of(source.type) : MUS_NONE;
    Mix_Music* music = nullptr;
    Uint32 generation = 0;
    std::string error;
    {
        ReleaseGil unlocked;
        generation = api::audio_device_enter();
        if (generation != 0) {
            // When the stream reports a fault, it stays in source and is never handed to
            // SDL_mixer.
            if (const char* fault = sdl_mixer_fault(source.stream.get())) {
                error = fault;
            } else {
                // SDL_mixer takes the stream on every path.
                music = Mix_LoadMUSType_RW(source.stream.release(), type, 1);
                if (music == nullptr) {
                    error = Mix_GetError();
                }
            }
        }
        // Reached whether or not enter succeeded, so every enter is paired with a leave.
        api::audio_device_leave();
    }
    // Errors are raised only after the GIL is held again.
    if (generation == 0) {
        raise(api::base_error(), "audio not open");
    }
    if (music == nullptr) {
        raise(api::base_error(), error.c_str());
    }
    // The old music is dropped only once the new one has loaded, so a failed load leaves the
    // previous music and its data in place.
    drop_current();
    current = music;
    current_generation = generation;
    // Ownership of the bytes moves to current_data. For a path this is null, because the music
    // streams from disk.
    current_data = source.data.release();
    // Reinstalled on every load so the end of any loaded music queues the private event.
    Mix_HookMusicFinished(music_finished);
    return none();
}

PyDoc_STRVAR(play_doc,
    "play(loops=0, *, fade=0.0, start=0.0)\n--\n\n"
    "Play the loaded music from start (seconds); loops: extra plays, -1 for ever;\n"
    "fade: seconds of fade-in.");

PyObject* music_play(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"loops", "fade", "start", nullptr};
    int loops = 0;
    double fade = 0.0;
    double start = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i$dd:play", const_cast<char**>(keywords),
                                     &loops, &fade, &start)) {
        throw PyErrOccurred{};
    }
    if (loops < -1) {
        raise(PyExc_ValueError, "loops must be >= -1");
    }
    // INT_MAX would overflow loops + 1 below, so loops is limited to -1..INT_MAX-1.
    if (loops == INT_MAX) {
        raise(PyExc_ValueError, "loops is too large");
    }
    const int fade_ms = to_ms(fade, "fade");
    // Written as a negated test so NaN, for which every comparison is false, is rejected too.
    if (!(start >= 0.0 && std::isfinite(start))) {
        raise(PyExc_ValueError, "start must be >= 0");
    }
    // Arguments are checked before this, so a bad argument raises ValueError even when no audio is
    // open.
    Mix_Music* music = need_music();
    if (Mix_FadingMusic() == MIX_FADING_OUT) {
        // Starting over a fade-out would wait for the fade to end.
        Mix_HaltMusic();
    }
    // SDL_mixer counts plays, not repeats: 0 and 1 both play once.
    const int plays = loops < 0 ? -1 : loops + 1;
    // Fed from plays. For example, loops=2 gives plays=3 and loops=-1 stays -1; fade_ms 0 starts
    // at full volume.
    if (Mix_FadeInMusicPos(music, plays, fade_ms, start) != 0) {
        raise(api::base_error(), Mix_GetError());
    }
    return none();
}

PyDoc_STRVAR(stop_doc, "stop()\n--\n\nStop the music (it sends 'music_end').");

PyObject* music_stop(PyObject* /*module*/)
{
    require_audio();
    // The halt ends the music, which runs music_finished and so queues the private end event.
    Mix_HaltMusic();
    return none();
}

PyDoc_STRVAR(pause_doc, "pause()\n--\n\nPause the music where it is.");

PyObject* music_pause(PyObject* /*module*/)
{
    require_audio();
    Mix_PauseMusic();
    return none();
}

PyDoc_STRVAR(resume_doc, "resume()\n--\n\nGo on playing paused music.");

PyObject* music_resume(PyObject* /*module*/)
{
    require_audio();
    Mix_ResumeMusic();
    return none();
}

PyDoc_STRVAR(rewind_doc, "rewind()\n--\n\nGo back to the start of the music.");

PyObject* music_rewind(PyObject* /*module*/)
{
    // Unlike pause and resume, which need only open audio, this needs loaded music.
    need_music();
    Mix_RewindMusic();
    return none();
}

PyDoc_STRVAR(fade_out_doc,
    "fade_out(seconds, /)\n--\n\nFade the music out over seconds, then stop it.");

PyObject* music_fade_out(PyObject* /*module*/, PyObject* arg)
{
    const int ms = to_ms(seconds_of(arg), "seconds");
    require_audio();
    // A zero-length fade becomes an immediate halt.
    if (ms == 0) {
        Mix_HaltMusic();
    } else {
        Mix_FadeOutMusic(ms);
    }
    return none();
}

PyDoc_STRVAR(set_volume_doc, "set_volume(volume, /)\n--\n\nThe music's volume, 0.0..1.0.");

PyObject* music_set_volume(PyObject* /*module*/, PyObject* arg)
{
    const double volume = seconds_of(arg);
    // NaN fails both comparisons and is rejected with the out-of-range values.
    if (!(volume >= 0.0 && volume <= 1.0)) {
        raise(PyExc_ValueError, "volume must be between 0.0 and 1.0");
    }
    require_audio();
    // Scaled to SDL_mixer's 0..MIX_MAX_VOLUME (128) and rounded. For example, 0.5 gives 64 and 0.3
    // gives 38.4, which rounds to 38.
    Mix_VolumeMusic(static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)));
    return none();
}

PyDoc_STRVAR(get_volume_doc, "get_volume()\n--\n\nThe music's volume, 0.0..1.0.");

PyObject* music_get_volume(PyObject* /*module*/)
{
    require_audio();
    // Passing -1 only queries the volume. After set_volume(0.3) this reads 38/128 = 0.296875, not
    // 0.3.
    return PyFloat_FromDouble(Mix_VolumeMusic(-1) / static_cast<double>(MIX_MAX_VOLUME));
}

PyDoc_STRVAR(is_playing_doc, "is_playing()\n--\n\nTrue while music plays (paused or not).");

PyObject* music_is_playing(PyObject* /*module*/)
{
    require_audio();
    // Mix_PlayingMusic stays nonzero while the music is paused.
    return boolean(Mix_PlayingMusic() != 0);
}

PyDoc_STRVAR(is_paused_doc, "is_paused()\n--\n\nTrue while the music is paused.");

PyObject* music_is_paused(PyObject* /*module*/)
{
    require_audio();
    return boolean(Mix_PausedMusic() != 0);
}

PyDoc_STRVAR(get_position_doc,
    "get_position()\n--\n\nSeconds into the loaded music (base.error where its format cannot tell).");

PyObject* music_get_position(PyObject* /*module*/)
{
    const double position = Mix_GetMusicPosition(need_music());
    // A negative position means the format cannot report one, so SDL_mixer's error text is raised.
    if (position < 0.0) {
        raise(api::base_error(), Mix_GetError());
    }
    return PyFloat_FromDouble(position);
}

PyDoc_STRVAR(set_position_doc,
    "set_position(seconds, /)\n--\n\nJump to seconds into the playing music.");

PyObject* music_set_position(PyObject* /*module*/, PyObject* arg)
{
    const double seconds = seconds_of(arg);
    if (!(seconds >= 0.0 && std::isfinite(seconds))) {
        raise(PyExc_ValueError, "seconds must be >= 0");
    }
    // Called only for its checks: it raises when audio is closed or nothing is loaded, and drops
    // stale music.
    need_music();
    if (Mix_SetMusicPosition(seconds) != 0) {
        raise(api::base_error(), Mix_GetError());
    }
    return none();
}

PyDoc_STRVAR(unload_doc, "unload()\n--\n\nStop and forget the loaded music.");

PyObject* music_unload(PyObject* /*module*/)
{
    // Needs no open audio and does nothing harmful when nothing is loaded.
    drop_current();
    return none();
}

PyMethodDef music_methods[] = {
    {"load", as_pycfunction(method_kwargs<music_load>), METH_VARARGS | METH_KEYWORDS, load_doc},
    {"play", as_pycfunction(method_kwargs<music_play>), METH_VARARGS | METH_KEYWORDS, play_doc},
    {"stop", method_noargs<music_stop>, METH_NOARGS, stop_doc},
    {"pause", method_noargs<music_pause>, METH_NOARGS, pause_doc},
    {"resume", method_noargs<music_resume>, METH_NOARGS, resume_doc},
    {"rewind", method_noargs<music_rewind>, METH_NOARGS, rewind_doc},
    {"fade_out", method_args<music_fade_out>, METH_O, fade_out_doc},
    {"set_volume", method_args<music_set_volume>, METH_O, set_volume_doc},
    {"get_volume", method_noargs<music_get_volume>, METH_NOARGS, get_volume_doc},
    {"is_playing", method_noargs<music_is_playing>, METH_NOARGS, is_playing_doc},
    {"is_paused", method_noargs<music_is_paused>, METH_NOARGS, is_paused_doc},
    {"get_position", method_noargs<music_get_position>, METH_NOARGS, get_position_doc},
    {"set_position", method_args<music_set_position>, METH_O, set_position_doc},
    {"unload", method_noargs<music_unload>, METH_NOARGS, unload_doc},
    {nullptr, nullptr, 0, nullptr},
};

// m_size -1 means the module keeps its state in the globals above rather than in per-module state.
PyModuleDef music_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "music",
    .m_doc = "Music: one piece at a time, streamed while it plays.",
    .m_size = -1,
    .m_methods = music_methods,
};

}  // namespace
}  // namespace plexa::music

PyMODINIT_FUNC PyInit_music() noexcept
{
    using namespace plexa;
    using namespace plexa::music;
    // The other modules' tables must be imported before any of their api functions are called
    // below.
    if (!import_tables({&api::base_table, &api::rwobject_table, &api::event_table,
                        &api::audio_table})) {
        return nullptr;
    }
    // guarded yields 0 when event_private_type fails, and that is treated as an init failure.
    const Uint32 event_type = guarded([] { return api::event_private_type(); }, 0U);
    if (event_type == 0) {
        return nullptr;
    }
    // Stored before the module is created, so music_finished can never run with an unset type.
    private_event_type = event_type;
    return PyModule_Create2(&music_module, 1013);
}
