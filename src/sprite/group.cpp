// The Group type: sprites in draw order, updated, drawn and collided in one
// call each. Collisions go through a uniform grid (sorted cell entries), so
// their cost follows the sprites and the contacts, not their product.
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "sprite_private.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace plexa::sprite {
namespace {

// Sprites are Python objects, so this cast lets the CPython reference-count and container calls
// take them.
PyObject* as_object(SpriteObject* s) noexcept { return reinterpret_cast<PyObject*>(s); }

bool holds(const GroupObject* g, const SpriteObject* s) noexcept
{
    // Membership is read from the sprite's own list of groups, not from the group's entries. The
    // cost follows how many groups the sprite is in, not how large this group is.
    return std::find(s->groups.begin(), s->groups.end(), g) != s->groups.end();
}

// Sorting happens lazily, only when something reads the draw order. The order is layer first, then
// the insertion counter. Because every entry has a distinct counter, the result never depends on
// where entries sat before.
void sort_entries(GroupObject* g)
{
    if (!g->sorted) {
        // Each sprite's layer is read at sort time. A layer change must therefore clear the flag
        // through layer_changed, or the group keeps its old order.
        std::stable_sort(g->entries.begin(), g->entries.end(), [](const Entry& a, const Entry& b) {
            return a.sprite->layer != b.sprite->layer ? a.sprite->layer < b.sprite->layer : a.order < b.order;
        });
        g->sorted = true;
    }
}

// The sprites in draw order, each held: Python code run while they are
// used may change the group.
std::vector<Ref> snapshot(GroupObject* g)
{
    // The snapshot is sorted first, so callers get draw order. Each Ref adds its own reference, so
    // a sprite removed and freed by Python code still stays valid until the vector goes.
    sort_entries(g);
    std::vector<Ref> out;
    out.reserve(g->entries.size());
    for (const Entry& e : g->entries) {
        out.push_back(Ref::take(as_object(e.sprite)));
    }
    return out;
}

void add_one(GroupObject* g, SpriteObject* s)
{
    // Adding a sprite that is already a member is a no-op. It keeps its old place and order
    // number, and the group's reference count on it is unchanged.
    if (holds(g, s)) {
        return;
    }
    // Reserving first means the second push_back cannot throw. Either the entry push fails and
    // nothing has changed, or both lists gain the link.
    s->groups.reserve(s->groups.size() + 1);
    g->entries.push_back(Entry{s, g->next_order++});
    s->groups.push_back(g);
    Py_INCREF(as_object(s));
    // Appending keeps the group sorted only if the new layer is not below the previous last
    // entry's layer. For example, layers [0, 2] plus a sprite at layer 1 gives [0, 2, 1], so the
    // flag drops to false and the next read sorts.
    g->sorted = g->entries.size() < 2 || (g->sorted && g->entries[g->entries.size() - 2].sprite->layer <= s->layer);
}

// Unlinks s from g; the caller drops the group's reference afterwards.
bool unlink(GroupObject* g, SpriteObject* s) noexcept
{
    // The sprite's list is the authority. A false return means s was not in g, and the caller then
    // must not drop any reference.
    auto at = std::find(s->groups.begin(), s->groups.end(), g);
    if (at == s->groups.end()) {
        return false;
    }
    // Erasing an entry keeps the remaining ones in order, so the sorted flag stays valid without
    // change.
    s->groups.erase(at);
    auto entry = std::find_if(g->entries.begin(), g->entries.end(), [&](const Entry& e) { return e.sprite == s; });
    if (entry != g->entries.end()) {
        g->entries.erase(entry);
    }
    return true;
}

// Drops every sprite; their references go only after the group is empty,
// so that code run by their deallocation sees a consistent group.
void clear_entries(GroupObject* g) noexcept
{
    // Swapping empties the group before any sprite is touched. A second clear, or a traverse
    // started from a deallocation, then sees no entries.
    std::vector<Entry> gone;
    gone.swap(g->entries);
    for (const Entry& e : gone) {
        auto at = std::find(e.sprite->groups.begin(), e.sprite->groups.end(), g);
        if (at != e.sprite->groups.end()) {
            e.sprite->groups.erase(at);
        }
    }
    // Each entry carried one reference taken in add_one. Dropping them here may free sprites and
    // run arbitrary code, which is why it comes last.
    for (const Entry& e : gone) {
        Py_DECREF(as_object(e.sprite));
    }
}

// Calls f for every sprite of the arguments: Sprites, or iterables of them.
template <typename F>
void each_sprite_argument(PyObject* args, F&& f)
{
    // args is always a tuple here: the method's *sprites, or the one-element tuple built by
    // group_init.
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        // A Sprite is taken directly, even though it might also be iterable, so a sprite is never
        // expanded into its contents.
        if (is_sprite(item)) {
            f(sprite_of(item));
            continue;
        }
        // Any failure to get an iterator is reported as the same TypeError naming the argument's
        // type. The original error is cleared.
        Ref iterator = Ref::steal(PyObject_GetIter(item));
        if (!iterator) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, "expected Sprites or iterables of Sprites, not %.100s",
                         Py_TYPE(item)->tp_name);
        }
        // PyIter_Next returns null both at the end and on an error. The check after the loop tells
        // the two apart. Sprites already passed to f before an error stay added or removed.
        while (Ref element = Ref::steal(PyIter_Next(iterator.get()))) {
            if (!is_sprite(element.get())) {
                raise_format(PyExc_TypeError, "expected a Sprite, not %.100s", Py_TYPE(element.get())->tp_name);
            }
            f(sprite_of(element.get()));
        }
        if (PyErr_Occurred()) {
            throw PyErrOccurred{};
        }
    }
}

