// Drawing between surfaces: blit, fill, copy, convert, scaled, and the colour
// key, surface alpha and palette that blit reads. The blend kernels draw on
// 24- and 32-bit surfaces; SDL does the rest.
#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/arguments.hpp"
#include "plexa/kernels.hpp"
#include "plexa/pixel_layout.hpp"
#include "surface_private.hpp"

#include <climits>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace plexa::surface_detail {
namespace {

struct PaletteDeleter {
    void operator()(SDL_Palette* p) const noexcept { SDL_FreePalette(p); }
};
using PalettePtr = std::unique_ptr<SDL_Palette, PaletteDeleter>;

struct FormatDeleter {
    void operator()(SDL_PixelFormat* f) const noexcept { SDL_FreeFormat(f); }
};
using FormatPtr = std::unique_ptr<SDL_PixelFormat, FormatDeleter>;

void check_sdl(int status)
{
    if (status < 0) {
        raise_sdl_error(api::base_error());
    }
}

// Rectangle arithmetic in 64 bits: positions near the int limits must clip,
// not overflow.
struct Box {
    std::int64_t x, y, w, h;
};

// Inlined: passed by value through the stack, a Box is stored as scalars
// and read back as vectors, which stalls every blit on store forwarding.
[[gnu::always_inline]] inline Box clipped(const Box& box, const SDL_Rect& bounds)
{
    const std::int64_t x0 = std::max<std::int64_t>(box.x, bounds.x);
    const std::int64_t y0 = std::max<std::int64_t>(box.y, bounds.y);
    const std::int64_t x1 = std::min<std::int64_t>(box.x + box.w, std::int64_t{bounds.x} + bounds.w);
    const std::int64_t y1 = std::min<std::int64_t>(box.y + box.h, std::int64_t{bounds.y} + bounds.h);
    return {x0, y0, std::max<std::int64_t>(x1 - x0, 0), std::max<std::int64_t>(y1 - y0, 0)};
}

SDL_Rect sdl_rect(const Box& b)
{
    return {static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.w),
            static_cast<int>(b.h)};
}

// The changed area as a Rect; every value here lies inside a surface or at
// an int position with no size.
PyObject* changed_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    return require(api::rect_new(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                 static_cast<int>(h)));
}

// A rectangle argument with a size that is not negative.
SDL_Rect rect_argument(PyObject* obj, const char* what)
{
    const SDL_Rect r = api::rect_argument(obj, what);
    if (r.w < 0 || r.h < 0) {
        raise_format(PyExc_ValueError, "%s width and height must be >= 0", what);
    }
    return r;
}

bool is_surface(PyObject* obj) { return PyObject_TypeCheck(obj, &surface_type) != 0; }

// A palette of its own with the colours of `from`.
void copy_palette(const SDL_Palette* from, SDL_Surface* to)
{
    PalettePtr palette{SDL_AllocPalette(from->ncolors)};
    if (!palette) {
        raise_sdl_error(api::base_error());
    }
    check_sdl(SDL_SetPaletteColors(palette.get(), from->colors, 0, from->ncolors));
    check_sdl(SDL_SetSurfacePalette(to, palette.get()));
}

// Colour key, colour and alpha modulation and blend mode: what blit reads.
void copy_blit_settings(SDL_Surface* from, SDL_Surface* to)
{
    Uint32 key = 0;
    if (SDL_GetColorKey(from, &key) == 0) {
        check_sdl(SDL_SetColorKey(to, SDL_TRUE, key));
    } else {
        check_sdl(SDL_SetColorKey(to, SDL_FALSE, 0));
    }
    Uint8 r = 255, g = 255, b = 255, a = 255;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    check_sdl(SDL_GetSurfaceColorMod(from, &r, &g, &b));
    check_sdl(SDL_GetSurfaceAlphaMod(from, &a));
    check_sdl(SDL_GetSurfaceBlendMode(from, &mode));
    check_sdl(SDL_SetSurfaceColorMod(to, r, g, b));
    check_sdl(SDL_SetSurfaceAlphaMod(to, a));
    check_sdl(SDL_SetSurfaceBlendMode(to, mode));
}

SurfacePtr new_like(SDL_Surface* s, int w, int h)
{
    check_size(w, h, s->format->BytesPerPixel);
    SurfacePtr made{SDL_CreateRGBSurfaceWithFormat(0, w, h, s->format->BitsPerPixel,
                                                   s->format->format)};
    if (!made) {
        raise_creation_error();
    }
    if (s->format->palette != nullptr) {
        copy_palette(s->format->palette, made.get());
    }
    return made;
}

// Bytes from the start of row `y` to the byte holding pixel `x`: whole bytes
// for 8 bits per pixel and more, shared bytes below.
std::uintptr_t byte_in_row(SDL_Surface* s, int x)
{
    return static_cast<std::uintptr_t>(x) * s->format->BitsPerPixel / 8;
}

