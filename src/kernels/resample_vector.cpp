// resample_over in vectors, compiled once per instruction set; vector.cpp's
// target table chooses. A vector holds one 32-bit lane per destination
// pixel: its positions, the four source pixels it reads (gathered), and one
// plane per channel of the sample and of the blend. Every rounding is the
// reference's, exactly; the rows and the fixed-point positions are the
// reference's own (walk.hpp).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resample_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "plexa/resample.hpp"
#include "walk.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace plexa::kernels::HWY_NAMESPACE {
#if HWY_TARGET == HWY_SCALAR
// One lane gathers nothing: this target is the reference itself.
void resample_over_rows(const ConstView& src, const View& dst, const Affine& map,
                        const OverMode& mode)
{
    reference::resample_over(src, dst, map, mode);
}
#else
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// At most 16 pixels a vector: a turned sprite's rows are some 30 to 50
// pixels long, and wider vectors would waste more of each row's last one.
using D = hn::CappedTag<std::uint32_t, 16>;
using DI = hn::RebindToSigned<D>;
using DF = hn::RebindToFloat<D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using VF = hn::Vec<DF>;
using M = hn::Mask<D>;
using D64 = hn::Repartition<std::uint64_t, D>;

constexpr std::size_t max_lanes = 16;
static_assert(hn::MaxLanes(D()) <= max_lanes);

// Masked loads and stores are instructions of their own here; elsewhere a
// row's last pixels go through a buffer.
constexpr bool kNativeMasked = (HWY_TARGET & (HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL)) != 0;

// What every pixel of one call reads: the source's memory and channel
// positions (bit shifts in a pixel's 32-bit word), the key, and the
// destination's channel positions.
struct Setup {
    const std::uint32_t* base;  // the source's first byte, read through byte offsets
    std::int32_t pitch;
    std::uint32_t width, height;
    int sr, sg, sb, sa;  // sa < 0: the source is opaque
    bool has_key;
    std::uint32_t key, key_mask;
    int dr, dg, db, da;  // da < 0: the destination has no alpha
    std::uint32_t keep;  // the destination's bits no channel writes
    std::uint32_t alpha;
};

HWY_INLINE V channel(V pixels, int shift)
{
    const D d;
    return hn::And(hn::ShiftRightSame(pixels, shift), hn::Set(d, 0xFF));
}

// A small source is first copied with a clear border two pixels wide, its
// pixels in one order (blue, green, red, alpha from the low byte up) and
// keyed ones cleared: then the four pixels under a sample are read without
// a test, the positions clamped into the border.
constexpr std::int32_t border = 2;
constexpr std::int64_t max_padded = 8192;  // pixels, 32 KiB on the stack

template <bool kPadded>
HWY_INLINE V colour(const Setup& s, V pixels, int which)
{
    const D d;
    if constexpr (kPadded) {
        switch (which) {
        case 0:
            return hn::And(hn::ShiftRight<16>(pixels), hn::Set(d, 0xFF));
        case 1:
            return hn::And(hn::ShiftRight<8>(pixels), hn::Set(d, 0xFF));
        default:
            return hn::And(pixels, hn::Set(d, 0xFF));
        }
    } else {
        return channel(pixels, which == 0 ? s.sr : which == 1 ? s.sg : s.sb);
    }
}

// round(num / den), halves up, for num = 2 half + odd < 2^32 (carried as
// half = num >> 1, odd = num & 1, so that it converts from 31 bits) and
// den < 2^25. The float quotient is within one of the answer; the
// remainder 2 num + den - 2 den q, small although 2 num is not, settles it
// in wrapping unsigned arithmetic.
HWY_INLINE V divide(V num, V den, VF twice_inv)
{
    const D d;
    const DI di;
    const DF df;
    const VF half = hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<1>(num)));
    const V q0 = hn::BitCast(d, hn::ConvertTo(di, hn::MulAdd(half, twice_inv, hn::Set(df, 0.5f))));
    const V twice = hn::ShiftLeft<1>(den);
    const VI rem = hn::BitCast(di, hn::Sub(hn::Add(hn::ShiftLeft<1>(num), den), hn::Mul(twice, q0)));
    V q = hn::Add(q0, hn::BitCast(d, hn::VecFromMask(di, hn::Lt(rem, hn::Zero(di)))));
    q = hn::Sub(q, hn::BitCast(d, hn::VecFromMask(di, hn::Gt(rem, hn::BitCast(di, hn::Sub(twice, hn::Set(d, 1)))))));
    return q;
}

