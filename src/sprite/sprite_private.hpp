// What the sprite module's files share: the object layouts of Sprite, Group
// and Camera, the geometry that places a sprite on a target, and the
// renderer interface that draws it.
#pragma once

#include "plexa/ref.hpp"
#include "plexa/sdl.hpp"
#include "plexa/sprite_object.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace plexa::sprite {

// A map from image pixels to target (or world) pixels:
// x' = a x + b y + tx, y' = c x + d y + ty.
struct Affine2 {
    double a = 1, b = 0, c = 0, d = 1;
    double tx = 0, ty = 0;

    [[nodiscard]] bool is_translation() const noexcept { return a == 1 && b == 0 && c == 0 && d == 1; }
};

// A rectangle of whole pixels, in 64 bits so that far-away sprites clip
// instead of overflowing.
struct Box {
    std::int64_t x = 0, y = 0, w = 0, h = 0;

    [[nodiscard]] bool empty() const noexcept { return w <= 0 || h <= 0; }
    [[nodiscard]] Box clip(const Box& o) const noexcept;
    [[nodiscard]] Box join(const Box& o) const noexcept;
};

struct AnimationObject {
    PyObject_HEAD
    PyObject* frames;  // a tuple of Surfaces
    std::vector<double> durations;
    bool loop;
    PyObject* weakrefs;
};

struct Entry {
    SpriteObject* sprite;  // strong reference
    std::uint64_t order;   // when it was added: equal layers keep this order
};

struct GroupObject {
    PyObject_HEAD
    std::vector<Entry> entries;
    std::uint64_t next_order;
    bool sorted;
    PyObject* dict;
    PyObject* weakrefs;
};

struct CameraObject {
    PyObject_HEAD
    double x, y;
    double zoom;
    int anchor;  // a named anchor, or -1 for the point
    double anchor_x, anchor_y;
    bool has_size;
    double w, h;
    bool has_last;  // the size of the last target drawn on is known
    double last_w, last_h;
    PyObject* dict;
    PyObject* weakrefs;
};

extern PyTypeObject sprite_type;
extern PyTypeObject group_type;
extern PyTypeObject camera_type;
extern PyTypeObject animation_type;
extern PyTypeObject particles_type;

inline SpriteObject* sprite_of(PyObject* o) noexcept { return reinterpret_cast<SpriteObject*>(o); }
inline GroupObject* group_of(PyObject* o) noexcept { return reinterpret_cast<GroupObject*>(o); }
inline CameraObject* camera_of(PyObject* o) noexcept { return reinterpret_cast<CameraObject*>(o); }
inline AnimationObject* animation_of(PyObject* o) noexcept { return reinterpret_cast<AnimationObject*>(o); }
inline bool is_sprite(PyObject* o) noexcept { return PyObject_TypeCheck(o, &sprite_type) != 0; }
inline bool is_group(PyObject* o) noexcept { return PyObject_TypeCheck(o, &group_type) != 0; }

// ---- arguments ----------------------------------------------------------

// Setters refuse deletion (value null) with AttributeError.
inline void need_value(PyObject* value, const char* name)
{
    if (value == nullptr) {
        raise_format(PyExc_AttributeError, "%s cannot be deleted", name);
    }
}

// A finite float; ValueError names `what` otherwise.
double finite_number(PyObject* obj, const char* what);
// A pair of finite floats.
void finite_pair(PyObject* obj, const char* what, double& first, double& second);
// The index of "center" among the named anchors.
inline constexpr int center_anchor = 4;
// An anchor: a named Rect point (its index) or an (x, y) point (-1).
int anchor_argument(PyObject* obj, const char* what, double& ax, double& ay);
// The (fx, fy) fractions of a named anchor.
void anchor_fractions(int anchor, double& fx, double& fy) noexcept;
// The value of an anchor attribute: its name or its point.
PyObject* anchor_value(int anchor, double ax, double ay);

