"""plexa meteors: steer a ship through a meteor field and shoot the rocks apart.

    python3 examples/meteors.py                  # play in a window
    python3 examples/meteors.py --scale 2        # a window twice as large
    python3 examples/meteors.py --fullscreen     # F11 toggles too
    python3 examples/meteors.py --frames 120 --screenshot out.png
                                                 # the autopilot flies 120 frames, then a PNG

Keyboard: turn with A/D or the arrows, thrust with W or up, fire with Space
(movement keys go by position, so they stay under the fingers on any
layout); P pauses, Esc quits. Gamepad: left stick turns, B or the right
trigger thrusts, A fires, Start pauses.

Everything is made at start-up: the ship and the meteors are polygons drawn
with plexa.draw, the effects and the music are synthesised with numpy. The
ship, the meteors and the bullets are sprites: turned as they are drawn,
each group drawn in one call and hit-tested in one call, pixel-perfect; the
sparks are particles and the score a label that renders when it changes. Without a display, --frames runs on SDL's dummy video driver;
sound goes to whatever SDL_AUDIODRIVER names (the tests record it with the
"disk" driver), and the game runs silent when no audio device opens.
"""

import argparse
import io
import math
import os
import random
import sys
import wave

SIZE = (640, 480)
FPS = 60
TURN_SPEED = 200.0  # degrees per second
THRUST = 260.0  # pixels per second squared
DRAG = 0.6  # fraction of speed kept after one second of coasting
BULLET_SPEED = 460.0
BULLET_LIFE = 1.0
FIRE_PERIOD = 0.18
BLAST_LIFE = 0.6  # seconds an explosion's ring and sparks last
SPAWN_EVERY = 5.0  # seconds between the timer's new meteors
MAX_METEORS = 9
RADII = {3: 38, 2: 22, 1: 12}  # meteor size -> radius
SPEEDS = {3: 50.0, 2: 85.0, 1: 120.0}
SCORES = {3: 20, 2: 50, 1: 100}

SPACE_COLOR = (8, 10, 22)
SHIP_COLOR = (225, 235, 255)
SHIP_EDGE = (90, 160, 255)
FLAME_COLOR = (255, 170, 60)
ROCK_COLOR = (120, 104, 92)
ROCK_EDGE = (190, 170, 150)
BULLET_COLOR = (255, 240, 140)
HUD_COLOR = (235, 235, 210)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, help="stop after this many frames (the autopilot flies)")
    parser.add_argument("--screenshot", help="save the last frame to this PNG file")
    parser.add_argument("--scale", type=int, default=1, help="window pixels per screen pixel")
    parser.add_argument("--fullscreen", action="store_true", help="start in desktop fullscreen")
    parser.add_argument("--seed", type=int, default=7, help="seed of the meteor field")
    parser.add_argument("--mute", action="store_true", help="open no audio device")
    return parser.parse_args(argv)


# ---- sound ----------------------------------------------------------------


