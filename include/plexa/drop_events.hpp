// Drop events carry a string that SDL allocated and whoever takes the event
// off the queue must free; SDL frees none of them, not even when it throws
// its whole queue away as the event subsystem stops.
#pragma once

#include <SDL.h>

#include <new>
#include <vector>

namespace plexa {

// Frees the string of a drop event (none for any other event).
inline void free_event_strings(const SDL_Event& event) noexcept
{
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT || event.type == SDL_DROPBEGIN
        || event.type == SDL_DROPCOMPLETE) {
        SDL_free(event.drop.file);
    }
}

// Frees the event's string when the reader is done with it.
class [[nodiscard]] EventStrings {
public:
    explicit EventStrings(const SDL_Event& event) noexcept : event_(event) {}
    EventStrings(const EventStrings&) = delete;
    EventStrings& operator=(const EventStrings&) = delete;
    ~EventStrings() { free_event_strings(event_); }

private:
    const SDL_Event& event_;
};

// SDL_QuitSubSystem that also frees the strings of the drop events still in
// SDL's queue when the event subsystem stops with it. When the event
// subsystem stays up they stay queued, to be read as usual.
inline void quit_subsystem(Uint32 flags) noexcept
{
    std::vector<SDL_Event> drops;
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        const int count = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_DROPFILE, SDL_DROPCOMPLETE);
        try {
            drops.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        } catch (const std::bad_alloc&) {
            // Out of memory: the strings are lost with the queue.
            drops.clear();
        }
        if (!drops.empty()) {
            const int got = SDL_PeepEvents(drops.data(), static_cast<int>(drops.size()),
                                           SDL_PEEKEVENT, SDL_DROPFILE, SDL_DROPCOMPLETE);
            drops.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    }
    SDL_QuitSubSystem(flags);
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        for (const SDL_Event& event : drops) {
            free_event_strings(event);
        }
    }
}

}  // namespace plexa
