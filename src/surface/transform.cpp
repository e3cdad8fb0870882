// Transforms that make a new surface: flipped (same format, exact) and
// rotated (ARGB8888, exact for quarter turns at scale 1, otherwise sampled
// by the resampling kernel).
#include "plexa/api/base.hpp"
#include "plexa/resample.hpp"
#include "surface_private.hpp"

#include <climits>
#include <cmath>
#include <cstring>

namespace plexa::surface_detail {
namespace {

// Negative SDL return codes are treated as failures; zero and positive codes pass through
// unchanged.
void check_sdl(int status)
{
    if (status < 0) {
        raise_sdl_error(api::base_error());
    }
}

SurfacePtr new_surface(int w, int h, Uint32 format)
{
    // The size is checked against the bytes per pixel before anything is allocated, and a null
    // result from SDL raises instead of returning.
    check_size(w, h, SDL_BYTESPERPIXEL(format));
    SurfacePtr made{SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format)};
    if (!made) {
        raise_creation_error();
    }
    return made;
}

// A surface like s (format, palette, colour key, modulation, blend mode),
// of the same size, with undefined pixels.
SurfacePtr same_kind(SDL_Surface* s)
{
    SurfacePtr made = new_surface(s->w, s->h, s->format->format);
    // Palette colours are copied only up to the smaller of the two palettes' sizes, so neither
    // palette is read or written past its end.
    if (const SDL_Palette* from = s->format->palette) {
        check_sdl(SDL_SetPaletteColors(made->format->palette, from->colors, 0,
                                       std::min(from->ncolors, made->format->palette->ncolors)));
    }
    Uint32 key = 0;
    // SDL_GetColorKey returns 0 only when a key is set, so a surface without a key gives a copy
    // without one.
    if (SDL_GetColorKey(s, &key) == 0) {
        check_sdl(SDL_SetColorKey(made.get(), SDL_TRUE, key));
    }
    Uint8 r = 255, g = 255, b = 255, a = 255;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    check_sdl(SDL_GetSurfaceColorMod(s, &r, &g, &b));
    check_sdl(SDL_GetSurfaceAlphaMod(s, &a));
    check_sdl(SDL_GetSurfaceBlendMode(s, &mode));
    check_sdl(SDL_SetSurfaceColorMod(made.get(), r, g, b));
    check_sdl(SDL_SetSurfaceAlphaMod(made.get(), a));
    check_sdl(SDL_SetSurfaceBlendMode(made.get(), mode));
    return made;
}

Uint8* row_of(SDL_Surface* s, int y)
{
    // Widening y before the multiply keeps y times pitch from overflowing int on very tall
    // surfaces.
    return static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
}

// The pixels of s as ARGB8888 with straight alpha; keyed pixels become
// (0, 0, 0, 0).
SurfacePtr argb_pixels(SDL_Surface* s)
{
    SurfacePtr made = new_surface(s->w, s->h, SDL_PIXELFORMAT_ARGB8888);
    Uint32 key = 0;
    const bool keyed = SDL_GetColorKey(s, &key) == 0;
    const int bytes = s->format->BytesPerPixel;
    const PixelAccess access(s, api::base_error());
    for (int y = 0; y < s->h; ++y) {
        const Uint8* in = row_of(s, y);
        auto* out = reinterpret_cast<Uint32*>(row_of(made.get(), y));
        for (int x = 0; x < s->w; ++x, in += bytes) {
            Uint32 raw = 0;
            // The bytes land in the low end of raw on little-endian machines. On big-endian
            // machines they land in the high end and are shifted down: for 3 bytes per pixel, the
            // shift is 8 bits.
            std::memcpy(&raw, in, static_cast<std::size_t>(bytes));
            if (SDL_BYTEORDER == SDL_BIG_ENDIAN) {
                raw >>= 8 * (4 - bytes);
            }
            // The key is compared before conversion, so keyed pixels become fully transparent
            // black whatever alpha the format would give them.
            if (keyed && raw == key) {
                out[x] = 0;
                continue;
            }
            Uint8 r = 0, g = 0, b = 0, a = 0;
            SDL_GetRGBA(raw, s->format, &r, &g, &b, &a);
            out[x] = Uint32{a} << 24 | Uint32{r} << 16 | Uint32{g} << 8 | b;
        }
    }
    return made;
}

// An ARGB8888 pixel stored as a native Uint32 keeps B, G, R, A in bytes 0 to 3 on little-endian
// machines and A, R, G, B on big-endian ones. The values below follow that order.
constexpr kernels::Layout argb_layout{4, SDL_BYTEORDER == SDL_LIL_ENDIAN ? 2 : 1,
                                      SDL_BYTEORDER == SDL_LIL_ENDIAN ? 1 : 2,
                                      SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0 : 3,
                                      SDL_BYTEORDER == SDL_LIL_ENDIAN ? 3 : 0};

double number(PyObject* obj, const char* what)
{
    const double value = PyFloat_AsDouble(obj);
    // -1.0 is also a legitimate number, so only a pending Python error marks a failure.
    if (value == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (!std::isfinite(value)) {
        raise_format(PyExc_ValueError, "%s must be finite", what);
    }
    return value;
}

// A quarter turn count (0..3) when angle is a whole multiple of 90, else -1.
int quarter_turns(double angle)
{
    // Some examples: -90 gives -1 turns, fmod gives -1, and adding 4 gives 3. 450 gives 5, which
    // becomes 1. 45 gives 0.5, which is not whole, so the result is -1.
    const double turns = angle / 90;
    if (turns != std::floor(turns)) {
        return -1;
    }
    const double m = std::fmod(turns, 4.0);
    return static_cast<int>(m < 0 ? m + 4 : m);
}

// src (ARGB8888) turned counter-clockwise by q quarter turns.
SurfacePtr turned(SDL_Surface* src, int q)
{
    const int w = src->w;
    const int h = src->h;
    // An odd number of quarter turns swaps width and height.
    SurfacePtr made = new_surface(q % 2 ? h : w, q % 2 ? w : h, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const Uint32*>(row_of(src, y));
        for (int x = 0; x < w; ++x) {
            // Where source pixel (x, y) lands.
            int tx = x;
            int ty = y;
            switch (q) {
            // Worked case with q 1 and w 3: the source pixel at (0, 0) goes to (0, 2), so the
            // top-left corner moves to the bottom-left.
            case 1: tx = y; ty = w - 1 - x; break;
            case 2: tx = w - 1 - x; ty = h - 1 - y; break;
            case 3: tx = h - 1 - y; ty = x; break;
            default: break;
            }
            reinterpret_cast<Uint32*>(row_of(made.get(), ty))[tx] = in[x];
        }
    }
    return made;
}

}  // namespace

PyObject* surface_flipped(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"x", "y", nullptr};
    // With no arguments, the flip is horizontal only.
    int flip_x = 1;
    int flip_y = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pp:flipped", const_cast<char**>(keywords),
                                     &flip_x, &flip_y)) {
        throw PyErrOccurred{};
    }
    SDL_Surface* s = sdl_of(self);
    // Below 8 bits several pixels share a byte, so copying whole bytes could not move single
    // pixels.
    if (s->format->BitsPerPixel < 8) {
        raise(api::base_error(), "cannot flip a surface of fewer than 8 bits per pixel");
    }
    SurfacePtr made = same_kind(s);
    const int bytes = s->format->BytesPerPixel;
    const auto row_bytes = static_cast<std::size_t>(s->w) * static_cast<std::size_t>(bytes);
    const PixelAccess access(s, api::base_error());
    for (int y = 0; y < s->h; ++y) {
        // For a vertical flip, destination row y reads the source row counted from the bottom.
        const Uint8* in = row_of(s, flip_y ? s->h - 1 - y : y);
        Uint8* out = row_of(made.get(), y);
        if (!flip_x) {
            // Rows of no pixels may have no memory at all.
            if (row_bytes != 0) {
                std::memcpy(out, in, row_bytes);
            }
            continue;
        }
        for (int x = 0; x < s->w; ++x) {
            // Source pixel x is written to the mirrored column w - 1 - x, one pixel's worth of
            // bytes at a time.
            std::memcpy(out + static_cast<std::size_t>(s->w - 1 - x) * bytes,
                        in + static_cast<std::size_t>(x) * bytes, static_cast<std::size_t>(bytes));
        }
    }
    return wrap_result(self, std::move(made));
}

