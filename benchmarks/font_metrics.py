"""Font.metrics of 200 characters: plexa against the same SDL_ttf calls made
from C (a small program compiled on the spot, so its loop pays no Python
cost). Best of 15 rounds each, as the machine may be shared. Prints
figures; asserts nothing.

    SDL_VIDEODRIVER=dummy PYTHONPATH=<stage> /usr/bin/python3 -P benchmarks/font_metrics.py
"""

import os
import pathlib
import subprocess
import tempfile
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXT = ("The quick brown fox jumps over the lazy dog 0123456789 " * 4)[:200]

RAW = r"""
#include <SDL_ttf.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static double now(void) {
    struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9;
}
int main(int argc, char** argv) {
    TTF_Init();
    TTF_Font* font = TTF_OpenFont(argv[1], 24);
    const char* text = argv[2];
    int number = atoi(argv[3]), sink = 0;
    for (int round = 0; round < 15; ++round) {
        double start = now();
        for (int i = 0; i < number; ++i) {
            for (const char* c = text; *c; ++c) {
                int minx, maxx, miny, maxy, advance;
                if (TTF_GlyphMetrics32(font, (Uint32)(unsigned char)*c, &minx, &maxx, &miny,
                                       &maxy, &advance) == 0)
                    sink += minx + maxx + miny + maxy + advance;
            }
        }
        printf("%f\n", (now() - start) / number * 1e6);
    }
    TTF_CloseFont(font);
    TTF_Quit();
    return sink == 42;
}
"""


def raw_c(number):
    with tempfile.TemporaryDirectory() as tmp:
        source = pathlib.Path(tmp, "metrics.c")
        source.write_text(RAW)
        exe = pathlib.Path(tmp, "metrics")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "SDL2_ttf"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", str(source), "-o", str(exe), *flags], check=True)
        out = subprocess.run([str(exe), FONT, TEXT, str(number)], check=True,
                             capture_output=True, text=True).stdout.split()
    return min(float(v) for v in out)


def plexa(number):
    from plexa import font

    font.init()
    f = font.Font(FONT, 24)
    times = timeit.repeat(lambda: f.metrics(TEXT), number=number, repeat=15)
    font.quit()
    return min(times) / number * 1e6


def main():
    number = 3000
    ours = plexa(number)
    raw = raw_c(number)
    print(f"Font.metrics of {len(TEXT)} characters")
    print(f"  plexa  {ours:8.2f} us")
    print(f"  raw C  {raw:8.2f} us")
    print(f"  ratio  {ours / raw:8.2f}x (target <= 6x)")


if __name__ == "__main__":
    main()