// A new surface in the same format with the same pixels (copied byte for
// byte), a palette of its own and the same blit settings.
SurfacePtr duplicate(SDL_Surface* s)
{
    SurfacePtr made = new_like(s, s->w, s->h);
    const std::size_t row = (static_cast<std::size_t>(s->w) * s->format->BitsPerPixel + 7) / 8;
    if (row != 0) {
        for (int y = 0; y < s->h; ++y) {
            std::memcpy(pixel_address(made.get(), 0, y), pixel_address(s, 0, y), row);
        }
    }
    copy_blit_settings(s, made.get());
    return made;
}

// The byte range that `area` (not empty) of `s` spans.
struct Span {
    std::uintptr_t begin, end;
};

Span span_of(SDL_Surface* s, const SDL_Rect& area)
{
    const auto row0 = reinterpret_cast<std::uintptr_t>(s->pixels)
                      + static_cast<std::uintptr_t>(area.y) * static_cast<std::uintptr_t>(s->pitch);
    const std::uintptr_t last_row = static_cast<std::uintptr_t>(area.h - 1) * s->pitch;
    return {row0 + byte_in_row(s, area.x), row0 + last_row + byte_in_row(s, area.x + area.w) + 1};
}

// SDL's blitters read and write in one pass: a source that shares pixel
// memory with the destination (itself, a subsurface, its owner) is copied first.
bool overlaps(SDL_Surface* src, const SDL_Rect& src_area, SDL_Surface* dst,
              const SDL_Rect& dst_area)
{
    if (src == dst) {
        return true;
    }
    const Span a = span_of(src, src_area);
    const Span b = span_of(dst, dst_area);
    return a.begin < b.end && b.begin < a.end;
}

// SDL refuses to blit a locked surface. Here a lock only pins the pixels in
// place (nothing makes these surfaces run-length encoded, which is what SDL
// guards against) and a blit writes them in place, so the count steps aside
// for the call and comes back afterwards.
class LockAside {
public:
    explicit LockAside(SDL_Surface* s) : surface_(s), count_(s->locked)
    {
        if (count_ > 0 && SDL_MUSTLOCK(s)) {
            raise(api::base_error(), "Surfaces must not be locked during blit");
        }
        s->locked = 0;
    }
    LockAside(const LockAside&) = delete;
    LockAside& operator=(const LockAside&) = delete;
    ~LockAside() { surface_->locked = count_; }

private:
    SDL_Surface* surface_;
    int count_;
};

// Turns the source's colour key, alpha modulation and blending off for a
// straight copy and puts them back afterwards.
class StraightCopy {
public:
    explicit StraightCopy(SDL_Surface* s) : surface_(s)
    {
        has_key_ = SDL_GetColorKey(s, &key_) == 0;
        check_sdl(SDL_GetSurfaceAlphaMod(s, &alpha_));
        check_sdl(SDL_GetSurfaceBlendMode(s, &mode_));
        check_sdl(SDL_SetColorKey(s, SDL_FALSE, 0));
        check_sdl(SDL_SetSurfaceAlphaMod(s, 255));
        check_sdl(SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE));
    }
    StraightCopy(const StraightCopy&) = delete;
    StraightCopy& operator=(const StraightCopy&) = delete;
    ~StraightCopy()
    {
        if (has_key_) {
            (void)SDL_SetColorKey(surface_, SDL_TRUE, key_);
        }
        (void)SDL_SetSurfaceAlphaMod(surface_, alpha_);
        (void)SDL_SetSurfaceBlendMode(surface_, mode_);
    }

private:
    SDL_Surface* surface_;
    Uint32 key_ = 0;
    bool has_key_ = false;
    Uint8 alpha_ = 255;
    SDL_BlendMode mode_ = SDL_BLENDMODE_NONE;
};

struct FormatName {
    const char* name;
    Uint32 format;
};

