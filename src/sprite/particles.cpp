// The Particles type: a capped pool of particles kept as C++ arrays (no
// Python object per particle), emitted in bursts, moved and drawn in one
// call each: antialiased discs blended by the kernels' exact rule, or an
// image scaled and faded through the renderer.
#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/kernels.hpp"
#include "plexa/pixel_layout.hpp"
#include "sprite_private.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace plexa::sprite {
namespace {

// Every particle's state, one array per field, in the order emitted (the
// oldest first, so that a full pool drops from the front).
struct Pool {
    // All thirteen vectors always have the same length. Index i across them is one particle, and x
    // sets the pool size.
    std::vector<double> x, y, vx, vy, age, life, gx, gy, drag, size0, size1;
    std::vector<kernels::Color> color0, color1;

    [[nodiscard]] std::size_t size() const noexcept { return x.size(); }

    template <typename F>
    void each_field(F&& f)
    {
        // Every per-particle vector must be listed here. A field left out would fall out of step
        // on drop, clear and compact.
        f(x), f(y), f(vx), f(vy), f(age), f(life), f(gx), f(gy), f(drag), f(size0), f(size1), f(color0), f(color1);
    }

    void drop_front(std::size_t n)
    {
        // n must not exceed size(). emit computes n so that it never does.
        each_field([&](auto& v) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); });
    }

    void clear()
    {
        each_field([](auto& v) { v.clear(); });
    }

    // Keeps the particles still alive, in order.
    void compact()
    {
        std::size_t out = 0;
        const std::size_t n = size();
        for (std::size_t i = 0; i < n; ++i) {
            if (age[i] < life[i]) {
                if (out != i) {
                    // Fields are copied forward only once a gap has opened. A pool with no deaths
                    // writes nothing.
                    each_field([&](auto& v) { v[out] = v[i]; });
                }
                ++out;
            }
        }
        each_field([&](auto& v) { v.resize(out); });
    }
};

// The pool and generator live behind pointers, because the object is plain C memory filled by
// tp_alloc and C++ members cannot be built in place there.
struct ParticlesObject {
    PyObject_HEAD
    PyObject* image;  // a Surface, or null: discs
    // Always at least 1, as particles_new enforces.
    Py_ssize_t capacity;
    Pool* pool;
    std::mt19937_64* random;
    PyObject* weakrefs;
};

ParticlesObject* particles_of(PyObject* o) noexcept { return reinterpret_cast<ParticlesObject*>(o); }

// The bytes one particle takes: a capacity beyond the machine's memory is
// refused before anything is allocated.
constexpr std::size_t particle_bytes = 11 * sizeof(double) + 2 * sizeof(kernels::Color);

PyObject* particles_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded([&]() -> PyObject* {
        static const char* keywords[] = {"capacity", "image", "seed", nullptr};
        Py_ssize_t capacity = 0;
        PyObject* image = Py_None;
        PyObject* seed = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "n|$OO:Particles", const_cast<char**>(keywords),
                                         &capacity, &image, &seed)) {
            throw PyErrOccurred{};
        }
        if (capacity <= 0) {
            raise(PyExc_ValueError, "capacity must be at least 1");
        }
        // Physical memory comes from sysconf. If either value is unavailable, the bound falls back
        // to 1e18 bytes.
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        const double memory = pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1e18;
        // This is done in double, so a huge capacity cannot overflow the product. Only the maximum
        // is checked here; nothing is reserved.
        if (static_cast<double>(capacity) * particle_bytes > memory) {
            PyErr_Format(PyExc_MemoryError, "%zd particles need more memory than this machine has", capacity);
            throw PyErrOccurred{};
        }
        if (image != Py_None && !PyObject_TypeCheck(image, api::surface_type())) {
            raise_format(PyExc_TypeError, "image must be a Surface or None, not %.100s", Py_TYPE(image)->tp_name);
        }
        std::uint64_t seed_value = 0;
        if (seed == Py_None) {
            // Without a seed, two random_device draws are combined, the first shifted into the
            // high 32 bits.
            seed_value = std::random_device{}();
            seed_value = seed_value << 32 | std::random_device{}();
        } else {
            // Anding with 2^64 - 1 keeps the low 64 bits of any Python int. Negative and huge
            // seeds are accepted, and -1 becomes 2^64 - 1.
            Ref all_bits = require(Ref::steal(PyLong_FromUnsignedLongLong(~0ULL)));
            Ref masked = require(Ref::steal(PyNumber_And(seed, all_bits.get())));
            // Anything that is not an int fails in PyNumber_And and raises before this point.
            seed_value = PyLong_AsUnsignedLongLong(masked.get());
            if (PyErr_Occurred()) {
                throw PyErrOccurred{};
            }
        }
        // The object is built only after every check passes. Until release, the Ref frees it if a
        // later step throws.
        Ref obj = require(Ref::steal(type->tp_alloc(type, 0)));
        ParticlesObject* p = particles_of(obj.get());
        p->pool = new Pool();
        p->random = new std::mt19937_64(seed_value);
        p->capacity = capacity;
        p->image = image == Py_None ? nullptr : Py_NewRef(image);
        return obj.release();
    }, nullptr);
}

