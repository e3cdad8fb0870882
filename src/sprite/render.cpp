// Putting sprites on a target: the view's placement and culling, and the
// renderer that draws onto a Surface through the kernel library (a plain
// blit for whole-pixel translations, resampled "over" for the rest).
#include "plexa/api/base.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/pixel_layout.hpp"
#include "plexa/resample.hpp"
#include "sprite_private.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace plexa::sprite {
namespace {

// Turns a negative SDL status into a thrown error through raise_sdl_error; zero and positive
// statuses pass through.
void check_sdl(int status)
{
    if (status < 0) {
        raise_sdl_error(api::base_error());
    }
}

// True only for values with no fractional part that fit in int, so the casts in draw are defined;
// NaN fails the first comparison. For example, 3.0 passes, while 3.5 and 3e10 fail.
bool whole_int(double v) noexcept { return v == std::floor(v) && v >= INT_MIN && v <= INT_MAX; }

// Treats each surface's pixels as the byte span from pixels to pixels + pitch * h and reports
// whether the two half-open spans overlap. With a at 1000, pitch 40 and h 10, a ends at 1400, so b
// starting at 1200 overlaps. A surface with null pixels never overlaps.
bool shares_memory(const SDL_Surface* a, const SDL_Surface* b) noexcept
{
    const auto* a0 = static_cast<const std::uint8_t*>(a->pixels);
    const auto* b0 = static_cast<const std::uint8_t*>(b->pixels);
    if (a0 == nullptr || b0 == nullptr) {
        return false;
    }
    const std::uint8_t* a1 = a0 + static_cast<std::ptrdiff_t>(a->pitch) * a->h;
    const std::uint8_t* b1 = b0 + static_cast<std::ptrdiff_t>(b->pitch) * b->h;
    return a0 < b1 && b0 < a1;
}

// Copies the target's clip rect and its kernel layout when constructed, so bounds() reports the
// clip rect as it was then.
class SurfaceRenderer final : public Renderer {
public:
    explicit SurfaceRenderer(PyObject* target) : target_(target), surface_(as_surface(target)->sdl_surface)
    {
        const SDL_Rect& clip = surface_->clip_rect;
        bounds_ = Box{clip.x, clip.y, clip.w, clip.h};
        layout_ = pixel_layout(surface_->format);
    }

    [[nodiscard]] Box bounds() const noexcept override { return bounds_; }

    Box draw(const DrawItem& item) override
    {
        const Affine2& m = item.to_target;
        // Whole-pixel translations go to the surface blit with the item's alpha, and the rect the
        // blit reports is returned. Any other map is resampled.
        if (m.is_translation() && whole_int(m.tx) && whole_int(m.ty)) {
            const SDL_Rect done = api::surface_blit_at(target_, item.image, static_cast<int>(m.tx),
                                                       static_cast<int>(m.ty), item.alpha);
            return Box{done.x, done.y, done.w, done.h};
        }
        return resampled(item);
    }

private:
    Box resampled(const DrawItem& item)
    {
        SDL_Surface* src = item.pixels;
        // Formats the kernel cannot read, run-length encoded images and
        // images sharing the target's pixels are read from a copy.
        SurfacePtr copy;
        std::optional<kernels::Layout> src_layout = pixel_layout(src->format);
        if (!src_layout || SDL_MUSTLOCK(src) || shares_memory(src, surface_)) {
            copy.reset(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_ARGB8888, 0));
            if (!copy) {
                raise_sdl_error(api::base_error());
            }
            src = copy.get();
            src_layout = pixel_layout(src->format);
        }
        kernels::OverMode mode;
        mode.smooth = item.smooth;
        Uint8 own_alpha = 255;
        check_sdl(SDL_GetSurfaceAlphaMod(src, &own_alpha));
        // Multiplies the surface's own alpha mod by the sprite alpha with rounding, keeping the
        // result in 0..255. For example, 128 * 200 + 127 = 25727, and 25727 / 255 gives 100.
        mode.alpha = static_cast<std::uint8_t>((own_alpha * item.alpha + 127) / 255);
        Uint32 key = 0;
        // A colour key is used only when the surface has one and reading it succeeds. key_mask
        // holds only the colour channels' bits.
        mode.has_key = SDL_HasColorKey(src) == SDL_TRUE && SDL_GetColorKey(src, &key) == 0;
        mode.key = key;
        mode.key_mask = src->format->Rmask | src->format->Gmask | src->format->Bmask;

