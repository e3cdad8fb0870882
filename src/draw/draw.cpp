// plexa.draw: lines, rectangles, circles, ellipses, arcs and polygons on any
// surface, antialiased or not. Geometry is built here in pixel coordinates (a
// point is the centre of its pixel, a rect its pixel squares); raster.cpp
// turns it into covered spans and blends them.
#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/arguments.hpp"
#include "plexa/sdl.hpp"
#include "raster.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <cmath>
#include <numbers>
#include <string_view>

namespace plexa::draw {
namespace {

// ---- arguments ----------------------------------------------------------------

double number(PyObject* obj, const char* what)
{
    // PyFloat_AsDouble takes floats and anything with __float__ or __index__, and it returns -1.0
    // on failure. PyErr_Occurred tells a real -1.0 apart from an error.
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        // Only a TypeError is reworded to name the argument. Other errors, such as an
        // OverflowError from an int too large for a double, pass through as raised.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, "%s must be a number", what);
        }
        throw PyErrOccurred{};
    }
    // NaN and the infinities are refused here, so every later comparison, sum and floor works on
    // finite values.
    if (!std::isfinite(value)) {
        raise_format(PyExc_ValueError, "%s must be finite", what);
    }
    return value;
}

// Positions and sizes: beyond 2^50 a pixel has no fractions left, and sums
// of such values must stay finite.
constexpr double coordinate_limit = 1125899906842624.0;

double coordinate(PyObject* obj, const char* what)
{
    const double value = number(obj, what);
    // Exactly plus or minus 2**50 passes. Anything beyond, such as 2**51, is refused before it can
    // take part in sums like a.x1 - width.
    if (std::abs(value) > coordinate_limit) {
        raise_format(PyExc_ValueError, "%s must be within +-2**50", what);
    }
    return value;
}

double not_negative(PyObject* obj, const char* what)
{
    // Goes through coordinate, so a width or radius is also finite and at most 2**50. -0.0 passes,
    // since it compares equal to 0.
    const double value = coordinate(obj, what);
    if (value < 0) {
        raise_format(PyExc_ValueError, "%s must be >= 0", what);
    }
    return value;
}

// A tuple of the sequence's items, held while their conversions run code.
Ref items_of(PyObject* obj, const char* what)
{
    // str and bytes are sequences too, but a string given as points is refused rather than read
    // character by character.
    if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) {
        raise_format(PyExc_TypeError, "%s must be a sequence", what);
    }
    // PySequence_Tuple copies the items into a new tuple that the Ref owns. Code run by the
    // conversions below therefore cannot change the sequence being read.
    Ref items = Ref::steal(PySequence_Tuple(obj));
    if (!items) {
        throw PyErrOccurred{};
    }
    return items;
}

// (x, y) as the centre of pixel (x, y).
Point point(PyObject* obj, const char* what)
{
    // A tuple cannot change while its items convert: it is read in place,
    // any other sequence through a copy.
    Ref items;
    PyObject* pair = obj;
    // Only an exact tuple is read in place. Tuple subclasses and lists go through the copy, so
    // pair is a plain tuple on both paths.
    if (!PyTuple_CheckExact(obj)) {
        if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) {
            raise_format(PyExc_TypeError, "%s must be a pair of numbers", what);
        }
        items = items_of(obj, what);
        pair = items.get();
    }
    // Both paths leave a real tuple in pair, so the unchecked size and item macros are valid here.
    if (PyTuple_GET_SIZE(pair) != 2) {
        raise_format(PyExc_TypeError, "%s must be a pair of numbers", what);
    }
    // Braced initialisation evaluates x before y, so the first bad coordinate is the one reported.
    // The +0.5 moves pixel (3, 4) to its centre (3.5, 4.5).
    return {coordinate(PyTuple_GET_ITEM(pair, 0), what) + 0.5,
            coordinate(PyTuple_GET_ITEM(pair, 1), what) + 0.5};
}

std::vector<Point> points(PyObject* obj, std::size_t at_least)
{
    // The copied tuple keeps every point object alive while each one converts.
    Ref items = items_of(obj, "points");
    const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
    // at_least is 2 for lines and 3 for polygon. Two points given to polygon raise ValueError
    // before any point converts.
    if (static_cast<std::size_t>(count) < at_least) {
        raise_format(PyExc_ValueError, "points must hold at least %d points",
                     static_cast<int>(at_least));
    }
    std::vector<Point> out;
    out.reserve(static_cast<std::size_t>(count));
    // Points convert in order, and the first bad one raises under the name "a point", before
    // anything is drawn.
    for (Py_ssize_t i = 0; i < count; ++i) {
        out.push_back(point(PyTuple_GET_ITEM(items.get(), i), "a point"));
    }
    return out;
}

