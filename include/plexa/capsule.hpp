// The capsule import and export steps that every module's start-up runs.
#pragma once

#include "plexa/ref.hpp"

#include <initializer_list>
#include <type_traits>

namespace plexa {

// A sibling's slot table as this module sees it: null until start-up reads
// it, then kept for the life of the process.
struct ImportedTable {
    const char* module;
    const char* capsule;
    void** slots = nullptr;

    // The table, or a clear exception when start-up left it unset (the
    // sibling's _PLEXA_C_API was not a capsule).
    void** need() const
    {
        if (slots == nullptr) {
            raise_format(PyExc_RuntimeError, "the C API of %s is not available", module);
        }
        return slots;
    }
};

// Import step: a capsule with another name leaves ValueError pending and the
// pointer null; an attribute that is no capsule leaves the pointer unchanged.
inline void import_table(ImportedTable& table) noexcept
{
    PyObject* module = PyImport_ImportModule(table.module);
    if (module == nullptr) {
        return;
    }
    PyObject* attr = PyObject_GetAttrString(module, "_PLEXA_C_API");
    Py_DECREF(module);
    if (attr == nullptr) {
        return;
    }
    if (Py_IS_TYPE(attr, &PyCapsule_Type)) {
        table.slots = static_cast<void**>(PyCapsule_GetPointer(attr, table.capsule));
    }
    Py_DECREF(attr);
}

// Imports the tables in order and stops at the first pending exception.
inline bool import_tables(std::initializer_list<ImportedTable*> tables) noexcept
{
    for (ImportedTable* table : tables) {
        import_table(*table);
        if (PyErr_Occurred()) {
            return false;
        }
    }
    return true;
}

// Export step: adds the capsule last, as _PLEXA_C_API. On failure the module
// is released and null returned; on success the module is handed back.
inline PyObject* export_table(Ref module, void** table, const char* name) noexcept
{
    PyObject* capsule = PyCapsule_New(table, name, nullptr);
    // PyModule_AddObject takes the capsule only on success; a null capsule
    // makes it fail with the creation's error still set.
    if (PyModule_AddObject(module.get(), "_PLEXA_C_API", capsule) < 0) {
        Py_XDECREF(capsule);
        return nullptr;
    }
    return module.release();
}

// A function slot, checked against its declared type: slot<api::X>(fn).
// Data slots (types, flags) are plain object pointers and need no helper.
template <typename Fn>
    requires std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>
void* slot(Fn fn) noexcept
{
    return reinterpret_cast<void*>(fn);
}

// Casts a slot back to its declared type; used only by the accessors below.
template <typename Fn>
Fn slot_as(const ImportedTable& table, int index)
{
    return reinterpret_cast<Fn>(table.need()[index]);
}

}  // namespace plexa
