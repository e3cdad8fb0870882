// Numbers, pairs and rectangles from Python objects: the one reading of
// coordinates and sizes that every plexa module uses.
#include "rect_private.hpp"

#include <climits>
#include <cmath>

namespace plexa::rect_detail {
namespace {

// Outcome of reading one number: ok writes the int, not_number and the two range cases leave the
// raising to the caller, and failed means a Python exception is already set.
enum class Reading { ok, not_number, out_of_range, nan, failed };

// Takes exact ints and __index__ results; `overflow` catches values beyond long, and the explicit
// test catches values that fit a 64-bit long but not int: 2**31 gives 2147483648 > INT_MAX, so
// out_of_range.
Reading from_long(PyObject* number, int* out) noexcept
{
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        return Reading::failed;
    }
    if (overflow != 0 || value < INT_MIN || value > INT_MAX) {
        return Reading::out_of_range;
    }
    *out = static_cast<int>(value);
    return Reading::ok;
}

// Floors toward minus infinity before the range test, so -2.5 becomes -3 and 2147483647.9 still
// fits as 2147483647; the negated test also rejects infinities.
Reading from_double(double value, int* out) noexcept
{
    if (std::isnan(value)) {
        return Reading::nan;
    }
    const double floored = std::floor(value);
    if (!(floored >= INT_MIN && floored <= INT_MAX)) {
        return Reading::out_of_range;
    }
    *out = static_cast<int>(floored);
    return Reading::ok;
}

// Ints, objects with __index__ (numpy integers), floats and objects with
// __float__ (floored). Hooks may run Python code and fail: Reading::failed.
Reading read_int(PyObject* item, int* out) noexcept
{
    // Ints and their subclasses, bool included (True reads as 1), take this branch. __index__ is
    // tried before __float__, so an object with both is read as an integer.
    if (PyLong_Check(item)) {
        return from_long(item, out);
    }
    if (PyFloat_Check(item)) {
        return from_double(PyFloat_AS_DOUBLE(item), out);
    }
    const PyNumberMethods* nb = Py_TYPE(item)->tp_as_number;
    if (nb != nullptr && nb->nb_index != nullptr) {
        const Ref index = Ref::steal(PyNumber_Index(item));
        return index ? from_long(index.get(), out) : Reading::failed;
    }
    if (nb != nullptr && nb->nb_float != nullptr) {
        const double value = PyFloat_AsDouble(item);
        if (value == -1.0 && PyErr_Occurred()) {
            return Reading::failed;
        }
        return from_double(value, out);
    }
    return Reading::not_number;
}

constexpr const char* invalid_rect = "Invalid rect argument";

[[noreturn]] void raise_range(Reading reading, const char* what)
{
    if (reading == Reading::nan) {
        raise_format(PyExc_ValueError, "%s must not be NaN", what != nullptr ? what : "rect");
    }
    raise_format(PyExc_OverflowError, "%s is out of range for a C int",
                 what != nullptr ? what : "rect");
}

// Reads one item, raising `type_text` (a fixed text) for a non-number.
int item_value(PyObject* item, const char* what, const char* type_text)
{
    int value = 0;
    const Reading reading = read_int(item, &value);
    // Reading::failed already carries Python's exception, so only the other cases raise a new one;
    // type_text is used as given, unlike int_value's message, which names the item's type.
    switch (reading) {
    case Reading::ok:
        return value;
    case Reading::failed:
        throw PyErrOccurred{};
    case Reading::not_number:
        raise(PyExc_TypeError, type_text);
    default:
        raise_range(reading, what);
    }
}

// Accepts only a tuple or list of exactly `count` items, on which the PySequence_Fast macros are
// valid; other sequences and strings fall through to the callers' TypeError.
bool is_sequence_of(PyObject* obj, Py_ssize_t count) noexcept
{
    return (PyTuple_Check(obj) || PyList_Check(obj)) && PySequence_Fast_GET_SIZE(obj) == count;
}

}  // namespace

SDL_Rect checked_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    // The checks run in 64 bits, where the sum of two values that each fit in int cannot overflow;
    // with x = INT_MAX - 1 and w = 2, x + w is INT_MAX + 1 and OverflowError is raised.
    const auto fits = [](std::int64_t v) { return v >= INT_MIN && v <= INT_MAX; };
    if (!fits(x) || !fits(y) || !fits(w) || !fits(h) || !fits(x + w) || !fits(y + h)) {
        raise(PyExc_OverflowError, "Rect edges must stay within the range of a C int");
    }
    return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

int int_value(PyObject* item, const char* what)
{
    int value = 0;
    const Reading reading = read_int(item, &value);
    switch (reading) {
    case Reading::ok:
        return value;
    case Reading::failed:
        throw PyErrOccurred{};
    case Reading::not_number:
        // A null `what` leaves no name to quote, so the generic rect message is used instead.
        if (what == nullptr) {
            raise(PyExc_TypeError, invalid_rect);
        }
        raise_format(PyExc_TypeError, "%s must be a number, not %.100s", what,
                     Py_TYPE(item)->tp_name);
    default:
        raise_range(reading, what);
    }
}

