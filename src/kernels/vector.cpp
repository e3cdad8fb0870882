// The vector kernels, compiled once per instruction set and chosen at run
// time. Pixels are split into one vector per byte of the pixel (planes), so
// every channel order and both pixel sizes share one code path; the rounding
// is the reference's, exactly.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "plexa/kernels.hpp"
#include "plexa/resample.hpp"

#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace plexa::kernels::HWY_NAMESPACE {
// In resample_vector.cpp, compiled for the same targets.
void resample_over_rows(const ConstView& src, const View& dst, const Affine& map,
                        const OverMode& mode);

#if HWY_TARGET == HWY_SCALAR
// One lane has no bytes to regroup: this target is the reference itself.
void blit_rows(const ConstView& src, const View& dst, const BlitMode& mode)
{
    reference::blit(src, dst, mode);
}

void span_rows(std::uint8_t* row, std::int64_t pitch, std::int64_t height, Layout l,
               std::int64_t width, Color color, const std::uint8_t* coverage)
{
    for (std::int64_t y = 0; y < height; ++y) {
        reference::blend_span(row + y * pitch, l, width, color, coverage);
    }
}

void store_rows(const View& dst, Color color) { reference::fill(dst, color, false); }
#else
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// At most 32 pixels per plane vector: sprites' rows are short, and 512-bit
// vectors would send most of them through the tail buffers, which costs
// far more than the wider registers gain.
using D8 = hn::CappedTag<std::uint8_t, 32>;
using D16 = hn::Repartition<std::uint16_t, D8>;
using D32 = hn::Repartition<std::uint32_t, D8>;
using DI32 = hn::Repartition<std::int32_t, D8>;
using DF = hn::Repartition<float, D8>;
using V8 = hn::Vec<D8>;
using V16 = hn::Vec<D16>;
using V32 = hn::Vec<D32>;

constexpr bool kNativeMaskedStore = (HWY_TARGET & (HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL)) != 0;

// The tail of a row goes through buffers one vector long, so short rows
// take the vector path too.
constexpr std::size_t max_pixels = 32;
static_assert(hn::MaxLanes(D8()) <= max_pixels);

HWY_INLINE V8 pick(int i, V8 p0, V8 p1, V8 p2, V8 p3)
{
    switch (i) {
    case 0:
        return p0;
    case 1:
        return p1;
    case 2:
        return p2;
    default:
        return p3;
    }
}

HWY_INLINE void place(int i, V8 v, V8& p0, V8& p1, V8& p2, V8& p3)
{
    switch (i) {
    case 0:
        p0 = v;
        break;
    case 1:
        p1 = v;
        break;
    case 2:
        p2 = v;
        break;
    default:
        p3 = v;
        break;
    }
}

HWY_INLINE void load_planes(const std::uint8_t* p, int bytes, V8& p0, V8& p1, V8& p2, V8& p3)
{
    const D8 d8;
    if (bytes == 4) {
        hn::LoadInterleaved4(d8, p, p0, p1, p2, p3);
    } else {
        hn::LoadInterleaved3(d8, p, p0, p1, p2);
        p3 = hn::Zero(d8);
    }
}

HWY_INLINE void store_planes(std::uint8_t* p, int bytes, V8 p0, V8 p1, V8 p2, V8 p3)
{
    const D8 d8;
    if (bytes == 4) {
        hn::StoreInterleaved4(p0, p1, p2, p3, d8, p);
    } else {
        hn::StoreInterleaved3(p0, p1, p2, d8, p);
    }
}

// round(x / 255) for x <= 255 * 255; no quotient is ever a half.
// ((x + 128) * 257) >> 16 is exact over that whole range.
HWY_INLINE V16 div255(V16 x)
{
    const D16 d16;
    return hn::MulHigh(hn::Add(x, hn::Set(d16, 128)), hn::Set(d16, 257));
}

// c a + d (255 - a), rounded over 255, for the two pixels of each 16-bit lane.
HWY_INLINE V8 mix255(V8 c, V8 d, V16 a_even, V16 a_odd, V16 rest_even, V16 rest_odd)
{
    const D8 d8;
    const D16 d16;
    const V16 low = hn::Set(d16, 0xFF);
    const V16 c16 = hn::BitCast(d16, c);
    const V16 d_16 = hn::BitCast(d16, d);
    const V16 even = div255(hn::Add(hn::Mul(hn::And(c16, low), a_even),
                                    hn::Mul(hn::And(d_16, low), rest_even)));
    const V16 odd = div255(hn::Add(hn::Mul(hn::ShiftRight<8>(c16), a_odd),
                                   hn::Mul(hn::ShiftRight<8>(d_16), rest_odd)));
    return hn::BitCast(d8, hn::Or(even, hn::ShiftLeft<8>(odd)));
}

// The exact rule onto an opaque destination with A = a / 255.
HWY_INLINE void over_opaque(V8 sr, V8 sg, V8 sb, V8 a, V8& dr, V8& dg, V8& db)
{
    const D16 d16;
    const V16 low = hn::Set(d16, 0xFF);
    const V16 a16 = hn::BitCast(d16, a);
    const V16 a_even = hn::And(a16, low);
    const V16 a_odd = hn::ShiftRight<8>(a16);
    const V16 rest_even = hn::Sub(low, a_even);
    const V16 rest_odd = hn::Sub(low, a_odd);
    dr = mix255(sr, dr, a_even, a_odd, rest_even, rest_odd);
    dg = mix255(sg, dg, a_even, a_odd, rest_even, rest_odd);
    db = mix255(sb, db, a_even, a_odd, rest_even, rest_odd);
}

template <int kShift>
HWY_INLINE V32 quarter(V8 v)
{
    const D32 d32;
    return hn::And(hn::ShiftRight<kShift>(hn::BitCast(d32, v)), hn::Set(d32, 0xFF));
}

