"""Test tones and recordings for the audio tests.

A recording runs a scenario in a child process on SDL's disk audio driver,
which writes what would reach the speakers to a file, faster than real time;
the child is killed if it hangs.
"""

import os
import subprocess
import sys
import textwrap
import wave

import numpy as np
import pytest

import plexa

# The child imports the same plexa as this process, from any folder.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(plexa.__file__)))

RATE = 48000

# Opens audio on the disk driver; scenarios use play_through() to wait for a
# voice and end by closing audio (so the file holds every mixed buffer).
PRELUDE = """
import sys, time
from plexa import audio, event, music
audio.open(48000, 2, 512)

def play_through(channel):
    while channel.is_playing():
        time.sleep(0.002)

def quiet():
    while any(audio.Channel(i).is_playing() for i in range(audio.get_voices())):
        time.sleep(0.002)

def music_through():
    while music.is_playing():
        time.sleep(0.002)
"""


def tone(freq=440.0, seconds=0.25, amplitude=0.5):
    """Mono int16 sine; no sample is exactly 0, so silence marks its ends."""
    n = int(round(seconds * RATE))
    samples = np.round(amplitude * 32767 * np.sin(2 * np.pi * freq * np.arange(n) / RATE + 0.3))
    samples = samples.astype(np.int16)
    samples[samples == 0] = 1
    return samples


def write_wav(path, samples, rate=RATE):
    """A stereo WAV of the mono samples: in the device's own format, it
    reaches the speakers without any conversion."""
    with wave.open(str(path), "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(np.repeat(samples, 2).astype("<i2").tobytes())
    return path


def record(tmp_path, body, timeout=60):
    """Runs body after PRELUDE in a child; returns ((frames, 2) int16, stdout)."""
    out = tmp_path / "speakers.raw"
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=str(out),
               SDL_DISKAUDIODELAY="0", SDL_NO_SIGNAL_HANDLERS="1",
               PYTHONPATH=os.pathsep.join(filter(None, [PACKAGE_ROOT,
                                                        os.environ.get("PYTHONPATH")])))
    script = PRELUDE + textwrap.dedent(body) + "\naudio.close()\n"
    try:
        proc = subprocess.run([sys.executable, "-P", "-c", script], env=env, cwd=tmp_path,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:  # run() has killed it with SIGKILL
        pytest.fail(f"the scenario hung:\n{body}")
    assert proc.returncode == 0, proc.stderr
    return np.fromfile(out, dtype="<i2").reshape(-1, 2), proc.stdout


def sounding(rec):
    """The recording from its first to its last non-silent frame."""
    loud = np.flatnonzero(np.any(rec != 0, axis=1))
    assert loud.size, "the recording is silent"
    return rec[loud[0]:loud[-1] + 1]


def pitch(samples):
    """The strongest frequency in Hz (Hann window, parabolic peak)."""
    x = samples.astype(np.float64) * np.hanning(len(samples))
    spectrum = np.abs(np.fft.rfft(x))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-12)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / len(samples)


def amplitude_at(samples, freq):
    """The amplitude of the sine at freq (Hann-windowed peak, full scale 32767)."""
    x = samples.astype(np.float64) * np.hanning(len(samples))
    spectrum = np.abs(np.fft.rfft(x))
    k = int(round(freq * len(samples) / RATE))
    return spectrum[k - 2:k + 3].max() * 2 / np.hanning(len(samples)).sum()


def db(ratio):
    return 20 * np.log10(ratio)


def rms(x):
    return float(np.sqrt(np.mean(x.astype(np.float64) ** 2)))
