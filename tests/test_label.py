"""font.Label: a sprite whose pixels are Font.render's, rendered again only
when something that shapes them changed."""

import gc
import weakref

import pytest

from plexa import font, sprite
from plexa.surface import Surface

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


@pytest.fixture
def fonts(video):
    font.init()
    yield font
    font.quit()


def pixels(surface):
    w, h = surface.get_size()
    return [surface.get_at((x, y)) for y in range(h) for x in range(w)]


@pytest.mark.parametrize("text", ["Score 01234", "مرحبا بالعالم", "cafe\u0301 n\u0303"])
@pytest.mark.parametrize("background", [None, (20, 30, 40)])
def test_label_pixels_equal_font_render(fonts, text, background):
    f = font.Font(DEJAVU, 18)
    label = font.Label(f, text, (250, 200, 40), position=(3, 4), background=background)
    expected = f.render(text, True, (250, 200, 40), background)
    assert pixels(label.image) == pixels(expected)
    assert label.rect == expected.get_rect(topleft=(3, 4))
    screen, reference = Surface((300, 40)), Surface((300, 40))
    sprite.Group([label]).draw(screen)
    reference.blit(expected, (3, 4))
    assert pixels(screen) == pixels(reference)


def test_label_renders_only_when_a_value_changes(fonts):
    f = font.Font(None, 16)
    label = font.Label(f, "HP 10", "#ffffff")
    first = label.image
    label.text = "HP 10"
    label.color = (255, 255, 255, 255)
    label.background = None
    label.wraplength = 0
    label.font = f
    assert label.image is first
    for change in (dict(text="HP 9"), dict(color=(255, 0, 0)), dict(background=(0, 0, 0)),
                   dict(wraplength=40), dict(font=font.Font(None, 17))):
        before = label.image
        for name, value in change.items():
            setattr(label, name, value)
        assert label.image is not before, change
        assert label.image is label.image


def test_label_takes_sprite_options_and_subclasses(fonts):
    class Hud(font.Label):
        pass

    hud = Hud(font.Font(None, 16), "x", angle=90, layer=3, anchor="center", position=(50, 50))
    assert (hud.angle, hud.layer, hud.anchor) == (90.0, 3, "center")
    hud.me = hud
    ref = weakref.ref(hud)
    del hud
    gc.collect()
    assert ref() is None


def test_label_errors(fonts):
    f = font.Font(None, 16)
    label = font.Label(f, "ok")
    with pytest.raises(TypeError):
        font.Label("not a font")
    with pytest.raises(TypeError):
        label.text = b"bytes"
    with pytest.raises(ValueError):
        label.color = "no such colour"
    with pytest.raises(ValueError):
        label.wraplength = -1
    with pytest.raises(TypeError):
        font.Label(f, "x", unknown=1)
    assert label.text == "ok"
    label.text = "after quit"
    font.quit()
    with pytest.raises(font_error()):
        label.image
    with pytest.raises(font_error()):
        sprite.Group([label]).draw(Surface((10, 10)))
    font.init()


def font_error():
    from plexa import base

    return base.error