void pair_value(PyObject* obj, int* first, int* second, const char* what)
{
    char text[120];
    PyOS_snprintf(text, sizeof text, "%.80s must be two numbers", what != nullptr ? what : "pair");
    if (!is_sequence_of(obj, 2)) {
        raise(PyExc_TypeError, what != nullptr ? text : invalid_rect);
    }
    // Both held before either is read: a conversion hook may change a list.
    const Ref a = Ref::take(PySequence_Fast_GET_ITEM(obj, 0));
    const Ref b = Ref::take(PySequence_Fast_GET_ITEM(obj, 1));
    const char* type_text = what != nullptr ? text : invalid_rect;
    // The first value is stored only after both reads succeed, so a failed read leaves both
    // outputs as they were.
    const int x = item_value(a.get(), what, type_text);
    *second = item_value(b.get(), what, type_text);
    *first = x;
}

SDL_Rect rect_value(PyObject* obj, const char* what)
{
    if (is_rect(obj)) {
        return rect_of(obj)->r;
    }
    char text[160];
    PyOS_snprintf(text, sizeof text, "%.80s must be a Rect, (x, y, w, h) or ((x, y), (w, h))",
                  what != nullptr ? what : "rect");
    const char* type_text = what != nullptr ? text : invalid_rect;
    // All four items are converted into locals in x, y, w, h order, and the result is built only
    // once every one has succeeded.
    if (is_sequence_of(obj, 4)) {
        Ref items[4] = {Ref::take(PySequence_Fast_GET_ITEM(obj, 0)),
                        Ref::take(PySequence_Fast_GET_ITEM(obj, 1)),
                        Ref::take(PySequence_Fast_GET_ITEM(obj, 2)),
                        Ref::take(PySequence_Fast_GET_ITEM(obj, 3))};
        int v[4] = {};
        for (int i = 0; i < 4; ++i) {
            v[i] = item_value(items[i].get(), what, type_text);
        }
        return {v[0], v[1], v[2], v[3]};
    }
    // The ((x, y), (w, h)) form: each inner item must itself be a two-item tuple or list.
    if (is_sequence_of(obj, 2)) {
        const Ref pos = Ref::take(PySequence_Fast_GET_ITEM(obj, 0));
        const Ref size = Ref::take(PySequence_Fast_GET_ITEM(obj, 1));
        if (!is_sequence_of(pos.get(), 2) || !is_sequence_of(size.get(), 2)) {
            raise(PyExc_TypeError, type_text);
        }
        SDL_Rect r{};
        const Ref px = Ref::take(PySequence_Fast_GET_ITEM(pos.get(), 0));
        const Ref py = Ref::take(PySequence_Fast_GET_ITEM(pos.get(), 1));
        const Ref sw = Ref::take(PySequence_Fast_GET_ITEM(size.get(), 0));
        const Ref sh = Ref::take(PySequence_Fast_GET_ITEM(size.get(), 1));
        r.x = item_value(px.get(), what, type_text);
        r.y = item_value(py.get(), what, type_text);
        r.w = item_value(sw.get(), what, type_text);
        r.h = item_value(sh.get(), what, type_text);
        return r;
    }
    raise(PyExc_TypeError, type_text);
}

SDL_Rect rect_operand(PyObject* obj, const char* what)
{
    if (is_rect(obj)) {
        return rect_of(obj)->r;
    }
    // A Rect is returned as stored because its values already keep the edge rule; other forms are
    // checked, so (2147483647, 0, 1, 1) raises OverflowError here.
    const SDL_Rect r = rect_value(obj, what);
    return checked_rect(r.x, r.y, r.w, r.h);
}

void pair_from_args(PyObject* args, int* first, int* second, const char* what)
{
    // Handles two call shapes: f((a, b)) goes through pair_value and f(a, b) through int_value.
    // Both store in the same order, so a bad second value leaves both outputs untouched.
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count == 1) {
        pair_value(PyTuple_GET_ITEM(args, 0), first, second, what);
        return;
    }
    if (count != 2) {
        raise_format(PyExc_TypeError, "%s must be two numbers or one pair", what);
    }
    const int a = int_value(PyTuple_GET_ITEM(args, 0), what);
    *second = int_value(PyTuple_GET_ITEM(args, 1), what);
    *first = a;
}

SDL_Rect* rect_from_object(PyObject* obj, SDL_Rect* scratch) noexcept
{
    if (is_rect(obj)) {
        *scratch = rect_of(obj)->r;
        return scratch;
    }
    // Conversion errors turn into a null result: guarded catches the throw and PyErr_Clear drops
    // the exception, so callers of this table entry see only null or scratch.
    const bool ok = guarded(
        [&] {
            *scratch = rect_value(obj, nullptr);
            return true;
        },
        false);
    if (!ok) {
        PyErr_Clear();
        return nullptr;
    }
    return scratch;
}

}  // namespace plexa::rect_detail
