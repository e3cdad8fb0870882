// Rasterising on AGG: its stroke converter turns paths into outlines, its
// scanline rasteriser finds the exact area each pixel has inside them, and
// the covered spans go to the blend kernels. Without antialiasing a pixel is
// covered when its centre is inside (top-left rule), found here on the same
// outlines.
#include "raster.hpp"

#include "plexa/ref.hpp"

#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_scanline_p.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace plexa::draw {

void Box::add(std::int64_t x, std::int64_t y, std::int64_t n) noexcept
{
    if (n <= 0) {
        return;
    }
    if (empty()) {
        *this = {x, y, x + n, y + 1};
        return;
    }
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + n);
    y1 = std::max(y1, y + 1);
}

namespace {

// The palette entry nearest the colour, by squared distance in RGB.
std::uint8_t nearest_entry(const SDL_Palette* palette, kernels::Color c)
{
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < palette->ncolors; ++i) {
        const SDL_Color& p = palette->colors[i];
        const long dr = long{p.r} - c.r;
        const long dg = long{p.g} - c.g;
        const long db = long{p.b} - c.b;
        const long d = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return static_cast<std::uint8_t>(best);
}

}  // namespace

Canvas::Canvas(SDL_Surface* surface, kernels::Layout layout, Kind kind, kernels::Color color)
    : surface_(surface), layout_(layout), kind_(kind), color_(color), solid_(color, layout),
      clip_(surface->clip_rect), touched_{0, 0, 0, 0}
{
    if (kind_ == Kind::indexed && surface->format->palette != nullptr) {
        index_ = nearest_entry(surface->format->palette, color);
    }
}

void Canvas::span(std::int64_t y, std::int64_t x, std::int64_t n, const std::uint8_t* coverage)
{
    // Zero coverage at either end touches nothing.
    if (coverage != nullptr) {
        while (n > 0 && coverage[0] == 0) {
            ++coverage;
            ++x;
            --n;
        }
        while (n > 0 && coverage[n - 1] == 0) {
            --n;
        }
    }
    if (n <= 0) {
        return;
    }
    touched_.add(x, y, n);
    const int bytes = surface_->format->BytesPerPixel;
    std::uint8_t* p = static_cast<std::uint8_t*>(surface_->pixels) + y * surface_->pitch + x * bytes;
    switch (kind_) {
    case Kind::direct:
        kernels::blend_span(p, layout_, n, color_, coverage);
        break;
    case Kind::indexed:
        std::memset(p, index_, static_cast<std::size_t>(n));
        break;
    case Kind::generic:
        // Formats whose channels are not whole bytes: one pixel at a time
        // through SDL's mapping, with the same rule.
        for (std::int64_t i = 0; i < n; ++i, p += bytes) {
            Uint32 raw = 0;
            std::memcpy(&raw, p, static_cast<std::size_t>(bytes));
            kernels::Color d{};
            SDL_GetRGBA(raw, surface_->format, &d.r, &d.g, &d.b, &d.a);
            const kernels::Color out =
                kernels::over(color_, d, coverage != nullptr ? coverage[i] : std::uint8_t{255});
            raw = SDL_MapRGBA(surface_->format, out.r, out.g, out.b, out.a);
            std::memcpy(p, &raw, static_cast<std::size_t>(bytes));
        }
        break;
    }
}

void Canvas::run(std::int64_t y, std::int64_t x, std::int64_t n)
{
    if (kind_ != Kind::direct || n > 4) {
        span(y, x, n, nullptr);
        return;
    }
    touched_.add(x, y, n);
    pen().run(y, x, n);
}

void Canvas::touch(const Box& b) noexcept
{
    if (b.empty()) {
        return;
    }
    touched_.add(b.x0, b.y0, b.x1 - b.x0);
    touched_.add(b.x0, b.y1 - 1, b.x1 - b.x0);
}

