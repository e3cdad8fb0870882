"""What plexa.audio and plexa.music send to the speakers, recorded by SDL's
disk audio driver in child processes and measured: pitch, level, length,
pan gains, loops, fades, voices summing, stop, pause and resume, and every
decoder SDL_mixer has here."""

import shutil
import subprocess

import pytest

np = pytest.importorskip("numpy")

from audio_tones import (RATE, amplitude_at, db, pitch, record, rms,  # noqa: E402
                         sounding, tone, write_wav)


@pytest.fixture
def wav(tmp_path):
    source = tone()
    return write_wav(tmp_path / "tone.wav", source), source


def test_a_wav_plays_sample_for_sample(tmp_path, wav):
    path, source = wav
    rec, _ = record(tmp_path, f"sound = audio.Sound({str(path)!r}); play_through(sound.play())")
    played = sounding(rec)
    assert np.array_equal(played[:, 0], source) and np.array_equal(played[:, 1], source)
    assert abs(pitch(played[:, 0]) - 440.0) < 0.5


def test_a_fire_and_forget_sound_plays_to_the_end(tmp_path, wav):
    path, source = wav
    rec, _ = record(tmp_path, f"audio.Sound({str(path)!r}).play(); quiet()")
    played = sounding(rec)
    assert np.array_equal(played[:, 0], source) and np.array_equal(played[:, 1], source)


def test_a_capture_is_what_the_device_got(tmp_path, wav):
    path, source = wav
    rec, out = record(tmp_path, f"""
        with audio.capture(60.0) as cap:
            audio.Sound({str(path)!r}).play(volume=0.5)
            quiet()
        with open("capture.raw", "wb") as f:
            f.write(cap.samples)
        print(audio.get_format(), cap.frames, cap.full)
    """)
    cap = np.fromfile(tmp_path / "capture.raw", dtype="<i2").reshape(-1, 2)
    assert out.split() == ["s16", str(len(cap)), "False"]
    # The tone at the disk recordings' figures: its pitch, and its level in dB.
    played = sounding(cap)
    assert len(played) == len(source)
    assert abs(pitch(played[:, 0]) - 440.0) < 0.5
    assert db(rms(played[:, 0]) / rms(source)) == pytest.approx(db(0.5), abs=0.02)
    # A run of the file's frames, byte for byte.
    at = np.flatnonzero(np.any(rec != 0, axis=1))[0] - np.flatnonzero(np.any(cap != 0, axis=1))[0]
    assert at >= 0 and np.array_equal(rec[at:at + len(cap)], cap)


@pytest.mark.parametrize("code, gain", [
    ("sound.play(volume=0.5)", 0.5),
    ("sound.play(volume=0.25)", 0.25),
    ("sound.volume = 0.5; sound.play()", 0.5),
    ("audio.Channel(3).play(sound, volume=0.5)", 0.5),
])
def test_volume_scales_the_level(tmp_path, wav, code, gain):
    path, source = wav
    rec, _ = record(tmp_path, f"""
        sound = audio.Sound({str(path)!r})
        {code}
        quiet()
    """)
    played = sounding(rec)
    assert len(played) == len(source)
    assert db(rms(played[:, 0]) / rms(source)) == pytest.approx(db(gain), abs=0.02)


@pytest.mark.parametrize("pan", [-1.0, -0.5, 0.0, 0.5, 1.0])
def test_pan_gives_the_channel_gains(tmp_path, wav, pan):
    path, source = wav
    rec, _ = record(tmp_path, f"sound = audio.Sound({str(path)!r}); play_through(sound.play(pan={pan}))")
    loud = np.flatnonzero(np.any(rec != 0, axis=1))
    played = rec[loud[0]:loud[0] + len(source)]
    left, right = (rms(played[:, i]) / rms(source) for i in (0, 1))
    # SDL_mixer pans in steps of 1/255.
    assert left == pytest.approx(min(1, 1 - pan), abs=0.005)
    assert right == pytest.approx(min(1, 1 + pan), abs=0.005)


