// ScancodeWrapper: a tuple of key states indexed by scancode, whose
// subscript takes a key code and looks up that key's scancode in the current
// layout; by_scancode reads a key by its position.
#include "key.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

namespace plexa::key {
namespace {

Ref scancode_wrapper_repr_impl(PyObject* self)
{
    Ref items = require(Ref::steal(PyTuple_Type.tp_repr(self)));
    return Ref::steal(PyUnicode_FromFormat("plexa.key.ScancodeWrapper%S", items.get()));
}

PyObject* scancode_wrapper_repr(PyObject* self) noexcept
{
    return guarded([&] { return scancode_wrapper_repr_impl(self).release(); }, nullptr);
}

PyObject* scancode_wrapper_subscript_impl(PyObject* self, PyObject* key)
{
    const long value = PyLong_AsLong(key);
    if (value == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    // Key codes are 32 bits: a wider value would otherwise wrap onto some
    // unrelated key.
    if (value < INT32_MIN || value > INT32_MAX) {
        raise(PyExc_OverflowError, "key code out of range");
    }
    const SDL_Scancode scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(value));
    return PyTuple_Type.tp_as_sequence->sq_item(self, scancode);
}

PyObject* scancode_wrapper_subscript(PyObject* self, PyObject* key) noexcept
{
    return guarded([&] { return scancode_wrapper_subscript_impl(self, key); }, nullptr);
}

// Serves as both tp_iter and tp_iternext: a for loop over 512 booleans
// indexed by scancode is almost always a mistake for a lookup by key code.
PyObject* scancode_wrapper_iter(PyObject* /*self*/) noexcept
{
    PyErr_SetString(PyExc_TypeError, "Iterating over key states is not supported");
    return nullptr;
}

PyDoc_STRVAR(scancode_wrapper_by_scancode_doc,
    "by_scancode($self, scancode, /)\n--\n\n"
    "by_scancode(scancode, /) -> bool\n"
    "The state of the key at that position (a scancode, as in constants.scancodes),\n"
    "whatever the keyboard layout prints on it.");

PyObject* scancode_wrapper_by_scancode(PyObject* self, PyObject* arg)
{
    const Py_ssize_t index = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    if (index == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    // The tuple's own item would count a negative index from the end.
    if (index < 0 || index >= PyTuple_GET_SIZE(self)) {
        raise(PyExc_IndexError, "scancode out of range");
    }
    return Py_NewRef(PyTuple_GET_ITEM(self, index));
}

PyMethodDef scancode_wrapper_methods[] = {
    {"by_scancode", method_args<scancode_wrapper_by_scancode>, METH_O,
        scancode_wrapper_by_scancode_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods scancode_wrapper_as_mapping = {
    .mp_subscript = scancode_wrapper_subscript,
};

}  // namespace

// tp_base is set to the tuple type by PyInit_key just before readying.
PyTypeObject scancode_wrapper_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.key.ScancodeWrapper",
    .tp_repr = scancode_wrapper_repr,
    .tp_as_mapping = &scancode_wrapper_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_TUPLE_SUBCLASS,
    .tp_iter = scancode_wrapper_iter,
    .tp_iternext = scancode_wrapper_iter,
    .tp_methods = scancode_wrapper_methods,
};

namespace {

// Py_False in every entry: almost no key is down, so a result starts as a
// copy of this row and only the pressed entries are patched.
constexpr std::size_t row_size = SDL_NUM_SCANCODES;

PyObject* const* false_row() noexcept
{
    static PyObject* row[row_size];
    if (row[0] == nullptr) {
        for (PyObject*& entry : row) {
            entry = Py_False;
        }
    }
    return row;
}

}  // namespace

Ref wrap_key_flags(const Uint8* flags, std::size_t count)
{
    // Allocated as the subclass and filled in place: going through the
    // type's constructor would build, copy and free a second tuple.
    Ref items = require(Ref::steal(scancode_wrapper_type.tp_alloc(
        &scancode_wrapper_type, static_cast<Py_ssize_t>(count))));
    PyObject** out = reinterpret_cast<PyTupleObject*>(items.get())->ob_item;
    for (std::size_t done = 0; done < count; done += row_size) {
        const std::size_t n = count - done < row_size ? count - done : row_size;
        std::memcpy(out + done, false_row(), n * sizeof(PyObject*));
    }
    Py_ssize_t pressed = 0;
    std::size_t i = 0;
    // Eight flags at a time: a zero word is eight keys up.
    for (; i + sizeof(std::uint64_t) <= count; i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, flags + i, sizeof word);
        if (word == 0) {
            continue;
        }
        for (std::size_t k = i; k < i + sizeof word; ++k) {
            if (flags[k] != 0) {
                out[k] = Py_True;
                ++pressed;
            }
        }
    }
    for (; i < count; ++i) {
        if (flags[i] != 0) {
            out[i] = Py_True;
            ++pressed;
        }
    }
    // One reference per entry, taken as two additions rather than one
    // dependent increment per entry.
    Py_SET_REFCNT(Py_True, Py_REFCNT(Py_True) + pressed);
    Py_SET_REFCNT(Py_False, Py_REFCNT(Py_False) + (static_cast<Py_ssize_t>(count) - pressed));
    return items;
}

}  // namespace plexa::key