void Canvas::box(Box b)
{
    b.x0 = std::max<std::int64_t>(b.x0, clip_.x);
    b.y0 = std::max<std::int64_t>(b.y0, clip_.y);
    b.x1 = std::min<std::int64_t>(b.x1, std::int64_t{clip_.x} + clip_.w);
    b.y1 = std::min<std::int64_t>(b.y1, std::int64_t{clip_.y} + clip_.h);
    if (b.empty()) {
        return;
    }
    if (kind_ == Kind::direct) {
        const int bytes = surface_->format->BytesPerPixel;
        const kernels::View view{
            static_cast<std::uint8_t*>(surface_->pixels) + b.y0 * surface_->pitch + b.x0 * bytes,
            surface_->pitch, b.x1 - b.x0, b.y1 - b.y0, layout_};
        kernels::fill(view, color_, true);
        touch(b);
        return;
    }
    for (std::int64_t y = b.y0; y < b.y1; ++y) {
        span(y, b.x0, b.x1 - b.x0, nullptr);
    }
}

namespace {

// Our path as an AGG vertex source.
agg::path_storage agg_path(const Path& path)
{
    agg::path_storage out;
    for (const Contour& c : path) {
        if (c.points.empty()) {
            continue;
        }
        out.move_to(c.points[0].x, c.points[0].y);
        for (std::size_t i = 1; i < c.points.size(); ++i) {
            out.line_to(c.points[i].x, c.points[i].y);
        }
        if (c.closed) {
            out.close_polygon();
        }
    }
    return out;
}

// ---- antialiased: AGG's exact area coverage ---------------------------------

using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// One rasterizer and scanline per thread, kept between calls: their cell
// blocks are the costly part of a small shape. After a shape larger than
// this many pixels across they are let go, so a one-off huge drawing does
// not keep its memory.
constexpr int keep_below = 4096;

// AGG's cell store takes this many cells (blocks of 4096) and silently drops
// the rest, which also leaves the rasterizer unfit for the next shape. A
// shape that may need more gets a rasterizer of its own, sized for it.
constexpr unsigned kept_blocks = 1024;
constexpr double cells_per_block = 4096;
// Its cell count is an unsigned int.
constexpr double most_blocks = 1024.0 * 1024.0 - 2;

struct AreaState {
    Rasterizer ras{kept_blocks};
    agg::scanline_p8 sl;
};

thread_local std::unique_ptr<AreaState> area_state;

// Passes a vertex source through while adding up, edge by edge, the most
// cells AGG can make of it inside a w x h clip box: one per pixel crossed
// along each axis (an edge clipped in x runs along the box's side), a few
// for the clipped pieces' ends and rounding.
template <typename Source>
class CellCount {
public:
    CellCount(Source& source, double w, double h) : source_(source), w_(w + 2), h_(h + 2) {}

    void rewind(unsigned id)
    {
        cells_ = 0;
        source_.rewind(id);
    }

    unsigned vertex(double* x, double* y)
    {
        const unsigned cmd = source_.vertex(x, y);
        if (agg::is_move_to(cmd)) {
            close();
            start_x_ = last_x_ = *x;
            start_y_ = last_y_ = *y;
        } else if (agg::is_vertex(cmd)) {
            edge(*x, *y);
        } else if (agg::is_end_poly(cmd) || agg::is_stop(cmd)) {
            close();
        }
        return cmd;
    }

    [[nodiscard]] double cells() const noexcept { return cells_; }

private:
    void edge(double x, double y)
    {
        // NaN and infinities count as the whole box.
        double dx = std::abs(x - last_x_);
        double dy = std::abs(y - last_y_);
        dx = dx <= w_ ? dx : w_;
        dy = dy <= h_ ? dy : h_;
        cells_ += dx + dy + 8;
        last_x_ = x;
        last_y_ = y;
    }
    // AGG closes every contour, asked or not.
    void close() { edge(start_x_, start_y_); }