// ---- slots --------------------------------------------------------------

PyObject* group_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) noexcept
{
    // tp_alloc returns zeroed memory. Only the vector needs real construction, and an empty group
    // counts as sorted.
    return guarded([&]() -> PyObject* {
        PyObject* obj = require(type->tp_alloc(type, 0));
        GroupObject* g = group_of(obj);
        // The vector lives inside a C struct, so placement new builds it and group_dealloc runs
        // its destructor by hand.
        new (&g->entries) std::vector<Entry>();
        g->sorted = true;
        return obj;
    }, nullptr);
}

int group_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded([&] {
        static const char* keywords[] = {"sprites", nullptr};
        PyObject* sprites = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:Group", const_cast<char**>(keywords), &sprites)) {
            throw PyErrOccurred{};
        }
        if (sprites != nullptr) {
            // The single sprites argument is wrapped in a one-element tuple so it goes through the
            // same Sprite-or-iterable rules as add().
            Ref one = require(Ref::steal(PyTuple_Pack(1, sprites)));
            each_sprite_argument(one.get(), [&](SpriteObject* s) { add_one(group_of(self), s); });
        }
        return 0;
    }, -1);
}

int group_traverse(PyObject* self, visitproc visit, void* arg) noexcept
{
    GroupObject* g = group_of(self);
    // The cyclic collector is shown one edge per entry, matching the one reference each entry
    // holds, plus the instance dict.
    for (const Entry& e : g->entries) {
        Py_VISIT(as_object(e.sprite));
    }
    Py_VISIT(g->dict);
    return 0;
}

int group_clear(PyObject* self) noexcept
{
    GroupObject* g = group_of(self);
    // The collector calls this to break cycles. Dealloc reuses it, so the group ends with no
    // sprites whichever path ran.
    clear_entries(g);
    Py_CLEAR(g->dict);
    return 0;
}

void group_dealloc(PyObject* self) noexcept
{
    // Untracking comes first so the collector never traverses a group that is half torn down.
    PyObject_GC_UnTrack(self);
    GroupObject* g = group_of(self);
    if (g->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    (void)group_clear(self);
    // The vector is destroyed explicitly to match the placement new in group_new, after
    // clear_entries has emptied it.
    g->entries.~vector();
    Py_TYPE(self)->tp_free(self);
}

Py_ssize_t group_length(PyObject* self) noexcept
{
    return static_cast<Py_ssize_t>(group_of(self)->entries.size());
}

int group_contains(PyObject* self, PyObject* item) noexcept
{
    // Objects that are not sprites are simply not contained. No error is raised.
    return is_sprite(item) && holds(group_of(self), sprite_of(item)) ? 1 : 0;
}

PyObject* sprites_list(GroupObject* g)
{
    sort_entries(g);
    // The list gets a new reference per item, and PyList_SET_ITEM steals it. The list then owns
    // its sprites independently of the group.
    Ref list = require(Ref::steal(PyList_New(static_cast<Py_ssize_t>(g->entries.size()))));
    for (std::size_t i = 0; i < g->entries.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(as_object(g->entries[i].sprite)));
    }
    return list.release();
}

