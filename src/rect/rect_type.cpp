// plexa.rect.Rect: four C ints with edges, anchors, sequence behaviour,
// new-rect operations and collision tests.
#include "rect_private.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

namespace plexa::rect_detail {
namespace {

// ---- allocation ------------------------------------------------------------------

// Games make and drop many short-lived rects (every blit returns one): a
// small free list of exact Rect objects saves the allocator round trip.
constexpr int free_capacity = 256;
// Memory of dead exact Rect objects, reused by alloc_rect; only the first free_count entries are
// valid.
std::array<RectObject*, free_capacity> free_rects{};
int free_count = 0;

// Only the exact Rect type takes from the list, because the blocks kept there were sized for exact
// Rects. PyObject_Init gives a reused block a fresh reference count and type, and zeroing r makes
// it start like a tp_alloc result.
PyObject* alloc_rect(PyTypeObject* type)
{
    if (type == &rect_type && free_count > 0) {
        RectObject* obj = free_rects[static_cast<std::size_t>(--free_count)];
        (void)PyObject_Init(reinterpret_cast<PyObject*>(obj), type);
        obj->r = SDL_Rect{};
        return reinterpret_cast<PyObject*>(obj);
    }
    return require(type->tp_alloc(type, 0));
}

// Exact Rects go back on the list while it has room, so at most 256 blocks are kept; the rest, and
// every subclass instance, are released through tp_free.
void rect_dealloc(PyObject* self) noexcept
{
    if (Py_IS_TYPE(self, &rect_type) && free_count < free_capacity) {
        free_rects[static_cast<std::size_t>(free_count++)] = rect_of(self);
        return;
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* rect_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) noexcept
{
    return guarded([&] { return alloc_rect(type); }, nullptr);
}

// Rect(x, y, w, h), Rect((x, y), (w, h)) or Rect(rect_like).
int rect_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&] {
            // Values are read into a local rect and checked together at the end, so a bad argument
            // leaves an existing Rect unchanged when __init__ is called again.
            if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
                raise(PyExc_TypeError, "Rect() takes no keyword arguments");
            }
            SDL_Rect r{};
            switch (PyTuple_GET_SIZE(args)) {
            case 1:
                r = rect_value(PyTuple_GET_ITEM(args, 0), "rect");
                break;
            case 2:
                pair_value(PyTuple_GET_ITEM(args, 0), &r.x, &r.y, "position");
                pair_value(PyTuple_GET_ITEM(args, 1), &r.w, &r.h, "size");
                break;
            case 4:
                r.x = int_value(PyTuple_GET_ITEM(args, 0), "x");
                r.y = int_value(PyTuple_GET_ITEM(args, 1), "y");
                r.w = int_value(PyTuple_GET_ITEM(args, 2), "w");
                r.h = int_value(PyTuple_GET_ITEM(args, 3), "h");
                break;
            default:
                raise(PyExc_TypeError,
                      "Rect() takes (x, y, w, h), ((x, y), (w, h)) or a rect-like object");
            }
            rect_of(self)->r = checked_rect(r.x, r.y, r.w, r.h);
            return 0;
        },
        -1);
}

// ---- attributes ------------------------------------------------------------------

// Where an attribute sits on one axis.
enum class Spot : unsigned char { none, near, mid, far, size };

// One row per attribute: x and y say what it means on each axis, with none meaning it ignores that
// axis; two non-none spots make it a pair attribute.
struct Attribute {
    const char* name;
    Spot x;
    Spot y;
    const char* doc;
};