// ---- geometry -----------------------------------------------------------

// Lets a subclass that makes its image on demand (a Label) make it now,
// before the image is read; throws with the subclass's error.
inline void refresh(SpriteObject* s)
{
    if (s->refresh != nullptr && s->refresh(reinterpret_cast<PyObject*>(s)) < 0) {
        throw PyErrOccurred{};
    }
}

// The SDL surface of an image, or null when it has none.
SDL_Surface* image_surface(PyObject* image) noexcept;

// Where a sprite's image lands in the world: flipped, scaled, turned about
// its anchor, the anchor at its position.
Affine2 world_map(const SpriteObject* s, int w, int h) noexcept;

// The target pixels an image of w x h drawn through m may touch (smooth
// sampling fades over half a source pixel beyond the edges).
Box cover_box(const Affine2& m, int w, int h, bool smooth) noexcept;

// The sprite's rect in world pixels (clamped to the int range).
SDL_Rect world_rect(const SpriteObject* s) noexcept;

// The Mask of the sprite as drawn, made or taken from the cache; a new
// reference.
Ref sprite_mask(SpriteObject* s);

// The collision radius (the radius attribute, or half the larger side of
// the scaled image).
double collision_radius(const SpriteObject* s) noexcept;

// A camera's view: the world point shown at the view anchor, the zoom, and
// the anchor's place on a target of w x h.
struct View {
    double x = 0, y = 0, zoom = 1;
    double anchor_x = 0, anchor_y = 0;
};
View camera_view(const CameraObject* camera, double target_w, double target_h) noexcept;
// Remembers the size of a target drawn on through the camera: to_screen and
// to_world use it when the camera has no size of its own.
void note_target(CameraObject* camera, double target_w, double target_h) noexcept;

// ---- drawing ------------------------------------------------------------

// One sprite as a renderer receives it: the image, the map from its pixels
// to target pixels, and the target pixels it may touch (already clipped).
struct DrawItem {
    PyObject* image;
    SDL_Surface* pixels;
    Affine2 to_target;
    Box box;
    std::uint8_t alpha;
    bool smooth;
};

// Everything that puts sprites on a target goes through this, so that
// another back end (a GPU renderer) can draw the same groups.
class Renderer {
public:
    virtual ~Renderer() = default;
    // The target pixels that may be drawn on.
    [[nodiscard]] virtual Box bounds() const noexcept = 0;
    // Draws one item; returns the target pixels it changed.
    virtual Box draw(const DrawItem& item) = 0;
};

// What a draw(surface, *, camera=None) call was given: the target and the
// camera (held), and the view through the camera onto the target (the
// camera notes the target's size).
struct DrawCall {
    Ref target;
    Ref camera;
    SDL_Surface* pixels;
    View view;
};
DrawCall draw_arguments(PyObject* args, PyObject* kwargs);

// A Rect of a changed box (Rect(0, 0, 0, 0) when nothing changed).
PyObject* changed_rect(const Box& b);

// A renderer onto a Surface object, which the caller keeps alive.
std::unique_ptr<Renderer> surface_renderer(PyObject* surface);

// Hands a sprite to the renderer through the view: returns the changed
// box, empty when the sprite was culled or hidden.
Box draw_sprite(Renderer& renderer, SpriteObject* s, const View& view);

// ---- groups -------------------------------------------------------------

// Drops s from every group it is in (what kill() does).
void leave_all_groups(SpriteObject* s);
// Marks the groups of s for re-sorting (its layer changed).
void layer_changed(SpriteObject* s) noexcept;

// ---- animation ----------------------------------------------------------

// Starts an Animation (or None: stops) from its first frame.
void start_animation(SpriteObject* s, PyObject* animation);
// Advances the sprite's animation by dt seconds, setting its image; posts
// "animation_end" when a run that does not loop reaches its last frame.
void advance_animation(SpriteObject* s, double dt);

}  // namespace plexa::sprite