    Source& source_;
    double w_, h_;
    double start_x_ = 0, start_y_ = 0, last_x_ = 0, last_y_ = 0;
    double cells_ = 0;
};

// Clip box, filling rule and the path: the cells of the shape.
template <typename Source>
void add_shape(Rasterizer& ras, const SDL_Rect& clip, Source& source, bool even_odd)
{
    ras.reset();
    // Clipping in doubles before the conversion to 24.8 fixed point keeps
    // coordinates far outside the surface exact.
    ras.clip_box(clip.x, clip.y, static_cast<double>(clip.x) + clip.w,
                 static_cast<double>(clip.y) + clip.h);
    ras.filling_rule(even_odd ? agg::fill_even_odd : agg::fill_non_zero);
    ras.add_path(source);
}

template <typename Source>
void cover_area(Canvas& canvas, Source& source, bool even_odd)
{
    if (!area_state) {
        area_state = std::make_unique<AreaState>();
    }
    struct Release {
        ~Release()
        {
            // An empty rasterizer has its maxima below its minima: in 64 bits.
            const Rasterizer& r = area_state->ras;
            if (std::int64_t{r.max_x()} - r.min_x() > keep_below
                || std::int64_t{r.max_y()} - r.min_y() > keep_below) {
                area_state.reset();
            }
        }
    } release;
    const SDL_Rect& clip = canvas.clip();
    CellCount<Source> counted(source, clip.w, clip.h);
    // A stored path is counted first, for nothing; an outline is made while
    // it is added, so it is counted then and added again if it needs room.
    constexpr bool stored = std::is_same_v<Source, agg::path_storage>;
    if constexpr (stored) {
        counted.rewind(0);
        double x = 0, y = 0;
        while (!agg::is_stop(counted.vertex(&x, &y))) {
        }
    } else {
        add_shape(area_state->ras, clip, counted, even_odd);
    }
    std::unique_ptr<Rasterizer> own;
    const double blocks = std::ceil(counted.cells() / cells_per_block) + 1;
    if (blocks > kept_blocks) {
        // The kept rasterizer may have dropped cells: it goes, and the shape
        // goes to one with room for all of them.
        area_state = std::make_unique<AreaState>();
        if (!(blocks <= most_blocks)) {
            raise(PyExc_MemoryError, "the shape has too many edges to draw");
        }
        own = std::make_unique<Rasterizer>(static_cast<unsigned>(blocks));
        add_shape(*own, clip, source, even_odd);
    } else if (stored) {
        add_shape(area_state->ras, clip, source, even_odd);
    }
    Rasterizer& ras = own ? *own : area_state->ras;
    agg::scanline_p8& sl = area_state->sl;
    if (!ras.rewind_scanlines()) {
        return;
    }
    sl.reset(ras.min_x(), ras.max_x());
    const std::int64_t left = clip.x;
    const std::int64_t right = std::int64_t{clip.x} + clip.w;
    const std::int64_t top = clip.y;
    const std::int64_t bottom = std::int64_t{clip.y} + clip.h;
    std::vector<std::uint8_t> solid;
    while (ras.sweep_scanline(sl)) {
        const std::int64_t y = sl.y();
        if (y < top || y >= bottom) {
            continue;
        }
        auto span = sl.begin();
        for (unsigned n = sl.num_spans(); n > 0; --n, ++span) {
            std::int64_t x = span->x;
            std::int64_t len = span->len < 0 ? -std::int64_t{span->len} : std::int64_t{span->len};
            const std::uint8_t* covers = span->covers;
            const bool is_solid = span->len < 0;
            // The clip box bounds the cells; this guards its last column.
            if (x < left) {
                const std::int64_t cut = std::min(left - x, len);
                x += cut;
                len -= cut;
                covers += is_solid ? 0 : cut;
            }
            len = std::min(len, right - x);
            if (len <= 0) {
                continue;
            }
            if (!is_solid) {
                canvas.span(y, x, len, covers);
            } else if (covers[0] == 255) {
                canvas.span(y, x, len, nullptr);
            } else {
                solid.assign(static_cast<std::size_t>(len), covers[0]);
                canvas.span(y, x, len, solid.data());
            }
        }
    }
}

// ---- aliased: pixel centres inside, top-left rule ---------------------------

struct Edge {
    double x0, y0, x1, y1;
    int winding;
    std::int64_t first_row, end_row;  // rows whose centre line it crosses
};

struct Crossing {
    double x;
    int winding;
};

// The first row j whose centre j + 0.5 is at or below y, clamped to [lo, hi].
std::int64_t row_at(double y, std::int64_t lo, std::int64_t hi)
{
    const double j = std::ceil(y - 0.5);
    if (!(j > static_cast<double>(lo))) {
        return lo;
    }
    if (j > static_cast<double>(hi)) {
        return hi;
    }
    return static_cast<std::int64_t>(j);
}

// The edge lists, kept between calls as the rasterizer is: a thin shape's
// allocations cost more than its pixels. Let go after a shape with this
// many edges, so a one-off huge one does not keep its memory.
constexpr std::size_t keep_edges_below = 4096;

struct CentreState {
    std::vector<Edge> edges;
    std::vector<const Edge*> active;
    std::vector<Crossing> crossings;
};

thread_local CentreState centre_state;

template <typename Source>
void cover_centres(Canvas& canvas, Source& source, bool even_odd)
{
    struct Release {
        ~Release()
        {
            if (centre_state.edges.capacity() > keep_edges_below) {
                centre_state = CentreState{};
            }
        }
    } release;
    std::vector<Edge>& edges = centre_state.edges;
    std::vector<const Edge*>& active = centre_state.active;
    std::vector<Crossing>& crossings = centre_state.crossings;
    edges.clear();
    active.clear();
    crossings.clear();

    const SDL_Rect& clip = canvas.clip();
    const std::int64_t top = clip.y;
    const std::int64_t bottom = std::int64_t{clip.y} + clip.h;
    const std::int64_t left = clip.x;
    const std::int64_t right = std::int64_t{clip.x} + clip.w;

    const auto add_edge = [&](double x0, double y0, double x1, double y1) {
        if (y0 == y1) {
            return;
        }
        Edge e{x0, y0, x1, y1, 1, 0, 0};
        if (y0 > y1) {
            e = {x1, y1, x0, y0, -1, 0, 0};
        }
        e.first_row = row_at(e.y0, top, bottom);
        e.end_row = row_at(e.y1, top, bottom);
        if (e.first_row < e.end_row) {
            edges.push_back(e);
        }
    };
    double start_x = 0, start_y = 0, last_x = 0, last_y = 0;
    bool open = false;
    source.rewind(0);
    for (;;) {
        double x = 0, y = 0;
        const unsigned cmd = source.vertex(&x, &y);
        if (agg::is_stop(cmd)) {
            break;
        }
        if (agg::is_move_to(cmd)) {
            if (open) {
                add_edge(last_x, last_y, start_x, start_y);
            }
            start_x = last_x = x;
            start_y = last_y = y;
            open = true;
        } else if (agg::is_vertex(cmd)) {
            add_edge(last_x, last_y, x, y);
            last_x = x;
            last_y = y;
        } else if (agg::is_end_poly(cmd) && open) {
            add_edge(last_x, last_y, start_x, start_y);
            last_x = start_x;
            last_y = start_y;
        }
    }
    if (open) {
        add_edge(last_x, last_y, start_x, start_y);
    }
    if (edges.empty()) {
        return;
    }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });

    std::size_t next = 0;
    std::int64_t next_end = INT64_MAX;  // the first row some active edge no longer crosses
    for (std::int64_t row = edges.front().first_row; row < bottom; ++row) {
        if (row >= next_end) {
            std::erase_if(active, [row](const Edge* e) { return e->end_row <= row; });
            next_end = INT64_MAX;
            for (const Edge* e : active) {
                next_end = std::min(next_end, e->end_row);
            }
        }
        while (next < edges.size() && edges[next].first_row <= row) {
            next_end = std::min(next_end, edges[next].end_row);
            active.push_back(&edges[next++]);
        }
        if (active.empty()) {
            if (next == edges.size()) {
                break;
            }
            row = edges[next].first_row - 1;
            continue;
        }
        const double yc = static_cast<double>(row) + 0.5;
        crossings.clear();
        for (const Edge* e : active) {
            // t in [0, 1): exact at the ends, bounded for the flattest edge.
            const double t = (yc - e->y0) / (e->y1 - e->y0);
            crossings.push_back({e->x0 + t * (e->x1 - e->x0), e->winding});
        }
        // Most rows cross a few edges (sorted by insertion here too), a
        // polygon of many points may cross all of them on every row.
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += crossings[i].winding;
            const bool inside = even_odd ? (winding & 1) != 0 : winding != 0;
            if (!inside) {
                continue;
            }
            // Centres i + 0.5 in [from, to): the left edge counts, the right not.
            const std::int64_t x0 = row_at(crossings[i].x, left, right);
            const std::int64_t x1 = row_at(crossings[i + 1].x, left, right);
            if (x0 < x1) {
                canvas.run(row, x0, x1 - x0);
            }
        }
    }
}