// The sample of every lane: colour planes and its alpha (0: nothing shows).
struct Sample {
    V r, g, b, a;
};

// One source pixel per lane at (ix, iy), transparent beyond the edges and
// where it equals the key: the pixel and its alpha.
HWY_INLINE V texel(const Setup& s, VI ix, VI iy, VI offset, V& alpha)
{
    const D d;
    const DI di;
    const M inside = hn::RebindMask(
        d, hn::And(hn::RebindMask(di, hn::Lt(hn::BitCast(d, ix), hn::Set(d, s.width))),
                   hn::RebindMask(di, hn::Lt(hn::BitCast(d, iy), hn::Set(d, s.height)))));
    // Lanes outside read the first pixel, which is there, and count as
    // transparent.
    const V t = hn::GatherOffset(d, s.base, hn::IfThenElseZero(hn::RebindMask(di, inside), offset));
    M shows = inside;
    if (s.has_key) {
        shows = hn::AndNot(hn::Eq(hn::And(t, hn::Set(d, s.key_mask)), hn::Set(d, s.key)), shows);
    }
    alpha = hn::IfThenElseZero(shows, s.sa >= 0 ? channel(t, s.sa) : hn::Set(d, 255));
    return t;
}

// The four pixels under a sample at (ix, iy) and their alphas.
template <bool kPadded>
HWY_INLINE void corners(const Setup& s, VI ix, VI iy, V (&t)[4], V (&a)[4])
{
    const D d;
    const DI di;
    const VI one = hn::Set(di, 1);
    const VI pitch = hn::Set(di, s.pitch);
    if constexpr (kPadded) {
        ix = hn::Min(hn::Max(ix, hn::Set(di, -border)), hn::Set(di, static_cast<std::int32_t>(s.width)));
        iy = hn::Min(hn::Max(iy, hn::Set(di, -border)), hn::Set(di, static_cast<std::int32_t>(s.height)));
        // Each pixel with its right-hand neighbour in one 64-bit read:
        // half the elements to gather.
        const VI off = hn::Add(hn::Mul(iy, pitch), hn::ShiftLeft<2>(ix));
        const auto* base = reinterpret_cast<const std::uint64_t*>(s.base);
        const auto pairs = [&](VI at, V& left, V& right) {
            const D64 d64;
            const hn::Half<DI> dh;
            const hn::Rebind<std::int64_t, decltype(dh)> di64;
            const V low = hn::BitCast(d, hn::GatherOffset(d64, base, hn::PromoteTo(di64, hn::LowerHalf(dh, at))));
            const V high = hn::BitCast(d, hn::GatherOffset(d64, base, hn::PromoteTo(di64, hn::UpperHalf(dh, at))));
            left = hn::ConcatEven(d, high, low);
            right = hn::ConcatOdd(d, high, low);
        };
        pairs(off, t[0], t[1]);
        pairs(hn::Add(off, pitch), t[2], t[3]);
        for (int i = 0; i < 4; ++i) {
            a[i] = hn::ShiftRight<24>(t[i]);
        }
    } else {
        const VI off = hn::Add(hn::Mul(iy, pitch), hn::ShiftLeft<2>(ix));
        t[0] = texel(s, ix, iy, off, a[0]);
        t[1] = texel(s, hn::Add(ix, one), iy, hn::Add(off, hn::Set(di, 4)), a[1]);
        t[2] = texel(s, ix, hn::Add(iy, one), hn::Add(off, pitch), a[2]);
        t[3] = texel(s, hn::Add(ix, one), hn::Add(iy, one), hn::Add(off, hn::Add(pitch, hn::Set(di, 4))), a[3]);
    }
}

