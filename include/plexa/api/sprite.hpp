// Table "plexa.sprite._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"
#include "plexa/sprite_object.hpp"

namespace plexa::api {

inline constexpr const char* sprite_capsule = "plexa.sprite._PLEXA_C_API";
inline constexpr int sprite_slot_count = 1;

enum SpriteSlot : int {
    sprite_type_slot = 0,
};

inline ImportedTable sprite_table{"plexa.sprite", sprite_capsule};

// The Sprite type, whose objects have the layout of sprite_object.hpp;
// borrowed for the life of the process.
inline PyTypeObject* sprite_type()
{
    return static_cast<PyTypeObject*>(sprite_table.need()[sprite_type_slot]);
}

}  // namespace plexa::api
