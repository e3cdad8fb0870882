// Arguments of METH_FASTCALL | METH_KEYWORDS functions by name, for the
// calls a game makes thousands of times a frame: no tuple or dict is built,
// and keywords are matched by their bytes (they are almost always ASCII
// and interned, so no text is converted).
#pragma once

#include "plexa/ref.hpp"

#include <cstddef>
#include <cstring>
#include <span>

namespace plexa {

// names: every parameter in order; the first max_positional may come by
// position, the first required must be given. out (as long as names) gets
// borrowed references, null for what was not given. Raises TypeError as
// the interpreter's own parser would.
inline void fast_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, std::span<const char* const> names,
                           std::size_t max_positional, std::size_t required,
                           std::span<PyObject*> out)
{
    if (static_cast<std::size_t>(nargs) > max_positional) {
        raise_format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)",
                     function, max_positional, nargs);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        out[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
    }
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t slot = names.size();
        if (PyUnicode_IS_ASCII(key)) {
            const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(key));
            const void* bytes = PyUnicode_DATA(key);
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (std::strlen(names[i]) == length && std::memcmp(names[i], bytes, length) == 0) {
                    slot = i;
                    break;
                }
            }
        }
        if (slot == names.size()) {
            raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                         key);
        }
        if (out[slot] != nullptr) {
            raise_format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                         names[slot]);
        }
        out[slot] = args[nargs + k];
    }
    for (std::size_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            raise_format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         function, names[i], i + 1);
        }
    }
}

// A truth value argument; fallback when it was not given.
inline bool truth_argument(PyObject* obj, bool fallback)
{
    if (obj == nullptr) {
        return fallback;
    }
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) {
        throw PyErrOccurred{};
    }
    return truth != 0;
}

}  // namespace plexa