// One channel of the general rule in 32-bit lanes: round(num / den) with
// num = c P + d Q, den = P + Q. A float quotient is within one of the
// answer; the remainder 2 num + den - 2 den q, which is small although num
// may not fit 31 bits, settles it in wrapping unsigned arithmetic.
HWY_INLINE V32 channel32(V32 c, V32 d, V32 p, V32 q, V32 den, hn::Vec<DF> pf, hn::Vec<DF> qf,
                         hn::Vec<DF> inv, hn::Mask<D32> empty)
{
    const D32 d32;
    const DI32 di;
    const DF df;
    const auto estimate = hn::MulAdd(hn::Add(hn::Mul(hn::ConvertTo(df, hn::BitCast(di, c)), pf),
                                             hn::Mul(hn::ConvertTo(df, hn::BitCast(di, d)), qf)),
                                     inv, hn::Set(df, 0.5f));
    const V32 q0 = hn::BitCast(d32, hn::ConvertTo(di, estimate));
    const V32 num2 = hn::Add(hn::ShiftLeft<1>(hn::Add(hn::Mul(c, p), hn::Mul(d, q))), den);
    const auto rem = hn::BitCast(di, hn::Sub(num2, hn::Mul(hn::ShiftLeft<1>(den), q0)));
    const auto twice = hn::BitCast(di, hn::ShiftLeft<1>(den));
    V32 result = hn::Add(q0, hn::BitCast(d32, hn::VecFromMask(di, hn::Lt(rem, hn::Zero(di)))));
    result = hn::Sub(result, hn::BitCast(d32, hn::VecFromMask(di, hn::Gt(rem, hn::Sub(twice, hn::Set(di, 1))))));
    return hn::IfThenElse(empty, d, result);
}

// A quarter of the pixels (byte kShift / 8 of each 32-bit lane) through the
// general rule with A = a1 a2 / 255^2 onto a destination of alpha da.
template <int kShift>
HWY_INLINE void general_quarter(V8 sr, V8 sg, V8 sb, V8 a1, V8 a2, V8 dr, V8 dg, V8 db, V8 da,
                                V32& r, V32& g, V32& b, V32& a)
{
    const D32 d32;
    const DI32 di;
    const DF df;
    const V32 alpha = hn::Mul(quarter<kShift>(a1), quarter<kShift>(a2));
    const V32 dst_a = quarter<kShift>(da);
    const V32 p = hn::Mul(alpha, hn::Set(d32, 255));
    const V32 q = hn::Mul(dst_a, hn::Sub(hn::Set(d32, 65025), alpha));
    const V32 den = hn::Add(p, q);
    const auto empty = hn::Eq(den, hn::Zero(d32));
    const auto pf = hn::ConvertTo(df, hn::BitCast(di, p));
    const auto qf = hn::ConvertTo(df, hn::BitCast(di, q));
    const auto denf = hn::ConvertTo(df, hn::BitCast(di, hn::Max(den, hn::Set(d32, 1))));
    const auto inv = hn::Div(hn::Set(df, 1.0f), denf);
    r = channel32(quarter<kShift>(sr), quarter<kShift>(dr), p, q, den, pf, qf, inv, empty);
    g = channel32(quarter<kShift>(sg), quarter<kShift>(dg), p, q, den, pf, qf, inv, empty);
    b = channel32(quarter<kShift>(sb), quarter<kShift>(db), p, q, den, pf, qf, inv, empty);
    // out_a = round(den / 255^2), settled the same way.
    const auto ea = hn::MulAdd(denf, hn::Set(df, 1.0f / 65025.0f), hn::Set(df, 0.5f));
    const V32 a0 = hn::BitCast(d32, hn::ConvertTo(di, ea));
    const auto rem = hn::BitCast(
        di, hn::Sub(hn::Add(hn::ShiftLeft<1>(den), hn::Set(d32, 65025)), hn::Mul(a0, hn::Set(d32, 130050))));
    V32 out = hn::Add(a0, hn::BitCast(d32, hn::VecFromMask(di, hn::Lt(rem, hn::Zero(di)))));
    out = hn::Sub(out, hn::BitCast(d32, hn::VecFromMask(di, hn::Gt(rem, hn::Set(di, 130049)))));
    a = hn::IfThenElse(empty, dst_a, out);
}

HWY_INLINE V8 join(V32 q0, V32 q1, V32 q2, V32 q3)
{
    const D8 d8;
    return hn::BitCast(d8, hn::Or(hn::Or(q0, hn::ShiftLeft<8>(q1)),
                                  hn::Or(hn::ShiftLeft<16>(q2), hn::ShiftLeft<24>(q3))));
}

// The exact rule for any source and destination alpha, A = a1 a2 / 255^2.
HWY_INLINE void over_general(V8 sr, V8 sg, V8 sb, V8 a1, V8 a2, V8& dr, V8& dg, V8& db, V8& da)
{
    V32 r0, g0, b0, a0, r1, g1, b1, a1q, r2, g2, b2, a2q, r3, g3, b3, a3;
    general_quarter<0>(sr, sg, sb, a1, a2, dr, dg, db, da, r0, g0, b0, a0);
    general_quarter<8>(sr, sg, sb, a1, a2, dr, dg, db, da, r1, g1, b1, a1q);
    general_quarter<16>(sr, sg, sb, a1, a2, dr, dg, db, da, r2, g2, b2, a2q);
    general_quarter<24>(sr, sg, sb, a1, a2, dr, dg, db, da, r3, g3, b3, a3);
    dr = join(r0, r1, r2, r3);
    dg = join(g0, g1, g2, g3);
    db = join(b0, b1, b2, b3);
    da = join(a0, a1q, a2q, a3);
}

