"""Each crash kept under tests/known_crashes/ is SDL_image's own: loading the
kept input with SDL_image alone (PySDL2, no plexa in the process) dies too."""

import json
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).with_name("known_crashes")
sys.path.insert(0, str(HERE))
import reproduce  # noqa: E402

KNOWN = json.loads((HERE / "known.json").read_text())


@pytest.mark.parametrize("entry", KNOWN, ids=[e["input"] for e in KNOWN])
def test_crash_is_sdl_images_own(entry):
    assert reproduce.load_status(HERE / entry["input"], entry["format"]) < 0