template <typename Source>
void cover(Canvas& canvas, Source& source, bool even_odd, bool antialias)
{
    if (antialias && canvas.antialiasing()) {
        cover_area(canvas, source, even_odd);
    } else {
        cover_centres(canvas, source, even_odd);
    }
}

// ---- settling a row's ends ---------------------------------------------------

// Moves [lo, hi], within one of the exact ends of a row's run of inside
// pixels (the row of a convex shape), onto those ends, kept in
// [first, last]; lo > hi when the row has none.
template <typename Inside>
void settle(std::int64_t& lo, std::int64_t& hi, std::int64_t first, std::int64_t last,
            Inside inside)
{
    if (lo > first && inside(lo - 1)) {
        --lo;
    } else {
        while (lo <= hi + 1 && !inside(lo)) {
            ++lo;
        }
    }
    if (hi < last && inside(hi + 1)) {
        ++hi;
    } else {
        while (hi >= lo && !inside(hi)) {
            --hi;
        }
    }
}

// ---- aliased 1-wide lines between pixel centres ------------------------------

std::int64_t floor_div(std::int64_t v, std::int64_t d) noexcept
{
    const std::int64_t q = v / d;
    return q * d > v ? q - 1 : q;
}

std::int64_t below_half_root(std::int64_t n) noexcept
{
    auto m = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)) / 2);
    while (m > 0 && 4 * m * m >= n) {
        --m;
    }
    while (4 * (m + 1) * (m + 1) < n) {
        ++m;
    }
    return m;
}

