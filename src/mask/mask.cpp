// plexa.mask: pixel-perfect collision masks, one bit per pixel packed in
// 64-bit words. Overlap tests shift whole words of the other mask into
// place, so their cost grows with the words, not the pixels.
#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/mask.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plexa::mask {

// Declared ahead of the anonymous namespace so that new_mask can allocate this type before its
// definition further down.
extern PyTypeObject mask_type;

namespace {

using Word = std::uint64_t;
// scan_words hard-codes the shift `>> 6` and the mask `& 63`, and both hold only while a word has
// 64 bits.
constexpr int word_bits = 64;

// Row y holds pixel x at bit x % 64 of word x / 64; bits past the width are
// always zero, so whole words can be counted and compared.
struct MaskObject {
    PyObject_HEAD
    int w;
    int h;
    // Equals ceil(w / 64). For w = 100 this is 2 words, and the top 28 bits of word 1 are padding.
    Py_ssize_t stride;  // words per row
    // Owned by the object: allocated with PyMem_Calloc in new_mask and released in mask_dealloc.
    // It always holds at least one word, even for a 0 x 0 mask.
    Word* bits;
};

MaskObject* mask_of(PyObject* obj) noexcept { return reinterpret_cast<MaskObject*>(obj); }

// Performs no bounds check. Callers keep y in [0, h), and a 64-bit y lets scan_words pass row
// numbers derived from clamped offsets.
Word* row(const MaskObject* m, std::int64_t y) noexcept
{
    return m->bits + static_cast<std::ptrdiff_t>(y) * m->stride;
}

// The bits of the last word of a row that hold pixels.
Word tail_bits(int w) noexcept
{
    // For w = 100, used is 36 and the low 36 bits are set. For w = 128, used is 0 and the last
    // word holds pixels in every bit, so all bits are set.
    const int used = w % word_bits;
    return used == 0 ? ~Word{0} : (Word{1} << used) - 1;
}

// A new zeroed (or filled) mask of w x h; w, h >= 0.
Ref new_mask(int w, int h, bool fill)
{
    // Ceiling division: w = 64 gives 1 word and w = 65 gives 2.
    const Py_ssize_t stride = (static_cast<Py_ssize_t>(w) + word_bits - 1) / word_bits;
    // Beyond 16 GiB of bits no allocation is tried: MemoryError at once.
    constexpr Py_ssize_t max_words = Py_ssize_t{1} << 31;
    // Dividing instead of multiplying means stride * h can never overflow. h = 0 is skipped to
    // avoid dividing by zero, and such a mask needs no words anyway.
    if (h != 0 && stride > max_words / h) {
        throw std::bad_alloc{};
    }
    const auto words = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    // The object exists before its bits. If the calloc fails, dropping obj runs mask_dealloc with
    // bits still null, and PyMem_Free(NULL) does nothing.
    Ref obj = require(Ref::steal(mask_type.tp_alloc(&mask_type, 0)));
    MaskObject* m = mask_of(obj.get());
    // A zero-word request still asks for one word, so bits is never null on success. Calloc also
    // delivers the all-clear state that fill == false needs.
    m->bits = static_cast<Word*>(PyMem_Calloc(std::max<std::size_t>(words, 1), sizeof(Word)));
    if (m->bits == nullptr) {
        throw std::bad_alloc{};
    }
    m->w = w;
    m->h = h;
    m->stride = stride;
    // Each row is set to all ones, and then its last word is cut back to tail_bits. This keeps the
    // padding bits zero, which count and the overlap scans rely on. A width of 0 gives stride 0
    // and skips the fill.
    if (fill && stride != 0) {
        for (int y = 0; y < h; ++y) {
            Word* r = row(m, y);
            std::fill(r, r + stride, ~Word{0});
            r[stride - 1] = tail_bits(w);
        }
    }
    return obj;
}

// Requires 0 <= x < w and 0 <= y < h, which point_in checks for the Python-facing callers.
bool get_bit(const MaskObject* m, int x, int y) noexcept
{
    return ((row(m, y)[x / word_bits] >> (x % word_bits)) & 1U) != 0;
}

void set_bit(MaskObject* m, int x, int y, bool value) noexcept
{
    Word& word = row(m, y)[x / word_bits];
    const Word bit = Word{1} << (x % word_bits);
    // Changes only the one bit. The rest of the word, including any padding, keeps its value.
    word = value ? word | bit : word & ~bit;
}

// Offsets beyond any mask size give no overlap; clamping them keeps the
// arithmetic below in 64 bits.
constexpr std::int64_t far_away = std::int64_t{1} << 40;

std::int64_t offset_value(PyObject* item)
{
    double real = 0;
    // An int subclass that also defines __float__ passes PyIndex_Check, so it takes the exact
    // integer path below and not the float path.
    if (PyFloat_Check(item) || (!PyIndex_Check(item) && Py_TYPE(item)->tp_as_number != nullptr
                                && Py_TYPE(item)->tp_as_number->nb_float != nullptr)) {
        real = PyFloat_AsDouble(item);
        if (real == -1.0 && PyErr_Occurred()) {
            throw PyErrOccurred{};
        }
        if (std::isnan(real)) {
            raise(PyExc_ValueError, "offset must not be NaN");
        }
        real = std::floor(real);
        return real > static_cast<double>(far_away)    ? far_away
               : real < -static_cast<double>(far_away) ? -far_away
                                                       : static_cast<std::int64_t>(real);
    }
    if (!PyIndex_Check(item)) {
        raise(PyExc_TypeError, "offset must be two numbers");
    }
    // An exact int is used as it is, with a new reference. Any other index type is converted
    // first, and that conversion may run Python code and raise.
    const Ref number = PyLong_CheckExact(item) ? Ref::take(item)
                                               : require(Ref::steal(PyNumber_Index(item)));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (overflow != 0) {
        return overflow > 0 ? far_away : -far_away;
    }
    return std::clamp<std::int64_t>(value, -far_away, far_away);
}

// The other mask's top-left corner in this mask's coordinates, with both fields clamped to ±2^40
// by offset_value.
struct Offset {
    std::int64_t dx;
    std::int64_t dy;
};

// Accepts only a tuple or list of exactly two items. Any other sequence, even one of length 2,
// raises TypeError.
Offset offset_argument(PyObject* obj)
{
    if ((!PyTuple_Check(obj) && !PyList_Check(obj)) || PySequence_Fast_GET_SIZE(obj) != 2) {
        raise(PyExc_TypeError, "offset must be two numbers");
    }
    // Both held first: a conversion hook may change a list.
    const Ref a = Ref::take(PySequence_Fast_GET_ITEM(obj, 0));
    const Ref b = Ref::take(PySequence_Fast_GET_ITEM(obj, 1));
    // dx is converted before dy, so when both are bad, the first item's error is the one raised.
    const std::int64_t dx = offset_value(a.get());
    return {dx, offset_value(b.get())};
}

// One word of the overlap for visit: with Early, only non-zero words, and a
// true result stops the scan; without, every word, with no branch (sums).
template <bool Early, typename Visit>
[[gnu::always_inline]] inline bool step(Visit& visit, std::int64_t y, std::int64_t i, Word both)
{
    // Skipping zero words is sound for the early-stopping visitors: a zero word has no common
    // pixel to report.
    if constexpr (Early) {
        return both != 0 && visit(y, i, both);
    } else {
        visit(y, i, both);
        return false;
    }
}

// Word q of a row, zero outside it.
inline Word word_of(const Word* r, Py_ssize_t stride, std::int64_t q) noexcept
{
    // Casting to unsigned turns a negative q into a huge value, so one comparison rejects both q <
    // 0 and q >= stride. For example, q = -1 gives 0.
    return static_cast<std::uint64_t>(q) < static_cast<std::uint64_t>(stride) ? r[q] : Word{0};
}

// Calls visit(y, i, a & b) for the words i of a's rows where b, placed at
// (dx, dy), overlaps (see step): rows top to bottom, words left to right. Word i of a meets b's bits from i * 64 - dx on:
// word i + q0 of b's row and the next, shifted by `shift`.
// Always inlined: overlap_count's popcount build needs the loop in its body.
template <bool Aligned, bool Early, typename Visit>
[[gnu::always_inline]] inline void scan_words(const MaskObject* a, const MaskObject* b, Offset at, Visit visit)
{
    // These four lines clip b's rectangle to a's rectangle in a's coordinates. For a 100 x 50, b
    // 30 x 20 at (80, -5): rows 0..14 and columns 80..99.
    const std::int64_t y0 = std::max<std::int64_t>(0, at.dy);
    const std::int64_t y1 = std::min<std::int64_t>(a->h, at.dy + b->h);
    const std::int64_t x0 = std::max<std::int64_t>(0, at.dx);
    const std::int64_t x1 = std::min<std::int64_t>(a->w, at.dx + b->w);
    if (y0 >= y1 || x0 >= x1) {
        return;
    }
    // In that example i0 = i1 = 1. Bits of that word past x1 need no mask, because b's padding
    // bits and its words outside its row (zero via word_of) are zero there.
    const std::int64_t i0 = x0 / word_bits;
    const std::int64_t i1 = (x1 - 1) / word_bits;
    // q0 is floor(-dx / 64) and shift is (-dx) mod 64. For dx = 80, q0 = -2 and shift = 48: bit 80
    // of a (word 1, bit 16) meets bit 0 of b's word 0, which is shifted left by 64 - 48.
    const std::int64_t q0 = (-at.dx) >> 6;  // floor division: arithmetic shift
    const int shift = static_cast<int>((-at.dx) & 63);
    const Py_ssize_t stride = b->stride;
    // Words i in [inner0, inner1] read b's row inside it: no checks there.
    const std::int64_t inner0 = std::max(i0, -q0);
    const std::int64_t inner1 = std::min(i1, stride - (Aligned ? 1 : 2) - q0);
    // y0 and y1 keep y - at.dy within [0, b->h), so br always points at a real row of b.
    for (std::int64_t y = y0; y < y1; ++y) {
        const Word* ar = row(a, y);
        const Word* br = row(b, y - at.dy);
        const auto edge = [&](std::int64_t i) {
            Word theirs = word_of(br, stride, i + q0);
            if constexpr (!Aligned) {
                theirs = theirs >> shift | word_of(br, stride, i + q0 + 1) << (word_bits - shift);
            }
            const Word both = ar[i] & theirs;
            return step<Early>(visit, y, i, both);
        };
        // Each row has three phases: left edge words, inner words with no range checks, and right
        // edge words. All three visit words in increasing i.
        std::int64_t i = i0;
        for (; i <= i1 && i < inner0; ++i) {
            if (edge(i)) {
                return;
            }
        }
        if (i <= inner1) {
            // Each word of b's row is loaded once: the high part of one
            // shifted word is the low part of the next.
            Word low = br[i + q0];
            // Each inner step reuses the previous high word as the next low word, so each word of
            // b is read from memory once per row.
            for (; i <= inner1; ++i) {
                Word theirs = low;
                if constexpr (!Aligned) {
                    const Word high = br[i + q0 + 1];
                    theirs = low >> shift | high << (word_bits - shift);
                    low = high;
                } else if (i < inner1) {
                    low = br[i + q0 + 1];
                }
                if (step<Early>(visit, y, i, ar[i] & theirs)) {
                    return;
                }
            }
        }
        for (; i <= i1; ++i) {
            if (edge(i)) {
                return;
            }
        }
    }
}

template <bool Early, typename Visit>
[[gnu::always_inline]] inline void overlap_words(const MaskObject* a, const MaskObject* b,
                                                 Offset at, Visit visit)
{
    // Aligned offsets need their own scan: with shift 0, the unaligned expression would shift a
    // word left by 64 bits, which C++ leaves undefined.
    if ((at.dx & 63) == 0) {
        scan_words<true, Early>(a, b, at, visit);
    } else {
        scan_words<false, Early>(a, b, at, visit);
    }
}

// The count of overlap_area, built twice: with the popcount instruction
// where the processor has it, and without.
__attribute__((target_clones("popcnt", "default")))
std::int64_t overlap_count(const MaskObject* a, const MaskObject* b, Offset at)
{
    // Popcounts every overlap word, including zero words, with no branch. This is the sum that the
    // popcnt and default clones are built for.
    std::int64_t total = 0;
    overlap_words<false>(a, b, at, [&](std::int64_t, std::int64_t, Word both) {
        total += __builtin_popcountll(both);
    });
    return total;
}

// other is borrowed from the caller's argument array, which keeps it alive for the call.
struct OverlapArgs {
    MaskObject* other;
    Offset offset;
};

// Overlap tests are called many times a frame: their arguments are taken
// without building a tuple.
template <auto Impl>
PyObject* method_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept
{
    // Wraps Impl so that C++ exceptions become a Python error with a null return, while Impl
    // itself returns an owned object or throws.
    return guarded([&] { return as_raw(Impl(self, args, nargs)); }, nullptr);
}

OverlapArgs overlap_args(PyObject* const* args, Py_ssize_t nargs, const char* name)
{
    // Only positional arguments reach this point, so two are required exactly. Keyword arguments
    // are not supported by these methods.
    if (nargs != 2) {
        raise_format(PyExc_TypeError, "%s() takes exactly 2 arguments (%zd given)", name, nargs);
    }
    PyObject* other = args[0];
    PyObject* offset = args[1];
    // Checks for the exact type. mask_type lacks Py_TPFLAGS_BASETYPE, so no subclass can exist to
    // be refused.
    if (!Py_IS_TYPE(other, &mask_type)) {
        raise(PyExc_TypeError, "other must be a Mask");
    }
    // Read the offset before borrowing the mask: nothing can free it while
    // the argument tuple holds it.
    return {mask_of(other), offset_argument(offset)};
}

// ---- type slots ------------------------------------------------------------------

PyObject* mask_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) noexcept
{
    // The type argument is ignored, so the result is always a plain Mask.
    return guarded(
        [&] {
            static const char* keywords[] = {"size", "fill", nullptr};
            PyObject* size = nullptr;
            int fill = 0;
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:Mask", const_cast<char**>(keywords),
                                             &size, &fill)) {
                throw PyErrOccurred{};
            }
            const auto [w, h] = api::rect_pair_argument(size, "size");
            // Zero is allowed in either dimension and gives an empty mask. Only negative sizes are
            // rejected.
            if (w < 0 || h < 0) {
                raise(PyExc_ValueError, "size must not be negative");
            }
            return new_mask(w, h, fill != 0).release();
        },
        nullptr);
}