// With Rect(10, 20, 7, 4), midbottom is (mid, far): (10 + 7 // 2, 20 + 4) = (13, 24), and right is
// 10 + 7 = 17.
constexpr std::array<Attribute, 22> attributes{{
    {"x", Spot::near, Spot::none, "The left edge (int)."},
    {"y", Spot::none, Spot::near, "The top edge (int)."},
    {"w", Spot::size, Spot::none, "The width (int)."},
    {"h", Spot::none, Spot::size, "The height (int)."},
    {"width", Spot::size, Spot::none, "The width (int)."},
    {"height", Spot::none, Spot::size, "The height (int)."},
    {"left", Spot::near, Spot::none, "x."},
    {"top", Spot::none, Spot::near, "y."},
    {"right", Spot::far, Spot::none, "x + w."},
    {"bottom", Spot::none, Spot::far, "y + h."},
    {"centerx", Spot::mid, Spot::none, "x + w // 2."},
    {"centery", Spot::none, Spot::mid, "y + h // 2."},
    {"center", Spot::mid, Spot::mid, "(centerx, centery)."},
    {"size", Spot::size, Spot::size, "(w, h); setting it keeps x and y."},
    {"topleft", Spot::near, Spot::near, "(left, top)."},
    {"topright", Spot::far, Spot::near, "(right, top)."},
    {"bottomleft", Spot::near, Spot::far, "(left, bottom)."},
    {"bottomright", Spot::far, Spot::far, "(right, bottom)."},
    {"midtop", Spot::mid, Spot::near, "(centerx, top)."},
    {"midbottom", Spot::mid, Spot::far, "(centerx, bottom)."},
    {"midleft", Spot::near, Spot::mid, "(left, centery)."},
    {"midright", Spot::far, Spot::mid, "(right, centery)."},
}};

// Floor division by 2 (C++20 shifts negative values arithmetically).
constexpr int half(int v) { return v >> 1; }

// Spot::size returns the length itself. Spot::none never arrives here, because each row has a
// non-none spot on every axis that rect_get reads.
int axis_value(Spot part, int pos, int len)
{
    switch (part) {
    case Spot::near:
        return pos;
    case Spot::mid:
        return pos + half(len);
    case Spot::far:
        return pos + len;
    default:
        return len;
    }
}

// Sets `part` of one axis to v: positions move the rect, sizes keep pos.
void set_axis(Spot part, std::int64_t v, std::int64_t* pos, std::int64_t* len)
{
    // Values arrive in 64 bits, so v - len cannot overflow before checked_rect judges the result:
    // with w = 7, setting right = 20 gives x = 13, and setting centerx = 13 gives x = 13 - 3 = 10.
    switch (part) {
    case Spot::near:
        *pos = v;
        break;
    case Spot::mid:
        *pos = v - half(static_cast<int>(*len));
        break;
    case Spot::far:
        *pos = v - *len;
        break;
    case Spot::size:
        *len = v;
        break;
    default:
        break;
    }
}

// A single-axis attribute returns an int for the axis that is not none; a two-axis one returns an
// (x, y) tuple.
PyObject* rect_get(PyObject* self, void* closure) noexcept
{
    const auto* attr = static_cast<const Attribute*>(closure);
    const SDL_Rect& r = rect_of(self)->r;
    if (attr->y == Spot::none) {
        return PyLong_FromLong(axis_value(attr->x, r.x, r.w));
    }
    if (attr->x == Spot::none) {
        return PyLong_FromLong(axis_value(attr->y, r.y, r.h));
    }
    return Py_BuildValue("(ii)", axis_value(attr->x, r.x, r.w), axis_value(attr->y, r.y, r.h));
}

int rect_set(PyObject* self, PyObject* value, void* closure) noexcept
{
    return guarded(
        [&] {
            const auto* attr = static_cast<const Attribute*>(closure);
            if (value == nullptr) {
                raise_format(PyExc_AttributeError, "cannot delete the %s of a Rect", attr->name);
            }
            int vx = 0;
            int vy = 0;
            // Pair attributes read two numbers. Single ones read one and copy it to both, which
            // does no harm because set_axis ignores the axis marked none.
            if (attr->x != Spot::none && attr->y != Spot::none) {
                pair_value(value, &vx, &vy, attr->name);
            } else {
                vx = vy = int_value(value, attr->name);
            }
            SDL_Rect& r = rect_of(self)->r;
            // The new values are built in 64-bit copies and stored only after checked_rect, so a
            // failed assignment leaves the rect as it was.
            std::int64_t x = r.x, y = r.y, w = r.w, h = r.h;
            set_axis(attr->x, vx, &x, &w);
            set_axis(attr->y, vy, &y, &h);
            r = checked_rect(x, y, w, h);
            return 0;
        },
        -1);
}

// One extra zeroed entry ends the table; prepare_rect_type fills the rest.
std::array<PyGetSetDef, attributes.size() + 1> rect_getset{};

