// Every kernel on every instruction set this machine runs, against the
// scalar reference: exhaustively over source colour, alpha and destination
// colour onto opaque destinations, and a large random table for the rest.
// PLEXA_KERNELS_QUICK=1 thins the exhaustive part (every 17th destination
// value) for runs under valgrind.
#include "plexa/kernels.hpp"
#include "plexa/resample.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace plexa::kernels;

struct Format {
    const char* name;
    Layout layout;
};

// Byte offsets in memory on a little-endian machine.
const Format formats[] = {
    {"ARGB8888", {4, 2, 1, 0, 3}}, {"XRGB8888", {4, 2, 1, 0, -1}},
    {"ABGR8888", {4, 0, 1, 2, 3}}, {"XBGR8888", {4, 0, 1, 2, -1}},
    {"RGBA8888", {4, 3, 2, 1, 0}}, {"BGRA8888", {4, 1, 2, 3, 0}},
    {"RGB24", {3, 0, 1, 2, -1}},   {"BGR24", {3, 2, 1, 0, -1}},
};

// Counts every mismatch across all targets; only the first 20 are printed, main compares the count
// before and after each target to label it, and any failure makes the exit status 1.
int failures = 0;

void fail(const std::string& what)
{
    if (++failures <= 20) {
        std::fprintf(stderr, "FAIL %s\n", what.c_str());
    }
}

// Pitch is in bytes and may exceed width times bytes: with pitch 1029 and 4-byte pixels, pixel (3,
// 2) sits at byte 2070.
std::uint8_t* at(std::vector<std::uint8_t>& v, std::int64_t pitch, std::int64_t x, std::int64_t y,
                 int bytes)
{
    return v.data() + y * pitch + x * bytes;
}

// The reference's over() for every (alpha, source, destination) value onto
// an opaque destination, checked once against the formula written out here.
std::vector<std::uint8_t> opaque_table;

void make_table()
{
    opaque_table.resize(std::size_t{1} << 24);
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            for (int d = 0; d < 256; ++d) {
                const Color ref = over(Color{static_cast<std::uint8_t>(c), 0, 0, static_cast<std::uint8_t>(a)},
                                       Color{static_cast<std::uint8_t>(d), 0, 0, 255});
                const int x = c * a + d * (255 - a);
                // round(x / 255), halves up.
                if (ref.r != (2 * x + 255) / 510 || ref.a != 255) {
                    fail("reference over() at a=" + std::to_string(a));
                }
                // The index packs alpha, source and destination a byte each: a=7, c=10, d=3 lands
                // at 461315.
                opaque_table[static_cast<std::size_t>(a << 16 | c << 8 | d)] = ref.r;
            }
        }
    }
}

