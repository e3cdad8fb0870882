"""event.wait() while another thread quits plexa, closes or reopens the
window: the waiter is woken, leaves SDL before SDL's state goes, and raises
plexa.error; the wake-up never reaches Python. SDL stops its event loop
under a waiting thread otherwise (a hang or a crash), so every case runs in
a child process that is killed when it does not end."""

import os
import subprocess
import sys
import textwrap

import pytest
from xserver import child_env, x_server  # noqa: F401  (x_server is a fixture)

WAITER_THREAD = """
    import ctypes, random, sys, threading, time
    import plexa
    from plexa import base, display, event, gamepad

    api = ctypes.pythonapi
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = (ctypes.c_void_p * 9).from_address(
        api.PyCapsule_GetPointer(event._PLEXA_C_API, b"plexa.event._PLEXA_C_API"))
    private_type = ctypes.PYFUNCTYPE(ctypes.c_uint32)(table[8])()

    stop, rounds = sys.argv[1], int(sys.argv[2])
    rng = random.Random(5)
    plexa.init()
    gamepad.init()
    outcomes = {}
    for i in range(rounds):
        display.open((8, 8))
        event.get()
        entering = threading.Event()
        result = []

        def waiter():
            entering.set()
            try:
                # Long enough to be inside the wait when the stop comes.
                result.append(event.wait(None if stop == "quit" else 2.0))
            except base.error as e:
                result.append("error")

        t = threading.Thread(target=waiter)
        t.start()
        entering.wait()
        time.sleep(rng.random() * 0.002 if stop in ("quit", "pads") else 0.05)
        if stop == "quit":
            plexa.quit()
        elif stop == "pads":
            gamepad.quit()
        elif stop == "close":
            display.close()
        else:
            display.open((9, 9))
        t.join()
        outcomes[result[0]] = outcomes.get(result[0], 0) + 1
        if stop == "quit":
            plexa.init()
        elif stop == "pads":
            gamepad.init()
        leaked = [e for e in event.get() if getattr(e, "sdl_type", None) == private_type]
        assert not leaked, leaked
    plexa.quit()
    print(outcomes.get("error", 0), sorted(map(str, outcomes)))
"""

WAITER_MAIN = """
    import random, threading, time
    import plexa
    from plexa import base, event

    rng = random.Random(3)
    plexa.init()
    errors = 0
    for i in range(200):
        t = threading.Thread(target=lambda: (time.sleep(rng.random() * 0.002), plexa.quit()))
        t.start()
        try:
            event.wait()
        except base.error:
            errors += 1
        t.join()
        plexa.init()
    plexa.quit()
    print(errors)
"""


def run_child(body, *args, env=None):
    proc = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(body), *map(str, args)],
                          capture_output=True, text=True, timeout=90,
                          env=env or dict(os.environ, SDL_VIDEODRIVER="dummy"))
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout.strip().split(maxsplit=1)


@pytest.mark.parametrize("stop, rounds", [("quit", 300), ("close", 6), ("reopen", 6),
                                          ("pads", 30)])
def test_stop_wakes_a_waiting_thread(stop, rounds):
    errors, outcomes = run_child(WAITER_THREAD, stop, rounds)
    if stop == "quit":
        # A wait begun after the quit raises too.
        assert int(errors) == rounds
    else:
        # A wait the stop met raised; one begun after it may time out.
        assert outcomes in ("['error']", "['None', 'error']")
        assert int(errors) > 0


def test_quit_from_a_thread_wakes_the_main_thread():
    (errors,) = run_child(WAITER_MAIN)
    assert int(errors) == 200


# Restarts are left to the dummy driver: with SDL 2.26 an X server soon
# refuses SDL's X11 video after a dozen restarts, whatever the process.
@pytest.mark.parametrize("stop, rounds", [("close", 6), ("reopen", 6)])
def test_stop_wakes_a_waiting_thread_on_x11(x_server, stop, rounds):
    # On X11 the waiting thread pumps the window's events inside SDL.
    errors, outcomes = run_child(WAITER_THREAD, stop, rounds, env=child_env(x_server))
    assert outcomes in ("['error']", "['None', 'error']")
    assert int(errors) > 0


INIT_AFTER_WAKE = """
    import sys, threading, time
    import plexa
    from plexa import base, display, event

    failures = 0
    for _ in range(int(sys.argv[1])):
        plexa.init()
        outcome = []

        def waiter():
            try:
                event.wait(5)
            except base.error:
                pass
            # Woken by the quit, which is still stopping the other modules.
            try:
                plexa.init()
                display.open((16, 16))
                outcome.append("open")
            except base.error as e:
                outcome.append(str(e))

        thread = threading.Thread(target=waiter)
        thread.start()
        time.sleep(0.02)
        plexa.quit()
        thread.join(10)
        try:
            display.present()
        except base.error:
            failures += 1
        plexa.quit()
    print(failures)
"""


def test_init_woken_by_a_quit_waits_for_the_quit_to_end():
    (failures,) = run_child(INIT_AFTER_WAKE, 30)
    assert failures == "0"
