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

}  // namespace plexa::kernels
