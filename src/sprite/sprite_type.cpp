// The Sprite type: an image with a float position, turned, scaled, flipped
// and faded when it is drawn. Python subclasses add update(dt) and their
// own attributes.
#include "plexa/api/base.hpp"
#include "plexa/api/mask.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/resample.hpp"
#include "sprite_private.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

namespace plexa::sprite {

// ---- arguments ----------------------------------------------------------

namespace {

// Pairs a Rect point name with where that point lies as fractions of the image's width and height;
// world_map multiplies them by the current image size.
struct AnchorName {
    const char* name;
    double fx, fy;
};

// The position of each entry is the value stored in a sprite's anchor field, so reordering the
// table changes what stored anchors mean. For example, "midbottom" is index 7, and on a 40x20
// image it resolves to pixel (20, 20).
constexpr std::array<AnchorName, 9> anchor_names{{
    {"topleft", 0, 0}, {"midtop", 0.5, 0}, {"topright", 1, 0},
    {"midleft", 0, 0.5}, {"center", 0.5, 0.5}, {"midright", 1, 0.5},
    {"bottomleft", 0, 1}, {"midbottom", 0.5, 1}, {"bottomright", 1, 1},
}};

// This pins the default anchor set in sprite_new to the "center" entry, so a reordered table fails
// to compile instead of silently moving every new sprite's anchor.
static_assert(std::string_view{anchor_names[center_anchor].name} == "center");

}  // namespace

// Converts anything with a number protocol through PyFloat_AsDouble, which accepts floats, ints
// and objects with __float__ or __index__. Every failure is reported under the caller's label in
// what, so messages name the attribute being set.
double finite_number(PyObject* obj, const char* what)
{
    // Objects with no numeric slots at all, such as a list or None, are rejected here with a
    // message naming their type.
    if (!PyFloat_Check(obj) && !PyLong_Check(obj) && !PyIndex_Check(obj)
        && Py_TYPE(obj)->tp_as_number == nullptr) {
        raise_format(PyExc_TypeError, "%s must be a number, not %.100s", what, Py_TYPE(obj)->tp_name);
    }
    const double value = PyFloat_AsDouble(obj);
    // A result of -1.0 is a legitimate value, so it counts as a failure only when an exception is
    // also pending.
    if (value == -1.0 && PyErr_Occurred()) {
        // An int too large for a double, such as 10**400, overflows during conversion. It is
        // reported as "not finite", the same as float('inf').
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            raise_format(PyExc_ValueError, "%s must be finite", what);
        }
        throw PyErrOccurred{};
    }
    // float('inf') and float('nan') convert without error, so they have to be rejected here
    // explicitly.
    if (!std::isfinite(value)) {
        raise_format(PyExc_ValueError, "%s must be finite", what);
    }
    return value;
}

// Strings and bytes are sequences, so without this check "ab" would be read as two items and fail
// with a less useful error.
void finite_pair(PyObject* obj, const char* what, double& first, double& second)
{
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        raise_format(PyExc_TypeError, "%s must be a pair of numbers", what);
    }
    // PySequence_Fast yields a list or tuple, or fails on non-iterables; its empty message is
    // cleared below and replaced with the pair error.
    Ref seq = Ref::steal(PySequence_Fast(obj, ""));
    if (!seq || PySequence_Fast_GET_SIZE(seq.get()) != 2) {
        PyErr_Clear();
        raise_format(PyExc_TypeError, "%s must be a pair of numbers", what);
    }
    // Held: reading the items may run Python code that changes a list.
    Ref a = Ref::take(PySequence_Fast_GET_ITEM(seq.get(), 0));
    Ref b = Ref::take(PySequence_Fast_GET_ITEM(seq.get(), 1));
    // Both items are converted into locals first, so first and second are written only when both
    // succeed. Callers such as sprite_init pass s->x and s->y directly, so position=(1, "a")
    // leaves both coordinates unchanged.
    const double x = finite_number(a.get(), what);
    const double y = finite_number(b.get(), what);
    first = x;
    second = y;
}

// Returns the table index for a point name and leaves ax and ay untouched, or returns -1 after
// filling ax and ay from an (x, y) pair in image pixels. Names must match exactly, so "Center" is
// rejected.
int anchor_argument(PyObject* obj, const char* what, double& ax, double& ay)
{
    if (PyUnicode_Check(obj)) {
        // PyUnicode_AsUTF8 can fail, for example on a string holding lone surrogates; that pending
        // error is passed through.
        const char* name = PyUnicode_AsUTF8(obj);
        if (name == nullptr) {
            throw PyErrOccurred{};
        }
        for (std::size_t i = 0; i < anchor_names.size(); ++i) {
            if (std::strcmp(anchor_names[i].name, name) == 0) {
                return static_cast<int>(i);
            }
        }
        raise_format(PyExc_ValueError,
                     "unknown %s %R: a Rect point name (\"topleft\", \"center\", \"midbottom\", ...) or an (x, y) point",
                     what, obj);
    }
    finite_pair(obj, what, ax, ay);
    return -1;
}