void mask_dealloc(PyObject* self) noexcept
{
    PyMem_Free(mask_of(self)->bits);
    Py_TYPE(self)->tp_free(self);
}

PyObject* mask_repr(PyObject* self) noexcept
{
    return PyUnicode_FromFormat("<Mask(%dx%d)>", mask_of(self)->w, mask_of(self)->h);
}

// ---- methods -----------------------------------------------------------------------

std::array<int, 2> point_in(const MaskObject* m, PyObject* pos)
{
    // Raises IndexError for any point outside [0, w) x [0, h), so get_bit and set_bit never see
    // one.
    const auto [x, y] = api::rect_pair_argument(pos, "position");
    if (x < 0 || y < 0 || x >= m->w || y >= m->h) {
        raise(PyExc_IndexError, "position outside the mask");
    }
    return {x, y};
}

PyObject* mask_get_size(PyObject* self)
{
    return Py_BuildValue("(ii)", mask_of(self)->w, mask_of(self)->h);
}

PyObject* mask_get_at(PyObject* self, PyObject* pos)
{
    const auto [x, y] = point_in(mask_of(self), pos);
    return boolean(get_bit(mask_of(self), x, y));
}

PyObject* mask_set_at(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"pos", "value", nullptr};
    PyObject* pos = nullptr;
    PyObject* value = Py_True;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:set_at", const_cast<char**>(keywords),
                                     &pos, &value)) {
        throw PyErrOccurred{};
    }
    // Truthiness is evaluated before the position is checked. A failing __bool__ therefore raises
    // before a bad position would.
    const int on = require_status(PyObject_IsTrue(value));
    const auto [x, y] = point_in(mask_of(self), pos);
    set_bit(mask_of(self), x, y, on != 0);
    return none();
}

