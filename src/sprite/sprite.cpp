// plexa.sprite: sprites with float positions, turned, scaled, flipped and
// faded as they are drawn; groups drawn and collided in one call; cameras.
#include "plexa/api/base.hpp"
#include "plexa/api/color.hpp"
#include "plexa/api/mask.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/sprite.hpp"
#include "plexa/api/surface.hpp"
#include "sprite_private.hpp"

namespace plexa::sprite {
namespace {

PyModuleDef sprite_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "sprite",
    .m_doc = "Sprites, groups and cameras: turned, scaled and faded at draw time, drawn and\n"
             "collided in one call.",
    .m_size = -1,
};

// Slot table exported through the capsule; only the sprite type slot is filled, just before
// export.
void* sprite_slots[api::sprite_slot_count];

}  // namespace
}  // namespace plexa::sprite

PyMODINIT_FUNC PyInit_sprite() noexcept
{
    using namespace plexa;
    // The other modules' tables are imported before any type is readied; if the import fails, null
    // is returned and the module import fails.
    if (!import_tables({&api::base_table, &api::color_table, &api::rect_table, &api::surface_table,
                        &api::mask_table})) {
        return nullptr;
    }
    // Every type is readied before the module is created, so adding them afterwards only attaches
    // ready types.
    for (PyTypeObject* type : {&sprite::sprite_type, &sprite::group_type, &sprite::camera_type, &sprite::animation_type,
                              &sprite::particles_type}) {
        if (PyType_Ready(type) < 0) {
            return nullptr;
        }
    }
    Ref module = Ref::steal(PyModule_Create2(&sprite::sprite_module, 1013));
    if (!module) {
        return nullptr;
    }
    for (PyTypeObject* type : {&sprite::sprite_type, &sprite::group_type, &sprite::camera_type, &sprite::animation_type,
                              &sprite::particles_type}) {
        if (PyModule_AddType(module.get(), type) < 0) {
            return nullptr;
        }
    }
    sprite::sprite_slots[api::sprite_type_slot] = &sprite::sprite_type;
    // The module and the filled slot table are handed to export_table, which publishes them under
    // the sprite capsule name.
    return export_table(std::move(module), sprite::sprite_slots, api::sprite_capsule);
}