@pytest.mark.parametrize("loops", [0, 1, 3])
def test_loops_multiply_the_length(tmp_path, wav, loops):
    path, source = wav
    rec, _ = record(tmp_path, f"sound = audio.Sound({str(path)!r}); play_through(sound.play({loops}))")
    played = sounding(rec)
    assert np.array_equal(played[:, 0], np.tile(source, loops + 1))


@pytest.mark.parametrize("code, rising", [
    ("ch = sound.play(-1, fade=0.05); time.sleep(0.2); ch.stop()", True),
    ("ch = sound.play(-1); time.sleep(0.05); ch.fade_out(0.05); play_through(ch)", False),
])
def test_fades_ramp(tmp_path, wav, code, rising):
    path, _ = wav
    rec, _ = record(tmp_path, f"sound = audio.Sound({str(path)!r})\n{code}")
    played = sounding(rec)[:, 0].astype(np.float64)
    blocks = played[:len(played) // 480 * 480].reshape(-1, 480)
    envelope = np.sqrt((blocks ** 2).mean(axis=1)) / (0.5 * 32767 / np.sqrt(2))
    if not rising:
        envelope = envelope[::-1]
    # SDL_mixer steps the volume per buffer: the envelope never falls back.
    assert envelope[0] < 0.5 and envelope[-1] == pytest.approx(1.0, abs=0.02)
    assert np.all(np.diff(envelope) > -0.02)


def test_two_voices_sum(tmp_path):
    low, high = tone(440, 0.5, 0.25), tone(660, 0.5, 0.25)
    write_wav(tmp_path / "low.wav", low)
    write_wav(tmp_path / "high.wav", high)
    rec, _ = record(tmp_path, """
        a, b = audio.Sound("low.wav"), audio.Sound("high.wav")
        ca, cb = a.play(), b.play()
        play_through(ca); play_through(cb)
    """)
    middle = sounding(rec)[RATE // 10:RATE * 4 // 10, 0]
    assert amplitude_at(middle, 440) == pytest.approx(0.25 * 32767, rel=0.02)
    assert amplitude_at(middle, 660) == pytest.approx(0.25 * 32767, rel=0.02)
    assert np.abs(middle).max() > 0.4 * 32767


def test_pause_and_resume_leave_a_gap_and_lose_nothing(tmp_path, wav):
    path, source = wav
    rec, _ = record(tmp_path, f"""
        sound = audio.Sound({str(path)!r})
        ch = sound.play(-1)
        time.sleep(0.01); ch.pause(); assert ch.is_paused()
        time.sleep(0.05); ch.resume(); assert not ch.is_paused()
        time.sleep(0.01); ch.stop()
    """)
    played = sounding(rec)[:, 0]
    silent = played == 0
    assert silent.sum() > 512, "no gap while paused"
    heard = played[~silent]
    assert np.array_equal(heard, np.tile(source, len(heard) // len(source) + 1)[:len(heard)])


def test_stop_cuts_the_sound(tmp_path, wav):
    path, source = wav
    rec, out = record(tmp_path, f"""
        sound = audio.Sound({str(path)!r})
        ch = sound.play(-1)
        time.sleep(0.05); ch.stop()
        print([e.channel for e in event.get() if e.type == "sound_end"])
        time.sleep(0.05)
    """)
    played = sounding(rec)[:, 0]
    loops = np.tile(source, len(played) // len(source) + 1)
    assert np.array_equal(played, loops[:len(played)])
    assert np.all(rec[-512:] == 0)
    assert out.strip() == "[0]"


# Tools that make each format from the test WAV; SDL_mixer's decoder names.
ENCODERS = {
    "WAVE": None,
    "FLAC": ["sox", "{wav}", "{out}.flac"],
    "OGG": ["sox", "{wav}", "-C", "6", "{out}.ogg"],
    "MP3": ["sox", "{wav}", "-C", "192", "{out}.mp3"],
    "OPUS": ["opusenc", "--quiet", "--bitrate", "128", "{wav}", "{out}.opus"],
}
# How far the tone's level may move, in dB: lossless formats not at all; the
# MP3 encoder itself takes 0.6 dB off this tone (sox's own decoder agrees).
LEVEL_TOLERANCE = {"WAVE": 0.01, "FLAC": 0.01, "OGG": 0.5, "OPUS": 0.5, "MP3": 1.0}


def encoded(tmp_path, name, seconds=0.5):
    source = tone(440, seconds)
    wav = write_wav(tmp_path / "tone.wav", source)
    command = ENCODERS[name]
    if command is None:
        return wav, source
    if shutil.which(command[0]) is None:
        pytest.skip(f"{command[0]} is not installed")
    args = [a.format(wav=wav, out=tmp_path / "tone") for a in command]
    subprocess.run(args, check=True, capture_output=True, timeout=60)
    return tmp_path / args[-1], source


def decoders(tmp_path):
    _, out = record(tmp_path, "print(' '.join(audio.get_decoders()))")
    return out.split()


@pytest.mark.parametrize("name", sorted(ENCODERS))
@pytest.mark.parametrize("player", ["sound", "music"])
def test_every_decoder_plays_the_right_pitch(tmp_path, name, player):
    path, source = encoded(tmp_path, name)
    if name not in decoders(tmp_path):
        pytest.skip(f"SDL_mixer has no {name} decoder here")
    body = (f"sound = audio.Sound({str(path)!r}); play_through(sound.play())" if player == "sound"
            else f"music.load({str(path)!r}); music.play(); music_through()")
    rec, _ = record(tmp_path, body)
    played = sounding(rec)[:, 0]
    assert pitch(played) == pytest.approx(440.0, abs=1.0)
    # The level of the tone itself, away from a lossy coder's padding.
    quarter = len(source) // 4
    level = amplitude_at(played[quarter:-quarter], 440) / amplitude_at(source[quarter:-quarter], 440)
    assert db(level) == pytest.approx(0.0, abs=LEVEL_TOLERANCE[name])
    # Lossy coders add a little padding; nothing may be cut or repeated.
    assert len(source) - 64 <= len(played) <= len(source) + 4096


@pytest.mark.parametrize("how", ["path", "file object"])
def test_music_loops_and_ends_with_an_event(tmp_path, wav, how):
    path, source = wav
    load = repr(str(path)) if how == "path" else f"open({str(path)!r}, 'rb')"
    rec, out = record(tmp_path, f"""
        music.load({load}); music.play(1); music_through()
        time.sleep(0.01)
        print([e.type for e in event.get() if e.type.endswith("_end")])
    """)
    played = sounding(rec)[:, 0]
    assert np.array_equal(played, np.tile(source, 2))
    assert out.strip() == "['music_end']"


def test_sounds_end_while_the_interpreter_lock_is_held(tmp_path):
    # The main thread keeps the interpreter lock (a C sleep through PyDLL,
    # then a loop of mixer calls that take the audio lock) while 8 voices
    # end on the audio thread: their events wait in SDL's queue.
    write_wav(tmp_path / "blip.wav", tone(440, 0.02))
    _, out = record(tmp_path, """
        import ctypes
        sys.setswitchinterval(5.0)
        blip = audio.Sound("blip.wav")
        for i in range(8):
            audio.Channel(i).play(blip)
        ctypes.PyDLL(None).usleep(500000)
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            audio.Channel(15).play(blip, -1); audio.Channel(15).stop()
        got = {e.channel for e in event.get() if e.type == "sound_end"}
        print(sorted(got))
    """)
    assert out.strip() == str(list(range(8)) + [15])