// Expects a table index from 0 to 8; the -1 used for point anchors must not reach here, and
// world_map tests anchor >= 0 before calling.
void anchor_fractions(int anchor, double& fx, double& fy) noexcept
{
    const AnchorName& a = anchor_names.at(static_cast<std::size_t>(anchor));
    fx = a.fx;
    fy = a.fy;
}

// The inverse of anchor_argument: a named anchor reads back as its name, and a point anchor reads
// back as an (x, y) float tuple.
PyObject* anchor_value(int anchor, double ax, double ay)
{
    if (anchor >= 0) {
        return require(PyUnicode_FromString(anchor_names.at(static_cast<std::size_t>(anchor)).name));
    }
    return require(Py_BuildValue("(dd)", ax, ay));
}

// ---- geometry -----------------------------------------------------------

Box Box::clip(const Box& o) const noexcept
{
    // Intersection of two half-open boxes. {0,0,10,10} clipped by {5,5,10,10} gives {5,5,5,5};
    // clipped by {20,0,5,5} it gives x0=20 and x1=10, so the result is {20,0,0,0}, empty but
    // keeping its corner.
    const std::int64_t x0 = std::max(x, o.x);
    const std::int64_t y0 = std::max(y, o.y);
    const std::int64_t x1 = std::min(x + w, o.x + o.w);
    const std::int64_t y1 = std::min(y + h, o.y + o.h);
    if (x1 <= x0 || y1 <= y0) {
        return Box{x0, y0, 0, 0};
    }
    return Box{x0, y0, x1 - x0, y1 - y0};
}

// Bounding box of both boxes. Empty boxes are skipped, so a zero-size box far away does not
// stretch the union. {0,0,2,2} joined with {5,5,1,1} gives {0,0,6,6}.
Box Box::join(const Box& o) const noexcept
{
    if (o.empty()) {
        return *this;
    }
    if (empty()) {
        return o;
    }
    const std::int64_t x0 = std::min(x, o.x);
    const std::int64_t y0 = std::min(y, o.y);
    return Box{x0, y0, std::max(x + w, o.x + o.w) - x0, std::max(y + h, o.y + o.h) - y0};
}

// A sprite with image None stores nullptr (see set_image), so this returns null for "nothing to
// draw".
SDL_Surface* image_surface(PyObject* image) noexcept
{
    if (image == nullptr) {
        return nullptr;
    }
    return as_surface(image)->sdl_surface;
}

namespace {

// cos and sin of an angle in degrees, exact for quarter turns so that an
// unturned or quarter-turned sprite keeps whole-pixel positions.
void turn(double degrees, double& c, double& s) noexcept
{
    // Angle 0 is handled before fmod, which is the common case for unturned sprites.
    if (degrees == 0) {
        c = 1;
        s = 0;
        return;
    }
    // fmod keeps the sign and bounds the value inside (-360, 360), so the quarter count cast to
    // long below stays small. For example, 450 reduces to 90, and 720 reduces to 0.
    const double reduced = std::fmod(degrees, 360.0);
    if (reduced == 0) {
        c = 1;
        s = 0;
        return;
    }
    const double quarters = reduced / 90;
    if (quarters == std::floor(quarters)) {
        static constexpr double cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        // The double modulo folds negative quarters: -90 gives quarters -1 and q = (-1 % 4 + 4) %
        // 4 = 3, which is (cos, sin) = (0, -1).
        const auto q = static_cast<int>((static_cast<long>(quarters) % 4 + 4) % 4);
        c = cs[q][0];
        s = cs[q][1];
        return;
    }
    const double t = reduced * M_PI / 180;
    c = std::cos(t);
    s = std::sin(t);
}

// Whole pixels from a float coordinate, kept inside a range where the
// arithmetic that follows cannot overflow.
std::int64_t whole(double v) noexcept
{
    // The limit is below the int64 maximum of about 9.22e18, so the cast is defined. NaN is mapped
    // to 0 first because clamp would pass NaN through, and converting NaN to an integer is
    // undefined.
    constexpr double limit = 4.0e18;
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(v, -limit, limit));
}

}  // namespace

