// plexa.surface: Python objects over SDL surfaces, subsurfaces that share
// their owner's pixels, and a 2-D buffer export of the pixels.
#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/mask.hpp"
#include "plexa/api/pinning.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"
#include "surface_private.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plexa::surface_detail {

// Every method reaches pixels through this function. A Surface object whose pointer was never set
// raises here instead of dereferencing null.
SDL_Surface* sdl_of(PyObject* obj)
{
    SDL_Surface* surface = self_of(obj)->shared.sdl_surface;
    if (surface == nullptr) {
        raise(api::base_error(), "Surface is not initialized");
    }
    return surface;
}

PyObject* wrap(PyTypeObject* type, SDL_Surface* sdl, bool owns)
{
    // A format with alpha blends in blit however the surface was made: SDL
    // leaves converted surfaces (and some loaded ones) at blend mode none.
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    // Only a blend mode of none is switched to blend; other modes are kept. If the blend mode
    // cannot be read, the surface is left unchanged.
    if (sdl->format->Amask != 0 && SDL_GetSurfaceBlendMode(sdl, &mode) == 0
        && mode == SDL_BLENDMODE_NONE && SDL_SetSurfaceBlendMode(sdl, SDL_BLENDMODE_BLEND) != 0) {
        raise_sdl_error(api::base_error());
    }
    // If allocation fails, the caller still owns sdl. Callers release their SurfacePtr only after
    // this function returns.
    Ref obj = require(Ref::steal(type->tp_alloc(type, 0)));
    Surface* self = self_of(obj.get());
    self->shared.sdl_surface = sdl;
    self->owns = owns;
    return obj.release();
}

// The result has the same Python type as like, so subclasses are kept. It also copies like's
// alpha_set flag. If wrap throws, sdl still frees the surface.
PyObject* wrap_result(PyObject* like, SurfacePtr sdl)
{
    PyObject* obj = wrap(Py_TYPE(like), sdl.get(), true);
    (void)sdl.release();
    self_of(obj)->alpha_set = self_of(like)->alpha_set;
    return obj;
}

// For example, y = 40000 with a pitch of 60000 is 2.4e9 bytes, which is past the range of int.
Uint8* pixel_address(SDL_Surface* surface, int x, int y)
{
    // Offsets in ptrdiff_t: y * pitch passes 2**31 on very large surfaces.
    return static_cast<Uint8*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch
           + static_cast<std::ptrdiff_t>(x) * surface->format->BytesPerPixel;
}

// color_to_rgba accepts any colour form it knows. SDL_MapRGBA then encodes the colour for this
// surface's format, taking the closest palette entry on indexed surfaces.
Uint32 mapped_color(SDL_Surface* surface, PyObject* color)
{
    std::array<Uint8, 4> rgba{};
    if (!api::color_to_rgba(color, rgba.data(), api::color_accept_all)) {
        throw PyErrOccurred{};
    }
    return SDL_MapRGBA(surface->format, rgba[0], rgba[1], rgba[2], rgba[3]);
}

}  // namespace plexa::surface_detail

