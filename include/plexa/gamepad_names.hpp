// The names plexa gives SDL's game controller buttons, axes and types: shared
// by plexa.gamepad (its arguments) and plexa.event (its "pad_*" events).
#pragma once

#include <SDL.h>

#include <array>
#include <string_view>

namespace plexa::gamepad_names {

// Indexed by SDL_GameControllerButton.
inline constexpr std::array<const char*, SDL_CONTROLLER_BUTTON_MAX> buttons = {
    "a", "b", "x", "y", "back", "guide", "start", "left_stick", "right_stick",
    "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
    "misc1", "paddle1", "paddle2", "paddle3", "paddle4", "touchpad",
};
static_assert(SDL_CONTROLLER_BUTTON_DPAD_RIGHT == 14 && SDL_CONTROLLER_BUTTON_TOUCHPAD == 20);

// Indexed by SDL_GameControllerAxis.
inline constexpr std::array<const char*, SDL_CONTROLLER_AXIS_MAX> axes = {
    "left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger",
};
static_assert(SDL_CONTROLLER_AXIS_TRIGGERLEFT == 4 && SDL_CONTROLLER_AXIS_MAX == 6);

// Indexed by SDL_GameControllerType; newer SDL types read as "unknown".
inline constexpr std::array<const char*, 14> types = {
    "unknown", "xbox360", "xboxone", "ps3", "ps4", "switch_pro", "virtual", "ps5",
    "amazon_luna", "google_stadia", "nvidia_shield", "switch_joycon_left",
    "switch_joycon_right", "switch_joycon_pair",
};
static_assert(SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR == 13);

// The name at `index` of `table`, or null outside it.
template <std::size_t N>
const char* name_at(const std::array<const char*, N>& table, int index) noexcept
{
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[static_cast<std::size_t>(index)]
                                                               : nullptr;
}

// The index of `name` in `table`, or -1.
template <std::size_t N>
int index_of(const std::array<const char*, N>& table, std::string_view name) noexcept
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == table[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace plexa::gamepad_names
