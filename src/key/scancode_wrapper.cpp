// ScancodeWrapper: a tuple of key states indexed by scancode, whose
// subscript takes a key code and looks up that key's scancode.
#include "key.hpp"

#include <climits>
#include <cstdint>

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
};

Ref wrap_key_flags(const Uint8* flags, std::size_t count)
{
    Ref items = require(Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count))));
    for (std::size_t i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(items.get(), static_cast<Py_ssize_t>(i), boolean(flags[i] != 0));
    }
    return require(Ref::steal(PyObject_CallOneArg(
        reinterpret_cast<PyObject*>(&scancode_wrapper_type), items.get())));
}

}  // namespace plexa::key