// Blends (sr, sg, sb) with A = a1 a2 / 255^2 over the destination channels;
// a2_full says a2 is 255 in every lane. dst_alpha: da is the destination's
// own alpha (else it counts as 255 and is left alone).
HWY_INLINE void over(V8 sr, V8 sg, V8 sb, V8 a1, V8 a2, bool a2_full, bool dst_alpha, V8& dr,
                     V8& dg, V8& db, V8& da)
{
    const D8 d8;
    const V8 full = hn::Set(d8, 255);
    if (a2_full) {
        if (hn::AllTrue(d8, hn::Eq(a1, full))) {
            dr = sr;
            dg = sg;
            db = sb;
            da = full;
            return;
        }
        if (hn::AllTrue(d8, hn::Eq(a1, hn::Zero(d8)))) {
            return;
        }
        if (!dst_alpha || hn::AllTrue(d8, hn::Eq(da, full))) {
            over_opaque(sr, sg, sb, a1, dr, dg, db);
            return;
        }
    }
    if (!dst_alpha) {
        da = full;
    }
    over_general(sr, sg, sb, a1, a2, dr, dg, db, da);
}

struct RowBlit {
    Layout sl, dl;
    BlitMode mode;
    bool need_dst;
    // 4-byte to 4-byte without a second alpha factor: whole pixels in
    // 32-bit lanes, reordered by one byte shuffle (see pixels_vector).
    bool whole_pixels;
    // Shuffle indices for the first pixel of each 128-bit block, one byte
    // per destination byte; pixel p adds 4 p (0x80 and up: zero, still).
    std::uint32_t order;   // destination byte <- source byte
    std::uint32_t alpha;   // each 16-bit half <- the source alpha byte
    std::uint32_t set_bits;    // destination alpha byte, set to 255
    std::uint32_t own_bits;    // destination spare byte, kept
};

// One vector of pixels.
HWY_INLINE void blit_vector(const RowBlit& k, const std::uint8_t* s, std::uint8_t* d)
{
    const D8 d8;
    V8 s0, s1, s2, s3;
    load_planes(s, k.sl.bytes, s0, s1, s2, s3);
    V8 d0 = hn::Zero(d8);
    V8 d1 = d0;
    V8 d2 = d0;
    V8 d3 = d0;
    if (k.need_dst) {
        load_planes(d, k.dl.bytes, d0, d1, d2, d3);
    }
    const V8 full = hn::Set(d8, 255);
    const V8 sr = pick(k.sl.r, s0, s1, s2, s3);
    const V8 sg = pick(k.sl.g, s0, s1, s2, s3);
    const V8 sb = pick(k.sl.b, s0, s1, s2, s3);
    const V8 sa = k.mode.per_pixel_alpha && k.sl.a >= 0 ? pick(k.sl.a, s0, s1, s2, s3) : full;
    const bool dst_alpha = k.dl.a >= 0;
    V8 dr = pick(k.dl.r, d0, d1, d2, d3);
    V8 dg = pick(k.dl.g, d0, d1, d2, d3);
    V8 db = pick(k.dl.b, d0, d1, d2, d3);
    V8 da = dst_alpha ? pick(k.dl.a, d0, d1, d2, d3) : full;
    V8 r = sr;
    V8 g = sg;
    V8 b = sb;
    V8 a = sa;
    if (k.mode.blend) {
        r = dr;
        g = dg;
        b = db;
        a = da;
        if (k.mode.surface_alpha == 255) {
            over(sr, sg, sb, sa, full, true, dst_alpha, r, g, b, a);
        } else {
            over(sr, sg, sb, sa, hn::Set(d8, k.mode.surface_alpha), false, dst_alpha, r, g, b, a);
        }
    }
    if (k.mode.has_key) {
        const std::uint32_t key = k.mode.key;
        const std::uint32_t mask = k.mode.key_mask;
        auto skip = hn::Eq(hn::And(s0, hn::Set(d8, static_cast<std::uint8_t>(mask))),
                           hn::Set(d8, static_cast<std::uint8_t>(key & mask)));
        skip = hn::And(skip, hn::Eq(hn::And(s1, hn::Set(d8, static_cast<std::uint8_t>(mask >> 8))),
                                    hn::Set(d8, static_cast<std::uint8_t>((key & mask) >> 8))));
        skip = hn::And(skip, hn::Eq(hn::And(s2, hn::Set(d8, static_cast<std::uint8_t>(mask >> 16))),
                                    hn::Set(d8, static_cast<std::uint8_t>((key & mask) >> 16))));
        if (k.sl.bytes == 4) {
            skip = hn::And(skip,
                           hn::Eq(hn::And(s3, hn::Set(d8, static_cast<std::uint8_t>(mask >> 24))),
                                  hn::Set(d8, static_cast<std::uint8_t>((key & mask) >> 24))));
        }
        r = hn::IfThenElse(skip, dr, r);
        g = hn::IfThenElse(skip, dg, g);
        b = hn::IfThenElse(skip, db, b);
        a = hn::IfThenElse(skip, da, a);
    }
    place(k.dl.r, r, d0, d1, d2, d3);
    place(k.dl.g, g, d0, d1, d2, d3);
    place(k.dl.b, b, d0, d1, d2, d3);
    if (dst_alpha) {
        place(k.dl.a, a, d0, d1, d2, d3);
    }
    store_planes(d, k.dl.bytes, d0, d1, d2, d3);
}


// The constants of the whole-pixel path, built once per blit so that they
// stay in registers: read through the RowBlit, every store to the pixels
// (which may alias anything) would load them again.
struct WholeConsts {
    V8 order, spread;
    V32 set, own, key_mask, key, dst_alpha;
    V16 constant;
    bool keep_byte;    // the destination has a spare byte to keep
    bool plain;        // same byte order both sides and no spare byte
    bool check_dst;    // blending onto a format with alpha: opaque pixels only
};