// Builds the map from image pixels to world pixels. With no flip or turn, a 10x20 image, anchor
// "center" (5, 10) and position (100, 50), the result is a=d=1, b=c=0, tx=95, ty=40, so the
// image's top-left corner lands at (95, 40).
Affine2 world_map(const SpriteObject* s, int w, int h) noexcept
{
    double c = 1;
    double sn = 0;
    turn(s->angle, c, sn);
    double ax = s->anchor_x;
    double ay = s->anchor_y;
    // Named anchors are resolved against the image size on every call, so a sprite whose image
    // changes size stays centred. Point anchors keep their fixed pixel coordinates.
    if (s->anchor >= 0) {
        double fx = 0;
        double fy = 0;
        anchor_fractions(s->anchor, fx, fy);
        ax = fx * w;
        ay = fy * h;
    }
    // The image's pixel u lands at flipped u' = fu u + ou, then scaled about
    // the anchor and turned counter-clockwise on screen (y down).
    const double fu = s->flip_x ? -1 : 1;
    const double fv = s->flip_y ? -1 : 1;
    // The anchor is subtracted after flipping, so it is measured in the mirrored image. With
    // flip_x and anchor "topleft", the image's right edge (u = w) is the column placed at
    // position.
    const double ou = (s->flip_x ? w : 0) - ax;
    const double ov = (s->flip_y ? h : 0) - ay;
    Affine2 m;
    m.a = c * s->sx * fu;
    m.b = sn * s->sy * fv;
    m.c = -sn * s->sx * fu;
    m.d = c * s->sy * fv;
    // The translation is the flipped, anchor-relative offset, scaled, turned, and then moved to
    // the sprite's position.
    m.tx = c * s->sx * ou + sn * s->sy * ov + s->x;
    m.ty = -sn * s->sx * ou + c * s->sy * ov + s->y;
    return m;
}

// Finds the whole-pixel rect whose pixel centres the mapped image reaches. For a translation by
// 2.3 with w=10: nearest sampling gives x 2, width 10; smooth sampling gives x 2, width 11,
// because of the extra half-pixel fringe.
Box cover_box(const Affine2& m, int w, int h, bool smooth) noexcept
{
    // The 1e18 bound keeps the int64 casts below in range; larger or fractional translations take
    // the general path.
    if (m.is_translation() && m.tx == std::floor(m.tx) && m.ty == std::floor(m.ty) && std::abs(m.tx) < 1e18
        && std::abs(m.ty) < 1e18) {
        // Whole pixels: exactly the image's own rect (what the sums below give).
        return Box{static_cast<std::int64_t>(m.tx), static_cast<std::int64_t>(m.ty), w, h};
    }
    // Bilinear sampling lends colour to pixels whose centres lie within half
    // a source pixel beyond the edges; nearest only to those inside.
    const double e = smooth ? 0.5 : 0.0;
    // The map is affine, so the four corners of the widened image rectangle bound every point it
    // covers.
    const double us[2] = {-e, w + e};
    const double vs[2] = {-e, h + e};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const double u : us) {
        for (const double v : vs) {
            const double px = m.a * u + m.b * v + m.tx;
            const double py = m.c * u + m.d * v + m.ty;
            x0 = std::min(x0, px);
            x1 = std::max(x1, px);
            y0 = std::min(y0, py);
            y1 = std::max(y1, py);
        }
    }
    Box b;
    if (smooth) {
        // Centres strictly inside: first i with i + 0.5 > x0.
        b.x = whole(std::floor(x0 - 0.5)) + 1;
        b.y = whole(std::floor(y0 - 0.5)) + 1;
    } else {
        // Nearest sampling counts a centre lying exactly on the edge: for x0 = 2.5, ceil(2.0) = 2,
        // so pixel 2 is included.
        b.x = whole(std::ceil(x0 - 0.5));
        b.y = whole(std::ceil(y0 - 0.5));
    }
    // The end is exclusive: for x1 = 12.5, ceil(12.0) = 12, so pixels up to 11 are covered and
    // pixel 12, whose centre is 12.5, is not.
    b.w = whole(std::ceil(x1 - 0.5)) - b.x;
    b.h = whole(std::ceil(y1 - 0.5)) - b.y;
    // NaN coordinates fail both comparisons, so they collapse to an empty box here, as a reversed
    // extent does.
    if (!(x0 <= x1 && y0 <= y1) || b.w < 0 || b.h < 0) {
        b.w = 0;
        b.h = 0;
    }
    return b;
}

namespace {

// Rect fields from a box, clamped to the int range.
SDL_Rect int_rect(const Box& b) noexcept
{
    // Clamping to the int range is done in 64 bits; the width is then cut so that x + w cannot
    // pass INT_MAX. For x = INT_MAX - 5 and a width of 100, the width becomes 5.
    const auto clamp_int = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
    };
    const int x = clamp_int(b.x);
    const int y = clamp_int(b.y);
    const int w = clamp_int(std::min<std::int64_t>(b.w, std::int64_t{INT_MAX} - x));
    const int h = clamp_int(std::min<std::int64_t>(b.h, std::int64_t{INT_MAX} - y));
    return SDL_Rect{x, y, std::max(w, 0), std::max(h, 0)};
}

// A zero scale on either axis draws nothing, so these sprites get an empty rect instead of a
// degenerate map.
bool hidden_by_scale(const SpriteObject* s) noexcept { return s->sx == 0 || s->sy == 0; }

}  // namespace

