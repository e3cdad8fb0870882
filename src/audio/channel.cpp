// plexa.audio.Channel: one voice of the mixer, named by its index, and the
// play options shared with Sound.play.
#include "audio_private.hpp"

#include "plexa/audio_source.hpp"

#include <climits>
#include <cmath>
#include <utility>

namespace plexa::audio {
namespace {

// A Channel stores only a voice number. Its volume, pause state and playing Sound are read from
// SDL_mixer on each call, and every method that touches the voice goes through need_voice first.
struct ChannelObject {
    PyObject_HEAD
    int index;
};

int index_of(PyObject* obj) noexcept { return reinterpret_cast<ChannelObject*>(obj)->index; }

// The voice of a Channel, checked against the open device.
int need_voice(PyObject* self)
{
    require_open();
    const int index = index_of(self);
    // Only the upper bound is checked, because channel_new and make_channel store only indices
    // from 0 up. A Channel 7 made while there were 8 voices raises "channel 7 is beyond the 4
    // voices" if voice_count() later reports 4.
    if (index >= voice_count()) {
        raise_format(PyExc_IndexError, "channel %d is beyond the %d voices", index, voice_count());
    }
    return index;
}

double checked_pan(double pan)
{
    // The negated range test also rejects NaN, because every comparison with NaN is false. The
    // value comes back unchanged so that callers can use it inline.
    if (!(pan >= -1.0 && pan <= 1.0)) {
        raise(PyExc_ValueError, "pan must be between -1.0 and 1.0");
    }
    return pan;
}

PyObject* channel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            static const char* keywords[] = {"index", nullptr};
            int index = 0;
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i:Channel",
                                             const_cast<char**>(keywords), &index)) {
                throw PyErrOccurred{};
            }
            require_open();
            // With 8 voices the accepted range is 0..7, so Channel(8) raises "channel index must
            // be between 0 and 7". The object made here is new, not the one make_channel caches,
            // but it compares and hashes equal to that one.
            if (index < 0 || index >= voice_count()) {
                raise_format(PyExc_IndexError, "channel index must be between 0 and %d",
                             voice_count() - 1);
            }
            PyObject* obj = type->tp_alloc(type, 0);
            if (obj != nullptr) {
                reinterpret_cast<ChannelObject*>(obj)->index = index;
            }
            return obj;
        },
        nullptr);
}

PyDoc_STRVAR(play_doc,
    "play($self, sound, loops=0, *, volume=1.0, pan=0.0, fade=0.0, duration=None)\n--\n\n"
    "Play sound on this voice, stopping what it played; return this Channel.");

PyObject* channel_play(PyObject* self, PyObject* args, PyObject* kwargs)
{
    // The sound is either the first positional item or the "sound" keyword. The TypeErrors below
    // use the same wording as Python's own argument errors.
    const bool positional = PyTuple_GET_SIZE(args) >= 1;
    PyObject* sound = positional ? PyTuple_GET_ITEM(args, 0)
                                 : (kwargs != nullptr ? PyDict_GetItemString(kwargs, "sound")
                                                      : nullptr);
    if (sound == nullptr) {
        raise(PyExc_TypeError, "play() missing required argument 'sound' (pos 1)");
    }
    if (positional && kwargs != nullptr && PyDict_GetItemString(kwargs, "sound") != nullptr) {
        raise(PyExc_TypeError, "play() got multiple values for argument 'sound'");
    }
    if (!PyObject_TypeCheck(sound, &sound_type)) {
        raise_format(PyExc_TypeError, "sound must be a Sound, not %.200s", Py_TYPE(sound)->tp_name);
    }
    // Parsing the options can run Python code (__float__, __index__).
    Ref keep = Ref::take(sound);
    // With a positional sound the options start at item 1. takes_sound lets parse_play remove the
    // "sound" key so that it is not rejected as unexpected.
    const PlayOptions options = parse_play(args, kwargs, positional ? 1 : 0, true);
    // The index is given, so start_voice halts what this voice played and never returns -1 here.
    // Options are parsed before need_voice, so a bad option raises even while the device is
    // closed.
    start_voice(sound, need_voice(self), options);
    return Py_NewRef(self);
}