// Built in registers: stored bytes read back as one vector would stall on
// the store forwarding, a cost every blit pays.
HWY_INLINE V8 shuffle_indices(std::uint32_t first)
{
    const D8 d8;
    const D32 d32;
    const V32 pixel = hn::And(hn::Iota(d32, 0), hn::Set(d32, 3));
    return hn::BitCast(d8, hn::Add(hn::Set(d32, first), hn::Mul(pixel, hn::Set(d32, 0x04040404u))));
}

HWY_INLINE WholeConsts whole_consts(const RowBlit& k)
{
    const D8 d8;
    const D16 d16;
    const D32 d32;
    return WholeConsts{
        shuffle_indices(k.order),
        shuffle_indices(k.alpha),
        hn::Set(d32, k.set_bits),
        hn::Set(d32, k.own_bits),
        hn::Set(d32, k.mode.key_mask),
        hn::Set(d32, k.mode.key & k.mode.key_mask),
        hn::Set(d32, k.dl.a >= 0 ? std::uint32_t{0xFF} << (8 * k.dl.a) : 0u),
        hn::Set(d16, k.mode.surface_alpha),
        k.own_bits != 0,
        k.own_bits == 0 && std::memcmp(&k.sl, &k.dl, sizeof(Layout)) == 0,
        k.mode.blend && k.dl.a >= 0,
    };
}

// Whole pixels in 32-bit lanes, N of them (four vectors), for 4-byte
// formats onto an opaque destination: the source is put in the
// destination's byte order by one shuffle, its alpha spread over both
// 16-bit halves of each pixel by another, and even and odd bytes blend
// side by side. kBlend: an alpha below 255 is possible; kPixelAlpha: it
// comes from the source. c.plain (same byte order on both sides, no spare
// byte) skips the shuffle; a run-time test, as templates for it would
// double the code the sanitizer builds compile. False (nothing written)
// when a destination pixel is translucent: the caller takes the plane path
// for those.
template <bool kBlend, bool kPixelAlpha, bool kKey, std::size_t kVectors = 4>
HWY_INLINE bool pixels_vector(const WholeConsts& c, const std::uint8_t* s, std::uint8_t* d)
{
    const D8 d8;
    const D16 d16;
    const D32 d32;
    const std::size_t n = hn::Lanes(d8);
    // The destination is loaded where it is used, never gathered into an
    // array first: GCC copies such an array through the stack in halves,
    // and the wide loads after it stall on the store forwarding.
    const bool read_dst = kBlend || kKey || (!c.plain && c.keep_byte);
    const auto load_dst = [&](std::size_t i) {
        return read_dst ? hn::LoadU(d32, reinterpret_cast<const std::uint32_t*>(d + i * n))
                          : hn::Zero(d32);
    };
    if (kBlend && c.check_dst) {
        V32 all = load_dst(0);
        for (std::size_t i = 1; i < kVectors; ++i) {
            all = hn::And(all, load_dst(i));
        }
        if (!hn::AllTrue(d32, hn::Eq(hn::And(all, c.dst_alpha), c.dst_alpha))) {
            return false;
        }
    }
    const V16 low = hn::Set(d16, 0xFF);
    for (std::size_t i = 0; i < kVectors; ++i) {
        const V8 src = hn::LoadU(d8, s + i * n);
        V32 out = c.plain ? hn::BitCast(d32, src) : hn::BitCast(d32, hn::TableLookupBytesOr0(src, c.order));
        const V32 under = load_dst(i);
        if (kBlend) {
            const V16 a = kPixelAlpha ? hn::BitCast(d16, hn::TableLookupBytesOr0(src, c.spread)) : c.constant;
            if (kPixelAlpha && hn::AllTrue(d16, hn::Eq(a, hn::Zero(d16)))) {
                continue;  // nothing shows: the destination stays as it is
            }
            if (!hn::AllTrue(d16, hn::Eq(a, low))) {
                const V16 rest = hn::Sub(low, a);
                const V16 s16 = hn::BitCast(d16, out);
                const V16 t16 = hn::BitCast(d16, under);
                const V16 even = div255(hn::Add(hn::Mul(hn::And(s16, low), a),
                                                hn::Mul(hn::And(t16, low), rest)));
                const V16 odd = div255(hn::Add(hn::Mul(hn::ShiftRight<8>(s16), a),
                                               hn::Mul(hn::ShiftRight<8>(t16), rest)));
                out = hn::BitCast(d32, hn::Or(even, hn::ShiftLeft<8>(odd)));
            }
        }
        if (!c.plain && c.keep_byte) {
            out = hn::IfVecThenElse(c.own, under, out);
        }
        out = hn::Or(out, c.set);
        if (kKey) {
            const V32 raw = hn::BitCast(d32, src);
            out = hn::IfThenElse(hn::Eq(hn::And(raw, c.key_mask), c.key), under, out);
        }
        hn::StoreU(out, d32, reinterpret_cast<std::uint32_t*>(d + i * n));
    }
    return true;
}

// The plane path for one chunk, kept out of line: inlined into every
// variant of whole_rows it would multiply the code, and the compile time of
// the sanitizer builds with it.
HWY_NOINLINE void refused_chunk(const RowBlit& k, const std::uint8_t* s, std::uint8_t* d)
{
    blit_vector(k, s, d);
}

// The plane path for count pixels (less than a chunk) through the tail
// buffers, whose lanes past count stay as they are.
HWY_NOINLINE void blit_tail(const RowBlit& k, const std::uint8_t* s, std::uint8_t* d,
                            std::int64_t count, std::uint8_t* src_tail, std::uint8_t* dst_tail)
{
    const auto bytes = static_cast<std::size_t>(count) * 4;
    std::memcpy(src_tail, s, bytes);
    std::memcpy(dst_tail, d, bytes);
    blit_vector(k, src_tail, dst_tail);
    std::memcpy(d, dst_tail, bytes);
}

