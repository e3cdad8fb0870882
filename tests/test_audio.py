"""plexa.audio and plexa.music through their Python surface, on SDL's dummy
audio driver: arguments, errors, sources, samples as buffers, voices,
Channel identity, events, and Sounds that outlive what they were made for.
What reaches the speakers is measured in test_audio_recorded.py."""

import ctypes
import gc
import io
import math
import os
import pathlib
import subprocess
import sys
import threading
import time
import weakref

import pytest

from plexa import audio, base, event, music

np = None
try:
    import numpy as np
except ImportError:
    pass

needs_numpy = pytest.mark.skipif(np is None, reason="numpy is not installed")


def tone_wav(seconds=0.1, freq=440, rate=48000, channels=2):
    import struct
    n = int(seconds * rate)
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * freq * i / rate)))
                      * channels for i in range(n))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ", 16, 1,
                         channels, rate, rate * 2 * channels, 2 * channels, 16, b"data",
                         len(frames))
    return header + frames


WAV = tone_wav()


@pytest.fixture
def opened():
    audio.open()
    # Events of earlier tests, where another subsystem kept the queue alive.
    event.get()
    yield
    music.unload()
    audio.close()


@pytest.fixture
def wav_path(tmp_path):
    path = tmp_path / "tone.wav"
    path.write_bytes(WAV)
    return path


def wait_quiet(channel):
    end = time.monotonic() + 30
    while channel.is_playing() and time.monotonic() < end:
        time.sleep(0.005)


# ---- before open ------------------------------------------------------------

BEFORE_OPEN = [
    lambda: audio.get_voices(),
    lambda: audio.set_voices(4),
    lambda: audio.get_format(),
    lambda: audio.capture(1.0),
    lambda: audio.get_decoders(),
    lambda: audio.get_music_decoders(),
    lambda: audio.Sound(io.BytesIO(WAV)),
    lambda: audio.Channel(0),
    lambda: music.load(io.BytesIO(WAV)),
    lambda: music.play(),
    lambda: music.stop(),
    lambda: music.get_volume(),
    lambda: music.is_playing(),
]


@pytest.mark.parametrize("call", BEFORE_OPEN)
def test_calls_before_open_say_audio_not_open(call):
    assert not audio.get_init() and audio.get_spec() is None
    with pytest.raises(base.error, match="^audio not open$"):
        call()


def test_open_reports_what_it_got_and_close_forgets_it():
    assert audio.open(44100, 1, 256, voices=5) == (44100, 1)
    try:
        assert audio.get_init() and audio.get_spec() == (44100, 1)
        assert audio.get_voices() == 5
        assert "WAVE" in audio.get_decoders() and "WAVE" in audio.get_music_decoders()
    finally:
        audio.close()
    assert not audio.get_init() and audio.get_spec() is None
    audio.close()


# ---- bad arguments ----------------------------------------------------------

@pytest.mark.parametrize("kwargs", [
    {"frequency": 0}, {"frequency": 7999}, {"channels": 3}, {"buffer": 0}, {"buffer": 70000}, {"voices": -1},
])
def test_open_refuses_bad_values(kwargs):
    with pytest.raises(ValueError):
        audio.open(**kwargs)
    assert not audio.get_init()


@pytest.mark.parametrize("call, message", [
    (lambda s: s.play(volume=1.5), "volume"),
    (lambda s: s.play(volume=math.nan), "volume"),
    (lambda s: s.play(pan=-1.01), "pan"),
    (lambda s: s.play(pan=math.nan), "pan"),
    (lambda s: s.play(loops=-2), "loops"),
    (lambda s: s.play(fade=-0.5), "fade"),
    (lambda s: s.play(duration=-1), "duration"),
    (lambda s: s.play(fade=1e12), "fade"),
    (lambda s: setattr(s, "volume", 2.0), "volume"),
    (lambda s: audio.Channel(0).set_pan(1.5), "pan"),
    (lambda s: setattr(audio.Channel(0), "volume", -0.1), "volume"),
    (lambda s: audio.Channel(0).fade_out(-1), "seconds"),
    # Longer fades wrap inside SDL_mixer: the volume would jump at once.
    (lambda s: audio.Channel(0).fade_out(40000), r"seconds must be at most 33554\.431"),
    (lambda s: s.play(fade=33554.432), r"fade must be at most 33554\.431"),
    (lambda s: audio.set_voices(-1), "voices"),
    (lambda s: music.set_volume(1.1), "volume"),
    (lambda s: music.fade_out(math.inf), "seconds"),
])
def test_values_out_of_range_raise_value_error(opened, call, message):
    sound = audio.Sound(io.BytesIO(WAV))
    with pytest.raises(ValueError, match=message):
        call(sound)
    assert sound.get_playing() == 0


