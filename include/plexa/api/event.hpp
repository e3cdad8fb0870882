// Table "plexa.event._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

namespace plexa::api {

inline constexpr const char* event_capsule = "plexa.event._PLEXA_C_API";
inline constexpr int event_slot_count = 8;
inline constexpr int event_key_flag_count = 512;

enum EventSlot : int {
    event_set_key_repeat_slot = 4,
    event_get_key_repeat_slot = 5,
    event_key_down_state_slot = 6,
    event_key_up_state_slot = 7,
};

// -1 with an exception set on failure.
using EventSetKeyRepeat = int (*)(int delay, int interval);
using EventGetKeyRepeat = int (*)(int* delay, int* interval);
// event_key_flag_count flags indexed by scancode, set since the last pump.
using EventKeyState = const Uint8* (*)();

inline ImportedTable event_table{"plexa.event", event_capsule};

inline int event_set_key_repeat(int delay, int interval)
{
    return slot_as<EventSetKeyRepeat>(event_table, event_set_key_repeat_slot)(delay, interval);
}

inline void event_get_key_repeat(int* delay, int* interval)
{
    slot_as<EventGetKeyRepeat>(event_table, event_get_key_repeat_slot)(delay, interval);
}

inline const Uint8* event_key_down_state()
{
    return slot_as<EventKeyState>(event_table, event_key_down_state_slot)();
}

inline const Uint8* event_key_up_state()
{
    return slot_as<EventKeyState>(event_table, event_key_up_state_slot)();
}

}  // namespace plexa::api
