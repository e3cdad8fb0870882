// Table "plexa.rwobject._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* rwobject_capsule = "plexa.rwobject._PLEXA_C_API";
inline constexpr int rwobject_slot_count = 5;

enum RwobjectSlot : int {
    rw_from_object_slot = 0,
    rw_take_callback_error_slot = 1,
    rw_from_object_for_load_slot = 2,
    rw_encode_string_slot = 3,
    rw_from_file_object_slot = 4,
};

// A readable stream over a path or file object. When extension is not null
// (and *extension is null) it may receive a malloc'd extension without dot.
using RwFromObject = SDL_RWops* (*)(PyObject*, char** extension);
// The exception of the latest failed file-object callback on this thread (a
// new reference, forgotten by the table), or null without an exception set.
// Making a stream forgets what an earlier operation left.
using RwTakeCallbackError = PyObject* (*)();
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

inline PyObject* rw_take_callback_error()
{
    return slot_as<RwTakeCallbackError>(rwobject_table, rw_take_callback_error_slot)();
}

// Before an operation that makes no stream of its own (a save to a path):
// what an earlier operation left is not its cause.
inline void forget_stream_error()
{
    Ref stale = Ref::steal(rw_take_callback_error());
}

// KeyboardInterrupt, SystemExit and the like: what a caller must see as itself.
inline bool is_stream_interrupt(PyObject* exc) noexcept
{
    return exc != nullptr &&
           !PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(PyExc_Exception));
}

// Raises `type` with `text` after a failed stream operation, with `cause` (a
// callback's exception from rw_take_callback_error, or null) as its
// __cause__. An interrupt is raised as itself instead.
[[noreturn]] inline void raise_stream_error(PyObject* type, const char* text, Ref cause)
{
    if (is_stream_interrupt(cause.get())) {
        PyErr_SetRaisedException(cause.release());
        throw PyErrOccurred{};
    }
    PyErr_SetString(type, text);
    if (cause) {
        Ref error = Ref::steal(PyErr_GetRaisedException());
        PyException_SetCause(error.get(), cause.release());
        PyErr_SetRaisedException(error.release());
    }
    throw PyErrOccurred{};
}

// The same, with the failed callback's exception taken now.
[[noreturn]] inline void raise_stream_error(PyObject* type, const char* text)
{
    raise_stream_error(type, text, Ref::steal(rw_take_callback_error()));
}

// After a stream operation that succeeded: an interrupt that a callback met
// (`kept`, from rw_take_callback_error) still reaches the caller; other
// errors SDL got over are forgotten.
inline void raise_stream_interrupt(Ref kept)
{
    if (is_stream_interrupt(kept.get())) {
        PyErr_SetRaisedException(kept.release());
        throw PyErrOccurred{};
    }
}

inline void raise_stream_interrupt()
{
    raise_stream_interrupt(Ref::steal(rw_take_callback_error()));
}

// Slot 2 has slot 0's signature, for a load that closes the stream before
// the file object is used again: an in-memory file object (io.BytesIO) is
// then read straight from its memory, and left at the position where the
// load stopped, as the read() path leaves it.
inline SDL_RWops* rw_from_object_for_load(PyObject* obj, char** extension)
{
    return slot_as<RwFromObject>(rwobject_table, rw_from_object_for_load_slot)(obj, extension);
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
