// SDL ownership guards shared by every module.
#pragma once

#include "plexa/ref.hpp"

#include <SDL.h>

#include <cstdlib>
#include <memory>

namespace plexa {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const noexcept { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

struct StreamDeleter {
    void operator()(SDL_RWops* rw) const noexcept { SDL_RWclose(rw); }
};
using StreamPtr = std::unique_ptr<SDL_RWops, StreamDeleter>;

// Frees what malloc gave (the extension string of rw_from_object).
struct FreeDeleter {
    void operator()(char* p) const noexcept { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// Raises `type` with SDL's error text.
[[noreturn]] inline void raise_sdl_error(PyObject* type)
{
    raise(type, SDL_GetError());
}

// Pins a surface's pixels while they are read or written: SDL wants a lock
// only where the pixels are encoded (run-length), and then keeps count. A
// failing lock raises `error` with SDL's text.
class [[nodiscard]] PixelAccess {
public:
    PixelAccess(SDL_Surface* s, PyObject* error) : surface_(SDL_MUSTLOCK(s) ? s : nullptr)
    {
        if (surface_ != nullptr && SDL_LockSurface(surface_) < 0) {
            surface_ = nullptr;
            raise_sdl_error(error);
        }
    }
    PixelAccess(const PixelAccess&) = delete;
    PixelAccess& operator=(const PixelAccess&) = delete;
    ~PixelAccess()
    {
        if (surface_ != nullptr) {
            SDL_UnlockSurface(surface_);
        }
    }

private:
    SDL_Surface* surface_;
};

// Releases the interpreter lock for the lifetime of the guard.
class [[nodiscard]] ReleaseGil {
public:
    ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;
    ~ReleaseGil() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// Takes the interpreter lock from any thread (SDL stream callbacks).
class [[nodiscard]] HoldGil {
public:
    HoldGil() noexcept : state_(PyGILState_Ensure()) {}
    HoldGil(const HoldGil&) = delete;
    HoldGil& operator=(const HoldGil&) = delete;
    ~HoldGil() { PyGILState_Release(state_); }

private:
    PyGILState_STATE state_;
};

}  // namespace plexa