// A rect's pixel squares, in doubles: [x0, x1) x [y0, y1).
struct Area {
    // Edges in pixel-boundary coordinates, with x1 >= x0 and y1 >= y0 as area() builds them.
    double x0, y0, x1, y1;
};

// A rectangle as every rect argument of the package is read (ints, floats
// floored); a negative size covers nothing.
Area area(PyObject* obj)
{
    // The rect comes back as ints, so every edge lies on a pixel boundary. (2, 3, -5, 4) gives x0
    // = x1 = 2, an area with no pixels.
    const SDL_Rect r = api::rect_argument(obj, "rect");
    const auto at = [](int v) { return static_cast<double>(v); };
    return {at(r.x), at(r.y), at(r.x) + std::max(r.w, 0), at(r.y) + std::max(r.h, 0)};
}

Cap cap_of(const char* name)
{
    // string_view compares text, not pointers, so any C string equal to a name matches. The match
    // is case-sensitive.
    constexpr std::array<std::pair<std::string_view, Cap>, 3> caps{
        {{"butt", Cap::butt}, {"round", Cap::round}, {"square", Cap::square}}};
    for (const auto& [text, cap] : caps) {
        if (text == name) {
            return cap;
        }
    }
    // Any other text, including "Round", is refused.
    raise(PyExc_ValueError, "cap must be 'butt', 'round' or 'square'");
}

Join join_of(const char* name)
{
    constexpr std::array<std::pair<std::string_view, Join>, 3> joins{
        {{"miter", Join::miter}, {"round", Join::round}, {"bevel", Join::bevel}}};
    for (const auto& [text, join] : joins) {
        if (text == name) {
            return join;
        }
    }
    raise(PyExc_ValueError, "join must be 'miter', 'round' or 'bevel'");
}

// ---- the surface ----------------------------------------------------------------

// Byte offset of a channel within a pixel: its mask must be one whole byte.
bool byte_of(Uint32 mask, int bytes, std::int8_t* out)
{
    // A zero mask means the channel is absent. The caller tests alpha for zero before calling, so
    // only a missing R, G or B mask fails here.
    if (mask == 0) {
        return false;
    }
    // The shift gives the byte inside the pixel value. With 0xFF0000 in a 4-byte pixel, the shift
    // is 16, which is value byte 2. That is memory byte 2 on little-endian and byte 4-1-2 = 1 on
    // big-endian.
    const int shift = std::countr_zero(mask);
    // Refuses masks that are not byte-aligned or not exactly 8 bits wide, such as 0x7C00 of a
    // 15-bit format (shift 10). It also refuses a byte beyond the pixel.
    if (shift % 8 != 0 || (mask >> shift) != 0xFF || shift / 8 >= bytes) {
        return false;
    }
    *out = static_cast<std::int8_t>(SDL_BYTEORDER == SDL_LIL_ENDIAN ? shift / 8
                                                                     : bytes - 1 - shift / 8);
    return true;
}

Canvas canvas_of(SDL_Surface* s, PyObject* color)
{
    std::array<Uint8, 4> rgba{};
    // On failure the Python exception is already set, and the throw carries it out.
    if (!api::color_to_rgba(color, rgba.data(), api::color_accept_all)) {
        throw PyErrOccurred{};
    }
    const kernels::Color c{rgba[0], rgba[1], rgba[2], rgba[3]};
    const SDL_PixelFormat* f = s->format;
    // Only 8-bit palettes are drawn on. 1-, 2- and 4-bit indexed formats pack several pixels into
    // one byte.
    if (SDL_ISPIXELFORMAT_INDEXED(f->format)) {
        if (f->BitsPerPixel != 8 || f->palette == nullptr) {
            raise(PyExc_ValueError, "cannot draw on a surface of fewer than 8 bits per pixel");
        }
        // As in the direct layouts below, -1 in the alpha field marks no alpha byte. That field is
        // only overwritten when Amask is nonzero.
        return Canvas(s, kernels::Layout{1, 0, 0, 0, -1}, Canvas::Kind::indexed, c);
    }
    const int bytes = f->BytesPerPixel;
    kernels::Layout layout{static_cast<std::int8_t>(bytes), 0, 0, 0, -1};
    // Only 3- and 4-byte pixels whose channels are whole bytes take the direct path. RGB565, for
    // example, fails the byte count and falls to the generic kind.
    const bool whole_bytes = (bytes == 3 || bytes == 4) && byte_of(f->Rmask, bytes, &layout.r)
                             && byte_of(f->Gmask, bytes, &layout.g)
                             && byte_of(f->Bmask, bytes, &layout.b)
                             && (f->Amask == 0 || byte_of(f->Amask, bytes, &layout.a));
    if (whole_bytes) {
        return Canvas(s, layout, Canvas::Kind::direct, c);
    }
    // The generic kind covers pixels of 1 to 4 bytes. Any other size is refused.
    if (bytes < 1 || bytes > 4) {
        raise(PyExc_ValueError, "cannot draw on this pixel format");
    }
    return Canvas(s, layout, Canvas::Kind::generic, c);
}