void particles_dealloc(PyObject* self) noexcept
{
    ParticlesObject* p = particles_of(self);
    if (p->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    // No Python object other than the image is held, so it is the only reference to drop.
    Py_CLEAR(p->image);
    // delete on a null pointer does nothing. An object whose pool or generator was never created
    // is still freed correctly.
    delete p->pool;
    delete p->random;
    Py_TYPE(self)->tp_free(self);
}

Py_ssize_t particles_length(PyObject* self) noexcept
{
    return static_cast<Py_ssize_t>(particles_of(self)->pool->size());
}

// A (min, max) range, or one number for both.
void range_argument(PyObject* obj, const char* what, double& lo, double& hi)
{
    // A single number, int or float, sets both ends of the range. Anything else must be a pair of
    // finite numbers.
    if (PyFloat_Check(obj) || PyLong_Check(obj)) {
        lo = hi = finite_number(obj, what);
        return;
    }
    finite_pair(obj, what, lo, hi);
}

kernels::Color color_argument(PyObject* obj)
{
    // Alpha defaults to 255 in case the colour converter fills only r, g and b.
    Uint8 rgba[4] = {0, 0, 0, 255};
    if (api::color_to_rgba(obj, rgba, api::color_accept_all) == 0) {
        throw PyErrOccurred{};
    }
    return kernels::Color{rgba[0], rgba[1], rgba[2], rgba[3]};
}

// (start, end) colours, or one colour for both.
void colors_argument(PyObject* obj, kernels::Color& start, kernels::Color& end)
{
    // Only a tuple or list of exactly two items is read as (start, end). Any other value, such as
    // a four-item RGBA tuple, is one colour for both.
    if ((PyTuple_Check(obj) || PyList_Check(obj)) && PySequence_Fast_GET_SIZE(obj) == 2) {
        // The items are held while they are converted, since colour conversion may run Python
        // code.
        Ref a = Ref::take(PySequence_Fast_GET_ITEM(obj, 0));
        Ref b = Ref::take(PySequence_Fast_GET_ITEM(obj, 1));
        start = color_argument(a.get());
        end = color_argument(b.get());
        return;
    }
    start = end = color_argument(obj);
}

PyObject* particles_emit(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"count", "position", "speed", "direction", "life", "color", "size",
                                     "gravity", "drag", nullptr};
    Py_ssize_t count = 0;
    PyObject* position = nullptr;
    PyObject* speed_obj = nullptr;
    PyObject* direction_obj = nullptr;
    PyObject* life_obj = nullptr;
    PyObject* color_obj = nullptr;
    PyObject* size_obj = nullptr;
    PyObject* gravity_obj = nullptr;
    PyObject* drag_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "nO|$OOOOOOO:emit", const_cast<char**>(keywords), &count,
                                     &position, &speed_obj, &direction_obj, &life_obj, &color_obj, &size_obj,
                                     &gravity_obj, &drag_obj)) {
        throw PyErrOccurred{};
    }
    if (count < 0) {
        raise(PyExc_ValueError, "count must not be negative");
    }
    double px = 0, py = 0;
    finite_pair(position, "position", px, py);
    // Defaults: speed 50 to 100 px/s in any direction, 1 s of life, a 4-pixel diameter, and white
    // fading to transparent.
    double speed_lo = 50, speed_hi = 100, dir_lo = 0, dir_hi = 360, life_lo = 1, life_hi = 1;
    double size_start = 4, size_end = 4, gx = 0, gy = 0, drag = 0;
    kernels::Color c0{255, 255, 255, 255};
    kernels::Color c1{255, 255, 255, 0};
    if (speed_obj != nullptr) {
        range_argument(speed_obj, "speed", speed_lo, speed_hi);
    }
    if (direction_obj != nullptr) {
        range_argument(direction_obj, "direction", dir_lo, dir_hi);
    }
    if (life_obj != nullptr) {
        range_argument(life_obj, "life", life_lo, life_hi);
    }
    if (size_obj != nullptr) {
        range_argument(size_obj, "size", size_start, size_end);
    }
    if (gravity_obj != nullptr) {
        finite_pair(gravity_obj, "gravity", gx, gy);
    }
    if (drag_obj != nullptr) {
        drag = finite_number(drag_obj, "drag");
    }
    if (color_obj != nullptr) {
        colors_argument(color_obj, c0, c1);
    }
    // Ranges are checked only after every argument has been parsed. A bad value leaves the pool
    // untouched.
    if (life_lo <= 0 || life_hi < life_lo) {
        raise(PyExc_ValueError, "life must be a (min, max) range of seconds above 0");
    }
    if (speed_hi < speed_lo || dir_hi < dir_lo) {
        raise(PyExc_ValueError, "a (min, max) range must not have min above max");
    }
    if (size_start < 0 || size_end < 0 || drag < 0) {
        raise(PyExc_ValueError, "size and drag must not be negative");
    }
    ParticlesObject* p = particles_of(self);
    Pool& pool = *p->pool;
    // Only the newest `capacity` of a burst can live; the oldest go first.
    const auto capacity = static_cast<std::size_t>(p->capacity);
    // For example, with capacity 100 and 90 alive, 30 new particles drop the 20 oldest. A burst of
    // 250 makes 100 and drops all 90.
    const std::size_t made = std::min(static_cast<std::size_t>(count), capacity);
    if (pool.size() + made > capacity) {
        pool.drop_front(pool.size() + made - capacity);
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto& random = *p->random;
    // Each value is drawn uniformly from the range. A range with equal ends always gives that
    // value.
    const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    for (std::size_t i = 0; i < made; ++i) {
        const double speed = between(speed_lo, speed_hi);
        // Degrees become radians. With the y flip below, 90 moves straight up the screen.
        const double heading = between(dir_lo, dir_hi) * M_PI / 180;
        pool.x.push_back(px);
        pool.y.push_back(py);
        // Counter-clockwise on screen: up is -y.
        pool.vx.push_back(speed * std::cos(heading));
        pool.vy.push_back(-speed * std::sin(heading));
        pool.age.push_back(0);
        // Life is always positive, because life_lo was checked above zero.
        pool.life.push_back(between(life_lo, life_hi));
        pool.gx.push_back(gx);
        pool.gy.push_back(gy);
        pool.drag.push_back(drag);
        pool.size0.push_back(size_start);
        pool.size1.push_back(size_end);
        pool.color0.push_back(c0);
        pool.color1.push_back(c1);
    }
    return none();
}