// Bilinear over premultiplied colour, weights in 1/256 steps: tu, tv are
// the positions in 1/256 pixel, rounded, measured from the first centre.
// False when nothing in the chunk shows.
template <bool kPadded>
HWY_INLINE bool smooth_sample(const Setup& s, VI tu, VI tv, M in_row, Sample& out, M& shown)
{
    const D d;
    const DI di;
    const V full = hn::Set(d, 255);
    V t[4];
    V a[4];
    corners<kPadded>(s, hn::ShiftRight<8>(tu), hn::ShiftRight<8>(tv), t, a);
    const V any = hn::IfThenElseZero(in_row, hn::Or(hn::Or(a[0], a[1]), hn::Or(a[2], a[3])));
    if (hn::AllTrue(d, hn::Eq(any, hn::Zero(d)))) {
        return false;
    }
    const V wx = hn::And(hn::BitCast(d, tu), full);
    const V wy = hn::And(hn::BitCast(d, tv), full);
    const V ax = hn::Sub(hn::Set(d, 256), wx);
    const V ay = hn::Sub(hn::Set(d, 256), wy);
    const V w[4] = {hn::Mul(ax, ay), hn::Mul(wx, ay), hn::Mul(ax, wy), hn::Mul(wx, wy)};
    const V all = hn::And(hn::And(a[0], a[1]), hn::And(a[2], a[3]));
    if (hn::AllTrue(d, hn::Or(hn::Eq(all, full), hn::Not(in_row)))) {
        // Opaque all round: plain interpolation. The weighted rule below
        // gives the same there, this is only quicker.
        const auto mix = [&](int which) {
            const V sum = hn::Add(hn::Add(hn::Mul(w[0], colour<kPadded>(s, t[0], which)),
                                          hn::Mul(w[1], colour<kPadded>(s, t[1], which))),
                                  hn::Add(hn::Mul(w[2], colour<kPadded>(s, t[2], which)),
                                          hn::Mul(w[3], colour<kPadded>(s, t[3], which))));
            return hn::ShiftRight<16>(hn::Add(sum, hn::Set(d, 32768)));
        };
        out = Sample{mix(0), mix(1), mix(2), full};
        shown = in_row;
        return true;
    }
    // Each pixel lends colour in proportion to its alpha: k = w a < 2^24,
    // their sum alpha <= 255 << 16 and each channel's sum below 2^32.
    const V k[4] = {hn::Mul(w[0], a[0]), hn::Mul(w[1], a[1]), hn::Mul(w[2], a[2]), hn::Mul(w[3], a[3])};
    const V alpha = hn::Add(hn::Add(k[0], k[1]), hn::Add(k[2], k[3]));
    out.a = hn::ShiftRight<16>(hn::Add(alpha, hn::Set(d, 32768)));
    shown = hn::AndNot(hn::Eq(out.a, hn::Zero(d)), in_row);
    if (hn::AllFalse(d, shown)) {
        return false;
    }
    const DF df;
    const VF twice_inv = hn::Div(hn::Set(df, 2.0f),
                                 hn::ConvertTo(df, hn::BitCast(di, hn::Max(alpha, hn::Set(d, 1)))));
    const auto mix = [&](int which) {
        const V sum = hn::Add(hn::Add(hn::Mul(k[0], colour<kPadded>(s, t[0], which)),
                                      hn::Mul(k[1], colour<kPadded>(s, t[1], which))),
                              hn::Add(hn::Mul(k[2], colour<kPadded>(s, t[2], which)),
                                      hn::Mul(k[3], colour<kPadded>(s, t[3], which))));
        return divide(sum, alpha, twice_inv);
    };
    out.r = mix(0);
    out.g = mix(1);
    out.b = mix(2);
    return true;
}

// The nearest pixel: ix, iy are its column and row.
template <bool kPadded>
HWY_INLINE bool nearest_sample(const Setup& s, VI ix, VI iy, M in_row, Sample& out, M& shown)
{
    const D d;
    const DI di;
    V t;
    if constexpr (kPadded) {
        ix = hn::Min(hn::Max(ix, hn::Set(di, -border)), hn::Set(di, static_cast<std::int32_t>(s.width)));
        iy = hn::Min(hn::Max(iy, hn::Set(di, -border)), hn::Set(di, static_cast<std::int32_t>(s.height)));
        t = hn::GatherOffset(d, s.base, hn::Add(hn::Mul(iy, hn::Set(di, s.pitch)), hn::ShiftLeft<2>(ix)));
        out.a = hn::ShiftRight<24>(t);
    } else {
        const VI offset = hn::Add(hn::Mul(iy, hn::Set(di, s.pitch)), hn::ShiftLeft<2>(ix));
        t = texel(s, ix, iy, offset, out.a);
    }
    shown = hn::AndNot(hn::Eq(out.a, hn::Zero(d)), in_row);
    if (hn::AllFalse(d, shown)) {
        return false;
    }
    out.r = colour<kPadded>(s, t, 0);
    out.g = colour<kPadded>(s, t, 1);
    out.b = colour<kPadded>(s, t, 2);
    return true;
}