SDL_Surface* surface_of(PyObject* obj)
{
    // PyObject_TypeCheck also accepts subclasses of Surface.
    if (!PyObject_TypeCheck(obj, api::surface_type())) {
        raise(PyExc_TypeError, "surface must be a Surface");
    }
    SDL_Surface* s = as_surface(obj)->sdl_surface;
    // A Surface object whose SDL surface is null raises the package's base error instead of
    // drawing through a null pointer.
    if (s == nullptr) {
        raise(api::base_error(), "Surface is not initialized");
    }
    return s;
}

int clamped_int(double v)
{
    // Values at or below INT_MIN map to INT_MIN, and values above INT_MAX map to INT_MAX. Others
    // are floored: -0.5 gives -1, and 3.7 gives 3.
    if (!(v > INT_MIN)) {
        return INT_MIN;
    }
    if (v > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(std::floor(v));
}

// The one place a result rectangle is made: every value lies within the
// surface's clip rectangle or is an anchor clamped to int.
PyObject* result_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    // Narrowing to int is sound only because of the rule above. Every caller passes clipped
    // extents or clamped anchors.
    return api::rect_new(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                         static_cast<int>(h));
}

// What a drawing touched, or an empty rect at `anchor` when nothing.
PyObject* touched(const Canvas& canvas, Point anchor)
{
    const Box& b = canvas.touched();
    if (b.empty()) {
        // A line from (10, 20) that lies wholly off the surface returns Rect(10, 20, 0, 0).
        return result_rect(clamped_int(anchor.x), clamped_int(anchor.y), 0, 0);
    }
    return result_rect(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
}

// ---- geometry ---------------------------------------------------------------------

// Chords of at most 1/256 px from the curve, placed half outside it.
constexpr double curve_tolerance = 1.0 / 256;
// Caps the vertices of one curve. Very large radii then get coarser chords rather than unbounded
// memory.
constexpr int max_curve_points = 1 << 20;

struct CurveSteps {
    int count;
    // Slightly above 1, so that chords cross the true curve.
    double scale;  // radius of the vertices over the curve's
};

CurveSteps steps(double rx, double ry, double sweep)
{
    // Uses the larger radius, so the flatter side of an ellipse gets at least as many steps as it
    // needs.
    const double r = std::max(rx, ry);
    // A chord over angle t on radius r falls r(1 - cos(t/2)) inside the arc at its middle. Setting
    // that equal to the tolerance gives t. For r = 100, t is about 0.0177 rad, which is 356 steps
    // for a full turn. Radii at or below the tolerance use a quarter turn.
    double step = r > curve_tolerance ? 2 * std::acos(1 - curve_tolerance / r) : std::numbers::pi / 2;
    // At most pi/8 a step, so a full turn has at least 16 vertices, even for tiny radii.
    step = std::min(step, std::numbers::pi / 8);
    const double count = std::ceil(std::abs(sweep) / step);
    // A zero sweep still yields one step, and the count never exceeds 2**20.
    const int n = std::clamp(static_cast<int>(std::min(count, double{max_curve_points})), 1,
                             max_curve_points);
    // With half-step h, vertices at radius r*2/(1+cos h) put each chord's middle as far inside the
    // curve as its vertices lie outside. Thin errors then cancel, rather than every chord falling
    // short.
    return {n, 2 / (1 + std::cos(std::abs(sweep) / n / 2))};
}

// Points of an elliptic arc from angle a0 over `sweep` radians,
// counter-clockwise on screen (y grows downwards).
void add_arc(std::vector<Point>& out, Point c, double rx, double ry, double a0, double sweep,
             bool with_last = true)
{
    const CurveSteps s = steps(rx, ry, sweep);
    const double kx = rx * s.scale;
    const double ky = ry * s.scale;
    // Without with_last the final vertex is left out, for a caller that continues from that point
    // itself.
    const int last = with_last ? s.count : s.count - 1;
    for (int i = 0; i <= last; ++i) {
        // Dividing after multiplying makes i == count land exactly on a0 + sweep.
        const double t = a0 + sweep * i / s.count;
        // The ends sit on the curve itself.
        const bool end = i == 0 || i == s.count;
        // y is subtracted because screen y grows downwards, so growing angles turn
        // counter-clockwise as seen.
        out.push_back({c.x + (end ? rx : kx) * std::cos(t), c.y - (end ? ry : ky) * std::sin(t)});
    }
}

Contour ellipse_contour(Point c, double rx, double ry)
{
    Contour out;
    // A closed contour has no ends, so every vertex below uses the scaled radii.
    const CurveSteps s = steps(rx, ry, 2 * std::numbers::pi);
    out.points.reserve(static_cast<std::size_t>(s.count));
    // One rotation a step instead of a sine and cosine a vertex, set exact
    // again every 64 steps so the drift stays near the rounding of one.
    const double step = 2 * std::numbers::pi / s.count;
    // The cosine and sine of one step form a rotation that carries (u, v) to the next vertex's
    // direction.
    const double turn_cos = std::cos(step);
    const double turn_sin = std::sin(step);
    double u = 1;
    double v = 0;
    for (int i = 0; i < s.count; ++i) {
        // Every 64th vertex restarts from exact cos and sin, so rounding errors from the repeated
        // rotation cannot build up across thousands of steps.
        if (i % 64 == 0) {
            const double t = 2 * std::numbers::pi * i / s.count;
            u = std::cos(t);
            v = std::sin(t);
        }
        out.points.push_back({c.x + rx * s.scale * u, c.y - ry * s.scale * v});
        // The old u is kept aside, since v needs it after u changes.
        const double next_u = u * turn_cos - v * turn_sin;
        v = u * turn_sin + v * turn_cos;
        u = next_u;
    }
    return out;
}

Contour rounded_rect_contour(Area a, double r)
{
    // The radius is clamped to half the shorter side. A 10 x 4 rect asked for radius 5 gets r = 2,
    // so its short ends become semicircles.
    r = std::min({r, (a.x1 - a.x0) / 2, (a.y1 - a.y0) / 2});
    Contour out;
    // Taken for radius 0, and also for an empty area, where the clamp drives r to 0 or below.
    if (r <= 0) {
        out.points = {{a.x0, a.y0}, {a.x1, a.y0}, {a.x1, a.y1}, {a.x0, a.y1}};
        return out;
    }
    constexpr double quarter = std::numbers::pi / 2;
    // Four quarter arcs are added counter-clockwise, starting at the top-right corner. The
    // straight edges come from joining each arc's end to the next arc's start.
    add_arc(out.points, {a.x1 - r, a.y0 + r}, r, r, 0, quarter);
    add_arc(out.points, {a.x0 + r, a.y0 + r}, r, r, quarter, quarter);
    add_arc(out.points, {a.x0 + r, a.y1 - r}, r, r, 2 * quarter, quarter);
    add_arc(out.points, {a.x1 - r, a.y1 - r}, r, r, 3 * quarter, quarter);
    return out;
}

// A stroke of a path whose points all coincide: a square or a disc of the
// stroke's width (a butt cap has nothing to draw).
Path dot(Point p, const StrokeStyle& style)
{
    const double h = style.width / 2;
    if (style.cap == Cap::square) {
        // An axis-aligned square of side width, centred on the point.
        return {Contour{{{p.x - h, p.y - h}, {p.x + h, p.y - h}, {p.x + h, p.y + h}, {p.x - h, p.y + h}}}};
    }
    if (style.cap == Cap::round) {
        return {ellipse_contour(p, h, h)};
    }
    // A butt cap on a zero-length path covers nothing, so the path is empty.
    return {};
}

bool all_equal(const std::vector<Point>& pts)
{
    // Exact comparison: points that differ by any fraction give a real segment with a direction.
    return std::all_of(pts.begin(), pts.end(),
                       [&](const Point& p) { return p.x == pts[0].x && p.y == pts[0].y; });
}

PyObject* stroke_points(SDL_Surface* s, PyObject* color, std::vector<Point> pts, bool closed,
                        const StrokeStyle& style, bool antialias)
{
    // Taken before pts is moved. Subtracting 0.5 undoes the pixel-centre shift, so the empty
    // result sits at the first point's pixel.
    const Point anchor{pts[0].x - 0.5, pts[0].y - 0.5};
    Canvas canvas = canvas_of(s, color);
    const PixelAccess access(s, api::base_error());
    // Width 0 paints nothing but still returns the empty rect at the anchor.
    if (style.width > 0) {
        // When every point coincides the stroke has no direction, so a dot of the cap's shape
        // stands in for it.
        if (all_equal(pts)) {
            paint(canvas, dot(pts[0], style), nullptr, false, antialias);
        } else {
            paint(canvas, {Contour{std::move(pts), closed}}, &style, false, antialias);
        }
    }
    return touched(canvas, anchor);
}

// ---- functions ----------------------------------------------------------------------

PyDoc_STRVAR(line_doc,
    "line(surface, color, start, end, width=1, *, antialias=True, cap='square')\n--\n\n"
    "Draw a line from the centre of pixel start to the centre of pixel end,\n"
    "covering what lies within width / 2 of it, with caps 'butt', 'round' or\n"
    "'square'; return the rect of the pixels it touched.");

// A str argument as UTF-8, as the interpreter's "s" format takes it.
const char* text_argument(PyObject* obj, const char* function, const char* what)
{
    // Matches the interpreter's own message for the "s" format.
    if (!PyUnicode_Check(obj)) {
        raise_format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", function, what,
                     Py_TYPE(obj)->tp_name);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    // A shorter strlen means an embedded NUL, which would silently cut the name when compared as a
    // C string.
    if (std::strlen(text) != static_cast<std::size_t>(size)) {
        raise(PyExc_ValueError, "embedded null character");
    }
    return text;
}

// Called for every line of a game's frame: arguments by the fast protocol.
PyObject* draw_line(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    static constexpr std::array<const char*, 7> names{"surface", "color", "start", "end", "width",
                                                      "antialias", "cap"};
    std::array<PyObject*, names.size()> given{};
    fast_arguments("line", args, nargs, kwnames, names, 5, 4, given);
    // Optional arguments that were not given stay null, and the checks below pick their defaults.
    const auto [surface, color, start, end, width_obj, antialias_obj, cap_obj] = given;
    const bool antialias = truth_argument(antialias_obj, true);
    // Arguments are checked in the order antialias, cap, width, start, end, surface, so the first
    // of these that is bad is the one reported.
    const char* cap = cap_obj != nullptr ? text_argument(cap_obj, "line", "cap") : "square";
    const StrokeStyle style{width_obj != nullptr ? not_negative(width_obj, "width") : 1.0,
                            cap_of(cap), Join::miter};
    const Point from = point(start, "start");
    const Point to = point(end, "end");
    SDL_Surface* s = surface_of(surface);
    // Aliased width-1 lines with square caps try thin_line first. If it returns false, the general
    // stroke below draws the line instead, with a fresh canvas.
    if (style.width == 1 && style.cap == Cap::square) {
        Canvas canvas = canvas_of(s, color);
        // With antialias requested but no antialiasing on this canvas, the thin-line path is used
        // all the same.
        if (!antialias || !canvas.antialiasing()) {
            const PixelAccess access(s, api::base_error());
            if (thin_line(canvas, from, to)) {
                return touched(canvas, {from.x - 0.5, from.y - 0.5});
            }
        }
    }
    return stroke_points(s, color, {from, to}, false, style, antialias);
}

PyDoc_STRVAR(lines_doc,
    "lines(surface, color, points, *, closed=False, width=1, antialias=True, cap='square', join='miter')\n--\n\n"
    "Draw a line through the centres of the pixels in points (joining the\n"
    "last to the first when closed), with joins 'miter' (up to 4 times the\n"
    "width, bevelled beyond), 'round' or 'bevel'; return the rect touched.");

PyObject* draw_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"surface", "color", "points", "closed", "width",
                                     "antialias", "cap", "join", nullptr};
    PyObject *surface = nullptr, *color = nullptr, *points_obj = nullptr, *width_obj = nullptr;
    int closed = 0;
    int antialias = 1;
    const char* cap = "square";
    const char* join = "miter";
    // After the bar, the dollar makes closed, width, antialias, cap and join keyword-only. p turns
    // them to truth values, and s converts cap and join to UTF-8 text.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$pOpss:lines", const_cast<char**>(keywords),
                                     &surface, &color, &points_obj, &closed, &width_obj,
                                     &antialias, &cap, &join)) {
        throw PyErrOccurred{};
    }
    // Cap and join names are checked before the points convert.
    const StrokeStyle style{width_obj != nullptr ? not_negative(width_obj, "width") : 1.0,
                            cap_of(cap), join_of(join)};
    std::vector<Point> pts = points(points_obj, 2);
    return stroke_points(surface_of(surface), color, std::move(pts), closed != 0, style,
                         antialias != 0);
}