// A keyed copy in the same byte order, where masked stores are instructions
// of their own (SSE has none): only the shown pixels are written, a vector
// at a time, the last pixels of a row under a mask of their own (no tail
// buffers), and nothing else in the loop.
HWY_INLINE void keyed_rows(const WholeConsts& c, const ConstView& src, const View& dst)
{
    const D32 d32;
    const auto n = static_cast<std::int64_t>(hn::Lanes(d32));
    const auto store = [&](V32 pixels, std::uint8_t* d, auto shown) {
        hn::BlendedStore(hn::Or(pixels, c.set), shown, d32, reinterpret_cast<std::uint32_t*>(d));
    };
    const auto hidden = [&](V32 pixels) { return hn::Eq(hn::And(pixels, c.key_mask), c.key); };
    // Sizes in locals: the stores could alias the views, which would be
    // read again after each.
    const std::int64_t width = dst.width;
    const std::int64_t height = dst.height;
    for (std::int64_t y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.pixels + y * src.pitch);
        std::uint8_t* d = dst.pixels + y * dst.pitch;
        std::int64_t x = 0;
        for (; x + n <= width; x += n) {
            const V32 pixels = hn::LoadU(d32, s + x);
            store(pixels, d + x * 4, hn::Not(hidden(pixels)));
        }
        if (x < width) {
            const auto limit = hn::FirstN(d32, static_cast<std::size_t>(width - x));
            const V32 pixels = hn::MaskedLoad(limit, d32, s + x);
            store(pixels, d + x * 4, hn::AndNot(hidden(pixels), limit));
        }
    }
}

// Every row through pixels_vector, the plane path taking the chunks it
// refuses. The caller sets the tail buffers (the destination's opaque).
template <bool kBlend, bool kPixelAlpha, bool kKey>
void whole_rows(const RowBlit& k, const ConstView& src, const View& dst, std::uint8_t* src_tail,
                std::uint8_t* dst_tail)
{
    const D8 d8;
    const std::int64_t n = static_cast<std::int64_t>(hn::Lanes(d8));
    const WholeConsts c = whole_consts(k);
    if constexpr (kKey && !kBlend && kNativeMaskedStore) {
        if (c.plain) {
            keyed_rows(c, src, dst);
            return;
        }
    }
    for (std::int64_t y = 0; y < dst.height; ++y) {
        const std::uint8_t* s = src.pixels + y * src.pitch;
        std::uint8_t* d = dst.pixels + y * dst.pitch;
        std::int64_t x = 0;
        for (; x + n <= dst.width; x += n) {
            if (!pixels_vector<kBlend, kPixelAlpha, kKey>(c, s + x * 4, d + x * 4)) {
                refused_chunk(k, s + x * 4, d + x * 4);
            }
        }
        if (x == dst.width) {
            continue;
        }
        // What is left, a vector at a time where it fills one (a quarter
        // of a chunk), then the last pixels through the tail buffers.
        const std::int64_t quarter = n / 4;
        for (; x + quarter <= dst.width; x += quarter) {
            if (!pixels_vector<kBlend, kPixelAlpha, kKey, 1>(c, s + x * 4, d + x * 4)) {
                blit_tail(k, s + x * 4, d + x * 4, quarter, src_tail, dst_tail);
            }
        }
        if (x < dst.width) {
            const auto bytes = static_cast<std::size_t>(dst.width - x) * 4;
            std::memcpy(src_tail, s + x * 4, bytes);
            std::memcpy(dst_tail, d + x * 4, bytes);
            if (!pixels_vector<kBlend, kPixelAlpha, kKey, 1>(c, src_tail, dst_tail)) {
                refused_chunk(k, src_tail, dst_tail);
            }
            std::memcpy(d + x * 4, dst_tail, bytes);
        }
    }
}

// The shuffles of pixels_vector for this pair of layouts.
void prepare_pixels(RowBlit& k)
{
    k.whole_pixels = k.sl.bytes == 4 && k.dl.bytes == 4
                     && (!k.mode.blend || !k.mode.per_pixel_alpha || k.sl.a < 0
                         || k.mode.surface_alpha == 255);
    if (!k.whole_pixels) {
        return;
    }
    const bool pixel_alpha = k.mode.per_pixel_alpha && k.sl.a >= 0;
    std::uint8_t from[4] = {0x80, 0x80, 0x80, 0x80};
    from[k.dl.r] = static_cast<std::uint8_t>(k.sl.r);
    from[k.dl.g] = static_cast<std::uint8_t>(k.sl.g);
    from[k.dl.b] = static_cast<std::uint8_t>(k.sl.b);
    k.set_bits = 0;
    k.own_bits = 0;
    if (k.dl.a >= 0) {
        // A copy keeps the source's alpha; a blend onto opaque pixels leaves 255.
        if (!k.mode.blend && pixel_alpha) {
            from[k.dl.a] = static_cast<std::uint8_t>(k.sl.a);
        } else {
            k.set_bits = std::uint32_t{0xFF} << (8 * k.dl.a);
        }
    } else {
        k.own_bits = std::uint32_t{0xFF} << (8 * (6 - k.dl.r - k.dl.g - k.dl.b));
    }
    k.order = 0;
    k.alpha = 0;
    for (int b = 0; b < 4; ++b) {
        k.order |= std::uint32_t{from[b]} << (8 * b);
        const std::uint32_t a = (b & 1) != 0 || !pixel_alpha ? 0x80u : static_cast<std::uint32_t>(k.sl.a);
        k.alpha |= a << (8 * b);
    }
}

}  // namespace