// Onto an opaque destination: every source value c, alpha a and destination
// value d, in each channel (c, a) along a row and d down the rows. The
// alpha comes from the pixels, or from the surface alpha of an opaque source.
void exhaustive(const Format& sf, const Format& df, bool surface_alpha, int step, const char* target)
{
    const Layout sl = sf.layout;
    const Layout dl = df.layout;
    // Pixel alpha cannot be tested without an alpha byte in the source, so such formats are
    // skipped here.
    if (!surface_alpha && sl.a < 0) {
        return;
    }
    // With pixel alpha the row holds all 65536 (colour, alpha) pairs: pixel 0x1234 has colour 0x34
    // and alpha 0x12. With surface alpha one row of 256 colours suffices, since the alpha comes
    // from the pass.
    const std::int64_t width = surface_alpha ? 256 : 65536;
    const std::int64_t height = 256;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(width * sl.bytes));
    for (std::int64_t i = 0; i < width; ++i) {
        std::uint8_t* p = src.data() + i * sl.bytes;
        const auto c = static_cast<std::uint8_t>(i);
        p[sl.r] = c;
        // Green and blue are shifted by 85 and 170, wrapping, so each channel still meets every
        // value along the row but never the same value as red at once.
        p[sl.g] = static_cast<std::uint8_t>(c + 85);
        p[sl.b] = static_cast<std::uint8_t>(c + 170);
        if (sl.a >= 0) {
            // Under surface alpha the pixels carry alpha 7, not the pass's alpha, so a kernel that
            // read the pixel's alpha would miss the table in every pass but the one for 7.
            p[sl.a] = static_cast<std::uint8_t>(surface_alpha ? 7 : i >> 8);
        } else if (sl.bytes == 4) {
            // The offsets of a 4-byte pixel are 0 to 3 and sum to 6, so this is the byte no colour
            // channel takes; it gets a filler value.
            p[6 - sl.r - sl.g - sl.b] = 0x5A;
        }
    }
    // The 5 extra bytes shift each row's start, so rows begin at addresses that are not all
    // multiples of 4.
    const std::int64_t pitch = width * dl.bytes + 5;
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(pitch * height));
    std::vector<std::uint8_t> orig;
    // Surface alpha needs a pass per alpha value, 256 in all; pixel alpha covers every alpha
    // within one pass.
    const int calls = surface_alpha ? 256 : 1;
    for (int call = 0; call < calls; ++call) {
        // Rows are refilled on each pass because the last blit overwrote them. Quick mode's step
        // of 17 keeps rows 0, 17, up to 255, sixteen in all.
        for (std::int64_t y = 0; y < height; y += step) {
            for (std::int64_t x = 0; x < width; ++x) {
                std::uint8_t* p = at(dst, pitch, x, y, dl.bytes);
                const auto d = static_cast<std::uint8_t>(y);
                p[dl.r] = d;
                p[dl.g] = static_cast<std::uint8_t>(d + 37);
                p[dl.b] = static_cast<std::uint8_t>(d + 111);
                if (dl.a >= 0) {
                    p[dl.a] = 255;
                } else if (dl.bytes == 4) {
                    // The unused byte gets x*3 so the check below can tell whether the kernel left
                    // it alone.
                    p[6 - dl.r - dl.g - dl.b] = static_cast<std::uint8_t>(x * 3);
                }
            }
        }
        BlitMode mode;
        mode.per_pixel_alpha = !surface_alpha;
        mode.surface_alpha = static_cast<std::uint8_t>(surface_alpha ? call : 255);
        for (std::int64_t y = 0; y < height; y += step) {
            // The source is a single row with pitch 0, reused under each destination row; each
            // tested row gets its own one-row view, which is what lets step skip rows.
            blit(ConstView{src.data(), 0, width, 1, sl},
                 View{at(dst, pitch, 0, y, dl.bytes), pitch, width, 1, dl}, mode);
        }
        for (std::int64_t y = 0; y < height; y += step) {
            for (std::int64_t x = 0; x < width; ++x) {
                const std::uint8_t* s = src.data() + x * sl.bytes;
                const std::uint8_t* p = at(dst, pitch, x, y, dl.bytes);
                const int a = surface_alpha ? call : s[sl.a];
                // The expected destination is rebuilt from y as it was filled: for y=200, green is
                // 237 and blue 55 after wrapping.
                const int ds[3] = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y + 37),
                                   static_cast<std::uint8_t>(y + 111)};
                const int ss[3] = {s[sl.r], s[sl.g], s[sl.b]};
                const int got[3] = {p[dl.r], p[dl.g], p[dl.b]};
                // Destination alpha must stay 255, and a 4-byte destination's unused byte must
                // keep its x*3 filler.
                bool ok = dl.a < 0 || p[dl.a] == 255;
                if (dl.a < 0 && dl.bytes == 4) {
                    ok = ok && p[6 - dl.r - dl.g - dl.b] == static_cast<std::uint8_t>(x * 3);
                }
                for (int ch = 0; ch < 3; ++ch) {
                    ok = ok && got[ch] == opaque_table[static_cast<std::size_t>(a << 16 | ss[ch] << 8 | ds[ch])];
                }
                if (!ok) {
                    fail(std::string(target) + " exhaustive " + sf.name + " -> " + df.name
                         + (surface_alpha ? " surface alpha " : " pixel alpha ") + std::to_string(a)
                         + " at " + std::to_string(x) + "," + std::to_string(y));
                    // Stops at the first mismatch of this run, so one broken case reports once
                    // instead of for every pixel.
                    return;
                }
            }
        }
    }
}

