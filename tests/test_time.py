"""plexa.time and event.post: ticks, the frame clock, timers and custom events
carrying Python objects through SDL's real queue."""

import gc
import math
import subprocess
import sys
import textwrap
import threading
import time as stdtime
import weakref

import pytest

import plexa
from plexa import event
from plexa import time


@pytest.fixture
def events():
    plexa.init()
    event.get()
    yield
    plexa.quit()


class Token:
    """A field value whose reference count the tests follow."""


def test_get_ticks_counts_milliseconds():
    first = time.get_ticks()
    stdtime.sleep(0.02)
    assert isinstance(first, int) and time.get_ticks() > first


# ---- Clock -----------------------------------------------------------------------------------


def test_clock_never_returns_before_its_deadlines():
    clock = time.Clock()
    start = stdtime.monotonic()
    intervals = [clock.tick(100) for _ in range(20)]
    elapsed = stdtime.monotonic() - start
    # Absolute deadlines: the 20th tick returns no earlier than 20 periods
    # after the clock was made, however the waits were split.
    assert elapsed >= 20 / 100 - 0.002
    assert all(isinstance(t, float) and t > 0 for t in intervals)
    assert clock.get_time() == intervals[-1]
    assert 0 <= clock.get_busy_time() <= clock.get_time()
    assert clock.get_fps() > 0


def test_clock_reports_before_and_without_a_rate():
    clock = time.Clock()
    assert clock.get_fps() == 0.0 and clock.get_time() == 0.0
    stdtime.sleep(0.01)
    first = clock.tick()
    assert first >= 0.01 and clock.get_fps() == 0.0   # one tick: no rate yet
    clock.tick(0)
    assert clock.get_fps() > 0


def test_clock_far_behind_starts_again_from_now():
    clock = time.Clock()
    clock.tick(50)
    stdtime.sleep(0.2)           # ten frames late
    start = stdtime.monotonic()
    clock.tick(50)               # no waiting: no rushing to catch up
    clock.tick(50)               # the next one waits a whole frame again
    assert stdtime.monotonic() - start >= 1 / 50 - 0.002


def test_clock_waits_without_the_interpreter_lock():
    seen = []
    started, stop = threading.Event(), threading.Event()

    def worker():
        started.set()
        while not stop.is_set():
            seen.append(stdtime.monotonic())
            stdtime.sleep(0.001)

    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    clock = time.Clock()
    clock.tick()
    before = stdtime.monotonic()
    clock.tick(4)                # waits for a deadline a quarter-second after the last
    after = stdtime.monotonic()
    stop.set()
    thread.join()
    assert any(before + 0.05 < t < after - 0.05 for t in seen)


@pytest.mark.parametrize("fps,error", [
    (-1, ValueError), (math.nan, ValueError), (math.inf, ValueError), (-math.inf, ValueError),
    ("60", TypeError), (None, TypeError),
])
def test_tick_refuses_bad_rates(fps, error):
    with pytest.raises(error):
        time.Clock().tick(fps)


# ---- event.post --------------------------------------------------------------------------


def test_posted_fields_are_the_objects_themselves(events):
    token, items = Token(), [1, 2]
    event.post("spawn", who=token, items=items, size=(3, 4), x=1.5)
    event.post("quit")
    got = event.get()
    assert [e.type for e in got] == ["spawn", "quit"]
    spawn = got[0]
    assert spawn.who is token and spawn.items is items and spawn.size == (3, 4) and spawn.x == 1.5
    assert type(spawn.type) is str and "who=<" in repr(spawn) and "type='spawn'" in repr(spawn)
    with pytest.raises(AttributeError):
        spawn.missing
    with pytest.raises(AttributeError):
        got[1].who


def test_posted_events_keep_their_order_among_sdl_events(events):
    event.post("first")
    event.post_key(4)
    event.post("second", n=2)
    assert [e.type for e in event.get()] == ["first", "key_down", "second"]
    event.post("polled")
    assert event.poll().type == "polled" and event.poll() is None
    event.post("waited")
    assert event.wait(1).type == "waited"


def test_events_in_reference_cycles_are_collected(events):
    class Box:
        pass

    box = Box()
    event.post("cycle", box=box)
    box.event = event.get()[0]
    gone = weakref.ref(box)
    del box
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("how", ["read", "pumped", "quit", "quit-twice"])
def test_posted_objects_are_released_exactly_once(how):
    plexa.init()
    token = Token()
    before = sys.getrefcount(token)
    for _ in range(5):
        event.post("keep", token=token, also=[token])
    if how == "read":
        got = event.get()
        assert len(got) == 5 and all(e.token is token for e in got)
        del got
    elif how == "pumped":
        event.pump()
    plexa.quit()
    if how == "quit-twice":
        plexa.quit()
    gc.collect()
    assert sys.getrefcount(token) == before


