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