// round(x / 255) for x <= 255 * 255, exact over that range.
HWY_INLINE V div255(V x)
{
    const D d;
    const V t = hn::Add(x, hn::Set(d, 128));
    return hn::ShiftRight<8>(hn::Add(t, hn::ShiftRight<8>(t)));
}

// The sample "over" the destination pixels under, with A = a alpha / 255^2:
// the destination's words, blended where shown.
HWY_INLINE V blend(const Setup& s, const Sample& c, M shown, V under)
{
    const D d;
    const V full = hn::Set(d, 255);
    const V dr = channel(under, s.dr);
    const V dg = channel(under, s.dg);
    const V db = channel(under, s.db);
    const V da = s.da >= 0 ? channel(under, s.da) : full;
    V r, g, b, a;
    if (s.alpha == 255 && (s.da < 0 || hn::AllTrue(d, hn::Or(hn::Eq(da, full), hn::Not(shown))))) {
        // Onto opaque pixels: c a + d (255 - a) over 255; stays opaque.
        const V rest = hn::Sub(full, c.a);
        r = div255(hn::Add(hn::Mul(c.r, c.a), hn::Mul(dr, rest)));
        g = div255(hn::Add(hn::Mul(c.g, c.a), hn::Mul(dg, rest)));
        b = div255(hn::Add(hn::Mul(c.b, c.a), hn::Mul(db, rest)));
        a = full;
    } else {
        // The general rule: out_c = (c P + d Q) / (P + Q) with P = A 255^3
        // and Q = d_a 255^2 (1 - A), both over 255, so that c P + d Q < 2^32;
        // out_a = (P + Q) / 255^2.
        const DI di;
        const DF df;
        const V alpha = hn::Mul(c.a, hn::Set(d, s.alpha));
        const V p = hn::Mul(alpha, full);
        const V q = hn::Mul(da, hn::Sub(hn::Set(d, 65025), alpha));
        const V den = hn::Add(p, q);
        const VF denf = hn::ConvertTo(df, hn::BitCast(di, hn::Max(den, hn::Set(d, 1))));
        const VF twice_inv = hn::Div(hn::Set(df, 2.0f), denf);
        r = divide(hn::Add(hn::Mul(c.r, p), hn::Mul(dr, q)), den, twice_inv);
        g = divide(hn::Add(hn::Mul(c.g, p), hn::Mul(dg, q)), den, twice_inv);
        b = divide(hn::Add(hn::Mul(c.b, p), hn::Mul(db, q)), den, twice_inv);
        a = divide(den, hn::Set(d, 65025), hn::Set(df, 2.0f / 65025.0f));
    }
    V out = hn::Or(hn::And(under, hn::Set(d, s.keep)),
                   hn::Or(hn::ShiftLeftSame(r, s.dr), hn::ShiftLeftSame(g, s.dg)));
    out = hn::Or(out, hn::ShiftLeftSame(b, s.db));
    if (s.da >= 0) {
        out = hn::Or(out, hn::ShiftLeftSame(a, s.da));
    }
    return hn::IfThenElse(shown, out, under);
}