PyObject* surface_rotated(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"angle", "scale", "smooth", nullptr};
    PyObject* angle_obj = nullptr;
    PyObject* scale_obj = nullptr;
    int smooth = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$p:rotated", const_cast<char**>(keywords),
                                     &angle_obj, &scale_obj, &smooth)) {
        throw PyErrOccurred{};
    }
    const double angle = number(angle_obj, "angle");
    const double scale = scale_obj != nullptr ? number(scale_obj, "scale") : 1.0;
    if (scale < 0) {
        raise(PyExc_ValueError, "scale must be >= 0");
    }
    SDL_Surface* s = sdl_of(self);
    // Pixels are read in place only when they are already ARGB8888, have no colour key and need no
    // lock. Otherwise a converted copy is used, in which keyed pixels are zero.
    const bool direct = s->format->format == SDL_PIXELFORMAT_ARGB8888 && !SDL_HasColorKey(s)
                        && !SDL_MUSTLOCK(s);
    SurfacePtr converted;
    SDL_Surface* src = s;
    if (!direct) {
        converted = argb_pixels(s);
        src = converted.get();
    }
    Uint8 alpha = 255;
    // The alpha modulation of the original surface is read here and set on each result.
    check_sdl(SDL_GetSurfaceAlphaMod(s, &alpha));
    const int q = quarter_turns(angle);
    // The exact pixel-moving path needs a whole number of quarter turns and a scale of exactly 1.
    if (q >= 0 && scale == 1.0) {
        SurfacePtr made = turned(src, q);
        check_sdl(SDL_SetSurfaceAlphaMod(made.get(), alpha));
        return wrap_result(self, std::move(made));
    }
    // Radians of the angle reduced to one turn first, for precision.
    const double t = std::fmod(angle, 360.0) * M_PI / 180;
    const double c = std::cos(t);
    const double sn = std::sin(t);
    // Just large enough for the turned picture (a hair of rounding spared).
    const double fw = scale * (s->w * std::abs(c) + s->h * std::abs(sn));
    const double fh = scale * (s->w * std::abs(sn) + s->h * std::abs(c));
    constexpr double limit = 1 << 28;
    // Written as a negated test so that an infinite product from a huge scale is also rejected.
    // Staying below 2 to the 28 keeps the rounded sizes within int.
    if (!(fw < limit && fh < limit)) {
        raise(PyExc_ValueError, "the rotated surface would be too large");
    }
    // Subtracting 1e-9 stops a size that is exactly 100 apart from rounding error from becoming
    // 101.
    const int w = static_cast<int>(std::ceil(fw - 1e-9));
    const int h = static_cast<int>(std::ceil(fh - 1e-9));
    // A scale of 0 gives sizes of 0, so the result is an empty surface and no resampling is done.
    SurfacePtr made = new_surface(std::max(w, 0), std::max(h, 0), SDL_PIXELFORMAT_ARGB8888);
    if (w > 0 && h > 0 && src->w > 0 && src->h > 0) {
        // Destination centre (X + 0.5, Y + 0.5), relative to the middle,
        // turned back and shrunk, is the source position.
        const double dx = 0.5 - w / 2.0;
        const double dy = 0.5 - h / 2.0;
        const kernels::Affine map{
            .u0 = (dx * c - dy * sn) / scale + src->w / 2.0,
            .v0 = (dx * sn + dy * c) / scale + src->h / 2.0,
            .du_dx = c / scale,
            .dv_dx = sn / scale,
            .du_dy = -sn / scale,
            .dv_dy = c / scale,
        };
        const kernels::ConstView from{static_cast<const std::uint8_t*>(src->pixels), src->pitch,
                                      src->w, src->h, argb_layout};
        const kernels::View to{static_cast<std::uint8_t*>(made->pixels), made->pitch, w, h,
                               argb_layout};
        kernels::resample(from, to, map, smooth != 0);
    }
    check_sdl(SDL_SetSurfaceAlphaMod(made.get(), alpha));
    return wrap_result(self, std::move(made));
}

}  // namespace plexa::surface_detail