// ---- sequence, comparison, repr ----------------------------------------------------

int field(const SDL_Rect& r, Py_ssize_t i)
{
    // Index 3, and any other value, gives h; the caller checks the range first.
    return i == 0 ? r.x : i == 1 ? r.y : i == 2 ? r.w : r.h;
}

Ref as_tuple(const SDL_Rect& r)
{
    return require(Ref::steal(Py_BuildValue("(iiii)", r.x, r.y, r.w, r.h)));
}

Py_ssize_t rect_length(PyObject* /*self*/) noexcept { return 4; }

// Accepts 0 to 3 only; rect_subscript has already added 4 to a negative index.
PyObject* rect_item(PyObject* self, Py_ssize_t i) noexcept
{
    if (i < 0 || i >= 4) {
        PyErr_SetString(PyExc_IndexError, "Rect index out of range");
        return nullptr;
    }
    return PyLong_FromLong(field(rect_of(self)->r, i));
}

int rect_ass_item(PyObject* self, Py_ssize_t i, PyObject* value) noexcept
{
    return guarded(
        [&] {
            if (value == nullptr) {
                raise(PyExc_TypeError, "Rect items cannot be deleted");
            }
            if (i < 0 || i >= 4) {
                raise(PyExc_IndexError, "Rect index out of range");
            }
            const int v = int_value(value, "Rect item");
            SDL_Rect& r = rect_of(self)->r;
            // Changing one field is checked against the others: with x = 10, setting w to INT_MAX
            // makes x + w too large, so OverflowError is raised and r stays untouched.
            std::int64_t f[4] = {r.x, r.y, r.w, r.h};
            f[i] = v;
            r = checked_rect(f[0], f[1], f[2], f[3]);
            return 0;
        },
        -1);
}

PyObject* rect_subscript(PyObject* self, PyObject* key) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            if (PyIndex_Check(key)) {
                // An index too large for Py_ssize_t raises IndexError rather than OverflowError.
                Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
                if (i == -1 && PyErr_Occurred()) {
                    throw PyErrOccurred{};
                }
                // Negative indexes count from the end, so -1 is h and -4 is x; -5 becomes -1 and
                // rect_item refuses it.
                return rect_item(self, i < 0 ? i + 4 : i);
            }
            if (PySlice_Check(key)) {
                // Slices work on a tuple of the four values, so r[1:3] is the tuple (y, w) and
                // never a Rect.
                const Ref items = as_tuple(rect_of(self)->r);
                return PyObject_GetItem(items.get(), key);
            }
            raise_format(PyExc_TypeError, "Rect indices must be integers or slices, not %.100s",
                         Py_TYPE(key)->tp_name);
        },
        nullptr);
}

PyObject* rect_iter(PyObject* self) noexcept
{
    // Iteration walks a tuple snapshot, so changing the rect during a loop does not change the
    // values being iterated.
    return guarded([&] { return PyObject_GetIter(as_tuple(rect_of(self)->r).get()); }, nullptr);
}

PyObject* rect_richcompare(PyObject* self, PyObject* other, int op) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            // Only equality is defined; ordering comparisons return NotImplemented, which ends in
            // TypeError unless the other operand handles them.
            if (op != Py_EQ && op != Py_NE) {
                Py_RETURN_NOTIMPLEMENTED;
            }
            const SDL_Rect& a = rect_of(self)->r;
            if (is_rect(other)) {
                const SDL_Rect& b = rect_of(other)->r;
                const bool same = a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
                return boolean(same == (op == Py_EQ));
            }
            // A tuple or list is compared as a tuple, so Rect(1, 2, 3, 4) == [1, 2, 3, 4] is true;
            // other types give NotImplemented.
            if (PyTuple_Check(other) || PyList_Check(other)) {
                const Ref mine = as_tuple(a);
                const Ref theirs = require(Ref::steal(PySequence_Tuple(other)));
                return PyObject_RichCompare(mine.get(), theirs.get(), op);
            }
            Py_RETURN_NOTIMPLEMENTED;
        },
        nullptr);
}

int rect_bool(PyObject* self) noexcept
{
    const SDL_Rect& r = rect_of(self)->r;
    // Only a zero width or height is false: Rect(0, 0, -1, 5) is true.
    return r.w != 0 && r.h != 0;
}