PyDoc_STRVAR(polygon_doc,
    "polygon(surface, color, points, width=0, *, antialias=True, even_odd=False)\n--\n\n"
    "Fill the polygon through the centres of the pixels in points (nonzero\n"
    "winding, or even-odd), or with width > 0 draw its outline with mitred\n"
    "joins; return the rect touched.");

PyObject* draw_polygon(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"surface", "color", "points", "width", "antialias",
                                     "even_odd", nullptr};
    PyObject *surface = nullptr, *color = nullptr, *points_obj = nullptr, *width_obj = nullptr;
    int antialias = 1;
    int even_odd = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|O$pp:polygon", const_cast<char**>(keywords),
                                     &surface, &color, &points_obj, &width_obj, &antialias,
                                     &even_odd)) {
        throw PyErrOccurred{};
    }
    // The default width of 0 fills the polygon instead of outlining it.
    const double width = width_obj != nullptr ? not_negative(width_obj, "width") : 0.0;
    std::vector<Point> pts = points(points_obj, 3);
    SDL_Surface* s = surface_of(surface);
    if (width > 0) {
        // A closed outline has no ends, so the square cap only matters for the dot drawn when all
        // points coincide.
        return stroke_points(s, color, std::move(pts), true, {width, Cap::square, Join::miter},
                             antialias != 0);
    }
    Canvas canvas = canvas_of(s, color);
    const PixelAccess access(s, api::base_error());
    const Point anchor{pts[0].x - 0.5, pts[0].y - 0.5};
    // false selects nonzero winding, so a self-crossing star is filled solid. even_odd leaves its
    // centre empty.
    paint(canvas, {Contour{std::move(pts), true}}, nullptr, even_odd != 0, antialias != 0);
    return touched(canvas, anchor);
}

