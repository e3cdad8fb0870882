// Blend kernels on plain pixel memory: exact straight-alpha "over", fills,
// copies and channel-order conversion between 3- and 4-byte formats. They
// know nothing of Python or SDL_Surface: pointers, pitches and 64-bit sizes.
#pragma once

#include <cstdint>
#include <vector>

namespace plexa::kernels {

// Byte offsets of the channels within one pixel, in memory order. a < 0: the
// format has no alpha (the pixel counts as opaque and a fourth byte, if any,
// is left as it is).
struct Layout {
    std::int8_t bytes;  // 3 or 4
    std::int8_t r, g, b, a;
};

struct Color {
    std::uint8_t r, g, b, a;
};

// A rectangle of pixels: the first pixel, the distance between rows in bytes
// (may exceed 2 GiB in total), and the size.
struct View {
    std::uint8_t* pixels;
    std::int64_t pitch;
    std::int64_t width;
    std::int64_t height;
    Layout layout;
};

struct ConstView {
    const std::uint8_t* pixels;
    std::int64_t pitch;
    std::int64_t width;
    std::int64_t height;
    Layout layout;
};

// How a source is combined with the destination.
struct BlitMode {
    bool blend = true;               // false: copy, converting the channel order
    bool per_pixel_alpha = false;    // use the source's alpha channel
    std::uint8_t surface_alpha = 255;
    bool has_key = false;            // skip source pixels equal to key
    std::uint32_t key = 0;           // the raw pixel: its bytes in memory order, little end first
    std::uint32_t key_mask = 0xFFFFFFFFu;  // the bits of a pixel the key compares
};

// The exact rule, for one pixel. The source's alpha is
//   A = a/255 * coverage/255 * surface_alpha/255
// and the result is out_a = A + d_a (1 - A), out_c = (c A + d_c d_a (1 - A)) / out_a,
// each rounded to the nearest integer (halves up). A destination without alpha
// counts as d_a = 255 and stays opaque; A = 0 leaves the destination as it is.
Color over(Color src, Color dst, std::uint8_t coverage = 255, std::uint8_t surface_alpha = 255) noexcept;

// Copies or blends src onto dst (same width and height; dst's are used).
void blit(const ConstView& src, const View& dst, const BlitMode& mode) noexcept;

// Fills dst with color: stores it (blend false: the colour's alpha is stored
// where the format has alpha) or blends it over.
void fill(const View& dst, Color color, bool blend) noexcept;

// Blends color over n pixels of one row, pixel i with coverage[i]
// (0..255); a null coverage means 255 everywhere.
void blend_span(std::uint8_t* row, Layout layout, std::int64_t n, Color color,
                const std::uint8_t* coverage) noexcept;

// One colour at full coverage over single opaque pixels (the rows of thin
// shapes), inline for the callers that place pixels one by one: each
// channel is x * 257 >> 16 with x = c a + 128 + d (255 - a), the exact rule
// there.
class SolidPixel {
public:
    SolidPixel(Color color, Layout layout) noexcept
        : layout_(layout), rest_(255u - color.a)
    {
        const std::uint32_t share[3] = {color.r * color.a + 128u, color.g * color.a + 128u,
                                        color.b * color.a + 128u};
        const int at[3] = {layout.r, layout.g, layout.b};
        for (int c = 0; c < 3; ++c) {
            shares_[c] = share[c];
            // A 4-byte pixel's bytes 0, 2, 1, 3 go to 16-bit lanes 0..3.
            shares_lanes_ |= std::uint64_t{share[c]} << (16 * ((at[c] & 1) * 2 + (at[c] >> 1)));
            colour_bytes_ |= 255u << (8 * at[c]);
        }
        alpha_byte_ = layout.a >= 0 ? 255u << (8 * layout.a) : 0u;
    }

    // False, with nothing written, when the pixel is translucent.
    bool blend(std::uint8_t* p) const noexcept
    {
        if (layout_.bytes == 4) {
            // The whole pixel in one word, its channels in the lanes of one
            // 64-bit product: x < 2^16 in every lane, so nothing carries
            // between lanes, and x * 257 >> 16 is (x + (x >> 8)) >> 8.
            const std::uint32_t w = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            if ((w & alpha_byte_) != alpha_byte_) {
                return false;
            }
            constexpr std::uint64_t low = 0x00FF00FF00FF00FFu;
            const std::uint64_t d = (w & 0x00FF00FFu) | std::uint64_t{w & 0xFF00FF00u} << 24;
            const std::uint64_t x = d * rest_ + shares_lanes_;
            const std::uint64_t t = (x + (x >> 8 & low)) >> 8 & low;
            const auto mixed = static_cast<std::uint32_t>(t & 0x00FF00FFu)
                               | static_cast<std::uint32_t>(t >> 24 & 0xFF00FF00u);
            const std::uint32_t out = (mixed & colour_bytes_) | (w & ~colour_bytes_);
            p[0] = static_cast<std::uint8_t>(out);
            p[1] = static_cast<std::uint8_t>(out >> 8);
            p[2] = static_cast<std::uint8_t>(out >> 16);
            p[3] = static_cast<std::uint8_t>(out >> 24);
            return true;
        }
        if (layout_.a >= 0 && p[layout_.a] != 255) {
            return false;
        }
        p[layout_.r] = mix(shares_[0], p[layout_.r]);
        p[layout_.g] = mix(shares_[1], p[layout_.g]);
        p[layout_.b] = mix(shares_[2], p[layout_.b]);
        return true;
    }

private:
    [[nodiscard]] std::uint8_t mix(std::uint32_t share, std::uint8_t d) const noexcept
    {
        return static_cast<std::uint8_t>(((share + d * rest_) * 257u) >> 16);
    }

    Layout layout_;
    std::uint32_t rest_;
    std::uint32_t shares_[3] = {};
    std::uint64_t shares_lanes_ = 0;
    std::uint32_t colour_bytes_ = 0;
    std::uint32_t alpha_byte_ = 0;
};

// The instruction set the kernels run on now, such as "AVX2".
const char* target_name() noexcept;

// The instruction sets compiled in that this machine runs, best first.
std::vector<const char*> available_targets();

// Runs the kernels on the named instruction set from now on (null: the
// best); false when it is not available here.
bool use_target(const char* name) noexcept;

// The plain scalar versions, which the tests compare every target against.
namespace reference {
void blit(const ConstView& src, const View& dst, const BlitMode& mode) noexcept;
void fill(const View& dst, Color color, bool blend) noexcept;
void blend_span(std::uint8_t* row, Layout layout, std::int64_t n, Color color,
                const std::uint8_t* coverage) noexcept;
}  // namespace reference

}  // namespace plexa::kernels