PyObject* group_iter(PyObject* self) noexcept
{
    return guarded([&] {
        // Iteration runs over a fresh list, so adding or removing sprites during a for loop
        // neither skips nor repeats them.
        Ref list = Ref::steal(sprites_list(group_of(self)));
        return PyObject_GetIter(list.get());
    }, nullptr);
}

PyObject* group_repr(PyObject* self) noexcept
{
    // %zu matches the size_t returned by entries.size().
    return PyUnicode_FromFormat("<%s of %zu sprites>", Py_TYPE(self)->tp_name, group_of(self)->entries.size());
}

// ---- methods ------------------------------------------------------------

PyObject* group_add(PyObject* self, PyObject* args)
{
    each_sprite_argument(args, [&](SpriteObject* s) { add_one(group_of(self), s); });
    return none();
}

PyObject* group_remove(PyObject* self, PyObject* args)
{
    // Held until the end: removing may drop a sprite's last reference.
    std::vector<Ref> removed;
    each_sprite_argument(args, [&](SpriteObject* s) {
        if (unlink(group_of(self), s)) {
            // steal takes over the reference the group held, so nothing is incremented here.
            removed.push_back(Ref::steal(as_object(s)));
        }
    });
    return none();
}

PyObject* group_clear_method(PyObject* self)
{
    clear_entries(group_of(self));
    return none();
}

PyObject* group_sprites(PyObject* self) { return sprites_list(group_of(self)); }

// Whether a type's update is Sprite.update, which does nothing: calls to
// it are skipped.
bool plain_update(PyTypeObject* type, PyObject* name)
{
    // An exact Sprite instance is plain without any lookup. Subclasses need the attribute
    // comparison below.
    if (type == &sprite_type) {
        return true;
    }
    // Kept for the life of the process, as the type is.
    static PyObject* base_update = nullptr;
    if (base_update == nullptr) {
        // The first call caches the base class's attribute. Later calls compare identity against
        // that cached object.
        base_update = require(PyObject_GetAttr(reinterpret_cast<PyObject*>(&sprite_type), name));
    }
    Ref found = require(Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), name)));
    // A subclass that does not override update finds the same inherited object, so identity
    // decides. Any override gives a different object and is called.
    return found.get() == base_update;
}