void blit_rows(const ConstView& src, const View& dst, const BlitMode& mode)
{
    const D8 d8;
    const std::int64_t n = static_cast<std::int64_t>(hn::Lanes(d8));
    // Rows this short cost less one pixel at a time than through a vector.
    if (dst.width < 8) {
        reference::blit(src, dst, mode);
        return;
    }
    RowBlit k{src.layout, dst.layout, mode, false, false, 0, 0, 0, 0};
    // The destination is read where it shows through or keeps a byte of its own.
    k.need_dst = mode.blend || mode.has_key || (dst.layout.bytes == 4 && dst.layout.a < 0);
    prepare_pixels(k);
    // Lanes past the row's end are set once, so they hold no stale memory;
    // the destination's are opaque, or the whole-pixel path would refuse
    // every row's last chunk for them.
    alignas(64) std::uint8_t src_tail[4 * max_pixels];
    alignas(64) std::uint8_t dst_tail[4 * max_pixels];
    if (dst.width % n != 0) {
        std::memset(src_tail, 0, sizeof src_tail);
        std::memset(dst_tail, 0xFF, sizeof dst_tail);
    }
    if (k.whole_pixels) {
        const bool pixel_alpha = mode.per_pixel_alpha && src.layout.a >= 0;
        // A blend at a constant alpha of 255 is a copy.
        const bool blend = mode.blend && (pixel_alpha || mode.surface_alpha != 255);
        const bool key = mode.has_key;
        const auto rows = [&]<bool kBlend, bool kPixelAlpha>() {
            key ? whole_rows<kBlend, kPixelAlpha, true>(k, src, dst, src_tail, dst_tail)
                : whole_rows<kBlend, kPixelAlpha, false>(k, src, dst, src_tail, dst_tail);
        };
        if (!blend) {
            rows.template operator()<false, false>();
        } else if (!pixel_alpha) {
            rows.template operator()<true, false>();
        } else {
            rows.template operator()<true, true>();
        }
        return;
    }
    const std::int64_t sb = src.layout.bytes;
    const std::int64_t db = dst.layout.bytes;
    for (std::int64_t y = 0; y < dst.height; ++y) {
        const std::uint8_t* s = src.pixels + y * src.pitch;
        std::uint8_t* d = dst.pixels + y * dst.pitch;
        std::int64_t x = 0;
        for (; x + n <= dst.width; x += n) {
            refused_chunk(k, s + x * sb, d + x * db);
        }
        if (x < dst.width) {
            const auto rest = static_cast<std::size_t>(dst.width - x);
            std::memcpy(src_tail, s + x * sb, rest * static_cast<std::size_t>(sb));
            std::memcpy(dst_tail, d + x * db, rest * static_cast<std::size_t>(db));
            refused_chunk(k, src_tail, dst_tail);
            std::memcpy(d + x * db, dst_tail, rest * static_cast<std::size_t>(db));
        }
    }
}

namespace {

HWY_INLINE void span_vector(std::uint8_t* p, Layout l, V8 cr, V8 cg, V8 cb, V8 a1, V8 a2,
                            bool a2_full)
{
    const D8 d8;
    V8 d0, d1, d2, d3;
    load_planes(p, l.bytes, d0, d1, d2, d3);
    const bool dst_alpha = l.a >= 0;
    V8 r = pick(l.r, d0, d1, d2, d3);
    V8 g = pick(l.g, d0, d1, d2, d3);
    V8 b = pick(l.b, d0, d1, d2, d3);
    V8 a = dst_alpha ? pick(l.a, d0, d1, d2, d3) : hn::Set(d8, 255);
    over(cr, cg, cb, a1, a2, a2_full, dst_alpha, r, g, b, a);
    place(l.r, r, d0, d1, d2, d3);
    place(l.g, g, d0, d1, d2, d3);
    place(l.b, b, d0, d1, d2, d3);
    if (dst_alpha) {
        place(l.a, a, d0, d1, d2, d3);
    }
    store_planes(p, l.bytes, d0, d1, d2, d3);
}

}  // namespace

namespace {

// A solid colour over opaque 4-byte pixels, whole pixels in 32-bit lanes:
// each byte is div255(c a + d (255 - a)) with c a fixed, so the work is
// two multiplies a vector. The alpha byte's c is 255 (it stays 255), and a
// spare byte is put back.
struct SolidOver {
    V32 share_even, share_odd;  // c a for the even and the odd bytes
    V16 rest;                   // 255 - a
    V32 alpha_bits, own;

    SolidOver(Layout l, Color color)
    {
        const D16 d16;
        const D32 d32;
        std::uint32_t c[4] = {0, 0, 0, 0};
        c[l.r] = color.r;
        c[l.g] = color.g;
        c[l.b] = color.b;
        std::uint32_t own_bits = 0;
        std::uint32_t alpha = 0;
        if (l.a >= 0) {
            c[l.a] = 255;
            alpha = std::uint32_t{0xFF} << (8 * l.a);
        } else {
            own_bits = std::uint32_t{0xFF} << (8 * (6 - l.r - l.g - l.b));
        }
        const std::uint32_t a = color.a;
        share_even = hn::Set(d32, c[0] * a | (c[2] * a) << 16);
        share_odd = hn::Set(d32, c[1] * a | (c[3] * a) << 16);
        rest = hn::Set(d16, static_cast<std::uint16_t>(255 - a));
        alpha_bits = hn::Set(d32, alpha);
        own = hn::Set(d32, own_bits);
    }

