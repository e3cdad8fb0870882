// What the parts of plexa.audio share: the open device, the voices and the
// Sound and Channel types.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/sdl.hpp"

#include <SDL_mixer.h>

#include <shared_mutex>
#include <vector>

namespace plexa::audio {

struct Device {
    Uint32 generation = 0;  // of the open device; 0 while closed
    int frequency = 0;
    int channels = 0;
    Uint16 format = 0;  // SDL's sample format of the mix
};

// Written only by open() and close(), under the exclusive lock below.
extern Device device;
// Decoders run without the interpreter lock, holding this shared: open()
// and close() wait for them, so no decode ever sees the device change.
extern std::shared_mutex device_lock;

// The Sound each voice last started, a strong reference: a playing voice
// keeps its Sound alive. SDL_mixer ends voices on its audio thread, where no
// reference may be dropped; release_finished() drops them on ours.
extern std::vector<PyObject*> voice_sounds;
// Voices that may carry a pan effect (SDL_mixer drops it when they end).
extern std::vector<bool> voice_panned;

// Raises base.error "audio not open".
void require_open();
int voice_count() noexcept;

struct SoundObject {
    PyObject_HEAD
    Mix_Chunk* chunk;
    Uint8* samples;  // SDL_malloc'd samples of Sound.from_samples, else null
    Uint32 generation;
    int frequency;
    int channels;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
    PyObject* weakrefs;
};

inline SoundObject* as_sound(PyObject* obj) noexcept { return reinterpret_cast<SoundObject*>(obj); }

extern PyTypeObject sound_type;
extern PyTypeObject channel_type;
extern PyTypeObject capture_type;

// capture(max_seconds) and get_format() of the module.
PyObject* start_capture(double max_seconds);
PyObject* get_format();
// Stops every capture (they keep what they recorded); before the device closes.
void stop_captures() noexcept;

// The keyword options of Sound.play and Channel.play, checked.
struct PlayOptions {
    int loops = 0;
    int volume = MIX_MAX_VOLUME;
    double pan = 0.0;
    int fade_ms = 0;
    int ticks = -1;
};

// Parses (loops=0, *, volume=1.0, pan=0.0, fade=0.0, duration=None) from
// args starting at `first`; takes_sound: kwargs may also hold "sound".
PlayOptions parse_play(PyObject* args, PyObject* kwargs, Py_ssize_t first, bool takes_sound);
// Starts sound on voice `index` (-1: the first free one); the voice, or -1
// when every voice is busy.
int start_voice(PyObject* sound, int index, const PlayOptions& options);
// A 0.0..1.0 volume as SDL_mixer's 0..128 (ValueError outside).
int to_mix_volume(PyObject* value);
void apply_pan(int index, double pan);
Ref make_channel(int index);
// Halts every voice that plays the Sound (each sends "sound_end").
void halt_voices_of(SoundObject* sound) noexcept;
// Lets go of the Sounds of the voices that have ended (events pumped, the
// next play); may run Python code, keeps any exception set before.
void release_finished() noexcept;
// Empties voice_sounds down to `count` entries and drops their references
// (call it without device_lock held: dropping may run Python code).
void drop_voice_sounds(std::size_t count) noexcept;

}  // namespace plexa::audio