SDL_Rect world_rect(const SpriteObject* s) noexcept
{
    SDL_Surface* pixels = image_surface(s->image);
    // With no image or a zero scale, the rect has zero size and sits at the floored position.
    if (pixels == nullptr || hidden_by_scale(s)) {
        return int_rect(Box{whole(std::floor(s->x)), whole(std::floor(s->y)), 0, 0});
    }
    Affine2 m = world_map(s, pixels->w, pixels->h);
    // Non-smooth sprites are drawn at whole-pixel positions, so only the translation is rounded
    // here to match; the turn and scale terms are kept. For example, x = 10.4 covers the same
    // pixels as x = 10.
    if (!s->smooth) {
        m.tx = std::round(m.tx);
        m.ty = std::round(m.ty);
    }
    return int_rect(cover_box(m, pixels->w, pixels->h, s->smooth));
}

// A NaN radius means "derive it from the image". A 40x20 image at scale 2 gives max(80, 40) / 2 =
// 40; a sprite with no image gives 0.
double collision_radius(const SpriteObject* s) noexcept
{
    if (!std::isnan(s->radius)) {
        return s->radius;
    }
    SDL_Surface* pixels = image_surface(s->image);
    if (pixels == nullptr) {
        return 0;
    }
    return std::max(pixels->w * s->sx, pixels->h * s->sy) / 2;
}

Ref sprite_mask(SpriteObject* s)
{
    refresh(s);
    SDL_Surface* pixels = image_surface(s->image);
    auto& key = s->mask_key;
    // The cache stays valid while the same surface object, with the same size, angle, scales,
    // flips and smooth setting, is shown.
    if (s->mask != nullptr && pixels == key.surface && pixels != nullptr && pixels->w == key.w
        && pixels->h == key.h && s->angle == key.angle && s->sx == key.sx && s->sy == key.sy
        && s->flip_x == key.flip_x && s->flip_y == key.flip_y && s->smooth == key.smooth) {
        return Ref::take(s->mask);
    }
    // The old mask is dropped before rebuilding, so an error below leaves no mask that disagrees
    // with mask_key.
    Py_CLEAR(s->mask);
    const SDL_Rect r = world_rect(s);
    // Each side of the drawn rect is limited to 32768 pixels; the error message states this limit.
    constexpr int side_limit = 1 << 15;
    if (r.w > side_limit || r.h > side_limit) {
        raise(PyExc_ValueError, "the sprite as drawn is too large for a mask (more than 32768 pixels a side)");
    }
    // A zero-size rect still creates a surface here, which yields an empty mask for sprites that
    // have no image or a zero scale.
    SurfacePtr drawn{SDL_CreateRGBSurfaceWithFormat(0, r.w, r.h, 32, SDL_PIXELFORMAT_ARGB8888)};
    if (!drawn) {
        raise_sdl_error(api::base_error());
    }
    if (pixels != nullptr && r.w > 0 && r.h > 0) {
        // Zero in ARGB8888 has alpha 0, so every pixel the sprite does not draw stays out of the
        // mask.
        SDL_FillRect(drawn.get(), nullptr, 0);
        PyObject* target = require(api::surface_wrap(drawn.get(), 0));
        Ref target_ref = Ref::steal(target);
        std::unique_ptr<Renderer> renderer = surface_renderer(target);
        View view;
        // The view starts at the rect's top-left corner, matching the mask's position described in
        // the attribute's docstring.
        view.x = r.x;
        view.y = r.y;
        // Drawn at full opacity: the mask is the shape, whatever the alpha.
        const int alpha = s->alpha;
        // alpha and visible are restored on both the normal path and the exception path, so a
        // failed draw cannot leave the sprite faded or hidden differently than before.
        const bool visible = s->visible;
        s->alpha = 255;
        s->visible = true;
        try {
            (void)draw_sprite(*renderer, s, view);
        } catch (...) {
            s->alpha = alpha;
            s->visible = visible;
            throw;
        }
        s->alpha = alpha;
        s->visible = visible;
    }
    Ref made = require(Ref::steal(api::mask_from_surface(drawn.get(), 127)));
    // The cache holds its own reference, separate from the one returned to the caller.
    s->mask = Py_NewRef(made.get());
    key = {pixels, pixels != nullptr ? pixels->w : 0, pixels != nullptr ? pixels->h : 0, s->angle,
           s->sx, s->sy, s->flip_x, s->flip_y, s->smooth};
    return made;
}

// ---- the type -----------------------------------------------------------