def test_the_longest_fades_are_taken(opened):
    sound = audio.Sound(io.BytesIO(WAV))
    channel = sound.play(loops=-1, fade=33554.431)
    channel.fade_out(33554.431)
    assert sound.get_playing() == 1


@pytest.mark.parametrize("load", [audio.Sound, music.load])
def test_empty_data_is_called_empty(opened, load):
    with pytest.raises(base.error, match="the sound data is empty"):
        load(io.BytesIO(b""))


@pytest.mark.parametrize("make", [str, bytes, pathlib.Path])
def test_a_missing_file_is_named(opened, tmp_path, make):
    missing = tmp_path / "no such sound.wav"
    arg = make(str(missing)) if make is not bytes else str(missing).encode()
    for load in (audio.Sound, music.load):
        with pytest.raises(FileNotFoundError, match="no such sound"):
            load(arg)


@pytest.mark.parametrize("data", [
    b"", b"RIFF", WAV[:30], WAV[:40], b"OggS" + bytes(60), b"fLaC" + bytes(40),
    b"ID3\x03" + bytes(60), bytes(range(256)) * 4,
])
def test_undecodable_data_raises_with_sdl_mixers_text(opened, data):
    with pytest.raises(base.error) as info:
        audio.Sound(io.BytesIO(data))
    assert str(info.value)


def flac_with_comment(entry):
    """A FLAC stream of metadata only: STREAMINFO, then one Vorbis comment."""
    import struct
    info = struct.pack(">HH3s3sQ16s", 4096, 4096, b"\0\0\0", b"\0\0\0",
                       48000 << 44 | 1 << 41 | 15 << 36 | 4800, bytes(16))
    comments = struct.pack("<I", 1) + b"x" + struct.pack("<I", 1) + struct.pack("<I", len(entry)) + entry
    return (b"fLaC" + bytes([0]) + len(info).to_bytes(3, "big") + info
            + bytes([0x84]) + len(comments).to_bytes(3, "big") + comments)


# Inputs that crash SDL_mixer 2.6.2 itself (a division by zero in its WAV
# music reader, a null comment in its FLAC reader): refused before it sees them.
SDL_MIXER_FAULTS = {
    "WAV without channels": WAV[:22] + b"\0\0" + WAV[24:],
    "FLAC comment of length 0": flac_with_comment(b""),
}


@pytest.mark.parametrize("name", sorted(SDL_MIXER_FAULTS))
def test_inputs_that_crash_sdl_mixer_are_refused(tmp_path, name):
    path = tmp_path / "fault"
    path.write_bytes(SDL_MIXER_FAULTS[name])
    script = f"""
import io
from plexa import audio, base, music
audio.open()
data = open({str(path)!r}, "rb").read()
for load in (lambda: audio.Sound(io.BytesIO(data)), lambda: audio.Sound({str(path)!r}),
             lambda: music.load(io.BytesIO(data)), lambda: music.load({str(path)!r})):
    try:
        load()
        music.play()
    except base.error as e:
        print(e)
"""
    package_root = pathlib.Path(audio.__file__).parent.parent
    run = subprocess.run([sys.executable, "-P", "-c", script], capture_output=True, text=True,
                         timeout=60, env=dict(os.environ, PYTHONPATH=str(package_root)))
    assert run.returncode == 0, run.stderr
    assert len(run.stdout.splitlines()) == 4, run.stdout
    # SDL_mixer alone, with no plexa code in the process, dies on it.
    pytest.importorskip("sdl2.sdlmixer")
    alone = f"""
import sdl2, sdl2.sdlmixer as mix
sdl2.SDL_Init(sdl2.SDL_INIT_AUDIO)
mix.Mix_Init(mix.MIX_INIT_FLAC)
mix.Mix_OpenAudio(48000, sdl2.AUDIO_S16SYS, 2, 512)
data = open({str(path)!r}, "rb").read()
mix.Mix_LoadMUSType_RW(sdl2.SDL_RWFromConstMem(data, len(data)), mix.MUS_NONE, 1)
"""
    # A bare environment: no sanitizer runtime preloaded into SDL_mixer's crash.
    crash = subprocess.run(["/usr/bin/python3", "-I", "-c", alone], capture_output=True, timeout=60,
                           env={"PATH": "/usr/bin:/bin", "SDL_AUDIODRIVER": "dummy",
                                "SDL_NO_SIGNAL_HANDLERS": "1"})
    assert crash.returncode < 0


