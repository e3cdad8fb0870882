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
// channel is (c a + 128 + d (255 - a)) * 257 >> 16, the exact rule there.
class SolidPixel {
public:
    explicit SolidPixel(Color color) noexcept
        : r_(color.r * color.a + 128u), g_(color.g * color.a + 128u),
          b_(color.b * color.a + 128u), rest_(255u - color.a)
    {
    }

    // False, with nothing written, when the pixel is translucent.
    bool blend(std::uint8_t* p, Layout l) const noexcept
    {
        if (l.a >= 0 && p[l.a] != 255) {
            return false;
        }
        p[l.r] = mix(r_, p[l.r]);
        p[l.g] = mix(g_, p[l.g]);
        p[l.b] = mix(b_, p[l.b]);
        return true;
    }

private:
    [[nodiscard]] std::uint8_t mix(std::uint32_t share, std::uint8_t d) const noexcept
    {
        return static_cast<std::uint8_t>(((share + d * rest_) * 257u) >> 16);
    }

    std::uint32_t r_, g_, b_, rest_;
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