// A band of `width` inside the outline given by outer (closed contours),
// with inner its inside edge; width 0, or one reaching the middle, fills.
PyObject* fill_band(SDL_Surface* s, PyObject* color, Contour outer, Contour inner, bool band,
                    bool antialias, Point anchor)
{
    Canvas canvas = canvas_of(s, color);
    const PixelAccess access(s, api::base_error());
    Path path{std::move(outer)};
    // The inner contour is only added for a real band. Filling with even-odd (the true below) then
    // paints just the region between the two contours, whatever direction each runs.
    if (band) {
        path.push_back(std::move(inner));
    }
    paint(canvas, path, nullptr, true, antialias);
    return touched(canvas, anchor);
}

PyDoc_STRVAR(rect_doc,
    "rect(surface, color, rect, width=0, *, radius=0, antialias=True)\n--\n\n"
    "Fill the pixels of rect, or with width > 0 the band of that width just\n"
    "inside it; radius rounds the corners. Return the rect touched.");

PyObject* draw_rect(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"surface", "color", "rect", "width", "radius", "antialias",
                                     nullptr};
    PyObject *surface = nullptr, *color = nullptr, *rect_obj = nullptr, *width_obj = nullptr;
    PyObject* radius_obj = nullptr;
    int antialias = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|O$Op:rect", const_cast<char**>(keywords),
                                     &surface, &color, &rect_obj, &width_obj, &radius_obj,
                                     &antialias)) {
        throw PyErrOccurred{};
    }
    const Area a = area(rect_obj);
    const double width = width_obj != nullptr ? not_negative(width_obj, "width") : 0.0;
    const double radius = radius_obj != nullptr ? not_negative(radius_obj, "radius") : 0.0;
    SDL_Surface* s = surface_of(surface);
    const Point anchor{a.x0, a.y0};
    // Half the shorter side, the widest a band can be before it meets itself.
    const double half = std::min(a.x1 - a.x0, a.y1 - a.y0) / 2;
    // Only a width below that half leaves a hole. A 10 x 6 rect with width 3 has half = 3, so it
    // is filled whole.
    const bool band = width > 0 && width < half;
    // Whole-pixel widths without rounding need no coverage, just exact pixel boxes.
    if (radius == 0 && width == std::floor(width)) {
        // Whole pixel squares: the kernels' fills, the same with or without
        // antialiasing.
        Canvas canvas = canvas_of(s, color);
        const PixelAccess access(s, api::base_error());
        const auto box = [](double x0, double y0, double x1, double y1) {
            // Pixel squares within the rect: any double here is a whole number.
            const auto i = [](double v) {
                // Every value is a whole number. Clamping to plus or minus 9e15 keeps it inside
                // int64 and below 2**53, where doubles are still exact integers.
                return static_cast<std::int64_t>(std::clamp(v, -9.0e15, 9.0e15));
            };
            return Box{i(x0), i(y0), i(x1), i(y1)};
        };
        if (!band) {
            canvas.box(box(a.x0, a.y0, a.x1, a.y1));
        } else {
            // First come the full-width top and bottom strips, then the left and right strips
            // between them. The four never overlap, so no pixel is blended twice with a
            // translucent colour.
            canvas.box(box(a.x0, a.y0, a.x1, a.y0 + width));
            canvas.box(box(a.x0, a.y1 - width, a.x1, a.y1));
            canvas.box(box(a.x0, a.y0 + width, a.x0 + width, a.y1 - width));
            canvas.box(box(a.x1 - width, a.y0 + width, a.x1, a.y1 - width));
        }
        return touched(canvas, anchor);
    }
    // Rounded or fractional widths go through contours. The inner rect is inset by width, and its
    // radius is cut by the same amount, so the band keeps one width around the corners.
    return fill_band(s, color, rounded_rect_contour(a, radius),
                     rounded_rect_contour({a.x0 + width, a.y0 + width, a.x1 - width, a.y1 - width},
                                          std::max(radius - width, 0.0)),
                     band, antialias != 0, anchor);
}