namespace plexa {
namespace {

using namespace surface_detail;

// This is the exported C API entry (surface_wrap_slot) that other modules use, for example
// sprite_mask.
PyObject* surface_wrap(SDL_Surface* sdl, int owns) noexcept
{
    return guarded(
        [&] {
            if (sdl == nullptr) {
                raise(PyExc_ValueError, "cannot wrap a null SDL surface");
            }
            return wrap(&surface_type, sdl, owns != 0);
        },
        nullptr);
}

std::array<int, 2> point_of(PyObject* pos, SDL_Surface* surface)
{
    const auto [x, y] = api::rect_pair_argument(pos, "position");
    // Half-open bounds: on a 10x10 surface, (10, 0) and (-1, 0) both raise IndexError.
    if (x < 0 || y < 0 || x >= surface->w || y >= surface->h) {
        raise(PyExc_IndexError, "pixel index out of range");
    }
    return {x, y};
}

Uint32 read_pixel(SDL_Surface* surface, int x, int y)
{
    const Uint8* p = pixel_address(surface, x, y);
    switch (surface->format->BytesPerPixel) {
    case 1:
        return *p;
    case 2:
        return *reinterpret_cast<const Uint16*>(p);
    case 3:
        // The 24-bit value is assembled from single bytes, so the format's masks apply whatever
        // the byte order and alignment.
        return SDL_BYTEORDER == SDL_LIL_ENDIAN ? p[0] | p[1] << 8 | p[2] << 16
                                               : p[2] | p[1] << 8 | p[0] << 16;
    default:
        return *reinterpret_cast<const Uint32*>(p);
    }
}

// Mirrors read_pixel. memcpy avoids unaligned stores, and wider values are cut to the pixel's
// width.
void write_pixel(SDL_Surface* surface, int x, int y, Uint32 pixel)
{
    Uint8* p = pixel_address(surface, x, y);
    switch (surface->format->BytesPerPixel) {
    case 1:
        *p = static_cast<Uint8>(pixel);
        break;
    case 2: {
        const auto value = static_cast<Uint16>(pixel);
        std::memcpy(p, &value, sizeof value);
        break;
    }
    case 3:
        if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
            p[0] = static_cast<Uint8>(pixel);
            p[1] = static_cast<Uint8>(pixel >> 8);
            p[2] = static_cast<Uint8>(pixel >> 16);
        } else {
            p[2] = static_cast<Uint8>(pixel);
            p[1] = static_cast<Uint8>(pixel >> 8);
            p[0] = static_cast<Uint8>(pixel >> 16);
        }
        break;
    default:
        std::memcpy(p, &pixel, sizeof pixel);
        break;
    }
}

Ref rgba_tuple(SDL_Surface* surface, Uint32 pixel)
{
    Uint8 r = 0, g = 0, b = 0, a = 0;
    // SDL_GetRGBA reports alpha 255 for formats without an alpha mask.
    SDL_GetRGBA(pixel, surface->format, &r, &g, &b, &a);
    return require(Ref::steal(Py_BuildValue("(iiii)", r, g, b, a)));
}

// ---- type slots ----------------------------------------------------------------

PyObject* surface_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&] {
            static const char* keywords[] = {"size", "depth", nullptr};
            PyObject* size = nullptr;
            int depth = 32;
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:Surface",
                                             const_cast<char**>(keywords), &size, &depth)) {
                throw PyErrOccurred{};
            }
            const auto [w, h] = api::rect_pair_argument(size, "size");
            // Only negative sizes are rejected, so Surface((0, 0)) is valid.
            if (w < 0 || h < 0) {
                raise(PyExc_ValueError, "Invalid resolution for Surface");
            }
            Uint32 format = 0;
            // Only three depths are accepted: 32 maps to ARGB8888, 24 to RGB24 and 8 to INDEX8
            // with SDL's default palette.
            if (depth == 32) {
                format = SDL_PIXELFORMAT_ARGB8888;
            } else if (depth == 24) {
                format = SDL_PIXELFORMAT_RGB24;
            } else if (depth == 8) {
                format = SDL_PIXELFORMAT_INDEX8;
            } else {
                raise(PyExc_ValueError, "depth must be 8, 24 or 32");
            }
            SurfacePtr sdl{SDL_CreateRGBSurfaceWithFormat(0, w, h, depth, format)};
            if (!sdl) {
                raise_creation_error();
            }
            PyObject* obj = wrap(type, sdl.get(), true);
            (void)sdl.release();
            return obj;
        },
        nullptr);
}

void surface_dealloc(PyObject* obj) noexcept
{
    Surface* self = self_of(obj);
    // Weak references are cleared first, while the object is still whole.
    if (self->shared.weak_refs != nullptr) {
        PyObject_ClearWeakRefs(obj);
    }
    Py_CLEAR(self->shared.lockers);
    // Subsurfaces also have owns set, but SDL does not free pixels it was handed, so only their
    // SDL struct is freed here.
    if (self->owns && self->shared.sdl_surface != nullptr) {
        SDL_FreeSurface(self->shared.sdl_surface);
    }
    self->shared.sdl_surface = nullptr;
    // The pixels belong to the owner: free our SDL surface before dropping it.
    if (SubsurfaceInfo* info = self->shared.subsurface_info) {
        self->shared.subsurface_info = nullptr;
        Py_DECREF(info->owner);
        PyMem_Free(info);
    }
    Py_TYPE(obj)->tp_free(obj);
}

PyObject* surface_repr(PyObject* obj) noexcept
{
    // An uninitialised surface gets a repr instead of an exception; otherwise the repr looks like
    // "<Surface(640x480x32)>".
    SDL_Surface* s = self_of(obj)->shared.sdl_surface;
    if (s == nullptr) {
        return PyUnicode_FromString("<Surface(not initialized)>");
    }
    return PyUnicode_FromFormat("<Surface(%dx%dx%d)>", s->w, s->h, s->format->BitsPerPixel);
}

