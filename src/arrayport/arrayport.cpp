// plexa.arrayport: the module frame and its capsule; the type lives in
// array_port.cpp.
#include "array_port.hpp"

#include "plexa/api/base.hpp"

namespace plexa::arrayport {
namespace {

// Filled once in PyInit_arrayport and passed to export_table; each entry sits at the index its api
// slot constant names, and the array's length comes from the same header.
void* arrayport_slots[api::arrayport_slot_count];

PyModuleDef arrayport_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "arrayport",
    .m_doc = arrayport_doc,
    .m_size = -1,
};

}  // namespace
}  // namespace plexa::arrayport

PyMODINIT_FUNC PyInit_arrayport() noexcept
{
    using namespace plexa;
    using namespace plexa::arrayport;
    // Base's table must load first: the default getter, the release path and both array interfaces
    // all call through it.
    if (!import_tables({&api::base_table})) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&arrayport_module, 1013));
    if (!module) {
        return nullptr;
    }
    if (PyModule_AddType(module.get(), &array_port_type) < 0) {
        return nullptr;
    }
    // The type is stored only after PyModule_AddType has readied it, so no user of the slots gets
    // an unready type.
    arrayport_slots[api::arrayport_type_slot] = &array_port_type;
    arrayport_slots[api::arrayport_new_slot] = slot<api::ArrayportNew>(arrayport_new);
    arrayport_slots[api::arrayport_get_parent_slot] =
        slot<api::ArrayportGetParent>(arrayport_get_parent);
    arrayport_slots[api::arrayport_trip_slot] = slot<api::ArrayportTrip>(arrayport_trip);
    return export_table(std::move(module), arrayport_slots, api::arrayport_capsule);
}