PyDoc_STRVAR(stop_doc, "stop($self)\n--\n\nStop the voice (it sends 'sound_end').");

PyObject* channel_stop(PyObject* self)
{
    Mix_HaltChannel(need_voice(self));
    return none();
}

PyDoc_STRVAR(pause_doc, "pause($self)\n--\n\nPause the voice where it is.");

PyObject* channel_pause(PyObject* self)
{
    Mix_Pause(need_voice(self));
    return none();
}

PyDoc_STRVAR(resume_doc, "resume($self)\n--\n\nGo on playing a paused voice.");

PyObject* channel_resume(PyObject* self)
{
    Mix_Resume(need_voice(self));
    return none();
}

// SDL_mixer scales a voice's volume (up to 128) by the time into its fade
// in 32-bit unsigned arithmetic: longer fades wrap and jump.
constexpr int longest_fade_ms = static_cast<int>(0xFFFFFFFFu / MIX_MAX_VOLUME);

int fade_ms(double seconds, const char* what)
{
    // to_ms gives the milliseconds, and this adds the upper bound. longest_fade_ms is 4294967295 /
    // 128 = 33554431 ms, printed as 33554.431 by splitting it into 33554 and 431.
    const int ms = to_ms(seconds, what);
    if (ms > longest_fade_ms) {
        raise_format(PyExc_ValueError, "%s must be at most %d.%03d (SDL_mixer's longest fade)", what,
                     longest_fade_ms / 1000, longest_fade_ms % 1000);
    }
    return ms;
}

PyDoc_STRVAR(fade_out_doc,
    "fade_out($self, seconds, /)\n--\n\n"
    "Fade the voice out over seconds (at most 33554.431), then stop it.");