// The formats convert() makes: every one SDL converts into exactly, under
// the name SDL_GetPixelFormatName() gives it and SDL's other names for it.
// Left out: RGB332 (SDL's blitter drops blue), ARGB2101010 (SDL reads past
// its own lookup table) and the 1- and 4-bit indexed formats (no blitter).
constexpr std::array<FormatName, 35> format_names{{
    {"ARGB8888", SDL_PIXELFORMAT_ARGB8888},
    {"RGBA8888", SDL_PIXELFORMAT_RGBA8888},
    {"ABGR8888", SDL_PIXELFORMAT_ABGR8888},
    {"BGRA8888", SDL_PIXELFORMAT_BGRA8888},
    {"RGBA32", SDL_PIXELFORMAT_RGBA32},
    {"ARGB32", SDL_PIXELFORMAT_ARGB32},
    {"BGRA32", SDL_PIXELFORMAT_BGRA32},
    {"ABGR32", SDL_PIXELFORMAT_ABGR32},
    {"RGB888", SDL_PIXELFORMAT_RGB888},
    {"XRGB8888", SDL_PIXELFORMAT_XRGB8888},
    {"BGR888", SDL_PIXELFORMAT_BGR888},
    {"XBGR8888", SDL_PIXELFORMAT_XBGR8888},
    {"RGBX8888", SDL_PIXELFORMAT_RGBX8888},
    {"BGRX8888", SDL_PIXELFORMAT_BGRX8888},
    {"RGB24", SDL_PIXELFORMAT_RGB24},
    {"BGR24", SDL_PIXELFORMAT_BGR24},
    {"RGB565", SDL_PIXELFORMAT_RGB565},
    {"BGR565", SDL_PIXELFORMAT_BGR565},
    {"RGB555", SDL_PIXELFORMAT_RGB555},
    {"XRGB1555", SDL_PIXELFORMAT_XRGB1555},
    {"BGR555", SDL_PIXELFORMAT_BGR555},
    {"XBGR1555", SDL_PIXELFORMAT_XBGR1555},
    {"RGB444", SDL_PIXELFORMAT_RGB444},
    {"XRGB4444", SDL_PIXELFORMAT_XRGB4444},
    {"BGR444", SDL_PIXELFORMAT_BGR444},
    {"XBGR4444", SDL_PIXELFORMAT_XBGR4444},
    {"ARGB1555", SDL_PIXELFORMAT_ARGB1555},
    {"RGBA5551", SDL_PIXELFORMAT_RGBA5551},
    {"ABGR1555", SDL_PIXELFORMAT_ABGR1555},
    {"BGRA5551", SDL_PIXELFORMAT_BGRA5551},
    {"ARGB4444", SDL_PIXELFORMAT_ARGB4444},
    {"RGBA4444", SDL_PIXELFORMAT_RGBA4444},
    {"ABGR4444", SDL_PIXELFORMAT_ABGR4444},
    {"BGRA4444", SDL_PIXELFORMAT_BGRA4444},
    {"INDEX8", SDL_PIXELFORMAT_INDEX8},
}};

constexpr const char* format_prefix = "SDL_PIXELFORMAT_";

// SDL_SoftStretch and SDL_SoftStretchLinear refuse larger sides.
constexpr int largest_stretch_side = 65535;

bool convertible(Uint32 format) noexcept
{
    for (const FormatName& row : format_names) {
        if (row.format == format) {
            return true;
        }
    }
    return false;
}