namespace {

PyObject* sprite_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) noexcept
{
    return guarded([&]() -> PyObject* {
        // tp_alloc zero-fills the object, so x, y, angle, layer, the flips and the anchor point
        // start at 0 or false, and image, mask and animation start null.
        PyObject* obj = require(type->tp_alloc(type, 0));
        SpriteObject* s = sprite_of(obj);
        // tp_alloc returns raw memory, so the vector must be constructed in place here;
        // sprite_dealloc destroys it explicitly.
        new (&s->groups) std::vector<GroupObject*>();
        s->sx = s->sy = 1.0;
        s->anchor = center_anchor;
        // NaN marks the radius as derived; see collision_radius and put_radius.
        s->radius = NAN;
        s->alpha = 255;
        s->visible = true;
        s->smooth = true;
        return obj;
    }, nullptr);
}

void set_image(SpriteObject* s, PyObject* value)
{
    if (value != Py_None && !PyObject_TypeCheck(value, api::surface_type())) {
        raise_format(PyExc_TypeError, "image must be a Surface or None, not %.100s", Py_TYPE(value)->tp_name);
    }
    PyObject* old = s->image;
    // The new reference is taken before the old one is released, so assigning the same surface
    // again cannot free it in between, and code run by the release sees the sprite already
    // updated.
    s->image = value == Py_None ? nullptr : Py_NewRef(value);
    Py_XDECREF(old);
}

void set_scale(SpriteObject* s, PyObject* value)
{
    double sx = 0;
    double sy = 0;
    // A non-string sequence gives separate (sx, sy) values; any other input is one number used for
    // both axes. Zero is accepted and hides the sprite.
    if (PySequence_Check(value) && !PyUnicode_Check(value)) {
        finite_pair(value, "scale", sx, sy);
    } else {
        sx = sy = finite_number(value, "scale");
    }
    if (sx < 0 || sy < 0) {
        raise(PyExc_ValueError, "scale must be >= 0 (flip mirrors a sprite)");
    }
    // Both axes are written only after validation, so a rejected scale leaves the old one in
    // place.
    s->sx = sx;
    s->sy = sy;
}

int alpha_argument(PyObject* value)
{
    // PyLong_AsLong raises for values that are not int-like. Values beyond the range of long
    // overflow and are reported with the same 0..255 message as 300 or -1.
    const long a = PyLong_AsLong(value);
    if (a == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            raise(PyExc_ValueError, "alpha must be 0..255");
        }
        throw PyErrOccurred{};
    }
    if (a < 0 || a > 255) {
        raise(PyExc_ValueError, "alpha must be 0..255");
    }
    return static_cast<int>(a);
}

void set_flip(SpriteObject* s, PyObject* value)
{
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        raise(PyExc_TypeError, "flip must be a pair of bools (x, y)");
    }
    Ref seq = Ref::steal(PySequence_Fast(value, ""));
    if (!seq || PySequence_Fast_GET_SIZE(seq.get()) != 2) {
        PyErr_Clear();
        raise(PyExc_TypeError, "flip must be a pair of bools (x, y)");
    }
    Ref fx = Ref::take(PySequence_Fast_GET_ITEM(seq.get(), 0));
    Ref fy = Ref::take(PySequence_Fast_GET_ITEM(seq.get(), 1));
    // Each item's truthiness is used, so (1, 0) reads as (True, False). Both are evaluated before
    // either flag changes.
    const int x = require_status(PyObject_IsTrue(fx.get()));
    const int y = require_status(PyObject_IsTrue(fy.get()));
    s->flip_x = x != 0;
    s->flip_y = y != 0;
}

int layer_argument(PyObject* value)
{
    const long layer = PyLong_AsLong(value);
    if (layer == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    // long may be wider than int, so values that fit in long but not in int are rejected here.
    if (layer < INT_MIN || layer > INT_MAX) {
        raise(PyExc_OverflowError, "layer is out of the int range");
    }
    return static_cast<int>(layer);
}

int sprite_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    // Only image and position may be passed by position. Calling __init__ again resets image to
    // None and smooth to True, but keeps every other attribute that is not passed.
    return guarded([&] {
        static const char* keywords[] = {"image", "position", "angle", "scale", "alpha", "flip",
                                         "anchor", "layer", "smooth", nullptr};
        PyObject* image = Py_None;
        PyObject* position = nullptr;
        PyObject* angle = nullptr;
        PyObject* scale = nullptr;
        PyObject* alpha = nullptr;
        PyObject* flip = nullptr;
        PyObject* anchor = nullptr;
        PyObject* layer = nullptr;
        int smooth = 1;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$OOOOOOp:Sprite", const_cast<char**>(keywords),
                                         &image, &position, &angle, &scale, &alpha, &flip, &anchor,
                                         &layer, &smooth)) {
            throw PyErrOccurred{};
        }
        SpriteObject* s = sprite_of(self);
        set_image(s, image);
        if (position != nullptr) {
            finite_pair(position, "position", s->x, s->y);
        }
        if (angle != nullptr) {
            s->angle = finite_number(angle, "angle");
        }
        if (scale != nullptr) {
            set_scale(s, scale);
        }
        if (alpha != nullptr) {
            s->alpha = alpha_argument(alpha);
        }
        if (flip != nullptr) {
            set_flip(s, flip);
        }
        if (anchor != nullptr) {
            s->anchor = anchor_argument(anchor, "anchor", s->anchor_x, s->anchor_y);
        }
        if (layer != nullptr) {
            s->layer = layer_argument(layer);
            // layer_changed runs only when a layer is passed, since the zero-filled default needs
            // no reordering.
            layer_changed(s);
        }
        s->smooth = smooth != 0;
        return 0;
    }, -1);
}