def test_a_flac_with_comments_still_loads(opened):
    music.load(io.BytesIO(flac_with_comment(b"TITLE=tone")))


def test_wrong_types_raise_type_error(opened):
    with pytest.raises(TypeError):
        audio.Sound(42)
    with pytest.raises(TypeError):
        audio.Channel(0).play("not a sound")
    with pytest.raises(TypeError):
        audio.Sound.from_samples(b"\x00\x00")
    with pytest.raises(TypeError, match="samples must be an int16 or float32 array .* not list"):
        audio.Sound.from_samples([0, 100, -100])


# ---- sources ----------------------------------------------------------------

SOURCES = {
    "str": lambda p: str(p),
    "bytes": lambda p: str(p).encode(),
    "PathLike": lambda p: p,
    "BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "open file": lambda p: open(p, "rb"),
}


@pytest.mark.parametrize("kind", sorted(SOURCES))
def test_every_source_decodes_the_same_samples(opened, wav_path, kind):
    source = SOURCES[kind](wav_path)
    sound = audio.Sound(source)
    assert bytes(memoryview(sound)) == WAV[44:]
    assert sound.length == pytest.approx(0.1)
    music.load(SOURCES[kind](wav_path))


def test_file_objects_are_read_on_the_calling_thread(opened):
    readers = []

    class Recording(io.BytesIO):
        def read(self, *args):
            readers.append(threading.get_ident())
            return super().read(*args)

    audio.Sound(Recording(WAV))
    music.load(Recording(WAV))
    assert set(readers) == {threading.get_ident()}


# ---- samples ----------------------------------------------------------------

def test_samples_are_a_read_only_buffer(opened):
    sound = audio.Sound(io.BytesIO(WAV))
    view = memoryview(sound)
    assert (view.readonly, view.format, view.itemsize, view.shape) == (True, "h", 2, (4800, 2))
    assert view.strides == (4, 2)
    with pytest.raises(TypeError, match="read-only"):
        view.cast("B")[0] = 0
    with pytest.raises(TypeError, match="not writable"):
        ctypes.c_char.from_buffer(sound)


@needs_numpy
@pytest.mark.parametrize("dtype, scale", [("int16", 1), ("float32", 1 / 32767)])
@pytest.mark.parametrize("stereo", [False, True])
def test_from_samples_copies_int16_and_float32(opened, dtype, scale, stereo):
    ramp = np.arange(-1000, 1000, 7, dtype=np.int16)
    mono = (ramp * scale).astype(dtype)
    samples = np.stack([mono, mono[::-1]], axis=1) if stereo else mono
    sound = audio.Sound.from_samples(samples[::1])
    got = np.asarray(sound)
    assert got.shape == (len(ramp), 2) and not got.flags.writeable
    assert np.array_equal(got[:, 0], ramp)
    assert np.array_equal(got[:, 1], ramp[::-1] if stereo else ramp)
    assert sound.length == pytest.approx(len(ramp) / 48000)


@needs_numpy
@pytest.mark.parametrize("shape, dtype, error", [
    (10, "float64", TypeError),
    (10, "int32", TypeError),
    ((10, 3), "int16", ValueError),
    ((2, 2, 2), "int16", ValueError),
    (0, "int16", ValueError),
])
def test_from_samples_refuses_other_arrays(opened, shape, dtype, error):
    with pytest.raises(error):
        audio.Sound.from_samples(np.zeros(shape, dtype))


@needs_numpy
def test_float_samples_clip_to_full_scale(opened):
    sound = audio.Sound.from_samples(np.array([2.0, -2.0, math.nan, 0.5], np.float32))
    assert np.asarray(sound)[:, 0].tolist() == [32767, -32767, 0, 16384]


# ---- voices and channels ----------------------------------------------------

def test_a_channel_is_its_index(opened):
    ch = audio.Channel(3)
    assert ch == 3 and ch == audio.Channel(3) and ch != 4 and ch != "3" and ch != True  # noqa: E712
    assert hash(ch) == hash(3) and {3: "x"}[ch] == "x"
    assert (ch.index, repr(ch)) == (3, "Channel(3)")
    with pytest.raises(IndexError):
        audio.Channel(16)
    with pytest.raises(IndexError):
        audio.Channel(-1)


