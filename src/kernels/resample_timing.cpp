// Timing, not a test: 10 000 turned and scaled 32x32 sprites with per-pixel
// alpha drawn by resample_over onto 640x480, reference and every target,
// beside blits of the same sprites untransformed. Prints the time of a
// frame, ns per sprite and ns per destination pixel (the pixels of the
// rectangles handed to the kernel).
//   build/k/src/kernels/resample_timing [rounds [target]]
#include "plexa/kernels.hpp"
#include "plexa/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace {

using namespace plexa::kernels;

constexpr std::int64_t screen_w = 640;
constexpr std::int64_t screen_h = 480;
constexpr std::int64_t side = 32;
constexpr int sprites = 10000;

struct Placed {
    std::int64_t x, y, w, h;  // the destination rectangle, on the screen
    Affine map;
};

// A disc, opaque within, fading over its last two pixels, clear in the corners.
std::vector<std::uint8_t> sprite(Layout l)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(side * side * 4));
    for (std::int64_t y = 0; y < side; ++y) {
        for (std::int64_t x = 0; x < side; ++x) {
            std::uint8_t* at = p.data() + (y * side + x) * 4;
            const double r = std::hypot(static_cast<double>(x) + 0.5 - side / 2.0,
                                        static_cast<double>(y) + 0.5 - side / 2.0);
            const double a = std::clamp((side / 2.0 - r) / 2.0, 0.0, 1.0);
            at[l.r] = static_cast<std::uint8_t>(x * 8);
            at[l.g] = static_cast<std::uint8_t>(y * 8);
            at[l.b] = 160;
            at[l.a] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    return p;
}

// Turned by a random angle, scaled by 0.8 to 1.4, anywhere on the screen:
// the bounding box clipped to the screen, and the map of its pixels.
std::vector<Placed> placements(std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Placed> out;
    while (out.size() < sprites) {
        const double angle = unit(rng) * 6.283185307179586;
        const double scale = 0.8 + 0.6 * unit(rng);
        const double cx = unit(rng) * screen_w;
        const double cy = unit(rng) * screen_h;
        const double c = std::cos(angle) * scale;
        const double s = std::sin(angle) * scale;
        const double half = (std::abs(c) + std::abs(s)) * side / 2;
        const auto x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(cx - half)));
        const auto y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(cy - half)));
        const auto x1 = std::min<std::int64_t>(screen_w, static_cast<std::int64_t>(std::ceil(cx + half)));
        const auto y1 = std::min<std::int64_t>(screen_h, static_cast<std::int64_t>(std::ceil(cy + half)));
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        // The inverse: destination (X, Y) centre to source (u, v).
        Affine m{};
        m.du_dx = c / (scale * scale);
        m.dv_dx = -s / (scale * scale);
        m.du_dy = s / (scale * scale);
        m.dv_dy = c / (scale * scale);
        const double px = static_cast<double>(x0) + 0.5 - cx;
        const double py = static_cast<double>(y0) + 0.5 - cy;
        m.u0 = side / 2.0 + px * m.du_dx + py * m.du_dy;
        m.v0 = side / 2.0 + px * m.dv_dx + py * m.dv_dy;
        out.push_back(Placed{x0, y0, x1 - x0, y1 - y0, m});
    }
    return out;
}

// The thread's CPU time, not the wall clock's: the machine is shared.
double cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

template <typename Frame>
double best_ms(int rounds, Frame&& frame)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = cpu_ms();
        frame();
        best = std::min(best, cpu_ms() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* only = argc > 2 ? argv[2] : nullptr;
    std::mt19937 rng(42);
    const std::vector<Placed> placed = placements(rng);
    double pixels = 0;
    for (const Placed& p : placed) {
        pixels += static_cast<double>(p.w * p.h);
    }
    const Layout argb{4, 2, 1, 0, 3};
    const Layout xrgb{4, 2, 1, 0, -1};
    const std::vector<std::uint8_t> src = sprite(argb);
    const ConstView sv{src.data(), side * 4, side, side, argb};
    std::vector<std::uint8_t> screen(static_cast<std::size_t>(screen_w * screen_h * 4), 40);
    std::printf("%d sprites 32x32, turned and scaled 0.8-1.4, on 640x480: %.0f destination pixels"
                " a frame (%.0f a sprite); best of %d frames\n",
                sprites, pixels, pixels / sprites, rounds);
    for (const Layout& dl : {argb, xrgb}) {
        const char* dname = dl.a >= 0 ? "ARGB8888" : "XRGB8888";
        const auto view = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
            return View{screen.data() + (y * screen_w + x) * 4, screen_w * 4, w, h, dl};
        };
        const OverMode mode;
        const auto draw = [&](auto&& kernel) {
            std::fill(screen.begin(), screen.end(), std::uint8_t{40});
            for (const Placed& p : placed) {
                kernel(sv, view(p.x, p.y, p.w, p.h), p.map, mode);
            }
        };
        const double ref = only != nullptr ? 0 : best_ms(std::max(1, rounds / 5), [&] { draw(reference::resample_over); });
        std::printf("%s reference       %8.2f ms a frame  %7.1f ns a sprite  %6.2f ns a pixel\n", dname,
                    ref, ref * 1e6 / sprites, ref * 1e6 / pixels);
        for (const char* target : available_targets()) {
            if (only != nullptr && std::strcmp(only, target) != 0) {
                continue;
            }
            (void)use_target(target);
            const double vec = best_ms(rounds, [&] { draw(resample_over); });
            // The same sprites, untransformed, blitted where they land.
            BlitMode blit_mode;
            blit_mode.per_pixel_alpha = true;
            const double blits = best_ms(rounds, [&] {
                std::fill(screen.begin(), screen.end(), std::uint8_t{40});
                for (const Placed& p : placed) {
                    const std::int64_t x = std::min(p.x, screen_w - side);
                    const std::int64_t y = std::min(p.y, screen_h - side);
                    blit(sv, view(x, y, side, side), blit_mode);
                }
            });
            std::printf("%s %-8s resample %8.2f ms a frame  %7.1f ns a sprite  %6.2f ns a pixel;"
                        " blit %6.2f ms (%5.1f ns a sprite): %.2fx the blits, %.1fx faster than the reference\n",
                        dname, target, vec, vec * 1e6 / sprites, vec * 1e6 / pixels, blits,
                        blits * 1e6 / sprites, vec / blits, ref / vec);
        }
        (void)use_target(nullptr);
    }
    return 0;
}
