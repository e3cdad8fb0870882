// The queue that pump, get, poll and wait read: SDL's events in order, with
// SDL's own key repeats replaced by ours. Our repeats follow key.set_repeat
// and are made from event timestamps when the queue is read, so they fall in
// place between the other events.
#include "event.hpp"

#include "plexa/drop_events.hpp"

#include <deque>
#include <utility>

namespace plexa::event {

KeyFlags just_pressed{};
KeyFlags just_released{};

namespace {

int repeat_delay = 0;
int repeat_interval = 0;

// The key that repeats: the last one pressed, until it is released.
struct Hold {
    bool active = false;
    SDL_Event down{};
    // The text its press typed, repeated with it.
    bool has_text = false;
    SDL_Event text{};
    Uint32 due = 0;
};

Hold hold;
// The text of the last repeat we made, still to be delivered.
bool text_owed = false;
// SDL events taken from SDL's queue and not yet delivered.
std::deque<SDL_Event> pending;
// The last event SDL sent was one of its key repeats, so a text event right
// after it is that repeat's text.
bool after_os_repeat = false;

// Ticks wrap after 49 days; compare them as a signed difference.
bool ticks_before(Uint32 a, Uint32 b) noexcept
{
    return static_cast<Sint32>(a - b) < 0;
}

bool repeating() noexcept
{
    return hold.active && repeat_delay > 0;
}

void accept(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN && event.key.repeat != 0) {
        after_os_repeat = true;
        return;
    }
    if (event.type == SDL_TEXTINPUT && after_os_repeat) {
        after_os_repeat = false;
        return;
    }
    after_os_repeat = false;
    pending.push_back(event);
}

void drain_sdl()
{
    SDL_PumpEvents();
    std::array<SDL_Event, 64> batch;
    for (;;) {
        const int count = SDL_PeepEvents(batch.data(), static_cast<int>(batch.size()),
                                         SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (int i = 0; i < count; ++i) {
            accept(batch[static_cast<std::size_t>(i)]);
        }
        if (count < static_cast<int>(batch.size())) {
            return;
        }
    }
}

void flag(KeyFlags& flags, SDL_Scancode scancode) noexcept
{
    const auto code = static_cast<std::size_t>(scancode);
    if (code < flags.size()) {
        flags[code] = 1;
    }
}

// Bookkeeping for an SDL event about to be delivered.
void deliver(const SDL_Event& event) noexcept
{
    if (event.type == SDL_KEYDOWN) {
        flag(just_pressed, event.key.keysym.scancode);
        hold.active = true;
        hold.down = event;
        hold.due = event.key.timestamp + static_cast<Uint32>(repeat_delay);
        hold.has_text = !pending.empty() && pending.front().type == SDL_TEXTINPUT;
        if (hold.has_text) {
            hold.text = pending.front();
        }
    } else if (event.type == SDL_KEYUP) {
        flag(just_released, event.key.keysym.scancode);
        if (hold.active && event.key.keysym.scancode == hold.down.key.keysym.scancode) {
            hold.active = false;
        }
    }
}

}  // namespace

int set_key_repeat(int delay, int interval) noexcept
{
    if (delay < 0 || interval < 0) {
        PyErr_SetString(PyExc_ValueError, "delay and interval must be >= 0");
        return -1;
    }
    // A key held while repeat was off starts its delay now, rather than
    // owing every repeat since its press.
    if (hold.active && repeat_delay == 0) {
        hold.due = SDL_GetTicks() + static_cast<Uint32>(delay);
    }
    repeat_delay = delay;
    repeat_interval = interval;
    return 0;
}

int get_key_repeat(int* delay, int* interval) noexcept
{
    *delay = repeat_delay;
    *interval = repeat_interval;
    return 0;
}

void clear_key_flags() noexcept
{
    just_pressed.fill(0);
    just_released.fill(0);
}

bool queue_available() noexcept
{
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        return true;
    }
    // Moved out first: releasing may run code that reads the queue again.
    release_events(std::exchange(pending, {}));
    hold.active = false;
    text_owed = false;
    after_os_repeat = false;
    return false;
}

bool next_event(SDL_Event& out)
{
    if (text_owed) {
        text_owed = false;
        out = hold.text;
        return true;
    }
    if (pending.empty()) {
        drain_sdl();
    }
    if (repeating() && !ticks_before(SDL_GetTicks(), hold.due) &&
        (pending.empty() || !ticks_before(pending.front().common.timestamp, hold.due))) {
        out = hold.down;
        out.key.repeat = 1;
        out.key.timestamp = hold.due;
        text_owed = hold.has_text;
        if (text_owed) {
            // Timestamped like its key, which comes first.
            hold.text.text.timestamp = hold.due;
        }
        hold.due += static_cast<Uint32>(repeat_interval > 0 ? repeat_interval : repeat_delay);
        return true;
    }
    if (pending.empty()) {
        return false;
    }
    out = pending.front();
    pending.pop_front();
    deliver(out);
    return true;
}

std::optional<Uint32> ms_until_repeat() noexcept
{
    if (!repeating()) {
        return std::nullopt;
    }
    const Uint32 now = SDL_GetTicks();
    return ticks_before(now, hold.due) ? hold.due - now : 0;
}

void drop_pending() noexcept
{
    std::deque<SDL_Event> kept;
    std::deque<SDL_Event> dropped;
    for (const SDL_Event& e : pending) {
        (e.type == private_type() ? dropped : kept).push_back(e);
    }
    pending = std::move(kept);
    release_events(std::move(dropped));
}

void accept_waited(const SDL_Event& event)
{
    accept(event);
    // A key's text follows it in SDL's queue: keep them together.
    drain_sdl();
}

}  // namespace plexa::event