Uint32 format_argument(PyObject* obj)
{
    if (PyUnicode_Check(obj)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (text == nullptr) {
            throw PyErrOccurred{};
        }
        // A NUL would cut the name short in the comparisons below.
        if (std::strlen(text) == static_cast<std::size_t>(size)) {
            const std::size_t prefix = std::strlen(format_prefix);
            const char* name =
                SDL_strncasecmp(text, format_prefix, prefix) == 0 ? text + prefix : text;
            for (const FormatName& row : format_names) {
                if (SDL_strcasecmp(name, row.name) == 0) {
                    return row.format;
                }
            }
        }
        raise_format(PyExc_ValueError, "unknown pixel format %R", obj);
    }
    if (!PyLong_Check(obj) || PyBool_Check(obj)) {
        raise(PyExc_TypeError, "format must be a name or SDL's pixel format value");
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
    if (PyErr_Occurred() || value > 0xFFFFFFFFULL) {
        PyErr_Clear();
        raise_format(PyExc_ValueError, "unknown pixel format %R", obj);
    }
    const auto format = static_cast<Uint32>(value);
    if (!convertible(format)) {
        raise_format(PyExc_ValueError, "cannot convert to pixel format %R", obj);
    }
    return format;
}

// The palette an indexed target gets: the source's own when it has one,
// else a 3-3-2 colour cube (8 bits) or a grey ramp (fewer bits).
PalettePtr target_palette(SDL_Surface* s, int ncolors)
{
    PalettePtr palette{SDL_AllocPalette(ncolors)};
    if (!palette) {
        raise_sdl_error(api::base_error());
    }
    if (const SDL_Palette* own = s->format->palette) {
        check_sdl(SDL_SetPaletteColors(palette.get(), own->colors, 0,
                                       std::min(own->ncolors, ncolors)));
        return palette;
    }
    std::array<SDL_Color, 256> colors{};
    for (int i = 0; i < ncolors; ++i) {
        SDL_Color& c = colors.at(static_cast<std::size_t>(i));
        if (ncolors == 256) {
            c = {static_cast<Uint8>((i >> 5) * 255 / 7), static_cast<Uint8>(((i >> 2) & 7) * 255 / 7),
                 static_cast<Uint8>((i & 3) * 255 / 3), 255};
        } else {
            const auto v = static_cast<Uint8>(i * 255 / std::max(ncolors - 1, 1));
            c = {v, v, v, 255};
        }
    }
    check_sdl(SDL_SetPaletteColors(palette.get(), colors.data(), 0, ncolors));
    return palette;
}

bool all_white(const SDL_Palette& palette) noexcept
{
    return std::all_of(palette.colors, palette.colors + palette.ncolors, [](const SDL_Color& c) {
        return c.r == 255 && c.g == 255 && c.b == 255;
    });
}

SurfacePtr converted(SDL_Surface* s, Uint32 format)
{
    if (format == s->format->format && format == SDL_PIXELFORMAT_INDEX8) {
        // The same indices and palette: SDL would map every colour again.
        return duplicate(s);
    }
    FormatPtr target{SDL_AllocFormat(format)};
    if (!target) {
        raise_sdl_error(api::base_error());
    }
    PalettePtr palette;
    bool whitened = false;
    if (SDL_ISPIXELFORMAT_INDEXED(format)) {
        palette = target_palette(s, 1 << target->BitsPerPixel);
        // SDL refuses a palette of nothing but white (a new 8-bit surface's)
        // as empty: convert with entry 0 black, then put the white back.
        whitened = all_white(*palette);
        if (whitened) {
            palette->colors[0] = SDL_Color{0, 0, 0, 255};
        }
        check_sdl(SDL_SetPixelFormatPalette(target.get(), palette.get()));
    }
    SurfacePtr made{SDL_ConvertSurface(s, target.get(), 0)};
    if (!made) {
        raise_sdl_error(api::base_error());
    }
    if (whitened) {
        const SDL_Color white{255, 255, 255, 255};
        check_sdl(SDL_SetPaletteColors(made->format->palette, &white, 0, 1));
    }
    return made;
}


// The same, remembered for the last formats asked (a format's enum fixes
// its masks): every blit asks twice, and the answer costs more than a blit
// of a small sprite.
std::optional<kernels::Layout> layout_of(const SDL_PixelFormat* f)
{
    struct Known {
        Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
        std::optional<kernels::Layout> layout;
    };
    static std::array<Known, 4> known;
    static std::size_t next = 0;
    for (const Known& k : known) {
        if (k.format == f->format && k.format != SDL_PIXELFORMAT_UNKNOWN) {
            return k.layout;
        }
    }
    const std::optional<kernels::Layout> layout = pixel_layout(f);
    known.at(next) = Known{f->format, layout};
    next = (next + 1) % known.size();
    return layout;
}

kernels::View view_of(SDL_Surface* s, const Box& b, kernels::Layout layout)
{
    return {static_cast<std::uint8_t*>(s->pixels) + b.y * std::int64_t{s->pitch}
                + b.x * std::int64_t{layout.bytes},
            s->pitch, b.w, b.h, layout};
}

// A header over the pixels of `b` (inside `s`, at least 8 bits per pixel)
// with s's palette: SDL's own drawing then sees small coordinates and
// offsets, whatever the size of s.
SurfacePtr window_of(SDL_Surface* s, const Box& b)
{
    const auto* first = static_cast<std::uint8_t*>(s->pixels) + b.y * std::int64_t{s->pitch}
                        + b.x * std::int64_t{s->format->BytesPerPixel};
    SurfacePtr made{SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(first), static_cast<int>(b.w), static_cast<int>(b.h),
        s->format->BitsPerPixel, s->pitch, s->format->format)};
    if (!made) {
        raise_sdl_error(api::base_error());
    }
    if (s->format->palette != nullptr) {
        check_sdl(SDL_SetSurfacePalette(made.get(), s->format->palette));
    }
    return made;
}

// What blit and fill return: one place builds it.
PyObject* rect_result(const Box& b) { return changed_rect(b.x, b.y, b.w, b.h); }

// A position: (x, y) of plain ints on the fast path, else any pair of
// numbers, else a rectangle's position.
void position_argument(PyObject* dest, std::int64_t* x, std::int64_t* y)
{
    if (PyTuple_CheckExact(dest) && PyTuple_GET_SIZE(dest) == 2
        && PyLong_CheckExact(PyTuple_GET_ITEM(dest, 0)) && PyLong_CheckExact(PyTuple_GET_ITEM(dest, 1))) {
        int overflow_x = 0;
        int overflow_y = 0;
        const long px = PyLong_AsLongAndOverflow(PyTuple_GET_ITEM(dest, 0), &overflow_x);
        const long py = PyLong_AsLongAndOverflow(PyTuple_GET_ITEM(dest, 1), &overflow_y);
        if (overflow_x == 0 && overflow_y == 0 && px >= INT_MIN && px <= INT_MAX && py >= INT_MIN
            && py <= INT_MAX) {
            *x = px;
            *y = py;
            return;
        }
    }
    const bool pair = (PyTuple_Check(dest) || PyList_Check(dest))
                      && PySequence_Fast_GET_SIZE(dest) == 2
                      && !PyTuple_Check(PySequence_Fast_GET_ITEM(dest, 0))
                      && !PyList_Check(PySequence_Fast_GET_ITEM(dest, 0));
    if (pair) {
        const api::IntPair at = api::rect_pair_argument(dest, "dest");
        *x = at.first;
        *y = at.second;
    } else {
        const SDL_Rect r = api::rect_argument(dest, "dest");
        *x = r.x;
        *y = r.y;
    }
}