PyObject* group_update(PyObject* self, PyObject* dt_obj)
{
    // dt is checked to be finite once and wrapped into a single float object. That one object is
    // shared by every update call.
    const double dt = finite_number(dt_obj, "dt");
    GroupObject* g = group_of(self);
    Ref dt_ref = require(Ref::steal(PyFloat_FromDouble(dt)));
    static PyObject* update_name = nullptr;
    if (update_name == nullptr) {
        update_name = require(PyUnicode_InternFromString("update"));
    }
    // The plain test is cached for a run of sprites of one type. For types A, A, B, the lookup
    // runs twice, not three times.
    PyTypeObject* last_type = nullptr;
    bool last_plain = true;
    for (const Ref& held : snapshot(g)) {
        SpriteObject* s = sprite_of(held.get());
        // A sprite removed by an earlier update is no longer updated here.
        if (!holds(g, s)) {
            continue;
        }
        // Animations advance even for sprites whose update is skipped.
        if (s->animation != nullptr) {
            advance_animation(s, dt);
        }
        if (Py_TYPE(s) != last_type) {
            last_type = Py_TYPE(s);
            last_plain = plain_update(last_type, update_name);
        }
        if (!last_plain) {
            // The sprite is the first element, so the call resolves update on it as a method. The
            // offset flag lets CPython use the slot before call_args, and the result is discarded.
            PyObject* call_args[2] = {held.get(), dt_ref.get()};
            Ref result = require(Ref::steal(PyObject_VectorcallMethod(
                update_name, call_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
        }
    }
    return none();
}

PyObject* group_draw(PyObject* self, PyObject* args, PyObject* kwargs)
{
    const DrawCall call = draw_arguments(args, kwargs);
    // One renderer serves the whole call, and the joined Box collects each sprite's changed area
    // for the returned Rect.
    std::unique_ptr<Renderer> renderer = surface_renderer(call.target.get());
    Box changed;
    GroupObject* g = group_of(self);
    sort_entries(g);
    // By index, each sprite held while it is drawn: a label's rendering may
    // run Python code that changes the group.
    for (std::size_t i = 0; i < g->entries.size(); ++i) {
        const Ref held = Ref::take(as_object(g->entries[i].sprite));
        changed = changed.join(draw_sprite(*renderer, sprite_of(held.get()), call.view));
    }
    return changed_rect(changed);
}

// ---- collisions ---------------------------------------------------------

enum class Kind { rect, circle, mask };

// Body is a per-call copy of what collision tests read, so tests do not fetch from the sprite
// repeatedly. It is filled by body_of and, for cells, by the grid.
struct Body {
    SpriteObject* sprite;
    SDL_Rect rect;     // the sprite's rect
    // cx, cy and r are set only for the circle kind. For the other kinds they stay zero.
    double cx, cy, r;  // circle kind
    // The cells of the grid it covers (inclusive).
    std::int64_t c0, r0, c1, r1;
};

Kind kind_argument(PyObject* obj)
{
    // A missing kind means rect. A non-string raises a TypeError listing the three names, while
    // other conversion errors pass through unchanged.
    const char* name = obj == nullptr ? "rect" : PyUnicode_AsUTF8(obj);
    if (name == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise(PyExc_TypeError, "kind must be \"rect\", \"circle\" or \"mask\"");
        }
        throw PyErrOccurred{};
    }
    if (std::strcmp(name, "rect") == 0) {
        return Kind::rect;
    }
    if (std::strcmp(name, "circle") == 0) {
        return Kind::circle;
    }
    if (std::strcmp(name, "mask") == 0) {
        return Kind::mask;
    }
    // Any other string, including a different case such as "Rect", is a ValueError showing the
    // value.
    raise_format(PyExc_ValueError, "kind must be \"rect\", \"circle\" or \"mask\", not %R", obj);
}

Body body_of(SpriteObject* s, Kind kind)
{
    // refresh runs before world_rect is read, so the rect reflects the sprite's current state.
    refresh(s);
    Body b{};
    b.sprite = s;
    b.rect = world_rect(s);
    if (kind == Kind::circle) {
        // The circle's centre is the rect centre. The radius comes from collision_radius, not from
        // the rect.
        b.cx = b.rect.x + b.rect.w / 2.0;
        b.cy = b.rect.y + b.rect.h / 2.0;
        b.r = collision_radius(s);
    }
    return b;
}

// The bounds a body is hashed by.
void extent(const Body& b, Kind kind, double& x0, double& y0, double& x1, double& y1) noexcept
{
    // Circles are hashed by their bounding square. Other kinds use the rect, with the right and
    // bottom edges computed in double so x + w cannot overflow int.
    if (kind == Kind::circle) {
        x0 = b.cx - b.r;
        y0 = b.cy - b.r;
        x1 = b.cx + b.r;
        y1 = b.cy + b.r;
        return;
    }
    x0 = b.rect.x;
    y0 = b.rect.y;
    x1 = static_cast<double>(b.rect.x) + b.rect.w;
    y1 = static_cast<double>(b.rect.y) + b.rect.h;
}

bool rects_overlap(const SDL_Rect& a, const SDL_Rect& b) noexcept
{
    // An empty rect never overlaps anything. Sums are taken in 64 bits so that x + w near the int
    // limits cannot wrap.
    return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && std::int64_t{a.x} < std::int64_t{b.x} + b.w
           && std::int64_t{b.x} < std::int64_t{a.x} + a.w && std::int64_t{a.y} < std::int64_t{b.y} + b.h
           && std::int64_t{b.y} < std::int64_t{a.y} + a.h;
}

bool collide_pair(const Body& a, const Body& b, Kind kind)
{
    if (kind == Kind::circle) {
        const double dx = a.cx - b.cx;
        const double dy = a.cy - b.cy;
        const double reach = a.r + b.r;
        // The comparison is strict, so circles that only touch do not collide. For example, radii
        // 3 and 2 with centres 5 apart do not collide.
        return dx * dx + dy * dy < reach * reach;
    }
    // Masks are tested only once the rects overlap, which skips the Python call for most pairs.
    if (!rects_overlap(a.rect, b.rect)) {
        return false;
    }
    if (kind == Kind::rect) {
        return true;
    }
    Ref ma = sprite_mask(a.sprite);
    Ref mb = sprite_mask(b.sprite);
    // The masks were made at their sprites' rects; the offset is b's minus a's.
    Ref offset = require(Ref::steal(Py_BuildValue("(ii)", b.rect.x - a.rect.x, b.rect.y - a.rect.y)));
    static PyObject* overlap_name = nullptr;
    if (overlap_name == nullptr) {
        overlap_name = require(PyUnicode_InternFromString("overlap"));
    }
    PyObject* call_args[3] = {ma.get(), mb.get(), offset.get()};
    Ref hit = require(Ref::steal(PyObject_VectorcallMethod(overlap_name, call_args,
                                                           3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
    // overlap answers None when the masks share no set pixel. Any other result counts as a hit.
    return hit.get() != Py_None;
}

// One record per cell a body covers. body is the body's index into the grid's body vector.
struct CellEntry {
    std::uint64_t key;
    std::uint32_t body;
};

std::uint64_t cell_key(std::int64_t col, std::int64_t row) noexcept
{
    // Row goes in the high half and column in the low half. Each is cut to 32 bits, which coord
    // keeps exact. For example, col -1 at row 2 gives (2 << 32) | 0xFFFFFFFF.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32)
           | static_cast<std::uint32_t>(col);
}

// A body covering more cells than this is tested against every other body
// instead (a background, a huge boss): hashing it would cost more.
constexpr std::int64_t max_cells = 64;

// A one-shot spatial hash over a fixed body vector. The constructor writes each body's cell bounds
// and buckets its cells. candidates then answers queries against those buckets.
class Grid {
public:
    Grid(std::vector<Body>& bodies, Kind kind, double cell) : bodies_(bodies), cell_(cell)
    {
        std::vector<CellEntry> entries;
        entries.reserve(bodies_.size() * 4);
        // Indices are 32-bit, so the vector is assumed to hold fewer than 2^32 bodies.
        for (std::uint32_t i = 0; i < bodies_.size(); ++i) {
            Body& b = bodies_[i];
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            extent(b, kind, x0, y0, x1, y1);
            b.c0 = coord(x0);
            b.r0 = coord(y0);
            b.c1 = coord(x1);
            b.r1 = coord(y1);
            // Cell counts come from bounds clamped by coord. A body of 9 by 8 cells (72) goes to
            // large_ and gets no cell entries.
            if ((b.c1 - b.c0 + 1) * (b.r1 - b.r0 + 1) > max_cells) {
                large_.push_back(i);
                continue;
            }
            for (std::int64_t r = b.r0; r <= b.r1; ++r) {
                for (std::int64_t c = b.c0; c <= b.c1; ++c) {
                    entries.push_back(CellEntry{cell_key(c, r), i});
                }
            }
        }
        // The entries grouped by a hash of their cell (a counting sort into
        // twice as many buckets): a query reads one short bucket.
        std::size_t size = 1;
        // The smallest power of two that is at least twice the entry count. For 3 entries it is 8,
        // so mask_ is 7. With no entries it is 1, and every query finds an empty bucket.
        while (size < 2 * entries.size()) {
            size <<= 1;
        }
        mask_ = size - 1;
        // starts_ has one extra slot. Counting into k + 1 and then taking prefix sums leaves
        // bucket k's entries at starts_[k] up to starts_[k + 1].
        starts_.assign(size + 1, 0);
        for (const CellEntry& e : entries) {
            ++starts_[bucket(e.key) + 1];
        }
        for (std::size_t k = 0; k < size; ++k) {
            starts_[k + 1] += starts_[k];
        }
        // next is a per-bucket write cursor starting at each bucket's start. The second pass
        // places every entry into its bucket.
        std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
        cells_.resize(entries.size());
        for (const CellEntry& e : entries) {
            cells_[next[bucket(e.key)]++] = e;
        }
    }

    // Cell coordinates stay within 32 bits whatever the positions.
    [[nodiscard]] std::int64_t coord(double v) const noexcept
    {
        // floor puts negative positions in negative cells. With a cell of 32, x = 70 maps to 2 and
        // x = -1 maps to -1. The clamp keeps the result inside int32 for cell_key.
        return static_cast<std::int64_t>(std::clamp(std::floor(v / cell_), -2.0e9, 2.0e9));
    }

    // Calls f(index) once for every body sharing a cell with q (or large),
    // each candidate reported in the first cell both cover.
    template <typename F>
    void candidates(const Body& q, F&& f) const
    {
        // A large query compares against every body, since walking its cells would cost more.
        const bool q_large = (q.c1 - q.c0 + 1) * (q.r1 - q.r0 + 1) > max_cells;
        if (q_large) {
            for (std::uint32_t i = 0; i < bodies_.size(); ++i) {
                f(i);
            }
            return;
        }
        // Large bodies are in no bucket, so every ordinary query reports them.
        for (const std::uint32_t i : large_) {
            f(i);
        }
        for (std::int64_t r = q.r0; r <= q.r1; ++r) {
            for (std::int64_t c = q.c0; c <= q.c1; ++c) {
                const std::uint64_t key = cell_key(c, r);
                const std::size_t b = bucket(key);
                for (std::uint32_t k = starts_[b]; k < starts_[b + 1]; ++k) {
                    const CellEntry& e = cells_[k];
                    // A bucket can mix several cells that hash alike, so the exact key is checked.
                    if (e.key != key) {
                        continue;
                    }
                    const Body& other = bodies_[e.body];
                    // Only in the top-left cell the two share.
                    if (c == std::max(q.c0, other.c0) && r == std::max(q.r0, other.r0)) {
                        f(e.body);
                    }
                }
            }
        }
    }

private:
    [[nodiscard]] std::size_t bucket(std::uint64_t key) const noexcept
    {
        // Multiplying by a 64-bit odd constant and keeping bits from 32 up scatters neighbouring
        // keys across buckets before the power-of-two mask.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask_;
    }

    // The grid keeps a reference and writes c0 to r1 into these bodies. The vector must outlive
    // the grid and must not grow while the grid is used.
    std::vector<Body>& bodies_;
    double cell_;
    std::vector<CellEntry> cells_;
    std::vector<std::uint32_t> starts_;
    std::size_t mask_ = 0;
    std::vector<std::uint32_t> large_;
};

// A cell about twice the typical body: most bodies then cover one to four cells.
double cell_size(const std::vector<Body>& bodies, Kind kind)
{
    // The cell size is taken from each body's longer extent.
    std::vector<double> sides;
    sides.reserve(bodies.size());
    for (const Body& b : bodies) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        extent(b, kind, x0, y0, x1, y1);
        sides.push_back(std::max(x1 - x0, y1 - y0));
    }
    if (sides.empty()) {
        return 64;
    }
    // nth_element puts the median in place without a full sort. For sides 10, 20 and 30, the
    // median is 20 and the cell is 40.
    std::nth_element(sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2), sides.end());
    const double median = sides[sides.size() / 2];
    // An infinite or NaN median falls back to 64. The result is kept between 8 and 1e6, so tiny
    // sprites do not blow up cell counts.
    return std::clamp(std::isfinite(median) ? 2 * median : 64.0, 8.0, 1.0e6);
}

PyObject* group_collide(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"other", "kind", nullptr};
    PyObject* other = nullptr;
    PyObject* kind_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:collide", const_cast<char**>(keywords), &other,
                                     &kind_obj)) {
        throw PyErrOccurred{};
    }
    if (!is_group(other) && !is_sprite(other)) {
        raise_format(PyExc_TypeError, "other must be a Group or a Sprite, not %.100s", Py_TYPE(other)->tp_name);
    }
    const Kind kind = kind_argument(kind_obj);
    // Holding other keeps it alive even if Python code run by mask tests drops every other
    // reference to it.
    Ref other_ref = Ref::take(other);
    // Held for the whole call: mask tests may run Python code.
    const std::vector<Ref> mine = snapshot(group_of(self));
    std::vector<Ref> theirs;
    // Colliding a group with itself hashes a only. b stays empty, and the same bodies serve as
    // queries and as hashed set.
    const bool same = other == self;
    if (is_sprite(other)) {
        theirs.push_back(Ref::take(other));
    } else if (!same) {
        theirs = snapshot(group_of(other));
    }
    std::vector<Body> a;
    a.reserve(mine.size());
    for (const Ref& r : mine) {
        a.push_back(body_of(sprite_of(r.get()), kind));
    }
    std::vector<Body> b;
    if (!same) {
        b.reserve(theirs.size());
        for (const Ref& r : theirs) {
            b.push_back(body_of(sprite_of(r.get()), kind));
        }
    }
    // The hashed side is the other group or sprite, or this group itself when same.
    std::vector<Body>& hashed = same ? a : b;
    Ref pairs = require(Ref::steal(PyList_New(0)));
    // An empty side yields an empty list without building a grid.
    if (hashed.empty() || a.empty()) {
        return pairs.release();
    }
    // cell_size runs before the Grid is built, because the Grid constructor overwrites the bodies'
    // cell bounds.
    const Grid grid(hashed, kind, cell_size(hashed, kind));
    if (!same) {
        // The queries need their cells too, in the same grid.
        for (Body& q : a) {
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            extent(q, kind, x0, y0, x1, y1);
            q.c0 = grid.coord(x0);
            q.r0 = grid.coord(y0);
            q.c1 = grid.coord(x1);
            q.r1 = grid.coord(y1);
        }
    }
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < a.size(); ++i) {
        found.clear();
        grid.candidates(a[i], [&](std::uint32_t j) {
            // In the self case, j > i reports each unordered pair once and never a sprite with
            // itself. Otherwise only a sprite present on both sides is kept from pairing with
            // itself.
            if (same ? j > i : a[i].sprite != hashed[j].sprite) {
                found.push_back(j);
            }
        });
        // Reported in the other side's draw order.
        std::sort(found.begin(), found.end());
        // unique drops any index reported twice, so no candidate is tested more than once.
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const std::uint32_t j : found) {
            if (collide_pair(a[i], hashed[j], kind)) {
                // Pairs hold new references to both sprites, so the list stays valid whatever
                // happens to the groups.
                Ref pair = require(Ref::steal(PyTuple_Pack(2, as_object(a[i].sprite), as_object(hashed[j].sprite))));
                require_status(PyList_Append(pairs.get(), pair.get()));
            }
        }
    }
    return pairs.release();
}

