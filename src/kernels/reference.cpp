// The scalar reference of every kernel: the blending rule written out in
// 64-bit integers, exact before the one rounding.
#include "plexa/kernels.hpp"

namespace plexa::kernels {
namespace {

// Scalar blending and copying over rows of bytes, with every product held exactly in 64 bits and
// one rounding per channel. load and store move a Color between a pixel's bytes and a Layout's
// channel offsets. over composites one colour onto another. blit, fill and blend_span step rows by
// pitch and pixels by layout.bytes, calling those helpers on each pixel.
constexpr std::uint64_t full = 255ULL * 255ULL * 255ULL;

// Rounds num / den to the nearest integer, halves up.
constexpr std::uint8_t rounded(std::uint64_t num, std::uint64_t den) noexcept
{
    // Equals floor(num / den + 1/2): num 3, den 2 gives 8 / 4 = 2. The quotient must fit in 8 bits
    // and den must not be zero.
    return static_cast<std::uint8_t>((2 * num + den) / (2 * den));
}

Color load(const std::uint8_t* p, Layout l) noexcept
{
    // A negative alpha offset means the layout has no alpha byte, so the pixel reads as opaque.
    return Color{p[l.r], p[l.g], p[l.b], l.a >= 0 ? p[l.a] : std::uint8_t{255}};
}

void store(std::uint8_t* p, Layout l, Color c) noexcept
{
    p[l.r] = c.r;
    p[l.g] = c.g;
    p[l.b] = c.b;
    if (l.a >= 0) {
        p[l.a] = c.a;
    }
}

std::uint32_t raw_pixel(const std::uint8_t* p, int bytes) noexcept
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // Byte i lands in bits 8i, so the key is compared against the pixel's bytes in memory
        // order.
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

}  // namespace

Color over(Color src, Color dst, std::uint8_t coverage, std::uint8_t surface_alpha) noexcept
{
    // A scaled by 255^3.
    const std::uint64_t a = std::uint64_t{src.a} * coverage * surface_alpha;
    // Returning here also keeps out_a from being zero when dst.a is 0. With a above zero, out_a is
    // at least a * 255.
    if (a == 0) {
        return dst;
    }
    // out_a scaled by 255^3 * 255.
    const std::uint64_t out_a = a * 255 + std::uint64_t{dst.a} * (full - a);
    // The destination's weight per channel: out_a is a * 255 + keep, so each channel is a weighted
    // mean. With a equal to full, keep is 0 and the source colour passes unchanged.
    const std::uint64_t keep = std::uint64_t{dst.a} * (full - a);
    const auto channel = [&](std::uint8_t c, std::uint8_t d) {
        return rounded(std::uint64_t{c} * a * 255 + std::uint64_t{d} * keep, out_a);
    };
    return Color{channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b),
                 rounded(out_a, full)};
}

namespace reference {

void blit(const ConstView& src, const View& dst, const BlitMode& mode) noexcept
{
    const std::uint32_t key_mask =
        (src.layout.bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * src.layout.bytes)) - 1) & mode.key_mask;
    for (std::int64_t y = 0; y < dst.height; ++y) {
        const std::uint8_t* s = src.pixels + y * src.pitch;
        std::uint8_t* d = dst.pixels + y * dst.pitch;
        for (std::int64_t x = 0; x < dst.width; ++x, s += src.layout.bytes, d += dst.layout.bytes) {
            if (mode.has_key && (raw_pixel(s, src.layout.bytes) & key_mask) == (mode.key & key_mask)) {
                continue;
            }
            Color c = load(s, src.layout);
            if (!mode.per_pixel_alpha) {
                c.a = 255;
            }
            if (!mode.blend) {
                store(d, dst.layout, c);
            } else if (c.a == 255 && mode.surface_alpha == 255) {
                store(d, dst.layout, Color{c.r, c.g, c.b, 255});
            } else {
                store(d, dst.layout, over(c, load(d, dst.layout), 255, mode.surface_alpha));
            }
        }
    }
}

void fill(const View& dst, Color color, bool blend) noexcept
{
    for (std::int64_t y = 0; y < dst.height; ++y) {
        std::uint8_t* d = dst.pixels + y * dst.pitch;
        if (blend) {
            reference::blend_span(d, dst.layout, dst.width, color, nullptr);
            continue;
        }
        for (std::int64_t x = 0; x < dst.width; ++x, d += dst.layout.bytes) {
            store(d, dst.layout, color);
        }
    }
}

void blend_span(std::uint8_t* row, Layout layout, std::int64_t n, Color color,
                const std::uint8_t* coverage) noexcept
{
    for (std::int64_t i = 0; i < n; ++i, row += layout.bytes) {
        // A null coverage array counts every pixel as fully covered.
        const std::uint8_t cov = coverage != nullptr ? coverage[i] : 255;
        store(row, layout, over(color, load(row, layout), cov));
    }
}

}  // namespace reference

}  // namespace plexa::kernels