// A format's name without SDL's prefix, as convert() takes it.
const char* short_format_name(Uint32 format) noexcept
{
    const char* name = SDL_GetPixelFormatName(format);
    constexpr std::string_view prefix = "SDL_PIXELFORMAT_";
    return std::string_view(name).starts_with(prefix) ? name + prefix.size() : name;
}

// SDL has no blit for some pairs of formats and settings (a palette source
// with surface alpha onto a palette, for one) and says only that.
void check_blit(int status, SDL_Surface* src, SDL_Surface* dst)
{
    if (status < 0 && std::strcmp(SDL_GetError(), "Blit combination not supported") == 0) {
        Uint8 alpha = 255;
        (void)SDL_GetSurfaceAlphaMod(src, &alpha);
        raise_format(api::base_error(),
                     "SDL has no blit that blends %s pixels with surface alpha %d%s onto %s "
                     "pixels: convert the source to \"XRGB8888\" first, or blit with blend=False",
                     short_format_name(src->format->format), alpha,
                     SDL_HasColorKey(src) == SDL_TRUE ? " and a colour key" : "",
                     short_format_name(dst->format->format));
    }
    check_sdl(status);
}

// Draws source (or its area; null: the whole) onto dst with its top-left at
// (x, y), its alpha times extra_alpha / 255; returns the changed box.
Box blit_at(PyObject* self, PyObject* source, std::int64_t x, std::int64_t y, const SDL_Rect* area_given,
            bool blend, Uint8 extra_alpha)
{
    SDL_Surface* src = sdl_of(source);
    SDL_Surface* dst = sdl_of(self);
    const SDL_Rect area = area_given != nullptr ? *area_given : SDL_Rect{0, 0, src->w, src->h};

    // Clip the area to the source, moving the destination with it, then to
    // the destination's clip rectangle, moving the area with it.
    const Box inside = clipped({area.x, area.y, area.w, area.h}, SDL_Rect{0, 0, src->w, src->h});
    const Box placed = clipped({x + (inside.x - area.x), y + (inside.y - area.y), inside.w, inside.h},
                               dst->clip_rect);
    if (placed.w == 0 || placed.h == 0) {
        return {x, y, 0, 0};
    }
    // Source pixel (sx, sy) lands on (x + sx - area.x, y + sy - area.y).
    const Box from{placed.x - x + area.x, placed.y - y + area.y, placed.w, placed.h};

    SurfacePtr staged;
    if (overlaps(src, sdl_rect(from), dst, sdl_rect(placed))) {
        staged = duplicate(src);
        src = staged.get();
    }
    const std::optional<kernels::Layout> src_layout = layout_of(src->format);
    const std::optional<kernels::Layout> dst_layout = layout_of(dst->format);
    Uint8 mod_r = 255, mod_g = 255, mod_b = 255;
    check_sdl(SDL_GetSurfaceColorMod(src, &mod_r, &mod_g, &mod_b));
    Uint8 surface_alpha = 255;
    check_sdl(SDL_GetSurfaceAlphaMod(src, &surface_alpha));
    if (extra_alpha != 255) {
        surface_alpha = static_cast<Uint8>((surface_alpha * extra_alpha + 127) / 255);
    }
    if (src_layout && dst_layout && (mod_r & mod_g & mod_b) == 255) {
        kernels::BlitMode mode;
        // A format with alpha blends with it, however the surface was made.
        mode.per_pixel_alpha = src_layout->a >= 0;
        mode.surface_alpha = surface_alpha;
        // Asked only when there is one: without, SDL formats an error text.
        Uint32 key = 0;
        mode.has_key = SDL_HasColorKey(src) == SDL_TRUE && SDL_GetColorKey(src, &key) == 0;
        mode.key = key;
        mode.key_mask = src->format->Rmask | src->format->Gmask | src->format->Bmask;
        // An opaque source without a key is a copy either way.
        mode.blend = blend
                     && (mode.per_pixel_alpha || mode.has_key || mode.surface_alpha != 255);
        if (!blend) {
            mode.has_key = false;
        }
        const kernels::View to = view_of(dst, placed, *dst_layout);
        const kernels::View in = view_of(src, from, *src_layout);
        kernels::blit(kernels::ConstView{in.pixels, in.pitch, in.width, in.height, in.layout}, to, mode);
        return placed;
    }
    {
        const LockAside dst_lock(dst);
        const LockAside src_lock(src);
        std::optional<StraightCopy> straight;
        if (!blend) {
            straight.emplace(src);
        }
        if (src->format->BitsPerPixel >= 8 && dst->format->BitsPerPixel >= 8) {
            // SDL keeps coordinates in 16 bits and row offsets in an int:
            // headers starting at the first pixels keep both small.
            SurfacePtr in = window_of(src, from);
            copy_blit_settings(src, in.get());
            if (extra_alpha != 255) {
                check_sdl(SDL_SetSurfaceAlphaMod(in.get(), surface_alpha));
            }
            SurfacePtr out = window_of(dst, placed);
            check_blit(SDL_BlitSurface(in.get(), nullptr, out.get(), nullptr), src, dst);
        } else {
            const SDL_Rect src_rect = sdl_rect(from);
            SDL_Rect out = sdl_rect(placed);
            if (extra_alpha != 255) {
                Uint8 own = 255;
                check_sdl(SDL_GetSurfaceAlphaMod(src, &own));
                check_sdl(SDL_SetSurfaceAlphaMod(src, surface_alpha));
                const int status = SDL_BlitSurface(src, &src_rect, dst, &out);
                (void)SDL_SetSurfaceAlphaMod(src, own);
                check_blit(status, src, dst);
            } else {
                check_blit(SDL_BlitSurface(src, &src_rect, dst, &out), src, dst);
            }
        }
    }
    return placed;
}