PyObject* rect_repr(PyObject* self) noexcept
{
    const SDL_Rect& r = rect_of(self)->r;
    // Subclasses print their own type name with the same four values.
    if (Py_IS_TYPE(self, &rect_type)) {
        return PyUnicode_FromFormat("Rect(%d, %d, %d, %d)", r.x, r.y, r.w, r.h);
    }
    const Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) {
        return nullptr;
    }
    return PyUnicode_FromFormat("%U(%d, %d, %d, %d)", name.get(), r.x, r.y, r.w, r.h);
}

// ---- new rects -----------------------------------------------------------------------

PyObject* rect_copy(PyObject* self) { return new_rect(rect_of(self)->r); }

PyObject* rect_reduce(PyObject* self)
{
    const SDL_Rect& r = rect_of(self)->r;
    // Pickles as a call of the object's own type with four ints, which rect_init accepts as (x, y,
    // w, h).
    return Py_BuildValue("(O(iiii))", reinterpret_cast<PyObject*>(Py_TYPE(self)), r.x, r.y, r.w,
                         r.h);
}

PyObject* rect_move(PyObject* self, PyObject* args)
{
    int dx = 0;
    int dy = 0;
    pair_from_args(args, &dx, &dy, "offset");
    const SDL_Rect& r = rect_of(self)->r;
    // The offset is added in 64 bits, so moving past the int range raises OverflowError instead of
    // wrapping.
    return new_rect(checked_rect(std::int64_t{r.x} + dx, std::int64_t{r.y} + dy, r.w, r.h));
}

PyObject* rect_inflate(PyObject* self, PyObject* args)
{
    int dw = 0;
    int dh = 0;
    pair_from_args(args, &dw, &dh, "amount");
    const SDL_Rect& r = rect_of(self)->r;
    // Half the growth comes off the position, floored: Rect(10, 10, 4, 4).inflate(3, 3) gives x =
    // 10 - 1 = 9 and w = 7, while inflate(-3, -3) gives x = 10 + 2 = 12 and w = 1.
    return new_rect(checked_rect(std::int64_t{r.x} - half(dw), std::int64_t{r.y} - half(dh),
                                 std::int64_t{r.w} + dw, std::int64_t{r.h} + dh));
}

// One axis of clamp: inside [o, o + olen), centred when it is too long.
std::int64_t clamped(std::int64_t pos, std::int64_t len, std::int64_t o, std::int64_t olen)
{
    // With o = 0 and olen = 10: a length of 14 is centred at 5 - 7 = -2; a length of 4 at pos -3
    // moves to 0, and at pos 8 moves to 10 - 4 = 6.
    if (len >= olen) {
        return o + (olen >> 1) - (len >> 1);
    }
    if (pos < o) {
        return o;
    }
    if (pos + len > o + olen) {
        return o + olen - len;
    }
    return pos;
}

PyObject* rect_clamp(PyObject* self, PyObject* other)
{
    const SDL_Rect o = rect_operand(other, "other");
    const SDL_Rect& r = rect_of(self)->r;
    // Only the position changes; the rect keeps its own width and height.
    return new_rect(checked_rect(clamped(r.x, r.w, o.x, o.w), clamped(r.y, r.h, o.y, o.h), r.w,
                                 r.h));
}

PyObject* rect_clip(PyObject* self, PyObject* other)
{
    const SDL_Rect o = rect_operand(other, "other");
    const SDL_Rect& r = rect_of(self)->r;
    SDL_Rect out{};
    // Edges in range on both sides, so SDL's sums cannot overflow.
    if (SDL_IntersectRect(&r, &o, &out) == SDL_TRUE) {
        return new_rect(out);
    }
    // No overlap gives an empty rect at self's position rather than a zero rect at the origin.
    return new_rect(SDL_Rect{r.x, r.y, 0, 0});
}

PyObject* rect_union(PyObject* self, PyObject* other)
{
    const SDL_Rect o = rect_operand(other, "other");
    const SDL_Rect& r = rect_of(self)->r;
    // SDL_RectEmpty counts w or h <= 0 as empty; two empty inputs give an empty rect at self's
    // position.
    if (SDL_RectEmpty(&r) && SDL_RectEmpty(&o)) {
        return new_rect(SDL_Rect{r.x, r.y, 0, 0});
    }
    // An empty rect adds nothing (SDL's rule); the other is then the union.
    SDL_Rect out{};
    SDL_UnionRect(&r, &o, &out);
    return new_rect(out);
}