PyObject* group_at(PyObject* self, PyObject* point)
{
    double px = 0;
    double py = 0;
    // The point must be a pair of finite numbers.
    finite_pair(point, "point", px, py);
    const std::vector<Ref> held = snapshot(group_of(self));
    Ref hits = require(Ref::steal(PyList_New(0)));
    // Walking the snapshot backwards visits the top of the draw order first. That is why hits come
    // topmost first.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        SpriteObject* s = sprite_of(it->get());
        refresh(s);
        const SDL_Rect r = world_rect(s);
        // Flooring maps the point to a pixel. For example, 12.7 lands in the pixel that starts at
        // 12. The rect is half-open, so its right and bottom edges are outside.
        const double fx = std::floor(px);
        const double fy = std::floor(py);
        if (!(fx >= r.x && fx < static_cast<double>(r.x) + r.w && fy >= r.y && fy < static_cast<double>(r.y) + r.h)) {
            continue;
        }
        Ref mask = sprite_mask(s);
        // The mask is read in the sprite's own coordinates, measured from the rect's top-left
        // corner.
        Ref at = require(Ref::steal(Py_BuildValue("(ii)", static_cast<int>(fx - r.x), static_cast<int>(fy - r.y))));
        static PyObject* get_at_name = nullptr;
        if (get_at_name == nullptr) {
            get_at_name = require(PyUnicode_InternFromString("get_at"));
        }
        Ref set = require(Ref::steal(PyObject_CallMethodOneArg(mask.get(), get_at_name, at.get())));
        // Any truthy value from get_at counts as a hit. A failing truth test raises.
        if (require_status(PyObject_IsTrue(set.get())) != 0) {
            require_status(PyList_Append(hits.get(), it->get()));
        }
    }
    return hits.release();
}