def test_play_picks_free_voices_until_none_is_left(opened):
    audio.set_voices(2)
    sound = audio.Sound(io.BytesIO(WAV))
    first, second = sound.play(-1), sound.play(-1)
    assert (first, second) == (0, 1) and sound.play(-1) is None
    assert sound.get_playing() == 2 and first.get_sound() is sound
    assert first.is_playing() and not first.is_paused()
    sound.stop()
    assert sound.get_playing() == 0 and first.get_sound() is None
    ends = [e.channel for e in event.get() if e.type == "sound_end"]
    assert sorted(ends) == [0, 1] and first in ends


def test_channel_play_replaces_what_the_voice_played(opened):
    a, b = audio.Sound(io.BytesIO(WAV)), audio.Sound(io.BytesIO(WAV))
    ch = audio.Channel(5)
    assert ch.play(a, -1) is ch and ch.get_sound() is a
    ch.play(sound=b, loops=-1, volume=0.5, pan=0.25)
    assert ch.get_sound() is b and a.get_playing() == 0 and ch.volume == 0.5
    ch.pause()
    assert ch.is_paused() and ch.is_playing()
    ch.resume()
    ch.fade_out(0)
    assert not ch.is_playing()
    assert [e.channel for e in event.get() if e.type == "sound_end"] == [5, 5]


def test_shrinking_the_voices_stops_the_ones_beyond(opened):
    sound = audio.Sound(io.BytesIO(WAV))
    ch = audio.Channel(10).play(sound, -1)
    audio.set_voices(4)
    assert audio.get_voices() == 4 and sound.get_playing() == 0
    with pytest.raises(IndexError):
        ch.is_playing()


# What lets go of a Sound whose voice has ended, on the calling thread.
RELEASERS = {
    "pump": event.pump,
    "get": event.get,
    "poll": event.poll,
    "next play": lambda: audio.Sound(io.BytesIO(WAV)).play(),
    "close": audio.close,
}


@pytest.mark.parametrize("release", RELEASERS.values(), ids=RELEASERS)
def test_a_playing_voice_keeps_its_sound_until_it_ends(opened, release):
    threads = []
    sound = audio.Sound(io.BytesIO(tone_wav(0.3)))
    gone = weakref.ref(sound, lambda _: threads.append(threading.get_ident()))
    ch = sound.play()
    del sound
    assert gone() is not None and ch.get_sound() is gone()
    wait_quiet(ch)
    assert gone() is not None, "released on the audio thread"
    release()
    assert gone() is None and threads == [threading.get_ident()]


def test_stopped_replaced_and_paused_voices(opened):
    sounds = [audio.Sound(io.BytesIO(WAV)) for _ in range(3)]
    refs = [weakref.ref(s) for s in sounds]
    ch = audio.Channel(2).play(sounds[0], -1)
    audio.Channel(2).play(sounds[1], -1)
    paused = sounds[2].play(-1)
    paused.pause()
    del sounds
    # Replacing lets go at once; a paused voice keeps its Sound.
    assert [r() is None for r in refs] == [True, False, False]
    ch.stop()
    event.pump()
    assert [r() is None for r in refs] == [True, True, False]
    audio.set_voices(0)
    assert refs[2]() is None


def test_a_sound_from_before_close_refuses_to_play(opened):
    sound = audio.Sound(io.BytesIO(WAV))
    before = bytes(memoryview(sound))
    audio.close()
    audio.open()
    with pytest.raises(base.error, match="before audio was closed"):
        sound.play()
    with pytest.raises(base.error, match="before audio was closed"):
        audio.Channel(0).play(sound)
    assert sound.get_playing() == 0 and bytes(memoryview(sound)) == before
    sound.stop()


def test_playing_keeps_reference_counts(opened):
    sound = audio.Sound(io.BytesIO(WAV))
    ch = audio.Channel(0)
    counts = sys.getrefcount(sound), sys.getrefcount(ch)
    for _ in range(50):
        ch.play(sound, -1)
        assert ch.get_sound() is sound
        sound.play().stop()
        ch.stop()
    # Stopped voices let go of their Sound at the next pump.
    event.pump()
    assert (sys.getrefcount(sound), sys.getrefcount(ch)) == counts


