// What the module file needs from the ArrayPort type.
#pragma once

#include "plexa/api/arrayport.hpp"

namespace plexa::arrayport {

// The type's docstring opens with the call signature that inspect reads (the
// interpreter strips it from __doc__); the module's docstring is the rest.
inline constexpr const char arrayport_type_doc[] =
    "ArrayPort(parent, /)\n--\n\n"
    "ArrayPort(parent) -> ArrayPort\n"
    "plexa object to export a surface buffer through an array protocol";
inline constexpr const char* arrayport_doc =
    arrayport_type_doc + sizeof("ArrayPort(parent, /)\n--\n\n") - 1;

// Readied by PyModule_AddType during start-up.
extern PyTypeObject array_port_type;

// Capsule slots 1 to 3.
PyObject* arrayport_new(PyObject* obj, BufferGetter get_buffer) noexcept;
PyObject* arrayport_get_parent(PyObject* obj) noexcept;
int arrayport_trip(PyObject* obj) noexcept;

}  // namespace plexa::arrayport