// Rows by pixels, strides (pitch, bytes per pixel); shape and strides live in
// view->internal until release.
int surface_getbuffer(PyObject* obj, Py_buffer* view, int flags) noexcept
{
    return guarded(
        [&] {
            // view->obj is cleared first so that, on failure, the caller does not release a
            // reference that was never taken.
            view->obj = nullptr;
            SDL_Surface* s = sdl_of(obj);
            const int bpp = s->format->BytesPerPixel;
            // Rows are contiguous only when there is no padding after each row; subsurfaces of
            // wider surfaces are not contiguous.
            const bool contiguous = s->pitch == s->w * bpp;
            const Py_ssize_t len = static_cast<Py_ssize_t>(s->w) * s->h * bpp;
            // A consumer that does not ask for a shape gets a flat byte buffer of w*h*bpp bytes,
            // which is possible only for contiguous pixels.
            if ((flags & PyBUF_ND) != PyBUF_ND) {
                if (!contiguous) {
                    raise(PyExc_BufferError, "surface pixels are not contiguous");
                }
                return PyBuffer_FillInfo(view, obj, s->pixels, len, 0, flags);
            }
            if ((flags & PyBUF_STRIDES) != PyBUF_STRIDES && !contiguous) {
                raise(PyExc_BufferError, "surface pixels are not contiguous");
            }
            // For a 100x50 ARGB8888 surface with pitch 400, this gives shape (50, 100), strides
            // (400, 4) and len 20000.
            auto* dims = static_cast<Py_ssize_t*>(PyMem_Malloc(4 * sizeof(Py_ssize_t)));
            if (dims == nullptr) {
                throw std::bad_alloc{};
            }
            dims[0] = s->h;
            dims[1] = s->w;
            dims[2] = s->pitch;
            dims[3] = bpp;
            // Indexed by bytes per pixel; entry 0 is unused.
            static constexpr std::array<const char*, 5> formats{"B", "B", "H", "3B", "I"};
            view->buf = s->pixels;
            view->obj = Py_NewRef(obj);
            view->len = len;
            view->itemsize = bpp;
            view->readonly = 0;
            view->ndim = 2;
            view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT
                               ? const_cast<char*>(formats.at(static_cast<std::size_t>(bpp)))
                               : nullptr;
            view->shape = dims;
            view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? dims + 2 : nullptr;
            view->suboffsets = nullptr;
            view->internal = dims;
            return 0;
        },
        -1);
}

void surface_releasebuffer(PyObject* /*obj*/, Py_buffer* view) noexcept
{
    // The flat path leaves internal null, and PyMem_Free on null does nothing.
    PyMem_Free(view->internal);
    view->internal = nullptr;
}

// ---- methods -----------------------------------------------------------------

PyObject* get_size(PyObject* self)
{
    SDL_Surface* s = sdl_of(self);
    return Py_BuildValue("(ii)", s->w, s->h);
}

PyObject* get_at(PyObject* self, PyObject* pos)
{
    SDL_Surface* s = sdl_of(self);
    const auto [x, y] = point_of(pos, s);
    return rgba_tuple(s, read_pixel(s, x, y)).release();
}

PyObject* set_at(PyObject* self, PyObject* args)
{
    PyObject* pos = nullptr;
    PyObject* color = nullptr;
    if (!PyArg_ParseTuple(args, "OO:set_at", &pos, &color)) {
        throw PyErrOccurred{};
    }
    SDL_Surface* s = sdl_of(self);
    const auto [x, y] = point_of(pos, s);
    const Uint32 pixel = mapped_color(s, color);
    // Below 8 bits, several pixels share one byte, so SDL_FillRect does the bit packing.
    if (s->format->BitsPerPixel < 8) {
        SDL_Rect one{x, y, 1, 1};
        if (SDL_FillRect(s, &one, pixel) != 0) {
            raise_sdl_error(api::base_error());
        }
        return none();
    }
    // Written here, not by SDL_FillRect, whose row offset y * pitch is a
    // 32-bit int that wraps on surfaces over 2 GiB.
    write_pixel(s, x, y, pixel);
    return none();
}