// Random pictures of random sizes, pitches and offsets: blit in every mode,
// fills and spans, compared byte for byte with the reference.
void random_table(std::mt19937& rng, int rounds, const char* target)
{
    const auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    // Alphas cluster at 0 and 255 as in real sprites, so every shortcut runs.
    const auto alpha = [&] {
        // One draw in four gives 0, one in four 255, and the other half any byte.
        const unsigned r = rng() % 4;
        return r == 0 ? std::uint8_t{0} : r == 1 ? std::uint8_t{255} : byte();
    };
    for (int round = 0; round < rounds; ++round) {
        const Format& sf = formats[rng() % std::size(formats)];
        const Format& df = formats[rng() % std::size(formats)];
        // Width 1 to 150, height 1 to 4, pitches up to 8 bytes past the pixels, and start offsets
        // 0 to 6 so pixels fall at any alignment.
        const std::int64_t w = 1 + static_cast<std::int64_t>(rng() % 150);
        const std::int64_t h = 1 + static_cast<std::int64_t>(rng() % 4);
        const std::int64_t sp = w * sf.layout.bytes + rng() % 9;
        const std::int64_t dp = w * df.layout.bytes + rng() % 9;
        const std::int64_t so = rng() % 7;
        const std::int64_t dofs = rng() % 7;
        std::vector<std::uint8_t> src(static_cast<std::size_t>(so + sp * h));
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(dofs + dp * h));
        const bool solid = rng() % 2 == 0;
        const std::uint8_t uniform = byte();
        // The whole source is random, padding included; its alpha bytes are then redrawn from the
        // clustered distribution.
        for (auto& v : src) {
            v = byte();
        }
        for (std::int64_t i = 0; i < h * w; ++i) {
            std::uint8_t* s = src.data() + so + (i / w) * sp + (i % w) * sf.layout.bytes;
            if (sf.layout.a >= 0) {
                s[sf.layout.a] = alpha();
            }
            // Only pixel bytes get values; offset and row-padding bytes stay zero in both buffers,
            // so the whole-buffer comparison catches any write outside the pixels.
            std::uint8_t* d = dst.data() + dofs + (i / w) * dp + (i % w) * df.layout.bytes;
            for (int k = 0; k < df.layout.bytes; ++k) {
                d[k] = byte();
            }
            if (df.layout.a >= 0) {
                // Opaque half the time; otherwise a third of the pixels share one alpha and the
                // rest draw their own.
                d[df.layout.a] = solid ? std::uint8_t{255} : (rng() % 3 == 0 ? uniform : alpha());
            }
        }
        // Some source pixels take the key.
        BlitMode mode;
        // Blending and pixel alpha are each on in three rounds of four, surface alpha is 255 half
        // the time, and a colour key is set in one round of three.
        mode.blend = rng() % 4 != 0;
        mode.per_pixel_alpha = rng() % 4 != 0;
        mode.surface_alpha = rng() % 2 == 0 ? std::uint8_t{255} : alpha();
        mode.has_key = rng() % 3 == 0;
        if (mode.has_key) {
            // The key is copied from a random pixel of the first row, as many bytes as the source
            // format has.
            const std::uint8_t* k = src.data() + so + (rng() % w) * sf.layout.bytes;
            std::memcpy(&mode.key, k, static_cast<std::size_t>(sf.layout.bytes));
            mode.key_mask = rng() % 2 == 0 ? 0xFFFFFFFFu : 0x00FFFFFFu;
            // Every third pixel in row-major order becomes the key: with w=5 that is (0,0), (3,0),
            // (1,1), (4,1) and so on.
            for (std::int64_t i = 0; i < w * h; i += 3) {
                std::memcpy(src.data() + so + (i / w) * sp + (i % w) * sf.layout.bytes, k,
                            static_cast<std::size_t>(sf.layout.bytes));
            }
        }
        // want and dst start identical; the reference draws into want and the kernel under test
        // into dst.
        std::vector<std::uint8_t> want = dst;
        const ConstView sv{src.data() + so, sp, w, h, sf.layout};
        // Values 0 and 1 both blit, so blits get half the rounds and fills and spans a quarter
        // each.
        const unsigned op = rng() % 4;
        const Color color{byte(), byte(), byte(), alpha()};
        std::vector<std::uint8_t> cover(static_cast<std::size_t>(w));
        for (auto& c : cover) {
            c = alpha();
        }
        const bool with_cover = rng() % 2 == 0;
        std::string what;
        if (op == 0 || op == 1) {
            reference::blit(sv, View{want.data() + dofs, dp, w, h, df.layout}, mode);
            blit(sv, View{dst.data() + dofs, dp, w, h, df.layout}, mode);
            what = std::string("blit blend=") + std::to_string(mode.blend) + " ppa="
                   + std::to_string(mode.per_pixel_alpha) + " sa=" + std::to_string(mode.surface_alpha)
                   + " key=" + std::to_string(mode.has_key);
        } else if (op == 2) {
            const bool blend = rng() % 2 == 0;
            reference::fill(View{want.data() + dofs, dp, w, h, df.layout}, color, blend);
            fill(View{dst.data() + dofs, dp, w, h, df.layout}, color, blend);
            what = std::string("fill blend=") + std::to_string(blend);
        } else {
            // A span is one row of w pixels from the start offset; cover, when given, holds one
            // coverage byte per pixel.
            reference::blend_span(want.data() + dofs, df.layout, w, color, with_cover ? cover.data() : nullptr);
            blend_span(dst.data() + dofs, df.layout, w, color, with_cover ? cover.data() : nullptr);
            what = std::string("span cover=") + std::to_string(with_cover);
        }
        if (dst != want) {
            fail(std::string(target) + " random " + what + " " + sf.name + " -> " + df.name + " "
                 + std::to_string(w) + "x" + std::to_string(h));
        }
    }
}

