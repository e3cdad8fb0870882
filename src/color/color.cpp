// plexa.color: the package's colour conversion, published for other modules.
#include "plexa/api/color.hpp"

#include <array>
#include <cstring>

namespace plexa {
namespace {

constexpr const char* invalid_color = "invalid color argument";

bool hex_digit(char c, Uint8& value) noexcept
{
    if (c >= '0' && c <= '9') {
        value = static_cast<Uint8>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<Uint8>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<Uint8>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

// "#RRGGBB" or "#RRGGBBAA".
bool parse_hex(PyObject* text, Uint8* rgba)
{
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &size);
    if (s == nullptr) {
        throw PyErrOccurred{};
    }
    if ((size != 7 && size != 9) || s[0] != '#') {
        return false;
    }
    rgba[3] = 255;
    for (Py_ssize_t i = 0; i < (size - 1) / 2; ++i) {
        Uint8 high = 0;
        Uint8 low = 0;
        if (!hex_digit(s[1 + 2 * i], high) || !hex_digit(s[2 + 2 * i], low)) {
            return false;
        }
        rgba[i] = static_cast<Uint8>(high << 4 | low);
    }
    return true;
}

// The int value of an int or of anything with __index__ (numpy integers);
// empty for other objects. Throws when __index__ fails.
Ref integer(PyObject* obj)
{
    if (PyLong_Check(obj)) {
        return Ref::take(obj);
    }
    if (PyFloat_Check(obj) || !PyIndex_Check(obj)) {
        return Ref{};
    }
    return require(Ref::steal(PyNumber_Index(obj)));
}

// A tuple or list of 3 or 4 ints in 0..255.
bool parse_sequence(PyObject* seq, Uint8* rgba)
{
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(seq);
    if (size != 3 && size != 4) {
        return false;
    }
    // All held before any is read: __index__ may run code that changes a list.
    std::array<Ref, 4> items;
    for (Py_ssize_t i = 0; i < size; ++i) {
        items[static_cast<std::size_t>(i)] = Ref::take(PySequence_Fast_GET_ITEM(seq, i));
    }
    std::array<Uint8, 4> out{0, 0, 0, 255};
    for (Py_ssize_t i = 0; i < size; ++i) {
        const Ref number = integer(items[static_cast<std::size_t>(i)].get());
        if (!number) {
            return false;
        }
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(number.get(), &overflow);
        if (overflow != 0 || value < 0 || value > 255) {
            return false;
        }
        out[static_cast<std::size_t>(i)] = static_cast<Uint8>(value);
    }
    std::memcpy(rgba, out.data(), out.size());
    return true;
}

bool parse_int(PyObject* number, Uint8* rgba)
{
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (overflow != 0 || value < 0 || value > 0xFFFFFFFFLL) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        rgba[i] = static_cast<Uint8>(value >> (24 - 8 * i));
    }
    return true;
}

// The mode argument is accepted for interface compatibility: every form is
// understood in every mode.
int color_to_rgba(PyObject* obj, Uint8* rgba, int /*mode*/) noexcept
{
    return guarded(
        [&] {
            bool ok = false;
            if (PyTuple_Check(obj) || PyList_Check(obj)) {
                ok = parse_sequence(obj, rgba);
            } else if (!PyBool_Check(obj) && (PyLong_Check(obj) || PyIndex_Check(obj))) {
                const Ref number = integer(obj);
                ok = parse_int(number.get(), rgba);
            } else if (PyUnicode_Check(obj)) {
                ok = parse_hex(obj, rgba);
            } else {
                raise(PyExc_TypeError, invalid_color);
            }
            if (!ok) {
                raise(PyExc_ValueError, invalid_color);
            }
            return 1;
        },
        0);
}

void* color_slots[api::color_slot_count];

PyModuleDef color_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "color",
    .m_doc = "Colour conversion for plexa.",
    .m_size = -1,
};

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_color() noexcept
{
    using namespace plexa;
    Ref module = Ref::steal(PyModule_Create2(&color_module, 1013));
    if (!module) {
        return nullptr;
    }
    color_slots[api::color_to_rgba_slot] = slot<api::ColorToRgba>(color_to_rgba);
    return export_table(std::move(module), color_slots, api::color_capsule);
}