// A Surface sharing the pixels of r (inside s) with self.
PyObject* subsurface_at(PyObject* self, SDL_Surface* s, const SDL_Rect* r)
{
    // The bounds are compared by subtraction, so x + w can never overflow. Zero-size rects are
    // allowed, including one at the right or bottom edge.
    if (r->x < 0 || r->y < 0 || r->w < 0 || r->h < 0 || r->x > s->w - r->w
        || r->y > s->h - r->h) {
        raise(PyExc_ValueError, "subsurface rectangle outside surface area");
    }
    // The new surface points into self's pixels at (x, y) and uses self's pitch, so its rows
    // stride through the parent.
    SurfacePtr sub{SDL_CreateRGBSurfaceWithFormatFrom(pixel_address(s, r->x, r->y), r->w, r->h,
                                                      s->format->BitsPerPixel, s->pitch,
                                                      s->format->format)};
    if (!sub) {
        raise_sdl_error(api::base_error());
    }
    // The parent's palette object is set on the child, so the two surfaces share one palette.
    if (s->format->palette != nullptr
        && SDL_SetSurfacePalette(sub.get(), s->format->palette) != 0) {
        raise_sdl_error(api::base_error());
    }
    // info holds a strong reference to self, which keeps the shared pixels alive until
    // surface_dealloc releases it.
    auto* info = static_cast<SubsurfaceInfo*>(PyMem_Malloc(sizeof(SubsurfaceInfo)));
    if (info == nullptr) {
        throw std::bad_alloc{};
    }
    *info = SubsurfaceInfo{Py_NewRef(self), r->x, r->y};
    // guarded turns a failure into null here, so info can be freed before the error is rethrown;
    // sub is still freed by its SurfacePtr.
    Ref obj = Ref::steal(guarded([&] { return wrap(Py_TYPE(self), sub.get(), true); }, nullptr));
    if (!obj) {
        Py_DECREF(info->owner);
        PyMem_Free(info);
        throw PyErrOccurred{};
    }
    (void)sub.release();
    // info is attached only after success, which is what get_parent and surface_dealloc read.
    self_of(obj.get())->shared.subsurface_info = info;
    return obj.release();
}

PyObject* subsurface(PyObject* self, PyObject* rect_obj)
{
    const SDL_Rect rect = api::rect_argument(rect_obj, "rect");
    return subsurface_at(self, sdl_of(self), &rect);
}

PyDoc_STRVAR(tiles_doc,
             "tiles($self, /, size, *, margin=0, spacing=0)\n--\n\n"
             "tiles(size, *, margin=0, spacing=0) -> list\n"
             "The tiles of a sprite sheet, row by row: subsurfaces of size (w, h) sharing this\n"
             "surface's pixels, margin pixels in from the edges and spacing pixels apart; each\n"
             "keeps the sheet's colour key and alpha. ValueError when no tile fits.");

PyObject* tiles(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"size", "margin", "spacing", nullptr};
    PyObject* size_obj = nullptr;
    PyObject* margin_obj = nullptr;
    PyObject* spacing_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:tiles", const_cast<char**>(keywords), &size_obj,
                                     &margin_obj, &spacing_obj)) {
        throw PyErrOccurred{};
    }
    const api::IntPair size = api::rect_pair_argument(size_obj, "size");
    const int margin = margin_obj != nullptr ? api::rect_int_argument(margin_obj, "margin") : 0;
    const int spacing = spacing_obj != nullptr ? api::rect_int_argument(spacing_obj, "spacing") : 0;
    if (size.first <= 0 || size.second <= 0) {
        raise(PyExc_ValueError, "tile size must be positive");
    }
    if (margin < 0 || spacing < 0) {
        raise(PyExc_ValueError, "margin and spacing must not be negative");
    }
    SDL_Surface* s = sdl_of(self);
    // In 64 bits: sizes near the int limits must not wrap.
    const auto fit = [&](int side, int tile) -> std::int64_t {
        // One spacing is added back because the last tile has no gap after it. For example, 100
        // wide with margin 2, spacing 1 and tile 16 gives room 97 and 97 / 17 = 5 columns.
        const std::int64_t room = std::int64_t{side} - 2 * std::int64_t{margin} + spacing;
        return room <= 0 ? 0 : room / (std::int64_t{tile} + spacing);
    };
    const std::int64_t columns = fit(s->w, size.first);
    const std::int64_t rows = fit(s->h, size.second);
    if (columns == 0 || rows == 0) {
        raise_format(PyExc_ValueError, "no %dx%d tile fits a %dx%d sheet with margin %d", size.first, size.second,
                     s->w, s->h, margin);
    }
    Uint32 key = 0;
    // The colour key and alpha are read once from the sheet. If the alpha cannot be read, tiles
    // get 255.
    const bool keyed = SDL_HasColorKey(s) == SDL_TRUE && SDL_GetColorKey(s, &key) == 0;
    Uint8 alpha = 255;
    (void)SDL_GetSurfaceAlphaMod(s, &alpha);
    Ref list = require(Ref::steal(PyList_New(0)));
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t column = 0; column < columns; ++column) {
            // Positions are computed in 64 bits; each tile lies inside the sheet, so the cast to
            // int keeps its value.
            const SDL_Rect r{static_cast<int>(margin + column * (std::int64_t{size.first} + spacing)),
                             static_cast<int>(margin + row * (std::int64_t{size.second} + spacing)), size.first,
                             size.second};
            // Each tile keeps its own reference to the sheet. If a later tile fails, the list and
            // the tiles made so far are dropped.
            Ref tile = Ref::steal(subsurface_at(self, s, &r));
            SDL_Surface* t = sdl_of(tile.get());
            if ((keyed && SDL_SetColorKey(t, SDL_TRUE, key) < 0) || SDL_SetSurfaceAlphaMod(t, alpha) < 0) {
                raise_sdl_error(api::base_error());
            }
            self_of(tile.get())->alpha_set = self_of(self)->alpha_set;
            require_status(PyList_Append(list.get(), tile.get()));
        }
    }
    return list.release();
}