// len() and the in operator come from these slots. Iteration comes from tp_iter.
PySequenceMethods group_as_sequence = {
    .sq_length = group_length,
    .sq_contains = group_contains,
};

PyDoc_STRVAR(add_doc, "add($self, *sprites)\n--\n\nadd(*sprites) -> None\n"
                      "Add Sprites (or iterables of them); a sprite already here stays where it is.");
PyDoc_STRVAR(remove_doc, "remove($self, *sprites)\n--\n\nremove(*sprites) -> None\n"
                         "Remove Sprites (or iterables of them); those not here are ignored.");
PyDoc_STRVAR(clear_doc, "clear($self)\n--\n\nclear() -> None\nRemove every sprite.");
PyDoc_STRVAR(sprites_doc, "sprites($self)\n--\n\nsprites() -> list\nThe sprites in draw order.");
PyDoc_STRVAR(update_doc, "update($self, dt, /)\n--\n\nupdate(dt) -> None\n"
                         "Advance each sprite's animation and call its update(dt), in draw order.");
PyDoc_STRVAR(draw_doc, "draw($self, surface, *, camera=None)\n--\n\ndraw(surface, *, camera=None) -> Rect\n"
                       "Draw every visible sprite onto surface in one call, through the camera if given;\n"
                       "returns the Rect of the changed pixels.");