// Sprites drawn through random maps (turned, scaled, flipped, shifted by
// fractions of a pixel; now and then one that steps too far to step in
// fixed point), smooth and nearest, from sources whose alpha comes in 0 and
// 255 regions and ramps, some keyed, onto destinations partly translucent.
void resample_table(std::mt19937& rng, int rounds, const char* target)
{
    const auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    const auto uniform = [&](double lo, double hi) {
        // rng() is below 2 to the 32, so the fraction lies in [0, 1) and the result in [lo, hi).
        return lo + (hi - lo) * static_cast<double>(rng()) / 4294967296.0;
    };
    for (int round = 0; round < rounds; ++round) {
        // The source is ARGB8888 in two rounds of three and any format otherwise; the destination
        // is any format in one round of three, else ARGB8888 or XRGB8888.
        const Format& sf = formats[rng() % 3 == 0 ? rng() % std::size(formats) : 0];
        const Format& df = formats[rng() % 3 == 0 ? rng() % std::size(formats) : rng() % 2];
        const Layout sl = sf.layout;
        const Layout dl = df.layout;
        // Now and then a source too large to be copied first.
        const bool large = rng() % 8 == 0;
        // Large sources are 100 to 139 by 90 to 99 pixels; the others 1 to 40 each way.
        const std::int64_t sw = (large ? 100 : 1) + static_cast<std::int64_t>(rng() % 40);
        const std::int64_t sh = (large ? 90 : 1) + static_cast<std::int64_t>(rng() % (large ? 10 : 40));
        const std::int64_t sp = sw * sl.bytes + rng() % 9;
        const std::int64_t so = rng() % 4;
        const std::int64_t dw = 1 + static_cast<std::int64_t>(rng() % 60);
        const std::int64_t dh = 1 + static_cast<std::int64_t>(rng() % 24);
        const std::int64_t dp = dw * dl.bytes + rng() % 9;
        const std::int64_t dofs = rng() % 4;
        std::vector<std::uint8_t> src(static_cast<std::size_t>(so + sp * sh));
        for (auto& v : src) {
            v = byte();
        }
        // Alpha in blocks: clear, solid, a ramp, or noise.
        const unsigned block = 1 + rng() % 8;
        const unsigned kinds = rng();
        if (sl.a >= 0) {
            for (std::int64_t y = 0; y < sh; ++y) {
                for (std::int64_t x = 0; x < sw; ++x) {
                    std::uint8_t& a = src[static_cast<std::size_t>(so + y * sp + x * sl.bytes + sl.a)];
                    // Block (bx, by) takes choice (bx + 3*by) mod 16: with block 4, pixel (5, 9)
                    // is in block (1, 2) and reads bits 14 and 15. Choice 3 keeps the random byte.
                    switch ((kinds >> (2 * ((x / block + 3 * (y / block)) % 16))) & 3) {
                    case 0:
                        a = 0;
                        break;
                    case 1:
                        a = 255;
                        break;
                    case 2:
                        // The ramp rises left to right across the whole source: with sw=40, column
                        // 20 gets 127.
                        a = static_cast<std::uint8_t>((x * 255) / sw);
                        break;
                    default:
                        break;
                    }
                }
            }
        }
        OverMode mode;
        mode.smooth = rng() % 4 != 0;
        mode.alpha = rng() % 2 == 0 ? std::uint8_t{255} : rng() % 8 == 0 ? std::uint8_t{0} : byte();
        mode.has_key = rng() % 4 == 0;
        if (mode.has_key) {
            const std::uint8_t* k = src.data() + so + (rng() % sw) * sl.bytes;
            std::memcpy(&mode.key, k, static_cast<std::size_t>(sl.bytes));
            mode.key_mask = rng() % 2 == 0 ? 0xFFFFFFFFu : 0x00FFFFFFu;
            for (std::int64_t i = 0; i < sw * sh; i += 1 + static_cast<std::int64_t>(rng() % 5)) {
                std::memcpy(src.data() + so + (i / sw) * sp + (i % sw) * sl.bytes, k,
                            static_cast<std::size_t>(sl.bytes));
            }
        }
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(dofs + dp * dh));
        for (auto& v : dst) {
            v = byte();
        }
        const bool opaque = rng() % 2 == 0;
        if (dl.a >= 0 && opaque) {
            for (std::int64_t i = 0; i < dw * dh; ++i) {
                dst[static_cast<std::size_t>(dofs + (i / dw) * dp + (i % dw) * dl.bytes + dl.a)] = 255;
            }
        }
        // Destination pixel (x, y) samples the source at the centre of
        // the map plus the turned and scaled distance from its own centre.
        const double angle = rng() % 4 == 0 ? (rng() % 4) * 1.5707963267948966 : uniform(0, 6.283185307179586);
        // Scales run from 0.25 to 3 with a random sign, a negative one flipping; in a quarter of
        // rounds y shares x's scale.
        const double sx = (rng() % 2 == 0 ? -1 : 1) * uniform(0.25, 3);
        const double sy = (rng() % 4 == 0 ? sx : (rng() % 2 == 0 ? -1 : 1) * uniform(0.25, 3));
        // The map's centre may lie up to 30 percent of a side outside the source, so edges and
        // wholly outside samples come up.
        const double cu = uniform(-0.3, 1.3) * static_cast<double>(sw);
        const double cv = uniform(-0.3, 1.3) * static_cast<double>(sh);
        const double cx = uniform(0, static_cast<double>(dw));
        const double cy = uniform(0, static_cast<double>(dh));
        // Source steps per destination pixel: the turn divided by the scale, so with no turn and
        // sx=2 each destination pixel moves half a source pixel.
        Affine map{};
        map.du_dx = std::cos(angle) / sx;
        map.dv_dx = std::sin(angle) / sy;
        map.du_dy = -std::sin(angle) / sx;
        map.dv_dy = std::cos(angle) / sy;
        if (rng() % 16 == 0) {
            // A step of at least 65536 source pixels per destination pixel.
            map.du_dx = uniform(65536, 300000);
        }
        // Chosen so the destination point (cx, cy) lands on (cu, cv): with no turn, unit scale and
        // cx equal to cu, u0 comes out 0.5, the centre of source pixel 0.
        map.u0 = cu + (0.5 - cx) * map.du_dx + (0.5 - cy) * map.du_dy;
        map.v0 = cv + (0.5 - cx) * map.dv_dx + (0.5 - cy) * map.dv_dy;
        std::vector<std::uint8_t> want = dst;
        const ConstView sv{src.data() + so, sp, sw, sh, sl};
        reference::resample_over(sv, View{want.data() + dofs, dp, dw, dh, dl}, map, mode);
        resample_over(sv, View{dst.data() + dofs, dp, dw, dh, dl}, map, mode);
        if (dst != want) {
            fail(std::string(target) + " resample_over " + sf.name + " " + std::to_string(sw) + "x"
                 + std::to_string(sh) + " -> " + df.name + " " + std::to_string(dw) + "x"
                 + std::to_string(dh) + " smooth=" + std::to_string(mode.smooth) + " alpha="
                 + std::to_string(mode.alpha) + " key=" + std::to_string(mode.has_key) + " round "
                 + std::to_string(round));
        }
    }
}