// Draws source (or its area) onto dst at dest; returns the changed box.
Box blit_one(PyObject* self, PyObject* source, PyObject* dest, PyObject* area_obj, bool blend)
{
    if (!is_surface(source)) {
        raise(PyExc_TypeError, "source must be a Surface");
    }
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (dest != nullptr) {
        position_argument(dest, &x, &y);
    }
    SDL_Rect area{};
    const bool whole = area_obj == nullptr || area_obj == Py_None;
    if (!whole) {
        area = rect_argument(area_obj, "area");
    }
    // Python code may have run while the arguments were read: blit_at reads
    // the surfaces afresh.
    return blit_at(self, source, x, y, whole ? nullptr : &area, blend, 255);
}
}  // namespace

int surface_blit_at(PyObject* dst, PyObject* src, int x, int y, int alpha, SDL_Rect* changed) noexcept
{
    return guarded([&] {
        if (!is_surface(dst) || !is_surface(src)) {
            raise(PyExc_TypeError, "blit_at needs two Surfaces");
        }
        const Box done = blit_at(dst, src, x, y, nullptr, true,
                                 static_cast<Uint8>(std::clamp(alpha, 0, 255)));
        if (changed != nullptr) {
            *changed = sdl_rect(done);
        }
        return 0;
    }, -1);
}

PyObject* surface_blit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // Positional source, dest, area; blend only by keyword.
    static constexpr std::array<const char*, 4> names{"source", "dest", "area", "blend"};
    std::array<PyObject*, names.size()> given{};
    fast_arguments("blit", args, nargs, kwnames, names, 3, 1, given);
    const bool blend = truth_argument(given[3], true);
    const Box done = blit_one(self, given[0], given[1], given[2], blend);
    return rect_result(done);
}

PyObject* surface_blits(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"items", "blend", nullptr};
    PyObject* items = nullptr;
    int blend = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p:blits", const_cast<char**>(keywords),
                                     &items, &blend)) {
        throw PyErrOccurred{};
    }
    // Lists and tuples are walked in place, holding each item while it is drawn.
    const bool sequence = PyList_CheckExact(items) || PyTuple_CheckExact(items);
    Ref iterator;
    if (!sequence) {
        iterator = require(Ref::steal(PyObject_GetIter(items)));
    }
    for (Py_ssize_t index = 0;; ++index) {
        Ref item;
        if (sequence) {
            const Py_ssize_t size = PyList_CheckExact(items) ? PyList_GET_SIZE(items)
                                                             : PyTuple_GET_SIZE(items);
            if (index >= size) {
                break;
            }
            item = Ref::take(PyList_CheckExact(items) ? PyList_GET_ITEM(items, index)
                                                      : PyTuple_GET_ITEM(items, index));
        } else {
            item = Ref::steal(PyIter_Next(iterator.get()));
            if (!item) {
                if (PyErr_Occurred()) {
                    throw PyErrOccurred{};
                }
                break;
            }
        }
        if (!PyTuple_Check(item.get())
            || (PyTuple_GET_SIZE(item.get()) != 2 && PyTuple_GET_SIZE(item.get()) != 3)) {
            raise_format(PyExc_TypeError,
                         "blits() item %zd must be a tuple (source, dest) or (source, dest, area)",
                         index);
        }
        PyObject* area = PyTuple_GET_SIZE(item.get()) == 3 ? PyTuple_GET_ITEM(item.get(), 2) : nullptr;
        (void)blit_one(self, PyTuple_GET_ITEM(item.get(), 0), PyTuple_GET_ITEM(item.get(), 1), area,
                       blend != 0);
    }
    return none();
}