        // Target pixel centres back to image positions.
        const Affine2& m = item.to_target;
        // Inverts the 2x2 part of the map. When the determinant is zero or not finite, as with a
        // sprite squashed to a line, an empty box at the item's corner is returned and nothing is
        // drawn.
        const double det = m.a * m.d - m.b * m.c;
        if (!std::isfinite(det) || det == 0) {
            return Box{item.box.x, item.box.y, 0, 0};
        }
        // With a = d = 2 (scale by 2, no turn), det is 4, so ia = id = 0.5 and ib = ic = 0: one
        // target pixel steps half an image pixel.
        const double ia = m.d / det;
        const double ib = -m.b / det;
        const double ic = -m.c / det;
        const double id = m.a / det;
        // The centre of the box's top-left target pixel, relative to the translation. With box.x =
        // 10 and tx = 10 under scale 2, cx = 0.5, so u0 = 0.25.
        const double cx = static_cast<double>(item.box.x) + 0.5 - m.tx;
        const double cy = static_cast<double>(item.box.y) + 0.5 - m.ty;
        const kernels::Affine map{
            .u0 = ia * cx + ib * cy,
            .v0 = ic * cx + id * cy,
            .du_dx = ia,
            .dv_dx = ic,
            .du_dy = ib,
            .dv_dy = id,
        };
        const kernels::ConstView from{static_cast<const std::uint8_t*>(src->pixels), src->pitch, src->w,
                                      src->h, *src_layout};
        // When the kernel can write the target's format, it resamples straight into the target
        // while PixelAccess is held. The view starts at the box's top-left byte, with offsets
        // computed in 64 bits.
        if (layout_) {
            const PixelAccess access(surface_, api::base_error());
            const kernels::View to{static_cast<std::uint8_t*>(surface_->pixels) + item.box.y * std::int64_t{surface_->pitch}
                                       + item.box.x * std::int64_t{layout_->bytes},
                                   surface_->pitch, item.box.w, item.box.h, *layout_};
            kernels::resample_over(from, to, map, mode);
            return item.box;
        }
        // Other targets (8- and 16-bit): resampled onto a transparent
        // buffer, which then blends by blit.
        SurfacePtr staged{SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(item.box.w),
                                                         static_cast<int>(item.box.h), 32,
                                                         SDL_PIXELFORMAT_ARGB8888)};
        if (!staged) {
            raise_sdl_error(api::base_error());
        }
        // Filling with 0 makes the buffer fully transparent, so pixels the kernel leaves alone add
        // nothing when the buffer is blitted.
        SDL_FillRect(staged.get(), nullptr, 0);
        const kernels::Layout argb{4, 2, 1, 0, 3};
        const kernels::View to{static_cast<std::uint8_t*>(staged->pixels), staged->pitch, staged->w,
                               staged->h, argb};
        kernels::resample_over(from, to, map, mode);
        // The staged buffer is wrapped as a Surface object and blitted with alpha 255, because the
        // kernel has already applied the combined alpha.
        Ref wrapped = require(Ref::steal(api::surface_wrap(staged.get(), 0)));
        const SDL_Rect done = api::surface_blit_at(target_, wrapped.get(), static_cast<int>(item.box.x),
                                                   static_cast<int>(item.box.y), 255);
        return Box{done.x, done.y, done.w, done.h};
    }

    // The Python Surface object drawn on, which the caller keeps alive.
    PyObject* target_;
    SDL_Surface* surface_;
    Box bounds_;
    // Empty when the kernel cannot write the target's format; resampled then draws through a
    // staging buffer.
    std::optional<kernels::Layout> layout_;
};

}  // namespace