// A line in its own terms: t along the major axis from the end where that
// coordinate is smaller, s across, the other end at (major, minor) with
// |minor| <= major, and n = major^2 + minor^2. A pixel centre lies within
// 1/2 of the segment's line and of its extent (square caps) when
// 4 cross^2 < n and the projection stays within 1/2 of [0, n]; m, the
// largest integer with 4 m^2 < n, turns both into comparisons. With
// whole-pixel ends no centre lies exactly on the outline (that would need
// 2 cross = sqrt(n), which no integers meet), so these integer tests are
// the shape's own answer.
//
// The ends' test can fail only within one step of an end (it needs
// n |t| < |minor| m < n / 2), and a step's run across,
// s in [ceil((minor t - m) / major), floor((minor t + m) / major)], is at
// least (major - 1) / major long around a multiple of 1 / major and shorter
// than 2: one or two pixels every step. So the 3x3 blocks around the ends
// take the exact test, and the steps between follow from a remainder
// stepped with t, with no division or product.
struct ThinLine {
    bool steep;                      // t runs along y
    std::int64_t x0, y0;             // the pixel at t = s = 0
    std::int64_t major, minor, n, m;

    [[nodiscard]] bool inside(std::int64_t t, std::int64_t s) const noexcept
    {
        const std::int64_t cross = major * s - minor * t;
        const std::int64_t dot = minor * s + major * t;
        return cross <= m && cross >= -m && dot >= -m && dot <= n + m;
    }
    [[nodiscard]] std::int64_t x(std::int64_t t, std::int64_t s) const noexcept
    {
        return x0 + (steep ? s : t);
    }
    [[nodiscard]] std::int64_t y(std::int64_t t, std::int64_t s) const noexcept
    {
        return y0 + (steep ? t : s);
    }

    // pixel(t, s) for every covered pixel of the ends' blocks with t in
    // [t_min, t_max] (of the whole line when it is under 3 steps long).
    template <typename Pixel>
    void ends(std::int64_t t_min, std::int64_t t_max, Pixel pixel) const
    {
        const auto block = [&](std::int64_t t0, std::int64_t t1, std::int64_t s0, std::int64_t s1) {
            for (std::int64_t t = std::max(t0, t_min); t <= std::min(t1, t_max); ++t) {
                for (std::int64_t s = s0; s <= s1; ++s) {
                    if (inside(t, s)) {
                        pixel(t, s);
                    }
                }
            }
        };
        if (major < 3) {
            block(-1, major + 1, std::min<std::int64_t>(0, minor) - 1, std::max<std::int64_t>(0, minor) + 1);
            return;
        }
        block(-1, 1, -1, 1);
        block(major - 1, major + 1, minor - 1, minor + 1);
    }

