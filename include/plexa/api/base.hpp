// Table "plexa.base._PLEXA_C_API".
#pragma once

#include "plexa/buffer.hpp"
#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* base_capsule = "plexa.base._PLEXA_C_API";
inline constexpr int base_slot_count = 23;

enum BaseSlot : int {
    base_error_slot = 0,
    base_int_pair_slot = 4,
    base_buffer_interface_slot = 13,
    base_buffer_struct_slot = 14,
    base_object_get_buffer_slot = 15,
    base_release_buffer_slot = 16,
    base_dict_get_buffer_slot = 17,
    base_default_window_slot = 19,
    base_open_default_window_slot = 20,
    base_close_default_window_slot = 21,
    base_add_quit_hook_slot = 22,
};
static_assert(base_add_quit_hook_slot < base_slot_count);

using BaseIntPair = int (*)(PyObject*, int*, int*);
using BaseBufferExport = PyObject* (*)(ExtendedBuffer*);
using BaseObjectGetBuffer = BufferGetter;
using BaseReleaseBuffer = BufferRelease;
using BaseDictGetBuffer = int (*)(ExtendedBuffer*, PyObject*, int);
using BaseDefaultWindow = SDL_Window* (*)();

// What the default window is opened with. on_closed, if set, is called once
// when that window is destroyed (closed, replaced, or SDL stopped), before its
// renderer goes; it runs inside the destroying call and must not run Python code.
struct BaseWindowRequest {
    int w;
    int h;
    const char* title;
    Uint32 window_flags;
    Uint32 renderer_flags;
    void (*on_closed)();
};
// Replaces the default window; returns its renderer (borrowed), or null with
// the exception set (the old window is gone either way).
using BaseOpenDefaultWindow = SDL_Renderer* (*)(const BaseWindowRequest*);
using BaseCloseDefaultWindow = void (*)();

// A function base.quit() calls, with the interpreter lock held, before it
// stops SDL's video and event subsystems (so before SDL drops its event
// queue). It may touch Python objects and must not raise. Adding one twice
// keeps one; false when the list is full.
using BaseQuitHook = void (*)();
using BaseAddQuitHook = int (*)(BaseQuitHook);

inline ImportedTable base_table{"plexa.base", base_capsule};

// Borrowed for the life of the process.
inline PyObject* base_error() { return static_cast<PyObject*>(base_table.need()[base_error_slot]); }

inline int base_int_pair(PyObject* obj, int* first, int* second)
{
    return slot_as<BaseIntPair>(base_table, base_int_pair_slot)(obj, first, second);
}

inline PyObject* base_buffer_interface(ExtendedBuffer* record)
{
    return slot_as<BaseBufferExport>(base_table, base_buffer_interface_slot)(record);
}

inline PyObject* base_buffer_struct(ExtendedBuffer* record)
{
    return slot_as<BaseBufferExport>(base_table, base_buffer_struct_slot)(record);
}

// The default getter itself, for storing in an object (arrayport).
inline BufferGetter base_object_get_buffer_fn()
{
    return slot_as<BaseObjectGetBuffer>(base_table, base_object_get_buffer_slot);
}

inline int base_object_get_buffer(PyObject* obj, ExtendedBuffer* record, int flags)
{
    return base_object_get_buffer_fn()(obj, record, flags);
}

inline void base_release_buffer(ExtendedBuffer* record)
{
    slot_as<BaseReleaseBuffer>(base_table, base_release_buffer_slot)(record);
}

inline int base_dict_get_buffer(ExtendedBuffer* record, PyObject* dict, int flags)
{
    return slot_as<BaseDictGetBuffer>(base_table, base_dict_get_buffer_slot)(record, dict, flags);
}

inline SDL_Window* base_default_window()
{
    return slot_as<BaseDefaultWindow>(base_table, base_default_window_slot)();
}

inline SDL_Renderer* base_open_default_window(const BaseWindowRequest& request)
{
    return slot_as<BaseOpenDefaultWindow>(base_table, base_open_default_window_slot)(&request);
}

inline void base_close_default_window()
{
    slot_as<BaseCloseDefaultWindow>(base_table, base_close_default_window_slot)();
}

inline bool base_add_quit_hook(BaseQuitHook hook)
{
    return slot_as<BaseAddQuitHook>(base_table, base_add_quit_hook_slot)(hook) != 0;
}

}  // namespace plexa::api