def test_a_payload_posting_again_while_quit_empties_the_queue_leaks_nothing():
    # Its __del__ runs as quit() lets go of the queue, which then takes no
    # new event: one left behind would be lost with SDL's queue, its
    # objects with it.
    refused, later = [], []

    class Reposter:
        def __del__(self):
            token = Token()
            later.append(weakref.ref(token))
            try:
                event.post("again", token=token)
            except plexa.error as e:
                refused.append(str(e))

    plexa.init()
    for _ in range(100):
        event.post("first", thing=Reposter())
    plexa.quit()
    gc.collect()
    assert len(later) == 100 and all(ref() is None for ref in later)
    assert refused == ["plexa is quitting: its event queue takes no more events"] * 100


@pytest.mark.parametrize("type_,error", [
    ("key_down", ValueError), ("window_close", ValueError), ("other", ValueError),
    ("joy_axis", ValueError), (3, TypeError), (None, TypeError), (b"spawn", TypeError),
])
def test_post_refuses_built_in_kinds_and_non_str(events, type_, error):
    with pytest.raises(error):
        event.post(type_)
    assert event.get() == []


def test_post_takes_no_type_field_and_needs_the_queue(events):
    with pytest.raises(TypeError):
        event.post("x", type="y")
    plexa.quit()
    with pytest.raises(plexa.error, match="video system not initialized"):
        event.post("late")
    plexa.init()


# ---- timers ---------------------------------------------------------------------------------


def collect(kind, count, limit=5.0):
    got, end = [], stdtime.monotonic() + limit
    while len(got) < count and stdtime.monotonic() < end:
        e = event.wait(0.1)
        if e is not None and e.type == kind:
            got.append(e)
    return got


def test_timer_posts_its_fields_until_cancelled(events):
    token = Token()
    before = sys.getrefcount(token)
    tid = time.set_timer("beat", 0.005, token=token, n=3)
    beats = collect("beat", 3)
    assert len(beats) == 3 and all(b.token is token and b.n == 3 for b in beats)
    time.cancel_timer(tid)
    time.cancel_timer(tid)          # twice: ignored
    time.cancel_timer(10**30)       # unknown: ignored
    stdtime.sleep(0.03)
    assert [e for e in event.get() if e.type == "beat"] == []
    del beats
    assert sys.getrefcount(token) == before


def test_one_shot_timer_fires_once_and_lets_go(events):
    token = Token()
    before = sys.getrefcount(token)
    tid = time.set_timer("once", 0.005, repeat=False, token=token)
    assert isinstance(tid, int)
    assert len(collect("once", 1)) == 1
    stdtime.sleep(0.05)
    assert [e for e in event.get() if e.type == "once"] == []
    assert sys.getrefcount(token) == before


def test_quit_stops_timers_and_releases_their_fields():
    plexa.init()
    token = Token()
    before = sys.getrefcount(token)
    time.set_timer("beat", 0.001, token=token)
    stdtime.sleep(0.02)
    plexa.quit()
    assert sys.getrefcount(token) == before
    plexa.init()
    stdtime.sleep(0.02)
    assert [e for e in event.get() if e.type == "beat"] == []
    plexa.quit()


@pytest.mark.parametrize("interval,error", [
    (0, ValueError), (-1, ValueError), (math.nan, ValueError), (1e12, OverflowError),
    ("1", TypeError),
])
def test_set_timer_refuses_bad_intervals(events, interval, error):
    with pytest.raises(error):
        time.set_timer("x", interval)


@pytest.mark.parametrize("call,error", [
    (lambda: time.set_timer("key_up", 1), ValueError),
    (lambda: time.set_timer(5, 1), TypeError),
    (lambda: time.set_timer("x", 1, type="y"), TypeError),
    (lambda: time.cancel_timer("1"), TypeError),
])
def test_set_timer_refuses_bad_arguments(events, call, error):
    with pytest.raises(error):
        call()


def test_set_timer_needs_the_queue():
    with pytest.raises(plexa.error, match="video system not initialized"):
        time.set_timer("x", 1)


def test_timers_racing_quit_and_restart_never_crash():
    # Fast timers on SDL's thread while the main thread stops and restarts
    # the queue they post into; in a child that is killed if it hangs.
    script = textwrap.dedent("""
        import plexa
        from plexa import event, time
        for round in range(150):
            plexa.init()
            for i in range(4):
                time.set_timer("tick", 0.001, n=[round])
            for e in event.get():
                assert e.type != "tick" or e.n == [round], e
            plexa.quit()
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-P", "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stderr[-2000:]
