// Shared between the files of the key module.
#pragma once

#include "plexa/ref.hpp"

#include <SDL.h>

#include <cstddef>
#include <optional>

namespace plexa::key {

// Readied and added to the module by PyInit_key.
extern PyTypeObject scancode_wrapper_type;

// A new ScancodeWrapper of `count` booleans, True where flags[i] is nonzero.
Ref wrap_key_flags(const Uint8* flags, std::size_t count);

// The legacy name of `code`, or "" when the table has no row for it.
const char* compat_name(SDL_Keycode code) noexcept;

// The code of the first row named `name` (ASCII case ignored), if any.
std::optional<SDL_Keycode> compat_code(const char* name) noexcept;

}  // namespace plexa::key
