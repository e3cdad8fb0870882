// A screen whose pixels the X server reads in place (MIT shared memory), so
// that present() copies nothing: what display.cpp needs of it.
#pragma once

#include "plexa/compat.h"

#include <SDL.h>

namespace plexa::display {

#if PLEXA_HAVE_XSHM && defined(SDL_VIDEO_DRIVER_X11)
inline constexpr bool shared_screen_built = true;
#else
inline constexpr bool shared_screen_built = false;
#endif

// The server's side of one shared screen; opaque outside shared_screen.cpp.
struct SharedImage;

// A w x h ARGB8888 surface over shared memory that the X server of `window`
// reads, with the server's side in *image; null when the window is not on
// X11, the server or its visual cannot share a 32-bit XRGB image, or anything
// fails (no exception, no Python code). Freeing the surface leaves the
// memory: shared_memory_follow or shared_memory_detach lets go of it.
SDL_Surface* shared_screen_create(SDL_Window* window, int w, int h, SharedImage** image) noexcept;

// Shows the image in its window and waits until the server has read it.
void shared_screen_put(SharedImage* image) noexcept;

// Lets go of the server's side (before the window and its connection go);
// the memory stays this process's. Runs no Python code.
void shared_screen_release(SharedImage* image) noexcept;

// Detaches `pixels` (from shared_screen_create) from this process once
// `owner` is gone; owner holds whatever can reach them (subsurfaces and
// buffer exports hold it). False with the exception set on failure.
bool shared_memory_follow(PyObject* owner, void* pixels) noexcept;

// Detaches `pixels` now; nothing may use them any more.
void shared_memory_detach(void* pixels) noexcept;

}  // namespace plexa::display