// One row's count pixels from out on, the first sampling (fu, fv), each
// next one (du, dv) further. The positions of a vector's lanes are split
// at bit 24 into a whole part (of 1/256 pixels when smooth: the reference's
// rounded position, since the bias added is half of bit 24; of pixels
// after a shift by 8 when nearest, bias half a pixel) and the bits below,
// and stepped in 32-bit lanes with the carry between them.
template <bool kSmooth, bool kPadded>
void row(const Setup& s, std::uint8_t* out, std::int64_t count, std::int64_t fu, std::int64_t fv,
         std::int64_t du, std::int64_t dv)
{
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    const std::int64_t bias = kSmooth ? std::int64_t{1} << 23 : std::int64_t{1} << 31;
    constexpr std::int64_t low_bits = (std::int64_t{1} << 24) - 1;
    // Lane j: (high + j dh) 2^24 + low + j dl, with dl < 2^24 and j < 16.
    const VI low_mask = hn::Set(di, static_cast<std::int32_t>(low_bits));
    const VI lane = hn::Iota(di, 0);
    const auto start = [&](std::int64_t f, std::int64_t df, VI& high, VI& low) {
        const std::int64_t at = f + bias;
        low = hn::Add(hn::Set(di, static_cast<std::int32_t>(at & low_bits)),
                      hn::Mul(lane, hn::Set(di, static_cast<std::int32_t>(df & low_bits))));
        high = hn::Add(hn::Add(hn::Set(di, static_cast<std::int32_t>(at >> 24)),
                               hn::Mul(lane, hn::Set(di, static_cast<std::int32_t>(df >> 24)))),
                       hn::ShiftRight<24>(low));
        low = hn::And(low, low_mask);
    };
    VI hu, lu, hv, lv;
    start(fu, du, hu, lu);
    start(fv, dv, hv, lv);
    const auto step = static_cast<std::int64_t>(n);
    const VI su_high = hn::Set(di, static_cast<std::int32_t>((step * du) >> 24));
    const VI su_low = hn::Set(di, static_cast<std::int32_t>((step * du) & low_bits));
    const VI sv_high = hn::Set(di, static_cast<std::int32_t>((step * dv) >> 24));
    const VI sv_low = hn::Set(di, static_cast<std::int32_t>((step * dv) & low_bits));
    alignas(64) std::uint32_t buffer[max_lanes];
    for (std::int64_t x = 0; x < count; x += step) {
        const bool whole = count - x >= step;
        const M in_row = whole ? hn::FirstN(d, n) : hn::FirstN(d, static_cast<std::size_t>(count - x));
        Sample c;
        M shown;
        const bool shows = kSmooth ? smooth_sample<kPadded>(s, hu, hv, in_row, c, shown)
                                   : nearest_sample<kPadded>(s, hn::ShiftRight<8>(hu), hn::ShiftRight<8>(hv),
                                                             in_row, c, shown);
        if (shows) {
            auto* at = reinterpret_cast<std::uint32_t*>(out + x * 4);
            if (whole) {
                hn::StoreU(blend(s, c, shown, hn::LoadU(d, at)), d, at);
            } else if constexpr (kNativeMasked) {
                hn::BlendedStore(blend(s, c, shown, hn::MaskedLoad(in_row, d, at)), shown, d, at);
            } else {
                const auto bytes = static_cast<std::size_t>(count - x) * 4;
                std::memcpy(buffer, at, bytes);
                hn::Store(blend(s, c, shown, hn::Load(d, buffer)), d, buffer);
                std::memcpy(at, buffer, bytes);
            }
        }
        lu = hn::Add(lu, su_low);
        hu = hn::Add(hn::Add(hu, su_high), hn::ShiftRight<24>(lu));
        lu = hn::And(lu, low_mask);
        lv = hn::Add(lv, sv_low);
        hv = hn::Add(hn::Add(hv, sv_high), hn::ShiftRight<24>(lv));
        lv = hn::And(lv, low_mask);
    }
}