PyDoc_STRVAR(get_rect_doc,
             "get_rect($self, /, **anchors)\n--\n\n"
             "Rect(0, 0, w, h) with each anchor (center=(x, y), right=x, ...) set in\n"
             "keyword order.");

PyObject* get_rect(PyObject* self, PyObject* args, PyObject* kwargs)
{
    // Only keywords are accepted, since each one names a Rect attribute to set.
    if (PyTuple_GET_SIZE(args) != 0) {
        raise(PyExc_TypeError, "get_rect() takes only keyword arguments");
    }
    SDL_Surface* s = sdl_of(self);
    Ref rect = require(Ref::steal(api::rect_new(0, 0, s->w, s->h)));
    if (kwargs == nullptr) {
        return rect.release();
    }
    // The anchors are the Rect's attributes; a copy keeps the order safe from
    // setters that run code.
    const Ref items = require(Ref::steal(PyDict_Items(kwargs)));
    PyObject* rect_dict = api::rect_type()->tp_dict;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        PyObject* name = PyTuple_GET_ITEM(item, 0);
        PyObject* descr = PyDict_GetItemWithError(rect_dict, name);
        if (descr == nullptr && PyErr_Occurred()) {
            throw PyErrOccurred{};
        }
        // Only the Rect type's getset descriptors count as anchors, so method names and unknown
        // names raise TypeError.
        if (descr == nullptr || !Py_IS_TYPE(descr, &PyGetSetDescr_Type)) {
            raise_format(PyExc_TypeError, "get_rect() got an unknown anchor %R", name);
        }
        // Anchors are set in call order, so a later keyword can move the rect again after an
        // earlier one.
        require_status(PyObject_SetAttr(rect.get(), name, PyTuple_GET_ITEM(item, 1)));
    }
    return rect.release();
}

PyDoc_STRVAR(get_mask_doc,
             "get_mask($self, threshold=127)\n--\n\n"
             "A plexa.mask.Mask of the pixels whose alpha is above threshold; on a\n"
             "colour-keyed surface those not of the key; without alpha or key, all.");

PyObject* get_mask(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"threshold", nullptr};
    PyObject* threshold_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:get_mask", const_cast<char**>(keywords),
                                     &threshold_obj)) {
        throw PyErrOccurred{};
    }
    const int threshold =
        threshold_obj != nullptr ? api::rect_int_argument(threshold_obj, "threshold") : 127;
    // The threshold must be between 0 and 255; the default of 127 matches the one sprite_mask
    // uses.
    if (threshold < 0 || threshold > 255) {
        raise(PyExc_ValueError, "threshold must be in 0..255");
    }
    SDL_Surface* s = sdl_of(self);
    // The mask module reads surfaces, so it is imported when first needed.
    if (api::mask_table.slots == nullptr) {
        import_table(api::mask_table);
        // import_table reports failure only through the pending exception.
        if (PyErr_Occurred()) {
            throw PyErrOccurred{};
        }
    }
    return api::mask_from_surface(s, threshold);
}

PyObject* get_parent(PyObject* self)
{
    SubsurfaceInfo* info = self_of(self)->shared.subsurface_info;
    return Py_NewRef(info != nullptr ? info->owner : Py_None);
}