// The same popcnt and default clones as overlap_count, here over a flat run of words.
__attribute__((target_clones("popcnt", "default")))
std::int64_t bits_set(const Word* begin, const Word* end)
{
    std::int64_t total = 0;
    for (const Word* w = begin; w != end; ++w) {
        total += __builtin_popcountll(*w);
    }
    return total;
}

PyObject* mask_count(PyObject* self)
{
    const MaskObject* m = mask_of(self);
    // Counts the whole buffer as one run. This is exact only because padding bits are kept zero.
    return PyLong_FromLongLong(bits_set(m->bits, m->bits + m->stride * m->h));
}

PyObject* mask_get_bounding_rect(PyObject* self)
{
    const MaskObject* m = mask_of(self);
    // top < 0 marks that no set bit has been seen yet. right and bottom are exclusive.
    std::int64_t left = INT64_MAX, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < m->h; ++y) {
        const Word* r = row(m, y);
        for (Py_ssize_t i = 0; i < m->stride; ++i) {
            if (r[i] == 0) {
                continue;
            }
            // If word 1 holds only bit 3, left is 64 + 3 = 67 and right is 64 + 64 - 60 = 68, a
            // width of 1.
            left = std::min<std::int64_t>(left, i * word_bits + std::countr_zero(r[i]));
            right = std::max<std::int64_t>(right, i * word_bits + word_bits - std::countl_zero(r[i]));
            top = top < 0 ? y : top;
            bottom = y + 1;
        }
    }
    // An empty mask or one with all bits clear returns a zero rect and not the sentinel values.
    if (top < 0) {
        return api::rect_new(0, 0, 0, 0);
    }
    return api::rect_new(static_cast<int>(left), static_cast<int>(top),
                         static_cast<int>(right - left), static_cast<int>(bottom - top));
}