int sprite_traverse(PyObject* self, visitproc visit, void* arg) noexcept
{
    SpriteObject* s = sprite_of(self);
    // The groups vector is not visited; it holds plain pointers, and this file never increments
    // their reference counts.
    Py_VISIT(s->image);
    Py_VISIT(s->animation);
    Py_VISIT(s->mask);
    Py_VISIT(s->dict);
    return 0;
}

int sprite_clear(PyObject* self) noexcept
{
    SpriteObject* s = sprite_of(self);
    Py_CLEAR(s->image);
    Py_CLEAR(s->animation);
    Py_CLEAR(s->mask);
    Py_CLEAR(s->dict);
    return 0;
}

void sprite_dealloc(PyObject* self) noexcept
{
    // The object is untracked first, so the collector never traverses a sprite that is partly torn
    // down.
    PyObject_GC_UnTrack(self);
    SpriteObject* s = sprite_of(self);
    if (s->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    (void)sprite_clear(self);
    // Groups hold strong references: a dying sprite is in none.
    s->groups.~vector();
    Py_TYPE(self)->tp_free(self);
}

// ---- attributes ---------------------------------------------------------

PyObject* get_image(PyObject* self)
{
    // refresh runs before the image is read, as in get_rect and sprite_mask.
    refresh(sprite_of(self));
    return Py_NewRef(sprite_of(self)->image ? sprite_of(self)->image : Py_None);
}

int put_image(PyObject* self, PyObject* value)
{
    if (value == nullptr) {
        raise(PyExc_AttributeError, "image cannot be deleted (set None to hide)");
    }
    set_image(sprite_of(self), value);
    return 0;
}

// A single getter template serves the x, y and angle fields through a pointer to member.
template <double SpriteObject::*Field>
PyObject* get_float(PyObject* self)
{
    return require(PyFloat_FromDouble(sprite_of(self)->*Field));
}

int put_x(PyObject* self, PyObject* value)
{
    need_value(value, "x");
    sprite_of(self)->x = finite_number(value, "x");
    return 0;
}

int put_y(PyObject* self, PyObject* value)
{
    need_value(value, "y");
    sprite_of(self)->y = finite_number(value, "y");
    return 0;
}

int put_angle(PyObject* self, PyObject* value)
{
    need_value(value, "angle");
    sprite_of(self)->angle = finite_number(value, "angle");
    return 0;
}

PyObject* get_position(PyObject* self)
{
    return require(Py_BuildValue("(dd)", sprite_of(self)->x, sprite_of(self)->y));
}

int put_position(PyObject* self, PyObject* value)
{
    need_value(value, "position");
    double x = 0;
    double y = 0;
    finite_pair(value, "position", x, y);
    sprite_of(self)->x = x;
    sprite_of(self)->y = y;
    return 0;
}

PyObject* get_scale(PyObject* self)
{
    const SpriteObject* s = sprite_of(self);
    // Equal axes read back as one float and unequal axes as a tuple: scale 2 reads 2.0, and (2, 3)
    // reads (2.0, 3.0). Either form is accepted again by set_scale.
    if (s->sx == s->sy) {
        return require(PyFloat_FromDouble(s->sx));
    }
    return require(Py_BuildValue("(dd)", s->sx, s->sy));
}

int put_scale(PyObject* self, PyObject* value)
{
    need_value(value, "scale");
    set_scale(sprite_of(self), value);
    return 0;
}

PyObject* get_alpha(PyObject* self) { return require(PyLong_FromLong(sprite_of(self)->alpha)); }

int put_alpha(PyObject* self, PyObject* value)
{
    need_value(value, "alpha");
    sprite_of(self)->alpha = alpha_argument(value);
    return 0;
}

PyObject* get_flip(PyObject* self)
{
    return require(Py_BuildValue("(OO)", sprite_of(self)->flip_x ? Py_True : Py_False,
                                 sprite_of(self)->flip_y ? Py_True : Py_False));
}

int put_flip(PyObject* self, PyObject* value)
{
    need_value(value, "flip");
    set_flip(sprite_of(self), value);
    return 0;
}

PyObject* get_anchor(PyObject* self)
{
    const SpriteObject* s = sprite_of(self);
    return anchor_value(s->anchor, s->anchor_x, s->anchor_y);
}

int put_anchor(PyObject* self, PyObject* value)
{
    need_value(value, "anchor");
    SpriteObject* s = sprite_of(self);
    // The current point is passed in, so setting a name leaves the stored point untouched. All
    // three fields are written only after parsing succeeds.
    double ax = s->anchor_x;
    double ay = s->anchor_y;
    const int anchor = anchor_argument(value, "anchor", ax, ay);
    s->anchor = anchor;
    s->anchor_x = ax;
    s->anchor_y = ay;
    return 0;
}

PyObject* get_layer(PyObject* self) { return require(PyLong_FromLong(sprite_of(self)->layer)); }

int put_layer(PyObject* self, PyObject* value)
{
    need_value(value, "layer");
    SpriteObject* s = sprite_of(self);
    const int layer = layer_argument(value);
    // Reassigning the current layer skips layer_changed.
    if (layer != s->layer) {
        s->layer = layer;
        layer_changed(s);
    }
    return 0;
}

template <bool SpriteObject::*Field>
PyObject* get_bool(PyObject* self)
{
    return boolean(sprite_of(self)->*Field);
}

template <bool SpriteObject::*Field>
int put_bool(PyObject* self, PyObject* value)
{
    need_value(value, "attribute");
    // Any object's truthiness is accepted, as in set_flip.
    sprite_of(self)->*Field = require_status(PyObject_IsTrue(value)) != 0;
    return 0;
}

PyObject* get_radius(PyObject* self) { return require(PyFloat_FromDouble(collision_radius(sprite_of(self)))); }

int put_radius(PyObject* self, PyObject* value)
{
    SpriteObject* s = sprite_of(self);
    // Deleting the attribute or assigning None both go back to the derived radius. Zero is an
    // accepted radius.
    if (value == nullptr || value == Py_None) {
        s->radius = NAN;
        return 0;
    }
    const double r = finite_number(value, "radius");
    if (r < 0) {
        raise(PyExc_ValueError, "radius must be >= 0");
    }
    s->radius = r;
    return 0;
}

PyObject* get_rect(PyObject* self)
{
    refresh(sprite_of(self));
    const SDL_Rect r = world_rect(sprite_of(self));
    return require(api::rect_new(r.x, r.y, r.w, r.h));
}

// release hands the caller the reference held by the Ref.
PyObject* get_mask(PyObject* self) { return sprite_mask(sprite_of(self)).release(); }

PyObject* get_animation(PyObject* self)
{
    PyObject* a = sprite_of(self)->animation;
    return Py_NewRef(a != nullptr ? a : Py_None);
}

void need_animation(PyObject* value)
{
    if (value != Py_None && !PyObject_TypeCheck(value, &animation_type)) {
        raise_format(PyExc_TypeError, "animation must be an Animation or None, not %.100s",
                     Py_TYPE(value)->tp_name);
    }
}

int put_animation(PyObject* self, PyObject* value)
{
    need_value(value, "animation");
    need_animation(value);
    // The one playing goes on; another starts from its first frame.
    if (value != (sprite_of(self)->animation != nullptr ? sprite_of(self)->animation : Py_None)) {
        start_animation(sprite_of(self), value);
    }
    return 0;
}

PyObject* get_frame(PyObject* self) { return require(PyLong_FromSsize_t(sprite_of(self)->frame)); }

// ---- methods ------------------------------------------------------------

PyObject* sprite_play(PyObject* self, PyObject* animation)
{
    need_animation(animation);
    start_animation(sprite_of(self), animation);
    return none();
}

PyObject* sprite_groups(PyObject* self)
{
    const std::vector<GroupObject*>& groups = sprite_of(self)->groups;
    // Builds a snapshot list holding new references to the groups; later changes to membership do
    // not alter it.
    Ref list = require(Ref::steal(PyList_New(static_cast<Py_ssize_t>(groups.size()))));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        Py_NewRef(reinterpret_cast<PyObject*>(groups[i])));
    }
    return list.release();
}

