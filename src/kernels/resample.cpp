// Affine resampling with premultiplied bilinear interpolation: weights in
// 1/256 steps, sums in 64 bits, one rounding at the end.
#include "plexa/resample.hpp"

#include "walk.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace plexa::kernels {
namespace {

struct Texel {
    std::uint32_t r, g, b, a;
};

// A source as the samplers read it: beyond its edges, and where a pixel
// equals the key, it is transparent.
struct Source {
    const ConstView& view;
    bool has_key = false;
    std::uint32_t key = 0;
    std::uint32_t key_mask = 0;
};

Texel texel(const Source& src, std::int64_t x, std::int64_t y) noexcept
{
    const ConstView& v = src.view;
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) {
        return {0, 0, 0, 0};
    }
    const std::uint8_t* p = v.pixels + y * v.pitch + x * v.layout.bytes;
    if (src.has_key) {
        std::uint32_t raw = 0;
        for (int i = 0; i < v.layout.bytes; ++i) {
            raw |= static_cast<std::uint32_t>(p[i]) << (8 * i);
        }
        if ((raw & src.key_mask) == (src.key & src.key_mask)) {
            return {0, 0, 0, 0};
        }
    }
    return {p[v.layout.r], p[v.layout.g], p[v.layout.b], v.layout.a >= 0 ? p[v.layout.a] : 255u};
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

Color load(const std::uint8_t* p, Layout l) noexcept
{
    return Color{p[l.r], p[l.g], p[l.b], l.a >= 0 ? p[l.a] : std::uint8_t{255}};
}

// Sample positions step along a row in fixed point, 32 fractional bits,
// measured from the first pixel centre: the whole part is the pixel before
// the sample, the top 8 fractional bits (rounded) the weight of the next.
constexpr double fixed_one = 4294967296.0;

std::int64_t to_fixed(double v) noexcept
{
    return static_cast<std::int64_t>(std::llround(v * fixed_one));
}

Color smooth_sample(const Source& src, std::int64_t fu, std::int64_t fv) noexcept
{
    const std::int64_t tu = (fu + (std::int64_t{1} << 23)) >> 24;
    const std::int64_t tv = (fv + (std::int64_t{1} << 23)) >> 24;
    const std::int64_t ix = tu >> 8;
    const std::int64_t iy = tv >> 8;
    const auto wx = static_cast<std::uint32_t>(tu & 255);
    const auto wy = static_cast<std::uint32_t>(tv & 255);
    const Texel t00 = texel(src, ix, iy);
    const Texel t10 = texel(src, ix + 1, iy);
    const Texel t01 = texel(src, ix, iy + 1);
    const Texel t11 = texel(src, ix + 1, iy + 1);
    const std::uint64_t w00 = std::uint64_t{256 - wx} * (256 - wy);
    const std::uint64_t w10 = std::uint64_t{wx} * (256 - wy);
    const std::uint64_t w01 = std::uint64_t{256 - wx} * wy;
    const std::uint64_t w11 = std::uint64_t{wx} * wy;
    if (t00.a == 255 && t10.a == 255 && t01.a == 255 && t11.a == 255) {
        // Opaque all round: plain interpolation, no division.
        const auto mix = [&](std::uint32_t Texel::*c) {
            return static_cast<std::uint8_t>(
                (w00 * (t00.*c) + w10 * (t10.*c) + w01 * (t01.*c) + w11 * (t11.*c) + 32768) >> 16);
        };
        return Color{mix(&Texel::r), mix(&Texel::g), mix(&Texel::b), 255};
    }
    // Alpha-weighted: each sample lends colour in proportion to its alpha.
    const std::uint64_t k00 = w00 * t00.a;
    const std::uint64_t k10 = w10 * t10.a;
    const std::uint64_t k01 = w01 * t01.a;
    const std::uint64_t k11 = w11 * t11.a;
    const std::uint64_t alpha = k00 + k10 + k01 + k11;  // up to 255 << 16
    const auto a = static_cast<std::uint8_t>((alpha + 32768) >> 16);
    if (a == 0) {
        return Color{0, 0, 0, 0};
    }
    const auto mix = [&](std::uint32_t Texel::*c) {
        const std::uint64_t sum = k00 * (t00.*c) + k10 * (t10.*c) + k01 * (t01.*c) + k11 * (t11.*c);
        return static_cast<std::uint8_t>((2 * sum + alpha) / (2 * alpha));
    };
    return Color{mix(&Texel::r), mix(&Texel::g), mix(&Texel::b), a};
}

Color nearest_sample(const Source& src, std::int64_t fu, std::int64_t fv) noexcept
{
    // fu, fv count from the first centre: the pixel is the one half a pixel on.
    const std::int64_t half = std::int64_t{1} << 31;
    const Texel t = texel(src, (fu + half) >> 32, (fv + half) >> 32);
    return Color{static_cast<std::uint8_t>(t.r), static_cast<std::uint8_t>(t.g),
                 static_cast<std::uint8_t>(t.b), static_cast<std::uint8_t>(t.a)};
}

// The x range [lo, hi) of a row where p0 + x * dp stays within (a, b).
void narrow(double p0, double dp, double a, double b, double& lo, double& hi) noexcept
{
    if (dp == 0) {
        if (!(p0 > a && p0 < b)) {
            hi = lo;
        }
        return;
    }
    double x0 = (a - p0) / dp;
    double x1 = (b - p0) / dp;
    if (x0 > x1) {
        std::swap(x0, x1);
    }
    lo = std::max(lo, std::floor(x0));
    hi = std::min(hi, std::ceil(x1) + 1);
}

// Calls pixel(out, fu, fv) for every pixel of dst whose sample can read the
// source, and outside(row, from, to) for the runs of a row that cannot.
template <typename Pixel, typename Outside>
void walk(const ConstView& src, const View& dst, const Affine& map, Pixel&& pixel,
          Outside&& outside) noexcept
{
    detail::Walk w(src, dst, map);
    for (std::int64_t y = 0; y < dst.height; ++y) {
        std::uint8_t* row = dst.pixels + y * dst.pitch;
        const detail::Walk::Row r = w.next();
        outside(row, 0, r.from);
        outside(row, std::max(r.to, r.from), dst.width);
        if (r.to <= r.from) {
            continue;
        }
        std::int64_t fu = r.fu;
        std::int64_t fv = r.fv;
        std::uint8_t* out = row + r.from * dst.layout.bytes;
        for (std::int64_t x = r.from; x < r.to; ++x, out += dst.layout.bytes) {
            if (!w.stepping()) {
                w.at(r, x, fu, fv);
            }
            pixel(out, fu, fv);
            fu += w.du();
            fv += w.dv();
        }
    }
}

}  // namespace