PyObject* mask_overlap(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    const OverlapArgs a = overlap_args(args, nargs, "overlap");
    PyObject* found = nullptr;
    // The scan runs rows top to bottom and words left to right, so the first non-zero word's
    // lowest set bit is the smallest x in the first overlapping row.
    const auto first = [&](std::int64_t y, std::int64_t i, Word both) {
        found = Py_BuildValue("(ii)", static_cast<int>(i * word_bits + std::countr_zero(both)),
                              static_cast<int>(y));
        // Returning true stops the scan even when Py_BuildValue failed. The failure is told apart
        // from "no overlap" just below.
        return true;
    };
    overlap_words<true>(mask_of(self), a.other, a.offset, first);
    if (found == nullptr && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    return found != nullptr ? found : none();
}

PyObject* mask_overlap_area(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    const OverlapArgs a = overlap_args(args, nargs, "overlap_area");
    return PyLong_FromLongLong(overlap_count(mask_of(self), a.other, a.offset));
}

PyObject* mask_overlap_mask(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    const OverlapArgs a = overlap_args(args, nargs, "overlap_mask");
    const MaskObject* m = mask_of(self);
    Ref made = new_mask(m->w, m->h, false);
    MaskObject* out = mask_of(made.get());
    // Every word in the overlap range is written, zero words included. Words outside the range
    // keep new_mask's zeros.
    overlap_words<false>(m, a.other, a.offset, [&](std::int64_t y, std::int64_t i, Word both) {
        row(out, y)[i] = both;
    });
    return made.release();
}

PyObject* mask_copy(PyObject* self)
{
    const MaskObject* m = mask_of(self);
    Ref made = new_mask(m->w, m->h, false);
    std::memcpy(mask_of(made.get())->bits, m->bits,
                static_cast<std::size_t>(m->stride) * static_cast<std::size_t>(m->h) * sizeof(Word));
    return made.release();
}

Uint32 argb(PyObject* color)
{
    std::array<Uint8, 4> c{};
    if (!api::color_to_rgba(color, c.data(), api::color_accept_all)) {
        throw PyErrOccurred{};
    }
    // Packs the colour as ARGB8888 with alpha in the top byte. For example, (255, 0, 0, 128)
    // becomes 0x80FF0000.
    return Uint32{c[3]} << 24 | Uint32{c[0]} << 16 | Uint32{c[1]} << 8 | c[2];
}

PyObject* mask_to_surface(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"set_color", "unset_color", nullptr};
    PyObject* set_obj = nullptr;
    PyObject* unset_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:to_surface", const_cast<char**>(keywords),
                                     &set_obj, &unset_obj)) {
        throw PyErrOccurred{};
    }
    // When no colour is given, set pixels become opaque white and clear pixels transparent black.
    const Uint32 on = set_obj != nullptr ? argb(set_obj) : 0xFFFFFFFFU;
    const Uint32 off = unset_obj != nullptr ? argb(unset_obj) : 0U;
    const MaskObject* m = mask_of(self);
    SurfacePtr surface{SDL_CreateRGBSurfaceWithFormat(0, m->w, m->h, 32, SDL_PIXELFORMAT_ARGB8888)};
    if (!surface) {
        raise_sdl_error(api::base_error());
    }
    for (int y = 0; y < m->h; ++y) {
        auto* out = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels)
                                              + static_cast<std::ptrdiff_t>(y) * surface->pitch);
        const Word* r = row(m, y);
        for (int x = 0; x < m->w; ++x) {
            // Only x < w is read, so padding bits never reach the surface.
            out[x] = ((r[x / word_bits] >> (x % word_bits)) & 1U) != 0 ? on : off;
        }
    }
    return api::surface_wrap_owned(std::move(surface));
}