def synthesise(frequency):
    """The effects as float32 sample arrays at `frequency`, and the music as WAV bytes."""
    import numpy as np

    rng = np.random.default_rng(1)

    def seconds(length):
        return np.arange(int(frequency * length)) / frequency

    t = seconds(0.16)
    sweep = 1400.0 * np.exp(-t * 14.0) + 250.0  # a falling chirp
    laser = 0.35 * np.sign(np.sin(2 * np.pi * np.cumsum(sweep) / frequency)) * np.exp(-t * 18.0)

    t = seconds(0.7)
    noise = rng.uniform(-1.0, 1.0, t.size)
    rumble = np.convolve(noise, np.ones(24) / 24, mode="same")  # a crude low-pass
    boom = 0.9 * rumble * np.exp(-t * 6.0) / max(1e-6, np.abs(rumble).max())

    t = seconds(0.9)
    crash = 0.6 * np.sin(2 * np.pi * 70 * t) * np.exp(-t * 4.0) + 0.3 * rng.uniform(-1, 1, t.size) * np.exp(-t * 5.0)

    # Music: four bars of a minor arpeggio over a bass line, 120 beats a minute.
    beat = 0.25
    notes = [57, 60, 64, 69, 57, 60, 64, 67, 53, 57, 60, 65, 55, 59, 62, 67]
    bass = [45, 45, 41, 43]
    lead = []
    for index, note in enumerate(notes * 2):
        t = seconds(beat)
        hz = 440.0 * 2 ** ((note - 69) / 12)
        tone = np.sign(np.sin(2 * np.pi * hz * t)) * 0.5 + np.sin(2 * np.pi * hz * 2 * t) * 0.2
        lead.append(0.16 * tone * np.exp(-t * 9.0))
    lead = np.concatenate(lead)
    low = []
    for note in bass * 2:
        t = seconds(beat * 4)
        hz = 440.0 * 2 ** ((note - 69) / 12)
        low.append(0.25 * np.sin(2 * np.pi * hz * t) * (1 - np.exp(-t * 40)) * np.exp(-t * 0.8))
    mix = lead + np.concatenate(low)[: lead.size]
    pcm = (np.clip(mix, -1, 1) * 32767).astype("<i2")
    data = io.BytesIO()
    with wave.open(data, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(frequency)
        out.writeframes(pcm.tobytes())
    effects = {name: wave_.astype(np.float32) for name, wave_ in
               (("laser", laser), ("boom", boom), ("crash", crash))}
    return effects, data.getvalue()


class Sound:
    """The game's sounds, or silence when no device (or no numpy) is there."""

    def __init__(self, mute):
        self.effects, self.opened = {}, False
        self.note = "off (--mute)"
        if mute:
            return
        from plexa import audio, base, music

        try:
            frequency, _ = audio.open()
        except base.error as exc:
            self.note = f"off ({exc})"
            return
        self.opened = True
        try:
            effects, song = synthesise(frequency)
        except ImportError:
            self.note = "off (numpy makes the sounds)"
            return
        self.effects = {name: audio.Sound.from_samples(samples) for name, samples in effects.items()}
        music.load(io.BytesIO(song))
        music.set_volume(0.5)
        music.play(loops=-1, fade=0.5)
        self.note = f"on ({frequency} Hz)"

    def play(self, name, x=None, volume=1.0):
        sound = self.effects.get(name)
        if sound is not None:
            # Panned by where it happens on screen.
            pan = 0.0 if x is None else max(-1.0, min(1.0, x / SIZE[0] * 2 - 1))
            sound.play(volume=volume, pan=pan)

    def close(self):
        if self.opened:
            from plexa import audio, music

            if self.effects:
                music.stop()
                music.unload()
                self.effects.clear()
            audio.close()

    def pause_music(self, paused):
        if self.effects:
            from plexa import music

            music.pause() if paused else music.resume()


# ---- pictures -------------------------------------------------------------


def ship_picture(flame):
    from plexa import draw, surface

    picture = surface.Surface((44, 44))  # ARGB, zero-filled: transparent
    hull = [(38, 22), (8, 8), (14, 22), (8, 36)]
    if flame:
        draw.polygon(picture, FLAME_COLOR, [(13, 17), (1, 22), (13, 27)])
    draw.polygon(picture, SHIP_COLOR, hull)
    draw.lines(picture, SHIP_EDGE, hull, closed=True, width=2, join="round")
    draw.circle(picture, SHIP_EDGE, (24, 22), 3)
    return picture


def meteor_picture(rng, size):
    from plexa import draw, surface

    radius = RADII[size]
    side = 2 * radius + 6
    picture = surface.Surface((side, side))
    corners = rng.randint(8, 11)
    points = []
    for i in range(corners):
        angle = 2 * math.pi * (i + rng.uniform(-0.25, 0.25)) / corners
        r = radius * rng.uniform(0.72, 1.0)
        points.append((side / 2 + r * math.cos(angle), side / 2 + r * math.sin(angle)))
    draw.polygon(picture, ROCK_COLOR, points)
    draw.lines(picture, ROCK_EDGE, points, closed=True, width=2)
    for _ in range(size + 1):  # craters
        cx = side / 2 + rng.uniform(-0.4, 0.4) * radius
        cy = side / 2 + rng.uniform(-0.4, 0.4) * radius
        draw.circle(picture, (90, 78, 70), (cx, cy), radius * rng.uniform(0.1, 0.22))
    return picture


def bullet_picture():
    from plexa import draw, surface

    picture = surface.Surface((10, 10))
    draw.circle(picture, (255, 200, 80, 90), (4.5, 4.5), 4)
    draw.circle(picture, BULLET_COLOR, (4.5, 4.5), 1.8)
    return picture


def star_field(rng):
    from plexa import draw, surface

    sky = surface.Surface(SIZE)
    sky.fill(SPACE_COLOR)
    for _ in range(160):
        shade = rng.randint(90, 255)
        draw.circle(sky, (shade, shade, min(255, shade + 30), rng.randint(120, 255)),
                    (rng.uniform(0, SIZE[0]), rng.uniform(0, SIZE[1])), rng.uniform(0.4, 1.3))
    return sky


# ---- the game -------------------------------------------------------------


def sprite_types():
    """The game's sprite classes (plexa is imported only once main() runs)."""
    from plexa import sprite

    class Meteor(sprite.Sprite):
        def __init__(self, rng, pictures, size, pos, heading=None):
            super().__init__(rng.choice(pictures[size]), pos, angle=rng.uniform(0, 360))
            self.size = size
            heading = rng.uniform(0, 2 * math.pi) if heading is None else heading
            speed = SPEEDS[size] * rng.uniform(0.7, 1.2)
            self.vx, self.vy = speed * math.cos(heading), speed * math.sin(heading)
            self.spin = rng.uniform(-90, 90)

        def update(self, dt):
            self.position = ((self.x + self.vx * dt) % SIZE[0], (self.y + self.vy * dt) % SIZE[1])
            self.angle += self.spin * dt

    class Bullet(sprite.Sprite):
        def __init__(self, picture, pos, velocity):
            super().__init__(picture, pos)
            self.vx, self.vy = velocity
            self.life = BULLET_LIFE

        def update(self, dt):
            self.position = ((self.x + self.vx * dt) % SIZE[0], (self.y + self.vy * dt) % SIZE[1])
            self.life -= dt
            if self.life <= 0:
                self.kill()

    return Meteor, Bullet


class Game:
    def __init__(self, rng, sound):
        from plexa import sprite

        self.rng, self.sound = rng, sound
        self.Meteor, self.Bullet = sprite_types()
        self.ship_pictures = (ship_picture(False), ship_picture(True))
        self.bullet_picture = bullet_picture()
        self.pictures = {size: [meteor_picture(rng, size) for _ in range(3)] for size in RADII}
        self.life_icon = self.ship_pictures[0].rotated(90, 0.5)
        self.ship = sprite.Sprite(self.ship_pictures[0])
        self.meteors, self.bullets, self.ships = sprite.Group(), sprite.Group(), sprite.Group([self.ship])
        self.sparks = sprite.Particles(1000, seed=rng.getrandbits(32))
        self.hud = None
        self.reset()

    def reset(self):
        self.score, self.lives, self.over = 0, 3, False
        self.meteors.clear()
        self.bullets.clear()
        self.sparks.clear()
        self.blasts = []
        self.respawn()
        for _ in range(4):
            self.spawn()

    def respawn(self):
        self.ship.position = (SIZE[0] / 2, SIZE[1] / 2)
        self.vx = self.vy = 0.0
        self.ship.angle = 90.0  # nose up: counter-clockwise degrees from +x
        self.safe = 2.0  # seconds of invulnerability
        self.cooldown = 0.0

    def spawn(self):
        """A large meteor on the screen's edge, away from the ship."""
        if len(self.meteors) >= MAX_METEORS:
            return
        along = self.rng.random()
        pos = self.rng.choice([(along * SIZE[0], 0), (along * SIZE[0], SIZE[1] - 1),
                               (0, along * SIZE[1]), (SIZE[0] - 1, along * SIZE[1])])
        self.meteors.add(self.Meteor(self.rng, self.pictures, 3, pos))

    def fire(self):
        heading = math.radians(self.ship.angle)
        nose = (self.ship.x + 20 * math.cos(heading), self.ship.y - 20 * math.sin(heading))
        velocity = (self.vx + BULLET_SPEED * math.cos(heading), self.vy - BULLET_SPEED * math.sin(heading))
        self.bullets.add(self.Bullet(self.bullet_picture, nose, velocity))
        self.cooldown = FIRE_PERIOD
        self.sound.play("laser", nose[0], volume=0.6)

    def blast(self, x, y, radius):
        self.blasts.append([x, y, radius, 0.0])
        self.sparks.emit(10 + radius // 3, (x, y), speed=(60, 200), life=BLAST_LIFE, size=(3.0, 1.5),
                         color=((255, 210, 120, 255), (255, 150, 60, 0)))

    def update(self, dt, turn, thrust, firing):
        """One step of dt seconds; returns True when the ship was hit."""
        for blast in self.blasts:
            blast[3] += dt
        self.blasts = [b for b in self.blasts if b[3] < BLAST_LIFE]
        self.sparks.update(dt)
        self.meteors.update(dt)
        self.bullets.update(dt)
        self.shoot_meteors()
        if self.over:
            return False

        ship = self.ship
        ship.angle = (ship.angle + turn * TURN_SPEED * dt) % 360
        ship.image = self.ship_pictures[bool(thrust)]
        heading = math.radians(ship.angle)
        if thrust:
            self.vx += THRUST * dt * math.cos(heading)
            self.vy -= THRUST * dt * math.sin(heading)
        keep = DRAG ** dt
        self.vx, self.vy = self.vx * keep, self.vy * keep
        ship.position = ((ship.x + self.vx * dt) % SIZE[0], (ship.y + self.vy * dt) % SIZE[1])
        self.cooldown = max(0.0, self.cooldown - dt)
        self.safe = max(0.0, self.safe - dt)
        if firing and self.cooldown == 0.0:
            self.fire()
        return self.safe == 0.0 and self.ship_hit()

    def shoot_meteors(self):
        # One call finds every bullet on a meteor, pixel-perfect on both as drawn.
        hit_meteors, spent = [], set()
        for bullet, meteor in self.bullets.collide(self.meteors, kind="mask"):
            if bullet not in spent and meteor not in hit_meteors:
                spent.add(bullet)
                hit_meteors.append(meteor)
        self.bullets.remove(spent)
        for meteor in hit_meteors:
            meteor.kill()
            self.score += SCORES[meteor.size]
            self.blast(meteor.x, meteor.y, RADII[meteor.size])
            self.sound.play("boom", meteor.x, volume=0.4 + 0.2 * meteor.size)
            if meteor.size > 1:
                for turn in (-0.6, 0.6):
                    heading = math.atan2(meteor.vy, meteor.vx) + turn
                    self.meteors.add(self.Meteor(self.rng, self.pictures, meteor.size - 1,
                                                 meteor.position, heading))
        if not self.meteors:
            for _ in range(4):
                self.spawn()

    def ship_hit(self):
        if not self.meteors.collide(self.ship, kind="mask"):
            return False
        self.blast(self.ship.x, self.ship.y, 30)
        self.sound.play("crash", self.ship.x)
        self.lives -= 1
        if self.lives == 0:
            self.over = True
        else:
            self.respawn()
        return True

    def draw(self, screen, sky, fonts, paused):
        from plexa import draw
        from plexa.rect import Rect

        screen.blit(sky, (0, 0))
        self.meteors.draw(screen)
        self.bullets.draw(screen)
        for x, y, radius, age in self.blasts:
            fade = 1 - age / BLAST_LIFE
            if age < 0.12:  # the flash
                draw.circle(screen, (255, 250, 220, 200), (x, y), radius * (0.5 + age * 4))
            draw.circle(screen, (255, 170, 70, int(230 * fade)), (x, y), radius * (0.5 + age * 2.5), 3)
        self.sparks.draw(screen)
        # The ship blinks while it cannot be hit.
        self.ship.visible = not self.over and int(self.safe * 8) % 2 == 0
        self.ships.draw(screen)

        small, large = fonts
        if self.hud is None:
            from plexa import font, sprite

            self.hud = sprite.Group([font.Label(small, color=HUD_COLOR, position=(12, 8))])
        # A label renders again only when its text changes.
        self.hud.sprites()[0].text = f"SCORE {self.score:05d}"
        self.hud.draw(screen)
        for life in range(self.lives):
            screen.blit(self.life_icon, (SIZE[0] - 30 - life * 26, 8))
        if paused or self.over:
            screen.fill((0, 0, 0, 130), blend=True)
            title = "GAME OVER" if self.over else "PAUSED"
            hint = "Enter or Start plays again" if self.over else "P or Start resumes"
            panel = Rect(170, 170, 300, 120)
            draw.rect(screen, (20, 26, 48, 230), panel, radius=14)
            draw.rect(screen, SHIP_EDGE, panel, 2, radius=14)
            label = large.render(title, True, HUD_COLOR)
            screen.blit(label, label.get_rect(center=(panel.centerx, panel.y + 42)))
            label = small.render(hint, True, HUD_COLOR)
            screen.blit(label, label.get_rect(center=(panel.centerx, panel.y + 90)))


class Pads:
    """Connected gamepads by instance id, opened as they arrive."""

    def __init__(self):
        from plexa import gamepad

        gamepad.init()
        self.pads = {}

    def handle(self, ev):
        from plexa import gamepad

        if ev.type == "pad_added":
            pad = gamepad.Gamepad(ev.device_index)
            self.pads[pad.instance_id] = pad
        elif ev.type == "pad_removed":
            pad = self.pads.pop(ev.instance_id, None)
            if pad is not None:
                pad.close()

    def read(self):
        """(turn, thrust, fire) from every pad together."""
        turn, thrust, fire = 0.0, False, False
        for pad in self.pads.values():
            x = pad.get_axis("left_x")
            if abs(x) > 0.25:  # dead zone
                turn -= x
            if pad.get_button("dpad_left"):
                turn += 1
            if pad.get_button("dpad_right"):
                turn -= 1
            thrust |= pad.get_button("b") or pad.get_axis("right_trigger") > 0.5
            fire |= pad.get_button("a")
        return max(-1.0, min(1.0, turn)), thrust, fire

    def rumble(self):
        for pad in self.pads.values():
            pad.rumble(0.7, 1.0, 0.35)

    def close(self):
        from plexa import gamepad

        for pad in self.pads.values():
            pad.close()
        gamepad.quit()


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.frames is not None and not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        os.environ.setdefault("SDL_VIDEODRIVER", "dummy")

    import plexa
    from plexa import display, event, font, image, key, time
    from plexa.constants import keys, scancodes

    plexa.init()
    sound = pads = None
    try:
        screen = display.open(SIZE, "plexa: meteors", scale=args.scale,
                              **({"fullscreen": True} if args.fullscreen else {}))
        rng = random.Random(args.seed)
        sound = Sound(args.mute)
        pads = Pads()
        game = Game(rng, sound)
        sky = star_field(rng)
        fonts = (font.Font(None, 18), font.Font(None, 40))
        autopilot = args.frames is not None
        # A new meteor every few seconds: from SDL's timer thread when playing;
        # on the fixed step of an autopilot run, posted every so many frames, so
        # a slow machine gets the same run.
        spawn_timer = None if autopilot else time.set_timer("spawn", SPAWN_EVERY)
        clock = time.Clock()
        paused, running, frames = False, True, 0
        while running:
            dt = clock.tick(FPS)
            if autopilot:
                dt = 1 / FPS  # a fixed step: the same run gives the same picture
            for ev in event.get():
                pads.handle(ev)
                if ev.type in ("quit", "window_close"):
                    running = False
                elif ev.type == "spawn" and not paused:
                    game.spawn()
                elif ev.type == "key_down" and not ev.repeat:
                    # Shortcuts by meaning (key codes): P is P on any layout.
                    if ev.key == keys.ESCAPE:
                        running = False
                    elif ev.key == keys.P and not game.over:
                        paused = not paused
                        sound.pause_music(paused)
                    elif ev.key == keys.F11:
                        display.set_fullscreen(not display.is_fullscreen())
                    elif ev.key == keys.RETURN and game.over:
                        game.reset()
                elif ev.type == "pad_button_down" and ev.button == "start":
                    if game.over:
                        game.reset()
                    else:
                        paused = not paused
                        sound.pause_music(paused)
                elif ev.type == "window_focus_lost" and not game.over and not paused:
                    paused = True
                    sound.pause_music(True)

            if autopilot and frames and frames % int(SPAWN_EVERY * FPS) == 0:
                event.post("spawn")
            if not paused:
                # Movement by position (scancodes): WASD wherever the layout puts its letters.
                pressed = key.get_pressed()
                turn = ((pressed.by_scancode(scancodes.A) or pressed[keys.LEFT])
                        - (pressed.by_scancode(scancodes.D) or pressed[keys.RIGHT]))
                thrust = bool(pressed.by_scancode(scancodes.W) or pressed[keys.UP])
                fire = bool(pressed[keys.SPACE])
                pad_turn, pad_thrust, pad_fire = pads.read()
                turn = max(-1.0, min(1.0, turn + pad_turn))
                thrust, fire = thrust or pad_thrust, fire or pad_fire
                if autopilot:
                    turn, thrust, fire = 0.35, frames % 90 < 20, True
                if game.update(dt, turn, thrust, fire):
                    pads.rumble()

            game.draw(screen, sky, fonts, paused)
            display.present()
            frames += 1
            if args.frames is not None and frames >= args.frames:
                break

        if spawn_timer is not None:
            time.cancel_timer(spawn_timer)
        print(f"{frames} frames at {clock.get_fps():.1f} frames per second on {display.get_driver()}; "
              f"score {game.score}, {len(game.meteors)} meteors, {game.lives} lives; sound {sound.note}")
        if args.screenshot:
            image.save(screen, args.screenshot)
        display.close()
    finally:
        if pads is not None:
            pads.close()
        if sound is not None:
            sound.close()
        plexa.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