namespace detail {

Walk::Walk(const ConstView& src, const View& dst, const Affine& map) noexcept
    : map_(map),
      width_(dst.width),
      // Samples further than a pixel beyond the source read nothing.
      u_lo_(-1.5),
      v_lo_(-1.5),
      u_hi_(static_cast<double>(src.width) + 1.5),
      v_hi_(static_cast<double>(src.height) + 1.5),
      // Steps of more than 2^16 source pixels (a tiny scale) are not taken
      // in fixed point: each position is computed afresh.
      stepping_(std::abs(map.du_dx) < 65536 && std::abs(map.dv_dx) < 65536),
      // Positions are clamped where they read nothing anyway, two steps
      // beyond the source, which keeps them far inside the 64-bit range.
      reach_(static_cast<double>(std::max(src.width, src.height)) + 4
             + (stepping_ ? 2 * std::max(std::abs(map.du_dx), std::abs(map.dv_dx)) : 0))
{
    if (stepping_) {
        du_ = to_fixed(map.du_dx);
        dv_ = to_fixed(map.dv_dx);
    }
    // Every position of the destination within 2^26 pixels of the origin,
    // so that no sum of fixed-point steps leaves 64 bits, and the
    // rounding of the steps, (x + y + 1) 2^-33 pixel at most, well below
    // the 1/256 of a weight.
    constexpr double far = 67108864.0;
    constexpr std::int64_t max_side = std::int64_t{1} << 20;
    const auto w = static_cast<double>(dst.width);
    const auto h = static_cast<double>(dst.height);
    const double ru = std::abs(map.u0) + 1 + std::abs(map.du_dx) * w + std::abs(map.du_dy) * h;
    const double rv = std::abs(map.v0) + 1 + std::abs(map.dv_dx) * w + std::abs(map.dv_dy) * h;
    exact_ = stepping_ && ru < far && rv < far && dst.width <= max_side && dst.height <= max_side
             && src.width < far && src.height < far;
    if (exact_) {
        // The band of positions that can show anything, measured from the
        // first centre: bilinear weights reach a pixel's colour within
        // 1/512 pixel of one step beyond its centre, and a little more
        // is harmless (those samples read nothing).
        const std::int64_t one = std::int64_t{1} << 32;
        const std::int64_t slack = std::int64_t{1} << 24;
        u_.start(to_fixed(map.u0 - 0.5), du_, to_fixed(map.du_dy), -one - slack, src.width * one + slack);
        v_.start(to_fixed(map.v0 - 0.5), dv_, to_fixed(map.dv_dy), -one - slack, src.height * one + slack);
    }
}

void Bound::start(std::int64_t n, std::int64_t step, std::int64_t den) noexcept
{
    const auto split = [den](std::int64_t v, std::int64_t& q, std::int64_t& r) {
        q = v / den;
        r = v - q * den;
        if (r < 0) {
            r += den;
            --q;
        }
    };
    e = den;
    split(n, q, r);
    split(step, sq, sr);
}

void Walk::Axis::start(std::int64_t a, std::int64_t dx, std::int64_t dy, std::int64_t l,
                       std::int64_t h) noexcept
{
    at = a;
    step_x = dx;
    step_y = dy;
    lo = l;
    hi = h;
    // a + x dx > l and a + x dx < h, solved for whole x as floor(n / e) + 1.
    if (dx > 0) {
        first.start(l - a, -dy, dx);
        end.start(h - 1 - a, -dy, dx);
    } else if (dx < 0) {
        first.start(a - h, dy, -dx);
        end.start(a - l - 1, dy, -dx);
    }
}

void Walk::Axis::range(std::int64_t& from, std::int64_t& to) const noexcept
{
    if (step_x == 0) {
        if (!(at > lo && at < hi)) {
            to = from;
        }
        return;
    }
    from = std::max(from, first.q + 1);
    to = std::min(to, end.q + 1);
}

void Walk::Axis::next() noexcept
{
    at += step_y;
    if (step_x != 0) {
        first.next();
        end.next();
    }
}

Walk::Row Walk::next() noexcept
{
    if (!exact_) {
        return row(y_++);
    }
    Row r{0, width_, 0, 0, 0, 0};
    u_.range(r.from, r.to);
    v_.range(r.from, r.to);
    if (r.to > r.from) {
        r.fu = u_.at + r.from * du_;
        r.fv = v_.at + r.from * dv_;
    }
    u_.next();
    v_.next();
    ++y_;
    return r;
}

std::int64_t Walk::fixed(double v) const noexcept
{
    return to_fixed(std::clamp(v, -reach_, reach_));
}

Walk::Row Walk::row(std::int64_t y) const noexcept
{
    Row r{0, 0, 0, 0, map_.u0 + static_cast<double>(y) * map_.du_dy,
          map_.v0 + static_cast<double>(y) * map_.dv_dy};
    double lo = 0;
    double hi = static_cast<double>(width_);
    narrow(r.u0, map_.du_dx, u_lo_, u_hi_, lo, hi);
    narrow(r.v0, map_.dv_dx, v_lo_, v_hi_, lo, hi);
    r.from = lo < hi ? static_cast<std::int64_t>(std::max(lo, 0.0)) : 0;
    r.to = lo < hi ? static_cast<std::int64_t>(std::min(hi, static_cast<double>(width_))) : 0;
    if (r.to > r.from) {
        // Within the range every position is at most a step beyond the
        // source's edges.
        at(r, r.from, r.fu, r.fv);
    }
    return r;
}

void Walk::at(const Row& row, std::int64_t x, std::int64_t& fu, std::int64_t& fv) const noexcept
{
    fu = fixed(row.u0 + static_cast<double>(x) * map_.du_dx - 0.5);
    fv = fixed(row.v0 + static_cast<double>(x) * map_.dv_dx - 0.5);
}

}  // namespace detail

