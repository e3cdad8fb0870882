// Layout of the sprite module's Sprite object, which another module's
// subclass (font's Label) extends.
#pragma once

#include "plexa/compat.h"

#include <SDL.h>

#include <vector>

namespace plexa::sprite {

struct GroupObject;

struct SpriteObject {
    PyObject_HEAD
    PyObject* image;      // a Surface, or null
    PyObject* animation;  // the Animation choosing image, or null
    PyObject* mask;       // the cached Mask of the sprite as drawn, or null
    PyObject* dict;
    PyObject* weakrefs;
    double x, y;
    double angle;
    double sx, sy;
    double anchor_x, anchor_y;  // a point anchor, in image pixels
    int anchor;                 // index of a named anchor, or -1 for the point
    double radius;              // NaN: from the image
    int alpha;
    int layer;
    bool flip_x, flip_y, visible, smooth;
    // What the cached mask was made from.
    struct {
        SDL_Surface* surface;
        int w, h;
        double angle, sx, sy;
        bool flip_x, flip_y, smooth;
    } mask_key;
    // The groups holding this sprite (each holds a strong reference to it,
    // so these borrowed pointers stay valid while they are listed).
    std::vector<GroupObject*> groups;
    // Called before the image is read, for subclasses that make it on
    // demand; 0, or -1 with an exception set. Null for plain sprites.
    int (*refresh)(PyObject* self) noexcept;
    // Where the animation is: the frame shown, the seconds spent on it, and
    // whether a run that does not loop has ended.
    Py_ssize_t frame;
    double frame_time;
    bool animation_ended;
};

}  // namespace plexa::sprite
