// Table "plexa.event._PLEXA_C_API".
#pragma once

#include "plexa/capsule.hpp"

#include <SDL.h>

#include <cstdint>

namespace plexa::api {

inline constexpr const char* event_capsule = "plexa.event._PLEXA_C_API";
inline constexpr int event_slot_count = 13;
inline constexpr int event_key_flag_count = 512;

enum EventSlot : int {
    event_set_key_repeat_slot = 4,
    event_get_key_repeat_slot = 5,
    event_key_down_state_slot = 6,
    event_key_up_state_slot = 7,
    event_private_type_slot = 8,
    event_set_timer_resolver_slot = 9,
    event_check_post_type_slot = 10,
    event_set_pump_hook_slot = 11,
    event_quit_subsystem_slot = 12,
};

// Events that plexa's own modules push onto SDL's queue all carry one SDL
// event type, registered once per process; `user.code` tells them apart. They
// may be pushed from any thread (SDL's audio and timer threads included):
// pushing touches no Python object.
enum PrivateEvent : Sint32 {
    private_sound_end = 1,   // data1: the channel number, as an intptr_t
    private_music_end = 2,
    private_timer = 3,       // data1: the timer id, as an intptr_t
    private_posted = 4,      // data1: a strong reference to the posted payload
    private_wake = 5,        // wakes waiters; never delivered
};

// -1 with an exception set on failure.
using EventSetKeyRepeat = int (*)(int delay, int interval);
using EventGetKeyRepeat = int (*)(int* delay, int* interval);
// event_key_flag_count flags indexed by scancode, set since the last pump.
using EventKeyState = const Uint8* (*)();
// The SDL event type of plexa's private events (see PrivateEvent); never fails.
using EventPrivateType = Uint32 (*)();

// Turns the id of a private_timer event into the (type, fields) tuple of the
// Event to deliver: a new reference, or null with no exception when the
// timer is gone (its events are then dropped). Called with the interpreter
// lock held on the thread reading the queue, once per event read or
// discarded; a one-shot timer lets go of its entry then.
using EventTimerResolver = PyObject* (*)(std::intptr_t id);
using EventSetTimerResolver = void (*)(EventTimerResolver);
// The type of an event that may be posted, as an exact str (a new
// reference); null with ValueError for a built-in kind, TypeError for a
// non-str.
using EventCheckPostType = PyObject* (*)(PyObject* type);
// Called with the interpreter lock held on the thread reading the queue as
// pump, get, poll and wait start: work that an SDL thread may only flag
// (such as letting go of what a finished voice held) is done there. It may
// run Python code and leaves any exception set before it as it was.
using EventPumpHook = void (*)();
using EventSetPumpHook = void (*)(EventPumpHook);
// SDL_QuitSubSystem for a module whose subsystem holds SDL's events (audio):
// when SDL's event subsystem stops with it, the Python objects of the events
// its queue held are let go of, as base.quit() does before it stops them.
// Called with the interpreter lock held; may run Python code; never fails.
using EventQuitSubsystem = void (*)(Uint32 flags);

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

inline Uint32 event_private_type()
{
    return slot_as<EventPrivateType>(event_table, event_private_type_slot)();
}

inline void event_set_timer_resolver(EventTimerResolver resolver)
{
    slot_as<EventSetTimerResolver>(event_table, event_set_timer_resolver_slot)(resolver);
}

inline void event_set_pump_hook(EventPumpHook hook)
{
    slot_as<EventSetPumpHook>(event_table, event_set_pump_hook_slot)(hook);
}

inline Ref event_check_post_type(PyObject* type)
{
    return require(Ref::steal(slot_as<EventCheckPostType>(event_table, event_check_post_type_slot)(type)));
}

inline void event_quit_subsystem(Uint32 flags)
{
    slot_as<EventQuitSubsystem>(event_table, event_quit_subsystem_slot)(flags);
}

}  // namespace plexa::api