PyObject* particles_update(PyObject* self, PyObject* dt_obj)
{
    const double dt = finite_number(dt_obj, "dt");
    // Negative steps are refused, so age never decreases and compact stays one-directional.
    if (dt < 0) {
        raise(PyExc_ValueError, "dt must not be negative");
    }
    Pool& pool = *particles_of(self)->pool;
    const std::size_t n = pool.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Drag decays velocity by exp(-drag * dt), so the result is the same however dt is split.
        // Drag 1 over 0.5 s keeps about 0.607 of the velocity.
        const double keep = pool.drag[i] == 0 ? 1.0 : std::exp(-pool.drag[i] * dt);
        pool.vx[i] = (pool.vx[i] + pool.gx[i] * dt) * keep;
        pool.vy[i] = (pool.vy[i] + pool.gy[i] * dt) * keep;
        // Position uses the velocity just updated, after gravity and drag have been applied for
        // this step.
        pool.x[i] += pool.vx[i] * dt;
        pool.y[i] += pool.vy[i] * dt;
        pool.age[i] += dt;
    }
    // Particles whose life ran out during this step are removed before any draw can see them.
    pool.compact();
    return none();
}

std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) noexcept
{
    // The difference is taken as an int, so b below a works. With t in [0, 1], the rounded result
    // stays within the two bytes; for example, 255 to 0 at t = 0.5 gives 128.
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

// An antialiased disc: each pixel takes the colour with its alpha times the
// covered share, estimated from the distance of its centre to the edge.
Box disc(SDL_Surface* s, const kernels::Layout& layout, const Box& clip, double cx, double cy, double r,
         kernels::Color color, std::vector<std::uint8_t>& coverage)
{
    // Discs under a pixel wide spread what they cover over the pixel.
    const double share = r < 0.5 ? 4 * r * r : 1.0;
    // Under half a pixel wide, share is the disc's area relative to a disc of one pixel's
    // diameter, so small particles fade rather than vanish. The box spans one pixel beyond the
    // radius in each direction. For example, cx 10 and r 2 give columns 7 to 12.
    const Box reach{static_cast<std::int64_t>(std::floor(cx - r - 0.5)),
                    static_cast<std::int64_t>(std::floor(cy - r - 0.5)),
                    static_cast<std::int64_t>(std::ceil(2 * r + 2)), static_cast<std::int64_t>(std::ceil(2 * r + 2))};
    const Box b = reach.clip(clip);
    if (b.empty()) {
        return Box{};
    }
    // The buffer is supplied by the caller and reused across discs. It holds one row of coverage
    // bytes.
    coverage.resize(static_cast<std::size_t>(b.w));
    Box touched;
    for (std::int64_t y = b.y; y < b.y + b.h; ++y) {
        const double dy = static_cast<double>(y) + 0.5 - cy;
        std::int64_t first = -1;
        std::int64_t last = -1;
        for (std::int64_t x = b.x; x < b.x + b.w; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            // Coverage falls linearly from the edge. With r = 2, a pixel centre 1 away gets 255,
            // and one 2.3 away gets 0.2 of full, which is 51.
            const double cover = std::clamp(r + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0) * share;
            const auto c = static_cast<std::uint8_t>(std::lround(cover * 255));
            coverage[static_cast<std::size_t>(x - b.x)] = c;
            if (c != 0) {
                last = x;
                if (first < 0) {
                    first = x;
                }
            }
        }
        // Rows with no covered pixel are skipped and add nothing to the changed box.
        if (first < 0) {
            continue;
        }
        // The offset is computed in 64 bits, so large y * pitch cannot overflow int.
        std::uint8_t* row = static_cast<std::uint8_t*>(s->pixels) + y * std::int64_t{s->pitch}
                            + first * std::int64_t{layout.bytes};
        // The span runs from the first to the last covered pixel of the row, in one kernel call.
        kernels::blend_span(row, layout, last - first + 1, color, coverage.data() + (first - b.x));
        touched = touched.join(Box{first, y, last - first + 1, 1});
    }
    return touched;
}

PyObject* particles_draw(PyObject* self, PyObject* args, PyObject* kwargs)
{
    const DrawCall call = draw_arguments(args, kwargs);
    PyObject* target = call.target.get();
    SDL_Surface* s = call.pixels;
    const View& view = call.view;
    ParticlesObject* p = particles_of(self);
    // The image is held for the whole call, so setting image during drawing cannot free the
    // surface in use.
    Ref image = Ref::take(p->image);
    const Pool& pool = *p->pool;
    Box changed;
    if (image) {
        SDL_Surface* pixels = image_surface(image.get());
        std::unique_ptr<Renderer> renderer = surface_renderer(target);
        if (pixels == nullptr || pixels->w == 0 || pixels->h == 0) {
            return changed_rect(Box{});
        }
        // size is measured against the image's longer side. An 8-pixel size on a 16 by 32 image at
        // zoom 1 scales it by 0.25.
        const double side = std::max(pixels->w, pixels->h);
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const double t = std::min(pool.age[i] / pool.life[i], 1.0);
            const double scale = view.zoom * (pool.size0[i] + (pool.size1[i] - pool.size0[i]) * t) / side;
            // Only the colours' alpha affects an image particle. Their RGB parts are not used on
            // this path.
            const std::uint8_t alpha = mix(pool.color0[i].a, pool.color1[i].a, t);
            if (scale <= 0 || alpha == 0) {
                continue;
            }
            Affine2 m;
            m.a = m.d = scale;
            // The translation centres the scaled image on the particle's screen position.
            m.tx = view.zoom * (pool.x[i] - view.x) + view.anchor_x - scale * pixels->w / 2;
            m.ty = view.zoom * (pool.y[i] - view.y) + view.anchor_y - scale * pixels->h / 2;
            if (!std::isfinite(m.tx) || !std::isfinite(m.ty) || !std::isfinite(scale)) {
                continue;
            }
            // Only the part inside the renderer's bounds is drawn, and a particle entirely outside
            // costs no draw.
            const Box box = cover_box(m, pixels->w, pixels->h, true).clip(renderer->bounds());
            if (!box.empty()) {
                changed = changed.join(renderer->draw(DrawItem{image.get(), pixels, m, box, alpha, true}));
            }
        }
    } else {
        // Discs are written directly into the surface's pixels. Only formats that pixel_layout
        // knows are accepted.
        const std::optional<kernels::Layout> layout = pixel_layout(s->format);
        if (!layout) {
            raise(PyExc_ValueError, "particle discs draw on 24- and 32-bit surfaces");
        }
        // SDL_MUSTLOCK is true for RLE surfaces, whose pixels cannot be addressed directly.
        if (SDL_MUSTLOCK(s)) {
            raise(PyExc_ValueError, "particle discs do not draw on run-length encoded surfaces");
        }
        const SDL_Rect& c = s->clip_rect;
        const Box clip{c.x, c.y, c.w, c.h};
        std::vector<std::uint8_t> coverage;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const double t = std::min(pool.age[i] / pool.life[i], 1.0);
            const kernels::Color a = pool.color0[i];
            const kernels::Color b = pool.color1[i];
            // Every channel, alpha included, moves linearly from start to end over the particle's
            // life. t stops at 1 once age passes life.
            const kernels::Color color{mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
            // size is a diameter, so the radius is half of it after zoom.
            const double r = view.zoom * (pool.size0[i] + (pool.size1[i] - pool.size0[i]) * t) / 2;
            const double cx = view.zoom * (pool.x[i] - view.x) + view.anchor_x;
            const double cy = view.zoom * (pool.y[i] - view.y) + view.anchor_y;
            // Far off the target (or beyond any float sense) costs nothing.
            if (color.a == 0 || !(r > 0) || !(cx + r > clip.x - 1 && cx - r < clip.x + clip.w + 1)
                || !(cy + r > clip.y - 1 && cy - r < clip.y + clip.h + 1)) {
                continue;
            }
            changed = changed.join(disc(s, *layout, clip, cx, cy, r, color, coverage));
        }
    }
    return changed_rect(changed);
}