    // step(t, s, two) for t in [t_first, t_last] within [2, major - 2]: the
    // run at t starts at s and holds s + 1 too when two.
    template <typename Step>
    void steps(std::int64_t t_first, std::int64_t t_last, Step step) const
    {
        t_first = std::max<std::int64_t>(t_first, 2);
        t_last = std::min(t_last, major - 2);
        if (t_first > t_last) {
            return;
        }
        // s = floor(L / major) with L = minor t - m + major - 1 and remainder
        // r; the second pixel is there when r + 2m - major + 1 >= major.
        const std::int64_t numerator = minor * t_first - m + major - 1;
        std::int64_t s = floor_div(numerator, major);
        std::int64_t r = numerator - s * major;
        const std::int64_t s_step = minor == major ? 1 : minor < 0 ? -1 : 0;
        const std::int64_t r_step = minor - s_step * major;
        const std::int64_t two_from = 2 * major - 2 * m - 1;
        for (std::int64_t t = t_first; t <= t_last; ++t) {
            step(t, s, r >= two_from);
            s += s_step;
            r += r_step;
            if (r >= major) {
                r -= major;
                ++s;
            }
        }
    }
};

// A line wholly inside the clip on a direct canvas, 3 or more steps long:
// the steps go straight through the pen, and the ends' blocks, which hold
// the steps t = 1 and t = major - 1 whole, bound what the line touches (both
// ends of a step's run move one way along it).
void unclipped_line(Canvas& canvas, const ThinLine& l)
{
    const Canvas::Pen pen = canvas.pen();
    const std::int64_t major_stride = l.steep ? pen.pitch : pen.bytes;
    const std::int64_t minor_stride = l.steep ? pen.bytes : pen.pitch;
    std::uint8_t* const start = pen.pixels + l.y0 * pen.pitch + l.x0 * pen.bytes;
    const auto at = [&](std::int64_t t, std::int64_t s) {
        return start + t * major_stride + s * minor_stride;
    };
    Box touched{0, 0, 0, 0};
    l.ends(-1, l.major + 1, [&](std::int64_t t, std::int64_t s) {
        pen.run(l.y(t, s), l.x(t, s), 1);
        touched.add(l.x(t, s), l.y(t, s), 1);
    });
    canvas.touch(touched);
    // The opaque pixels in one pass, any translucent ones in a second: the
    // fallback's call, and the registers it costs, stay out of the loop.
    bool opaque = true;
    l.steps(2, l.major - 2, [&](std::int64_t t, std::int64_t s, bool two) {
        std::uint8_t* p = at(t, s);
        opaque &= pen.solid.blend(p);
        if (two) {
            opaque &= pen.solid.blend(p + minor_stride);
        }
    });
    if (!opaque) {
        // The pixels blend() left are those still translucent.
        l.steps(2, l.major - 2, [&](std::int64_t t, std::int64_t s, bool two) {
            pen.finish(at(t, s), 1);
            if (two) {
                pen.finish(at(t, s) + minor_stride, 1);
            }
        });
    }
}

}  // namespace

bool thin_line(Canvas& canvas, Point start, Point end)
{
    // Lines this long in either direction keep every product below 2^62.
    constexpr double reach = 1 << 14;
    const double fx0 = start.x - 0.5, fy0 = start.y - 0.5, fx1 = end.x - 0.5, fy1 = end.y - 0.5;
    const auto whole = [](double v) { return std::floor(v) == v && std::abs(v) < 1e15; };
    if (!whole(fx0) || !whole(fy0) || !whole(fx1) || !whole(fy1) || std::abs(fx1 - fx0) > reach
        || std::abs(fy1 - fy0) > reach) {
        return false;
    }
    const auto ax = static_cast<std::int64_t>(fx0);
    const auto ay = static_cast<std::int64_t>(fy0);
    const auto bx = static_cast<std::int64_t>(fx1);
    const auto by = static_cast<std::int64_t>(fy1);
    const bool steep = std::abs(bx - ax) <= std::abs(by - ay);
    // The shape is the same from either end: start where t is smaller.
    const bool swap = steep ? by < ay : bx < ax;
    const std::int64_t x0 = swap ? bx : ax;
    const std::int64_t y0 = swap ? by : ay;
    const std::int64_t dx = (swap ? ax : bx) - x0;
    const std::int64_t dy = (swap ? ay : by) - y0;
    const std::int64_t major = steep ? dy : dx;
    const std::int64_t minor = steep ? dx : dy;
    const std::int64_t n = dx * dx + dy * dy;
    if (n == 0) {
        return false;
    }
    const ThinLine l{steep, x0, y0, major, minor, n, below_half_root(n)};
    // The clip rectangle in the line's terms, inclusive.
    const SDL_Rect& clip = canvas.clip();
    const std::int64_t x_min = clip.x - x0;
    const std::int64_t x_max = std::int64_t{clip.x} + clip.w - 1 - x0;
    const std::int64_t y_min = clip.y - y0;
    const std::int64_t y_max = std::int64_t{clip.y} + clip.h - 1 - y0;
    const std::int64_t t_min = steep ? y_min : x_min;
    const std::int64_t t_max = steep ? y_max : x_max;
    const std::int64_t s_min = steep ? x_min : y_min;
    const std::int64_t s_max = steep ? x_max : y_max;
    const bool within = t_min <= -1 && t_max >= major + 1 && s_min <= std::min<std::int64_t>(0, minor) - 1
                        && s_max >= std::max<std::int64_t>(0, minor) + 1;
    if (within && major >= 3 && canvas.direct()) {
        unclipped_line(canvas, l);
        return true;
    }
    const auto pixel = [&](std::int64_t t, std::int64_t s) {
        if (s >= s_min && s <= s_max) {
            canvas.run(l.y(t, s), l.x(t, s), 1);
        }
    };
    l.ends(t_min, t_max, pixel);
    l.steps(t_min, t_max, [&](std::int64_t t, std::int64_t s, bool two) {
        pixel(t, s);
        if (two) {
            pixel(t, s + 1);
        }
    });
    return true;
}