// A 2x2 source under every pair of weights (one destination pixel each),
// opaque or not, with values where the roundings meet their halves: 0, 1,
// 127, 128, 254 and 255 besides random ones.
void resample_weights(std::mt19937& rng, int sources, const char* target)
{
    const auto pick = [&] {
        static constexpr std::uint8_t edges[] = {0, 1, 127, 128, 254, 255};
        return rng() % 2 == 0 ? edges[rng() % std::size(edges)] : static_cast<std::uint8_t>(rng());
    };
    // ARGB8888 throughout: 4 bytes a pixel, so the 2x2 source has pitch 8 and the destination
    // pitch side*4.
    const Layout l = formats[0].layout;
    // 256 by 256 destination pixels, one for each pair of weights 0 to 255 in x and y.
    const std::int64_t side = 256;
    for (int round = 0; round < sources; ++round) {
        std::uint8_t src[16];
        const bool solid = rng() % 3 == 0;
        for (std::size_t i = 0; i < std::size(src); ++i) {
            src[i] = solid && static_cast<int>(i % 4) == l.a ? std::uint8_t{255} : pick();
        }
        OverMode mode;
        mode.alpha = rng() % 2 == 0 ? std::uint8_t{255} : pick();
        const bool opaque = rng() % 2 == 0;
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(side * side * 4));
        for (std::size_t i = 0; i < dst.size(); ++i) {
            dst[i] = i % 4 == 3 && opaque ? std::uint8_t{255} : pick();
        }
        std::vector<std::uint8_t> want = dst;
        // Pixel (x, y) samples 1/256 pixel further on than (x - 1, y): its
        // weights are x and y.
        const Affine map{0.5, 0.5, 1.0 / 256, 0, 0, 1.0 / 256};
        const ConstView sv{src, 8, 2, 2, l};
        reference::resample_over(sv, View{want.data(), side * 4, side, side, l}, map, mode);
        resample_over(sv, View{dst.data(), side * 4, side, side, l}, map, mode);
        if (dst != want) {
            fail(std::string(target) + " resample_over weights, round " + std::to_string(round));
        }
    }
}

}  // namespace