PyDoc_STRVAR(collide_doc,
             "collide($self, other, *, kind='rect')\n--\n\ncollide(other, *, kind=\"rect\") -> list\n"
             "(a, b) pairs of colliding sprites, a from this group, b from other (a Group, this one\n"
             "included, or a Sprite); kind \"rect\", \"circle\" or \"mask\". Each pair comes once.");
PyDoc_STRVAR(at_doc, "at($self, point, /)\n--\n\nat(point) -> list\nThe sprites under a world point, topmost first.");

PyMethodDef group_methods[] = {
    {"add", method_args<group_add>, METH_VARARGS, add_doc},
    {"remove", method_args<group_remove>, METH_VARARGS, remove_doc},
    {"clear", method_noargs<group_clear_method>, METH_NOARGS, clear_doc},
    {"sprites", method_noargs<group_sprites>, METH_NOARGS, sprites_doc},
    {"update", method_args<group_update>, METH_O, update_doc},
    {"draw", as_pycfunction(method_kwargs<group_draw>), METH_VARARGS | METH_KEYWORDS, draw_doc},
    {"collide", as_pycfunction(method_kwargs<group_collide>), METH_VARARGS | METH_KEYWORDS, collide_doc},
    {"at", method_args<group_at>, METH_O, at_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(group_doc, "Group(sprites=())\n--\n\n"
                        "Sprites kept in draw order (layer, then the order added), updated, drawn and\n"
                        "collided in one call each.");

}  // namespace

// Removes the sprite from every group it belongs to. Each group drops the one reference it held.
void leave_all_groups(SpriteObject* s)
{
    // Each group's reference goes only after the sprite is unlinked everywhere.
    std::vector<GroupObject*> groups = s->groups;
    for (GroupObject* g : groups) {
        (void)unlink(g, s);
    }
    // One reference is dropped per group unlinked. This may free the sprite, so s is not touched
    // after the loop.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        Py_DECREF(as_object(s));
    }
}

// Only flags change here. The sort runs at the next read of the draw order.
void layer_changed(SpriteObject* s) noexcept
{
    for (GroupObject* g : s->groups) {
        g->sorted = false;
    }
}

// BASETYPE permits subclasses, which is why plain_update compares types. The GC flag needs the
// traverse and clear slots, because groups and sprites reference each other.
PyTypeObject group_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.sprite.Group",
    .tp_basicsize = sizeof(GroupObject),
    .tp_dealloc = group_dealloc,
    .tp_repr = group_repr,
    .tp_as_sequence = &group_as_sequence,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = group_doc,
    .tp_traverse = group_traverse,
    .tp_clear = group_clear,
    .tp_weaklistoffset = offsetof(GroupObject, weakrefs),
    .tp_iter = group_iter,
    .tp_methods = group_methods,
    .tp_dictoffset = offsetof(GroupObject, dict),
    .tp_init = group_init,
    .tp_new = group_new,
    .tp_free = PyObject_GC_Del,
};

}  // namespace plexa::sprite