PyObject* rect_fit(PyObject* self, PyObject* other)
{
    const SDL_Rect o = rect_operand(other, "other");
    const SDL_Rect& r = rect_of(self)->r;
    // Self's sizes are divisors below, so they must be positive. The target may have a zero size,
    // and then the result has zero size too.
    if (r.w <= 0 || r.h <= 0) {
        raise(PyExc_ValueError, "fit needs a rect of positive width and height");
    }
    if (o.w < 0 || o.h < 0) {
        raise(PyExc_ValueError, "fit needs a target of non-negative width and height");
    }
    // Exact in 64 bits: each product is below 2**62.
    const std::int64_t w = r.w, h = r.h, ow = o.w, oh = o.h;
    std::int64_t nw = ow;
    std::int64_t nh = oh;
    // A cross-multiplied aspect test: it is true when self is at least as wide for its height as
    // the target, so the width fills and the height is scaled. Rect(0, 0, 16, 9).fit((0, 0, 100,
    // 100)): 1600 >= 900, nh = 900 / 16 = 56 (truncated), y = (100 - 56) / 2 = 22, giving (0, 22,
    // 100, 56).
    if (w * oh >= h * ow) {
        nh = h * ow / w;
    } else {
        nw = w * oh / h;
    }
    // nw <= ow and nh <= oh, so the centring offsets are never negative and the division floors
    // them.
    return new_rect(checked_rect(o.x + (ow - nw) / 2, o.y + (oh - nh) / 2, nw, nh));
}

PyObject* rect_normalize(PyObject* self)
{
    const SDL_Rect& r = rect_of(self)->r;
    std::int64_t x = r.x, y = r.y, w = r.w, h = r.h;
    // A negative size is flipped by moving the position across it: Rect(10, 10, -4, 3) becomes (6,
    // 10, 4, 3).
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return new_rect(checked_rect(x, y, w, h));
}

// ---- predicates ----------------------------------------------------------------------

PyObject* rect_contains(PyObject* self, PyObject* other)
{
    const SDL_Rect o = rect_operand(other, "other");
    const SDL_Rect& r = rect_of(self)->r;
    // Edges compare inclusively, so a rect contains itself.
    return boolean(r.x <= o.x && r.y <= o.y && o.x + o.w <= r.x + r.w && o.y + o.h <= r.y + r.h);
}

PyObject* rect_collide_point(PyObject* self, PyObject* args)
{
    int px = 0;
    int py = 0;
    pair_from_args(args, &px, &py, "point");
    const SDL_Rect& r = rect_of(self)->r;
    // Half-open on both axes: with Rect(0, 0, 10, 10), (9, 9) is inside and (10, 5) is not.
    return boolean(r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h);
}

// SDL_HasIntersection's rule (empty rects never collide, touching edges
// do not), inline for the scans of collide_list; edges never overflow here.
inline bool collide(const SDL_Rect& a, const SDL_Rect& b) noexcept
{
    return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0
           && std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w)
           && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

PyObject* rect_collide_rect(PyObject* self, PyObject* other)
{
    const SDL_Rect o = rect_operand(other, "other");
    return boolean(collide(rect_of(self)->r, o));
}