// ---- from a surface (slot 1) ---------------------------------------------------------

Uint32 read_pixel(const Uint8* p, int bytes)
{
    // A 3-byte pixel has no matching integer type, so it is built byte by byte in the surface's
    // byte order. Sizes 2 and 4 go through memcpy to avoid unaligned reads.
    switch (bytes) {
    case 1:
        return *p;
    case 2: {
        Uint16 v = 0;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3:
        return SDL_BYTEORDER == SDL_LIL_ENDIAN ? p[0] | p[1] << 8 | p[2] << 16
                                               : p[2] | p[1] << 8 | p[0] << 16;
    default: {
        Uint32 v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// The rule is chosen per surface. With a colour key, a pixel is set when its colour differs from
// the key. Otherwise, with alpha, it is set when alpha > threshold, so at 127, alpha 127 stays
// clear and 128 is set. Otherwise every pixel is set.
PyObject* from_surface(SDL_Surface* s, int threshold)
{
    Ref made = new_mask(s->w, s->h, false);
    MaskObject* m = mask_of(made.get());
    const SDL_PixelFormat* format = s->format;
    const int bytes = format->BytesPerPixel;
    Uint32 key = 0;
    // SDL_GetColorKey returns 0 only when the surface has a colour key, and only then is key
    // filled in.
    const bool keyed = SDL_GetColorKey(s, &key) == 0;
    // The key compares colour bits only, as SDL's blitters do.
    const Uint32 colour_bits = ~format->Amask;
    for (int y = 0; y < s->h; ++y) {
        const Uint8* src = static_cast<const Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
        Word* out = row(m, y);
        for (int x = 0; x < s->w; ++x) {
            const Uint32 pixel = read_pixel(src + static_cast<std::ptrdiff_t>(x) * bytes, bytes);
            bool on = true;
            if (keyed) {
                on = (pixel & colour_bits) != (key & colour_bits);
            } else if (format->Amask != 0) {
                Uint8 r = 0, g = 0, b = 0, a = 0;
                SDL_GetRGBA(pixel, format, &r, &g, &b, &a);
                on = a > threshold;
            }
            if (on) {
                // Only ORs bits in: the row starts zeroed, and x < w keeps the padding clear.
                out[x / word_bits] |= Word{1} << (x % word_bits);
            }
        }
    }
    return made.release();
}

PyObject* mask_from_surface(SDL_Surface* surface, int threshold) noexcept
{
    return guarded(
        [&] {
            // The surface and threshold arrive through the exported slot without passing Python
            // argument parsing, so they are checked here.
            if (surface == nullptr || threshold < 0 || threshold > 255) {
                raise(PyExc_ValueError, "a surface and a threshold in 0..255 are needed");
            }
            return from_surface(surface, threshold);
        },
        nullptr);
}

// ---- tables --------------------------------------------------------------------------

PyDoc_STRVAR(get_size_doc, "get_size($self)\n--\n\nThe mask's size (w, h).");
PyDoc_STRVAR(get_at_doc, "get_at($self, pos, /)\n--\n\nTrue when the bit at (x, y) is set.");
PyDoc_STRVAR(set_at_doc, "set_at($self, pos, value=True)\n--\n\nSet or clear the bit at (x, y).");
PyDoc_STRVAR(count_doc, "count($self)\n--\n\nThe number of set bits.");
PyDoc_STRVAR(get_bounding_rect_doc,
             "get_bounding_rect($self)\n--\n\n"
             "The smallest Rect holding every set bit; Rect(0, 0, 0, 0) when none is.");
PyDoc_STRVAR(overlap_doc,
             "overlap($self, other, offset, /)\n--\n\n"
             "The first (x, y), in this mask's coordinates, where both masks are set,\n"
             "rows top to bottom, then x; or None. offset is other's position minus\n"
             "this mask's.");
PyDoc_STRVAR(overlap_area_doc,
             "overlap_area($self, other, offset, /)\n--\n\n"
             "The number of pixels set in both masks, other placed at offset.");
PyDoc_STRVAR(overlap_mask_doc,
             "overlap_mask($self, other, offset, /)\n--\n\n"
             "A new mask of this size with the pixels set in both masks.");
PyDoc_STRVAR(to_surface_doc,
             "to_surface($self, set_color=(255, 255, 255, 255), unset_color=(0, 0, 0, 0))\n--\n\n"
             "A new 32-bit surface of the mask's size in the two colours.");
PyDoc_STRVAR(copy_doc, "copy($self)\n--\n\nA new independent mask with the same bits.");

PyMethodDef mask_methods[] = {
    {"get_size", method_noargs<mask_get_size>, METH_NOARGS, get_size_doc},
    {"get_at", method_args<mask_get_at>, METH_O, get_at_doc},
    {"set_at", as_pycfunction(method_kwargs<mask_set_at>), METH_VARARGS | METH_KEYWORDS,
     set_at_doc},
    {"count", method_noargs<mask_count>, METH_NOARGS, count_doc},
    {"get_bounding_rect", method_noargs<mask_get_bounding_rect>, METH_NOARGS,
     get_bounding_rect_doc},
    {"overlap", as_pycfunction(method_fast<mask_overlap>), METH_FASTCALL, overlap_doc},
    {"overlap_area", as_pycfunction(method_fast<mask_overlap_area>), METH_FASTCALL, overlap_area_doc},
    {"overlap_mask", as_pycfunction(method_fast<mask_overlap_mask>), METH_FASTCALL, overlap_mask_doc},
    {"to_surface", as_pycfunction(method_kwargs<mask_to_surface>), METH_VARARGS | METH_KEYWORDS,
     to_surface_doc},
    {"copy", method_noargs<mask_copy>, METH_NOARGS, copy_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(mask_doc,
             "Mask(size, fill=False)\n--\n\n"
             "A bit per pixel of a (w, h) area, all clear (or all set with fill).");

}  // namespace

// There is no Py_TPFLAGS_BASETYPE flag, so Python code cannot subclass Mask. This is what lets
// overlap_args test for the exact type.
PyTypeObject mask_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.mask.Mask",
    .tp_basicsize = sizeof(MaskObject),
    .tp_dealloc = mask_dealloc,
    .tp_repr = mask_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = mask_doc,
    .tp_methods = mask_methods,
    .tp_new = mask_new,
};

namespace {

// Filled by PyInit_mask and handed out through export_table, so other modules reach the Mask type
// and mask_from_surface through this table.
void* mask_slots[api::mask_slot_count];

// m_size = -1 marks single-phase initialisation with module state kept in globals such as
// mask_slots.
PyModuleDef mask_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "mask",
    .m_doc = "Pixel-perfect collision masks, bit-packed.",
    .m_size = -1,
};

}  // namespace
}  // namespace plexa::mask

// The order matters: the other modules' tables are imported before any of their functions are
// used, the type is readied before it is added, and the slots are filled before the table is
// exported.
PyMODINIT_FUNC PyInit_mask() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table, &api::color_table, &api::rect_table,
                        &api::surface_table})) {
        return nullptr;
    }
    if (PyType_Ready(&mask::mask_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&mask::mask_module, 1013));
    if (!module || PyModule_AddType(module.get(), &mask::mask_type) < 0) {
        return nullptr;
    }
    // Both slots are set before export_table runs, so no importer can find either one empty.
    mask::mask_slots[api::mask_type_slot] = &mask::mask_type;
    mask::mask_slots[api::mask_from_surface_slot] = slot<api::MaskFromSurface>(mask::mask_from_surface);
    return export_table(std::move(module), mask::mask_slots, api::mask_capsule);
}
