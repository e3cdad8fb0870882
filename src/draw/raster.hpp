// What the draw module's two files share: paths in pixel coordinates, the
// pixels of one surface to paint on, and the rasterising step (AGG stays in
// raster.cpp).
#pragma once

#include "plexa/kernels.hpp"

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace plexa::draw {

struct Point {
    double x, y;
};

// One contour of a path; a closed one joins its last point to its first.
struct Contour {
    std::vector<Point> points;
    bool closed = true;
};

using Path = std::vector<Contour>;

enum class Cap { butt, round, square };
enum class Join { miter, round, bevel };

struct StrokeStyle {
    double width;
    Cap cap;
    Join join;
};

// A box of pixels, half open: [x0, x1) x [y0, y1). Empty when x0 >= x1.
struct Box {
    std::int64_t x0, y0, x1, y1;
    [[nodiscard]] bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
    void add(std::int64_t x, std::int64_t y, std::int64_t n) noexcept;
};

// The pixels of a surface within its clip rectangle, and the colour painted
// on them. Every write goes through span().
class Canvas {
public:
    enum class Kind { direct, indexed, generic };

    Canvas(SDL_Surface* surface, kernels::Layout layout, Kind kind, kernels::Color color);

    // Paints n pixels of row y from x on (inside the clip rectangle), pixel i
    // with coverage[i], or fully when coverage is null.
    void span(std::int64_t y, std::int64_t x, std::int64_t n, const std::uint8_t* coverage);
    // Paints n pixels of row y from x fully (inside the clip rectangle):
    // span() for short runs, pixel by pixel where that is cheaper.
    void run(std::int64_t y, std::int64_t x, std::int64_t n);
    // Paints a whole box, clipped.
    void box(Box b);

    // The direct path for loops of short runs, by value: what is written
    // through a pixel pointer could alias a member, never a local copy, so
    // the loop keeps it in registers. The caller adds what it paints to
    // touched().
    struct Pen {
        std::uint8_t* pixels;
        std::int64_t pitch;
        int bytes;
        kernels::Layout layout;
        kernels::Color color;
        kernels::SolidPixel solid;

        void run(std::int64_t y, std::int64_t x, std::int64_t n) const noexcept
        {
            std::uint8_t* p = pixels + y * pitch + x * bytes;
            if (!put_opaque(p, n)) {
                finish(p, n);
            }
        }

        // Blends the opaque pixels of the n from p on; false when some were
        // not, which are left as they are for finish(). No call: a loop
        // around it keeps its registers.
        [[gnu::always_inline]] bool put_opaque(std::uint8_t* p, std::int64_t n) const noexcept
        {
            bool all = true;
            for (std::int64_t i = 0; i < n; ++i, p += bytes) {
                all &= solid.blend(p);
            }
            return all;
        }

        // After put_opaque() on the same pixels: blends those it left, the
        // only ones still translucent.
        void finish(std::uint8_t* p, std::int64_t n) const noexcept
        {
            for (std::int64_t i = 0; i < n; ++i, p += bytes) {
                if (layout.a >= 0 && p[layout.a] != 255) {
                    kernels::blend_span(p, layout, 1, color, nullptr);
                }
            }
        }
    };
    [[nodiscard]] bool direct() const noexcept { return kind_ == Kind::direct; }
    [[nodiscard]] Pen pen() const noexcept
    {
        return {static_cast<std::uint8_t*>(surface_->pixels), surface_->pitch,
                surface_->format->BytesPerPixel, layout_, color_, solid_};
    }
    void touch(const Box& b) noexcept;

    [[nodiscard]] const SDL_Rect& clip() const noexcept { return clip_; }
    [[nodiscard]] bool antialiasing() const noexcept { return kind_ != Kind::indexed; }
    [[nodiscard]] const Box& touched() const noexcept { return touched_; }

private:
    SDL_Surface* surface_;
    kernels::Layout layout_;
    Kind kind_;
    kernels::Color color_;
    kernels::SolidPixel solid_;
    std::uint8_t index_ = 0;
    SDL_Rect clip_;
    Box touched_;
};

// An aliased, square-capped line of width 1 between the centres of two
// pixels, exactly and without building its outline; false (nothing drawn)
// for other ends, which the general path takes.
bool thin_line(Canvas& canvas, Point start, Point end);

// The pixels whose centres lie inside the ellipse, found row by row from
// its equation (no outline).
void filled_ellipse(Canvas& canvas, Point c, double rx, double ry);

// Fills the path's area (nonzero or even-odd), or the area within
// stroke->width / 2 of it when stroke is given.
void paint(Canvas& canvas, const Path& path, const StrokeStyle* stroke, bool even_odd,
           bool antialias);

}  // namespace plexa::draw
