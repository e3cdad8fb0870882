// plexa.color: the package's colour conversion, published for other modules.
#include "plexa/api/color.hpp"

#include <array>
#include <cstring>
#include <string>

namespace plexa {
namespace {

// Every refusal says what was wrong with what was given, then what is taken.
constexpr const char* accepted =
    "a color is 3 or 4 ints in 0..255, an int 0xRRGGBBAA or a str \"#RRGGBB\" or \"#RRGGBBAA\"";

// repr(obj), cut short: the message names the value, not a megabyte of it.
std::string short_repr(PyObject* obj)
{
    Ref text = Ref::steal(PyObject_Repr(obj));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::string("a ") + Py_TYPE(obj)->tp_name;
    }
    std::string out = utf8;
    if (out.size() > 60) {
        out.resize(57);
        out += "...";
    }
    return out;
}

[[noreturn]] void refuse(PyObject* type, PyObject* obj, const std::string& why)
{
    const std::string message =
        "invalid color argument: " + short_repr(obj) + (why.empty() ? "" : " " + why) + "; " + accepted;
    raise(type, message.c_str());
}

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
void parse_hex(PyObject* text, Uint8* rgba)
{
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &size);
    if (s == nullptr) {
        throw PyErrOccurred{};
    }
    if ((size != 7 && size != 9) || s[0] != '#') {
        refuse(PyExc_ValueError, text, "is no hex color");
    }
    std::array<Uint8, 4> out{0, 0, 0, 255};
    for (Py_ssize_t i = 0; i < (size - 1) / 2; ++i) {
        Uint8 high = 0;
        Uint8 low = 0;
        if (!hex_digit(s[1 + 2 * i], high) || !hex_digit(s[2 + 2 * i], low)) {
            refuse(PyExc_ValueError, text, "has a character that is no hex digit");
        }
        out[static_cast<std::size_t>(i)] = static_cast<Uint8>(high << 4 | low);
    }
    std::memcpy(rgba, out.data(), out.size());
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
void parse_sequence(PyObject* seq, Uint8* rgba)
{
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(seq);
    if (size != 3 && size != 4) {
        refuse(PyExc_ValueError, seq, "has " + std::to_string(size) + " items");
    }
    // All held before any is read: __index__ may run code that changes a list.
    std::array<Ref, 4> items;
    for (Py_ssize_t i = 0; i < size; ++i) {
        items[static_cast<std::size_t>(i)] = Ref::take(PySequence_Fast_GET_ITEM(seq, i));
    }
    std::array<Uint8, 4> out{0, 0, 0, 255};
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = items[static_cast<std::size_t>(i)].get();
        const Ref number = integer(item);
        const std::string which = "has item " + std::to_string(i) + " ";
        if (!number) {
            // Floats most often come from arithmetic such as a fade.
            refuse(PyExc_ValueError, seq,
                   which + "of type " + Py_TYPE(item)->tp_name
                       + (PyFloat_Check(item) ? " (round it to an int)" : ""));
        }
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(number.get(), &overflow);
        if (overflow != 0 || value < 0 || value > 255) {
            refuse(PyExc_ValueError, seq, which + "outside 0..255");
        }
        out[static_cast<std::size_t>(i)] = static_cast<Uint8>(value);
    }
    std::memcpy(rgba, out.data(), out.size());
}

void parse_int(PyObject* given, PyObject* number, Uint8* rgba)
{
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (overflow != 0 || value < 0 || value > 0xFFFFFFFFLL) {
        refuse(PyExc_ValueError, given, "is outside 0..0xFFFFFFFF");
    }
    for (int i = 0; i < 4; ++i) {
        rgba[i] = static_cast<Uint8>(value >> (24 - 8 * i));
    }
}

// The mode argument is accepted for interface compatibility: every form is
// understood in every mode.
int color_to_rgba(PyObject* obj, Uint8* rgba, int /*mode*/) noexcept
{
    return guarded(
        [&] {
            if (PyTuple_Check(obj) || PyList_Check(obj)) {
                parse_sequence(obj, rgba);
            } else if (!PyBool_Check(obj) && (PyLong_Check(obj) || PyIndex_Check(obj))) {
                const Ref number = integer(obj);
                parse_int(obj, number.get(), rgba);
            } else if (PyUnicode_Check(obj)) {
                parse_hex(obj, rgba);
            } else {
                refuse(PyExc_TypeError, obj,
                       std::string("is of type ") + Py_TYPE(obj)->tp_name
                           + (PyFloat_Check(obj) ? " (round it to an int)" : ""));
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
