// Table "plexa.rwobject._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* rwobject_capsule = "plexa.rwobject._PLEXA_C_API";
inline constexpr int rwobject_slot_count = 5;

enum RwobjectSlot : int {
    rw_from_object_slot = 0,
    rw_encode_string_slot = 3,
    rw_from_file_object_slot = 4,
};

// A readable stream over a path or file object. When extension is not null
// (and *extension is null) it may receive a malloc'd extension without dot.
using RwFromObject = SDL_RWops* (*)(PyObject*, char** extension);
// bytes for a path, None for anything else, null with an exception.
using RwEncodeString = PyObject* (*)(PyObject*, const char* encoding, const char* errors,
                                     PyObject* exc_type);
// A writable stream over a file object, or null.
using RwFromFileObject = SDL_RWops* (*)(PyObject*);

inline ImportedTable rwobject_table{"plexa.rwobject", rwobject_capsule};

inline SDL_RWops* rw_from_object(PyObject* obj, char** extension)
{
    return slot_as<RwFromObject>(rwobject_table, rw_from_object_slot)(obj, extension);
}

inline PyObject* rw_encode_string(PyObject* obj, const char* encoding, const char* errors,
                                  PyObject* exc_type)
{
    return slot_as<RwEncodeString>(rwobject_table, rw_encode_string_slot)(obj, encoding, errors,
                                                                        exc_type);
}

inline SDL_RWops* rw_from_file_object(PyObject* obj)
{
    return slot_as<RwFromFileObject>(rwobject_table, rw_from_file_object_slot)(obj);
}

}  // namespace plexa::api