    // Pixels done from p on, a whole number of vectors; stops before a
    // vector with a translucent pixel, which the plane path takes.
    std::int64_t run(std::uint8_t* p, std::int64_t width) const
    {
        const D16 d16;
        const D32 d32;
        const auto n = static_cast<std::int64_t>(hn::Lanes(d32));
        const V16 low = hn::Set(d16, 0xFF);
        std::int64_t x = 0;
        for (; x + n <= width; x += n) {
            auto* at = reinterpret_cast<std::uint32_t*>(p + x * 4);
            const V32 d = hn::LoadU(d32, at);
            if (!hn::AllTrue(d32, hn::Eq(hn::And(d, alpha_bits), alpha_bits))) {
                break;
            }
            const V16 t = hn::BitCast(d16, d);
            const V16 even = div255(hn::Add(hn::BitCast(d16, share_even), hn::Mul(hn::And(t, low), rest)));
            const V16 odd = div255(hn::Add(hn::BitCast(d16, share_odd), hn::Mul(hn::ShiftRight<8>(t), rest)));
            const V32 out = hn::BitCast(d32, hn::Or(even, hn::ShiftLeft<8>(odd)));
            hn::StoreU(hn::IfVecThenElse(own, d, out), d32, at);
        }
        return x;
    }
};

}  // namespace

void span_rows(std::uint8_t* row, std::int64_t pitch, std::int64_t height, Layout l,
               std::int64_t width, Color color, const std::uint8_t* coverage)
{
    const D8 d8;
    const std::int64_t n = static_cast<std::int64_t>(hn::Lanes(d8));
    const bool solid = coverage == nullptr && l.bytes == 4;
    const SolidOver solid_over(solid ? l : Layout{4, 0, 1, 2, 3}, color);
    const SolidPixel solid_pixel(color, l);
    const V8 cr = hn::Set(d8, color.r);
    const V8 cg = hn::Set(d8, color.g);
    const V8 cb = hn::Set(d8, color.b);
    const V8 alpha = hn::Set(d8, color.a);
    alignas(64) std::uint8_t tail[4 * max_pixels];
    alignas(64) std::uint8_t cover_tail[max_pixels];
    if (width % n != 0) {
        std::memset(tail, 0, sizeof tail);
        std::memset(cover_tail, 0, sizeof cover_tail);
    }
    const std::int64_t bytes = l.bytes;
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* p = row + y * pitch;
        std::int64_t x = 0;
        const auto one = [&](std::uint8_t* at, const std::uint8_t* cover) {
            if (cover == nullptr) {
                span_vector(at, l, cr, cg, cb, alpha, hn::Set(d8, 255), true);
            } else {
                span_vector(at, l, cr, cg, cb, hn::LoadU(d8, cover), alpha, color.a == 255);
            }
        };
        if (solid) {
            x = solid_over.run(p, width);
            // Less than a vector left: one pixel at a time, not the planes.
            if (width - x < static_cast<std::int64_t>(hn::Lanes(D32()))) {
                for (std::uint8_t* at = p + x * 4; x < width; ++x, at += 4) {
                    if (!solid_pixel.blend(at)) {
                        reference::blend_span(at, l, 1, color, nullptr);
                    }
                }
                continue;
            }
        }
        for (; x + n <= width; x += n) {
            one(p + x * bytes, coverage != nullptr ? coverage + x : nullptr);
        }
        if (x < width) {
            const auto rest = static_cast<std::size_t>(width - x);
            std::memcpy(tail, p + x * bytes, rest * static_cast<std::size_t>(bytes));
            const std::uint8_t* cover = nullptr;
            if (coverage != nullptr) {
                std::memcpy(cover_tail, coverage + x, rest);
                cover = cover_tail;
            }
            one(tail, cover);
            std::memcpy(p + x * bytes, tail, rest * static_cast<std::size_t>(bytes));
        }
    }
}

void store_rows(const View& dst, Color color)
{
    const D8 d8;
    const std::int64_t n = static_cast<std::int64_t>(hn::Lanes(d8));
    const Layout l = dst.layout;
    const std::int64_t bytes = l.bytes;
    std::uint8_t pixel[4] = {};
    pixel[l.r] = color.r;
    pixel[l.g] = color.g;
    pixel[l.b] = color.b;
    // Only a format's own channels are written; a fourth byte outside them stays.
    std::uint8_t keep[4] = {};
    if (l.a >= 0) {
        pixel[l.a] = color.a;
    } else if (bytes == 4) {
        keep[6 - l.r - l.g - l.b] = 0xFF;
    }
    const bool keeps = bytes == 4 && l.a < 0;
    const V8 p0 = hn::Set(d8, pixel[0]);
    const V8 p1 = hn::Set(d8, pixel[1]);
    const V8 p2 = hn::Set(d8, pixel[2]);
    const V8 p3 = hn::Set(d8, pixel[3]);
    for (std::int64_t y = 0; y < dst.height; ++y) {
        std::uint8_t* p = dst.pixels + y * dst.pitch;
        std::int64_t x = 0;
        if (bytes == 4 && !keeps) {
            for (; x + n <= dst.width; x += n) {
                hn::StoreInterleaved4(p0, p1, p2, p3, d8, p + x * 4);
            }
        } else if (bytes == 4) {
            const int spare = 6 - l.r - l.g - l.b;
            for (; x + n <= dst.width; x += n) {
                V8 q0, q1, q2, q3;
                hn::LoadInterleaved4(d8, p + x * 4, q0, q1, q2, q3);
                const V8 mine = pick(spare, q0, q1, q2, q3);
                V8 o0 = p0;
                V8 o1 = p1;
                V8 o2 = p2;
                V8 o3 = p3;
                place(spare, mine, o0, o1, o2, o3);
                hn::StoreInterleaved4(o0, o1, o2, o3, d8, p + x * 4);
            }
        } else {
            for (; x + n <= dst.width; x += n) {
                hn::StoreInterleaved3(p0, p1, p2, d8, p + x * 3);
            }
        }
        for (; x < dst.width; ++x) {
            std::uint8_t* at = p + x * bytes;
            for (int i = 0; i < bytes; ++i) {
                if (keep[i] == 0) {
                    at[i] = pixel[i];
                }
            }
        }
    }
}