// Short spans (thin shapes' rows) take a shortcut onto opaque pixels: every
// alpha, coverage and destination value, the source channel varied along.
void short_spans(int step)
{
    const Layout l = formats[0].layout;
    for (int a = 0; a < 256; ++a) {
        for (int cover = 0; cover < 256; ++cover) {
            for (int d = 0; d < 256; d += step) {
                // The source colour mixes a, cover and d so it takes many values without a fourth
                // loop: a=1, cover=2, d=3 gives 36.
                const auto c = static_cast<std::uint8_t>((a * 7 + cover * 13 + d) & 0xFF);
                const Color color{c, static_cast<std::uint8_t>(255 - c), 0, static_cast<std::uint8_t>(a)};
                std::uint8_t got[4] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d),
                                       static_cast<std::uint8_t>(d), 255};
                std::uint8_t want[4] = {got[0], got[1], got[2], got[3]};
                const auto cov = static_cast<std::uint8_t>(cover);
                // Full coverage both ways: given, and as no coverage at all.
                const std::uint8_t* given = cover == 255 && d % 2 == 1 ? nullptr : &cov;
                blend_span(got, l, 1, color, given);
                reference::blend_span(want, l, 1, color, given);
                if (std::memcmp(got, want, 4) != 0) {
                    fail("short span a " + std::to_string(a) + " coverage " + std::to_string(cover)
                         + " destination " + std::to_string(d));
                    return;
                }
            }
        }
    }
}