PyDoc_STRVAR(circle_doc,
    "circle(surface, color, center, radius, width=0, *, antialias=True)\n--\n\n"
    "Fill the disc of radius around the centre of pixel center, or with\n"
    "width > 0 the ring of that width just inside its edge; return the rect\n"
    "touched.");

// An ellipse, or with a band the part of it outside the ellipse width less
// wide; aliased fills without a band go row by row from the equation.
PyObject* fill_ellipse(SDL_Surface* s, PyObject* color, Point c, double rx, double ry,
                       double width, bool antialias, Point anchor)
{
    // The band needs width below the smaller radius. Otherwise the inner ellipse would vanish or
    // invert, so the whole ellipse is filled.
    const bool band = width > 0 && width < std::min(rx, ry);
    if (!band) {
        Canvas canvas = canvas_of(s, color);
        // Without antialiasing the row-by-row fill is used, and it is the only path here that
        // skips building a contour.
        if (!antialias || !canvas.antialiasing()) {
            const PixelAccess access(s, api::base_error());
            filled_ellipse(canvas, c, rx, ry);
            return touched(canvas, anchor);
        }
    }
    return fill_band(s, color, ellipse_contour(c, rx, ry),
                     band ? ellipse_contour(c, rx - width, ry - width) : Contour{}, band, antialias,
                     anchor);
}