PyObject* particles_clear(PyObject* self)
{
    particles_of(self)->pool->clear();
    return none();
}

PyObject* get_capacity(PyObject* self) { return require(PyLong_FromSsize_t(particles_of(self)->capacity)); }

PyObject* get_image(PyObject* self)
{
    PyObject* image = particles_of(self)->image;
    return Py_NewRef(image != nullptr ? image : Py_None);
}

int put_image(PyObject* self, PyObject* value)
{
    // A null value means del. Deletion is refused, and None is the way to switch to discs.
    if (value == nullptr) {
        raise(PyExc_AttributeError, "image cannot be deleted (set None for discs)");
    }
    if (value != Py_None && !PyObject_TypeCheck(value, api::surface_type())) {
        raise_format(PyExc_TypeError, "image must be a Surface or None, not %.100s", Py_TYPE(value)->tp_name);
    }
    ParticlesObject* p = particles_of(self);
    PyObject* old = p->image;
    // The new value is stored before the old one is released. Code run by the old image's
    // deallocation already sees the new value.
    p->image = value == Py_None ? nullptr : Py_NewRef(value);
    Py_XDECREF(old);
    return 0;
}

PyGetSetDef particles_getset[] = {
    {"capacity", getter<get_capacity>, nullptr, "The most particles alive at once.", nullptr},
    {"image", getter<get_image>, setter<put_image>,
     "A Surface drawn for each particle (scaled to its size, faded by its colour's alpha), or None: discs.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(emit_doc,
             "emit($self, count, position, *, speed=(50.0, 100.0), direction=(0.0, 360.0), life=(1.0, 1.0), "
             "color=((255, 255, 255, 255), (255, 255, 255, 0)), size=(4.0, 4.0), gravity=(0.0, 0.0), drag=0.0)"
             "\n--\n\n"
             "Emit count particles at position: speed in pixels/s, direction in degrees counter-clockwise\n"
             "on screen from +x and life in seconds, each drawn uniformly from its (min, max) range;\n"
             "color and size (a diameter in pixels) go from start to end over each life; gravity in\n"
             "pixels/s^2, drag per second. Past the capacity the oldest particles go.");
PyDoc_STRVAR(update_doc, "update($self, dt, /)\n--\n\nupdate(dt) -> None\n"
                         "Move every particle by dt seconds; those past their life go.");
PyDoc_STRVAR(draw_doc, "draw($self, surface, *, camera=None)\n--\n\ndraw(surface, *, camera=None) -> Rect\n"
                       "Draw every particle in one call; returns the Rect of the changed pixels.");
PyDoc_STRVAR(clear_doc, "clear($self)\n--\n\nclear() -> None\nRemove every particle.");

PyMethodDef particles_methods[] = {
    {"emit", as_pycfunction(method_kwargs<particles_emit>), METH_VARARGS | METH_KEYWORDS, emit_doc},
    {"update", method_args<particles_update>, METH_O, update_doc},
    {"draw", as_pycfunction(method_kwargs<particles_draw>), METH_VARARGS | METH_KEYWORDS, draw_doc},
    {"clear", method_noargs<particles_clear>, METH_NOARGS, clear_doc},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods particles_as_sequence = {
    .sq_length = particles_length,
};

PyDoc_STRVAR(particles_doc,
             "Particles(capacity, *, image=None, seed=None)\n--\n\n"
             "Up to capacity particles, kept in arrays: emitted in bursts, moved and drawn in one call\n"
             "each. A seed makes every burst the same from run to run.");

}  // namespace

// There is no GC flag and no tp_init: the only object held is a Surface, and every setting is
// fixed in tp_new.
PyTypeObject particles_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.sprite.Particles",
    .tp_basicsize = sizeof(ParticlesObject),
    .tp_dealloc = particles_dealloc,
    .tp_as_sequence = &particles_as_sequence,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = particles_doc,
    .tp_weaklistoffset = offsetof(ParticlesObject, weakrefs),
    .tp_methods = particles_methods,
    .tp_getset = particles_getset,
    .tp_new = particles_new,
};

}  // namespace plexa::sprite
