"""plexa.picformats loads with the interpreter lock released."""

import io
import os
import sys
import threading

import pytest

Image = pytest.importorskip("PIL.Image")

from plexa import picformats


def noise_image(size, mode="RGB"):
    im = Image.frombytes(mode, size, os.urandom(size[0] * size[1] * len(mode)))
    if mode == "P":
        im.putpalette(os.urandom(768))
    return im


def png(im):
    out = io.BytesIO()
    im.save(out, "PNG")
    return out.getvalue()


class SlowFile(io.BytesIO):
    """Every read waits a little, so two loads overlap."""

    def read(self, size=-1):
        threading.Event().wait(0.001)
        return super().read(size)


def test_two_threads_load_from_file_objects_at_once():
    images = [noise_image((64, 48)) for _ in range(2)]
    datas = [png(im) for im in images]
    barrier = threading.Barrier(2)
    results = [None, None]

    def load(i):
        barrier.wait()
        for _ in range(5):
            surface = picformats.load_extended(SlowFile(datas[i]))
            results[i] = [surface.get_at((x, y)) for y in range(0, 48, 5) for x in range(0, 64, 5)]

    threads = [threading.Thread(target=load, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, im in zip(results, images):
        rgba = im.convert("RGBA")
        assert got == [rgba.getpixel((x, y)) for y in range(0, 48, 5) for x in range(0, 64, 5)]


@pytest.fixture
def no_forced_switches():
    """With a huge switch interval a thread only gets the interpreter lock
    when its holder blocks or releases it."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(old)


def big_files(tmp_path):
    png_path = tmp_path / "big.png"
    noise_image((1024, 1024)).save(png_path)
    gif_path = tmp_path / "big.gif"
    frames = [noise_image((1024, 1024), "P") for _ in range(2)]
    frames[0].save(gif_path, save_all=True, append_images=frames[1:], duration=[40, 60])
    svg_path = tmp_path / "big.svg"
    circles = "".join(f'<circle cx="{i % 97}" cy="{i % 89}" r="{5 + i % 30}" fill="#{i * 9973 % 0xFFFFFF:06x}" '
                      f'fill-opacity="0.5"/>' for i in range(200))
    svg_path.write_text(f'<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">{circles}</svg>')
    return {
        "load_extended": lambda: picformats.load_extended(png_path),
        "_load_animation": lambda: picformats._load_animation(gif_path),
        "_load_sized_svg": lambda: picformats._load_sized_svg(svg_path, (800, 800)),
    }


@pytest.mark.parametrize("loader", ["load_extended", "_load_animation", "_load_sized_svg"])
def test_another_thread_runs_while_a_load_is_under_way(tmp_path, no_forced_switches, loader):
    # A path stream never calls into Python, so the waiting thread can only
    # get the lock while SDL_image works if the load released it. Held
    # throughout, the thread would run only after `loading` went back to False.
    load = big_files(tmp_path)[loader]
    gate = threading.Lock()
    gate.acquire()
    state = {"loading": False, "seen": None}

    def watcher():
        with gate:
            state["seen"] = state["loading"]

    t = threading.Thread(target=watcher)
    t.start()
    state["loading"] = True
    gate.release()
    result = load()
    state["loading"] = False
    t.join()
    assert result
    assert state["seen"] is True