// Called for every ball of a game's frame: arguments by the fast protocol.
PyObject* draw_circle(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames)
{
    static constexpr std::array<const char*, 6> names{"surface", "color", "center", "radius",
                                                      "width", "antialias"};
    std::array<PyObject*, names.size()> given{};
    fast_arguments("circle", args, nargs, kwnames, names, 5, 4, given);
    const auto [surface, color, center_obj, radius_obj, width_obj, antialias_obj] = given;
    const bool antialias = truth_argument(antialias_obj, true);
    const Point c = point(center_obj, "center");
    const double r = not_negative(radius_obj, "radius");
    const double width = width_obj != nullptr ? not_negative(width_obj, "width") : 0.0;
    // The anchor undoes the +0.5 on the centre, so a circle drawn wholly off the surface returns
    // an empty rect at center.
    return fill_ellipse(surface_of(surface), color, c, r, r, width, antialias,
                        {c.x - 0.5, c.y - 0.5});
}

PyDoc_STRVAR(ellipse_doc,
    "ellipse(surface, color, rect, width=0, *, antialias=True)\n--\n\n"
    "Fill the ellipse that fits rect, or with width > 0 the band between it\n"
    "and the ellipse whose radii are width less; return the rect touched.");

PyObject* draw_ellipse(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"surface", "color", "rect", "width", "antialias", nullptr};
    PyObject *surface = nullptr, *color = nullptr, *rect_obj = nullptr, *width_obj = nullptr;
    int antialias = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|O$p:ellipse", const_cast<char**>(keywords),
                                     &surface, &color, &rect_obj, &width_obj, &antialias)) {
        throw PyErrOccurred{};
    }
    const Area a = area(rect_obj);
    const double width = width_obj != nullptr ? not_negative(width_obj, "width") : 0.0;
    SDL_Surface* s = surface_of(surface);
    // The centre and radii are in edge coordinates. Rect (0, 0, 10, 6) gives c = (5, 3), rx = 5
    // and ry = 3, with no pixel-centre shift.
    const Point c{(a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2};
    const double rx = (a.x1 - a.x0) / 2;
    const double ry = (a.y1 - a.y0) / 2;
    return fill_ellipse(s, color, c, rx, ry, width, antialias != 0, {a.x0, a.y0});
}

PyDoc_STRVAR(arc_doc,
    "arc(surface, color, rect, start_angle, stop_angle, width=1, *, antialias=True)\n--\n\n"
    "Draw the part of the ellipse band of ellipse() from start_angle to\n"
    "stop_angle (degrees, counter-clockwise from +x); width 0 fills the\n"
    "sector. Return the rect touched.");

