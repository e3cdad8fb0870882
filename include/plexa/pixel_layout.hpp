// The kernels' view of an SDL pixel format, for the modules that hand
// surfaces to the kernel library.
#pragma once

#include "plexa/kernels.hpp"

#include <SDL.h>

#include <optional>

namespace plexa {

// Byte offsets of whole-byte channels in 24- and 32-bit formats; none for
// anything else (SDL draws those).
inline std::optional<kernels::Layout> pixel_layout(const SDL_PixelFormat* f) noexcept
{
    if (SDL_BYTEORDER != SDL_LIL_ENDIAN || (f->BytesPerPixel != 3 && f->BytesPerPixel != 4)
        || SDL_ISPIXELFORMAT_INDEXED(f->format) || SDL_ISPIXELFORMAT_FOURCC(f->format)) {
        return std::nullopt;
    }
    const auto offset = [&](Uint32 mask) -> int {
        for (int k = 0; k < f->BytesPerPixel; ++k) {
            if (mask == 0xFFu << (8 * k)) {
                return k;
            }
        }
        return -2;
    };
    const int r = offset(f->Rmask);
    const int g = offset(f->Gmask);
    const int b = offset(f->Bmask);
    const int a = f->Amask == 0 ? -1 : offset(f->Amask);
    if (r < 0 || g < 0 || b < 0 || a < -1) {
        return std::nullopt;
    }
    return kernels::Layout{static_cast<std::int8_t>(f->BytesPerPixel), static_cast<std::int8_t>(r),
                           static_cast<std::int8_t>(g), static_cast<std::int8_t>(b),
                           static_cast<std::int8_t>(a)};
}

}  // namespace plexa