def test_a_voice_ends_with_an_event(opened):
    sound = audio.Sound(io.BytesIO(tone_wav(0.02)))
    ch = sound.play()
    ev = event.wait(10)
    while ev is not None and ev.type != "sound_end":
        ev = event.wait(10)
    assert ev.type == "sound_end" and ev.channel == ch and "channel=0" in repr(ev)
    wait_quiet(ch)


# ---- capture ----------------------------------------------------------------

def wait_for(condition):
    end = time.monotonic() + 30
    while not condition() and time.monotonic() < end:
        time.sleep(0.005)


@needs_numpy
@pytest.mark.parametrize("channels", [1, 2])
def test_a_capture_reads_as_samples_in_the_device_format(channels):
    audio.open(48000, channels, 256)
    try:
        assert audio.get_format() == "s16"
        with audio.capture(0.05) as cap:
            assert cap.__enter__() is cap
            wait_for(lambda: cap.full)
        assert cap.full and cap.frames == 2400
        view = cap.samples
        assert (view.shape, view.format, view.readonly) == ((2400, channels), "h", True)
        samples = np.asarray(view)
        assert samples.dtype == np.int16 and not samples.flags.writeable
        assert np.shares_memory(samples, np.asarray(cap))
        get_buffer = ctypes.pythonapi.PyObject_GetBuffer
        get_buffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
        with pytest.raises(BufferError, match="read-only"):
            get_buffer(cap, ctypes.create_string_buffer(256), 1)  # PyBUF_WRITABLE
    finally:
        audio.close()


def test_a_capture_grows_until_stopped(opened):
    cap = audio.capture()
    first = cap.samples
    wait_for(lambda: cap.frames >= 2 * len(first) + 512)
    cap.stop()
    cap.stop()
    frames = cap.frames
    time.sleep(0.05)
    # Views keep the length they had; the memory under them never moves.
    assert not cap.full and cap.frames == frames and len(cap.samples) == frames
    assert len(first) < frames and bytes(first) == bytes(cap.samples)[:len(bytes(first))]


def test_captures_across_close_keep_what_they_recorded(opened):
    with audio.capture(1.0) as outer:
        inner = audio.capture(1.0)
        wait_for(lambda: inner.frames > 0)
        audio.close()
        frames = outer.frames, inner.frames
        audio.open()
        time.sleep(0.05)
        assert (outer.frames, inner.frames) == frames and frames[0] >= frames[1] > 0
    # Recording again after the reopen; the earlier ones stay stopped.
    with audio.capture(1.0) as again:
        wait_for(lambda: again.frames > 0)
    assert (outer.frames, inner.frames) == frames and not outer.full


@pytest.mark.parametrize("seconds", [0.0, -1.0, 3600.5, float("nan"), float("inf")])
def test_capture_refuses_a_length(opened, seconds):
    with pytest.raises(ValueError, match="^max_seconds must be > 0 and at most 3600$"):
        audio.capture(seconds)


def test_a_capture_is_made_by_capture_only(opened):
    with pytest.raises(TypeError):
        audio.Capture()
    with pytest.raises(TypeError):
        audio.capture("1")


# ---- music ------------------------------------------------------------------

def test_music_plays_pauses_and_ends_with_an_event(opened, wav_path):
    music.load(wav_path)
    music.set_volume(0.25)
    assert music.get_volume() == 0.25
    music.play(-1)
    assert music.is_playing() and not music.is_paused()
    music.pause()
    assert music.is_paused()
    music.resume()
    music.rewind()
    music.set_position(0.05)
    assert 0.0 <= music.get_position() <= 0.1
    music.stop()
    assert not music.is_playing()
    assert [e.type for e in event.get() if e.type.endswith("_end")] == ["music_end"]


def test_music_without_music_loaded(opened, wav_path):
    with pytest.raises(base.error, match="no music loaded"):
        music.play()
    music.load(wav_path)
    music.unload()
    with pytest.raises(base.error, match="no music loaded"):
        music.play()


def test_music_from_before_close_is_forgotten(opened, wav_path):
    music.load(io.BytesIO(wav_path.read_bytes()))
    music.play(-1)
    audio.close()
    audio.open()
    assert not music.is_playing()
    with pytest.raises(base.error, match="no music loaded"):
        music.play()


def test_a_failed_music_load_keeps_the_loaded_music(opened, wav_path):
    music.load(wav_path)
    with pytest.raises(base.error):
        music.load(io.BytesIO(b"not music at all"))
    music.play()
    music.stop()
