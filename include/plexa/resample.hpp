// Resampling kernels: a destination filled from a source through an affine
// map, interpolating premultiplied colour. Plain memory, like kernels.hpp.
#pragma once

#include "plexa/kernels.hpp"

namespace plexa::kernels {

// Where the centre of destination pixel (X, Y) samples the source, in source
// pixels (pixel i spans [i, i + 1)): u = u0 + X du_dx + Y du_dy, likewise v.
struct Affine {
    double u0, v0;
    double du_dx, dv_dx;
    double du_dy, dv_dy;
};

// Fills every pixel of dst (4-byte layouts with alpha on both sides). smooth:
// bilinear over premultiplied colour, the source counting as transparent
// beyond its edges, so the edge fades over one pixel and a transparent
// neighbour lends no colour; otherwise the nearest pixel. Outside the source:
// (0, 0, 0, 0).
void resample(const ConstView& src, const View& dst, const Affine& map, bool smooth) noexcept;

// How resample_over reads its source and blends. The source may be 3- or
// 4-byte, with or without alpha (without: opaque); pixels equal to the key
// (compared as in BlitMode) count as transparent.
struct OverMode {
    bool smooth = true;
    std::uint8_t alpha = 255;  // multiplies every sample's alpha
    bool has_key = false;
    std::uint32_t key = 0;
    std::uint32_t key_mask = 0xFFFFFFFFu;
};

// Samples src through the map (as resample does) for every pixel of dst and
// blends the sample "over" it with the exact rule of kernels.hpp, its alpha
// times mode.alpha; pixels that sample nothing are left as they are. dst may
// be any 3- or 4-byte layout.
void resample_over(const ConstView& src, const View& dst, const Affine& map,
                   const OverMode& mode) noexcept;

namespace reference {
void resample_over(const ConstView& src, const View& dst, const Affine& map,
                   const OverMode& mode) noexcept;
}  // namespace reference

}  // namespace plexa::kernels
