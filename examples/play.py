"""plexa play: move a sprite with the arrow keys (or the first joystick's
stick), P pauses, Escape or closing the window quits.

    python3 examples/play.py                   # play in a window
    python3 examples/play.py --scale 2         # a window twice as large
    python3 examples/play.py --frames 120 --screenshot out.png
                                               # a fixed number of frames, then a PNG
    python3 examples/play.py --uncapped        # as fast as it goes: measures frames per second

Without a display (no DISPLAY or WAYLAND_DISPLAY), --frames runs on SDL's
dummy video driver, so the program also works headless.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = (640, 480)
SPEED = 4  # pixels per frame
BACKGROUND = (24, 28, 44)
FLOOR = (40, 48, 72)
HUD_COLOR = (235, 235, 210)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, help="stop after this many frames")
    parser.add_argument("--screenshot", help="save the last frame to this PNG file")
    parser.add_argument("--scale", type=int, default=1, help="window pixels per screen pixel")
    parser.add_argument("--uncapped", action="store_true",
                        help="no vsync and no frame clock: draw as fast as possible")
    parser.add_argument("--log", action="store_true", help="print key presses as they arrive")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.frames is not None and not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        os.environ.setdefault("SDL_VIDEODRIVER", "dummy")

    import plexa
    from plexa import display, event, font, image, joystick, key
    from plexa import time as clock_time

    plexa.init()
    try:
        screen = display.open(SIZE, "plexa: play", scale=args.scale, vsync=not args.uncapped)
        sprite = image.load(os.path.join(HERE, "sprite.png"))
        hud = font.Font(None, 18)
        # Made once: opening a font and shaping text cost more than a frame's drawing.
        pause_label = font.Font(None, 48).render("PAUSED", True, HUD_COLOR)
        stick = joystick.Joystick(0) if joystick.get_count() > 0 else None
        k_left, k_right, k_up, k_down = (key.key_code(n) for n in ("left", "right", "up", "down"))
        k_escape, k_p = key.key_code("escape"), key.key_code("p")

        # The display's refresh rate paces the loop (vsync, where the renderer
        # has it, makes the clock's waits short); headless runs need no pace.
        rate = display.get_refresh_rate() or 60
        fps_cap = 0 if args.uncapped or display.get_driver() == "dummy" else rate
        bounds = screen.get_rect()
        floor = bounds.copy()
        floor.height = 40
        floor.bottom = bounds.bottom
        player = sprite.get_rect(center=bounds.center)
        paused = False
        running = True
        frames = 0
        fps = 0.0
        clock = clock_time.Clock()
        start = last_report = time.perf_counter()
        while running:
            for ev in event.get():
                if ev.type in ("quit", "window_close"):
                    running = False
                elif ev.type in ("key_down", "key_up") and not ev.repeat:
                    if args.log:
                        print(ev.type, key.name(ev.key), flush=True)
                    if ev.type == "key_down" and ev.key == k_escape:
                        running = False
                    elif ev.type == "key_down" and ev.key == k_p:
                        paused = not paused

            if not paused:
                pressed = key.get_pressed()
                dx = pressed[k_right] - pressed[k_left]
                dy = pressed[k_down] - pressed[k_up]
                if stick is not None and stick.get_numaxes() >= 2:
                    dx += round(stick.get_axis(0))
                    dy += round(stick.get_axis(1))
                step = (SPEED * max(-1, min(1, dx)), SPEED * max(-1, min(1, dy)))
                player = player.move(step).clamp(bounds)

            screen.fill(BACKGROUND)
            screen.fill(FLOOR, floor)
            screen.blit(sprite, player)
            text = f"x {player.x:3d}  y {player.y:3d}   {fps:5.1f} fps   arrows move, P pauses, Esc quits"
            screen.blit(hud.render(text, True, HUD_COLOR), (8, 6))
            if paused:
                lw, lh = pause_label.get_size()
                screen.blit(pause_label, ((SIZE[0] - lw) // 2, (SIZE[1] - lh) // 3))
            display.present()

            frames += 1
            now = time.perf_counter()
            if now - last_report >= 0.5:
                fps = clock.get_fps()
                last_report = now
            if args.frames is not None and frames >= args.frames:
                break
            clock.tick(fps_cap)

        elapsed = time.perf_counter() - start
        print(f"{frames} frames in {elapsed:.2f} s: {frames / elapsed:.1f} frames per second "
              f"at {SIZE[0]}x{SIZE[1]} on {display.get_driver()}")
        print(f"sprite at {player.x}, {player.y}")
        if args.screenshot:
            image.save(screen, args.screenshot)
        display.close()
    finally:
        plexa.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