PyObject* lock(PyObject* self)
{
    (void)sdl_of(self);
    if (!api::pinning_lock(self) || PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    return none();
}

PyObject* unlock(PyObject* self)
{
    if (!api::pinning_unlock(self) || PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    return none();
}

PyObject* get_locked(PyObject* self) { return boolean(sdl_of(self)->locked > 0); }

PyObject* get_lock_count(PyObject* self) { return PyLong_FromLong(sdl_of(self)->locked); }

PyObject* get_locks(PyObject* self)
{
    PyObject* lockers = self_of(self)->shared.lockers;
    if (lockers == nullptr) {
        // A surface that has never been locked has no list and reports an empty tuple.
        return PyTuple_New(0);
    }
    Ref live = require(Ref::steal(PyList_New(0)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lockers); ++i) {
        PyObject* item = PyList_GET_ITEM(lockers, i);
        PyObject* referent = nullptr;
        // Only weak references stand for lockers; anything else is skipped.
        if (!PyWeakref_Check(item) || PyWeakref_GetRef(item, &referent) < 0) {
            PyErr_Clear();
            continue;
        }
        Ref held = Ref::steal(referent);
        if (held) {
            require_status(PyList_Append(live.get(), held.get()));
        }
    }
    return PyList_AsTuple(live.get());
}

PyObject* get_colorkey(PyObject* self)
{
    SDL_Surface* s = sdl_of(self);
    Uint32 key = 0;
    // SDL_GetColorKey fails when no key is set, which reads as None.
    if (SDL_GetColorKey(s, &key) != 0) {
        return none();
    }
    return rgba_tuple(s, key).release();
}

PyObject* get_palette(PyObject* self)
{
    const SDL_Palette* palette = sdl_of(self)->format->palette;
    if (palette == nullptr) {
        return none();
    }
    Ref list = require(Ref::steal(PyList_New(palette->ncolors)));
    // Each entry becomes an (r, g, b, a) tuple; an 8-bit INDEX8 surface from Surface((w, h), 8)
    // gives 256 entries.
    for (int i = 0; i < palette->ncolors; ++i) {
        const SDL_Color& c = palette->colors[i];
        PyList_SET_ITEM(list.get(), i, require(Py_BuildValue("(iiii)", c.r, c.g, c.b, c.a)));
    }
    return list.release();
}

PyObject* get_pixel_format(PyObject* self) { return PyLong_FromUnsignedLong(sdl_of(self)->format->format); }

PyObject* get_bytesize(PyObject* self) { return PyLong_FromLong(sdl_of(self)->format->BytesPerPixel); }

PyDoc_STRVAR(surface_fill_doc,
             "fill($self, color, rect=None, *, blend=False)\n--\n\n"
             "Fill the surface, or the part of rect inside it; return the changed rect.\n\n"
             "With blend, a translucent colour is blended over the pixels (straight-alpha\n"
             "over) instead of stored.");
PyDoc_STRVAR(surface_blits_doc,
             "blits($self, items, *, blend=True)\n--\n\n"
             "Blit each (source, dest) or (source, dest, area) of items in turn; return None.");
PyDoc_STRVAR(surface_blit_doc,
             "blit($self, source, dest=(0, 0), area=None, *, blend=True)\n--\n\n"
             "Draw source (or its area) at dest, clipped; return the changed rect.\n\n"
             "With blend, per-pixel alpha, the colour key and the surface alpha of\n"
             "source apply (straight-alpha over: an opaque destination stays opaque);\n"
             "without, the pixels are copied as they are.");
PyDoc_STRVAR(surface_copy_doc,
             "copy($self)\n--\n\n"
             "A new surface with the same pixels, format, palette, colour key and alpha.");
PyDoc_STRVAR(surface_convert_doc,
             "convert($self, format='ARGB8888')\n--\n\n"
             "A new surface in another pixel format.\n\n"
             "format is a name (ARGB8888, RGBA32, RGB24, BGR24, INDEX8, ... in any\n"
             "case: every name that get_pixel_format_name() gives, with or without\n"
             "its prefix) or SDL's pixel format value. Formats\n"
             "SDL cannot convert into exactly (RGB332, ARGB2101010, 1- and 4-bit\n"
             "indexed) raise ValueError. INDEX8 keeps the palette of a palettised\n"
             "surface and uses a 3-3-2 colour cube otherwise. A result with alpha\n"
             "blends in blit.");
PyDoc_STRVAR(surface_scaled_doc,
             "scaled($self, size, *, smooth=True)\n--\n\n"
             "A new surface of size holding this one stretched (linear filtering when\n"
             "smooth and the surface has 24 or 32 bits per pixel, nearest otherwise).");
PyDoc_STRVAR(surface_set_colorkey_doc,
             "set_colorkey($self, color, /)\n--\n\n"
             "Set the colour that blit leaves out, or None for no colour key.");
PyDoc_STRVAR(surface_set_alpha_doc,
             "set_alpha($self, alpha, /)\n--\n\n"
             "Set the surface alpha (0 to 255) that blit applies, or None for none.");
PyDoc_STRVAR(surface_get_alpha_doc,
             "get_alpha($self)\n--\n\nThe surface alpha, or None when none is set.");
PyDoc_STRVAR(surface_set_palette_doc,
             "set_palette($self, colors, /)\n--\n\n"
             "Set the first len(colors) palette entries of an 8-bit surface.");
PyDoc_STRVAR(surface_get_pixel_format_name_doc,
             "get_pixel_format_name($self)\n--\n\n"
             "SDL's name of the pixel format, such as 'SDL_PIXELFORMAT_ARGB8888'.");
PyDoc_STRVAR(surface_flipped_doc,
             "flipped($self, x=True, y=False)\n--\n\n"
             "A new surface mirrored left to right (x) and/or top to bottom (y), in\n"
             "the same format, with the same palette, colour key and alpha.");
PyDoc_STRVAR(surface_rotated_doc,
             "rotated($self, angle, scale=1.0, *, smooth=True)\n--\n\n"
             "A new ARGB8888 surface holding this one turned counter-clockwise by\n"
             "angle degrees and scaled, just large enough for it and transparent\n"
             "around it. Whole quarter turns at scale 1 move pixels exactly; smooth\n"
             "interpolates premultiplied colour and softens the outer edge.");

// ---- tables --------------------------------------------------------------------

PyMethodDef surface_methods[] = {
    {"get_size", method_noargs<get_size>, METH_NOARGS, "get_size($self)\n--\n\n" "get_size() -> (w, h)\nThe width and height in pixels."},
    {"get_at", method_args<get_at>, METH_O, "get_at($self, pos, /)\n--\n\n" "get_at((x, y)) -> (r, g, b, a)\nThe colour of one pixel; IndexError outside the surface."},
    {"set_at", method_args<set_at>, METH_VARARGS, "set_at($self, pos, color, /)\n--\n\n" "set_at((x, y), color) -> None\nWrite one pixel, without blending; IndexError outside the surface."},
    {"fill", as_pycfunction(method_kwargs<surface_fill>), METH_VARARGS | METH_KEYWORDS,
     surface_fill_doc},
    {"blit", as_pycfunction(method_fastcall<surface_blit>), METH_FASTCALL | METH_KEYWORDS,
     surface_blit_doc},
    {"blits", as_pycfunction(method_kwargs<surface_blits>), METH_VARARGS | METH_KEYWORDS,
     surface_blits_doc},
    {"copy", method_noargs<surface_copy>, METH_NOARGS, surface_copy_doc},
    {"convert", as_pycfunction(method_kwargs<surface_convert>), METH_VARARGS | METH_KEYWORDS,
     surface_convert_doc},
    {"scaled", as_pycfunction(method_kwargs<surface_scaled>), METH_VARARGS | METH_KEYWORDS,
     surface_scaled_doc},
    {"flipped", as_pycfunction(method_kwargs<surface_flipped>), METH_VARARGS | METH_KEYWORDS,
     surface_flipped_doc},
    {"rotated", as_pycfunction(method_kwargs<surface_rotated>), METH_VARARGS | METH_KEYWORDS,
     surface_rotated_doc},
    {"set_colorkey", method_args<surface_set_colorkey>, METH_O, surface_set_colorkey_doc},
    {"set_alpha", method_args<surface_set_alpha>, METH_O, surface_set_alpha_doc},
    {"get_alpha", method_noargs<surface_get_alpha>, METH_NOARGS, surface_get_alpha_doc},
    {"set_palette", method_args<surface_set_palette>, METH_O, surface_set_palette_doc},
    {"get_pixel_format_name", method_noargs<surface_get_pixel_format_name>, METH_NOARGS,
     surface_get_pixel_format_name_doc},
    {"subsurface", method_args<subsurface>, METH_O, "subsurface($self, rect, /)\n--\n\n" "subsurface(rect) -> Surface\nA surface sharing the pixels of rect with this one, which it keeps alive;\nValueError when rect is not inside."},
    {"tiles", as_pycfunction(method_kwargs<tiles>), METH_VARARGS | METH_KEYWORDS, tiles_doc},
    {"get_rect", as_pycfunction(method_kwargs<get_rect>), METH_VARARGS | METH_KEYWORDS,
     get_rect_doc},
    {"get_mask", as_pycfunction(method_kwargs<get_mask>), METH_VARARGS | METH_KEYWORDS,
     get_mask_doc},
    {"get_parent", method_noargs<get_parent>, METH_NOARGS, "get_parent($self)\n--\n\n" "get_parent() -> Surface or None\nThe surface a subsurface shares its pixels with, or None."},
    {"lock", method_noargs<lock>, METH_NOARGS, "lock($self)\n--\n\n" "lock() -> None\nLock the pixels for direct access; each lock needs its unlock."},
    {"unlock", method_noargs<unlock>, METH_NOARGS, "unlock($self)\n--\n\n" "unlock() -> None\nUndo one lock()."},
    {"get_locked", method_noargs<get_locked>, METH_NOARGS, "get_locked($self)\n--\n\n" "get_locked() -> bool\nTrue while anything holds the pixels locked."},
    {"get_lock_count", method_noargs<get_lock_count>, METH_NOARGS, "get_lock_count($self)\n--\n\n" "get_lock_count() -> int\nHow many locks are held on the pixels."},
    {"get_locks", method_noargs<get_locks>, METH_NOARGS, "get_locks($self)\n--\n\n" "get_locks() -> tuple\nThe objects holding the pixels locked (buffer exports, lock() calls)."},
    {"get_colorkey", method_noargs<get_colorkey>, METH_NOARGS,
     "get_colorkey($self)\n--\n\n" "get_colorkey() -> (r, g, b, a) or None\nThe colour blit leaves out, or None."},
    {"get_palette", method_noargs<get_palette>, METH_NOARGS, "get_palette($self)\n--\n\n" "get_palette() -> list or None\nThe palette of an 8-bit surface as (r, g, b, a) tuples, or None."},
    {"get_pixel_format", method_noargs<get_pixel_format>, METH_NOARGS,
     "get_pixel_format($self)\n--\n\n" "get_pixel_format() -> int\nSDL's pixel format value (see get_pixel_format_name)."},
    {"get_bytesize", method_noargs<get_bytesize>, METH_NOARGS, "get_bytesize($self)\n--\n\n" "get_bytesize() -> int\nBytes per pixel."},
    {nullptr, nullptr, 0, nullptr},
};

// Exports pair with releases: surface_releasebuffer frees the shape and stride block that
// surface_getbuffer stored in view->internal.
PyBufferProcs surface_buffer = {
    .bf_getbuffer = surface_getbuffer,
    .bf_releasebuffer = surface_releasebuffer,
};

}  // namespace
}  // namespace plexa