PyObject* draw_arc(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"surface", "color", "rect", "start_angle", "stop_angle",
                                     "width", "antialias", nullptr};
    PyObject *surface = nullptr, *color = nullptr, *rect_obj = nullptr, *start_obj = nullptr;
    PyObject *stop_obj = nullptr, *width_obj = nullptr;
    int antialias = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO|O$p:arc", const_cast<char**>(keywords),
                                     &surface, &color, &rect_obj, &start_obj, &stop_obj,
                                     &width_obj, &antialias)) {
        throw PyErrOccurred{};
    }
    const Area a = area(rect_obj);
    // Angles only need to be finite, not within the coordinate limit.
    const double start = number(start_obj, "start_angle");
    const double stop = number(stop_obj, "stop_angle");
    const double width = width_obj != nullptr ? not_negative(width_obj, "width") : 1.0;
    SDL_Surface* s = surface_of(surface);
    const Point c{(a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2};
    const double rx = (a.x1 - a.x0) / 2;
    const double ry = (a.y1 - a.y0) / 2;
    const Point anchor{a.x0, a.y0};
    const bool band = width > 0 && width < std::min(rx, ry);
    // The sweep counter-clockwise from start to stop, a full turn at most.
    double sweep = stop - start;
    // Sweeps already in [0, 360) stay as they are. Start 350 and stop 10 give -340, then 20. Start
    // 0 and stop 720 give 0 after fmod, which becomes 360 because the angles differ.
    if (sweep < 0 || sweep >= 360) {
        sweep = std::fmod(sweep, 360.0);
        if (sweep < 0) {
            sweep += 360;
        }
        if (sweep == 0 && stop != start) {
            sweep = 360;
        }
    }
    // Equal angles draw nothing. The canvas is still made, so a bad colour or surface format
    // raises all the same.
    if (sweep == 0) {
        Canvas canvas = canvas_of(s, color);
        return touched(canvas, anchor);
    }
    // A full turn is drawn like ellipse(), as a closed ring or a filled ellipse.
    if (sweep >= 360) {
        return fill_band(s, color, ellipse_contour(c, rx, ry),
                         ellipse_contour(c, rx - width, ry - width), band, antialias != 0, anchor);
    }
    // start is reduced mod 360 before the conversion to radians, which keeps the sine and cosine
    // arguments small.
    const double a0 = std::fmod(start, 360.0) * std::numbers::pi / 180;
    const double da = sweep * std::numbers::pi / 180;
    Contour outline;
    // The outer arc runs counter-clockwise. A band then comes back along the inner arc in reverse,
    // and a sector closes through the centre, so either way the result is one closed outline.
    add_arc(outline.points, c, rx, ry, a0, da);
    if (band) {
        add_arc(outline.points, c, rx - width, ry - width, a0 + da, -da);
    } else {
        outline.points.push_back(c);
    }
    Canvas canvas = canvas_of(s, color);
    const PixelAccess access(s, api::base_error());
    // false selects nonzero winding for the single outline.
    paint(canvas, {std::move(outline)}, nullptr, false, antialias != 0);
    return touched(canvas, anchor);
}

// line and circle use the vectorcall protocol, and the rest parse a tuple and a dict.
PyMethodDef draw_methods[] = {
    {"line", as_pycfunction(method_fastcall<draw_line>), METH_FASTCALL | METH_KEYWORDS, line_doc},
    {"lines", as_pycfunction(method_kwargs<draw_lines>), METH_VARARGS | METH_KEYWORDS, lines_doc},
    {"rect", as_pycfunction(method_kwargs<draw_rect>), METH_VARARGS | METH_KEYWORDS, rect_doc},
    {"circle", as_pycfunction(method_fastcall<draw_circle>), METH_FASTCALL | METH_KEYWORDS,
     circle_doc},
    {"ellipse", as_pycfunction(method_kwargs<draw_ellipse>), METH_VARARGS | METH_KEYWORDS,
     ellipse_doc},
    {"arc", as_pycfunction(method_kwargs<draw_arc>), METH_VARARGS | METH_KEYWORDS, arc_doc},
    {"polygon", as_pycfunction(method_kwargs<draw_polygon>), METH_VARARGS | METH_KEYWORDS,
     polygon_doc},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 gives the module no per-module state, so it cannot be re-initialised in
// sub-interpreters.
PyModuleDef draw_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "draw",
    .m_doc = "Antialiased shapes on surfaces.",
    .m_size = -1,
    .m_methods = draw_methods,
};

}  // namespace
}  // namespace plexa::draw

PyMODINIT_FUNC PyInit_draw() noexcept
{
    using namespace plexa;
    // The C tables of the base, color, rect and surface modules must be loaded before any function
    // here can run.
    if (!import_tables({&api::base_table, &api::color_table, &api::rect_table,
                        &api::surface_table})) {
        return nullptr;
    }
    return PyModule_Create2(&draw::draw_module, 1013);
}