// The camera is keyword-only. The target is checked to be a Surface with pixels before any camera
// is read or noted. Without a camera, the view keeps its defaults: zoom 1 and no offset.
DrawCall draw_arguments(PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"surface", "camera", nullptr};
    PyObject* target = nullptr;
    PyObject* camera = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:draw", const_cast<char**>(keywords), &target,
                                     &camera)) {
        throw PyErrOccurred{};
    }
    if (!PyObject_TypeCheck(target, api::surface_type())) {
        raise_format(PyExc_TypeError, "surface must be a Surface, not %.100s", Py_TYPE(target)->tp_name);
    }
    if (camera != Py_None && !PyObject_TypeCheck(camera, &camera_type)) {
        raise_format(PyExc_TypeError, "camera must be a Camera or None, not %.100s", Py_TYPE(camera)->tp_name);
    }
    SDL_Surface* pixels = as_surface(target)->sdl_surface;
    if (pixels == nullptr) {
        raise(PyExc_ValueError, "the target surface has no pixels");
    }
    DrawCall call{Ref::take(target), Ref::take(camera), pixels, View{}};
    if (camera != Py_None) {
        // The view is computed from this target's size before note_target records that size on the
        // camera.
        call.view = camera_view(camera_of(camera), pixels->w, pixels->h);
        note_target(camera_of(camera), pixels->w, pixels->h);
    }
    return call;
}

// Box coordinates are cast to int. An empty box gives Rect(0, 0, 0, 0) whatever its x and y.
PyObject* changed_rect(const Box& b)
{
    if (b.empty()) {
        return require(api::rect_new(0, 0, 0, 0));
    }
    return require(api::rect_new(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.w),
                                 static_cast<int>(b.h)));
}

// Refuses a Surface without pixels with the same ValueError as draw_arguments.
std::unique_ptr<Renderer> surface_renderer(PyObject* surface)
{
    if (as_surface(surface)->sdl_surface == nullptr) {
        raise(PyExc_ValueError, "the target surface has no pixels");
    }
    return std::make_unique<SurfaceRenderer>(surface);
}

Box draw_sprite(Renderer& renderer, SpriteObject* s, const View& view)
{
    // Runs before the image is read, so an image made on demand is current. Hidden, fully faded,
    // zero-scaled and empty-image sprites then return an empty box.
    refresh(s);
    SDL_Surface* pixels = image_surface(s->image);
    if (!s->visible || s->alpha == 0 || s->sx == 0 || s->sy == 0 || pixels == nullptr || pixels->w == 0
        || pixels->h == 0) {
        return Box{};
    }
    const Affine2 w = world_map(s, pixels->w, pixels->h);
    Affine2 t;
    t.a = view.zoom * w.a;
    t.b = view.zoom * w.b;
    t.c = view.zoom * w.c;
    t.d = view.zoom * w.d;
    // Moves the world point to the view's point, zooms it, and puts it at the anchor. For example,
    // zoom 2, w.tx 110, view.x 100 and anchor_x 320 give 2 * 10 + 320 = 340.
    t.tx = view.zoom * (w.tx - view.x) + view.anchor_x;
    t.ty = view.zoom * (w.ty - view.y) + view.anchor_y;
    if (!s->smooth) {
        // Pixel art: the image's corner on a whole pixel.
        t.tx = std::round(t.tx);
        t.ty = std::round(t.ty);
    }
    // Rejects a map with any infinite or NaN entry, for example from extreme zoom or scale, before
    // it reaches cover_box or the renderer.
    if (!(std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d)
          && std::isfinite(t.tx) && std::isfinite(t.ty))) {
        return Box{};
    }
    // Clips to the renderer's bounds, so the renderer only receives target pixels it may draw on.
    const Box box = cover_box(t, pixels->w, pixels->h, s->smooth).clip(renderer.bounds());
    if (box.empty()) {
        return Box{};
    }
    return renderer.draw(DrawItem{s->image, pixels, t, box, static_cast<std::uint8_t>(s->alpha), s->smooth});
}

}  // namespace plexa::sprite
