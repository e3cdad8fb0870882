// plexa.pinning: which objects hold a lock on a surface's pixels, kept in step
// with SDL's own lock count. A subsurface locks its owner on its own behalf.
#include "plexa/api/pinning.hpp"
#include "plexa/surface_object.hpp"

namespace plexa {
namespace {

// The exception set aside while a list item is deleted; null in between.
PyObject* set_aside = nullptr;

void set_error_aside() noexcept { set_aside = PyErr_GetRaisedException(); }

void put_error_back() noexcept
{
    PyErr_SetRaisedException(set_aside);
    set_aside = nullptr;
}

// Deletes lockers[index] with no exception pending during the deletion and
// the earlier one (if any) pending again afterwards. False if it failed.
bool delete_item(PyObject* lockers, Py_ssize_t index) noexcept
{
    set_error_aside();
    if (PySequence_DelItem(lockers, index) == 0) {
        put_error_back();
        return true;
    }
    // An earlier exception replaces the deletion's own; with none, the
    // deletion's error stays so that the failure is never silent.
    if (set_aside != nullptr) {
        put_error_back();
    }
    return false;
}

int lock_for(PyObject* surface_obj, PyObject* locker) noexcept
{
    SurfaceObject* surface = as_surface(surface_obj);
    // Refuse before recording anything, so the lockers still match SDL's count.
    if (surface->sdl_surface == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "error locking surface");
        return 0;
    }
    if (surface->lockers == nullptr) {
        surface->lockers = PyList_New(0);
        if (surface->lockers == nullptr) {
            return 0;
        }
    }
    PyObject* ref = PyWeakref_NewRef(locker, nullptr);
    if (ref == nullptr) {
        return 0;
    }
    const int appended = PyList_Append(surface->lockers, ref);
    Py_DECREF(ref);
    if (appended < 0) {
        return 0;
    }
    if (surface->subsurface_info != nullptr) {
        // The owner is locked on behalf of the subsurface; its result is not ours.
        (void)lock_for(surface->subsurface_info->owner, surface_obj);
    }
    if (SDL_LockSurface(surface->sdl_surface) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "error locking surface");
        return 0;
    }
    return 1;
}

int unlock_for(PyObject* surface_obj, PyObject* locker) noexcept
{
    SurfaceObject* surface = as_surface(surface_obj);
    PyObject* lockers = surface->lockers;
    if (lockers == nullptr) {
        return 1;
    }
    int result = 1;
    int unlocks = 0;

    // The locker's own lock: the item it appended last.
    for (Py_ssize_t i = PyList_GET_SIZE(lockers) - 1; i >= 0; --i) {
        PyObject* referent = nullptr;
        const int found = PyWeakref_GetRef(PyList_GetItem(lockers, i), &referent);
        if (found < 0) {
            result = 0;
            continue;
        }
        if (found == 0) {
            continue;
        }
        const bool mine = referent == locker;
        if (mine && !delete_item(lockers, i)) {
            Py_DECREF(referent);
            return 0;
        }
        Py_DECREF(referent);
        if (mine) {
            unlocks = 1;
            break;
        }
    }

    // Locks whose holders died without giving them back.
    for (Py_ssize_t i = PyList_GET_SIZE(lockers) - 1; i >= 0; --i) {
        PyObject* referent = nullptr;
        const int found = PyWeakref_GetRef(PyList_GetItem(lockers, i), &referent);
        if (found < 0) {
            result = 0;
        } else if (found == 0) {
            if (delete_item(lockers, i)) {
                ++unlocks;
            } else {
                result = 0;
            }
        } else {
            Py_DECREF(referent);
        }
    }

    for (int n = 0; n < unlocks; ++n) {
        if (surface->sdl_surface != nullptr) {
            SDL_UnlockSurface(surface->sdl_surface);
        }
        if (surface->subsurface_info != nullptr) {
            (void)unlock_for(surface->subsurface_info->owner, surface_obj);
        }
    }
    return result;
}

int lock_parents(PyObject* surface) noexcept
{
    SubsurfaceInfo* info = as_surface(surface)->subsurface_info;
    return info == nullptr ? 0 : lock_for(info->owner, surface);
}

int unlock_parents(PyObject* surface) noexcept
{
    SubsurfaceInfo* info = as_surface(surface)->subsurface_info;
    return info == nullptr ? 0 : unlock_for(info->owner, surface);
}

int lock(PyObject* surface) noexcept { return lock_for(surface, surface); }

int unlock(PyObject* surface) noexcept { return unlock_for(surface, surface); }

void* pinning_slots[api::pinning_slot_count];

PyModuleDef pinning_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "pinning",
    .m_doc = "Surface locking support",
    .m_size = -1,
};

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_pinning() noexcept
{
    using namespace plexa;
    Ref module = Ref::steal(PyModule_Create2(&pinning_module, 1013));
    if (!module) {
        return nullptr;
    }
    pinning_slots[api::lock_parents_slot] = slot<api::PinSurface>(lock_parents);
    pinning_slots[api::unlock_parents_slot] = slot<api::PinSurface>(unlock_parents);
    pinning_slots[api::lock_slot] = slot<api::PinSurface>(lock);
    pinning_slots[api::unlock_slot] = slot<api::PinSurface>(unlock);
    pinning_slots[api::lock_for_slot] = slot<api::PinSurfaceFor>(lock_for);
    pinning_slots[api::unlock_for_slot] = slot<api::PinSurfaceFor>(unlock_for);
    return export_table(std::move(module), pinning_slots, api::pinning_capsule);
}