namespace {

// Blends c over the box's pixels one at a time, read and written through
// SDL's mapping of the format.
void blend_mapped(SDL_Surface* s, const Box& box, kernels::Color c)
{
    const int bytes = s->format->BytesPerPixel;
    for (std::int64_t y = box.y; y < box.y + box.h; ++y) {
        std::uint8_t* p = static_cast<std::uint8_t*>(s->pixels) + y * std::int64_t{s->pitch}
                          + box.x * bytes;
        for (std::int64_t i = 0; i < box.w; ++i, p += bytes) {
            Uint32 raw = 0;
            std::memcpy(&raw, p, static_cast<std::size_t>(bytes));
            kernels::Color d{};
            SDL_GetRGBA(raw, s->format, &d.r, &d.g, &d.b, &d.a);
            const kernels::Color out = kernels::over(c, d);
            raw = SDL_MapRGBA(s->format, out.r, out.g, out.b, out.a);
            std::memcpy(p, &raw, static_cast<std::size_t>(bytes));
        }
    }
}

}  // namespace

PyObject* surface_fill(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"color", "rect", "blend", nullptr};
    PyObject* color = nullptr;
    PyObject* rect_obj = Py_None;
    int blend = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$p:fill", const_cast<char**>(keywords),
                                     &color, &rect_obj, &blend)) {
        throw PyErrOccurred{};
    }
    std::array<Uint8, 4> rgba{};
    if (!api::color_to_rgba(color, rgba.data(), api::color_accept_all)) {
        throw PyErrOccurred{};
    }
    SDL_Rect wanted{};
    const bool whole = rect_obj == Py_None;
    if (!whole) {
        wanted = rect_argument(rect_obj, "rect");
    }
    SDL_Surface* s = sdl_of(self);
    if (whole) {
        wanted = SDL_Rect{0, 0, s->w, s->h};
    }
    const Box box = clipped({wanted.x, wanted.y, wanted.w, wanted.h}, s->clip_rect);
    if (box.w == 0 || box.h == 0) {
        return rect_result({wanted.x, wanted.y, 0, 0});
    }
    if (const std::optional<kernels::Layout> layout = layout_of(s->format)) {
        kernels::fill(view_of(s, box, *layout), kernels::Color{rgba[0], rgba[1], rgba[2], rgba[3]},
                      blend != 0);
        return rect_result(box);
    }
    const kernels::Color c{rgba[0], rgba[1], rgba[2], rgba[3]};
    if (blend != 0 && c.a != 255 && !SDL_ISPIXELFORMAT_INDEXED(s->format->format)) {
        // Channels that are not whole bytes (16-bit formats and the like):
        // the same "over" pixel by pixel through SDL's mapping, as draw does.
        blend_mapped(s, box, c);
        return rect_result(box);
    }
    // Formats the kernels leave to SDL (a palette takes the nearest entry,
    // alpha ignored). SDL keeps row offsets in an int: a header starting at
    // the rect's first row keeps them small on very large surfaces.
    const Uint32 pixel = SDL_MapRGBA(s->format, rgba[0], rgba[1], rgba[2], rgba[3]);
    if (s->format->BitsPerPixel >= 8) {
        SurfacePtr window = window_of(s, box);
        check_sdl(SDL_FillRect(window.get(), nullptr, pixel));
    } else {
        const SDL_Rect r = sdl_rect(box);
        check_sdl(SDL_FillRect(s, &r, pixel));
    }
    return rect_result(box);
}

PyObject* surface_copy(PyObject* self)
{
    SDL_Surface* s = sdl_of(self);
    return wrap_result(self, duplicate(s));
}

PyObject* surface_convert(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"format", nullptr};
    PyObject* format_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:convert", const_cast<char**>(keywords),
                                     &format_obj)) {
        throw PyErrOccurred{};
    }
    const Uint32 format = format_obj == nullptr ? Uint32{SDL_PIXELFORMAT_ARGB8888}
                                                : format_argument(format_obj);
    return wrap_result(self, converted(sdl_of(self), format));
}