void resample(const ConstView& src, const View& dst, const Affine& map, bool smooth) noexcept
{
    const Source from{src};
    const auto zero = [&](std::uint8_t* row, std::int64_t a, std::int64_t b) {
        if (b > a) {
            std::memset(row + a * dst.layout.bytes, 0, static_cast<std::size_t>((b - a) * dst.layout.bytes));
        }
    };
    if (smooth) {
        walk(src, dst, map, [&](std::uint8_t* out, std::int64_t fu, std::int64_t fv) {
            store(out, dst.layout, smooth_sample(from, fu, fv));
        }, zero);
    } else {
        walk(src, dst, map, [&](std::uint8_t* out, std::int64_t fu, std::int64_t fv) {
            store(out, dst.layout, nearest_sample(from, fu, fv));
        }, zero);
    }
}

namespace reference {

void resample_over(const ConstView& src, const View& dst, const Affine& map,
                   const OverMode& mode) noexcept
{
    const std::uint32_t key_mask =
        (src.layout.bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * src.layout.bytes)) - 1) & mode.key_mask;
    const Source from{src, mode.has_key, mode.key, key_mask};
    const auto blend = [&](std::uint8_t* out, Color c) {
        if (c.a != 0 && mode.alpha != 0) {
            store(out, dst.layout, over(c, load(out, dst.layout), 255, mode.alpha));
        }
    };
    const auto leave = [](std::uint8_t*, std::int64_t, std::int64_t) {};
    if (mode.smooth) {
        walk(src, dst, map, [&](std::uint8_t* out, std::int64_t fu, std::int64_t fv) {
            blend(out, smooth_sample(from, fu, fv));
        }, leave);
    } else {
        walk(src, dst, map, [&](std::uint8_t* out, std::int64_t fu, std::int64_t fv) {
            blend(out, nearest_sample(from, fu, fv));
        }, leave);
    }
}

}  // namespace reference

}  // namespace plexa::kernels
