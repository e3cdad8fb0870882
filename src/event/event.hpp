// Shared by the files of plexa.event: the queue reader and the Event type.
#pragma once

#include "plexa/api/event.hpp"
#include "plexa/ref.hpp"

#include <SDL.h>

#include <array>
#include <deque>
#include <cstring>
#include <optional>

namespace plexa::event {

using KeyFlags = std::array<Uint8, api::event_key_flag_count>;

// The scancode field as SDL stored it: a raw event may hold any int there,
// which read as an SDL_Scancode would be an invalid enum value.
inline Sint32 raw_scancode(const SDL_KeyboardEvent& key) noexcept
{
    Sint32 raw = 0;
    static_assert(sizeof raw == sizeof key.keysym.scancode);
    std::memcpy(&raw, &key.keysym.scancode, sizeof raw);
    return raw;
}

// ---- queue.cpp --------------------------------------------------------------

// Keys pressed and released since the flags were last cleared.
extern KeyFlags just_pressed;
extern KeyFlags just_released;

int set_key_repeat(int delay, int interval) noexcept;
int get_key_repeat(int* delay, int* interval) noexcept;

// Starts a new frame for the just-pressed and just-released flags.
void clear_key_flags() noexcept;

// Forgets every event, held key and key flag that this module kept when
// base stopped SDL's events since the last look.
void forget_if_restarted() noexcept;

// True when SDL's event subsystem runs; otherwise forgets every event and
// held key that this module kept.
bool queue_available() noexcept;

// The next event in order: SDL's events (their own key repeats dropped) and
// the key repeats due by now. Pumps SDL when nothing is waiting; never blocks.
bool next_event(SDL_Event& out);

// Milliseconds until the next key repeat is due, if a key repeats.
std::optional<Uint32> ms_until_repeat() noexcept;

// Releases the Python objects of the events taken from SDL and not yet
// delivered (the other events stay).
void drop_pending() noexcept;

// Adds an event that SDL_WaitEventTimeout removed from SDL's queue, then the
// rest of SDL's queue.
void accept_waited(const SDL_Event& event);

// ---- event.cpp ----------------------------------------------------------------

// The SDL event type of plexa's own events (api::PrivateEvent in user.code).
Uint32 private_type() noexcept;

// ---- posted.cpp ---------------------------------------------------------------

void set_timer_resolver(api::EventTimerResolver resolver) noexcept;

// The (type, fields) tuple of a posted or timer event: taken over from a
// posted event (once per event), asked of the time module for a timer; empty
// for other events and for timers already cancelled.
Ref take_payload(const SDL_Event& e);

// Lets go of what an event that is not delivered holds; may run Python code.
void release_event(const SDL_Event& e) noexcept;
void release_events(std::deque<SDL_Event> events) noexcept;

// See api::EventQuitSubsystem.
void quit_subsystem_releasing(Uint32 flags) noexcept;

// base.quit()'s hook: releases every queued event's Python objects.
void drop_queue() noexcept;

PyObject* post(PyObject* self, PyObject* args, PyObject* kwargs);
// Slot 10.
PyObject* check_post_type(PyObject* type) noexcept;

// ---- event_type.cpp ---------------------------------------------------------

extern PyTypeObject event_type;

// A new Event object for an SDL event; empty (no exception) for an event
// that is not delivered: one of a cancelled timer.
Ref make_event(const SDL_Event& event);

}  // namespace plexa::event