void filled_ellipse(Canvas& canvas, Point c, double rx, double ry)
{
    if (!(rx > 0) || !(ry > 0)) {
        return;
    }
    const SDL_Rect& clip = canvas.clip();
    const double clip_bottom = static_cast<double>(clip.y) + clip.h;
    const double clip_right = static_cast<double>(clip.x) + clip.w;
    const auto first = static_cast<std::int64_t>(std::max<double>(clip.y, std::floor(c.y - ry) - 1));
    const auto end = static_cast<std::int64_t>(std::min(clip_bottom, std::ceil(c.y + ry) + 1));
    const auto left = std::int64_t{clip.x};
    const auto right = static_cast<std::int64_t>(clip_right);  // exclusive
    for (std::int64_t j = first; j < end; ++j) {
        const double t = (static_cast<double>(j) + 0.5 - c.y) / ry;
        const double t2 = t * t;
        if (!(t2 < 1)) {
            continue;
        }
        // The one test every pixel of the row is held to; the square root
        // only says where to ask it.
        const auto inside = [&](std::int64_t i) {
            const double u = (static_cast<double>(i) + 0.5 - c.x) / rx;
            return u * u + t2 < 1;
        };
        const double half = rx * std::sqrt(1 - t2);
        std::int64_t lo = static_cast<std::int64_t>(
            std::clamp(std::ceil(c.x - half - 0.5), static_cast<double>(left), clip_right));
        std::int64_t hi = static_cast<std::int64_t>(
            std::clamp(std::floor(c.x + half - 0.5), static_cast<double>(left) - 1, clip_right - 1));
        settle(lo, hi, left, right - 1, inside);
        if (lo <= hi) {
            canvas.run(j, lo, hi - lo + 1);
        }
    }
}

namespace {

constexpr std::array<agg::line_cap_e, 3> agg_caps{agg::butt_cap, agg::round_cap, agg::square_cap};
constexpr std::array<agg::line_join_e, 3> agg_joins{agg::miter_join_revert, agg::round_join,
                                                    agg::bevel_join};

}  // namespace

void paint(Canvas& canvas, const Path& path, const StrokeStyle* stroke, bool even_odd,
           bool antialias)
{
    agg::path_storage source = agg_path(path);
    if (stroke == nullptr) {
        cover(canvas, source, even_odd, antialias);
        return;
    }
    agg::conv_stroke<agg::path_storage> outline(source);
    outline.width(stroke->width);
    outline.line_cap(agg_caps.at(static_cast<std::size_t>(stroke->cap)));
    outline.line_join(agg_joins.at(static_cast<std::size_t>(stroke->join)));
    outline.miter_limit(4.0);
    // Round caps and joins within 1/256 px of the true curve.
    outline.approximation_scale(32.0);
    // The outline's parts overlap where the path turns: nonzero covers them once.
    cover(canvas, outline, false, antialias);
}

}  // namespace plexa::draw