#endif  // HWY_TARGET == HWY_SCALAR
}  // namespace plexa::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plexa::kernels {
namespace {

// The dispatch is ours, not Highway's: its shared library times the CPU
// with an instruction valgrind cannot run as soon as it is loaded, and the
// whole suite runs under valgrind. The compiler's CPU checks include the
// operating system's support for the wider registers.
struct Target {
    const char* name;
    bool (*supported)();
    decltype(&N_SCALAR::blit_rows) blit_rows;
    decltype(&N_SCALAR::span_rows) span_rows;
    decltype(&N_SCALAR::store_rows) store_rows;
    decltype(&N_SCALAR::resample_over_rows) resample_over_rows;
};

#define PLEXA_TARGET(ns, label, check) \
    Target{label, +[]() -> bool { return check; }, &ns::blit_rows, &ns::span_rows, &ns::store_rows, \
           &ns::resample_over_rows}

// Best first; each needs what Highway's target of that name compiles for.
const Target targets[] = {
#if HWY_TARGETS & HWY_AVX3
    PLEXA_TARGET(N_AVX3, "AVX3",
                 __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
                     && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")
                     && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")
                     && __builtin_cpu_supports("fma") && __builtin_cpu_supports("pclmul")
                     && __builtin_cpu_supports("aes")),
#endif
#if HWY_TARGETS & HWY_AVX2
    PLEXA_TARGET(N_AVX2, "AVX2",
                 __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")
                     && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma")
                     && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("pclmul")
                     && __builtin_cpu_supports("aes")),
#endif
#if HWY_TARGETS & HWY_SSE4
    PLEXA_TARGET(N_SSE4, "SSE4",
                 __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt")
                     && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes")),
#endif
#if HWY_TARGETS & HWY_SSSE3
    PLEXA_TARGET(N_SSSE3, "SSSE3", __builtin_cpu_supports("ssse3")),
#endif
    PLEXA_TARGET(N_SCALAR, "SCALAR", true),
};

#undef PLEXA_TARGET

const Target* best_target() noexcept
{
    for (const Target& t : targets) {
        if (t.supported()) {
            return &t;
        }
    }
    return &targets[std::size(targets) - 1];
}

std::atomic<const Target*> chosen{nullptr};

const Target& current() noexcept
{
    const Target* t = chosen.load(std::memory_order_relaxed);
    if (t == nullptr) {
        t = best_target();
        chosen.store(t, std::memory_order_relaxed);
    }
    return *t;
}

}  // namespace

void blit(const ConstView& src, const View& dst, const BlitMode& mode) noexcept
{
    if (dst.width <= 0 || dst.height <= 0) {
        return;
    }
    current().blit_rows(src, dst, mode);
}

void fill(const View& dst, Color color, bool blend) noexcept
{
    if (dst.width <= 0 || dst.height <= 0) {
        return;
    }
    if (blend) {
        current().span_rows(dst.pixels, dst.pitch, dst.height, dst.layout, dst.width, color, nullptr);
    } else {
        current().store_rows(dst, color);
    }
}

namespace {

// Spans this short (the rows of thin shapes) cost less one pixel at a time.
// Onto an opaque pixel the rule is round((c A + d (255^2 - A)) / 255^2) with
// A = a coverage, in 32 bits and a division the compiler turns into a
// multiply; the reference settles the rest.
void short_span(std::uint8_t* p, Layout l, std::int64_t n, Color color,
                const std::uint8_t* coverage) noexcept
{
    if (coverage == nullptr) {
        const SolidPixel solid(color, l);
        for (std::int64_t i = 0; i < n; ++i, p += l.bytes) {
            if (!solid.blend(p)) {
                reference::blend_span(p, l, 1, color, nullptr);
            }
        }
        return;
    }
    for (std::int64_t i = 0; i < n; ++i, p += l.bytes) {
        const std::uint32_t cover = coverage != nullptr ? coverage[i] : 255u;
        if (l.a >= 0 && p[l.a] != 255) {
            reference::blend_span(p, l, 1, color, coverage != nullptr ? coverage + i : nullptr);
            continue;
        }
        const std::uint32_t a = color.a * cover;
        const std::uint32_t rest = 65025u - a;
        const auto mix = [&](std::uint8_t c, std::uint8_t d) {
            return static_cast<std::uint8_t>((2 * (c * a + d * rest) + 65025u) / 130050u);
        };
        p[l.r] = mix(color.r, p[l.r]);
        p[l.g] = mix(color.g, p[l.g]);
        p[l.b] = mix(color.b, p[l.b]);
    }
}

}  // namespace

void blend_span(std::uint8_t* row, Layout layout, std::int64_t n, Color color,
                const std::uint8_t* coverage) noexcept
{
    if (n <= 0) {
        return;
    }
    if (n < 8) {
        short_span(row, layout, n, color, coverage);
        return;
    }
    current().span_rows(row, 0, 1, layout, n, color, coverage);
}

void resample_over(const ConstView& src, const View& dst, const Affine& map,
                   const OverMode& mode) noexcept
{
    if (dst.width <= 0 || dst.height <= 0) {
        return;
    }
    current().resample_over_rows(src, dst, map, mode);
}

const char* target_name() noexcept { return current().name; }

std::vector<const char*> available_targets()
{
    std::vector<const char*> names;
    for (const Target& t : targets) {
        if (t.supported()) {
            names.push_back(t.name);
        }
    }
    return names;
}

bool use_target(const char* name) noexcept
{
    if (name == nullptr) {
        chosen.store(best_target(), std::memory_order_relaxed);
        return true;
    }
    for (const Target& t : targets) {
        if (std::strcmp(t.name, name) == 0 && t.supported()) {
            chosen.store(&t, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

}  // namespace plexa::kernels
#endif