// The type has no GC flag, so its allocation is plain and surface_dealloc does no untracking.
PyTypeObject plexa::surface_detail::surface_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.surface.Surface",
    .tp_basicsize = sizeof(Surface),
    .tp_dealloc = surface_dealloc,
    .tp_repr = surface_repr,
    .tp_as_buffer = &surface_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Surface(size, depth=32)\n--\n\n" "Surface(size, depth=32) -> Surface\nAn image held in an SDL surface.",
    .tp_weaklistoffset = offsetof(SurfaceObject, weak_refs),
    .tp_methods = surface_methods,
    .tp_new = surface_new,
};

namespace plexa {
namespace {

// m_size of -1 keeps the module's state in globals such as surface_slots.
PyModuleDef surface_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "surface",
    .m_doc = "SDL surfaces for plexa.",
    .m_size = -1,
};

// This is the C API table other modules import through the capsule; it is filled in PyInit_surface
// before export.
void* surface_slots[api::surface_slot_count];

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_surface() noexcept
{
    using namespace plexa;
    // The base, color, rect and pinning tables are imported before the module is created; the mask
    // table is imported lazily in get_mask.
    if (!import_tables({&api::base_table, &api::color_table, &api::rect_table,
                        &api::pinning_table})) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&surface_module, 1013));
    if (!module || PyModule_AddType(module.get(), &surface_type) < 0) {
        return nullptr;
    }
    // The slots are filled only after the type has been added, so a failed init never publishes a
    // half-filled table.
    surface_slots[api::surface_type_slot] = &surface_type;
    surface_slots[api::surface_wrap_slot] = slot<api::SurfaceWrap>(surface_wrap);
    surface_slots[api::surface_blit_at_slot] = slot<api::SurfaceBlitAt>(surface_blit_at);
    return export_table(std::move(module), surface_slots, api::surface_capsule);
}