int main()
{
    const char* quick = std::getenv("PLEXA_KERNELS_QUICK");
    const int step = quick != nullptr && quick[0] == '1' ? 17 : 1;
    // Quick mode cuts random and resample rounds tenfold and the weight sources from 200 to 6.
    const int rounds = step == 1 ? 20000 : 2000;
    // Built once for all targets; building it also checks the reference's over() against the
    // formula.
    make_table();
    const std::vector<const char*> targets = available_targets();
    for (const char* name : targets) {
        // Each target must be selectable and then be the one target_name reports as running.
        if (!use_target(name) || std::strcmp(name, target_name()) != 0) {
            fail(std::string("dispatch runs ") + target_name() + " instead of " + name);
        }
        // The count before this target, so its summary line reflects only its own failures.
        const int before = failures;
        // Every destination under a pixel-alpha source, every pixel-alpha
        // source onto one destination, and surface alpha in three pairings.
        // The scalar target is the reference itself: its table run suffices.
        if (std::strcmp(name, "SCALAR") != 0) {
            for (const Format& df : formats) {
                exhaustive(formats[0], df, false, step, name);
            }
            for (const Format& sf : formats) {
                if (sf.layout.a >= 0 && &sf != &formats[0]) {
                    exhaustive(sf, formats[0], false, step, name);
                }
            }
            // Surface alpha: XRGB8888 onto ARGB8888, RGB24 onto XRGB8888, and ARGB8888 onto BGR24.
            exhaustive(formats[1], formats[0], true, step, name);
            exhaustive(formats[6], formats[1], true, step, name);
            exhaustive(formats[0], formats[7], true, step, name);
        }
        // Reseeded for each target, so every target meets the same random cases.
        std::mt19937 rng(20261213);
        random_table(rng, rounds, name);
        short_spans(step);
        resample_table(rng, step == 1 ? 4000 : 400, name);
        resample_weights(rng, step == 1 ? 200 : 6, name);
        std::printf("%-8s %s\n", name, failures == before ? "exact" : "DIFFERS");
    }
    (void)use_target(nullptr);
    if (failures != 0) {
        std::fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    std::printf("all %zu targets exact against the reference\n", targets.size());
    return 0;
}