// Calls hit(i) for each colliding item of `rects` until it returns true.
template <typename Hit>
void scan(PyObject* self, PyObject* rects, Hit hit)
{
    const SDL_Rect r = rect_of(self)->r;
    // PySequence_Fast uses a tuple or list as it is and turns other iterables into a list; the
    // size is read again on every pass.
    const Ref seq = require(Ref::steal(PySequence_Fast(rects, "rects must be a sequence of rects")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        SDL_Rect o;
        if (is_rect(item)) {
            o = rect_of(item)->r;
        } else {
            // Reading it may run code that changes the list.
            const Ref held = Ref::take(item);
            // An item that is not rect-like raises TypeError naming each item of rects, and the
            // scan stops there.
            o = rect_operand(held.get(), "each item of rects");
        }
        if (collide(r, o) && hit(i)) {
            return;
        }
    }
}

PyObject* rect_collide_list(PyObject* self, PyObject* rects)
{
    // Stays -1 when no item collides.
    Py_ssize_t found = -1;
    scan(self, rects, [&](Py_ssize_t i) {
        found = i;
        return true;
    });
    return PyLong_FromSsize_t(found);
}

PyObject* rect_collide_all(PyObject* self, PyObject* rects)
{
    const Ref found = require(Ref::steal(PyList_New(0)));
    // Returning false keeps the scan going, so every colliding index is appended in list order.
    scan(self, rects, [&](Py_ssize_t i) {
        const Ref index = require(Ref::steal(PyLong_FromSsize_t(i)));
        require_status(PyList_Append(found.get(), index.get()));
        return false;
    });
    // A new reference is taken for the caller before `found` drops its own.
    return Ref::take(found.get()).release();
}

// Cohen-Sutherland as SDL_IntersectRectAndLine does it (same rounding), but
// with wide intermediates: SDL's int products overflow on far-apart points.
__extension__ typedef __int128 Wide;

// Outcode bits: an endpoint above or below the rect sets top or bottom, and one left or right of
// it sets left or right; zero means inside.
enum : unsigned { code_left = 1, code_right = 2, code_top = 4, code_bottom = 8 };

// The far bounds are exclusive here, which matches clip_line's inclusive right and bottom, each
// one less.
unsigned outcode(const SDL_Rect& r, Wide x, Wide y)
{
    unsigned code = 0;
    if (y < r.y) {
        code |= code_top;
    } else if (y >= Wide{r.y} + r.h) {
        code |= code_bottom;
    }
    if (x < r.x) {
        code |= code_left;
    } else if (x >= Wide{r.x} + r.w) {
        code |= code_right;
    }
    return code;
}

bool clip_line(const SDL_Rect& r, Wide& x1, Wide& y1, Wide& x2, Wide& y2)
{
    if (r.w <= 0 || r.h <= 0) {
        return false;
    }
    const Wide left = r.x;
    const Wide top = r.y;
    // Right and bottom are the last pixels inside: Rect(0, 0, 10, 10) gives 9 for both.
    const Wide right = Wide{r.x} + r.w - 1;
    const Wide bottom = Wide{r.y} + r.h - 1;
    if (x1 >= left && x1 <= right && x2 >= left && x2 <= right && y1 >= top && y1 <= bottom
        && y2 >= top && y2 <= bottom) {
        return true;
    }
    if ((x1 < left && x2 < left) || (x1 > right && x2 > right) || (y1 < top && y2 < top)
        || (y1 > bottom && y2 > bottom)) {
        return false;
    }
    const auto clamp_to = [](Wide v, Wide lo, Wide hi) { return v < lo ? lo : v > hi ? hi : v; };
    // Horizontal and vertical lines are clamped directly, which also keeps the loop below from
    // dividing by a zero difference.
    if (y1 == y2) {
        x1 = clamp_to(x1, left, right);
        x2 = clamp_to(x2, left, right);
        return true;
    }
    if (x1 == x2) {
        y1 = clamp_to(y1, top, bottom);
        y2 = clamp_to(y2, top, bottom);
        return true;
    }
    unsigned code1 = outcode(r, x1, y1);
    unsigned code2 = outcode(r, x2, y2);
    // Each pass moves one outside endpoint onto the border it crosses, trying top, then bottom,
    // left and right, and recomputes its code; a shared bit means both points lie beyond one side.
    // Division truncates toward zero. For Rect(0, 0, 10, 10) and (-10, -10) to (20, 20): the first
    // point moves to the top, x = -10 + 30 * 10 / 30 = 0, then the second to the bottom, x = 0 +
    // 20 * 9 / 20 = 9, giving (0, 0) to (9, 9).
    while (code1 != 0 || code2 != 0) {
        if ((code1 & code2) != 0) {
            return false;
        }
        const unsigned code = code1 != 0 ? code1 : code2;
        Wide x = 0;
        Wide y = 0;
        if ((code & code_top) != 0) {
            y = top;
            // Differences between int coordinates reach 2**32 and their products 2**64, beyond 64
            // bits but well inside 128.
            x = x1 + (x2 - x1) * (y - y1) / (y2 - y1);
        } else if ((code & code_bottom) != 0) {
            y = bottom;
            x = x1 + (x2 - x1) * (y - y1) / (y2 - y1);
        } else if ((code & code_left) != 0) {
            x = left;
            y = y1 + (y2 - y1) * (x - x1) / (x2 - x1);
        } else {
            x = right;
            y = y1 + (y2 - y1) * (x - x1) / (x2 - x1);
        }
        if (code1 != 0) {
            x1 = x;
            y1 = y;
            code1 = outcode(r, x, y);
        } else {
            x2 = x;
            y2 = y;
            code2 = outcode(r, x, y);
        }
    }
    return true;
}

PyObject* rect_clip_line(PyObject* self, PyObject* args)
{
    PyObject* start = nullptr;
    PyObject* end = nullptr;
    // Takes exactly two arguments, each then read as a pair.
    if (!PyArg_ParseTuple(args, "OO:clip_line", &start, &end)) {
        throw PyErrOccurred{};
    }
    int ax = 0, ay = 0, bx = 0, by = 0;
    pair_value(start, &ax, &ay, "start");
    pair_value(end, &bx, &by, "end");
    Wide x1 = ax, y1 = ay, x2 = bx, y2 = by;
    if (!clip_line(rect_of(self)->r, x1, y1, x2, y2)) {
        // Returns None when the rect is empty or no part of the line lies inside it.
        return none();
    }
    // Clipped points lie inside the rect, so they fit in int.
    return Py_BuildValue("((ii)(ii))", static_cast<int>(x1), static_cast<int>(y1),
                         static_cast<int>(x2), static_cast<int>(y2));
}

// ---- tables ----------------------------------------------------------------------------

PyDoc_STRVAR(copy_doc, "copy($self)\n--\n\nA new Rect with the same values.");
PyDoc_STRVAR(reduce_doc, "__reduce__($self)\n--\n\nPickling support.");
PyDoc_STRVAR(move_doc,
             "move($self, /, *offset)\n--\n\n"
             "A new Rect moved by (dx, dy), given as two numbers or one pair.");
PyDoc_STRVAR(inflate_doc,
             "inflate($self, /, *amount)\n--\n\n"
             "A new Rect grown by (dw, dh) around the centre: x -= dw // 2, w += dw.");
PyDoc_STRVAR(clamp_doc,
             "clamp($self, other, /)\n--\n\n"
             "A new Rect moved inside other; centred on an axis where it is larger.");
PyDoc_STRVAR(clip_doc,
             "clip($self, other, /)\n--\n\n"
             "The intersection with other, or Rect(x, y, 0, 0) at this rect's position.");
PyDoc_STRVAR(union_doc,
             "union($self, other, /)\n--\n\n"
             "The smallest Rect holding both; an empty rect adds nothing.");
PyDoc_STRVAR(fit_doc,
             "fit($self, other, /)\n--\n\n"
             "The largest Rect with this one's aspect ratio inside other, centred.");
PyDoc_STRVAR(normalize_doc,
             "normalize($self)\n--\n\nA new Rect with negative sizes flipped.");
PyDoc_STRVAR(contains_doc,
             "contains($self, other, /)\n--\n\nTrue when other lies wholly inside this rect.");
PyDoc_STRVAR(collide_point_doc,
             "collide_point($self, /, *point)\n--\n\n"
             "True when (x, y), given as two numbers or one pair, is inside:\n"
             "x <= px < right and y <= py < bottom.");
PyDoc_STRVAR(collide_rect_doc,
             "collide_rect($self, other, /)\n--\n\n"
             "True when the two overlap with positive area (touching edges and\n"
             "empty rects never collide).");
PyDoc_STRVAR(collide_list_doc,
             "collide_list($self, rects, /)\n--\n\n"
             "The index of the first rect of rects that collides, or -1.");
PyDoc_STRVAR(collide_all_doc,
             "collide_all($self, rects, /)\n--\n\n"
             "The list of the indexes of the rects of rects that collide.");
PyDoc_STRVAR(clip_line_doc,
             "clip_line($self, start, end, /)\n--\n\n"
             "The part ((x1, y1), (x2, y2)) of the line from start to end inside this\n"
             "rect, or None.");

// copy and __copy__ share one function. move, inflate and collide_point take varargs so that
// pair_from_args can accept two numbers or one pair, while clip_line parses its own two arguments.
PyMethodDef rect_methods[] = {
    {"copy", method_noargs<rect_copy>, METH_NOARGS, copy_doc},
    {"__copy__", method_noargs<rect_copy>, METH_NOARGS, copy_doc},
    {"__reduce__", method_noargs<rect_reduce>, METH_NOARGS, reduce_doc},
    {"move", method_args<rect_move>, METH_VARARGS, move_doc},
    {"inflate", method_args<rect_inflate>, METH_VARARGS, inflate_doc},
    {"clamp", method_args<rect_clamp>, METH_O, clamp_doc},
    {"clip", method_args<rect_clip>, METH_O, clip_doc},
    {"union", method_args<rect_union>, METH_O, union_doc},
    {"fit", method_args<rect_fit>, METH_O, fit_doc},
    {"normalize", method_noargs<rect_normalize>, METH_NOARGS, normalize_doc},
    {"contains", method_args<rect_contains>, METH_O, contains_doc},
    {"collide_point", method_args<rect_collide_point>, METH_VARARGS, collide_point_doc},
    {"collide_rect", method_args<rect_collide_rect>, METH_O, collide_rect_doc},
    {"collide_list", method_args<rect_collide_list>, METH_O, collide_list_doc},
    {"collide_all", method_args<rect_collide_all>, METH_O, collide_all_doc},
    {"clip_line", method_args<rect_clip_line>, METH_VARARGS, clip_line_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Both protocols report a length of 4; r[i] goes through rect_subscript, which also takes slices
// and negative indexes.
PySequenceMethods rect_as_sequence = {
    .sq_length = rect_length,
    .sq_item = rect_item,
    .sq_ass_item = rect_ass_item,
};

PyMappingMethods rect_as_mapping = {
    .mp_length = rect_length,
    .mp_subscript = rect_subscript,
};

// Only truth testing is defined; Rects support no arithmetic.
PyNumberMethods rect_as_number = {
    .nb_bool = rect_bool,
};

PyDoc_STRVAR(rect_doc,
             "Rect(*args)\n--\n\n"
             "A rectangle of C ints: Rect(x, y, w, h), Rect((x, y), (w, h)) or\n"
             "Rect(rect_like). Floats are floored; an edge beyond int raises\n"
             "OverflowError.");

}  // namespace

// Always makes the exact Rect type, from the free list when it has entries; r is stored as given,
// without passing through checked_rect.
PyObject* new_rect(const SDL_Rect& r)
{
    PyObject* obj = alloc_rect(&rect_type);
    rect_of(obj)->r = r;
    return obj;
}

// Fills the attribute table; run once before the type is readied.
void prepare_rect_type() noexcept
{
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        // Each entry's closure points at its own table row, which rect_get and rect_set read back;
        // the const_cast only fits the void* field, and neither function writes through it.
        rect_getset[i] = PyGetSetDef{attributes[i].name, rect_get, rect_set, attributes[i].doc,
                                     const_cast<Attribute*>(&attributes[i])};
    }
    rect_getset[attributes.size()] = PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace plexa::rect_detail

namespace plexa::rect_detail {

// tp_hash makes instances unhashable, BASETYPE allows subclasses, and Py_TPFLAGS_SEQUENCE lets
// match statements treat a Rect as a sequence.
PyTypeObject rect_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.rect.Rect",
    .tp_basicsize = sizeof(RectObject),
    .tp_dealloc = rect_dealloc,
    .tp_repr = rect_repr,
    .tp_as_number = &rect_as_number,
    .tp_as_sequence = &rect_as_sequence,
    .tp_as_mapping = &rect_as_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_SEQUENCE,
    .tp_doc = rect_doc,
    .tp_richcompare = rect_richcompare,
    .tp_iter = rect_iter,
    .tp_methods = rect_methods,
    .tp_getset = rect_getset.data(),
    .tp_init = rect_init,
    .tp_new = rect_new,
};

}  // namespace plexa::rect_detail