PyObject* surface_scaled(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"size", "smooth", nullptr};
    PyObject* size = nullptr;
    int smooth = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p:scaled", const_cast<char**>(keywords),
                                     &size, &smooth)) {
        throw PyErrOccurred{};
    }
    const auto [w, h] = api::rect_pair_argument(size, "size");
    if (w < 0 || h < 0) {
        raise(PyExc_ValueError, "size must not be negative");
    }
    SDL_Surface* s = sdl_of(self);
    if (s->format->BitsPerPixel < 8) {
        raise(api::base_error(), "cannot scale a surface of fewer than 8 bits per pixel");
    }
    // SDL's stretchers take at most 65535 pixels a side: refuse before the
    // target is allocated, not after (gigabytes for nothing), and the same
    // targets from an empty source, which would be allocated and cleared.
    const bool target = w != 0 && h != 0;
    const bool stretches = target && s->w != 0 && s->h != 0;
    if ((target && std::max(w, h) > largest_stretch_side)
        || (stretches && std::max(s->w, s->h) > largest_stretch_side)) {
        raise_format(api::base_error(), "cannot scale from or to more than %d pixels a side",
                     largest_stretch_side);
    }
    SurfacePtr made = new_like(s, w, h);
    copy_blit_settings(s, made.get());
    if (w == 0 || h == 0 || s->w == 0 || s->h == 0) {
        return wrap_result(self, std::move(made));
    }
    const int bytes = s->format->BytesPerPixel;
    if (smooth && bytes == 4 && s->format->format != SDL_PIXELFORMAT_ARGB2101010) {
        check_sdl(SDL_SoftStretchLinear(s, nullptr, made.get(), nullptr));
    } else if (smooth && bytes == 3) {
        // Linear filtering works on 32-bit pixels: through XRGB8888 and back,
        // both exact for 24-bit colours.
        const Uint32 wide = SDL_PIXELFORMAT_XRGB8888;
        SurfacePtr from = converted(s, wide);
        SurfacePtr to{SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, wide)};
        if (!to) {
            raise_creation_error();
        }
        check_sdl(SDL_SoftStretchLinear(from.get(), nullptr, to.get(), nullptr));
        made = converted(to.get(), s->format->format);
        copy_blit_settings(s, made.get());
    } else {
        check_sdl(SDL_SoftStretch(s, nullptr, made.get(), nullptr));
    }
    return wrap_result(self, std::move(made));
}

PyObject* surface_set_colorkey(PyObject* self, PyObject* color)
{
    SDL_Surface* s = sdl_of(self);
    if (color == Py_None) {
        check_sdl(SDL_SetColorKey(s, SDL_FALSE, 0));
        return none();
    }
    const Uint32 key = mapped_color(s, color);
    check_sdl(SDL_SetColorKey(sdl_of(self), SDL_TRUE, key));
    return none();
}

PyObject* surface_set_alpha(PyObject* self, PyObject* alpha)
{
    SDL_Surface* s = sdl_of(self);
    if (alpha == Py_None) {
        check_sdl(SDL_SetSurfaceAlphaMod(s, 255));
        check_sdl(SDL_SetSurfaceBlendMode(
            s, s->format->Amask != 0 ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE));
        self_of(self)->alpha_set = false;
        return none();
    }
    if (!PyIndex_Check(alpha) || PyBool_Check(alpha)) {
        raise(PyExc_TypeError, "alpha must be an int or None");
    }
    const Ref number = require(Ref::steal(PyNumber_Index(alpha)));
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(number.get(), &overflow);
    if (overflow != 0 || value < 0 || value > 255) {
        raise(PyExc_ValueError, "alpha must be in 0..255");
    }
    check_sdl(SDL_SetSurfaceAlphaMod(s, static_cast<Uint8>(value)));
    check_sdl(SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND));
    self_of(self)->alpha_set = true;
    return none();
}

PyObject* surface_get_alpha(PyObject* self)
{
    Uint8 alpha = 255;
    check_sdl(SDL_GetSurfaceAlphaMod(sdl_of(self), &alpha));
    if (alpha == 255 && !self_of(self)->alpha_set) {
        return none();
    }
    return PyLong_FromLong(alpha);
}

PyObject* surface_set_palette(PyObject* self, PyObject* colors)
{
    if (sdl_of(self)->format->palette == nullptr) {
        raise(api::base_error(), "surface has no palette");
    }
    // A tuple of its own: converting an item may run code that changes a list.
    Ref items = Ref::steal(PySequence_Tuple(colors));
    if (!items) {
        PyErr_Clear();
        raise(PyExc_TypeError, "colors must be a sequence of colours");
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
    std::array<SDL_Color, 256> parsed{};
    if (count > static_cast<Py_ssize_t>(parsed.size())) {
        raise(PyExc_ValueError, "a palette holds at most 256 colours");
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::array<Uint8, 4> rgba{};
        if (!api::color_to_rgba(PyTuple_GET_ITEM(items.get(), i), rgba.data(),
                                api::color_accept_all)) {
            throw PyErrOccurred{};
        }
        parsed.at(static_cast<std::size_t>(i)) = {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    SDL_Palette* palette = sdl_of(self)->format->palette;
    if (count > palette->ncolors) {
        raise_format(PyExc_ValueError, "this palette holds at most %d colours", palette->ncolors);
    }
    check_sdl(SDL_SetPaletteColors(palette, parsed.data(), 0, static_cast<int>(count)));
    return none();
}

PyObject* surface_get_pixel_format_name(PyObject* self)
{
    return PyUnicode_FromString(SDL_GetPixelFormatName(sdl_of(self)->format->format));
}

}  // namespace plexa::surface_detail