// The copy of a small source with its clear border; returns where its
// pixel (0, 0) is.
const std::uint32_t* pad_source(const ConstView& src, const OverMode& mode, std::uint32_t* pad)
{
    const Layout l = src.layout;
    const std::int64_t w = src.width;
    const std::int64_t h = src.height;
    const std::int64_t pw = w + 2 * border;
    const auto clear = [&](std::uint32_t* at, std::int64_t n) {
        std::memset(at, 0, static_cast<std::size_t>(n) * 4);
    };
    clear(pad, border * pw);
    clear(pad + (h + border) * pw, border * pw);
    const std::uint32_t key_mask = (l.bytes == 4 ? 0xFFFFFFFFu : 0xFFFFFFu) & mode.key_mask;
    const std::uint32_t key = mode.key & key_mask;
    // The source's own order, with alpha, unkeyed: a copy.
    const bool plain = l.bytes == 4 && l.r == 2 && l.g == 1 && l.b == 0 && l.a == 3 && !mode.has_key;
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint32_t* out = pad + (y + border) * pw;
        clear(out, border);
        clear(out + border + w, border);
        out += border;
        const std::uint8_t* p = src.pixels + y * src.pitch;
        if (plain) {
            std::memcpy(out, p, static_cast<std::size_t>(w) * 4);
            continue;
        }
        for (std::int64_t x = 0; x < w; ++x, p += l.bytes) {
            if (mode.has_key) {
                std::uint32_t raw = p[0] | p[1] << 8 | static_cast<std::uint32_t>(p[2]) << 16;
                if (l.bytes == 4) {
                    raw |= static_cast<std::uint32_t>(p[3]) << 24;
                }
                if ((raw & key_mask) == key) {
                    out[x] = 0;
                    continue;
                }
            }
            const std::uint32_t a = l.a >= 0 ? p[l.a] : 255u;
            out[x] = p[l.b] | p[l.g] << 8 | static_cast<std::uint32_t>(p[l.r]) << 16 | a << 24;
        }
    }
    return pad + border * pw + border;
}

}  // namespace

void resample_over_rows(const ConstView& src, const View& dst, const Affine& map,
                        const OverMode& mode)
{
    if (mode.alpha == 0) {
        return;
    }
    detail::Walk walk(src, dst, map);
    // Whole pixels in 32-bit words on the destination, byte offsets into
    // the source in 32 bits and positions stepped: else the reference.
    constexpr std::int64_t max_side = std::int64_t{1} << 20;
    const std::int64_t padded = (src.width + 2 * border) * (src.height + 2 * border);
    const bool small = src.width > 0 && src.height > 0 && padded <= max_padded;
    // Positions stepped in integers (a finite map of moderate size): the
    // split lanes carry them.
    const bool fits = dst.layout.bytes == 4 && walk.exact()
                      && (small
                          || (src.layout.bytes == 4 && src.width > 0 && src.height > 0
                              && src.width <= max_side && src.height <= max_side
                              && src.pitch >= src.width * 4 && src.pitch * src.height <= INT32_MAX));
    if (!fits) {
        reference::resample_over(src, dst, map, mode);
        return;
    }
    const Layout sl = src.layout;
    const Layout dl = dst.layout;
    std::uint32_t written = 0xFFu << (8 * dl.r) | 0xFFu << (8 * dl.g) | 0xFFu << (8 * dl.b);
    if (dl.a >= 0) {
        written |= 0xFFu << (8 * dl.a);
    }
    Setup s{
        reinterpret_cast<const std::uint32_t*>(src.pixels),
        static_cast<std::int32_t>(src.pitch),
        static_cast<std::uint32_t>(src.width),
        static_cast<std::uint32_t>(src.height),
        8 * sl.r, 8 * sl.g, 8 * sl.b, sl.a >= 0 ? 8 * sl.a : -1,
        mode.has_key,
        mode.key & mode.key_mask,
        mode.key_mask,
        8 * dl.r, 8 * dl.g, 8 * dl.b, dl.a >= 0 ? 8 * dl.a : -1,
        ~written,
        mode.alpha,
    };
    alignas(64) std::uint32_t pad[max_padded];
    if (small) {
        s.base = pad_source(src, mode, pad);
        s.pitch = static_cast<std::int32_t>((src.width + 2 * border) * 4);
    }
    const auto rows = [&]<bool kSmooth, bool kPadded>() {
        for (std::int64_t y = 0; y < dst.height; ++y) {
            const detail::Walk::Row r = walk.next();
            if (r.to > r.from) {
                row<kSmooth, kPadded>(s, dst.pixels + y * dst.pitch + r.from * 4, r.to - r.from, r.fu, r.fv,
                                      walk.du(), walk.dv());
            }
        }
    };
    if (small) {
        mode.smooth ? rows.template operator()<true, true>() : rows.template operator()<false, true>();
    } else {
        mode.smooth ? rows.template operator()<true, false>() : rows.template operator()<false, false>();
    }
}

#endif  // HWY_TARGET == HWY_SCALAR
}  // namespace plexa::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