PyObject* sprite_kill(PyObject* self)
{
    // Held: leaving the last group may drop the last reference.
    Ref keep = Ref::take(self);
    leave_all_groups(sprite_of(self));
    return none();
}

// The base version ignores dt and returns None.
PyObject* sprite_update(PyObject* /*self*/, PyObject* /*dt*/)
{
    return none();
}

PyObject* sprite_repr(PyObject* self) noexcept
{
    return guarded([&] {
        const SpriteObject* s = sprite_of(self);
        // x and y are formatted with %R as floats, for example "<plexa.sprite.Sprite at (1.5,
        // 2.0)>" for the base type.
        Ref x = require(Ref::steal(PyFloat_FromDouble(s->x)));
        Ref y = require(Ref::steal(PyFloat_FromDouble(s->y)));
        return PyUnicode_FromFormat("<%s at (%R, %R)>", Py_TYPE(self)->tp_name, x.get(), y.get());
    }, nullptr);
}

// frame, rect and mask have no setter, so they are read-only from Python.
PyGetSetDef sprite_getset[] = {
    {"image", getter<get_image>, setter<put_image>,
     "The Surface drawn, or None (not drawn).", nullptr},
    {"x", getter<get_float<&SpriteObject::x>>, setter<put_x>,
     "Horizontal position of the anchor in world pixels (float).", nullptr},
    {"y", getter<get_float<&SpriteObject::y>>, setter<put_y>,
     "Vertical position of the anchor in world pixels (float).", nullptr},
    {"position", getter<get_position>, setter<put_position>, "(x, y) of the anchor in world pixels.",
     nullptr},
    {"angle", getter<get_float<&SpriteObject::angle>>, setter<put_angle>,
     "Turn in degrees, counter-clockwise on screen, about the anchor.", nullptr},
    {"scale", getter<get_scale>, setter<put_scale>,
     "A float, or (sx, sy) when the sides differ; 0 hides the sprite.", nullptr},
    {"alpha", getter<get_alpha>, setter<put_alpha>,
     "Opacity 0..255, multiplying the image's own alpha.", nullptr},
    {"flip", getter<get_flip>, setter<put_flip>, "(x, y) mirrorings of the image, applied first.",
     nullptr},
    {"anchor", getter<get_anchor>, setter<put_anchor>,
     "The image point placed at position and turned about: a Rect point name or (x, y) in image pixels.",
     nullptr},
    {"layer", getter<get_layer>, setter<put_layer>,
     "Draw order in groups: lower layers first, equal layers in the order added.", nullptr},
    {"visible", getter<get_bool<&SpriteObject::visible>>, setter<put_bool<&SpriteObject::visible>>,
     "False: groups do not draw it (it still collides).", nullptr},
    {"smooth", getter<get_bool<&SpriteObject::smooth>>, setter<put_bool<&SpriteObject::smooth>>,
     "True: bilinear sampling at sub-pixel positions; False: nearest pixels at whole-pixel positions (pixel art).",
     nullptr},
    {"radius", getter<get_radius>, setter<put_radius>,
     "Radius of 'circle' collisions about the centre of rect; None: half the larger side of the scaled image.",
     nullptr},
    {"animation", getter<get_animation>, setter<put_animation>,
     "The Animation choosing the image as the sprite's groups update, or None.", nullptr},
    {"frame", getter<get_frame>, nullptr, "The index of the animation frame shown.", nullptr},
    {"rect", getter<get_rect>, nullptr, "Rect of the world pixels the sprite covers as drawn.", nullptr},
    {"mask", getter<get_mask>, nullptr,
     "Mask of the sprite as drawn (alpha above 127), at rect's top-left; cached until image, angle, scale or flip change.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(groups_doc, "groups($self)\n--\n\ngroups() -> list\nThe groups holding this sprite.");
PyDoc_STRVAR(kill_doc, "kill($self)\n--\n\nkill() -> None\nLeave every group.");
PyDoc_STRVAR(update_doc,
             "update($self, dt, /)\n--\n\nupdate(dt) -> None\n"
             "Called by Group.update with the seconds passed; does nothing here, subclasses override it.");

PyDoc_STRVAR(play_doc, "play($self, animation, /)\n--\n\nplay(animation) -> None\n"
                       "Play an Animation from its first frame (None stops), even the one playing.");

PyMethodDef sprite_methods[] = {
    {"play", method_args<sprite_play>, METH_O, play_doc},
    {"groups", method_noargs<sprite_groups>, METH_NOARGS, groups_doc},
    {"kill", method_noargs<sprite_kill>, METH_NOARGS, kill_doc},
    {"update", method_args<sprite_update>, METH_O, update_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(sprite_doc,
             "Sprite(image=None, position=(0.0, 0.0), *, angle=0.0, scale=1.0, alpha=255, "
             "flip=(False, False), anchor=\"center\", layer=0, smooth=True)\n--\n\n"
             "An image placed in the world by a float position: flipped, scaled, turned about its\n"
             "anchor and faded as it is drawn. Subclasses may define update(self, dt).");

}  // namespace

// GC support matches sprite_traverse and sprite_clear. BASETYPE allows Python subclasses, and
// dictoffset gives each instance a __dict__ for their own attributes.
PyTypeObject sprite_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.sprite.Sprite",
    .tp_basicsize = sizeof(SpriteObject),
    .tp_dealloc = sprite_dealloc,
    .tp_repr = sprite_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = sprite_doc,
    .tp_traverse = sprite_traverse,
    .tp_clear = sprite_clear,
    .tp_weaklistoffset = offsetof(SpriteObject, weakrefs),
    .tp_methods = sprite_methods,
    .tp_getset = sprite_getset,
    .tp_dictoffset = offsetof(SpriteObject, dict),
    .tp_init = sprite_init,
    .tp_new = sprite_new,
    .tp_free = PyObject_GC_Del,
};

}  // namespace plexa::sprite