PyObject* channel_fade_out(PyObject* self, PyObject* arg)
{
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and on failure. Only a set error tells
    // the two apart, and each float argument in this file uses the same test.
    const double seconds = PyFloat_AsDouble(arg);
    if (seconds == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    const int ms = fade_ms(seconds, "seconds");
    const int voice = need_voice(self);
    // A fade that comes out as 0 ms stops the voice at once, exactly as stop() does.
    if (ms == 0) {
        Mix_HaltChannel(voice);
    } else {
        Mix_FadeOutChannel(voice, ms);
    }
    return none();
}

PyDoc_STRVAR(set_pan_doc,
    "set_pan($self, pan, /)\n--\n\n"
    "Pan the voice until it ends: -1.0 left .. 1.0 right; left gain\n"
    "min(1, 1 - pan), right gain min(1, 1 + pan).");

PyObject* channel_set_pan(PyObject* self, PyObject* arg)
{
    const double pan = PyFloat_AsDouble(arg);
    if (pan == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    // The range is checked before the voice is resolved. Pan 0.5 gives a left gain of 0.5 and a
    // right gain of 1.0.
    checked_pan(pan);
    apply_pan(need_voice(self), pan);
    return none();
}

PyDoc_STRVAR(is_playing_doc, "is_playing($self)\n--\n\nTrue while the voice plays (paused or not).");

PyObject* channel_is_playing(PyObject* self) { return boolean(Mix_Playing(need_voice(self)) != 0); }

PyDoc_STRVAR(is_paused_doc, "is_paused($self)\n--\n\nTrue while the voice is paused.");

PyObject* channel_is_paused(PyObject* self) { return boolean(Mix_Paused(need_voice(self)) != 0); }

PyDoc_STRVAR(get_sound_doc, "get_sound($self)\n--\n\nThe Sound the voice plays, or None.");

PyObject* channel_get_sound(PyObject* self)
{
    const int voice = need_voice(self);
    PyObject* sound = voice_sounds[static_cast<std::size_t>(voice)];
    // voice_sounds keeps the last Sound started on a voice until release_finished drops it. None
    // is therefore returned unless the voice is playing now and its chunk is that Sound's chunk.
    if (sound == nullptr || Mix_Playing(voice) == 0 || Mix_GetChunk(voice) != as_sound(sound)->chunk) {
        return none();
    }
    return Py_NewRef(sound);
}

PyObject* channel_get_volume(PyObject* self)
{
    // Mix_Volume with -1 only reads the volume, so 64 of 128 reads back as 0.5.
    return PyFloat_FromDouble(Mix_Volume(need_voice(self), -1) / static_cast<double>(MIX_MAX_VOLUME));
}

int channel_set_volume(PyObject* self, PyObject* value)
{
    if (value == nullptr) {
        raise(PyExc_AttributeError, "cannot delete volume");
    }
    // The value is converted and range-checked before the voice is looked up. A null value,
    // handled above, is Python deleting the attribute.
    const int volume = to_mix_volume(value);
    Mix_Volume(need_voice(self), volume);
    return 0;
}

PyObject* channel_get_index(PyObject* self) { return PyLong_FromLong(index_of(self)); }

PyObject* channel_repr(PyObject* self) noexcept
{
    return PyUnicode_FromFormat("Channel(%d)", index_of(self));
}

// A Channel equals its index (and another Channel of the same index), so
// that a "sound_end" event's channel compares with either.
PyObject* channel_richcompare(PyObject* self, PyObject* other, int op) noexcept
{
    // A Channel and a plain int are compared by index. For any other type NotImplemented lets
    // Python try the other operand and then fall back to identity.
    long other_index = 0;
    if (PyObject_TypeCheck(other, &channel_type)) {
        other_index = index_of(other);
    } else if (PyLong_Check(other) && !PyBool_Check(other)) {
        int overflow = 0;
        other_index = PyLong_AsLongAndOverflow(other, &overflow);
        if (overflow != 0) {
            // An int too large for a long becomes -1, which no Channel index equals.
            other_index = -1;
        }
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (op != Py_EQ && op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool equal = other_index == index_of(self);
    return boolean(op == Py_EQ ? equal : !equal);
}

// Equal objects hash equal: the hash of the index as an int.
Py_hash_t channel_hash(PyObject* self) noexcept { return index_of(self); }

PyMethodDef channel_methods[] = {
    {"play", as_pycfunction(method_kwargs<channel_play>), METH_VARARGS | METH_KEYWORDS, play_doc},
    {"stop", method_noargs<channel_stop>, METH_NOARGS, stop_doc},
    {"pause", method_noargs<channel_pause>, METH_NOARGS, pause_doc},
    {"resume", method_noargs<channel_resume>, METH_NOARGS, resume_doc},
    {"fade_out", method_args<channel_fade_out>, METH_O, fade_out_doc},
    {"set_pan", method_args<channel_set_pan>, METH_O, set_pan_doc},
    {"is_playing", method_noargs<channel_is_playing>, METH_NOARGS, is_playing_doc},
    {"is_paused", method_noargs<channel_is_paused>, METH_NOARGS, is_paused_doc},
    {"get_sound", method_noargs<channel_get_sound>, METH_NOARGS, get_sound_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef channel_getset[] = {
    {"volume", getter<channel_get_volume>, setter<channel_set_volume>,
     "The voice's volume, 0.0..1.0.", nullptr},
    {"index", getter<channel_get_index>, nullptr, "The voice's number.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// tp_hash and tp_richcompare together let a Channel stand in for its index as a dict key or set
// member. hash(Channel(3)) and hash(3) are both 3, and Channel(3) == 3.
PyTypeObject channel_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.audio.Channel",
    .tp_basicsize = sizeof(ChannelObject),
    .tp_repr = channel_repr,
    .tp_hash = channel_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Channel(index)\n--\n\n"
              "One voice of the mixer. It compares and hashes equal to its index.",
    .tp_richcompare = channel_richcompare,
    .tp_methods = channel_methods,
    .tp_getset = channel_getset,
    .tp_new = channel_new,
};

// One Channel per voice, made on first use and kept: a Channel holds only
// its index, and play() hands one out on every call.
std::vector<PyObject*> channel_cache;

Ref make_channel(int index)
{
    const auto slot = static_cast<std::size_t>(index);
    // A filled slot hands out the cached object again, so repeated plays on voice 2 return the
    // same Channel.
    if (slot < channel_cache.size() && channel_cache[slot] != nullptr) {
        return Ref::take(channel_cache[slot]);
    }
    Ref obj = require(Ref::steal(channel_type.tp_alloc(&channel_type, 0)));
    reinterpret_cast<ChannelObject*>(obj.get())->index = index;
    if (slot >= channel_cache.size()) {
        // Growth fills skipped slots with null. The first play on voice 5 makes six slots, with
        // 0..4 empty.
        channel_cache.resize(slot + 1, nullptr);
    }
    channel_cache[slot] = Py_NewRef(obj.get());
    return obj;
}

int to_mix_volume(PyObject* value)
{
    const double volume = PyFloat_AsDouble(value);
    if (volume == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (!(volume >= 0.0 && volume <= 1.0)) {
        raise(PyExc_ValueError, "volume must be between 0.0 and 1.0");
    }
    // lround maps 0.0..1.0 onto 0..128. For example, 1.0 gives 128, 0.5 gives 64, and 0.3 gives
    // 38.4 and so 38.
    return static_cast<int>(std::lround(volume * MIX_MAX_VOLUME));
}

void apply_pan(int index, double pan)
{
    // On a mono device any valid pan is accepted and has no effect, and voice_panned is left as it
    // is.
    if (device.channels < 2) {
        return;
    }
    // Voices known to carry no pan skip SDL_mixer's call, which takes the
    // audio lock even to remove nothing.
    std::vector<bool>& panned = voice_panned;
    // Voices not seen before are marked as possibly panned, so their first pan of 0.0 still calls
    // SDL_mixer once to clear any leftover effect.
    if (static_cast<std::size_t>(index) >= panned.size()) {
        panned.resize(static_cast<std::size_t>(index) + 1, true);
    }
    if (pan == 0.0 && !panned[static_cast<std::size_t>(index)]) {
        return;
    }
    panned[static_cast<std::size_t>(index)] = pan != 0.0;
    const double left = std::min(1.0, 1.0 - pan);
    const double right = std::min(1.0, 1.0 + pan);
    // Gains run 0..255. Pan -0.25 gives left min(1, 1.25) = 1.0, so 255, and right 0.75, so
    // lround(191.25) = 191. Pan 0.0 gives 255 on both sides.
    if (Mix_SetPanning(index, static_cast<Uint8>(std::lround(left * 255.0)),
                       static_cast<Uint8>(std::lround(right * 255.0)))
        == 0) {
        raise(api::base_error(), Mix_GetError());
    }
}

PlayOptions parse_play(PyObject* args, PyObject* kwargs, Py_ssize_t first, bool takes_sound)
{
    // The common call, play() with nothing else, parses nothing.
    if (PyTuple_GET_SIZE(args) == first
        && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == (takes_sound && first == 0 ? 1 : 0))) {
        return PlayOptions{};
    }
    static const char* keywords[] = {"loops", "volume", "pan", "fade", "duration", nullptr};
    Ref rest = first == 0 ? Ref::take(args)
                          : require(Ref::steal(PyTuple_GetSlice(args, first, PyTuple_GET_SIZE(args))));
    Ref options_kwargs = Ref::take(kwargs);
    // The caller's dict is copied before "sound" is removed, so the caller's dict is left
    // untouched. When the key is absent, as in ch.play(s, volume=0.5), the KeyError from the
    // deletion is cleared.
    if (kwargs != nullptr && takes_sound) {
        // The sound is Channel.play's own argument; the options parse alone.
        options_kwargs = require(Ref::steal(PyDict_Copy(kwargs)));
        if (PyDict_DelItemString(options_kwargs.get(), "sound") < 0) {
            PyErr_Clear();
        }
    }
    int loops = 0;
    PyObject* volume = nullptr;
    double pan = 0.0;
    double fade = 0.0;
    PyObject* duration = Py_None;
    // loops is the only positional option, and everything after $ is keyword-only. volume and
    // duration stay objects, so None and the volume's own range check are handled below.
    if (!PyArg_ParseTupleAndKeywords(rest.get(), options_kwargs.get(), "|i$OddO:play",
                                     const_cast<char**>(keywords), &loops, &volume, &pan, &fade,
                                     &duration)) {
        throw PyErrOccurred{};
    }
    if (loops < -1) {
        raise(PyExc_ValueError, "loops must be >= -1");
    }
    PlayOptions options;
    options.loops = loops;
    if (volume != nullptr) {
        options.volume = to_mix_volume(volume);
    }
    options.pan = checked_pan(pan);
    options.fade_ms = fade_ms(fade, "fade");
    // duration=None keeps ticks at -1, which the timed SDL_mixer calls treat as no time limit.
    if (duration != Py_None) {
        const double seconds = PyFloat_AsDouble(duration);
        if (seconds == -1.0 && PyErr_Occurred()) {
            throw PyErrOccurred{};
        }
        options.ticks = to_ms(seconds, "duration");
    }
    return options;
}

int start_voice(PyObject* sound_obj, int index, const PlayOptions& options)
{
    // Sounds of ended voices go first, so that fire-and-forget sounds never
    // pile up in a program that pumps no events. That may run Python code.
    release_finished();
    // release_finished can run Python code that closes audio, so the device is checked after it
    // rather than before.
    require_open();
    SoundObject* sound = as_sound(sound_obj);
    if (sound->generation != device.generation) {
        raise(api::base_error(), "the sound was loaded before audio was closed; load it again");
    }
    if (index < 0) {
        // The scan starts at voice 0 and takes the first voice that is not playing. When every
        // voice is busy, -1 comes back and no voice's volume or pan is touched.
        for (int i = 0; i < voice_count() && index < 0; ++i) {
            if (Mix_Playing(i) == 0) {
                index = i;
            }
        }
        if (index < 0) {
            return -1;
        }
    } else if (Mix_Playing(index) != 0) {
        // Halting first clears the voice's effects; the new pan is set after.
        Mix_HaltChannel(index);
    }
    // Volume and pan are set before the voice starts, so that no buffer
    // mixes it without them.
    Mix_Volume(index, options.volume);
    apply_pan(index, options.pan);
    // A sound shorter than one frame would loop without ever advancing.
    const int frame = 2 * sound->channels;
    // frame counts 2 bytes per sample, so a 2-byte stereo chunk (2 < 4) plays once even when loops
    // was asked for.
    const int loops = sound->chunk->alen < static_cast<Uint32>(frame) ? 0 : options.loops;
    const int voice =
        options.fade_ms > 0
            ? Mix_FadeInChannelTimed(index, sound->chunk, loops, options.fade_ms, options.ticks)
            : Mix_PlayChannelTimed(index, sound->chunk, loops, options.ticks);
    if (voice < 0) {
        raise(api::base_error(), Mix_GetError());
    }
    // The voice holds its Sound until it ends; what it held before goes
    // once the entry is consistent.
    PyObject* previous = std::exchange(voice_sounds[static_cast<std::size_t>(voice)],
                                       Py_NewRef(sound_obj));
    // The new reference is stored before the old one is dropped. Replaying the same Sound on its
    // own voice therefore never lets its count reach zero, and any code the release runs finds the
    // entry already set.
    Py_XDECREF(previous);
    return voice;
}

}  // namespace plexa::audio
